// The patient's prior fetched in the background as a study opens: a 500-instance 512 x 512 CT
// study in the archive is opened in the program's viewer while the prior finder, started with it,
// finds the patient's earlier 500-instance study on an Orthanc of its own (TCP_NODELAY=1) and
// fetches it into the archive. Offscreen platform.
//   hang_pacs:     open -> the prior whole in the archive and reported, by C-MOVE (median of runs)
//   hang_pacs_get: the same by C-GET
//   max_stall:     longest gap of a 5 ms GUI-thread timer during the C-MOVE runs, the viewer's
//                  own opening included
// Usage: bench_priors [--runs N]
#include "BenchMachine.h"
#include "BenchLoop.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "pacs/PriorFinder.h"
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestEnvironment.h"
#include "viewer/ViewerWindow.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

fixtures::WrittenSeries writeStudy(const QString& folder, const QString& date)
{
    fixtures::SeriesPlan plan;
    plan.rows = 512;
    plan.columns = 512;
    plan.slices = 500;
    plan.studyDate = date;
    plan.windowCenter = 40;
    plan.windowWidth = 400;
    plan.pixel = [](int x, int y, int k) { return (x * 7 + y * 3 + k) % 2000 - 1000; };
    return fixtures::writeSeries(folder, plan);
}

struct Run {
    double ms = -1;
    double maxStallMs = 0;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TCP_NODELAY", "1");
    QApplication app(argc, argv);
    testsupport::initTestEnvironment();
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--runs"))
            runs = std::max(1, QString::fromLocal8Bit(argv[i + 1]).toInt());
    }

    QTemporaryDir work;
    const fixtures::WrittenSeries current = writeStudy(work.filePath(QStringLiteral("current")), QStringLiteral("20240115"));
    const fixtures::WrittenSeries prior = writeStudy(work.filePath(QStringLiteral("prior")), QStringLiteral("20230115"));
    if (current.files.size() != 500 || prior.files.size() != 500) {
        std::fprintf(stderr, "the studies could not be written\n");
        return 2;
    }
    QList<dicom::DicomFileSummary> currentSummaries;
    for (const QString& f : current.files)
        currentSummaries << *dicom::DicomFile::readSummary(f);

    pacs::Config config;
    config.localAeTitle = QStringLiteral("QWBENCH");
    config.localPort = testsupport::freeLoopbackPort();
    testsupport::OrthancPeer orthanc;
    QString error;
    if (!orthanc.start({{QStringLiteral("qw"), config.localAeTitle, quint16(config.localPort)}}, &error)
        || !orthanc.storeFolder(work.filePath(QStringLiteral("prior")), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const pacs::ServerEntry node(QStringLiteral("127.0.0.1"), orthanc.dicomPort(), orthanc.aeTitle(),
                                 QStringLiteral("Orthanc"));

    int archives = 0;
    auto runOnce = [&](int retrieveMode) -> Run {
        Run r;
        db::Database archive;
        if (!archive.open(work.filePath(QStringLiteral("archive%1.sqlite3").arg(++archives)))
            || archive.importFiles(currentSummaries) != currentSummaries.size()) {
            std::fprintf(stderr, "archive: %s\n", qPrintable(archive.lastError()));
            return r;
        }
        pacs::Config c = config;
        c.servers = {node};
        c.servers[0].retrieveMode = retrieveMode;
        QEventLoop loop;
        QElapsedTimer clock;
        auto stalls = std::make_unique<benchloop::StallWatch>();
        clock.start();
        // As the shell does: the viewer opens, and the finder starts as its child.
        auto* viewer = new ViewerWindow(&archive, current.studyUid, QString(), nullptr, false);
        viewer->resize(1600, 1000);
        auto* finder = new pacs::PriorFinder(&archive, c, viewer);
        QObject::connect(finder, &pacs::PriorFinder::priorReady, &loop, [&](const QString& uid, bool fetched) {
            const int held = archive.instanceFilePathsForStudy(uid).size();
            if (uid == prior.studyUid && fetched && held == 500)
                r.ms = clock.nsecsElapsed() / 1e6;
            else
                std::fprintf(stderr, "unexpected prior %s (%d files, fetched %d)\n", qPrintable(uid), held, fetched);
            loop.quit();
        });
        QObject::connect(finder, &pacs::PriorFinder::notFound, &loop, [&](const QString& message) {
            std::fprintf(stderr, "no prior: %s\n", qPrintable(message));
            loop.quit();
        });
        finder->start(current.studyUid);
        QTimer::singleShot(0, viewer, [viewer] { viewer->show(); });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        r.maxStallMs = stalls->longestMs();
        stalls.reset();
        delete viewer;
        // The fetch's threads end before the archive goes.
        QElapsedTimer wind;
        wind.start();
        while (wind.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return r;
    };

    std::vector<double> move, get;
    double stall = 0;
    for (int i = 0; i < runs; ++i) {
        const Run m = runOnce(0);
        if (m.ms < 0)
            return 1;
        move.push_back(m.ms);
        stall = std::max(stall, m.maxStallMs);
        const Run g = runOnce(1);
        if (g.ms < 0)
            return 1;
        get.push_back(g.ms);
    }
    std::printf("instances: 500 + 500\n");
    std::printf("hang_pacs: %.0f ms\n", median(move));
    std::printf("hang_pacs_get: %.0f ms\n", median(get));
    std::printf("max_stall: %.0f ms\n", stall);
    return 0;
}
