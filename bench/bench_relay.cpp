// kavrilon-relay's speed and memory: one pair of tunnel ends through it against scp over
// loopback, and 200 pairs streaming at once (the slowest pair's speed, the relay's peak memory).
// Usage: bench_relay [MiB through the one pair (2048)] [pairs (200)] [MiB per pair (16)]
#include "remote/RemoteTunnelSocket.h"
#include "remote/tunnelcrypto.h"
#include "BenchSshd.h"
#include "support/RelayProcess.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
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

// Plain WebSocket ends streaming through the relay: the receiver waits first and says "go"
// (held by the relay until the sender comes); the sender then streams MiB messages with a
// little in flight, as a tunnel end does.
struct Pair {
    QWebSocket* sender = nullptr;
    QWebSocket* receiver = nullptr;
    qint64 sent = 0, received = 0;
    qint64 startNs = 0, endNs = 0;
    bool failed = false;
};

qint64 backlog(QWebSocket* ws)
{
    qint64 n = ws->bytesToWrite();
    if (auto* tls = ws->findChild<QSslSocket*>())
        n += tls->encryptedBytesToWrite();
    return n;
}

QWebSocket* openEnd(const testsupport::RelayProcess& relay, const QString& id, QObject* parent)
{
    auto* ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, parent);
    const QByteArray pin = relay.fingerprint().toLatin1();
    QObject::connect(ws, &QWebSocket::sslErrors, ws, [ws, pin](const QList<QSslError>& errors) {
        if (ws->sslConfiguration().peerCertificate().digest(QCryptographicHash::Sha256).toHex().toUpper() == pin)
            ws->ignoreSslErrors(errors);
    });
    QUrl url(QStringLiteral("wss://127.0.0.1:%1/tunnel").arg(relay.port()));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), id);
    query.addQueryItem(QStringLiteral("token"), relay.auth());
    url.setQuery(query);
    ws->open(url);
    return ws;
}

struct ManyResult {
    double slowestMBps = -1, totalMBps = -1;
    int finished = 0;
};

ManyResult manyPairs(const testsupport::RelayProcess& relay, int pairs, qint64 perPair, int threads)
{
    std::vector<std::unique_ptr<LoopThread>> loops;
    for (int i = 0; i < threads; ++i)
        loops.push_back(std::make_unique<LoopThread>());
    std::vector<Pair> all(static_cast<size_t>(pairs));
    std::vector<QObject*> owners(size_t(threads), nullptr);
    const QByteArray chunk = chunkOf(1 << 20);
    constexpr qint64 kInFlight = 2 << 20;
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> finished{0};
    for (int t = 0; t < threads; ++t) {
        loops[size_t(t)]->run([&, t] {
            auto* owner = new QObject;
            owners[size_t(t)] = owner;
            std::vector<Pair*> mine;
            for (int p = t; p < pairs; p += threads)
                mine.push_back(&all[size_t(p)]);
            auto pump = [&, mine] {
                for (Pair* pair : mine) {
                    if (pair->startNs == 0 || pair->sent >= perPair)
                        continue;
                    while (pair->sent < perPair && backlog(pair->sender) < kInFlight) {
                        pair->sender->sendBinaryMessage(chunk);
                        pair->sent += chunk.size();
                    }
                }
            };
            auto* timer = new QTimer(owner);
            QObject::connect(timer, &QTimer::timeout, owner, pump);
            timer->start(10);
            for (Pair* pair : mine) {
                const QString id = QStringLiteral("many-%1").arg(pair - all.data());
                pair->receiver = openEnd(relay, id, owner);
                QObject::connect(pair->receiver, &QWebSocket::connected, owner, [&, pair, id, owner, pump] {
                    pair->receiver->sendBinaryMessage("go");
                    pair->sender = openEnd(relay, id, owner);
                    QObject::connect(pair->sender, &QWebSocket::binaryMessageReceived, owner, [pair, &clock, pump](const QByteArray&) {
                        if (pair->startNs == 0) {
                            pair->startNs = clock.nsecsElapsed();
                            pump();
                        }
                    });
                    QObject::connect(pair->sender, &QWebSocket::bytesWritten, owner, pump);
                    QObject::connect(pair->sender, &QWebSocket::disconnected, owner, [pair] { pair->failed = true; });
                });
                QObject::connect(pair->receiver, &QWebSocket::binaryMessageReceived, owner,
                                 [&, pair](const QByteArray& m) {
                                     pair->received += m.size();
                                     if (pair->received >= perPair && pair->endNs == 0) {
                                         pair->endNs = clock.nsecsElapsed();
                                         ++finished;
                                     }
                                 });
            }
        });
    }
    const bool done = waitFor([&] { return finished == pairs; }, 900000);
    ManyResult r;
    r.finished = finished;
    for (int t = 0; t < threads; ++t)
        loops[size_t(t)]->run([&, t] { delete owners[size_t(t)]; });
    if (!done)
        return r;
    qint64 first = all.front().startNs, last = 0;
    for (const Pair& p : all) {
        const double mbps = double(perPair) / 1e6 / (double(p.endNs - p.startNs) / 1e9);
        r.slowestMBps = r.slowestMBps < 0 ? mbps : std::min(r.slowestMBps, mbps);
        first = std::min(first, p.startNs);
        last = std::max(last, p.endNs);
    }
    r.totalMBps = double(perPair) * pairs / 1e6 / (double(last - first) / 1e9);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testsupport::initTestEnvironment();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int oneMiB = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 2048;
    const int pairs = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 200;
    const int perPairMiB = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 16;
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
        if (!relay.start({QStringLiteral("--max-per-address"), QString::number(2 * pairs + 8)}, &error)) {
            std::fprintf(stderr, "bench_relay: %s\n", qPrintable(error));
            return 1;
        }
        const int threads = std::max(2, std::min(8, QThread::idealThreadCount() / 2));
        const ManyResult r = manyPairs(relay, pairs, qint64(perPairMiB) << 20, threads);
        const qint64 peakKb = relay.peakRssKb();
        relay.stop();
        if (r.slowestMBps < 0) {
            std::printf("pairs_%d_min: failed (%d of %d pairs finished)\n", pairs, r.finished, pairs);
            std::fflush(stdout);
        } else {
            std::printf("pairs_%d_min: %.2f MB/s\n", pairs, r.slowestMBps);
            std::printf("pairs_%d_total: %.1f MB/s\n", pairs, r.totalMBps);
        }
        std::printf("relay_memory_%d: %.1f MB\n", pairs, double(peakKb) / 1024.0);
    }
    return 0;
}
