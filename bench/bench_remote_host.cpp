// Remote hosting speed: the tunnel against scp, transfer copies against dcmcjpls, and the GUI
// thread's longest stall while four viewers download a study.
// Usage: bench_remote_host <study folder>
#include "BenchMachine.h"
#include "BenchSshd.h"
#include "remote/RemoteAccessServer.h"
#include "remote/RemoteTunnelSocket.h"
#include "remote/remoteprotocol.h"
#include "support/TestEnvironment.h"
#include "support/TestRelay.h"
#include "support/TestRelayThreaded.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>
#include <cstdio>
#include <memory>

#include <sys/resource.h>

namespace {
const QString kToken = QStringLiteral("bench-token");
const QString kAccessKey = QStringLiteral("YmVuY2gtYWNjZXNzLWtleS0wMTIzNDU2Nzg5YWJjZGU");

// The relay and the viewers each run on a thread of their own, as they would on other machines,
// so that the GUI thread measured is the host's alone and no end waits for another's work.
struct Far {
    QThread thread;
    QObject context;
    Far()
    {
        thread.start();
        context.moveToThread(&thread);
    }
    ~Far()
    {
        thread.quit();
        thread.wait();
    }
    template <typename F>
    void run(F fn)
    {
        QMetaObject::invokeMethod(&context, fn, Qt::BlockingQueuedConnection);
    }
};
Far* far = nullptr;
Far* relayThread = nullptr;

// Seconds for scp of one file of the given size to a loopback sshd of our own (root by key);
// negative when that cannot be set up here.
double childCpuSeconds();

double scpSeconds(const QString& dir, qint64 bytes, double* cpu)
{
    benchssh::LoopbackSshd sshd;
    if (!sshd.start(dir))
        return -1;
    bool ok = false;
    const QString file = dir + QStringLiteral("/payload");
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 131);
    for (qint64 i = 0; i < bytes / block.size(); ++i)
        f.write(block);
    f.close();
    const double cpuStart = childCpuSeconds();
    QElapsedTimer t;
    t.start();
    testsupport::runTool(QStringLiteral("scp"),
                         {"-q", "-i", sshd.userKey(), "-P", QString::number(sshd.port()), "-o",
                          "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", file,
                          "root@127.0.0.1:" + dir + "/received"},
                         &ok, 300000);
    const double s = t.nsecsElapsed() / 1e9;
    sshd.stop();
    // scp, its ssh and the sshd that served them (waited for by the sshd just ended).
    *cpu = childCpuSeconds() - cpuStart;
    return ok ? s : -1;
}

// CPU seconds this process has used so far, all threads: the work per byte, which a busy machine
// does not change as much as it changes the wall-clock time.
double usageSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double cpuSeconds()
{
    return usageSeconds(RUSAGE_SELF);
}
double childCpuSeconds()
{
    return usageSeconds(RUSAGE_CHILDREN);
}
// CPU seconds of the calling thread: which of the three stages (host, relay, viewer) is busiest.
double threadCpuSeconds()
{
    return usageSeconds(RUSAGE_THREAD);
}

struct StageCpu {
    double host = 0, relay = 0, viewer = 0;
};

