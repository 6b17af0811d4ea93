#include "pacs/PacsClient.h"

#include "pacs/internal/ClientSteps.h"
#include "pacs/internal/GuardedScu.h"

namespace pacs {

using namespace internal;

std::vector<std::unique_ptr<DcmDataset>> internal::buildRetrieveIdentifiers(const QString& studyInstanceUid,
                                                                             const QStringList& seriesInstanceUids)
{
    std::vector<std::unique_ptr<DcmDataset>> list;
    if (seriesInstanceUids.isEmpty()) {
        auto ds = std::make_unique<DcmDataset>();
        putText(*ds, DCM_QueryRetrieveLevel, QStringLiteral("STUDY"));
        putText(*ds, DCM_StudyInstanceUID, studyInstanceUid);
        list.push_back(std::move(ds));
        return list;
    }
    for (const QString& series : seriesInstanceUids) {
        auto ds = std::make_unique<DcmDataset>();
        putText(*ds, DCM_QueryRetrieveLevel, QStringLiteral("SERIES"));
        putText(*ds, DCM_StudyInstanceUID, studyInstanceUid);
        putText(*ds, DCM_SeriesInstanceUID, series);
        list.push_back(std::move(ds));
    }
    return list;
}

bool PacsClient::moveStudy(const ServerEntry& server, const Config& config, const QString& studyInstanceUid,
                           QString* error, const QStringList& seriesInstanceUids, std::atomic_bool* cancelFlag)
{
    CancellableMoveSCU scu;
    scu.cancelFlag = cancelFlag;
    bool noContext = false;
    if (!setupAssociation(scu, server, config, kMoveUid, error, &noContext)) {
        if (noContext)
            setError(error, QString::fromUtf8(kNoMove));
        return false;
    }
    const T_ASC_PresentationContextID id = scu.findPresentationContextID(kMoveUid, "");
    if (id == 0) {
        setError(error, QString::fromUtf8(kNoMove));
        scu.releaseAssociation();
        return false;
    }
    const QString destination =
        config.moveDestinationAeTitle.isEmpty() ? config.localAeTitle : config.moveDestinationAeTitle;
    const OFString destinationText(destination.toUtf8().constData());

    QString failure;
    long long delivered = 0;
    for (const auto& identifier : buildRetrieveIdentifiers(studyInstanceUid, seriesInstanceUids)) {
        scu.tally = RetrieveTally();
        const OFCondition cond = scu.sendMOVERequest(id, destinationText, identifier.get(), nullptr);
        if (isCancelled(cancelFlag))
            break;
        if (cond.bad()) {
            failure = network::conditionText(cond);
            break;
        }
        // The toolkit only reports transport failures; the node's verdict is in its final response.
        failure = judgeFinalResponse(scu.tally, DU_cmoveStatusString(scu.tally.status));
        if (!failure.isEmpty())
            break;
        delivered += scu.tally.completed + scu.tally.warning;
    }

    if (isCancelled(cancelFlag)) {
        scu.abortAssociation();
        setError(error, QString::fromUtf8(kCancelled));
        return false;
    }
    scu.releaseAssociation();
    if (failure.isEmpty() && delivered == 0)
        failure = QString::fromUtf8(kNothingDelivered);
    if (!failure.isEmpty()) {
        setError(error, failure);
        return false;
    }
    return true;
}

bool PacsClient::getStudy(const ServerEntry& server, const Config& config, const QString& studyInstanceUid,
                          const QString& outputFolder, int* receivedCount, QString* error,
                          std::function<void(const QString&)> onFileStored, const QStringList& seriesInstanceUids,
                          std::atomic_bool* cancelFlag)
{
    GetStudySCU scu;
    scu.outputFolder = outputFolder;
    scu.studyInstanceUid = studyInstanceUid;
    scu.onFileStored = std::move(onFileStored);
    scu.cancelFlag = cancelFlag;

    if (!applyIdentity(scu, server, config, error)) {
        if (receivedCount)
            *receivedCount = 0;
        return false;
    }
    scu.setMaxReceivePDULength(network::kReceivePduBytes);
    const OFList<OFString> syntaxes = network::uncompressedTransferSyntaxes();
    scu.addPresentationContext(kGetUid, syntaxes, ASC_SC_ROLE_DEFAULT);
    // A C-GET SCU receives the instances as C-STORE SCP on this association, which the standard
    // requires to be negotiated through role selection.
    for (const char* uid : network::storageSopClasses())
        scu.addPresentationContext(uid, syntaxes, ASC_SC_ROLE_SCP);
    bool noContext = false;
    if (!openAssociation(scu, error, &noContext)) {
        if (noContext)
            setError(error, QString::fromUtf8(kNoGet));
        if (receivedCount)
            *receivedCount = 0;
        return false;
    }
    const T_ASC_PresentationContextID id = scu.findPresentationContextID(kGetUid, "");
    if (id == 0) {
        setError(error, QString::fromUtf8(kNoGet));
        scu.releaseAssociation();
        if (receivedCount)
            *receivedCount = 0;
        return false;
    }

    QString failure;
    for (const auto& identifier : buildRetrieveIdentifiers(studyInstanceUid, seriesInstanceUids)) {
        scu.tally = RetrieveTally();
        const OFCondition cond = scu.sendCGETRequest(id, identifier.get(), nullptr);
        if (isCancelled(cancelFlag))
            break;
        if (cond.bad()) {
            failure = network::conditionText(cond);
            break;
        }
        failure = judgeFinalResponse(scu.tally, DU_cgetStatusString(scu.tally.status));
        if (!failure.isEmpty())
            break;
        if (scu.refusedCount > 0)
            break;
    }
    if (receivedCount)
        *receivedCount = scu.storedCount;

    if (isCancelled(cancelFlag)) {
        scu.abortAssociation();
        setError(error, QString::fromUtf8(kCancelled));
        return false;
    }
    scu.releaseAssociation();
    // Our own refusals first: they say why the node counted failures.
    if (scu.refusedCount > 0)
        failure = QStringLiteral("Не сохранено %1 из полученных файлов: %2").arg(scu.refusedCount).arg(scu.firstRefusal);
    else if (failure.isEmpty() && scu.storedCount == 0)
        failure = QString::fromUtf8(kNothingDelivered);
    if (!failure.isEmpty()) {
        setError(error, failure);
        return false;
    }
    return true;
}

} // namespace pacs
