#include "pacs/PacsClient.h"

#include "dicom/dicom.h"
#include "pacs/network.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scu.h>

#include <QFile>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>
#include <string>

namespace pacs {

namespace {

const char* const kVerificationUid = "1.2.840.10008.1.1";
const char* const kFindUid = "1.2.840.10008.5.1.4.1.2.2.1";
const char* const kMoveUid = "1.2.840.10008.5.1.4.1.2.2.2";
const char* const kGetUid = "1.2.840.10008.5.1.4.1.2.2.3";

const char* const kNoEcho = "Сервер не поддерживает C-ECHO (Verification SOP Class)";
const char* const kNoFind = "Сервер не поддерживает Study Root Query/Retrieve (C-FIND)";
const char* const kNoMove = "Сервер не поддерживает Study Root Query/Retrieve (C-MOVE)";
const char* const kNoGet = "Сервер не поддерживает Study Root Query/Retrieve (C-GET)";
const char* const kCancelled = "Скачивание отменено";

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

bool isCancelled(const std::atomic_bool* flag)
{
    return flag && flag->load();
}

// Identity and time limits shared by every association we open.
void applyIdentity(DcmSCU& scu, const ServerEntry& server, const Config& config)
{
    network::prepare();
    scu.setAETitle(config.localAeTitle.toUtf8().constData());
    scu.setPeerAETitle(server.aeTitle.toUtf8().constData());
    scu.setPeerHostName(server.host.toUtf8().constData());
    scu.setPeerPort(static_cast<Uint16>(server.port & 0xFFFF));
    scu.setConnectionTimeout(network::kTimeoutSeconds);
    scu.setACSETimeout(network::kTimeoutSeconds);
    scu.setDIMSEBlockingMode(DIMSE_BLOCKING);
    scu.setDIMSETimeout(network::kTimeoutSeconds);
}

// initNetwork + negotiateAssociation. A peer that accepts the association but none of its
// contexts is reported through *noContext (the association is then released here), so that
// the caller can name what the node lacks instead of passing on the toolkit's generic text.
bool openAssociation(DcmSCU& scu, QString* error, bool* noContext)
{
    OFCondition cond = scu.initNetwork();
    if (cond.bad()) {
        setError(error, network::conditionText(cond));
        return false;
    }
    cond = scu.negotiateAssociation();
    if (cond == NET_EC_NoAcceptablePresentationContexts) {
        if (scu.isConnected())
            scu.releaseAssociation();
        *noContext = true;
        return false;
    }
    if (cond.bad()) {
        setError(error, network::conditionText(cond));
        return false;
    }
    return true;
}

QString elementText(DcmItem* item, const DcmTagKey& tag)
{
    OFString value;
    if (!item || item->findAndGetOFStringArray(tag, value, OFFalse).bad())
        return QString();
    return QString::fromUtf8(value.c_str(), static_cast<qsizetype>(value.length()));
}

void putText(DcmItem& item, const DcmTagKey& tag, const QString& value)
{
    item.putAndInsertString(tag, value.toUtf8().constData(), OFTrue);
}

// Final status and sub-operation counts of one C-MOVE or C-GET request.
struct RetrieveTally {
    bool finalSeen = false;
    Uint16 status = 0;
    int completed = 0;
    int failed = 0;
    int warning = 0;

