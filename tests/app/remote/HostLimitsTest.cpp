// A hostile viewer against the hosting side: floods of requests while reading no answers, more
// sessions than the host keeps, idle sessions, a process short of descriptors; and the test
// relay's own threads.
#include "RemoteHostRig.h"
#include "remote/RemoteAccessSession.h"
#include "remote/remoteprotocol.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/TestRelayThreaded.h"

#include "dicom/DicomFile.h"

#include <QDir>
#include <QJsonArray>
#include <QSemaphore>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>

#include <sys/resource.h>

#include <memory>
#include <vector>

using namespace remotetest;
using testsupport::TestRelay;

namespace {
const QByteArray kListStudies = QByteArrayLiteral("{\"type\":\"listStudies\"}");

RemoteAccessSession* newestSession(RemoteAccessServer& host)
{
    const QList<RemoteAccessSession*> all = host.findChildren<RemoteAccessSession*>(Qt::FindDirectChildrenOnly);
    return all.isEmpty() ? nullptr : all.last();
}

int processThreads()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Holds every thread of a pool until released, so that work given to it waits.
struct PoolBlock {
    QThreadPool* pool;
    QSemaphore gate;
    QSemaphore started;
    explicit PoolBlock(QThreadPool* p)
        : pool(p)
    {
        for (int i = 0; i < pool->maxThreadCount(); ++i)
            pool->start([this] {
                started.release();
                gate.acquire();
            });
        started.acquire(pool->maxThreadCount());
    }
    ~PoolBlock() { release(); }
    void release() { gate.release(pool->maxThreadCount() - gate.available()); }
};

// A TCP forwarder between the host and the relay that can stop reading what the host sends on
// one connection, as a relay does whose viewer reads nothing, and start again.
class PausingProxy : public QObject {
public:
    bool start(quint16 relayPort)
    {
        target = relayPort;
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* in = server.nextPendingConnection())
                link(in);
        });
        return server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return server.serverPort(); }
    // The connection that carried most from the host so far: the one that has served a viewer.
    void pauseBusiest()
    {
        QTcpSocket* busiest = nullptr;
        for (const QPointer<QTcpSocket>& in : std::as_const(inbound))
            if (in && (!busiest || forwarded.value(in) > forwarded.value(busiest)))
                busiest = in;
        paused = busiest;
    }
    void resume()
    {
        QTcpSocket* was = std::exchange(paused, nullptr);
        if (was)
            pass(was);
    }

private:
    void link(QTcpSocket* in)
    {
        auto* out = new QTcpSocket(in);
        // Little is taken from the kernel while paused, so that the host's side fills up.
        in->setReadBufferSize(16 * 1024);
        inbound.append(in);
        connect(in, &QTcpSocket::readyRead, this, [this, in] { pass(in); });
        connect(out, &QTcpSocket::connected, this, [this, in] { pass(in); });
        connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
        connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
        connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
        out->connectToHost(QHostAddress::LocalHost, target);
    }
    void pass(QTcpSocket* in)
    {
        auto* out = in->findChild<QTcpSocket*>();
        if (in != paused && out && out->state() == QAbstractSocket::ConnectedState) {
            const QByteArray bytes = in->readAll();
            forwarded[in] += bytes.size();
            out->write(bytes);
        }
    }

    QTcpServer server;
    quint16 target = 0;
    QPointer<QTcpSocket> paused;
    QList<QPointer<QTcpSocket>> inbound;
    QHash<QTcpSocket*, qint64> forwarded;
};
} // namespace

class HostLimitsTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    std::unique_ptr<db::Database> archive;
    std::unique_ptr<TestRelay> relay;
    std::unique_ptr<RemoteAccessServer> host;

    bool connectViewer(Viewer& v) { return v.connect(*relay); }

private slots:
    void initTestCase()
    {
        archive = std::make_unique<db::Database>();
        QVERIFY(archive->open(tmp.filePath(QStringLiteral("index.sqlite3"))));
        // Enough studies that one list answer is tens of KiB, so that a flood of them is felt.
        QList<dicom::DicomFileSummary> summaries;
        for (int i = 0; i < 120; ++i) {
            fixtures::SeriesPlan plan;
            plan.slices = 1;
            plan.rows = plan.columns = 8;
            plan.rowSpacing = 0.7;
            plan.columnSpacing = 0.9;
            plan.patientId = QStringLiteral("P%1").arg(i, 4, 10, QLatin1Char('0'));
            plan.studyDescription = QStringLiteral("Study %1 ").arg(i).leftJustified(64, QLatin1Char('x'));
            const QString file = fixtures::writeSingle(tmp.filePath(QStringLiteral("s%1.dcm").arg(i)), plan);
            summaries << *dicom::DicomFile::readSummary(file);
        }
        QCOMPARE(archive->importFiles(summaries), 120);
    }
    void init()
    {
        relay = std::make_unique<TestRelay>(RemoteTunnelSocket::relayAuth(kToken));
        QVERIFY(relay->start());
        host = std::make_unique<RemoteAccessServer>(archive.get());
        host->start(QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey, relay->fingerprint(), QString());
    }
    void cleanup()
    {
        host.reset();
        relay.reset();
    }

    void answersAreBuiltInThePool();
    void floodWhileNotReadingStaysBounded();
    void requestRate();
    void sessionCaps();
    void idleSessionsEnd();
    void descriptorReserve();
    void relayThreadsEnd();
};

