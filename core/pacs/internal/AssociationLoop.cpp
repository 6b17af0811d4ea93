#include "pacs/internal/AssociationLoop.h"

#include "pacs/Config.h"
#include "pacs/internal/network.h"
#include "pacs/internal/tlslayer.h"

#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dulstruc.h>
#include <dcmtk/dcmtls/tlstrans.h>

#include <openssl/ssl.h>

#include <QHostAddress>
#include <QThread>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace pacs::internal {

namespace {

// Associations served side by side; further peers wait in the port's backlog until one ends or
// gives way.
constexpr int kMaxAssociations = 16;
// How often the loop looks at its stop flag while idle.
constexpr int kPollMs = 200;

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// What the loop and an association's worker share about its connection.
struct ConnectionState {
    std::mutex mutex;                        // guards socket against its closing
    DcmNativeSocketType socket = -1;         // -1 once closed
    QString address;                         // numeric; written before the loop admits it
    std::atomic<qint64> waitingSinceMs{-1};  // waiting for a complete PDU since; -1 while served
    std::atomic_bool overLimit{false};       // refused for its address's share

    QString peer()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return address;
    }

    // Ends the connection from outside: its worker's next read fails at once.
    void cut()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
    }
};

// One association's worker thread.
struct AssociationWorker {
    std::thread thread;
    std::atomic_bool done{false};
    ConnectionState state;
};

// The plain and the TLS connection as GuardedConnection builds on them. hasBuffered: data the
// connection already holds, which a poll of the socket would not see.
class PlainBase : public DcmTCPConnection {
public:
    PlainBase(DcmNativeSocketType socket, ssl_st*)
        : DcmTCPConnection(socket)
    {
    }
    bool hasBuffered() const { return false; }
    void setHandshakeDeadline(qint64) {}
};

class TlsBase : public DcmTLSConnection {
public:
    TlsBase(DcmNativeSocketType socket, ssl_st* ssl)
        : DcmTLSConnection(socket, ssl)
        , m_ssl(ssl)
        , m_socket(socket)
    {
    }
    bool hasBuffered() const { return m_ssl && SSL_has_pending(m_ssl) == 1; }
    void setHandshakeDeadline(qint64 ms) { m_handshakeDeadline = ms; }

    // The handshake keeps the association request's deadline: a peer that starts one and falls
    // silent loses its connection like one that never sends its request.
    OFCondition serverSideHandshake() override
    {
        return tlslayer::acceptWithin(m_ssl, m_socket, m_handshakeDeadline, peerAddressOf(m_socket));
    }

    void closeTransportConnection() override
    {
        DcmTLSConnection::closeTransportConnection();
        m_ssl = nullptr; // freed by the toolkit
    }

private:
    ssl_st* m_ssl;
    DcmNativeSocketType m_socket;
    qint64 m_handshakeDeadline = 0;
};

// A connection whose reads keep the deadlines of AssociationLimits: a peer that trickles its
// PDUs a byte at a time, or falls silent, loses the connection instead of holding a slot.
template <class Base>
class GuardedConnection : public Base {
public:
    GuardedConnection(DcmNativeSocketType socket, ConnectionState* state, ssl_st* ssl = nullptr)
        : Base(socket, ssl)
        , m_state(state)
        , m_acceptedMs(nowMs())
    {
        if (m_state)
            m_state->waitingSinceMs.store(m_acceptedMs);
        Base::setHandshakeDeadline(m_acceptedMs + AssociationLimits::kRequestMs);
    }
    ~GuardedConnection() override { closeTransportConnection(); }

