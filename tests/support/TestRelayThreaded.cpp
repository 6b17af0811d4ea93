#include "TestRelayThreaded.h"
#include "TestRelay.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <memory>

namespace testsupport {

// One connection, living on its own thread from the first byte: TLS, the WebSocket handshake,
// reading and writing all happen there.
class RelayEnd : public QObject {
public:
    std::function<void(RelayEnd*, const QString& id)> onJoined; // called on the end's thread
    std::function<void(RelayEnd*)> onClosed;

    void accept(qintptr descriptor, const QSslConfiguration& tls, const QString& auth)
    {
        upgrader = new QWebSocketServer(QStringLiteral("test-relay"), QWebSocketServer::NonSecureMode, this);
        connect(upgrader, &QWebSocketServer::newConnection, this, [this, auth] {
            socket = upgrader->nextPendingConnection();
            if (!socket)
                return;
            socket->setParent(this);
            connect(socket, &QWebSocket::disconnected, this, [this] { onClosed(this); });
            const QUrlQuery query(socket->requestUrl());
            const QString id = query.queryItemValue(QStringLiteral("id"));
            if (socket->requestUrl().path() != QLatin1String("/tunnel") || id.isEmpty()
                || query.queryItemValue(QStringLiteral("token")) != auth) {
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("relay-auth refused"));
                return;
            }
            connect(socket, &QWebSocket::binaryMessageReceived, this, &RelayEnd::forward);
            connect(socket, &QWebSocket::bytesWritten, this, &RelayEnd::returnCredit);
            onJoined(this, id);
        });
        // Not a child of this end: the WebSocket it becomes takes it over.
        auto* tcp = new QSslSocket;
        if (!tcp->setSocketDescriptor(descriptor)) {
            delete tcp;
            onClosed(this);
            return;
        }
        // A connection that ends before it became a WebSocket ends its thread as well.
        connect(tcp, &QSslSocket::disconnected, this, [this] {
            if (!socket)
                onClosed(this);
        });
        tcp->setSslConfiguration(tls);
        connect(tcp, &QSslSocket::encrypted, this, [this, tcp] { upgrader->handleConnection(tcp); });
        tcp->startServerEncryption();
    }

    // Joins two ends (called on the relay's thread): what each sent so far goes first.
    static void link(RelayEnd* a, RelayEnd* b)
    {
        QMutexLocker la(&a->mutex), lb(&b->mutex);
        a->partner = b;
        b->partner = a;
        for (const QByteArray& m : std::exchange(a->early, {}))
            b->post(m);
        for (const QByteArray& m : std::exchange(b->early, {}))
            a->post(m);
    }
    static void unlink(RelayEnd* a)
    {
        RelayEnd* b = nullptr;
        {
            QMutexLocker la(&a->mutex);
            b = std::exchange(a->partner, nullptr);
        }
        if (b) {
            QMutexLocker lb(&b->mutex);
            b->partner = nullptr;
        }
        if (b)
            QMetaObject::invokeMethod(b, [b] { b->closeSocket(); });
    }
    void closeSocket()
    {
        if (socket)
            socket->close();
    }
    void shutdown()
    {
        if (socket)
            socket->disconnect(this);
        if (socket)
            socket->abort();
        delete socket;
        socket = nullptr;
        delete upgrader;
        upgrader = nullptr;
    }

private:
    // On this end's thread; posted to the partner's thread in order, under this end's lock so
    // that the partner cannot go away in between. A reader that runs ahead of its partner's
    // writes waits for credit, so that the partner's socket never buffers more than a few
    // MiB: an unbounded queue there costs more in copies than the second thread gains. The wait
    // is bounded, so that two ends sending hard at each other cannot lock each other out.
    void forward(const QByteArray& message)
    {
        RelayEnd* target = nullptr;
        {
            QMutexLocker lock(&mutex);
            target = partner;
            if (!target) {
                early.append(message); // a greeting for the end still to come
                return;
            }
        }
        const int units = credits(message);
        for (int waited = 0; waited < 200 && !target->credit.tryAcquire(units, 10); ++waited) {
        }
        QMutexLocker lock(&mutex);
        if (partner)
            partner->post(message);
    }
    static int credits(const QByteArray& message) { return std::min(kCreditUnits, int(message.size() / 4096) + 1); }
    void post(const QByteArray& message)
    {
        QMetaObject::invokeMethod(this, [this, message] {
            if (socket)
                socket->sendBinaryMessage(message);
            owed += credits(message);
            returnCredit();
        });
    }
    // Credit goes back once the socket has handed its bytes on.
    void returnCredit()
    {
        if (owed > 0 && (!socket || socket->bytesToWrite() < 2 * 1024 * 1024)) {
            credit.release(std::min(owed, kCreditUnits - credit.available()));
            owed = 0;
        }
    }

