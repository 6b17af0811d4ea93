#include "pacs/StorageListener.h"

#include "dicom/dicom.h"
#include "pacs/Config.h"
#include "pacs/internal/network.h"

#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dulstruc.h>
#include <dcmtk/dcmnet/scpthrd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTemporaryFile>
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

namespace pacs {

namespace {

// Associations served side by side; further peers wait in the port's backlog until one ends.
constexpr int kMaxAssociations = 16;
// How often the service loop looks at its stop flag while idle.
constexpr int kPollMs = 200;

} // namespace

// Serves one association on a worker thread of the listener; the configuration is shared by all.
class InternalStorageSCP : public DcmThreadSCP {
public:
    InternalStorageSCP(StorageListener* owner, const QString& folder)
        : listener(owner)
        , storageFolder(folder)
    {
    }

    StorageListener* listener;
    QString storageFolder;

protected:
    OFCondition handleIncomingCommand(T_DIMSE_Message* incomingMsg, const DcmPresentationContextInfo& presInfo) override
    {
        if (incomingMsg->CommandField == DIMSE_C_STORE_RQ)
            return handleStoreRequest(incomingMsg->msg.CStoreRQ, presInfo.presentationContextID);
        return DcmThreadSCP::handleIncomingCommand(incomingMsg, presInfo);
    }

    // Only associations addressed to us: a node configured with another AE title for this port
    // is a configuration error that should surface, not a silent success.
    OFBool checkCalledAETitleAccepted(const OFString& calledAE) override
    {
        QString called = QString::fromUtf8(calledAE.c_str()).trimmed();
        return called == listener->aeTitle.trimmed();
    }

    OFBool stopAfterCurrentAssociation() override { return listener->stopRequested.load(); }
    OFBool stopAfterConnectionTimeout() override { return listener->stopRequested.load(); }

private:
    OFCondition handleStoreRequest(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presId)
    {
        // Straight to disk, bit for bit, under a private name; parsed only once it is there,
        // behind the structure guard (see network.h).
        std::unique_ptr<QTemporaryFile> temp = network::temporaryFile(storageFolder);
        const bool folderUsable = temp != nullptr;
        if (!folderUsable)
            temp = network::drainFile();
        if (!temp) {
            emit listener->errorOccurred(
                QStringLiteral("Ошибка приёма файла по C-STORE: %1").arg(QStringLiteral("нет места для временного файла")));
            return EC_IllegalCall;
        }
        const OFCondition received =
            receiveSTORERequest(request, presId, OFString(dicom::toToolkitPath(temp->fileName()).constData()));
        if (received.bad()) {
            emit listener->errorOccurred(
                QStringLiteral("Ошибка приёма файла по C-STORE: %1").arg(network::conditionText(received)));
            return received; // the toolkit ends the association
        }
        if (listener->refuseFiles.load()) {
            // Cancelled: a failure status, so that the node does not count it as delivered, then
            // the association ends.
            sendSTOREResponse(presId, request, STATUS_STORE_Refused_OutOfResources);
            return EC_IllegalCall;
        }
        if (!folderUsable) {
            emit listener->errorOccurred(QStringLiteral("Не удалось создать папку %1").arg(storageFolder));
            return sendSTOREResponse(presId, request, STATUS_STORE_Refused_OutOfResources);
        }
        const network::StoredInstance stored =
            network::adoptReceivedFile(temp->fileName(), storageFolder, listener->studyInstanceUid_);
        if (stored.status != STATUS_Success) {
            emit listener->errorOccurred(stored.error);
            return sendSTOREResponse(presId, request, stored.status);
        }
        temp->setAutoRemove(false); // moved to its final name; its old name may be reused
        ++listener->received_;
        emit listener->fileReceived(stored.path);
        return sendSTOREResponse(presId, request, STATUS_Success);
    }
};

StorageListener::StorageListener(int port, const QString& aeTitle, const QString& storageFolder, QObject* parent)
    : StorageListener(port, aeTitle, storageFolder, QString(), parent)
{
}

StorageListener::StorageListener(int port, const QString& aeTitle, const QString& storageFolder,
                                 const QString& studyInstanceUid, QObject* parent)
    : QObject(parent)
    , port(port)
    , aeTitle(aeTitle)
    , storageFolder(storageFolder)
    , studyInstanceUid_(studyInstanceUid)
{
}

void StorageListener::stop()
{
    stopRequested.store(true);
}

void StorageListener::abort()
{
    refuseFiles.store(true);
    stopRequested.store(true);
}

void StorageListener::setState(State state, const QString& error)
{
    QMutexLocker lock(&stateMutex_);
    state_ = state;
    if (!error.isEmpty())
        startError_ = error;
    stateChanged_.wakeAll();
}

bool StorageListener::waitUntilListening(int timeoutMs, QString* error)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&stateMutex_);
    while (state_ == State::Starting) {
        if (!stateChanged_.wait(&stateMutex_, deadline))
            break;
    }
    if (state_ == State::Listening)
        return true;
    if (error) {
        if (state_ == State::Starting)
            *error = QStringLiteral("Ошибка приёма соединения: %1")
                         .arg(QStringLiteral("приём файлов не запустился за %1 мс").arg(timeoutMs));
        else if (!startError_.isEmpty())
            *error = startError_;
        else
            *error = QStringLiteral("Ошибка приёма соединения: %1").arg(QStringLiteral("приём файлов остановлен"));
    }
    return false;
}