// With the host's answer pool held, a request is received but not answered, and the GUI thread
// goes on serving its events; released, the answer comes.
void HostLimitsTest::answersAreBuiltInThePool()
{
    Viewer v;
    QVERIFY(connectViewer(v));
    QVERIFY(QTest::qWaitFor([&] { return host->sessionCount() == 1; }, 5000));
    RemoteTunnelSocket* hostEnd = newestSession(*host)->findChild<RemoteTunnelSocket*>();
    QSignalSpy received(hostEnd, &RemoteTunnelSocket::frameReceived);
    auto block = std::make_unique<PoolBlock>(host->answerPool());
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    v.send(kListStudies);
    QVERIFY(QTest::qWaitFor([&] { return received.count() == 1; }, 10000));
    QTest::qWait(300);
    QCOMPARE(v.frames.size(), 0);
    QVERIFY(ticks > 0);
    block.reset();
    QVERIFY(v.waitFrames(1));
    QCOMPARE(v.json(0).value(QStringLiteral("type")).toString(), QStringLiteral("studies"));
    QCOMPARE(v.json(0).value(QStringLiteral("studies")).toArray().size(), 120);
}

// What the host sends stops being read, as when the relay's viewer reads nothing. The viewer
// goes on asking: the host's queued answers stop at the bound, the requests past it wait or are
// dropped, and another viewer is served meanwhile. Read again, the waiting requests are answered
// and the dropped ones told of once.
void HostLimitsTest::floodWhileNotReadingStaysBounded()
{
    PausingProxy proxy;
    QVERIFY(proxy.start(relay->port()));
    host->start(QStringLiteral("127.0.0.1"), proxy.port(), kToken, kAccessKey, relay->fingerprint(), QString());
    Viewer hostile;
    QVERIFY(connectViewer(hostile));
    QVERIFY(QTest::qWaitFor([&] { return host->sessionCount() == 1; }, 5000));
    RemoteAccessSession* session = newestSession(*host);
    QSignalSpy received(session->findChild<RemoteTunnelSocket*>(), &RemoteTunnelSocket::frameReceived);
    hostile.send(kListStudies);
    QVERIFY(hostile.waitFrames(1));
    const qint64 answerBytes = hostile.frames.first().size();
    QVERIFY(answerBytes > 30000);
    proxy.pauseBusiest();

    // Batches the size of the waiting list, each taken up before the next, until the host holds.
    const qint64 bound = RemoteAccessSession::kMaxQueuedBytes;
    const int batch = RemoteAccessSession::kMaxWaitingRequests;
    int sent = 1;
    while (session->queuedBytes() <= bound && sent < 1200) {
        for (int i = 0; i < batch; ++i)
            hostile.send(kListStudies);
        sent += batch;
        QVERIFY(QTest::qWaitFor([&] { return received.count() == sent; }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return !session->hasWork() || session->queuedBytes() > bound; }, 20000));
    }
    QVERIFY(session->queuedBytes() > bound);
    // A flood on top: nothing more is taken up.
    for (int i = 0; i < 4 * batch; ++i)
        hostile.send(kListStudies);
    sent += 4 * batch;
    QVERIFY(QTest::qWaitFor([&] { return received.count() == sent; }, 20000));
    QTest::qWait(200);
    QVERIFY(session->hasWork());
    // One answer may cross the line, and one error tells of the dropped requests.
    QVERIFY2(session->queuedBytes() <= bound + answerBytes + 1024,
             qPrintable(QString::number(session->queuedBytes())));

    Viewer other;
    QVERIFY(connectViewer(other));
    other.send(kListStudies);
    QVERIFY(other.waitFrames(1));
    QCOMPARE(other.json(0).value(QStringLiteral("type")).toString(), QStringLiteral("studies"));

    proxy.resume();
    QVERIFY(QTest::qWaitFor([&] { return !session->hasWork(); }, 30000));
    hostile.send(QJsonObject{{QStringLiteral("type"), QStringLiteral("getFileList")},
                             {QStringLiteral("studyUid"), QStringLiteral("1.2.3")}});
    sent += 1;
    // Answers keep their order: once the last request's answer is in, every earlier one is.
    QVERIFY(QTest::qWaitFor(
        [&] { return hostile.json(int(hostile.frames.size()) - 1).value(QStringLiteral("type")) == QLatin1String("fileList"); },
        30000));
    int errors = 0;
    for (int i = 0; i < hostile.frames.size(); ++i) {
        const QJsonObject reply = hostile.json(i);
        if (reply.value(QStringLiteral("type")).toString() == QLatin1String("error")) {
            QVERIFY(reply.value(QStringLiteral("message")).toString().startsWith(QStringLiteral("слишком много запросов")));
            ++errors;
        }
    }
    QCOMPARE(errors, 1);
    // Every request answered but those dropped (at least the flood's part past the waiting list).
    QVERIFY(int(hostile.frames.size()) <= sent - 3 * batch + 1);
    QVERIFY(int(hostile.frames.size()) >= sent - 4 * batch + 1);
}

