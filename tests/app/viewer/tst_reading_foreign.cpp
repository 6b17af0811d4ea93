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
#include <QGraphicsSimpleTextItem>
#include <QLineF>
#include <QMenu>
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

// The group of `groups` that is `want`: by its tracking UID, or by its identifier when it has no
// UID (a tool's identifier names every measurement of that tool, the reader's new ones too).
QJsonObject sameGroup(const QJsonArray& groups, const QJsonObject& want)
{
    const QString uid = want.value(QStringLiteral("uid")).toString();
    if (uid.isEmpty())
        return byId(groups, want.value(QStringLiteral("id")).toString());
    for (const QJsonValue& g : groups)
        if (g.toObject().value(QStringLiteral("uid")).toString() == uid)
            return g.toObject();
    return {};
}

// Four anisotropic slices of one series and the two reports on them, imported.
struct ForeignStudy {
    QString studyUid;
    QString series;
    QString folder;
    QJsonObject written;
};

ForeignStudy writeForeignStudy(Archive& archive, bool arrow)
{
    ForeignStudy out;
    out.studyUid = fixtures::newUid();
    fixtures::SeriesPlan plan = viewertest::axialPlan(out.studyUid, 4, QStringLiteral("Axial"));
    plan.rowSpacing = 0.7;
    plan.columnSpacing = 0.9;
    out.series = archive.add(plan);
    const QStringList images = archive.lastFiles;
    out.folder = archive.dir.filePath(QStringLiteral("others"));
    if (images.size() != 4 || !QDir().mkpath(out.folder))
        return {};
    out.written = reference(script(), QStringList{QStringLiteral("write"), out.folder,
                                                  arrow ? QStringLiteral("1") : QStringLiteral("0")}
                                          + images);
    if (out.written.isEmpty()
        || archive.importFiles({out.folder + QStringLiteral("/cornerstone.dcm"), out.folder + QStringLiteral("/tid1500.dcm")})
               != 2)
        return {};
    return out;
}