    void record(const RetrieveResponse& r, bool more)
    {
        status = r.m_status;
        completed = r.m_numberOfCompletedSubops;
        failed = r.m_numberOfFailedSubops;
        warning = r.m_numberOfWarningSubops;
        if (!more)
            finalSeen = true;
    }
};

// Turns a request's final response into an error text; empty when every sub-operation completed.
QString judgeFinalResponse(const RetrieveTally& t, const char* statusText)
{
    if (!t.finalSeen)
        return QStringLiteral("Передача прервана: сервер не прислал итоговый ответ");
    // Warnings (0xB000 with no failures) mean every instance was delivered, some with coercions.
    if (t.status == STATUS_Success || (t.status & 0xF000) == 0xB000) {
        if (t.failed == 0)
            return QString();
        return QStringLiteral("Сервер передал не все файлы: передано %1, не передано %2")
            .arg(t.completed + t.warning)
            .arg(t.failed);
    }
    return QStringLiteral("Сервер отклонил запрос: %1 (статус 0x%2)")
        .arg(QString::fromUtf8(statusText))
        .arg(t.status, 4, 16, QLatin1Char('0'));
}

const QString kNothingDelivered = QStringLiteral("Сервер подтвердил запрос, но не передал ни одного файла");

// ---------------------------------------------------------------------------------------------

// Every dataset a node sends back (query matches, lists of failed instances) is received into
// a temporary file and parsed from there behind the nesting guard, as received instances are:
// a hostile answer costs an error text, not a parser recursing off the stack.
class GuardedSCU : public DcmSCU {
protected:
    OFCondition receiveGuardedDataset(T_ASC_PresentationContextID pcid, DcmDataset** dataset)
    {
        *dataset = nullptr;
        const QString temp = network::drainPath();
        // The toolkit's file receiver wants a C-STORE request for the file's meta header only.
        T_DIMSE_C_StoreRQ carrier;
        memset(&carrier, 0, sizeof(carrier));
        OFStandard::strlcpy(carrier.AffectedSOPClassUID, UID_SecondaryCaptureImageStorage,
                            sizeof(carrier.AffectedSOPClassUID));
        OFStandard::strlcpy(carrier.AffectedSOPInstanceUID, "1.2", sizeof(carrier.AffectedSOPInstanceUID));
        carrier.DataSetType = DIMSE_DATASET_PRESENT;
        OFCondition cond = handleSTORERequestFile(&pcid, OFString(dicom::toToolkitPath(temp).constData()), &carrier);
        if (cond.good()) {
            DcmFileFormat file;
            QString why;
            if (network::readHeader(temp, file, &why, 0xFFFFFFFFu))
                *dataset = file.getAndRemoveDataset();
            else
                cond = makeOFCondition(OFM_dcmnet, 990, OF_error, why.toUtf8().constData());
        }
        QFile::remove(temp);
        return cond;
    }

    // Requests sent here are numbered by us, so a C-CANCEL must name our number too.
    Uint16 nextRequestId()
    {
        lastRequestId_ = requestId_++;
        return lastRequestId_;
    }

public:
    OFCondition sendCANCELRequest(const T_ASC_PresentationContextID presID) override
    {
        T_DIMSE_Message msg;
        memset(&msg, 0, sizeof(msg));
        msg.CommandField = DIMSE_C_CANCEL_RQ;
        msg.msg.CCancelRQ.MessageIDBeingRespondedTo = lastRequestId_;
        msg.msg.CCancelRQ.DataSetType = DIMSE_DATASET_NULL;
        return sendDIMSEMessage(presID, &msg, nullptr);
    }

protected:

