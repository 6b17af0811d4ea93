// A study opened from the PACS together with its readers' objects: a measurement report, a
// presentation state and a key object selection written by other tools come through a real
// Orthanc before the images or after them, while the viewer is already open, and the viewer shows
// them as it does when the study is opened again from the archive.
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "PacsUiTestSupport.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "pacs/PacsOpenCoordinator.h"
#include "viewer/ReadingActions.h"
#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"

#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using pacs::PacsOpenCoordinator;

namespace {

// Runs an independent writer; false when it fails.
bool runReference(const QString& script, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// What a viewer shows of the study's reading objects on its first panel.
struct Shown {
    QStringList records; // slice, tool and points of every record drawn
    bool inverted = false;
    QStringList states;  // the state list, the applied one marked
    QList<int> keySlices;

    bool operator==(const Shown& o) const
    {
        return records == o.records && inverted == o.inverted && states == o.states && keySlices == o.keySlices;
    }
    QString text() const
    {
        QStringList keys;
        for (int k : keySlices)
            keys << QString::number(k);
        return QStringLiteral("records [%1] inverted %2 states [%3] keys [%4]")
            .arg(records.join(QStringLiteral("; ")))
            .arg(inverted)
            .arg(states.join(QStringLiteral("; ")), keys.join(QLatin1Char(',')));
    }
};

Shown shownBy(ViewerWindow* w, const QString& seriesUid)
{
    Shown s;
    ImageViewportWidget* panel = w ? w->panel(0) : nullptr;
    if (!panel || panel->seriesOverlayInfo().seriesInstanceUid != seriesUid)
        return s;
    for (const PanelMeasurement& r : panel->measurementController()->records()) {
        QStringList points;
        for (const QPointF& p : r.points)
            points << QStringLiteral("%1,%2").arg(p.x(), 0, 'f', 2).arg(p.y(), 0, 'f', 2);
        s.records << QStringLiteral("%1:%2:%3:%4").arg(r.sliceIndex).arg(int(r.mode)).arg(points.join(QLatin1Char(' ')), r.text);
    }
    s.records.sort();
    s.inverted = panel->isInverted();
    ReadingSession* session = w->readingSession();
    for (const ReadingSession::StateChoice& c : session->stateChoices(seriesUid))
        s.states << (c.applied ? QStringLiteral("* ") : QString()) + c.title;
    const QList<db::InstanceRow>& rows = panel->loadedInstances();
    for (int i = 0; i < rows.size(); ++i)
        if (const auto image = session->imageOfFile(rows[i].filePath, rows[i].frameIndex); image && session->isKeyImage(*image))
            s.keySlices << i;
    return s;
}

} // namespace

class PacsOpenReadingObjectsTest : public QObject {
    Q_OBJECT

    pacsui::OrthancWithStudies m_peer;
    QTemporaryDir m_tmp;
    int m_count = 0;

    static QList<QPointer<ViewerWindow>> viewers()
    {
        QList<QPointer<ViewerWindow>> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<ViewerWindow*>(w))
                out << v;
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QString error;
        QVERIFY2(m_peer.start(&error), qPrintable(error));
    }
    void cleanupTestCase() { m_peer.orthanc.stop(); }
    void init() { testsupport::clearSettings(); }
    void cleanup()
    {
        pacsui::closeMessageBoxes();
        for (const QPointer<ViewerWindow>& v : viewers())
            delete v.data();
    }

