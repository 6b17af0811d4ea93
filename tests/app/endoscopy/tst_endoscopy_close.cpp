// The virtual-endoscopy window closed while its path is traced or its volumes are built: nothing
// of it outlives the program's end, and the volume build gives up instead of finishing.
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/SyntheticAirways.h"
#include "support/TestMain.h"

#include "analysis/AirwayLumenGraph.h"
#include "render/render.h"
#include "services/jobs.h"
#include "vrt3d/EndoscopyVolumeBuildWorker.h"
#include "vrt3d/EndoscopyWindow.h"

#include <QPointer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>

using namespace testsupport;

class EndoscopyCloseTest : public QObject {
    Q_OBJECT

private slots:
    void volumeBuildGivesUp_data()
    {
        QTest::addColumn<bool>("programEnds");
        QTest::newRow("its window closes") << false;
        QTest::newRow("the program ends") << true;
    }

    // Stopped the moment the render volume is in, before the path's grid is converted from it
    // and the first path traced: the build reports that it gave up, with no grid and no path.
    void volumeBuildGivesUp()
    {
        QFETCH(bool, programEnds);
        jobs::JobContext context;
        const render::MprVolume v = chestLikeVolume(128, 128, 100);
        QTemporaryDir dir;
        const QList<db::InstanceRow> rows = archiveRows(fixtures::writeSeries(dir.path(), seriesPlanOf(v)).files);
        QCOMPARE(rows.size(), v.depth);
        const std::array<double, 3> seed{128 * v.spacingX / 2, 128 * v.spacingY / 2 - 24, 99 * v.spacingZ * 0.8};

        auto stop = std::make_shared<std::atomic_bool>(false);
        auto* worker = new EndoscopyVolumeBuildWorker(rows, QStringLiteral("Тест"), seed, 40, 400);
        worker->setStopFlag(stop);
        connect(worker, &EndoscopyVolumeBuildWorker::renderReady, worker, [&] {
            if (programEnds)
                render::stopAllWork();
            else
                stop->store(true);
        }, Qt::DirectConnection);
        std::optional<EndoscopyVolumes> result;
        connect(worker, &EndoscopyVolumeBuildWorker::finished, this,
                [&](const EndoscopyVolumes& r) { result = r; }, Qt::QueuedConnection);
        jobs::startWorker(worker, &EndoscopyVolumeBuildWorker::run, &EndoscopyVolumeBuildWorker::finished,
                          QStringLiteral("endoscopy volume"));
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 60000);
        const bool ended = context.waitUntilEnded(30000);
        render::resumeWorkForTesting();
        QVERIFY(ended);
        QVERIFY(result->cancelled);
        QCOMPARE(result->error, render::stoppedWorkText());
        QVERIFY(!result->fusion);
        QVERIFY(!result->traced);
    }

    // Closed the moment the volumes are in and the trace has started, before its result can come
    // back: the result goes nowhere, and the program's end (told to stop, with its bound) finds
    // nothing of the window's still running.
    void closingDuringThePathBuild()
    {
        jobs::JobContext context; // this test's jobs alone
        // A 4.5 mm air tube off all three axes in tissue; 0.7 mm columns, 0.9 mm rows, 1.25 mm slices.
        render::MprVolume v = makeHuVolume(90, 70, 40, {0.7, 0.9, 1.25}, kAirHu);
        paintBox(v, {3, 3, 3}, {60, 60, 47}, kTissueHu);
        paintCapsule(v, {12, 16, 12}, {50, 46, 38}, 4.5, kAirHu);
        QTemporaryDir dir;
        const fixtures::SeriesPlan plan = seriesPlanOf(v);
        const QList<db::InstanceRow> rows = archiveRows(fixtures::writeSeries(dir.path(), plan).files);
        QCOMPARE(rows.size(), v.depth);

        QPointer<EndoscopyWindow> w = new EndoscopyWindow(rows, {31, 31, 25}, 40, 400, QStringLiteral("Тест"));
        QSignalSpy built(w.data(), &EndoscopyWindow::pathBuildFinished);
        bool volumesOk = false;
        QString status;
        connect(w.data(), &EndoscopyWindow::volumesReady, w.data(), [&](bool ok) {
            volumesOk = ok;
            status = w->statusBar()->currentMessage();
            w->close();
        });
        w->show();
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 60000);
        QVERIFY(volumesOk);
        QCOMPARE(status, QStringLiteral("Строится путь по воздушному просвету…"));
        const bool ended = context.drain(5000);
        render::resumeWorkForTesting();
        QVERIFY(ended);
        QVERIFY(built.isEmpty());
    }

    // Closed while the first path search runs (held at its start until the window is gone): the
    // search gives up part way on the window's own stop, and the program's end, with its bound,
    // finds nothing of the window's still running.
    void closingDuringThePathSearch()
    {
        jobs::JobContext context;
        const render::MprVolume v = twoLevelAirwayVolume();
        QTemporaryDir dir;
        const QList<db::InstanceRow> rows = archiveRows(fixtures::writeSeries(dir.path(), seriesPlanOf(v)).files);
        QCOMPARE(rows.size(), v.depth);

        QPointer<EndoscopyWindow> w = new EndoscopyWindow(rows, {60, 20, 92}, 40, 400, QStringLiteral("Тест"));
        QSignalSpy built(w.data(), &EndoscopyWindow::pathBuildFinished);
        const uint64_t stoppedBefore = analysis::stoppedPathSearchCount();
        std::atomic_bool closing{false};
        analysis::setPathSearchStartHook([&] {
            if (!closing.exchange(true))
                QMetaObject::invokeMethod(w.data(), [&] { w->close(); }, Qt::BlockingQueuedConnection);
        });
        w->show();
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 60000);
        const bool ended = context.drain(5000);
        analysis::setPathSearchStartHook({});
        render::resumeWorkForTesting();
        QVERIFY(ended);
        QVERIFY(closing);
        QCOMPARE(analysis::stoppedPathSearchCount(), stoppedBefore + 1);
        QVERIFY(built.isEmpty());
    }
};

QW_TEST_CLASS(EndoscopyCloseTest)
#include "tst_endoscopy_close.moc"