    // Sends a C-FIND or C-MOVE request and receives its responses, each handed to onResponse,
    // which says whether more will follow.
    template <typename Response, typename Handler>
    OFCondition exchange(T_ASC_PresentationContextID presID, T_DIMSE_Message& request, DcmDataset* identifier,
                         T_DIMSE_Command expected, Handler onResponse)
    {
        OFCondition cond = sendDIMSEMessage(presID, &request, identifier);
        if (cond.bad())
            return cond;
        OFBool more = OFTrue;
        while (more) {
            T_DIMSE_Message rsp;
            memset(&rsp, 0, sizeof(rsp));
            DcmDataset* detail = nullptr;
            T_ASC_PresentationContextID pcid = presID;
            cond = receiveDIMSECommand(&pcid, &rsp, &detail);
            if (cond.bad()) {
                delete detail;
                break;
            }
            if (rsp.CommandField != expected) {
                delete detail;
                cond = DIMSE_BADCOMMANDTYPE;
                break;
            }
            auto response = std::make_unique<Response>();
            response->m_statusDetail = detail;
            const bool hasDataset = expected == DIMSE_C_FIND_RSP ? rsp.msg.CFindRSP.DataSetType != DIMSE_DATASET_NULL
                                                                 : rsp.msg.CMoveRSP.DataSetType != DIMSE_DATASET_NULL;
            if (hasDataset) {
                cond = receiveGuardedDataset(pcid, &response->m_dataset);
                if (cond.bad())
                    break;
            }
            onResponse(pcid, rsp, std::move(response), more);
        }
        return cond;
    }

private:
    Uint16 requestId_ = 1;
    Uint16 lastRequestId_ = 0;
};

class FindSCU : public GuardedSCU {
public:
    OFCondition sendFINDRequest(const T_ASC_PresentationContextID presID, DcmDataset* queryKeys,
                                OFList<QRResponse*>* responses) override
    {
        T_DIMSE_Message msg;
        memset(&msg, 0, sizeof(msg));
        msg.CommandField = DIMSE_C_FIND_RQ;
        T_DIMSE_C_FindRQ& rq = msg.msg.CFindRQ;
        rq.MessageID = nextRequestId();
        rq.DataSetType = DIMSE_DATASET_PRESENT;
        rq.Priority = DIMSE_PRIORITY_MEDIUM;
        OFString abstractSyntax, transferSyntax;
        findPresentationContext(presID, abstractSyntax, transferSyntax);
        if (abstractSyntax.empty())
            return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
        OFStandard::strlcpy(rq.AffectedSOPClassUID, abstractSyntax.c_str(), sizeof(rq.AffectedSOPClassUID));
        return exchange<QRResponse>(presID, msg, queryKeys, DIMSE_C_FIND_RSP,
                                    [&](T_ASC_PresentationContextID pcid, const T_DIMSE_Message& rsp,
                                        std::unique_ptr<QRResponse> r, OFBool& more) {
                                        r->m_affectedSOPClassUID = rsp.msg.CFindRSP.AffectedSOPClassUID;
                                        r->m_messageIDRespondedTo = rsp.msg.CFindRSP.MessageIDBeingRespondedTo;
                                        r->m_status = rsp.msg.CFindRSP.DimseStatus;
                                        handleFINDResponse(pcid, r.get(), more);
                                        if (responses)
                                            responses->push_back(r.release());
                                    });
    }
};

class CancellableMoveSCU : public GuardedSCU {
public:
    OFCondition sendMOVERequest(const T_ASC_PresentationContextID presID, const OFString& moveDestinationAETitle,
                                DcmDataset* dataset, OFList<RetrieveResponse*>* responses) override
    {
        T_DIMSE_Message msg;
        memset(&msg, 0, sizeof(msg));
        msg.CommandField = DIMSE_C_MOVE_RQ;
        T_DIMSE_C_MoveRQ& rq = msg.msg.CMoveRQ;
        rq.MessageID = nextRequestId();
        rq.DataSetType = DIMSE_DATASET_PRESENT;
        rq.Priority = DIMSE_PRIORITY_MEDIUM;
        OFStandard::strlcpy(rq.MoveDestination, moveDestinationAETitle.c_str(), sizeof(rq.MoveDestination));
        OFString abstractSyntax, transferSyntax;
        findPresentationContext(presID, abstractSyntax, transferSyntax);
        if (abstractSyntax.empty())
            return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
        OFStandard::strlcpy(rq.AffectedSOPClassUID, abstractSyntax.c_str(), sizeof(rq.AffectedSOPClassUID));
        return exchange<RetrieveResponse>(presID, msg, dataset, DIMSE_C_MOVE_RSP,
                                          [&](T_ASC_PresentationContextID pcid, const T_DIMSE_Message& rsp,
                                              std::unique_ptr<RetrieveResponse> r, OFBool& more) {
                                              const T_DIMSE_C_MoveRSP& m = rsp.msg.CMoveRSP;
                                              r->m_affectedSOPClassUID = m.AffectedSOPClassUID;
                                              r->m_messageIDRespondedTo = m.MessageIDBeingRespondedTo;
                                              r->m_status = m.DimseStatus;
                                              r->m_numberOfRemainingSubops = m.NumberOfRemainingSubOperations;
                                              r->m_numberOfCompletedSubops = m.NumberOfCompletedSubOperations;
                                              r->m_numberOfFailedSubops = m.NumberOfFailedSubOperations;
                                              r->m_numberOfWarningSubops = m.NumberOfWarningSubOperations;
                                              handleMOVEResponse(pcid, r.get(), more);
                                              if (responses)
                                                  responses->push_back(r.release());
                                          });
    }