    ssize_t read(void* buf, size_t nbyte) override
    {
        qint64 now = nowMs();
        const qint64 deadline = deadlineAt(now);
        for (;;) {
            if (Base::hasBuffered())
                break;
            const qint64 left = deadline - now;
            if (left <= 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            pollfd readable{Base::getSocket(), POLLIN, 0};
            const int ready = ::poll(&readable, 1, int(qMin<qint64>(left, 1000)));
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR)
                return -1;
            now = nowMs();
        }
        const ssize_t n = Base::read(buf, nbyte);
        if (n > 0)
            follow(static_cast<const unsigned char*>(buf), size_t(n));
        return n;
    }

    // The toolkit waits here, a second at a time up to its own limit, before it reads in
    // non-blocking mode: once the deadline has passed this says "readable", and read() fails.
    OFBool networkDataAvailable(int timeout) override
    {
        const qint64 now = nowMs();
        const qint64 left = deadlineAt(now) - now;
        if (left <= 0 || Base::hasBuffered())
            return OFTrue;
        pollfd readable{Base::getSocket(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(qMin<qint64>(left, qint64(qMax(timeout, 0)) * 1000)));
        return ready > 0 || deadlineAt(nowMs()) <= nowMs() ? OFTrue : OFFalse;
    }

    void closeTransportConnection() override
    {
        if (m_state) {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->socket = -1;
            Base::closeTransportConnection();
            return;
        }
        Base::closeTransportConnection();
    }

private:
    // When the read in hand must have data: the association request whole within kRequestMs of
    // the connection, the next PDU started within kIdleMs, a started one whole within kPduMs.
    qint64 deadlineAt(qint64 now)
    {
        if (m_pdusSeen == 0)
            return m_acceptedMs + AssociationLimits::kRequestMs;
        if (m_headerHave > 0)
            return m_pduStartMs + AssociationLimits::kPduMs;
        if (m_waitingSince < 0)
            m_waitingSince = now;
        if (m_state && m_state->waitingSinceMs.load() < 0)
            m_state->waitingSinceMs.store(m_waitingSince);
        return m_waitingSince + AssociationLimits::kIdleMs;
    }

    // Follows the PDU framing (type, reserved, 32-bit big-endian length, body) of what was read.
    void follow(const unsigned char* data, size_t n)
    {
        while (n > 0) {
            if (m_headerHave < 6) {
                if (m_headerHave == 0)
                    m_pduStartMs = nowMs();
                m_header[m_headerHave++] = *data++;
                --n;
                if (m_headerHave == 6) {
                    m_bodyLeft = (quint32(m_header[2]) << 24) | (quint32(m_header[3]) << 16) | (quint32(m_header[4]) << 8)
                                | quint32(m_header[5]);
                    if (m_bodyLeft == 0)
                        pduComplete();
                }
                continue;
            }
            const size_t take = qMin<size_t>(n, m_bodyLeft);
            m_bodyLeft -= quint32(take);
            data += take;
            n -= take;
            if (m_bodyLeft == 0)
                pduComplete();
        }
    }

    void pduComplete()
    {
        m_headerHave = 0;
        ++m_pdusSeen;
        m_waitingSince = -1;
        if (m_state)
            m_state->waitingSinceMs.store(-1);
    }

    ConnectionState* m_state;
    const qint64 m_acceptedMs;
    qint64 m_pduStartMs = 0;
    qint64 m_waitingSince = -1;
    unsigned char m_header[6] = {};
    int m_headerHave = 0;
    quint32 m_bodyLeft = 0;
    qint64 m_pdusSeen = 0;
};

// What the transport layer's accept tells the worker that is receiving on this thread.
thread_local bool* acceptedOnThisThread = nullptr;
thread_local DcmNativeSocketType acceptedSocket = -1;
thread_local const std::function<void()>* leftBacklogHere = nullptr;
thread_local ConnectionState* stateOnThisThread = nullptr;

class GuardedTransportLayer : public network::TransportLayer {
public:
    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override
    {
        network::tuneSocket(openSocket);
        if (onConnection)
            onConnection(openSocket);
        if (!useSecureLayer || !tls)
            return new GuardedConnection<PlainBase>(openSocket, stateOnThisThread);
        ssl_st* ssl = SSL_new(tls->getNativeHandle());
        if (!ssl)
            return nullptr;
        SSL_set_fd(ssl, openSocket);
        return new GuardedConnection<TlsBase>(openSocket, stateOnThisThread, ssl);
    }