    static constexpr int kCreditUnits = 2048; // 8 MiB in 4 KiB units
    QSemaphore credit{kCreditUnits};
    int owed = 0; // units taken for messages this end has written, not yet given back
    QWebSocketServer* upgrader = nullptr;
    QWebSocket* socket = nullptr;
    QMutex mutex;
    RelayEnd* partner = nullptr;
    QList<QByteArray> early;
};

namespace {
class Listener : public QTcpServer {
public:
    std::function<void(qintptr)> onConnection;

protected:
    void incomingConnection(qintptr descriptor) override { onConnection(descriptor); }
};
} // namespace

ThreadedRelay::ThreadedRelay(const QString& expectedAuth, QObject* parent)
    : QObject(parent)
    , auth(expectedAuth)
{
}

ThreadedRelay::~ThreadedRelay()
{
    delete listener;
    for (RelayEnd* end : std::as_const(ends))
        QMetaObject::invokeMethod(end, [end] { end->shutdown(); }, Qt::BlockingQueuedConnection);
    for (QThread* t : std::as_const(threadOf)) {
        t->quit();
        t->wait();
    }
    qDeleteAll(ends);
    qDeleteAll(threadOf);
    for (const auto& [end, t] : std::as_const(retiring)) {
        t->wait();
        delete end;
        delete t;
    }
}

bool ThreadedRelay::start(const QString& certFile, const QString& keyFile, quint16 port)
{
    QString certPath = certFile, keyPath = keyFile;
    if (certPath.isEmpty() && !TestRelay::makeCertificate(dir.path(), QStringLiteral("relay"), &certPath, &keyPath))
        return false;
    QFile cf(certPath), kf(keyPath);
    if (!cf.open(QIODevice::ReadOnly) || !kf.open(QIODevice::ReadOnly))
        return false;
    const QSslCertificate cert(cf.readAll(), QSsl::Pem);
    const QSslKey key(kf.readAll(), QSsl::Ec, QSsl::Pem);
    if (cert.isNull() || key.isNull())
        return false;
    fingerprintHex = QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex());
    tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(cert);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto* l = new Listener;
    l->onConnection = [this](qintptr d) { accept(d); };
    listener = l;
    return listener->listen(QHostAddress::LocalHost, port);
}

quint16 ThreadedRelay::port() const
{
    return listener ? listener->serverPort() : 0;
}

void ThreadedRelay::accept(qintptr descriptor)
{
    auto* end = new RelayEnd;
    auto* t = new QThread;
    ends.append(end);
    threadOf.insert(end, t);
    end->moveToThread(t);
    end->onJoined = [this](RelayEnd* e, const QString& id) { QMetaObject::invokeMethod(this, [=] { joined(e, id); }); };
    end->onClosed = [this](RelayEnd* e) { QMetaObject::invokeMethod(this, [=] { closed(e); }); };
    t->start();
    const QSslConfiguration config = tls;
    const QString expected = auth;
    QMetaObject::invokeMethod(end, [=] { end->accept(descriptor, config, expected); });
}

void ThreadedRelay::joined(RelayEnd* end, const QString& id)
{
    if (RelayEnd* other = waiting.take(id)) {
        partnerOf.insert(other, end);
        partnerOf.insert(end, other);
        RelayEnd::link(other, end);
        return;
    }
    waiting.insert(id, end);
}

void ThreadedRelay::closed(RelayEnd* end)
{
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (it.value() == end)
            it = waiting.erase(it);
        else
            ++it;
    }
    if (!ends.contains(end) || closedEnds.contains(end))
        return; // told twice: as a TCP connection and as a WebSocket
    RelayEnd::unlink(end);
    closedEnds.insert(end);
    RelayEnd* other = partnerOf.value(end);
    if (!other)
        retire({end});
    else if (closedEnds.contains(other))
        retire({end, other});
}

void ThreadedRelay::retire(const QList<RelayEnd*>& group)
{
    auto left = std::make_shared<int>(int(group.size()));
    QList<QPair<RelayEnd*, QThread*>> owned;
    for (RelayEnd* end : group) {
        QThread* t = threadOf.take(end);
        ends.removeAll(end);
        closedEnds.remove(end);
        partnerOf.remove(end);
        owned.append({end, t});
    }
    retiring.append(owned);
    for (const auto& [end, t] : std::as_const(owned)) {
        connect(t, &QThread::finished, this, [this, left, owned] {
            if (--*left > 0)
                return;
            for (const auto& pair : owned) {
                retiring.removeAll(pair);
                pair.second->wait();
                delete pair.first;
                delete pair.second;
            }
        });
        QThread* thread = t;
        RelayEnd* e = end;
        QMetaObject::invokeMethod(e, [e, thread] {
            e->shutdown();
            thread->quit();
        });
    }
}

} // namespace testsupport