    // The objects reach the node before the images (they are sent first) or after them; over
    // C-MOVE and C-GET. The viewer opened on the first file takes them up as they come.
    void objectsComingWithTheStudyAreShown_data()
    {
        QTest::addColumn<bool>("objectsFirst");
        QTest::addColumn<int>("retrieveMode");
        QTest::newRow("objects last, C-GET") << false << 1;
        QTest::newRow("objects first, C-GET") << true << 1;
        QTest::newRow("objects last, C-MOVE") << false << 0;
        QTest::newRow("objects first, C-MOVE") << true << 0;
    }
    void objectsComingWithTheStudyAreShown()
    {
        QFETCH(bool, objectsFirst);
        QFETCH(int, retrieveMode);
        const QString root = m_tmp.filePath(QString::number(++m_count));

        // The study on the node: four anisotropic slices, and another tool's report, state and
        // key images on its second slice, sent in the order the row asks for.
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("READING^OBJECTS");
        plan.patientId = QStringLiteral("RO%1").arg(m_count);
        plan.slices = 4;
        const QString imagesFolder = root + QStringLiteral("/src/images");
        const fixtures::WrittenSeries images = fixtures::writeSeries(imagesFolder, plan);
        const QString objectsFolder = root + QStringLiteral("/src/objects");
        QVERIFY(QDir().mkpath(objectsFolder));
        const QString source = images.files.at(1);
        QVERIFY(runReference(QStringLiteral(QW_SR_REFERENCE), {QStringLiteral("write-sr"), objectsFolder + QStringLiteral("/sr.dcm"), source}));
        QVERIFY(runReference(QStringLiteral(QW_PS_REFERENCE), {QStringLiteral("write"), objectsFolder + QStringLiteral("/ps.dcm"), source}));
        QVERIFY(runReference(QStringLiteral(QW_SR_REFERENCE), {QStringLiteral("write-ko"), objectsFolder + QStringLiteral("/ko.dcm"), source}));
        QSet<QString> objectSeries;
        for (const QString& name : {QStringLiteral("sr"), QStringLiteral("ps"), QStringLiteral("ko")})
            objectSeries.insert(dicom::DicomFile::readSummary(objectsFolder + QLatin1Char('/') + name + QStringLiteral(".dcm"))
                                    ->seriesInstanceUid);
        // Orthanc sends a study's instances newest first. storescu's own list of classes lacks
        // the 3D report: it proposes the files' classes.
        for (const QString& folder : objectsFirst ? QStringList{imagesFolder, objectsFolder}
                                                  : QStringList{objectsFolder, imagesFolder}) {
            QString output;
            QVERIFY2(testsupport::runDcmtkTool(QStringLiteral("storescu"),
                                               {QStringLiteral("-aec"), m_peer.orthanc.aeTitle(), QStringLiteral("-R"),
                                                QStringLiteral("+sd"), QStringLiteral("+r"), QStringLiteral("127.0.0.1"),
                                                QString::number(m_peer.orthanc.dicomPort()), folder},
                                               &output),
                     qPrintable(output));
        }

        // Opened from the PACS as the user does it: the program's viewer on the first file,
        // the later files handed to it.
        db::Database archive;
        QVERIFY(archive.open(root + QStringLiteral("/archive.sqlite3")));
        PacsOpenCoordinator c(&archive);
        QPointer<ViewerWindow> viewer;
        QStringList arrivals; // "o" or "i" for each delivery, in order
        PacsOpenCoordinator::ViewerHooks hooks;
        hooks.open = [&archive, &viewer](const QString& study, const QString& series) -> QWidget* {
            auto* w = new ViewerWindow(&archive, study, series);
            w->resize(1200, 800);
            w->show();
            viewer = w;
            return w;
        };
        hooks.append = [&](QWidget* w, const QString& series, const QList<db::InstanceRow>& rows) {
            arrivals << (objectSeries.contains(series) ? QStringLiteral("o") : QStringLiteral("i"));
            if (auto* v = qobject_cast<ViewerWindow*>(w))
                v->appendInstancesIfSeriesVisible(series, rows);
        };
        c.setViewerHooks(hooks);
        pacs::ServerEntry server = m_peer.server;
        server.retrieveMode = retrieveMode;
        QSignalSpy finished(&c, &PacsOpenCoordinator::finished);
        c.start(server, m_peer.config, images.studyUid, root + QStringLiteral("/download"), PacsOpenCoordinator::ImportAndOpen);
        QVERIFY(finished.wait(60000));
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
        QCOMPARE(finished.at(0).at(2).toInt(), 7);
        QVERIFY(QTest::qWaitFor([&] { return !c.isWindingDown(); }, 20000));
        QVERIFY(viewer);
        // The row's order is the one the node sent in.
        QVERIFY2(arrivals.first() == (objectsFirst ? QStringLiteral("o") : QStringLiteral("i"))
                     && arrivals.last() == (objectsFirst ? QStringLiteral("i") : QStringLiteral("o")),
                 qPrintable(arrivals.join(QLatin1Char(' '))));

        // What the study shows when opened from the archive afterwards, in a window of its own
        // archive connection (a session of its own).
        db::Database again;
        QVERIFY(again.open(root + QStringLiteral("/archive.sqlite3")));
        auto reopened = std::make_unique<ViewerWindow>(&again, images.studyUid, images.seriesUid);
        reopened->setAttribute(Qt::WA_DeleteOnClose, false);
        reopened->resize(1200, 800);
        reopened->show();
        QVERIFY(QTest::qWaitFor([&] { return !reopened->isOpening() && reopened->readingSession()->loaded(); }, 10000));
        Shown expected;
        QVERIFY(QTest::qWaitFor([&] {
            expected = shownBy(reopened.get(), images.seriesUid);
            return expected.records.size() >= 3 && expected.inverted && !expected.states.isEmpty()
                   && expected.keySlices.contains(1);
        }, 10000));
        QTest::qWait(200);
        expected = shownBy(reopened.get(), images.seriesUid);

        // The viewer opened by the retrieve shows the same, without being opened again.
        // (What differs is said below when the wait runs out.)
        (void)QTest::qWaitFor([&] { return shownBy(viewer, images.seriesUid) == expected; }, 15000);
        QTest::qWait(200);
        const Shown shown = shownBy(viewer, images.seriesUid);
        QVERIFY2(shown == expected, qPrintable(shown.text() + QStringLiteral("\nexpected ") + expected.text()));
        viewer->panel(0)->showSlice(1);
        QTRY_VERIFY(viewer->readingEntries()->keyImageAction()->isChecked());
        QCOMPARE(viewer->readingSession()->appliedState(images.seriesUid), 0);
        // The description the images gave stays, whatever the objects leave empty.
        QCOMPARE(archive.allStudies().constFirst().studyDescription, plan.studyDescription);
    }
};

QW_TEST_CLASS(PacsOpenReadingObjectsTest)
#include "tst_pacs_reading_objects.moc"