    DcmTLSTransportLayer* tls = nullptr; // set: connections speak TLS
};

} // namespace

QString peerAddressOf(DcmNativeSocketType socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QString();
    QHostAddress peer(reinterpret_cast<sockaddr*>(&address));
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : peer.toString();
}

namespace {

// Accepts one waiting connection on net and serves its association, on the calling thread;
// leftBacklog runs as soon as the connection is off the port's backlog.
void serveOne(T_ASC_Network* net, const AssociationHandlers& handlers, const std::function<void()>& leftBacklog,
              ConnectionState* state, bool secure)
{
    bool accepted = false;
    acceptedOnThisThread = &accepted;
    acceptedSocket = -1;
    leftBacklogHere = &leftBacklog;
    stateOnThisThread = state;
    T_ASC_Association* assoc = nullptr;
    // A connection is waiting: the accept is immediate (the transport layer reports it at once),
    // the request is then read under the connection's deadlines.
    const OFCondition cond =
        ASC_receiveAssociation(net, &assoc, network::kReceivePduBytes, nullptr, nullptr, secure ? OFTrue : OFFalse,
                               DUL_NOBLOCK, 1);
    acceptedOnThisThread = nullptr;
    leftBacklogHere = nullptr;
    stateOnThisThread = nullptr;
    if (!accepted)
        leftBacklog(); // nothing was accepted after all: the loop may poll again
    state->waitingSinceMs.store(-1);
    if (cond.good() && !state->overLimit.load()) {
        handlers.serve(assoc, acceptedSocket);
        return;
    }
    if (assoc) {
        // End the connection at once: dropping a half-made association would otherwise wait on
        // a silent peer all over again.
        state->cut();
        ASC_dropSCPAssociation(assoc);
        ASC_destroyAssociation(&assoc);
    }
    if (state->overLimit.load()) {
        if (handlers.overLimit)
            handlers.overLimit(state->address);
        return;
    }
    if (accepted && cond != DUL_NOASSOCIATIONREQUEST && handlers.refused)
        handlers.refused(cond);
}

// The connection that has waited longest for a complete PDU, at least kGiveWayMs, among the
// running workers (of one address when given); null when every one is busy being served.
AssociationWorker* stalest(const std::list<std::unique_ptr<AssociationWorker>>& workers, const AssociationWorker* except,
                           const QString* address)
{
    const qint64 now = nowMs();
    AssociationWorker* found = nullptr;
    qint64 since = 0;
    for (const auto& worker : workers) {
        if (worker.get() == except || worker->done.load())
            continue;
        if (address && worker->state.peer() != *address)
            continue;
        const qint64 waiting = worker->state.waitingSinceMs.load();
        if (waiting < 0 || now - waiting < AssociationLimits::kGiveWayMs)
            continue;
        if (!found || waiting < since) {
            found = worker.get();
            since = waiting;
        }
    }
    return found;
}

} // namespace

T_ASC_Network* openAcceptor(int port, QString* failure)
{
    if (!isValidPort(port)) {
        *failure = portError(port); // never cut to 16 bits: that would be another port
        return nullptr;
    }
    T_ASC_Network* net = nullptr;
    const OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, port, network::kTimeoutSeconds, &net);
    if (cond.bad()) {
        *failure = network::conditionText(cond);
        return nullptr;
    }
    return net;
}

