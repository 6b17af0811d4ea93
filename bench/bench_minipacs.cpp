// The mini PACS against Orthanc on the same study: C-STORE of a 500-instance 512 x 512 CT study
// by storescu until every instance is in the archive, the same into Orthanc, and a study-level
// C-FIND by patient name wildcard on an archive of 10,000 studies.
//   archive_find_80000_uids: the archive's study search for a key listing 80,000 UIDs
//   stop_stall: the longest gap of a 5 ms timer on the service's (GUI) thread when the running
//               mini PACS service is stopped in the middle of the same transfer
// Usage: bench_minipacs [folder of one study's DICOM files]
#include "BenchMachine.h"
#include "db/Database.h"
#include "db/SettingsStore.h"
#include "dicom/DicomFile.h"
#include "pacs/MiniPacs.h"
#include "pacs/MiniPacsService.h"
#include "pacs/PacsClient.h"
#include "pacs/pacs.h"
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

// Moving the study out: movescu asks the mini PACS to send it to storescp, then asks Orthanc,
// holding the same study, to send it to the same storescp; the median of five runs each.
void measureMoveRatio(const QString& source, const QString& archivePath, const QString& workDir)
{
    int total = 0;
    for (QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++total;
    QString studyUid;
    for (QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories); it.hasNext() && studyUid.isEmpty();)
        if (const auto summary = dicom::DicomFile::readSummary(it.next()))
            studyUid = summary->studyInstanceUid;
    const QString scpFolder = QDir(workDir).filePath(QStringLiteral("storescp-in"));
    QDir().mkpath(scpFolder);
    testsupport::StoreScpPeer storescp;
    testsupport::OrthancPeer orthanc;
    QString error;
    if (!storescp.start(scpFolder, QStringLiteral("STORESCP"), &error)
        || !orthanc.start({{QStringLiteral("scp"), QStringLiteral("STORESCP"), storescp.port()}}, &error)
        || !orthanc.storeFolder(source, &error)) {
        std::fprintf(stderr, "move_ratio: %s\n", qPrintable(error));
        return;
    }
    const quint16 port = testsupport::freeLoopbackPort();
    pacs::Config config = pacs::loadConfig();
    config.servers = {{QStringLiteral("127.0.0.1"), 1, QStringLiteral("MOVER"), {}, 0},
                      {QStringLiteral("127.0.0.1"), storescp.port(), QStringLiteral("STORESCP"), {}, 0}};
    pacs::saveConfig(config);
    auto stop = std::make_shared<std::atomic_bool>(false);
    std::atomic_bool listening{false};
    pacs::MiniPacsOptions options{QStringLiteral("MINIPACS"), port, archivePath, QDir(workDir).filePath(QStringLiteral("received")), {}};
    std::thread server([&] {
        pacs::runMiniPacs(options, [](const QString&) {}, [](const QString&) {}, stop, [&](bool on) { listening = on; });
    });
    while (!listening)
        QThread::msleep(10);

    // One move, in seconds; the runs alternate between the two so that a busy machine weighs on both alike.
    auto timeMove = [&](const QString& calledAe, quint16 calledPort) {
        QDir(scpFolder).removeRecursively();
        QDir().mkpath(scpFolder);
        QElapsedTimer timer;
        timer.start();
        const bool ok = testsupport::runDcmtkTool(
            QStringLiteral("movescu"),
            {QStringLiteral("-S"), QStringLiteral("-aet"), QStringLiteral("MOVER"), QStringLiteral("-aec"), calledAe,
             QStringLiteral("-aem"), QStringLiteral("STORESCP"), QStringLiteral("-k"), QStringLiteral("QueryRetrieveLevel=STUDY"),
             QStringLiteral("-k"), QStringLiteral("StudyInstanceUID=") + studyUid, QStringLiteral("127.0.0.1"),
             QString::number(calledPort)},
            nullptr, 600000);
        const double elapsed = timer.nsecsElapsed() / 1e9;
        int arrived = 0;
        for (QDirIterator it(scpFolder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++arrived;
        if (!ok || arrived != total)
            std::fprintf(stderr, "move from %s: %d of %d files\n", qPrintable(calledAe), arrived, total);
        return elapsed;
    };
    std::vector<double> oursRuns;
    std::vector<double> theirRuns;
    for (int run = 0; run < 5; ++run) {
        oursRuns.push_back(timeMove(QStringLiteral("MINIPACS"), port));
        theirRuns.push_back(timeMove(orthanc.aeTitle(), orthanc.dicomPort()));
    }
    std::sort(oursRuns.begin(), oursRuns.end());
    std::sort(theirRuns.begin(), theirRuns.end());
    const double ours = oursRuns[2];
    const double theirs = theirRuns[2];
    std::printf("move: %.3f s (%d files, median of 5)\n", ours, total);
    std::printf("orthanc_move: %.3f s\n", theirs);
    std::printf("move_ratio: %.2f\n", ours / theirs);
    stop->store(true);
    server.join();
}

int main(int argc, char** argv)
{
    benchmachine::print();
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    testsupport::initTestEnvironment();

    QTemporaryDir tmp;
    QString source = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (source.isEmpty()) {
        source = tmp.filePath(QStringLiteral("ct"));
        fixtures::SeriesPlan plan;
        plan.rows = 512;
        plan.columns = 512;
        plan.slices = 500;
        plan.pixel = [](int x, int y, int z) { return (x * 7 + y * 3 + z) % 2000 - 1000; };
        fixtures::writeSeries(source, plan);
    }
    int total = 0;
    for (QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++total;

    // Mini PACS: the service imports what it receives into the archive itself; the store ends
    // when every instance has been imported.
    const QString archivePath = tmp.filePath(QStringLiteral("index.sqlite3"));
    db::Database archive;
    if (!archive.open(archivePath)) {
        std::fprintf(stderr, "archive: %s\n", qPrintable(archive.lastError()));
        return 1;
    }
    std::atomic_int handled{0};
    const quint16 port = testsupport::freeLoopbackPort();
    auto stop = std::make_shared<std::atomic_bool>(false);
    std::atomic_bool listening{false};
    pacs::MiniPacsOptions options{QStringLiteral("MINIPACS"), port, archivePath, tmp.filePath(QStringLiteral("received")), {}};
    std::thread server([&] {
        pacs::runMiniPacs(
            options, [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); },
            [&](const QString&) { ++handled; }, stop, [&](bool on) { listening = on; });
    });
    while (!listening)
        QThread::msleep(10);

    QElapsedTimer timer;
    timer.start();
    QProcess storescu;
    storescu.setProcessEnvironment(testsupport::peerEnvironment());
    storescu.start(QStringLiteral("storescu"), {QStringLiteral("-aec"), QStringLiteral("MINIPACS"), QStringLiteral("+sd"),
                                                 QStringLiteral("+r"), QStringLiteral("127.0.0.1"), QString::number(port), source});
    while (handled < total && timer.elapsed() < 600000)
        QThread::msleep(1);
    const double storeSeconds = timer.elapsed() / 1000.0;
    storescu.waitForFinished(60000);
    int imported = 0;
    for (const db::StudyRow& study : archive.allStudies())
        imported += study.instanceCount;
    const double storeRate = imported / storeSeconds;
    std::printf("store: %.0f files/s (%d files in %.2f s)\n", storeRate, imported, storeSeconds);

    testsupport::OrthancPeer orthanc;
    QString error;
    if (!orthanc.start({}, &error)) {
        std::fprintf(stderr, "orthanc: %s\n", qPrintable(error));
    } else {
        timer.restart();
        orthanc.storeFolder(source, &error);
        const double seconds = timer.elapsed() / 1000.0;
        std::printf("orthanc_store: %.0f files/s\n", total / seconds);
        std::printf("store_ratio: %.2f\n", storeRate / (total / seconds));
        orthanc.stop();
    }

    // 10,000 studies, found by a patient name wildcard through the service.
    QList<dicom::DicomFileSummary> studies;
    for (int i = 0; i < 10000; ++i) {
        dicom::DicomFileSummary s;
        s.patientId = QStringLiteral("ID%1").arg(i);
        s.patientName = QStringLiteral("PATIENT%1^TEST").arg(i);
        s.studyInstanceUid = QStringLiteral("1.2.826.0.1.3680043.9.%1").arg(i + 1);
        s.seriesInstanceUid = s.studyInstanceUid + QStringLiteral(".1");
        s.sopInstanceUid = s.studyInstanceUid + QStringLiteral(".1.1");
        s.studyDate = QStringLiteral("2024%1").arg(101 + i % 28 + 100 * (i % 12), 4, 10, QLatin1Char('0'));
        s.modality = QStringLiteral("CT");
        s.filePath = QStringLiteral("/nonexistent/%1.dcm").arg(i);
        studies << s;
    }
    archive.importFiles(studies);
    pacs::Config config = pacs::loadConfig();
    pacs::ServerEntry self;
    self.host = QStringLiteral("127.0.0.1");
    self.port = port;
    self.aeTitle = QStringLiteral("MINIPACS");
    pacs::ServerEntry bench = self;
    bench.aeTitle = QStringLiteral("BENCH");
    config.servers = {bench};
    config.localAeTitle = QStringLiteral("BENCH");
    pacs::saveConfig(config);
    pacs::StudyFilter filter;
    filter.patientName = QStringLiteral("PATIENT12*");
    std::vector<qint64> times;
    int found = 0;
    for (int run = 0; run < 5; ++run) {
        timer.restart();
        found = int(pacs::PacsClient::findStudies(self, config, filter, &error).size());
        times.push_back(timer.elapsed());
    }
    std::sort(times.begin(), times.end());
    std::printf("find: %lld ms (median of 5, %d matches)\n", static_cast<long long>(times[2]), found);
    // The parts of find spent in the archive: opening it (once per association) and the search,
    // beside the full listing an answer used to be filtered from.
    timer.restart();
    {
        db::Database perAssociation;
        perAssociation.open(archivePath);
    }
    std::printf("archive_open: %lld ms\n", static_cast<long long>(timer.elapsed()));
    db::StudyQuery query;
    query.patientName = filter.patientName;
    timer.restart();
    const int searched = int(archive.findStudies(query).size());
    std::printf("archive_find: %lld ms for %d matches\n", static_cast<long long>(timer.elapsed()), searched);
    timer.restart();
    const int listed = int(archive.allStudies().size());
    std::printf("archive_list: %lld ms for %d studies\n", static_cast<long long>(timer.elapsed()), listed);
    // A Study Instance UID key of 80,000 UIDs (every study above, and 70,000 that are not there).
    db::StudyQuery byUids;
    for (int i = 0; i < 80000; ++i)
        byUids.studyInstanceUids << QStringLiteral("1.2.826.0.1.3680043.9.%1").arg(i + 1);
    timer.restart();
    const int byUidCount = int(archive.findStudies(byUids).size());
    std::printf("archive_find_80000_uids: %lld ms for %d matches\n", static_cast<long long>(timer.elapsed()),
                byUidCount);

    stop->store(true);
    server.join();

    // The service stopped during a transfer of the study: how long its thread (here the one an
    // application's window runs on) is held.
    const db::SettingsStore settings(tmp.filePath(QStringLiteral("settings.conf")));
    const quint16 servicePort = testsupport::freeLoopbackPort();
    MiniPacsService::saveSettings({true, QStringLiteral("MINIPACS"), servicePort, {}});
    const QString serviceArchive = tmp.filePath(QStringLiteral("service.sqlite3"));
    db::Database serviceDb;
    serviceDb.open(serviceArchive);
    double stopStall = -1.0;
    {
        MiniPacsService service(&serviceDb, serviceArchive);
        service.restartFromSettings();
        timer.restart();
        while (!service.isRunning() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QProcess sender;
        sender.setProcessEnvironment(testsupport::peerEnvironment());
        sender.start(QStringLiteral("storescu"), {QStringLiteral("-aec"), QStringLiteral("MINIPACS"), QStringLiteral("+sd"),
                                                  QStringLiteral("+r"), QStringLiteral("127.0.0.1"),
                                                  QString::number(servicePort), source});
        sender.waitForStarted(5000);
        // A fifth of the way into the transfer.
        timer.restart();
        while (timer.elapsed() < qint64(storeSeconds * 1000 / 5))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

        QElapsedTimer gap;
        gap.start();
        qint64 worst = 0;
        QTimer ticks;
        ticks.setInterval(5);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            worst = std::max(worst, gap.restart());
        });
        ticks.start();
        QTimer::singleShot(20, &service, [&] { service.stop(); });
        timer.restart();
        while (timer.elapsed() < 1000 || (sender.state() != QProcess::NotRunning && timer.elapsed() < 60000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        worst = std::max(worst, gap.elapsed());
        stopStall = double(worst);
    }
    std::printf("stop_stall: %.0f ms\n", stopStall);
    measureMoveRatio(source, archivePath, tmp.filePath(QStringLiteral("move")));
    return 0;
}