const PanelMeasurement* recordOf(const MeasurementController* engine, const QString& uid)
{
    for (const PanelMeasurement& r : engine->records())
        if (!uid.isEmpty() && r.trackingUid == uid)
            return &r;
    return nullptr;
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
        const ForeignStudy study = writeForeignStudy(archive, arrow);
        QVERIFY(!study.written.isEmpty());
        const QString& studyUid = study.studyUid;
        const QString& series = study.series;
        const QString& folder = study.folder;
        const QJsonObject& written = study.written;

        ViewerWindow w(&archive.database, studyUid, series);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.resize(1200, 800);
        w.show();
        QString why;
        QVERIFY2(viewertest::drawLineAndSave(w, &why), qPrintable(why));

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
            const QJsonObject got = sameGroup(groups, want);
            QVERIFY2(!got.isEmpty(), qPrintable(id));
            for (const char* key : {"numbers", "regions", "codes"})
                QVERIFY2(got.value(QLatin1String(key)) == want.value(QLatin1String(key)),
                         qPrintable(QStringLiteral("%1: %2").arg(id, QLatin1String(key))));
        }
        bool newLine = false;
        for (const QJsonValue& g : groups) {
            const QJsonObject o = g.toObject();
            const bool theirs = std::any_of(expected.begin(), expected.end(), [&](const QJsonValue& e) {
                return sameGroup(QJsonArray{o}, e.toObject()) == o;
            });
            if (!theirs) {
                const QJsonArray numbers = o.value(QStringLiteral("numbers")).toArray();
                newLine = numbers.size() == 1 && numbers.at(0).toArray().at(0).toString() == QLatin1String("Length")
                          && numbers.at(0).toArray().at(1).toDouble() > 5.0;
            }
        }
        QVERIFY(newLine);
    }

    // Every shape the reports hold is drawn as what it is, with the value its report gives where
    // the panel's tool measures otherwise; what lies on no image is listed with its value.
    void drawsEveryShape()
    {
        Archive archive;
        const ForeignStudy study = writeForeignStudy(archive, true);
        QVERIFY(!study.written.isEmpty());
        ViewerWindow w(&archive.database, study.studyUid, study.series);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.resize(1200, 800);
        w.show();
        QVERIFY(viewertest::opened(w));
        QVERIFY(QTest::qWaitFor([&] { return w.readingSession()->loaded(); }, 10000));
        MeasurementController* engine = w.panel(0)->measurementController();
        const QJsonArray groups = study.written.value(QStringLiteral("measurements")).toArray();
        const auto uidOf = [&](const char* id) {
            return byId(groups, QString::fromUtf8(id)).value(QStringLiteral("uid")).toString();
        };
        QTRY_VERIFY(recordOf(engine, uidOf("Spatial line")));

        struct Expected {
            const char* id;
            MeasurementMode mode;
            int slice;
            QList<QPointF> points; // as the panel keeps them (an angle's vertex first)
            const char* label;
        };
        const Expected expected[] = {
            // Four points, the vertex twice: one angle, not a zig-zag.
            {"cornerstoneTools@^4.0.0:Angle", MeasureAngle, 0, {{8, 8}, {3, 3}, {13, 4}}, "118.2°"},
            {"cornerstoneTools@^4.0.0:CobbAngle", MeasureCobb, 1, {{2, 2}, {12, 4}, {2, 9}, {12, 14}}, "Cobb 33.4°"},
            // Both axes, each from its own region.
            {"cornerstoneTools@^4.0.0:Bidirectional", MeasureBidirectional, 1, {{3, 8}, {13, 8}, {8, 5}, {8, 11}},
             "11.2 × 5.4 мм"},
            // A one-point arrow: its tip, with its text.
            {"cornerstoneTools@^4.0.0:ArrowAnnotate", MeasureReportPoints, 0, {{6, 6}}, "Смотри сюда"},
            // Points stay points.
            {"Calcifications", MeasureReportPoints, 3, {{2, 2}, {5, 9}, {11, 4}}, ""},
            {"Marker", MeasureReportPoints, 0, {{7, 6}}, ""},
            // An outline carrying an area is closed, whether or not its last point repeats the first.
            {"Open outline", MeasurePolygon, 2, {{2, 2}, {12, 2}, {12, 10}, {2, 10}}, "S=77.7 мм²"},
            // Patient coordinates a third of a slice off the third image: on that image, measured
            // there (9 × 0.9 mm by 6 × 0.7 mm).
            {"Spatial line", MeasureDistance, 2, {{3, 4}, {12, 10}}, "9.1 мм"},
        };
        for (const Expected& e : expected) {
            const QString id = QString::fromUtf8(e.id);
            const PanelMeasurement* r = recordOf(engine, uidOf(e.id));
            QVERIFY2(r, e.id);
            QVERIFY2(r->mode == e.mode, qPrintable(QStringLiteral("%1: mode %2").arg(id).arg(int(r->mode))));
            QVERIFY2(r->sliceIndex == e.slice, e.id);
            QVERIFY2(r->points.size() == e.points.size(), e.id);
            for (int i = 0; i < e.points.size(); ++i)
                QVERIFY2(QLineF(r->points[i], e.points[i]).length() < 1e-3, e.id);
            QVERIFY2(r->label && r->label->text() == QString::fromUtf8(e.label),
                     qPrintable(QStringLiteral("%1: «%2»").arg(id, r->label ? r->label->text() : QString())));
            // A marker for each point, none joined to the next.
            if (e.mode == MeasureReportPoints)
                QVERIFY2(r->items.size() == e.points.size(), e.id);
        }

        // The line far from every image cannot be drawn: it is listed, with its value, in the
        // display-state menu.
        const QStringList notDrawn = w.readingSession()->notDrawn();
        QCOMPARE(notDrawn.size(), 1);
        QVERIFY2(notDrawn.first().startsWith(QStringLiteral("«Far away»: 12.0 мм")), qPrintable(notDrawn.first()));
        QMenu* states = nullptr;
        for (QMenu* m : w.findChildren<QMenu*>())
            if (m->title() == QStringLiteral("Состояние отображения"))
                states = m;
        QVERIFY(states);
        QMetaObject::invokeMethod(states, "aboutToShow");
        auto* list = states->findChild<QMenu*>(QStringLiteral("notDrawnMeasurements"));
        QVERIFY(list);
        QCOMPARE(list->actions().size(), 1);
        QCOMPARE(list->actions().first()->text(), notDrawn.first());
    }
};

QW_TEST_CLASS(TestReadingForeign)
#include "tst_reading_foreign.moc"
