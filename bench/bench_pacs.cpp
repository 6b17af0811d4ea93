// Our PACS client against DCMTK's tools on the same study, through an Orthanc of its own on
// loopback: C-MOVE into our listener vs movescu + storescp, C-GET vs getscu, send vs storescu.
// Usage: bench_pacs [folder of one study's DICOM files] [--runs N]
// Without a folder it writes a 500-instance 512 x 512 CT study first.
#include "pacs/PacsClient.h"
#include "pacs/StorageListener.h"
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestEnvironment.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

QString studyUidOf(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(path.toLocal8Bit().constData()).bad())
        return QString();
    OFString uid;
    file.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, uid);
    return QString::fromLatin1(uid.c_str());
}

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

void resetDir(const QString& dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
}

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
    QCoreApplication app(argc, argv);
    testsupport::initTestEnvironment();

    QString source;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--runs") && i + 1 < argc)
            runs = qMax(1, QString::fromLocal8Bit(argv[++i]).toInt());
        else
            source = a;
    }

    QTemporaryDir work;
    if (source.isEmpty()) {
        fixtures::SeriesPlan plan;
        plan.rows = 512;
        plan.columns = 512;
        plan.slices = 500;
        plan.pixel = [](int x, int y, int k) { return (x * 7 + y * 3 + k) % 2000 - 1000; };
        source = work.filePath(QStringLiteral("study"));
        fixtures::writeSeries(source, plan);
    }
    QStringList files;
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    if (files.isEmpty()) {
        std::fprintf(stderr, "no files in %s\n", qPrintable(source));
        return 2;
    }
    const QString studyUid = studyUidOf(files.first());
    std::printf("instances: %lld\n", static_cast<long long>(files.size()));

    const quint16 listenerPort = testsupport::freeLoopbackPort();
    testsupport::OrthancPeer orthanc;
    QString error;
    if (!orthanc.start({{QStringLiteral("qw"), QStringLiteral("QWBENCH"), listenerPort}}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer t;
    t.start();
    if (!orthanc.storeFolder(source, &error)) {
        std::fprintf(stderr, "loading Orthanc failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("orthanc_load: %.3f s\n", t.nsecsElapsed() / 1e9);
    const int held = orthanc.sopInstanceUids(studyUid).size();
    if (held != files.size())
        std::fprintf(stderr, "warning: Orthanc holds %d of %lld instances\n", held, static_cast<long long>(files.size()));

    pacs::Config config;
    config.localAeTitle = QStringLiteral("QWBENCH");
    config.localPort = listenerPort;
    const pacs::ServerEntry server{QStringLiteral("127.0.0.1"), orthanc.dicomPort(), orthanc.aeTitle(), {}, 0};
    const QString host = QStringLiteral("127.0.0.1");
    const QString orthancPort = QString::number(orthanc.dicomPort());

    // ---- C-MOVE -------------------------------------------------------------------------------
    const QString ourMove = work.filePath(QStringLiteral("our-move"));
    auto moveOurs = [&]() -> double {
        resetDir(ourMove);
        auto* listener = new pacs::StorageListener(listenerPort, config.localAeTitle, ourMove, studyUid);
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
        const bool ok = pacs::PacsClient::moveStudy(server, config, studyUid, &e);
        const double s = timer.nsecsElapsed() / 1e9;
        listener->stop();
        thread.quit();
        thread.wait();
        delete listener;
        if (!ok || countFiles(ourMove) != files.size()) {
            std::fprintf(stderr, "our move failed: %s (%d files)\n", qPrintable(e), countFiles(ourMove));
            return -1;
        }
        return s;
    };

    const QString scpIn = work.filePath(QStringLiteral("storescp-in"));
    QDir().mkpath(scpIn);
    testsupport::StoreScpPeer storescp;
    if (!storescp.start(scpIn, QStringLiteral("STORESCP"), &error, false)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // storescp was started on a port of its own choosing; tell Orthanc where it is.
    orthanc.http("PUT", QStringLiteral("/modalities/scp"),
                 QStringLiteral("{\"AET\":\"STORESCP\",\"Host\":\"127.0.0.1\",\"Port\":%1}").arg(storescp.port()).toUtf8());
    auto moveTheirs = [&]() -> double {
        resetDir(scpIn);
        QElapsedTimer timer;
        timer.start();
        QString out;
        const bool ok = testsupport::runDcmtkTool(
            QStringLiteral("movescu"),
            {QStringLiteral("-aet"), QStringLiteral("MOVESCU"), QStringLiteral("-aec"), orthanc.aeTitle(),
             QStringLiteral("-aem"), QStringLiteral("STORESCP"), QStringLiteral("-S"), QStringLiteral("-k"),
             QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("-k"),
             QStringLiteral("StudyInstanceUID=%1").arg(studyUid), host, orthancPort},
            &out);
        const double s = timer.nsecsElapsed() / 1e9;
        if (!ok || countFiles(scpIn) != files.size()) {
            std::fprintf(stderr, "movescu failed (%d files): %s\n", countFiles(scpIn), qPrintable(out));
            return -1;
        }
        return s;
    };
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
            {QStringLiteral("-aet"), QStringLiteral("GETSCU"), QStringLiteral("-aec"), orthanc.aeTitle(),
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

    // ---- C-STORE ------------------------------------------------------------------------------
    const pacs::ServerEntry scpServer{host, storescp.port(), QStringLiteral("STORESCP"), {}, 0};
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
                         QStringLiteral("STORESCP"), host, QString::number(storescp.port())};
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
    return 0;
}