void serveAssociations(T_ASC_Network* net, const AssociationHandlers& handlers, DcmTLSTransportLayer* tls)
{
    GuardedTransportLayer transport;
    transport.tls = tls;
    const bool secure = tls != nullptr;
    std::mutex mutex;
    std::condition_variable acceptFinished;
    bool acceptDone = false;
    transport.onConnection = [](DcmNativeSocketType socket) {
        if (acceptedOnThisThread) {
            acceptedSocket = socket;
            if (stateOnThisThread) {
                std::lock_guard<std::mutex> lock(stateOnThisThread->mutex);
                stateOnThisThread->socket = socket;
                stateOnThisThread->address = peerAddressOf(socket);
            }
            *acceptedOnThisThread = true;
            if (leftBacklogHere)
                (*leftBacklogHere)();
        }
    };
    ASC_setTransportLayer(net, &transport, 0);
    const auto* key = reinterpret_cast<const PRIVATE_NETWORKKEY*>(net->network);
    const DcmNativeSocketType listenSocket = key->networkSpecific.TCP.listenSocket;

    std::list<std::unique_ptr<AssociationWorker>> workers;
    auto reap = [&workers] {
        for (auto it = workers.begin(); it != workers.end();) {
            if ((*it)->done.load()) {
                (*it)->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    };
    while (!handlers.shouldStop()) {
        reap();
        pollfd waiting{listenSocket, POLLIN, 0};
        const bool full = int(workers.size()) >= kMaxAssociations;
        if (::poll(&waiting, 1, full ? 20 : kPollMs) <= 0 || !(waiting.revents & POLLIN))
            continue;
        if (full) {
            // Someone new is at the door and every slot is taken: the connection that has waited
            // longest for its peer gives way. Peers being served are never cut.
            if (AssociationWorker* idle = stalest(workers, nullptr, nullptr)) {
                idle->state.waitingSinceMs.store(-1); // cut once
                idle->state.cut();
            }
            QThread::msleep(20);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            acceptDone = false;
        }
        auto worker = std::make_unique<AssociationWorker>();
        AssociationWorker* self = worker.get();
        worker->thread = std::thread([net, &handlers, self, &mutex, &acceptFinished, &acceptDone, secure] {
            serveOne(
                net, handlers,
                [&] {
                    std::lock_guard<std::mutex> lock(mutex);
                    acceptDone = true;
                    acceptFinished.notify_all();
                },
                &self->state, secure);
            self->done.store(true);
        });
        workers.push_back(std::move(worker));
        // Poll again only once this connection has left the backlog.
        std::unique_lock<std::mutex> lock(mutex);
        acceptFinished.wait_for(lock, std::chrono::seconds(3), [&acceptDone] { return acceptDone; });
        lock.unlock();
        // One address gets a share of the slots: past it, its own longest-waiting connection gives
        // way to the new one, or the new one is refused.
        const QString address = self->state.peer();
        if (address.isEmpty())
            continue;
        int sameAddress = 0;
        for (const auto& other : workers) {
            if (other.get() != self && !other->done.load() && other->state.peer() == address)
                ++sameAddress;
        }
        if (sameAddress < AssociationLimits::kMaxPerAddress)
            continue;
        if (AssociationWorker* idle = stalest(workers, self, &address)) {
            idle->state.waitingSinceMs.store(-1);
            idle->state.cut();
        } else {
            self->state.overLimit.store(true);
            self->state.cut();
        }
    }
    // A worker still waiting for a connection that vanished from the backlog is woken here;
    // associations in progress end as their service class decides (at their next look at the
    // stop flag, or at their next request). One whose peer has sent nothing for a while is not
    // waited for: the stop is bounded by what is being served, not by idle peers.
    ::shutdown(listenSocket, SHUT_RDWR);
    for (;;) {
        reap();
        if (workers.empty())
            break;
        while (AssociationWorker* idle = stalest(workers, nullptr, nullptr)) {
            idle->state.waitingSinceMs.store(-1);
            idle->state.cut();
        }
        QThread::msleep(20);
    }
    ASC_setTransportLayer(net, nullptr, 0);
}

} // namespace pacs::internal
