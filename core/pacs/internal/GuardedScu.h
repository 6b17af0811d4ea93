#pragma once
// The client's DIMSE exchanges, built on the toolkit's SCU with every dataset a node sends
// received to a file and parsed behind the structure guard. Internal to core/pacs.

#include "pacs/Config.h"
#include "pacs/ServerEntry.h"
#include "pacs/internal/network.h"
#include "pacs/internal/tlslayer.h"

#include "dicom/dicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scu.h>

#include <QString>
#include <QTemporaryFile>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace pacs::internal {

inline const char* const kVerificationUid = "1.2.840.10008.1.1";
inline const char* const kFindUid = "1.2.840.10008.5.1.4.1.2.2.1";
inline const char* const kMoveUid = "1.2.840.10008.5.1.4.1.2.2.2";
inline const char* const kGetUid = "1.2.840.10008.5.1.4.1.2.2.3";

inline const char* const kNoEcho = "Сервер не поддерживает C-ECHO (Verification SOP Class)";
inline const char* const kNoFind = "Сервер не поддерживает Study Root Query/Retrieve (C-FIND)";
inline const char* const kNoMove = "Сервер не поддерживает Study Root Query/Retrieve (C-MOVE)";
inline const char* const kNoGet = "Сервер не поддерживает Study Root Query/Retrieve (C-GET)";
inline const char* const kCancelled = "Скачивание отменено";
inline const char* const kNothingDelivered = "Сервер подтвердил запрос, но не передал ни одного файла";

void setError(QString* error, const QString& text);

inline bool isCancelled(const std::atomic_bool* flag)
{
    return flag && flag->load();
}

// The TLS side of an association we open. A base listed before the toolkit's SCU, so that the
// layer outlives the association and network that use it.
struct ScuTls {
    TlsNode node;     // enabled: the association goes over TLS, never over plain TCP
    QString peerName; // for the texts of a refused handshake
    std::unique_ptr<DcmTLSTransportLayer> layer;
};

// Every association the program opens is made by one of these.
class SecureSCU : public ScuTls, public DcmSCU {
public:
    using DcmSCU::useSecureConnection;
};

// Identity, time limits, socket options and TLS (when the node has it on) shared by every
// association we open. False (with the reason in *error) for a port outside 1..65535: handing
// the toolkit its low 16 bits would reach another service.
bool applyIdentity(SecureSCU& scu, const ServerEntry& server, const Config& config, QString* error);

// initNetwork + negotiateAssociation, over TLS when applyIdentity said so. A peer that accepts
// the association but none of its contexts is reported through *noContext (the association is
// then released here), so that the caller can name what the node lacks instead of passing on
// the toolkit's generic text. A refused handshake names the peer and why.
bool openAssociation(SecureSCU& scu, QString* error, bool* noContext);

QString elementText(DcmItem* item, const DcmTagKey& tag);
void putText(DcmItem& item, const DcmTagKey& tag, const QString& value);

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
QString judgeFinalResponse(const RetrieveTally& t, const char* statusText);

// Every dataset a node sends back (query matches, lists of failed instances) is received into
// a temporary file and parsed from there behind the structure guard, as received instances are:
// a hostile answer costs an error text, not a parser recursing off the stack.
class GuardedSCU : public SecureSCU {
protected:
    OFCondition receiveGuardedDataset(T_ASC_PresentationContextID pcid, DcmDataset** dataset)
    {
        *dataset = nullptr;
        const std::unique_ptr<QTemporaryFile> drain = network::drainFile();
        if (!drain)
            return makeOFCondition(OFM_dcmnet, 991, OF_error, "cannot create a temporary file");
        const QString temp = drain->fileName();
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
            if (network::readHeader(temp, file, &why, false))
                *dataset = file.getAndRemoveDataset();
            else
                cond = makeOFCondition(OFM_dcmnet, 990, OF_error, why.toUtf8().constData());
        }
        return cond;
    }

    // Requests sent here are numbered by us, so a C-CANCEL must name our number too.
    Uint16 nextRequestId()
    {
        m_lastRequestId = m_requestId++;
        return m_lastRequestId;
    }

public:
    OFCondition sendCANCELRequest(const T_ASC_PresentationContextID presID) override
    {
        T_DIMSE_Message msg;
        memset(&msg, 0, sizeof(msg));
        msg.CommandField = DIMSE_C_CANCEL_RQ;
        msg.msg.CCancelRQ.MessageIDBeingRespondedTo = m_lastRequestId;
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
    Uint16 m_requestId = 1;
    Uint16 m_lastRequestId = 0;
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
        std::unique_ptr<QTemporaryFile> temp = network::temporaryFile(outputFolder);
        const bool folderUsable = temp != nullptr;
        if (!folderUsable)
            temp = network::drainFile();
        if (!temp) {
            noteRefusal(QStringLiteral("Не удалось создать временный файл"));
            answer(pcid, request, STATUS_STORE_Refused_OutOfResources, more);
            more = OFFalse;
            return makeOFCondition(OFM_dcmnet, 991, OF_error, "cannot create a temporary file");
        }
        const OFCondition received =
            handleSTORERequestFile(&pcid, OFString(dicom::toToolkitPath(temp->fileName()).constData()), &request);
        if (received.bad()) {
            answer(pcid, request, STATUS_STORE_Error_CannotUnderstand, more);
            more = OFFalse;
            return received;
        }
        if (isCancelled(cancelFlag)) {
            // Dropped unwritten: the node must not count it as delivered.
            more = OFFalse;
            OFBool ignored = OFFalse;
            return answer(pcid, request, STATUS_STORE_Refused_OutOfResources, ignored);
        }
        if (!folderUsable) {
            noteRefusal(QStringLiteral("Не удалось создать папку %1").arg(outputFolder));
            return answer(pcid, request, STATUS_STORE_Refused_OutOfResources, more);
        }
        const network::StoredInstance stored =
            network::adoptReceivedFile(temp->fileName(), outputFolder, studyInstanceUid);
        if (stored.status != STATUS_Success) {
            noteRefusal(stored.error);
            return answer(pcid, request, stored.status, more);
        }
        temp->setAutoRemove(false); // moved to its final name; its old name may be reused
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

} // namespace pacs::internal
