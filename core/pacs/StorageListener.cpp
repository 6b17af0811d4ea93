/*
 * Receives files by C-STORE, checks who sends them and writes them into a folder. run() opens the
 * port and hands it to serveAssociations, whose worker threads each build an InternalStorageSCP
 * that vets the peer, negotiates and stores. Workers reach back into the listener for the expected
 * sender, the extra classes, the file count and two atomic flags, one to stop and one to refuse
 * files. Sender and TLS settings are read without a lock, so they must be set before run(), while
 * the start state and the extra classes have a mutex each.
 */
#include "pacs/StorageListener.h"

#include "dicom/dicom.h"
#include "pacs/internal/AssociationLoop.h"
#include "pacs/internal/network.h"
#include "pacs/internal/tlslayer.h"

#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/scpthrd.h>

#include <QCoreApplication>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTemporaryFile>
#include <QThread>

#include <memory>

Q_LOGGING_CATEGORY(lcListener, "quarnelwick.pacs.listener")

namespace pacs {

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
    // Filled in before run(), because the check of the calling title compares it with the expected
    // sender.
    QString peerAddress;
    // Stays null in the object that only builds the shared configuration.
    T_ASC_Association* association = nullptr; // the one run() serves

protected:
    // Every storage class in any transfer syntax we keep as received; see network::ContextRules.
    OFCondition negotiateAssociation() override
    {
        if (!association)
            return DIMSE_ILLEGALASSOCIATION;
        network::ContextRules rules;
        // Read afresh for each association, so classes announced after the port opened still count
        // for the next one.
        for (const QString& uid : listener->extraClasses())
            rules.extraStorage.push_back(uid.toStdString());
        // None accepted: the toolkit then refuses the association itself.
        network::negotiateContexts(association->params, rules);
        return EC_Normal;
    }

    OFCondition handleIncomingCommand(T_DIMSE_Message* incomingMsg, const DcmPresentationContextInfo& presInfo) override
    {
        // Other commands, such as a C-ECHO, go to the toolkit's own handling.
        if (incomingMsg->CommandField == DIMSE_C_STORE_RQ)
            return handleStoreRequest(incomingMsg->msg.CStoreRQ, presInfo.presentationContextID);
        return DcmThreadSCP::handleIncomingCommand(incomingMsg, presInfo);
    }

    // Only associations addressed to us: a node configured with another AE title for this port
    // is a configuration error that should surface, not a silent success.
    OFBool checkCalledAETitleAccepted(const OFString& calledAE) override
    {
        // Titles may arrive padded with spaces, so both sides are trimmed; the comparison is
        // case-sensitive.
        QString called = QString::fromUtf8(calledAE.c_str()).trimmed();
        return called == listener->aeTitle.trimmed();
    }

    OFBool checkCallingAETitleAccepted(const OFString& callingAE) override
    {
        const QString calling = QString::fromLatin1(callingAE.c_str()).trimmed();
        if (listener->senderAccepted(calling, peerAddress))
            return OFTrue;
        qCWarning(lcListener).noquote() << "refused instances from" << peerAddress << calling
                                        << "during a retrieve from" << listener->m_senderHost << listener->m_senderAe;
        return OFFalse;
    }