    std::atomic_bool* cancelFlag = nullptr;
    RetrieveTally tally;

    OFCondition handleMOVEResponse(const T_ASC_PresentationContextID presID, RetrieveResponse* response,
                                   OFBool& waitForNextResponse) override
    {
        const OFCondition cond = DcmSCU::handleMOVEResponse(presID, response, waitForNextResponse);
        if (response)
            tally.record(*response, waitForNextResponse);
        if (isCancelled(cancelFlag) && waitForNextResponse) {
            sendCANCELRequest(presID);
            waitForNextResponse = OFFalse;
        }
        return cond;
    }
};

class GetStudySCU : public GuardedSCU {
public:
    QString outputFolder;
    QString studyInstanceUid;
    std::function<void(const QString&)> onFileStored;
    std::atomic_bool* cancelFlag = nullptr;
    int storedCount = 0;
    int refusedCount = 0;
    QString firstRefusal;
    RetrieveTally tally;

    OFCondition handleCGETResponse(const T_ASC_PresentationContextID presID, RetrieveResponse* response,
                                   OFBool& continueCGETSession) override
    {
        const OFCondition cond = DcmSCU::handleCGETResponse(presID, response, continueCGETSession);
        if (response)
            tally.record(*response, continueCGETSession);
        if (isCancelled(cancelFlag))
            continueCGETSession = OFFalse;
        return cond;
    }

    // The toolkit's own session parses each incoming dataset in memory; ours writes it to disk
    // bit for bit first and answers every C-STORE with the status it deserves.
    OFCondition handleCGETSession(const T_ASC_PresentationContextID /*presID*/, DcmDataset* /*dataset*/,
                                  OFList<RetrieveResponse*>* responses) override
    {
        OFCondition result = EC_Normal;
        OFBool more = OFTrue;
        while (more) {
            T_DIMSE_Message msg;
            memset(&msg, 0, sizeof(msg));
            DcmDataset* detail = nullptr;
            T_ASC_PresentationContextID pcid = 0;
            result = receiveDIMSECommand(&pcid, &msg, &detail);
            if (result.bad()) {
                delete detail;
                break;
            }
            if (msg.CommandField == DIMSE_C_GET_RSP) {
                const T_DIMSE_C_GetRSP& r = msg.msg.CGetRSP;
                auto response = std::make_unique<RetrieveResponse>();
                response->m_affectedSOPClassUID = r.AffectedSOPClassUID;
                response->m_messageIDRespondedTo = r.MessageIDBeingRespondedTo;
                response->m_status = r.DimseStatus;
                response->m_numberOfRemainingSubops = r.NumberOfRemainingSubOperations;
                response->m_numberOfCompletedSubops = r.NumberOfCompletedSubOperations;
                response->m_numberOfFailedSubops = r.NumberOfFailedSubOperations;
                response->m_numberOfWarningSubops = r.NumberOfWarningSubOperations;
                response->m_statusDetail = detail;
                detail = nullptr;
                if (r.DataSetType != DIMSE_DATASET_NULL) { // the list of failed instances
                    result = receiveGuardedDataset(pcid, &response->m_dataset);
                    if (result.bad())
                        break;
                }
                handleCGETResponse(pcid, response.get(), more);
                if (responses)
                    responses->push_back(response.release());
            } else if (msg.CommandField == DIMSE_C_STORE_RQ) {
                result = receiveAndStore(pcid, msg.msg.CStoreRQ, more);
            } else {
                result = DIMSE_BADCOMMANDTYPE;
                more = OFFalse;
            }
            delete detail;
        }
        return result;
    }

private:
    OFCondition receiveAndStore(T_ASC_PresentationContextID pcid, T_DIMSE_C_StoreRQ& request, OFBool& more)
    {
        if (request.DataSetType == DIMSE_DATASET_NULL) {
            noteRefusal(QStringLiteral("Получен C-STORE без набора данных"));
            return answer(pcid, request, STATUS_STORE_Error_CannotUnderstand, more);
        }
        QString temp = network::temporaryPath(outputFolder);
        const bool folderUsable = !temp.isEmpty();
        if (!folderUsable)
            temp = network::drainPath();
        const OFCondition received =
            handleSTORERequestFile(&pcid, OFString(dicom::toToolkitPath(temp).constData()), &request);
        if (received.bad()) {
            QFile::remove(temp);
            answer(pcid, request, STATUS_STORE_Error_CannotUnderstand, more);
            more = OFFalse;
            return received;
        }
        if (isCancelled(cancelFlag)) {
            // Dropped unwritten: the node must not count it as delivered.
            QFile::remove(temp);
            more = OFFalse;
            OFBool ignored = OFFalse;
            return answer(pcid, request, STATUS_STORE_Refused_OutOfResources, ignored);
        }
        if (!folderUsable) {
            QFile::remove(temp);
            noteRefusal(QStringLiteral("Не удалось создать папку %1").arg(outputFolder));
            return answer(pcid, request, STATUS_STORE_Refused_OutOfResources, more);
        }
        const network::StoredInstance stored = network::adoptReceivedFile(temp, outputFolder, studyInstanceUid);
        if (stored.status != STATUS_Success) {
            noteRefusal(stored.error);
            return answer(pcid, request, stored.status, more);
        }
        ++storedCount;
        if (onFileStored)
            onFileStored(stored.path);
        return answer(pcid, request, STATUS_Success, more);
    }

