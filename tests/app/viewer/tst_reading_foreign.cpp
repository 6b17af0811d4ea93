#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "core/dicom/ReadingStudy.h"

#include "db/SettingsStore.h"
#include "dicom/ReadingObjectFiles.h"
#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using viewertest::Archive;
using viewertest::drag;
using viewertest::reference;

// Other tools' measurement reports opened, added to and saved: every measurement they hold goes
// into the new report as they wrote it (values, regions, identifiers, codes), whether or not the
// viewer can draw it and whether or not its slice was shown, and every report read is replaced.
namespace {

QString script()
{
    // Beside this file; the build names the tests' support folder by its full path.
    return QFileInfo(QStringLiteral(QW_SR_REFERENCE)).dir().filePath(QStringLiteral("../app/viewer/foreign_reports.py"));
}

QJsonObject byId(const QJsonArray& groups, const QString& id)
{
    for (const QJsonValue& g : groups)
        if (g.toObject().value(QStringLiteral("id")).toString() == id)
            return g.toObject();
    return {};
}

} // namespace

class TestReadingForeign : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        testsupport::clearSettings();
        db::SettingsStore::current().open()->setValue(QLatin1String(ReadingSession::kAuthorKey),
                                                      QStringLiteral("Петров Пётр"));
    }

    void resaveKeepsThem_data()
    {
        QTest::addColumn<bool>("arrow");
        QTest::newRow("measurements") << false;
        // An arrow is a one-point polyline: it must not stop the save.
        QTest::newRow("with an arrow") << true;
    }

    void resaveKeepsThem()
    {
        QFETCH(bool, arrow);
        Archive archive;
        const QString studyUid = fixtures::newUid();
        fixtures::SeriesPlan plan = viewertest::axialPlan(studyUid, 4, QStringLiteral("Axial"));
        plan.rowSpacing = 0.7;
        plan.columnSpacing = 0.9;
        const QString series = archive.add(plan);
        const QStringList images = archive.lastFiles;
        QCOMPARE(images.size(), 4);
        const QString folder = archive.dir.filePath(QStringLiteral("others"));
        QVERIFY(QDir().mkpath(folder));
        const QJsonObject written = reference(
            script(), QStringList{QStringLiteral("write"), folder, arrow ? QStringLiteral("1") : QStringLiteral("0")}
                          + images);
        QVERIFY(!written.isEmpty());
        QCOMPARE(archive.importFiles({folder + QStringLiteral("/cornerstone.dcm"), folder + QStringLiteral("/tid1500.dcm")}),
                 2);

        ViewerWindow w(&archive.database, studyUid, series);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.resize(1200, 800);
        w.show();
        QVERIFY(viewertest::opened(w));
        QVERIFY(QTest::qWaitFor([&] { return w.readingSession()->loaded(); }, 10000));
        ImageViewportWidget* panel = w.panel(0);
        panel->viewTransform()->fit();
        MeasurementController* engine = panel->measurementController();
        QTRY_VERIFY(engine->count() > 0);
        // One new line on the slice shown; the other slices are never looked at.
        const int before = engine->count();
        drag(panel, QPointF(2, 12), QPointF(13, 12));
        QTRY_COMPARE(engine->count(), before + 1);
        QSignalSpy saved(w.readingSession(), &ReadingSession::saved);
        QVERIFY(w.readingSession()->save());
        QVERIFY(saved.wait(20000));
        QCOMPARE(saved.first().first().toString(), QString());

        QString savedPath;
        const QStringList readBefore = {written.value(QStringLiteral("reports")).toArray().at(0).toString(),
                                        written.value(QStringLiteral("reports")).toArray().at(1).toString()};
        for (const db::SopInstanceRow& row : archive.database.sopInstancesForStudy(studyUid))
            if (row.sopClassUid == QLatin1String(dicom::reading::kComprehensive3dSrClass)
                && !readBefore.contains(row.sopInstanceUid))
                savedPath = row.filePath;
        QVERIFY(!savedPath.isEmpty());
        // Groups written as they came leave the document valid, but for what the other tool
        // wrote wrong itself (dcmjs's over-long code value of a free text).
        QStringList theirs;
        for (const char* name : {"/cornerstone.dcm", "/tid1500.dcm"})
            theirs += readingtest::dciodvfyErrors(folder + QLatin1String(name));
        QStringList errors;
        for (const QString& e : readingtest::dciodvfyErrors(savedPath))
            if (!theirs.contains(e))
                errors << e;
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        const QJsonObject back = reference(script(), {QStringLiteral("read"), savedPath});
        QVERIFY(!back.isEmpty());

        // Both reports read are replaced.
        QStringList predecessors;
        for (const QJsonValue& v : back.value(QStringLiteral("predecessors")).toArray())
            predecessors << v.toString();
        predecessors.sort();
        QStringList expectedPredecessors = readBefore;
        expectedPredecessors.sort();
        QCOMPARE(predecessors, expectedPredecessors);

        // Every measurement read, as its report had it, and the new one.
        const QJsonArray groups = back.value(QStringLiteral("measurements")).toArray();
        const QJsonArray expected = written.value(QStringLiteral("measurements")).toArray();
        QCOMPARE(groups.size(), expected.size() + 1);
        for (const QJsonValue& e : expected) {
            const QJsonObject want = e.toObject();
            const QString id = want.value(QStringLiteral("id")).toString();
            const QJsonObject got = byId(groups, id);
            QVERIFY2(!got.isEmpty(), qPrintable(id));
            for (const char* key : {"numbers", "regions", "codes"})
                QVERIFY2(got.value(QLatin1String(key)) == want.value(QLatin1String(key)),
                         qPrintable(QStringLiteral("%1: %2").arg(id, QLatin1String(key))));
            if (!want.value(QStringLiteral("uid")).toString().isEmpty())
                QCOMPARE(got.value(QStringLiteral("uid")).toString(), want.value(QStringLiteral("uid")).toString());
        }
        bool newLine = false;
        for (const QJsonValue& g : groups) {
            const QJsonObject o = g.toObject();
            if (byId(expected, o.value(QStringLiteral("id")).toString()).isEmpty()) {
                const QJsonArray numbers = o.value(QStringLiteral("numbers")).toArray();
                newLine = numbers.size() == 1 && numbers.at(0).toArray().at(0).toString() == QLatin1String("Length")
                          && numbers.at(0).toArray().at(1).toDouble() > 5.0;
            }
        }
        QVERIFY(newLine);
    }
};

QW_TEST_CLASS(TestReadingForeign)
#include "tst_reading_foreign.moc"