    OFBool stopAfterCurrentAssociation() override { return listener->stopRequested.load(); }
    OFBool stopAfterConnectionTimeout() override { return listener->stopRequested.load(); }

private:
    OFCondition handleStoreRequest(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presId)
    {
        // Straight to disk, bit for bit, under a private name; parsed only once it is there,
        // behind the structure guard (see network.h).
        std::unique_ptr<QTemporaryFile> temp = network::temporaryFile(storageFolder);
        // Without a usable folder the data set is still read, into a drain file, so that the node
        // can be answered with a status on an intact association.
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
        // Looked at after the data has arrived, so an abort() during a long transfer still refuses
        // that file. The temporary file is removed as temp goes out of scope.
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
            network::adoptReceivedFile(temp->fileName(), storageFolder, listener->m_studyInstanceUid);
        // A refused instance costs only its own status: the association goes on, and temp deletes
        // the file.
        if (stored.status != STATUS_Success) {
            emit listener->errorOccurred(stored.error);
            return sendSTOREResponse(presId, request, stored.status);
        }
        temp->setAutoRemove(false); // moved to its final name; its old name may be reused
        // Counted before the signal, so a slot that reads receivedCount() finds this file
        // included. The node hears of success last, once the file has its final name.
        ++listener->m_received;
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
    , m_studyInstanceUid(studyInstanceUid)
{
}

void StorageListener::setExpectedSender(const QString& host, const QString& aeTitle)
{
    m_senderHost = host.trimmed();
    m_senderAe = aeTitle.trimmed();
}

// Either match is enough: a node behind another address passes by its title, and one with an
// unexpected title passes by its address. With neither host nor title set, any peer passes.
bool StorageListener::senderAccepted(const QString& callingAe, const QString& address) const
{
    if (m_senderHost.isEmpty() && m_senderAe.isEmpty())
        return true;
    if (!m_senderAe.isEmpty() && callingAe == m_senderAe)
        return true;
    // An empty or unreadable address parses to null and matches nothing.
    const QHostAddress peer(address);
    if (peer.isNull())
        return false;
    for (const QHostAddress& known : m_senderAddresses) {
        if (known.isEqual(peer, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

void StorageListener::acceptSopClasses(const QStringList& sopClassUids)
{
    QMutexLocker lock(&m_classesMutex);
    m_extraClasses = sopClassUids;
}

QStringList StorageListener::extraClasses() const
{
    QMutexLocker lock(&m_classesMutex);
    return m_extraClasses;
}

void StorageListener::stop()
{
    stopRequested.store(true);
}

void StorageListener::abort()
{
    // Set before the stop flag, so a worker that sees the stop from here also refuses files.
    refuseFiles.store(true);
    stopRequested.store(true);
}

void StorageListener::setState(State state, const QString& error)
{
    QMutexLocker lock(&m_stateMutex);
    m_state = state;
    // A later state without a text keeps the earlier one, so a caller that first looks after
    // Finished still learns why the start failed.
    if (!error.isEmpty())
        m_startError = error;
    m_stateChanged.wakeAll();
}

bool StorageListener::waitUntilListening(int timeoutMs, QString* error)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&m_stateMutex);
    // The deadline is a fixed point in time, so wakeups that leave the state at Starting don't
    // lengthen the wait.
    while (m_state == State::Starting) {
        if (!m_stateChanged.wait(&m_stateMutex, deadline))
            break;
    }
    if (m_state == State::Listening)
        return true;
    if (error) {
        // Still Starting here means that the time ran out.
        if (m_state == State::Starting)
            *error = QStringLiteral("Ошибка приёма соединения: %1")
                         .arg(QStringLiteral("приём файлов не запустился за %1 мс").arg(timeoutMs));
        else if (!m_startError.isEmpty())
            *error = m_startError;
        else
            *error = QStringLiteral("Ошибка приёма соединения: %1").arg(QStringLiteral("приём файлов остановлен"));
    }
    return false;
}

// For the thread of run() only, since posted events can be delivered only in the object's own
// thread. Workers read the atomic flag directly.
bool StorageListener::shouldStop()
{
    // run() holds this thread, so a stop() queued to the object would never be delivered by an
    // event loop: hand such calls over here, then read the flag.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return stopRequested.load();
}

void StorageListener::run()
{
    // The configuration every association's worker shares.
    InternalStorageSCP setup(this, storageFolder);
    setup.setAETitle(aeTitle.toUtf8().constData());
    setup.setRespondWithCalledAETitle(OFFalse);
    // Contexts are judged one by one (negotiateAssociation); the toolkit still wants a profile.
    setup.addPresentationContext(UID_VerificationSOPClass, network::uncompressedTransferSyntaxes(),
                                 ASC_SC_ROLE_DEFAULT, "DEFAULT");
    setup.setACSETimeout(network::kTimeoutSeconds);
    setup.setDIMSEBlockingMode(DIMSE_BLOCKING);
    setup.setMaxReceivePDULength(network::kReceivePduBytes);
    setup.setDIMSETimeout(network::kTimeoutSeconds);
    const DcmSharedSCPConfig shared = setup.getSharedConfig();

    // Each association is served on a worker thread with a configuration object of its own.
    internal::AssociationHandlers handlers;
    handlers.shouldStop = [this] { return shouldStop(); };
    // Holding shared by reference is sound because serveAssociations joins its workers before it
    // returns, while run() still has setup and shared alive.
    handlers.serve = [this, &shared](T_ASC_Association* assoc, DcmNativeSocketType socket) {
        InternalStorageSCP scp(this, storageFolder);
        scp.peerAddress = internal::peerAddressOf(socket);
        scp.association = assoc;
        scp.setSharedConfig(shared);
        scp.run(assoc); // negotiates, serves and frees the association
    };
    handlers.overLimit = [](const QString& address) {
        qCWarning(lcListener).noquote() << "refused a connection from" << address << ": too many from that address";
    };
    handlers.refused = [this](const OFCondition& cond) {
        emit errorOccurred(QStringLiteral("Ошибка приёма соединения: %1").arg(network::conditionText(cond)));
    };

    // Filled before any worker exists and not changed afterwards, so workers read it without a
    // lock. A name that does not resolve leaves it empty, and then only the calling title can
    // match.
    m_senderAddresses.clear();
    if (!m_senderHost.isEmpty()) {
        const QHostAddress direct(m_senderHost);
        if (!direct.isNull())
            m_senderAddresses << direct;
        else
            m_senderAddresses = QHostInfo::fromName(m_senderHost).addresses();
    }

    std::unique_ptr<DcmTLSTransportLayer> tls;
    if (m_tls.enabled()) {
        QString failure;
        tls = tlslayer::serverLayer(m_tls, &failure);
        // There is no fall back to the plain port. Failed carries the text to a waiting retrieve
        // before Finished ends the run.
        if (!tls) {
            const QString message = QStringLiteral("Ошибка приёма соединения: %1").arg(failure);
            setState(State::Failed, message);
            emit errorOccurred(message);
            setState(State::Finished);
            return;
        }
    }
    const int listenPort = tls ? m_tls.port : port;
    bool everListened = false;
    while (!shouldStop()) {
        QString failure;
        if (T_ASC_Network* net = internal::openAcceptor(listenPort, &failure)) {
            everListened = true;
            setState(State::Listening);
            // Returns once a stop is requested and the last worker has ended, so the network can
            // then be dropped; the loop condition ends the run.
            internal::serveAssociations(net, handlers, tls.get());
            ASC_dropNetwork(&net);
            continue;
        }
        const QString message = QStringLiteral("Ошибка приёма соединения: %1").arg(failure);
        // Only a failure before the first success is reported as a failed start. The loop keeps
        // trying either way, and a later success sets Listening.
        if (!everListened)
            setState(State::Failed, message);
        emit errorOccurred(message);
        // Up to 200 ms between attempts, in steps of 50 ms so that a stop is noticed quickly.
        for (int i = 0; i < 4 && !shouldStop(); ++i)
            QThread::msleep(50);
    }
    // Also wakes a caller of waitUntilListening when the stop came before the port was opened,
    // instead of leaving it to its timeout.
    setState(State::Finished);
}

} // namespace pacs