double tunnelSeconds(quint16 relayPort, const QString& relayFingerprint, int frames, double* cpu, StageCpu* stages)
{
    RemoteTunnelSocket host;
    RemoteTunnelSocket* viewer = nullptr;
    std::atomic<int> count{0};
    std::atomic<bool> viewerReady{false};
    far->run([&] {
        viewer = new RemoteTunnelSocket;
        QObject::connect(viewer, &RemoteTunnelSocket::frameReceived, viewer, [&](const QByteArray&) { ++count; });
        QObject::connect(viewer, &RemoteTunnelSocket::connectedToPeer, viewer, [&] { viewerReady = true; });
        viewer->open(QStringLiteral("127.0.0.1"), relayPort, QStringLiteral("bench"), kToken, kAccessKey, relayFingerprint);
    });
    host.open(QStringLiteral("127.0.0.1"), relayPort, QStringLiteral("bench"), kToken, kAccessKey, relayFingerprint);
    if (!QTest::qWaitFor([&] { return host.isPeerReady() && viewerReady; }, 10000))
        return -1;
    QByteArray chunk(1 << 20, '\0');
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i * 7);
    StageCpu start;
    far->run([&] { start.viewer = threadCpuSeconds(); });
    relayThread->run([&] { start.relay = threadCpuSeconds(); });
    start.host = threadCpuSeconds();
    QElapsedTimer t;
    t.start();
    const double cpuStart = cpuSeconds();
    // Fed as the file streamer does: a couple of frames at a time.
    int sent = 0;
    auto feed = [&] {
        while (sent < frames && host.pendingFrames() < 4) {
            host.sendFrame(chunk);
            ++sent;
        }
    };
    QObject::connect(&host, &RemoteTunnelSocket::frameWritten, feed);
    feed();
    const bool all = QTest::qWaitFor([&] { return count == frames; }, 600000);
    const double seconds = t.nsecsElapsed() / 1e9;
    *cpu = cpuSeconds() - cpuStart;
    stages->host = threadCpuSeconds() - start.host;
    far->run([&] { stages->viewer = threadCpuSeconds() - start.viewer; });
    relayThread->run([&] { stages->relay = threadCpuSeconds() - start.relay; });
    far->run([&] { delete viewer; });
    return all ? seconds : -1;
}
} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    QApplication app(argc, argv);
    testsupport::initTestEnvironment();
    QStandardPaths::setTestModeEnabled(true);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <study folder>\n", argv[0]);
        return 2;
    }
    QStringList files;
    QDirIterator it(QString::fromLocal8Bit(argv[1]), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    QTemporaryDir tmp;
    Far farThread, relayFar;
    far = &farThread;
    relayThread = &relayFar;
    // The relay as a multi-core server runs it (each connection on a thread of its own), and, for
    // comparison, the tests' relay that serves every connection on one thread.
    testsupport::ThreadedRelay* relayPtr = nullptr;
    testsupport::TestRelay* oneThreadRelay = nullptr;
    bool started = false;
    relayThread->run([&] {
        relayPtr = new testsupport::ThreadedRelay(RemoteTunnelSocket::relayAuth(kToken));
        oneThreadRelay = new testsupport::TestRelay(RemoteTunnelSocket::relayAuth(kToken));
        started = relayPtr->start() && oneThreadRelay->start();
    });
    if (!started)
        return 1;
    testsupport::ThreadedRelay& relay = *relayPtr;

    // 1. One tunnel pair against scp, 256 MiB each.
    double tunnelCpu = 0, scpCpu = 0;
    StageCpu stages, oneThreadStages;
    const double oneThread = tunnelSeconds(oneThreadRelay->port(), oneThreadRelay->fingerprint(), 256, &tunnelCpu,
                                           &oneThreadStages);
    std::printf("tunnel_throughput_one_relay_thread: %.1f MB/s\ntunnel_cpu_relay_one_thread: %.2f s\n",
                256 * 1.048576 / oneThread, oneThreadStages.relay);
    const double tunnel = tunnelSeconds(relay.port(), relay.fingerprint(), 256, &tunnelCpu, &stages);
    const double scp = scpSeconds(tmp.path(), qint64(256) << 20, &scpCpu);
    std::printf("tunnel_throughput: %.1f MB/s\n", 256 * 1.048576 / tunnel);
    // Both ends and the relay together (the relay runs in this process too).
    std::printf("tunnel_cpu: %.2f s per 256 MiB\n", tunnelCpu);
    // Each stage's share: the busiest one bounds the tunnel, whatever the others do. The relay's
    // figure is its accepting thread only when it serves connections on threads of their own.
    std::printf("tunnel_cpu_host: %.2f s\ntunnel_cpu_viewer: %.2f s\n", stages.host, stages.viewer);
    if (scp > 0)
        std::printf("scp_cpu: %.2f s per 256 MiB\n", scpCpu);
    if (scp > 0)
        std::printf("scp_throughput: %.1f MB/s\ntunnel_ratio: %.2f x\n", 256 * 1.048576 / scp, scp / tunnel);

    // 2. Transfer copies for four requesters against xargs -P 4 dcmcjpls.
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    QElapsedTimer t;
    t.start();
    QList<int> indexes;
    for (int i = 0; i < files.size(); ++i)
        indexes << i;
    const QString cacheFolder = tmp.filePath(QStringLiteral("cache"));
    QtConcurrent::blockingMap(&pool, indexes, [&](int i) { remoteproto::prepareTransferCopy(files.at(i), cacheFolder, i); });
    const double ours = t.nsecsElapsed() / 1e9;
    QDir().mkpath(tmp.filePath(QStringLiteral("xargs")));
    QProcess xargs;
    xargs.setWorkingDirectory(tmp.filePath(QStringLiteral("xargs")));
    t.restart();
    xargs.start(QStringLiteral("sh"), {"-c", "xargs -0 -P 4 -I{} sh -c 'dcmcjpls \"$1\" \"$(basename \"$1\").jls\"' _ {}"});
    xargs.write(files.join(QChar(0)).toLocal8Bit());
    xargs.closeWriteChannel();
    xargs.waitForFinished(-1);
    const double theirs = t.nsecsElapsed() / 1e9;
    std::printf("copies: %.2f s for %lld files\ndcmcjpls_xargs: %.2f s\ncopies_ratio: %.3f\n", ours,
                qlonglong(files.size()), theirs, ours / theirs);

    // 3. The GUI thread's longest stall while four viewers download the study.
    db::Database archive;
    archive.open(tmp.filePath(QStringLiteral("index.sqlite3")));
    QString studyUid;
    for (const QString& f : files)
        if (auto s = dicom::DicomFile::readSummary(f)) {
            archive.importFile(*s);
            studyUid = s->studyInstanceUid;
        }
    QDir(remoteproto::transferCacheRoot()).removeRecursively();
    RemoteAccessServer server(&archive);
    server.start(QStringLiteral("127.0.0.1"), relay.port(), kToken, kAccessKey, relay.fingerprint(), QString());
    QTest::qWait(500);
    const int count = int(archive.instanceFilePathsForStudy(studyUid).size());
    QList<RemoteTunnelSocket*> viewers;
    std::atomic<int> done{0}, ready{0};
    // Each viewer asks for every fourth file in turn, one request at a time.
    far->run([&] {
        for (int v = 0; v < 4; ++v) {
            auto* tunnel = new RemoteTunnelSocket;
            viewers << tunnel;
            auto next = std::make_shared<int>(v);
            auto remaining = std::make_shared<qint64>(0);
            auto request = [tunnel, next, studyUid] {
                tunnel->sendFrame(
                    QJsonDocument(QJsonObject{{"type", "getFile"}, {"studyUid", studyUid}, {"index", *next}})
                        .toJson(QJsonDocument::Compact));
            };
            QObject::connect(tunnel, &RemoteTunnelSocket::connectedToPeer, tunnel, [&ready] { ++ready; });
            QObject::connect(tunnel, &RemoteTunnelSocket::frameReceived, tunnel,
                             [&, next, remaining, request](const QByteArray& f) {
                                 if (*remaining == 0) {
                                     *remaining = QJsonDocument::fromJson(f).object().value("sizeBytes").toInteger();
                                     if (*remaining > 0)
                                         return;
                                 } else if ((*remaining -= f.size()) > 0) {
                                     return;
                                 }
                                 *next += 4;
                                 if (*next < count)
                                     request();
                                 else
                                     ++done;
                             });
            QObject::connect(tunnel, &RemoteTunnelSocket::connectedToPeer, tunnel, request);
            tunnel->open(QStringLiteral("127.0.0.1"), relay.port(),
                         v == 0 ? QStringLiteral("primary") : QStringLiteral("primary-w%1").arg(v - 1), kToken, kAccessKey,
                         relay.fingerprint());
        }
    });
    QElapsedTimer stall;
    qint64 maxStall = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (stall.isValid())
            maxStall = std::max(maxStall, stall.elapsed() - 5);
        stall.restart();
    });
    t.restart();
    tick.start();
    if (!QTest::qWaitFor([&] { return done == 4; }, 600000))
        std::printf("download_4_viewers: did not finish\n");
    std::printf("download_4_viewers: %.2f s for %d files\nhost_max_stall: %lld ms\n", t.nsecsElapsed() / 1e9, count,
                qlonglong(maxStall));
    far->run([&] { qDeleteAll(viewers); });
    relayThread->run([&] {
        delete relayPtr;
        delete oneThreadRelay;
    });
    return 0;
}