bool StorageListener::shouldStop()
{
    // run() holds this thread, so a stop() queued to the object would never be delivered by an
    // event loop: hand such calls over here, then read the flag.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return stopRequested.load();
}

namespace {

// One association's worker thread and the socket it accepted.
struct AssociationWorker {
    std::thread thread;
    std::atomic_bool done{false};
};

thread_local bool* acceptedOnThisThread = nullptr;
thread_local DcmNativeSocketType acceptedSocket = -1;

} // namespace

// Accepts connections on net until stopped, each served on a worker thread of its own: a peer
// that is slow, or silent halfway through its association request, holds only its own worker
// (for at most the network time limit per read), never the port.
class StorageService {
public:
    static void serve(StorageListener* listener, T_ASC_Network* net, const DcmSharedSCPConfig* shared);
};


void StorageListener::run()
{

    // The configuration every association's worker shares.
    InternalStorageSCP setup(this, storageFolder);
    setup.setAETitle(aeTitle.toUtf8().constData());
    setup.setRespondWithCalledAETitle(OFFalse);
    const OFList<OFString> syntaxes = network::uncompressedTransferSyntaxes();
    for (const char* uid : network::storageSopClasses())
        setup.addPresentationContext(uid, syntaxes, ASC_SC_ROLE_DEFAULT, "DEFAULT");
    setup.setACSETimeout(network::kTimeoutSeconds);
    setup.setDIMSEBlockingMode(DIMSE_BLOCKING);
    setup.setMaxReceivePDULength(network::kReceivePduBytes);
    setup.setDIMSETimeout(network::kTimeoutSeconds);
    const DcmSharedSCPConfig shared = setup.getSharedConfig();

    bool everListened = false;
    while (!shouldStop()) {
        QString failure;
        T_ASC_Network* net = nullptr;
        if (!isValidPort(port)) {
            failure = portError(port); // never cut to 16 bits: that would be another port
        } else {
            // Opened here rather than by the toolkit's service class, which would also switch
            // off its process-wide input data correction for everyone.
            const OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, port, network::kTimeoutSeconds, &net);
            if (cond.bad())
                failure = network::conditionText(cond);
        }
        if (net) {
            everListened = true;
            setState(State::Listening);
            StorageService::serve(this, net, &shared);
            ASC_dropNetwork(&net);
            continue;
        }
        const QString message = QStringLiteral("Ошибка приёма соединения: %1").arg(failure);
        if (!everListened)
            setState(State::Failed, message);
        emit errorOccurred(message);
        for (int i = 0; i < 4 && !shouldStop(); ++i)
            QThread::msleep(50);
    }
    setState(State::Finished);
}

void StorageService::serve(StorageListener* listener, T_ASC_Network* net, const DcmSharedSCPConfig* shared)
{
    network::TransportLayer transport;
    std::mutex mutex;
    std::condition_variable acceptFinished;
    bool acceptDone = false;
    transport.onConnection = [&](DcmNativeSocketType socket) {
        if (acceptedOnThisThread) {
            acceptedSocket = socket;
            std::lock_guard<std::mutex> lock(mutex);
            *acceptedOnThisThread = true;
            acceptDone = true;
            acceptFinished.notify_all();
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

    while (!listener->shouldStop()) {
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
        worker->thread = std::thread([listener, self, net, shared, &mutex, &acceptFinished, &acceptDone] {
            bool accepted = false;
            acceptedOnThisThread = &accepted;
            acceptedSocket = -1;
            T_ASC_Association* assoc = nullptr;
            // A connection is waiting: the accept is immediate, the request is read under the
            // socket's time limit.
            const OFCondition cond = ASC_receiveAssociation(net, &assoc, network::kReceivePduBytes, nullptr, nullptr,
                                                            OFFalse, DUL_NOBLOCK, 1);
            acceptedOnThisThread = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex);
                acceptDone = true;
                acceptFinished.notify_all();
            }
            if (cond.good()) {
                InternalStorageSCP scp(listener, listener->storageFolder);
                scp.setSharedConfig(*shared);
                scp.run(assoc); // negotiates, serves and frees the association
            } else {
                if (assoc) {
                    // The socket is still the connection's: end it at once, or dropping the
                    // half-made association waits on the silent peer all over again.
                    if (accepted && acceptedSocket >= 0)
                        ::shutdown(acceptedSocket, SHUT_RDWR);
                    ASC_dropSCPAssociation(assoc);
                    ASC_destroyAssociation(&assoc);
                }
                if (accepted && cond != DUL_NOASSOCIATIONREQUEST)
                    emit listener->errorOccurred(
                        QStringLiteral("Ошибка приёма соединения: %1").arg(network::conditionText(cond)));
            }
            self->done.store(true);
        });
        workers.push_back(std::move(worker));

        // Poll again only once this connection has left the backlog.
        std::unique_lock<std::mutex> lock(mutex);
        acceptFinished.wait_for(lock, std::chrono::seconds(3), [&acceptDone] { return acceptDone; });
    }

    // A worker still waiting for a connection that vanished from the backlog is woken here;
    // associations in progress end on their own (stop) or at their next C-STORE (abort).
    ::shutdown(listenSocket, SHUT_RDWR);
    for (auto& worker : workers)
        worker->thread.join();
    ASC_setTransportLayer(net, nullptr, 0);
}

} // namespace pacs