    OFCondition answer(T_ASC_PresentationContextID pcid, const T_DIMSE_C_StoreRQ& request, Uint16 status, OFBool& more)
    {
        const OFCondition cond = sendSTOREResponse(pcid, status, request);
        if (cond.bad())
            more = OFFalse;
        return cond;
    }

    void noteRefusal(const QString& why)
    {
        ++refusedCount;
        if (firstRefusal.isEmpty())
            firstRefusal = why;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------

bool PacsClient::setupAssociation(DcmSCU& scu, const ServerEntry& server, const Config& config,
                                  const char* abstractSyntax, QString* error, bool* noContext)
{
    applyIdentity(scu, server, config);
    scu.addPresentationContext(abstractSyntax, network::uncompressedTransferSyntaxes(), ASC_SC_ROLE_DEFAULT);
    return openAssociation(scu, error, noContext);
}

bool PacsClient::testConnection(const ServerEntry& server, const Config& config, QString* error)
{
    DcmSCU scu;
    bool noContext = false;
    if (!setupAssociation(scu, server, config, kVerificationUid, error, &noContext)) {
        if (noContext)
            setError(error, QString::fromUtf8(kNoEcho));
        return false;
    }
    const T_ASC_PresentationContextID id = scu.findPresentationContextID(kVerificationUid, "");
    if (id == 0) {
        setError(error, QString::fromUtf8(kNoEcho));
        scu.releaseAssociation();
        return false;
    }
    const OFCondition cond = scu.sendECHORequest(id);
    scu.releaseAssociation();
    if (cond.bad()) {
        setError(error, network::conditionText(cond));
        return false;
    }
    return true;
}

QList<StudyResult> PacsClient::findStudies(const ServerEntry& server, const Config& config,
                                           const StudyFilter& filter, QString* error)
{
    QList<StudyResult> results;
    FindSCU scu;
    bool noContext = false;
    if (!setupAssociation(scu, server, config, kFindUid, error, &noContext)) {
        if (noContext)
            setError(error, QString::fromUtf8(kNoFind));
        return results;
    }
    const T_ASC_PresentationContextID id = scu.findPresentationContextID(kFindUid, "");
    if (id == 0) {
        setError(error, QString::fromUtf8(kNoFind));
        scu.releaseAssociation();
        return results;
    }

    QString dateRange;
    if (!filter.dateFrom.isEmpty() || !filter.dateTo.isEmpty())
        dateRange = QStringLiteral("%1-%2").arg(filter.dateFrom, filter.dateTo);

    DcmDataset query;
    putText(query, DCM_QueryRetrieveLevel, QStringLiteral("STUDY"));
    putText(query, DCM_PatientName, filter.patientName.isEmpty() ? QStringLiteral("*") : filter.patientName);
    putText(query, DCM_PatientID, filter.patientId);
    putText(query, DCM_StudyDate, dateRange);
    putText(query, DCM_StudyTime, QString());
    putText(query, DCM_StudyDescription, QString());
    putText(query, DCM_StudyInstanceUID, QString());
    putText(query, DCM_ModalitiesInStudy, filter.modalities);
    putText(query, DCM_AccessionNumber, QString());
    putText(query, DCM_NumberOfStudyRelatedSeries, QString());
    putText(query, DCM_NumberOfStudyRelatedInstances, QString());

    OFList<QRResponse*> responses;
    const OFCondition cond = scu.sendFINDRequest(id, &query, &responses);
    scu.releaseAssociation();
    if (cond.bad())
        setError(error, network::conditionText(cond));

    for (QRResponse* r : responses) {
        if (r && r->m_dataset) {
            DcmDataset* d = r->m_dataset;
            StudyResult s;
            s.patientName = elementText(d, DCM_PatientName);
            s.patientId = elementText(d, DCM_PatientID);
            s.studyDate = elementText(d, DCM_StudyDate);
            s.studyTime = elementText(d, DCM_StudyTime);
            s.studyDescription = elementText(d, DCM_StudyDescription);
            s.modalitiesInStudy = elementText(d, DCM_ModalitiesInStudy);
            s.studyInstanceUid = elementText(d, DCM_StudyInstanceUID);
            s.accessionNumber = elementText(d, DCM_AccessionNumber);
            s.numberOfSeries = elementText(d, DCM_NumberOfStudyRelatedSeries);
            s.numberOfInstances = elementText(d, DCM_NumberOfStudyRelatedInstances);
            if (!s.studyInstanceUid.isEmpty())
                results.append(s);
        }
        delete r;
    }
    return results;
}

QList<SeriesResult> PacsClient::findSeries(const ServerEntry& server, const Config& config,
                                           const QString& studyInstanceUid, QString* error)
{
    QList<SeriesResult> results;
    FindSCU scu;
    bool noContext = false;
    if (!setupAssociation(scu, server, config, kFindUid, error, &noContext)) {
        if (noContext)
            setError(error, QString::fromUtf8(kNoFind));
        return results;
    }
    const T_ASC_PresentationContextID id = scu.findPresentationContextID(kFindUid, "");
    if (id == 0) {
        setError(error, QString::fromUtf8(kNoFind));
        scu.releaseAssociation();
        return results;
    }

    DcmDataset query;
    putText(query, DCM_QueryRetrieveLevel, QStringLiteral("SERIES"));
    putText(query, DCM_StudyInstanceUID, studyInstanceUid);
    putText(query, DCM_SeriesInstanceUID, QString());
    putText(query, DCM_SeriesNumber, QString());
    putText(query, DCM_Modality, QString());
    putText(query, DCM_SeriesDescription, QString());
    putText(query, DCM_NumberOfSeriesRelatedInstances, QString());

    OFList<QRResponse*> responses;
    const OFCondition cond = scu.sendFINDRequest(id, &query, &responses);
    scu.releaseAssociation();
    if (cond.bad())
        setError(error, network::conditionText(cond));

    for (QRResponse* r : responses) {
        if (r && r->m_dataset) {
            DcmDataset* d = r->m_dataset;
            SeriesResult s;
            s.seriesInstanceUid = elementText(d, DCM_SeriesInstanceUID);
            s.seriesNumber = elementText(d, DCM_SeriesNumber);
            s.modality = elementText(d, DCM_Modality);
            s.seriesDescription = elementText(d, DCM_SeriesDescription);
            s.numberOfInstances = elementText(d, DCM_NumberOfSeriesRelatedInstances);
            if (!s.seriesInstanceUid.isEmpty())
                results.append(s);
        }
        delete r;
    }
    std::sort(results.begin(), results.end(), [](const SeriesResult& a, const SeriesResult& b) {
        return a.seriesNumber.trimmed().toInt() < b.seriesNumber.trimmed().toInt();
    });
    return results;
}

std::vector<std::unique_ptr<DcmDataset>> PacsClient::buildRetrieveIdentifiers(const QString& studyInstanceUid,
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
        failure = kNothingDelivered;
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

    applyIdentity(scu, server, config);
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
        failure = kNothingDelivered;
    if (!failure.isEmpty()) {
        setError(error, failure);
        return false;
    }
    return true;
}

bool PacsClient::sendStudy(const ServerEntry& server, const Config& config, const QStringList& filePaths,
                           QString* error, std::function<void(int, int)> progress)
{
    if (filePaths.isEmpty()) {
        setError(error, QStringLiteral("Нет файлов для отправки"));
        return false;
    }

    // Headers only (pixels stay on disk), behind the nesting guard; the toolkit then loads only
    // files that passed it.
    auto readSopClass = [](const QString& path, std::string* sopClass) {
        DcmFileFormat file;
        if (!network::readHeader(path, file, nullptr))
            return false;
        OFString value;
        if (file.getDataset()->findAndGetOFString(DCM_SOPClassUID, value).bad() || value.empty())
            return false;
        *sopClass = value.c_str();
        return true;
    };

    // One header read per file: the class found here is the one the file is sent under.
    std::set<std::string> classes;
    for (const char* uid : network::storageSopClasses())
        classes.insert(uid);
    std::vector<std::string> fileClasses(size_t(filePaths.size()));
    for (int i = 0; i < filePaths.size(); ++i) {
        if (readSopClass(filePaths.at(i), &fileClasses[size_t(i)]))
            classes.insert(fileClasses[size_t(i)]);
    }

    DcmSCU scu;
    applyIdentity(scu, server, config);
    const OFList<OFString> syntaxes = network::uncompressedTransferSyntaxes();
    for (const std::string& uid : classes)
        scu.addPresentationContext(uid.c_str(), syntaxes, ASC_SC_ROLE_DEFAULT);
    bool noContext = false;
    if (!openAssociation(scu, error, &noContext)) {
        if (noContext)
            setError(error, network::conditionText(NET_EC_NoAcceptablePresentationContexts));
        return false;
    }

    const int total = int(filePaths.size());
    int sent = 0;
    int failed = 0;
    for (int i = 0; i < total; ++i) {
        const QString& path = filePaths.at(i);
        const std::string& sopClass = fileClasses[size_t(i)];
        bool ok = false;
        if (!sopClass.empty()) { // empty: unreadable or refused by the guard
            const T_ASC_PresentationContextID id = scu.findPresentationContextID(sopClass.c_str(), "");
            if (id != 0) {
                Uint16 status = 0xFFFF;
                const OFCondition cond =
                    scu.sendSTORERequest(id, OFFilename(dicom::toToolkitPath(path).constData()), nullptr, status);
                ok = cond.good() && status == STATUS_Success;
            }
        }
        if (ok)
            ++sent;
        else
            ++failed;
        if (progress)
            progress(i + 1, total);
    }
    scu.releaseAssociation();

    if (failed > 0) {
        setError(error, QStringLiteral("Отправлено %1 из %2 — не удалось отправить %3 файлов")
                            .arg(sent)
                            .arg(total)
                            .arg(failed));
        return false;
    }
    return true;
}

} // namespace pacs
