#include "pacs/StorageListener.h"

#include "dicom/dicom.h"
#include "pacs/network.h"

#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmnet/scp.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace pacs {

class InternalStorageSCP : public DcmSCP {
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
        return DcmSCP::handleIncomingCommand(incomingMsg, presInfo);
    }

    // Only associations addressed to us: a node configured with another AE title for this port
    // is a configuration error that should surface, not a silent success.
    OFBool checkCalledAETitleAccepted(const OFString& calledAE) override
    {
        QString called = QString::fromUtf8(calledAE.c_str()).trimmed();
        return called == listener->aeTitle.trimmed();
    }

    OFBool stopAfterCurrentAssociation() override { return listener->stopRequested.loadAcquire() != 0; }
    OFBool stopAfterConnectionTimeout() override { return listener->stopRequested.loadAcquire() != 0; }

private:
    OFCondition handleStoreRequest(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presId)
    {
        // Straight to disk, bit for bit; parsed only once it is there (see network.h).
        QString temp = network::temporaryPath(storageFolder);
        const bool folderUsable = !temp.isEmpty();
        if (!folderUsable)
            temp = network::drainPath();
        const OFCondition received =
            receiveSTORERequest(request, presId, OFString(dicom::toToolkitPath(temp).constData()));
        if (received.bad()) {
            QFile::remove(temp);
            emit listener->errorOccurred(
                QStringLiteral("Ошибка приёма файла по C-STORE: %1").arg(network::conditionText(received)));
            return received; // the toolkit ends the association
        }
        if (listener->refuseFiles.loadAcquire() != 0) {
            // Cancelled: a failure status, so that the node does not count it as delivered, then
            // the association ends.
            QFile::remove(temp);
            sendSTOREResponse(presId, request, STATUS_STORE_Refused_OutOfResources);
            return EC_IllegalCall;
        }
        if (!folderUsable) {
            QFile::remove(temp);
            emit listener->errorOccurred(QStringLiteral("Не удалось создать папку %1").arg(storageFolder));
            return sendSTOREResponse(presId, request, STATUS_STORE_Refused_OutOfResources);
        }
        const network::StoredInstance stored =
            network::adoptReceivedFile(temp, storageFolder, listener->studyInstanceUid_);
        if (stored.status != STATUS_Success) {
            emit listener->errorOccurred(stored.error);
            return sendSTOREResponse(presId, request, stored.status);
        }
        listener->received_.fetchAndAddRelease(1);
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
    , stopRequested(0)
    , refuseFiles(0)
    , received_(0)
{
}

void StorageListener::stop()
{
    stopRequested.storeRelease(1);
}

void StorageListener::abort()
{
    refuseFiles.storeRelease(1);
    stopRequested.storeRelease(1);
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

void StorageListener::run()
{
    network::prepare();
    InternalStorageSCP scp(this, storageFolder);
    scp.setPort(static_cast<Uint16>(port & 0xFFFF));
    scp.setAETitle(aeTitle.toUtf8().constData());
    scp.setRespondWithCalledAETitle(OFFalse);
    const OFList<OFString> syntaxes = network::uncompressedTransferSyntaxes();
    for (const char* uid : network::storageSopClasses())
        scp.addPresentationContext(uid, syntaxes, ASC_SC_ROLE_DEFAULT, "DEFAULT");
    // Idle waits end every 2 s so that a stop request is seen; a silent peer in the middle of an
    // association is given up after the shared network time limit.
    scp.setConnectionBlockingMode(DUL_NOBLOCK);
    scp.setConnectionTimeout(2);
    scp.setACSETimeout(network::kTimeoutSeconds);
    scp.setDIMSEBlockingMode(DIMSE_BLOCKING);
    scp.setMaxReceivePDULength(network::kReceivePduBytes);
    scp.setDIMSETimeout(network::kTimeoutSeconds);

    bool everListened = false;
    while (stopRequested.loadAcquire() == 0) {
        // Opening the port switches off the toolkit's process-wide input data correction; our
        // received files are parsed from disk like any other, so the rest of the program keeps
        // the setting it had.
        const OFBool correction = dcmEnableAutomaticInputDataCorrection.get();
        OFCondition cond = scp.openListenPort();
        dcmEnableAutomaticInputDataCorrection.set(correction);
        if (cond.good()) {
            everListened = true;
            setState(State::Listening);
            cond = scp.acceptAssociations();
        }
        if (stopRequested.loadAcquire() != 0)
            break;
        if (cond.bad() && cond != DUL_NOASSOCIATIONREQUEST) {
            const QString message = QStringLiteral("Ошибка приёма соединения: %1").arg(network::conditionText(cond));
            if (!everListened)
                setState(State::Failed, message);
            emit errorOccurred(message);
            for (int i = 0; i < 4 && stopRequested.loadAcquire() == 0; ++i)
                QThread::msleep(50);
        }
    }
    setState(State::Finished);
}

} // namespace pacs