// At most kMaxRequestsPerSecond are taken up in a second; the next second takes more.
void HostLimitsTest::requestRate()
{
    RemoteAccessSession::RequestRate rate;
    const int limit = RemoteAccessSession::kMaxRequestsPerSecond;
    for (int i = 0; i < limit; ++i)
        QVERIFY(rate.admit(5000 + i % 3));
    QVERIFY(!rate.admit(5000));
    QVERIFY(!rate.admit(5999));
    QCOMPARE(rate.msUntilNextWindow(5999), qint64(1));
    QVERIFY(rate.admit(6000));
    for (int i = 1; i < limit; ++i)
        QVERIFY(rate.admit(6500));
    QVERIFY(!rate.admit(6999));
}

// Sessions per connection code and in all: at the cap a viewer is served, past it told why.
void HostLimitsTest::sessionCaps()
{
    const int perToken = RemoteAccessServer::kMaxSessionsPerToken;
    std::vector<std::unique_ptr<Viewer>> viewers;
    auto join = [&](TestRelay& r) {
        viewers.push_back(std::make_unique<Viewer>());
        return viewers.back()->connect(r);
    };
    auto refusedWith = [&](const QString& text) {
        Viewer& v = *viewers.back();
        if (!v.waitFrames(1))
            return false;
        return v.json(0).value(QStringLiteral("message")).toString().startsWith(text);
    };
    for (int i = 0; i < perToken; ++i) {
        QVERIFY(join(*relay));
        QVERIFY(QTest::qWaitFor([&] { return host->sessionCount() == i + 1; }, 5000));
    }
    QVERIFY(join(*relay));
    QVERIFY(refusedWith(QStringLiteral("Слишком много подключений с этим кодом подключения")));
    QCOMPARE(host->sessionCount(), perToken);
    // A refused viewer's request is answered with the reason as well.
    viewers.back()->send(kListStudies);
    QVERIFY(viewers.back()->waitFrames(2));
    QVERIFY(viewers.back()->json(1).value(QStringLiteral("message")).toString().startsWith(QStringLiteral("Слишком")));

    // A new connection code: its own share, up to the cap of all sessions.
    const QString token2 = QStringLiteral("second-code");
    TestRelay relay2(RemoteTunnelSocket::relayAuth(token2));
    QVERIFY(relay2.start());
    host->start(QStringLiteral("127.0.0.1"), relay2.port(), token2, kAccessKey, relay2.fingerprint(), QString());
    auto join2 = [&] {
        viewers.push_back(std::make_unique<Viewer>());
        Viewer& v = *viewers.back();
        v.tunnel.open(QStringLiteral("127.0.0.1"), relay2.port(), QStringLiteral("primary"), token2, kAccessKey,
                      relay2.fingerprint());
        return QTest::qWaitFor([&] { return v.tunnel.isPeerReady(); }, 10000);
    };
    for (int i = perToken; i < RemoteAccessServer::kMaxSessions; ++i) {
        QVERIFY(join2());
        QVERIFY(QTest::qWaitFor([&] { return host->sessionCount() == i + 1; }, 5000));
    }
    QVERIFY(join2());
    QVERIFY(refusedWith(QStringLiteral("Слишком много удалённых подключений к этому компьютеру")));
    QCOMPARE(host->sessionCount(), RemoteAccessServer::kMaxSessions);
    host.reset(); // before relay2 goes
}

