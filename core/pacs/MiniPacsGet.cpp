// Retrieve (C-GET) of the mini PACS: the instances asked for go back to the requester on the same
// association, as C-STORE sub-operations in the presentation contexts it proposed with the SCP
// role. Where the requester accepted a file's stored syntax its data set goes with the bytes it
// is stored with; otherwise it is decoded and written uncompressed, where it can be; otherwise
// the sub-operation fails. Pending responses carry the counts; a C-CANCEL stops between two files.
#include "pacs/MiniPacs.h"

#include "db/Database.h"
#include "dicom/dicom.h"
#include "pacs/internal/MiniPacsScp.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include <thread>

namespace pacs::internal {

// Builds the response on the stack and sends it at once. A negative `remaining` leaves that
// counter out of the message: handleGet passes -1 in its final answers and a real number only in
// pending ones. A non-empty failedUids adds a dataset that follows the command.
OFCondition MiniPacsScp::sendGetResponse(T_ASC_PresentationContextID presId, const T_DIMSE_C_GetRQ& request,
                                         Uint16 status, int completed, int failed, int warning, int remaining,
                                         const QStringList& failedUids)
{
    T_DIMSE_Message msg;
    memset(&msg, 0, sizeof(msg));
    msg.CommandField = DIMSE_C_GET_RSP;
    T_DIMSE_C_GetRSP& rsp = msg.msg.CGetRSP;
    rsp.MessageIDBeingRespondedTo = request.MessageID;
    OFStandard::strlcpy(rsp.AffectedSOPClassUID, request.AffectedSOPClassUID, sizeof(rsp.AffectedSOPClassUID));
    rsp.DimseStatus = status;
    rsp.NumberOfCompletedSubOperations = Uint16(completed);
    rsp.NumberOfFailedSubOperations = Uint16(failed);
    rsp.NumberOfWarningSubOperations = Uint16(warning);
    rsp.opts = O_GET_AFFECTEDSOPCLASSUID | O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS | O_GET_NUMBEROFFAILEDSUBOPERATIONS
               | O_GET_NUMBEROFWARNINGSUBOPERATIONS;
    if (remaining >= 0) {
        rsp.NumberOfRemainingSubOperations = Uint16(remaining);
        rsp.opts |= O_GET_NUMBEROFREMAININGSUBOPERATIONS;
    }
    DcmDataset failedList;
    const bool withList = !failedUids.isEmpty();
    // Backslash separates the values of one DICOM attribute: failed UIDs 1.2 and 1.3 go out as
    // `1.2\1.3`, one element with two values.
    if (withList)
        failedList.putAndInsertString(DCM_FailedSOPInstanceUIDList,
                                      failedUids.join(QLatin1Char('\\')).toLatin1().constData());
    rsp.DataSetType = withList ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
    return sendDIMSEMessage(presId, &msg, withList ? &failedList : nullptr);
}

// Sends one file and waits for its answer. True means the requester answered and *status holds its
// code, whatever that code says. False leaves the reason in *why, and *peerGone tells whether only
// this file failed or the association can no longer be used. *cancelSeen is only ever set here,
// not cleared.
bool MiniPacsScp::storeToRequester(const OutgoingFile& file, Uint16 messageId, Uint16* status, QString* why,
                                   bool* cancelSeen, bool* peerGone)
{
    // The contexts the requester accepted with the SCP role for this class: its stored syntax
    // first, else an uncompressed one where the file can be decoded.
    const StoreRoute route = routeFor(m_association->params, file);
    MoveOrigin origin;
    origin.peer = QStringLiteral("запрашивающий");
    // Valid presentation context IDs are odd and start at 1, so 0 can stand for no usable route.
    // *peerGone stays false, and handleGet counts the file as failed and goes on with the next.
    if (route.id == 0) {
        *why = unroutableReason(m_association->params, file, origin.peer);
        return false;
    }
    bool lost = false;
    if (!sendStoreRequest(m_association, route, file, messageId, origin, why, &lost)) {
        *peerGone = lost;
        return false;
    }
    const T_ASC_PresentationContextID used = route.id;
    // The answer; a C-CANCEL of the retrieve may come first.
    for (;;) {
        T_DIMSE_Message rsp;
        memset(&rsp, 0, sizeof(rsp));
        DcmDataset* detail = nullptr;
        T_ASC_PresentationContextID pcid = used;
        const OFCondition got = receiveDIMSECommand(&pcid, &rsp, &detail);
        delete detail;
        if (got.bad()) {
            *peerGone = true;
            *why = network::conditionText(got);
            return false;
        }
        if (rsp.CommandField == DIMSE_C_CANCEL_RQ) {
            *cancelSeen = true;
            // The file is already on its way, so its C-STORE answer is still awaited. Leaving now
            // would lose the file from the counts and leave the answer unread on the association.
            continue;
        }
        // Anything but the answer to this very message ID means the exchange is out of step. It is
        // reported like a lost peer, so that a later file is not credited with the wrong status.
        if (rsp.CommandField != DIMSE_C_STORE_RSP || rsp.msg.CStoreRSP.MessageIDBeingRespondedTo != messageId) {
            *peerGone = true;
            *why = QStringLiteral("неожиданный ответ на C-STORE");
            return false;
        }
        *status = rsp.msg.CStoreRSP.DimseStatus;
        return true;
    }
}

// Reads the identifier, refuses what cannot be served, then sends the files one by one through
// storeToRequester. Each file tried ends up in exactly one of the three counters, unless the
// association is lost, and one final response closes the retrieve.
OFCondition MiniPacsScp::handleGet(T_DIMSE_C_GetRQ& request, T_ASC_PresentationContextID presId)
{
    T_ASC_PresentationContextID datasetId = presId;
    DcmDataset* identifier = nullptr;
    OFCondition cond = receiveDIMSEDataset(&datasetId, &identifier);
    if (cond.bad())
        return cond;
    std::unique_ptr<DcmDataset> owned(identifier);
    auto refuse = [&](Uint16 status) { return sendGetResponse(presId, request, status, 0, 0, 0, -1, {}); };
    // Comes after the identifier is read, so a refusal leaves no unread dataset on the
    // association. m_association is dereferenced later, in storeToRequester.
    if (!peerIsConfiguredNode() || !m_association)
        return refuse(STATUS_MOVE_Refused_NotAuthorized);
    if (const QString key = overlongUidKey(owned.get()); !key.isEmpty()) {
        m_log(QStringLiteral("C-GET от %1: в ключе %2 больше %3 UID — запрос отклонён")
                 .arg(peerAeTitle(), key)
                 .arg(minipacs::kMaxUidsPerKey));
        return refuse(STATUS_GET_Refused_OutOfResourcesNumberOfMatches);
    }
    const QString level = tagString(owned.get(), DCM_QueryRetrieveLevel).toUpper();
    if (!levelSupported(level, QLatin1String(request.AffectedSOPClassUID))) {
        m_log(QStringLiteral("C-GET от %1: уровень «%2» не поддерживается").arg(peerAeTitle(), level));
        return refuse(STATUS_GET_Failed_UnableToProcess);
    }
    const QList<db::SopInstanceRow> instances = instancesForMove(owned.get(), level);
    const int total = int(instances.size());
    m_log(QStringLiteral("C-GET от %1: %2 файлов").arg(peerAeTitle()).arg(total));
    if (total > minipacs::kMaxRetrieveInstances) {
        m_log(QStringLiteral("C-GET от %1: больше %2 файлов — запрос отклонён").arg(peerAeTitle()).arg(minipacs::kMaxRetrieveInstances));
        return refuse(STATUS_GET_Refused_OutOfResourcesNumberOfMatches);
    }
    if (total == 0)
        return refuse(STATUS_Success);

    int completed = 0, failed = 0, warning = 0;
    QStringList failedUids;
    QString firstError;
    bool cancelled = false;
    Uint16 messageId = 1;
    for (int i = 0; i < total && !cancelled; ++i) {
        // Headers are read as the files go: a huge study costs no table of them up front.
        const OutgoingFile file = describeStoredFile(instances[i].filePath, instances[i].sopInstanceUid);
        Uint16 status = 0xFFFF;
        QString why;
        bool peerGone = false;
        const bool answered = storeToRequester(file, messageId++, &status, &why, &cancelled, &peerGone);
        if (peerGone)
            return DIMSE_ILLEGALASSOCIATION; // the requester left: nothing more to answer
        // The top hex digit tells the kind of status: 0xB007 & 0xF000 gives 0xB000, a warning, and
        // the file counts as delivered; 0xA700 gives 0xA000 and counts as failed. `status` is read
        // only where an answer came, so its starting value never decides anything.
        if (answered && status == STATUS_Success) {
            ++completed;
        } else if (answered && (status & 0xF000) == 0xB000) {
            ++warning;
        } else {
            ++failed;
            failedUids << file.sopInstanceUid;
            if (firstError.isEmpty())
                firstError = answered ? QStringLiteral("получатель ответил статусом 0x%1").arg(status, 4, 16, QLatin1Char('0')) : why;
        }
        // Skipped when storeToRequester has already taken the C-CANCEL off the association, since
        // it would not be found a second time.
        if (!cancelled && cancelRequested(presId, request.MessageID))
            cancelled = true;
        // Of 5 files, i = 1 leaves 3. After the last file it is 0 and no pending response goes
        // out, as the final one follows directly.
        const int remaining = total - i - 1;
        if (!cancelled && remaining > 0
            && sendGetResponse(presId, request, STATUS_Pending, completed, failed, warning, remaining, {}).bad())
            return DIMSE_ILLEGALASSOCIATION;
    }
    // Also reached when the C-CANCEL comes in with the last file. failedUids names files that were
    // tried and failed, not those left unsent by the cancel.
    if (cancelled) {
        m_log(QStringLiteral("C-GET от %1 отменён: отправлено %2 из %3").arg(peerAeTitle()).arg(completed + warning).arg(total));
        return sendGetResponse(presId, request, STATUS_GET_Cancel, completed, failed, warning, -1, failedUids);
    }
    if (failed == 0) {
        m_log(QStringLiteral("C-GET выполнен: отправлено %1 файлов на %2").arg(total).arg(peerAeTitle()));
        return sendGetResponse(presId, request,
                               warning == 0 ? STATUS_Success : STATUS_GET_Warning_SubOperationsCompleteOneOrMoreFailures,
                               completed, failed, warning, -1, {});
    }
    m_log(QStringLiteral("C-GET от %1 с ошибкой: отправлено %2 из %3 — не удалось отправить %4 файлов (%5)")
             .arg(peerAeTitle())
             .arg(completed + warning)
             .arg(total)
             .arg(failed)
             .arg(firstError));
    // With 3 files, 1 sent and 2 failed gives the warning status, 0 sent and 3 failed the refusal.
    // Files stored with a warning count as sent.
    return sendGetResponse(presId, request,
                           completed + warning == 0 ? STATUS_GET_Refused_OutOfResourcesSubOperations
                                                    : STATUS_GET_Warning_SubOperationsCompleteOneOrMoreFailures,
                           completed, failed, warning, -1, failedUids);
}

// Sets which services are accepted before any request is handled. The three patient root classes
// in the list are those for which levelSupported also allows the PATIENT level.
OFCondition MiniPacsScp::negotiateAssociation()
{
    if (!m_association)
        return DIMSE_ILLEGALASSOCIATION;
    network::ContextRules rules;
    rules.services = {UID_VerificationSOPClass,
                      UID_FINDStudyRootQueryRetrieveInformationModel,
                      UID_FINDPatientRootQueryRetrieveInformationModel,
                      UID_MOVEStudyRootQueryRetrieveInformationModel,
                      UID_MOVEPatientRootQueryRetrieveInformationModel,
                      UID_GETStudyRootQueryRetrieveInformationModel,
                      UID_GETPatientRootQueryRetrieveInformationModel};
    rules.storageToPeer = true; // C-GET requesters receive on their own association
    // None accepted: the toolkit then refuses the association itself.
    network::negotiateContexts(m_association->params, rules);
    return EC_Normal;
}

} // namespace pacs::internal
