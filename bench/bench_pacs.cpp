// Our PACS client against DCMTK's tools on the same study, through an Orthanc of its own on
// loopback: C-MOVE into our listener vs movescu + storescp, C-GET vs getscu, send vs storescu.
// Then our C-GET against our C-MOVE (get_vs_move), our C-MOVE of the study stored as JPEG-LS
// lossless against the same study uncompressed (move_jpegls_ratio), and the JPEG-LS study sent
// into Orthanc by us and by storescu proposing the same syntaxes (send_compressed_ratio).
// Usage: bench_pacs [folder of one study's DICOM files] [--runs N]
// Without a folder it writes a 500-instance 512 x 512 CT study first.
#include "BenchMachine.h"
#include "BenchOrthanc.h"
#include "pacs/PacsClient.h"
#include "pacs/StorageListener.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using bench::countFiles;
using bench::resetDir;

// Ours and theirs alternately, best of several runs each: the machine is shared, so both see
// the same load and the minimum is the least disturbed figure. False when a run failed.
bool bestOfPairs(int runs, const std::function<double()>& ours, const std::function<double()>& theirs,
                 double* oursBest, double* theirsBest)
{
    *oursBest = 1e30;
    *theirsBest = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double a = ours();
        const double b = theirs();
        if (a < 0 || b < 0)
            return false;
        *oursBest = std::min(*oursBest, a);
        *theirsBest = std::min(*theirsBest, b);
    }
    return true;
}

