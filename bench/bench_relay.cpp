// kavrilon-relay's speed and memory: one pair of tunnel ends through it against scp over
// loopback, and 200 pairs streaming at once from a load generator of many threads (the slowest
// pair's speed, a late probe pair's share, the relay's peak memory).
// Usage: bench_relay [MiB through the one pair (2048)] [pairs (200)] [seconds measured (10)]
//                    [relay threads for the pairs (the relay's default: one per core)]
#include "BenchMachine.h"
#include "remote/RemoteTunnelSocket.h"
#include "remote/tunnelcrypto.h"
#include "BenchRelayLoad.h"
#include "BenchSshd.h"
#include "support/RelayProcess.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A thread with an event loop of its own, where the objects of one or more ends live.
struct LoopThread {
    QThread thread;
    QObject context;
    LoopThread()
    {
        thread.start();
        context.moveToThread(&thread);
    }
    ~LoopThread()
    {
        thread.quit();
        thread.wait();
    }
    void run(const std::function<void()>& f) { QMetaObject::invokeMethod(&context, f, Qt::BlockingQueuedConnection); }
};

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

QByteArray chunkOf(int size)
{
    QByteArray chunk(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        chunk[i] = char(i * 131 + (i >> 11));
    return chunk;
}

// MB/s of frames MiB sent by one tunnel end to another through the relay, each on its own
// thread, from the first frame to the last byte received; negative on failure.
double tunnelMBps(const testsupport::RelayProcess& relay, int frames)
{
    LoopThread senderThread, receiverThread;
    RemoteTunnelSocket* sender = nullptr;
    RemoteTunnelSocket* receiver = nullptr;
    const QByteArray chunk = chunkOf(1 << 20);
    std::atomic<qint64> received{0}, startNs{0}, endNs{0};
    QElapsedTimer clock;
    clock.start();
    const qint64 total = qint64(frames) << 20;
    const QString accessKey = tunnelcrypto::newAccessKey();
    receiverThread.run([&] {
        receiver = new RemoteTunnelSocket;
        QObject::connect(receiver, &RemoteTunnelSocket::frameReceived, receiver, [&](const QByteArray& f) {
            if ((received += f.size()) >= total && endNs == 0)
                endNs = clock.nsecsElapsed();
        });
        receiver->open(QStringLiteral("127.0.0.1"), relay.port(), QStringLiteral("bench-one"), relay.token(),
                       accessKey, relay.fingerprint());
    });
    senderThread.run([&] {
        sender = new RemoteTunnelSocket;
        auto sent = std::make_shared<int>(0);
        // Fed as the host's file streamer does: a few frames in flight.
        auto feed = [&, sent] {
            while (*sent < frames && sender->pendingFrames() < 4) {
                sender->sendFrame(chunk);
                ++*sent;
            }
        };
        QObject::connect(sender, &RemoteTunnelSocket::frameWritten, sender, feed);
        QObject::connect(sender, &RemoteTunnelSocket::connectedToPeer, sender, [&, feed] {
            startNs = clock.nsecsElapsed();
            feed();
        });
        sender->open(QStringLiteral("127.0.0.1"), relay.port(), QStringLiteral("bench-one"), relay.token(),
                     accessKey, relay.fingerprint());
    });
    const bool done = waitFor([&] { return endNs != 0; }, 900000);
    senderThread.run([&] { delete sender; });
    receiverThread.run([&] { delete receiver; });
    if (!done || startNs == 0)
        return -1;
    return double(total) / 1e6 / (double(endNs - startNs) / 1e9);
}

// Seconds for scp of one file of the given size to a loopback sshd of our own, by key; negative
// when that cannot be set up here.
double scpSeconds(const QString& dir, qint64 bytes)
{
    benchssh::LoopbackSshd sshd;
    if (!sshd.start(dir))
        return -1;
    bool ok = false;
    const QString file = dir + QStringLiteral("/payload");
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    const QByteArray block = chunkOf(1 << 20);
    for (qint64 i = 0; i < bytes / block.size(); ++i)
        f.write(block);
    f.close();
    const QString user = QString::fromLocal8Bit(qgetenv("USER").isEmpty() ? "root" : qgetenv("USER"));
    QElapsedTimer t;
    t.start();
    // Into /dev/null: the copy's speed, not the disk's.
    testsupport::runTool(QStringLiteral("scp"),
                         {"-q", "-i", sshd.userKey(), "-P", QString::number(sshd.port()), "-o",
                          "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", file,
                          user + "@127.0.0.1:/dev/null"},
                         &ok, 900000);
    const double s = t.nsecsElapsed() / 1e9;
    sshd.stop();
    QFile::remove(file);
    return ok ? s : -1;
}

struct ManyResult {
    double slowestMBps = -1, meanMBps = -1, totalMBps = -1, probeMBps = -1;
    double relayCores = 0, generatorCores = 0;
    int streaming = 0;
};

// `pairs` pairs stream at once through the relay, and one probe pair joins them once they do; every
// pair's speed is its bytes received over the same window of `seconds`.
ManyResult manyPairs(const testsupport::RelayProcess& relay, int pairs, int seconds)
{
    ManyResult r;
    benchrelay::LoadGenerator load(relay.port(), relay.auth().toStdString());
    std::vector<benchrelay::LoadPair*> all;
    for (int i = 0; i < pairs; ++i) {
        all.push_back(load.addPair("many-" + std::to_string(i)));
        // A short pause now and then: the listening socket's queue is not the subject here.
        if (i % 32 == 31)
            QThread::msleep(20);
    }
    auto streaming = [&] {
        int n = 0;
        for (auto* p : all)
            n += p->received > 0 && !p->failed;
        return n;
    };
    const bool allStreaming = waitFor([&] { return streaming() == pairs; }, 120000);
    r.streaming = streaming();
    if (!allStreaming)
        return r;
    benchrelay::LoadPair* probe = load.addPair("probe");
    if (!waitFor([&] { return probe->received > 0 || probe->failed; }, 60000) || probe->failed)
        return r;
    QThread::msleep(1000);

    std::vector<uint64_t> before;
    for (auto* p : all)
        before.push_back(p->received);
    const uint64_t probeBefore = probe->received;
    const double relayCpu = relay.cpuSeconds();
    const double ownCpu = benchrelay::LoadGenerator::processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(unsigned(seconds) * 1000);
    const double elapsed = clock.nsecsElapsed() / 1e9;
    r.relayCores = (relay.cpuSeconds() - relayCpu) / elapsed;
    r.generatorCores = (benchrelay::LoadGenerator::processCpuSeconds() - ownCpu) / elapsed;
    r.probeMBps = double(probe->received - probeBefore) / 1e6 / elapsed;
    double total = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const double mbps = double(all[i]->received - before[i]) / 1e6 / elapsed;
        r.slowestMBps = r.slowestMBps < 0 ? mbps : std::min(r.slowestMBps, mbps);
        total += mbps;
        if (all[i]->failed)
            r.streaming = std::min(r.streaming, int(i));
    }
    r.meanMBps = total / pairs;
    r.totalMBps = total + r.probeMBps;
    load.stop();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    QCoreApplication app(argc, argv);
    testsupport::initTestEnvironment();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int oneMiB = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 2048;
    const int pairs = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 200;
    const int seconds = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 10;
    // On a machine busy with other work, fewer relay threads than cores keep the operating
    // system's share-out between them out of the figures.
    const int relayThreads = argc > 4 ? std::max(0, QByteArray(argv[4]).toInt()) : 0;
    // A write to an end the relay closed must not end the benchmark.
    signal(SIGPIPE, SIG_IGN);
    QTemporaryDir tmp;

    // 1. One pair through the relay against scp of as many bytes.
    {
        testsupport::RelayProcess relay{QStringLiteral(QW_RELAY_PROGRAM)};
        QString error;
        if (!relay.start({}, &error)) {
            std::fprintf(stderr, "bench_relay: %s\n", qPrintable(error));
            return 1;
        }
        const double cpuBefore = relay.cpuSeconds();
        const double tunnel = tunnelMBps(relay, oneMiB);
        const double relayCpu = relay.cpuSeconds() - cpuBefore;
        relay.stop();
        // What the relay's own work costs per GiB forwarded (both TLS legs and the framing).
        std::printf("relay_cpu: %.2f s per GiB\n", relayCpu * 1024.0 / oneMiB);
        const double scp = scpSeconds(tmp.path(), qint64(oneMiB) << 20);
        std::printf("relay_pair_throughput: %.1f MB/s\n", tunnel);
        if (scp > 0) {
            const double scpMBps = double(qint64(oneMiB) << 20) / 1e6 / scp;
            std::printf("scp_throughput: %.1f MB/s\n", scpMBps);
            if (tunnel > 0)
                std::printf("relay_ratio: %.2f x\n", tunnel / scpMBps);
        } else {
            std::printf("scp_throughput: not measured (no sshd here)\n");
        }
        std::fflush(stdout);
    }

    // 2. Many pairs at once, on a relay of their own so that its peak memory is theirs. Every end
    // comes from 127.0.0.1 here: the limit per address is raised to let them all in.
    {
        testsupport::RelayProcess relay{QStringLiteral(QW_RELAY_PROGRAM)};
        QString error;
        QStringList options{QStringLiteral("--max-per-address"), QString::number(2 * pairs + 16)};
        if (relayThreads > 0)
            options << QStringLiteral("--threads") << QString::number(relayThreads);
        if (!relay.start(options, &error)) {
            std::fprintf(stderr, "bench_relay: %s\n", qPrintable(error));
            return 1;
        }
        const ManyResult r = manyPairs(relay, pairs, seconds);
        const qint64 peakKb = relay.peakRssKb();
        relay.stop();
        if (r.slowestMBps < 0) {
            std::printf("pairs_%d_min: failed (%d of %d pairs streaming)\n", pairs, r.streaming, pairs);
        } else {
            // The probe joined a relay already carrying the others; its fair share is the total
            // over every pair, itself included.
            const double fair = r.totalMBps / (pairs + 1);
            std::printf("pairs_%d_min: %.2f MB/s\n", pairs, r.slowestMBps);
            std::printf("pairs_%d_mean: %.2f MB/s\n", pairs, r.meanMBps);
            std::printf("pairs_%d_total: %.1f MB/s\n", pairs, r.totalMBps);
            std::printf("pairs_%d_min_share: %.2f of the mean\n", pairs, r.slowestMBps / r.meanMBps);
            std::printf("probe_pair: %.2f MB/s\n", r.probeMBps);
            std::printf("probe_share: %.2f of a fair share (%.2f MB/s)\n", r.probeMBps / fair, fair);
            std::printf("relay_cpu_busy: %.2f cores\n", r.relayCores);
            std::printf("load_generator_cpu: %.2f cores\n", r.generatorCores);
        }
        std::printf("relay_memory_%d: %.1f MB\n", pairs, double(peakKb) / 1024.0);
    }
    return 0;
}
