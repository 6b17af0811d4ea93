#include "pacs/internal/AssociationLoop.h"

#include "pacs/Config.h"
#include "pacs/internal/network.h"

#include <dcmtk/dcmnet/dulstruc.h>

#include <QThread>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace pacs::internal {

namespace {

// Associations served side by side; further peers wait in the port's backlog until one ends.
constexpr int kMaxAssociations = 16;
// How often the loop looks at its stop flag while idle.
constexpr int kPollMs = 200;

// One association's worker thread.
struct AssociationWorker {
    std::thread thread;
    std::atomic_bool done{false};
};

// What the transport layer's accept tells the worker that is receiving on this thread.
thread_local bool* acceptedOnThisThread = nullptr;
thread_local DcmNativeSocketType acceptedSocket = -1;
thread_local const std::function<void()>* leftBacklogHere = nullptr;

// Accepts one waiting connection on net and serves its association, on the calling thread;
// leftBacklog runs as soon as the connection is off the port's backlog.
void serveOne(T_ASC_Network* net, const AssociationHandlers& handlers, const std::function<void()>& leftBacklog)
{
    bool accepted = false;
    acceptedOnThisThread = &accepted;
    acceptedSocket = -1;
    leftBacklogHere = &leftBacklog;
    T_ASC_Association* assoc = nullptr;
    // A connection is waiting: the accept is immediate (the transport layer reports it at once),
    // the request is then read under the socket's time limit.
    const OFCondition cond =
        ASC_receiveAssociation(net, &assoc, network::kReceivePduBytes, nullptr, nullptr, OFFalse, DUL_NOBLOCK, 1);
    acceptedOnThisThread = nullptr;
    leftBacklogHere = nullptr;
    if (!accepted)
        leftBacklog(); // nothing was accepted after all: the loop may poll again
    if (cond.good()) {
        handlers.serve(assoc, acceptedSocket);
        return;
    }
    if (assoc) {
        // End the connection at once: dropping a half-made association would otherwise wait on
        // a silent peer all over again.
        if (accepted && acceptedSocket >= 0)
            ::shutdown(acceptedSocket, SHUT_RDWR);
        ASC_dropSCPAssociation(assoc);
        ASC_destroyAssociation(&assoc);
    }
    if (accepted && cond != DUL_NOASSOCIATIONREQUEST && handlers.refused)
        handlers.refused(cond);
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

void serveAssociations(T_ASC_Network* net, const AssociationHandlers& handlers)
{
    network::TransportLayer transport;
    std::mutex mutex;
    std::condition_variable acceptFinished;
    bool acceptDone = false;
    transport.onConnection = [](DcmNativeSocketType socket) {
        if (acceptedOnThisThread) {
            acceptedSocket = socket;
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
        if (int(workers.size()) >= kMaxAssociations) {
            QThread::msleep(20);
            continue;
        }
        pollfd waiting{listenSocket, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0 || !(waiting.revents & POLLIN))
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            acceptDone = false;
        }
        auto worker = std::make_unique<AssociationWorker>();
        AssociationWorker* self = worker.get();
        worker->thread = std::thread([net, &handlers, self, &mutex, &acceptFinished, &acceptDone] {
            serveOne(net, handlers, [&] {
                std::lock_guard<std::mutex> lock(mutex);
                acceptDone = true;
                acceptFinished.notify_all();
            });
            self->done.store(true);
        });
        workers.push_back(std::move(worker));
        // Poll again only once this connection has left the backlog.
        std::unique_lock<std::mutex> lock(mutex);
        acceptFinished.wait_for(lock, std::chrono::seconds(3), [&acceptDone] { return acceptDone; });
    }
    // A worker still waiting for a connection that vanished from the backlog is woken here;
    // associations in progress end as their service class decides (at their next look at the
    // stop flag, or at their next request).
    ::shutdown(listenSocket, SHUT_RDWR);
    for (auto& worker : workers)
        worker->thread.join();
    ASC_setTransportLayer(net, nullptr, 0);
}

} // namespace pacs::internal