void printPair(const char* name, double ours, double theirs)
{
    std::printf("%s_ours: %.3f s\n", name, ours);
    std::printf("%s_dcmtk: %.3f s\n", name, theirs);
    std::printf("%s_ratio: %.2f\n", name, theirs > 0 ? ours / theirs : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    QCoreApplication app(argc, argv);
    testsupport::initTestEnvironment();

    QString source;
    int runs = 5;
    bench::parseSourceAndRuns(argc, argv, &source, &runs);

    QTemporaryDir work;
    const bench::BenchStudy study = bench::prepareStudy(source, work.path());
    const QStringList& files = study.files;
    if (files.isEmpty()) {
        std::fprintf(stderr, "no files in %s\n", qPrintable(source));
        return 2;
    }
    const QString studyUid = study.studyUid;
    std::printf("instances: %lld\n", static_cast<long long>(files.size()));

    bench::BenchOrthanc peers;
    QString error;
    if (!peers.start(study, work.path(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const pacs::Config& config = peers.config;
    const pacs::ServerEntry& server = peers.server;
    const quint16 listenerPort = quint16(config.localPort);
    const QString host = QStringLiteral("127.0.0.1");
    const QString orthancPort = QString::number(peers.orthanc.dicomPort());

    // ---- C-MOVE -------------------------------------------------------------------------------
    const QString ourMove = work.filePath(QStringLiteral("our-move"));
    auto moveStudyOurs = [&](const QString& uid, int expected) -> double {
        resetDir(ourMove);
        auto* listener = new pacs::StorageListener(listenerPort, config.localAeTitle, ourMove, uid);
        QThread thread;
        listener->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, listener, &pacs::StorageListener::run);
        thread.start();
        QString e;
        if (!listener->waitUntilListening(10000, &e)) {
            std::fprintf(stderr, "%s\n", qPrintable(e));
            return -1;
        }
        QElapsedTimer timer;
        timer.start();
        const bool ok = pacs::PacsClient::moveStudy(server, config, uid, &e);
        const double s = timer.nsecsElapsed() / 1e9;
        listener->stop();
        thread.quit();
        thread.wait();
        delete listener;
        if (!ok || countFiles(ourMove) != expected) {
            std::fprintf(stderr, "our move failed: %s (%d files)\n", qPrintable(e), countFiles(ourMove));
            return -1;
        }
        return s;
    };
    auto moveOurs = [&] { return moveStudyOurs(studyUid, int(files.size())); };

    auto moveTheirs = [&] { return peers.moveWithDcmtk(studyUid, int(files.size())); };
    double ours = 0;
    double theirs = 0;
    if (!bestOfPairs(runs, moveOurs, moveTheirs, &ours, &theirs))
        return 1;
    printPair("move", ours, theirs);

    // ---- C-GET --------------------------------------------------------------------------------
    const QString ourGet = work.filePath(QStringLiteral("our-get"));
    auto getOurs = [&]() -> double {
        resetDir(ourGet);
        QElapsedTimer timer;
        timer.start();
        QString e;
        int count = 0;
        const bool ok = pacs::PacsClient::getStudy(server, config, studyUid, ourGet, &count, &e);
        const double s = timer.nsecsElapsed() / 1e9;
        if (!ok || count != files.size()) {
            std::fprintf(stderr, "our get failed: %s\n", qPrintable(e));
            return -1;
        }
        return s;
    };
    const QString theirGet = work.filePath(QStringLiteral("getscu-out"));
    auto getTheirs = [&]() -> double {
        resetDir(theirGet);
        QElapsedTimer timer;
        timer.start();
        QString out;
        const bool ok = testsupport::runDcmtkTool(
            QStringLiteral("getscu"),
            {QStringLiteral("-aet"), QStringLiteral("GETSCU"), QStringLiteral("-aec"), peers.orthanc.aeTitle(),
             QStringLiteral("-S"), QStringLiteral("-k"), QStringLiteral("QueryRetrieveLevel=STUDY"),
             QStringLiteral("-k"), QStringLiteral("StudyInstanceUID=%1").arg(studyUid), QStringLiteral("-od"),
             theirGet, host, orthancPort},
            &out);
        const double s = timer.nsecsElapsed() / 1e9;
        if (!ok || countFiles(theirGet) != files.size()) {
            std::fprintf(stderr, "getscu failed (%d files): %s\n", countFiles(theirGet), qPrintable(out));
            return -1;
        }
        return s;
    };
    if (!bestOfPairs(runs, getOurs, getTheirs, &ours, &theirs))
        return 1;
    printPair("get", ours, theirs);

    // ---- C-GET against C-MOVE, both ours ----------------------------------------------------
    double getBest = 0;
    double moveBest = 0;
    if (!bestOfPairs(runs, getOurs, moveOurs, &getBest, &moveBest))
        return 1;
    std::printf("get_vs_move: %.2f\n", moveBest > 0 ? getBest / moveBest : 0.0);

    // ---- C-MOVE of the study stored as JPEG-LS against the same study uncompressed ----------
    // The compressed copy is another study (new UIDs) that Orthanc keeps as posted; the listener
    // takes it as stored, so the smaller files should cost less, not more.
    const QString jlsFolder = work.filePath(QStringLiteral("study-jpegls"));
    const QString jlsStudy = bench::writeJpegLsCopy(files, jlsFolder);
    if (jlsStudy.isEmpty() || !bench::postFolder(peers.orthanc, jlsFolder, &error)) {
        std::fprintf(stderr, "JPEG-LS copy failed: %s\n", qPrintable(error));
        return 1;
    }
    double jlsBest = 0;
    if (!bestOfPairs(runs, [&] { return moveStudyOurs(jlsStudy, int(files.size())); }, moveOurs, &jlsBest, &moveBest))
        return 1;
    std::printf("move_jpegls_ours: %.3f s\n", jlsBest);
    std::printf("move_uncompressed_ours: %.3f s\n", moveBest);
    std::printf("move_jpegls_ratio: %.2f\n", moveBest > 0 ? jlsBest / moveBest : 0.0);
    std::fflush(stdout);

    // ---- C-STORE ------------------------------------------------------------------------------
    const QString& scpIn = peers.scpFolder;
    const pacs::ServerEntry scpServer{host, peers.storescp.port(), QStringLiteral("STORESCP"), {}, 0};
    auto sendOurs = [&]() -> double {
        resetDir(scpIn);
        QElapsedTimer timer;
        timer.start();
        QString e;
        const bool ok = pacs::PacsClient::sendStudy(scpServer, config, files, &e);
        const double s = timer.nsecsElapsed() / 1e9;
        if (!ok) {
            std::fprintf(stderr, "our send failed: %s\n", qPrintable(e));
            return -1;
        }
        return s;
    };
    auto sendTheirs = [&]() -> double {
        resetDir(scpIn);
        QElapsedTimer timer;
        timer.start();
        QString out;
        QStringList args{QStringLiteral("-aet"), QStringLiteral("STORESCU"), QStringLiteral("-aec"),
                         QStringLiteral("STORESCP"), host, QString::number(peers.storescp.port())};
        args += files;
        const bool ok = testsupport::runDcmtkTool(QStringLiteral("storescu"), args, &out);
        const double s = timer.nsecsElapsed() / 1e9;
        if (!ok) {
            std::fprintf(stderr, "storescu failed: %s\n", qPrintable(out));
            return -1;
        }
        return s;
    };
    if (!bestOfPairs(runs, sendOurs, sendTheirs, &ours, &theirs))
        return 1;
    printPair("send", ours, theirs);

    // ---- C-STORE of a JPEG-LS study into Orthanc ----------------------------------------------
    // A study of its own (new UIDs), stored as JPEG-LS lossless; both senders propose JPEG-LS
    // lossless beside uncompressed, and Orthanc, which takes every syntax, keeps it as sent. Every
    // run starts from an empty Orthanc, so that no instance is already there.
    const QString sendJlsFolder = work.filePath(QStringLiteral("send-jpegls"));
    const QString sendJlsStudy = bench::writeJpegLsCopy(files, sendJlsFolder);
    QStringList jlsFiles;
    for (const QString& name : QDir(sendJlsFolder).entryList(QDir::Files, QDir::Name))
        jlsFiles << QDir(sendJlsFolder).filePath(name);
    if (sendJlsStudy.isEmpty() || jlsFiles.size() != files.size()) {
        std::fprintf(stderr, "JPEG-LS copy for sending failed\n");
        return 1;
    }
    int oursComplete = 0;
    auto arrived = [&] { return int(peers.orthanc.sopInstanceUids(sendJlsStudy).size()); };
    auto sendCompressedOurs = [&]() -> double {
        if (!peers.orthanc.clear())
            return -1;
        QElapsedTimer timer;
        timer.start();
        QString e;
        const bool ok = pacs::PacsClient::sendStudy(server, config, jlsFiles, &e);
        const double s = timer.nsecsElapsed() / 1e9;
        oursComplete = arrived();
        if (!ok) {
            std::fprintf(stderr, "our JPEG-LS send failed: %s\n", qPrintable(e));
            return -1;
        }
        return s;
    };
    auto sendCompressedTheirs = [&]() -> double {
        if (!peers.orthanc.clear())
            return -1;
        QElapsedTimer timer;
        timer.start();
        QString out;
        QStringList args{QStringLiteral("-xt"), QStringLiteral("-aet"), QStringLiteral("STORESCU"), QStringLiteral("-aec"),
                         peers.orthanc.aeTitle(), host, orthancPort};
        args += jlsFiles;
        const bool ok = testsupport::runDcmtkTool(QStringLiteral("storescu"), args, &out);
        const double s = timer.nsecsElapsed() / 1e9;
        if (!ok || arrived() != jlsFiles.size()) {
            std::fprintf(stderr, "storescu of the JPEG-LS study failed (%d arrived): %s\n", arrived(), qPrintable(out));
            return -1;
        }
        return s;
    };
    if (!bestOfPairs(runs, sendCompressedOurs, sendCompressedTheirs, &ours, &theirs))
        return 1;
    printPair("send_compressed", ours, theirs);
    std::printf("send_compressed_complete: %d of %lld\n", oursComplete, static_cast<long long>(jlsFiles.size()));
    std::fflush(stdout);
    return 0;
}