// A session that heard nothing for kSessionIdleMs ends with a word to its viewer; one with work
// in hand does not.
void HostLimitsTest::idleSessionsEnd()
{
    Viewer v;
    QVERIFY(connectViewer(v));
    QVERIFY(QTest::qWaitFor([&] { return host->sessionCount() == 1; }, 5000));
    RemoteAccessSession* session = newestSession(*host);
    v.send(kListStudies);
    QVERIFY(v.waitFrames(1));
    const qint64 idle = RemoteAccessServer::kSessionIdleMs;

    {
        PoolBlock block(host->answerPool());
        v.send(kListStudies);
        QVERIFY(QTest::qWaitFor([&] { return session->hasWork(); }, 10000));
        host->endIdleSessions(session->lastActivityMs() + 10 * idle);
        QTest::qWait(100);
        QCOMPARE(host->sessionCount(), 1);
    }
    QVERIFY(v.waitFrames(2));
    QVERIFY(QTest::qWaitFor([&] { return !session->hasWork(); }, 10000));

    host->endIdleSessions(session->lastActivityMs() + idle - 1);
    QTest::qWait(100);
    QCOMPARE(host->sessionCount(), 1);
    QCOMPARE(v.frames.size(), 2);

    QSignalSpy gone(&v.tunnel, &RemoteTunnelSocket::disconnectedFromRelay);
    host->endIdleSessions(session->lastActivityMs() + idle);
    QVERIFY(v.waitFrames(3));
    QCOMPARE(v.json(2).value(QStringLiteral("message")).toString(),
             QStringLiteral("Соединение закрыто: запросов не было дольше 30 мин."));
    QVERIFY(QTest::qWaitFor([&] { return gone.count() == 1 && host->sessionCount() == 0; }, 10000));
}

// The descriptor reserve: the rule at and past its value, and a process whose limit leaves no
// more than the reserve refusing a viewer until the limit is raised again.
void HostLimitsTest::descriptorReserve()
{
    const qint64 reserve = RemoteAccessServer::kDescriptorReserve;
    struct Case {
        qint64 open, limit;
        bool allowed;
    } cases[] = {
        {1024 - reserve - 1, 1024, true}, {1024 - reserve, 1024, false}, {1024 - reserve + 1, 1024, false},
        {10, reserve, false},             {-1, 1024, true},               {100, -1, true},
    };
    for (const Case& c : cases)
        QVERIFY2(RemoteAccessServer::descriptorsAllowSession(c.open, c.limit) == c.allowed,
                 qPrintable(QStringLiteral("%1 of %2").arg(c.open).arg(c.limit)));
    QVERIFY(RemoteAccessServer::openDescriptorCount() > 2);

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(RemoteAccessServer::openDescriptorCount() + reserve);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    Viewer refused;
    const bool joined = connectViewer(refused);
    const bool told = joined && refused.waitFrames(1);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    QVERIFY(told);
    QCOMPARE(refused.json(0).value(QStringLiteral("message")).toString(),
             QStringLiteral("На удалённом компьютере не хватает системных ресурсов для нового подключения. "
                            "Повторите попытку позже."));
    QCOMPARE(host->sessionCount(), 0);

    Viewer served;
    QVERIFY(connectViewer(served));
    QVERIFY(QTest::qWaitFor([&] { return host->sessionCount() == 1; }, 5000));
}

// Every connection through the threaded relay has a thread; when the connections end, so do
// their threads.
void HostLimitsTest::relayThreadsEnd()
{
    testsupport::ThreadedRelay threaded(RemoteTunnelSocket::relayAuth(kToken));
    QVERIFY(threaded.start());
    const int base = processThreads();
    for (int i = 0; i < 10; ++i) {
        RemoteTunnelSocket a, b;
        const QString id = QStringLiteral("t%1").arg(i);
        a.open(QStringLiteral("127.0.0.1"), threaded.port(), id, kToken, kAccessKey, threaded.fingerprint());
        b.open(QStringLiteral("127.0.0.1"), threaded.port(), id, kToken, kAccessKey, threaded.fingerprint());
        QVERIFY(QTest::qWaitFor([&] { return a.isPeerReady() && b.isPeerReady(); }, 10000));
        QVERIFY(processThreads() >= base + 2);
        QSignalSpy bGone(&b, &RemoteTunnelSocket::disconnectedFromRelay);
        a.close();
        QVERIFY(QTest::qWaitFor([&] { return bGone.count() == 1; }, 10000));
    }
    QVERIFY2(QTest::qWaitFor([&] { return processThreads() <= base; }, 10000),
             qPrintable(QStringLiteral("%1 threads, %2 before").arg(processThreads()).arg(base)));
}

QW_TEST_CLASS(HostLimitsTest)
#include "HostLimitsTest.moc"
