// Download-and-open from a PACS as the user sees it: an Orthanc of its own holding a 500-instance
// 512 x 512 CT study, our coordinator retrieving it by C-MOVE into an archive while an image panel
// shows the series as it grows. Offscreen platform.
//   first_image: open request -> first slice painted
//   open_ratio:  until the last slice is in the archive and in the panel, against movescu +
//                storescp moving the same study in the same run (best of --runs each)
//   max_stall:   longest gap of a 5 ms GUI-thread timer during the retrieve (worst run)
// Usage: bench_pacs_open [folder of one study's DICOM files] [--runs N]
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "pacs/PacsOpenCoordinator.h"
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestEnvironment.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/SeriesOverlayInfo.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

int countFiles(const QString& dir)
{
    int n = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

struct OpenRun {
    double firstImageMs = -1;
    double completeS = -1;
    double maxStallMs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testsupport::initTestEnvironment();

    QString source;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--runs") && i + 1 < argc)
            runs = qMax(1, QString::fromLocal8Bit(argv[++i]).toInt());
        else
            source = a;
    }

    QTemporaryDir work;
    QString studyUid;
    if (source.isEmpty()) {
        fixtures::SeriesPlan plan;
        plan.rows = 512;
        plan.columns = 512;
        plan.slices = 500;
        plan.windowCenter = 40;
        plan.windowWidth = 400;
        plan.pixel = [](int x, int y, int k) { return (x * 7 + y * 3 + k) % 2000 - 1000; };
        source = work.filePath(QStringLiteral("study"));
        studyUid = fixtures::writeSeries(source, plan).studyUid;
    }
    const int total = countFiles(source);
    if (total == 0) {
        std::fprintf(stderr, "no files in %s\n", qPrintable(source));
        return 2;
    }
    if (studyUid.isEmpty()) {
        QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
        studyUid = dicom::DicomFile::readSummary(it.next())->studyInstanceUid;
    }
    std::printf("instances: %d\n", total);

    const quint16 listenerPort = testsupport::freeLoopbackPort();
    testsupport::OrthancPeer orthanc;
    QString error;
    if (!orthanc.start({{QStringLiteral("qw"), QStringLiteral("QWBENCH"), listenerPort}}, &error)
        || !orthanc.storeFolder(source, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    pacs::Config config;
    config.localAeTitle = QStringLiteral("QWBENCH");
    config.localPort = listenerPort;
    const pacs::ServerEntry server{QStringLiteral("127.0.0.1"), orthanc.dicomPort(), orthanc.aeTitle(), {}, 0};

    auto openOnce = [&](int run) -> OpenRun {
        OpenRun r;
        db::Database archive;
        if (!archive.open(work.filePath(QStringLiteral("archive%1.sqlite3").arg(run))))
            return r;
        pacs::PacsOpenCoordinator coordinator(&archive);
        QPointer<ImageViewportWidget> panel;
        QElapsedTimer clock;
        QEventLoop loop;
        pacs::PacsOpenCoordinator::ViewerHooks hooks;
        hooks.open = [&](const QString&, const QString& series) -> QWidget* {
            auto* w = new ImageViewportWidget;
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->resize(1024, 1024);
            db::SeriesOverlayInfo info;
            info.seriesInstanceUid = series;
            w->loadSeries(archive.instancesForSeries(series), info);
            w->show();
            w->repaint();
            r.firstImageMs = clock.nsecsElapsed() / 1e6;
            panel = w;
            return w;
        };
        int shown = 0;
        hooks.append = [&](QWidget* viewer, const QString&, const QList<db::InstanceRow>& rows) {
            static_cast<ImageViewportWidget*>(viewer)->appendInstances(rows);
            shown = rows.size();
            if (shown >= total && r.completeS < 0) {
                r.completeS = clock.nsecsElapsed() / 1e9;
                loop.quit();
            }
        };
        coordinator.setViewerHooks(hooks);
        QObject::connect(&coordinator, &pacs::PacsOpenCoordinator::finished, &loop,
                         [&](bool ok, const QString& text, int) {
                             if (!ok) {
                                 std::fprintf(stderr, "retrieve failed: %s\n", qPrintable(text));
                                 loop.quit();
                             }
                         });
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            r.maxStallMs = std::max(r.maxStallMs, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        ticker.start();
        sinceTick.start();
        clock.start();
        coordinator.start(server, config, studyUid, work.filePath(QStringLiteral("open%1").arg(run)),
                          pacs::PacsOpenCoordinator::ImportAndOpen);
        loop.exec();
        ticker.stop();
        if (archive.instanceFilePathsForStudy(studyUid).size() != total)
            r.completeS = -1;
        if (panel)
            delete panel.data();
        // Let the coordinator's threads end before the next run takes the port.
        QElapsedTimer wait;
        wait.start();
        while ((coordinator.isRunning() || coordinator.isWindingDown()) && wait.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return r;
    };

    const QString scpIn = work.filePath(QStringLiteral("storescp-in"));
    QDir().mkpath(scpIn);
    testsupport::StoreScpPeer storescp;
    if (!storescp.start(scpIn, QStringLiteral("STORESCP"), &error, false)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    orthanc.http("PUT", QStringLiteral("/modalities/scp"),
                 QStringLiteral("{\"AET\":\"STORESCP\",\"Host\":\"127.0.0.1\",\"Port\":%1}").arg(storescp.port()).toUtf8());
    auto moveTheirs = [&]() -> double {
        QDir(scpIn).removeRecursively();
        QDir().mkpath(scpIn);
        QElapsedTimer timer;
        timer.start();
        const bool ok = testsupport::runDcmtkTool(
            QStringLiteral("movescu"),
            {QStringLiteral("-aet"), QStringLiteral("MOVESCU"), QStringLiteral("-aec"), orthanc.aeTitle(),
             QStringLiteral("-aem"), QStringLiteral("STORESCP"), QStringLiteral("-S"), QStringLiteral("-k"),
             QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("-k"),
             QStringLiteral("StudyInstanceUID=%1").arg(studyUid), QStringLiteral("127.0.0.1"),
             QString::number(orthanc.dicomPort())});
        const double s = timer.nsecsElapsed() / 1e9;
        return ok && countFiles(scpIn) == total ? s : -1;
    };

    OpenRun best;
    best.firstImageMs = 1e30;
    best.completeS = 1e30;
    best.maxStallMs = 0;
    double theirs = 1e30;
    for (int i = 0; i < runs; ++i) {
        const OpenRun r = openOnce(i);
        const double t = moveTheirs();
        if (r.completeS < 0 || r.firstImageMs < 0 || t < 0) {
            std::fprintf(stderr, "run %d failed\n", i);
            return 1;
        }
        std::printf("run %d: first_image %.0f ms, open %.3f s, movescu %.3f s, max_stall %.0f ms\n", i, r.firstImageMs,
                    r.completeS, t, r.maxStallMs);
        best.firstImageMs = std::min(best.firstImageMs, r.firstImageMs);
        best.completeS = std::min(best.completeS, r.completeS);
        best.maxStallMs = std::max(best.maxStallMs, r.maxStallMs); // the worst run: a stall is a stall
        theirs = std::min(theirs, t);
    }
    std::printf("first_image: %.0f ms\n", best.firstImageMs);
    std::printf("open_s: %.3f s\n", best.completeS);
    std::printf("movescu_storescp_s: %.3f s\n", theirs);
    std::printf("open_ratio: %.2f\n", best.completeS / theirs);
    std::printf("max_stall: %.0f ms\n", best.maxStallMs);
    return 0;
}
