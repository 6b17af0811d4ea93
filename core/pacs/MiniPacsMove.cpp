// Retrieve (C-MOVE) of the mini PACS: the instances asked for are sent to a configured node on
// sub-associations of our own, each file with its stored bytes where the node accepted the
// syntax it is stored in, else decoded to an uncompressed one; a C-CANCEL stops the move
// between two files.
#include "pacs/MiniPacs.h"

#include "db/Database.h"
#include "pacs/internal/GuardedScu.h"
#include "pacs/internal/MiniPacsScp.h"
#include "pacs/internal/StoreSender.h"
#include "pacs/pacs.h"

#include <QSet>

#include <poll.h>

namespace pacs::internal {

// Looks for a C-CANCEL without waiting, so it can be called after every file and before every
// C-FIND answer. True means one for messageId was received.
bool MiniPacsScp::cancelRequested(T_ASC_PresentationContextID presId, Uint16 messageId)
{
    if (m_peerSocket >= 0) {
        pollfd waiting{m_peerSocket, POLLIN, 0};
        // A timeout of 0 makes poll return at once: 0 when nothing waits, -1 on an error. Both
        // count as no cancel.
        if (::poll(&waiting, 1, 0) <= 0)
            return false; // nothing sent: no C-CANCEL (a closed connection reads as data)
    }
    return checkForCANCEL(presId, messageId).good();
}

// Turns the identifier of a C-MOVE or C-GET into archive rows, each SOP instance once, in the
// order first found. The level must have passed levelSupported, since whatever is not IMAGE,
// SERIES or PATIENT is handled as STUDY. An empty list, also returned without an archive, is
// answered by handleGet and handleMove as success with zero counters.
QList<db::SopInstanceRow> MiniPacsScp::instancesForMove(DcmDataset* identifier, const QString& level) const
{
    QList<db::SopInstanceRow> rows;
    QSet<QString> seen;
    auto add = [&](const QList<db::SopInstanceRow>& found) {
        for (const db::SopInstanceRow& row : found) {
            // A UID repeated in the request finds the same rows again; without this check the file
            // would be sent and counted twice.
            if (!seen.contains(row.sopInstanceUid)) {
                seen.insert(row.sopInstanceUid);
                rows << row;
            }
        }
    };
    // An absent or empty key gives no parts, so at SERIES or STUDY level it retrieves nothing
    // rather than everything.
    auto parts = [&](const DcmTagKey& tag) { return tagString(identifier, tag).split(QLatin1Char('\\'), Qt::SkipEmptyParts); };
    db::Database* db = archive();
    if (!db)
        return rows;
    if (level == QLatin1String("IMAGE")) {
        // Only the instances named, and only where they belong to the study and series given.
        // Split once: the check per instance stays constant in the length of the lists.
        const QStringList studyList = parts(DCM_StudyInstanceUID);
        const QStringList seriesList = parts(DCM_SeriesInstanceUID);
        const QSet<QString> study(studyList.cbegin(), studyList.cend());
        const QSet<QString> series(seriesList.cbegin(), seriesList.cend());
        for (const QString& uid : parts(DCM_SOPInstanceUID)) {
            // A UID the archive does not know is skipped. An empty study or series set restricts
            // nothing; with study 1.2 given, an instance of study 1.3 is dropped even though it
            // was named.
            const auto row = db->sopInstance(uid);
            if (row && (study.isEmpty() || study.contains(row->studyInstanceUid))
                && (series.isEmpty() || series.contains(row->seriesInstanceUid)))
                add({*row});
        }
    } else if (level == QLatin1String("SERIES")) {
        for (const QString& uid : parts(DCM_SeriesInstanceUID))
            add(db->sopInstancesForSeries(uid));
    } else if (level == QLatin1String("PATIENT")) {
        const QString patientId = tagString(identifier, DCM_PatientID);
        if (patientId.isEmpty())
            return rows;
        db::StudyQuery query;
        query.patientId = patientId;
        for (const db::StudyRow& study : db->findStudies(query)) {
            // The exact, case-sensitive comparison decides here, whatever findStudies accepts as a
            // match for the patient ID, so studies under another ID are not sent.
            if (study.patientId == patientId)
                add(db->sopInstancesForStudy(study.studyInstanceUid));
        }
    } else {
        for (const QString& uid : parts(DCM_StudyInstanceUID))
            add(db->sopInstancesForStudy(uid));
    }
    return rows;
}

QStringList MiniPacsScp::filesForMoveIdentifier(DcmDataset* identifier, const QString& level) const
{
    QStringList files;
    for (const db::SopInstanceRow& row : instancesForMove(identifier, level))
        files << row.filePath;
    return files;
}

// The C-MOVE counterpart of sendGetResponse, with the same rules: -1 for `remaining` drops that
// counter, and a non-empty failedUids travels as a dataset behind the command.
OFCondition MiniPacsScp::sendMoveResponse(T_ASC_PresentationContextID presId, const T_DIMSE_C_MoveRQ& request,
                                          Uint16 status, const MoveCounts& counts, int remaining,
                                          const QStringList& failedUids)
{
    T_DIMSE_Message msg;
    memset(&msg, 0, sizeof(msg));
    msg.CommandField = DIMSE_C_MOVE_RSP;
    T_DIMSE_C_MoveRSP& rsp = msg.msg.CMoveRSP;
    rsp.MessageIDBeingRespondedTo = request.MessageID;
    OFStandard::strlcpy(rsp.AffectedSOPClassUID, request.AffectedSOPClassUID, sizeof(rsp.AffectedSOPClassUID));
    rsp.DimseStatus = status;
    rsp.NumberOfCompletedSubOperations = Uint16(counts.completed);
    rsp.NumberOfFailedSubOperations = Uint16(counts.failed);
    rsp.NumberOfWarningSubOperations = Uint16(counts.warning);
    rsp.opts = O_MOVE_AFFECTEDSOPCLASSUID | O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS | O_MOVE_NUMBEROFFAILEDSUBOPERATIONS
               | O_MOVE_NUMBEROFWARNINGSUBOPERATIONS;
    // Only pending responses say how many are left.
    if (remaining >= 0) {
        rsp.NumberOfRemainingSubOperations = Uint16(remaining);
        rsp.opts |= O_MOVE_NUMBEROFREMAININGSUBOPERATIONS;
    }
    DcmDataset failedList;
    const bool withList = !failedUids.isEmpty();
    if (withList)
        failedList.putAndInsertString(DCM_FailedSOPInstanceUIDList, failedUids.join(QLatin1Char('\\')).toLatin1().constData());
    rsp.DataSetType = withList ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
    return sendDIMSEMessage(presId, &msg, withList ? &failedList : nullptr);
}

// Checks the request before it searches the archive, then hands the whole file list to storeFiles
// together with afterEach, which does the counting. The lambdas below share counts, failedUids,
// cancelled and peerGone, and the code after storeFiles picks the final response from them.
OFCondition MiniPacsScp::handleMove(T_DIMSE_C_MoveRQ& request, T_ASC_PresentationContextID presId)
{
    DcmDataset* identifier = nullptr;
    OFString moveDestination;
    OFCondition cond = receiveMOVERequest(request, presId, identifier, moveDestination);
    if (cond.bad())
        return cond;
    std::unique_ptr<DcmDataset> owned(identifier);
    auto refuse = [&](Uint16 status) { return sendMoveResponse(presId, request, status, MoveCounts{}, -1, {}); };
    if (!peerIsConfiguredNode())
        return refuse(STATUS_MOVE_Refused_NotAuthorized);

    if (const QString key = overlongUidKey(owned.get()); !key.isEmpty()) {
        m_log(QStringLiteral("C-MOVE от %1: в ключе %2 больше %3 UID — запрос отклонён")
                 .arg(peerAeTitle(), key)
                 .arg(minipacs::kMaxUidsPerKey));
        return refuse(STATUS_MOVE_Refused_OutOfResourcesNumberOfMatches);
    }
    const QString destination = QString::fromLatin1(moveDestination.c_str()).trimmed();
    const QString level = tagString(owned.get(), DCM_QueryRetrieveLevel).toUpper();
    if (!levelSupported(level, QLatin1String(request.AffectedSOPClassUID))) {
        m_log(QStringLiteral("C-MOVE от %1: уровень «%2» не поддерживается").arg(peerAeTitle(), level));
        return refuse(STATUS_MOVE_Failed_UnableToProcess);
    }
    Config config = loadConfig();
    // Points into config.servers, so config must stay alive and that list unchanged until
    // storeFiles returns. Setting localAeTitle later does not touch the list.
    const ServerEntry* server = nullptr;
    for (const ServerEntry& entry : config.servers) {
        if (entry.aeTitle.trimmed().compare(destination, Qt::CaseInsensitive) == 0) {
            server = &entry;
            break;
        }
    }
    if (!server) {
        m_log(QStringLiteral("C-MOVE от %1: получатель «%2» неизвестен — добавьте его в «Настройки PACS»")
                 .arg(peerAeTitle(), destination));
        return refuse(STATUS_MOVE_Refused_MoveDestinationUnknown);
    }
    const QList<db::SopInstanceRow> instances = instancesForMove(owned.get(), level);
    const int total = int(instances.size());
    m_log(QStringLiteral("C-MOVE от %1: %2 файлов → %3 (%4:%5)")
             .arg(peerAeTitle())
             .arg(total)
             .arg(destination, server->host)
             .arg(server->port));
    if (total > minipacs::kMaxRetrieveInstances) {
        m_log(QStringLiteral("C-MOVE от %1: больше %2 файлов — запрос отклонён").arg(peerAeTitle()).arg(minipacs::kMaxRetrieveInstances));
        return refuse(STATUS_MOVE_Refused_OutOfResourcesNumberOfMatches);
    }
    if (total == 0)
        return refuse(STATUS_Success);

    config.localAeTitle = m_aeTitle; // the sub-operations come from our own AE title
    // Both lists are filled in step, so index i means the same instance in each. The indexes used
    // below on `files`, up to total - 1, rely on one entry per instance in this order.
    QStringList paths;
    QStringList uids;
    for (const db::SopInstanceRow& row : instances) {
        paths << row.filePath;
        uids << row.sopInstanceUid;
    }
    const std::vector<OutgoingFile> files = describeStoredFiles(paths, uids);

    MoveCounts counts;
    QStringList failedUids;
    QString firstError;
    bool cancelled = false;
    bool peerGone = false;
    auto fail = [&](const OutgoingFile& f, const QString& why) {
        ++counts.failed;
        failedUids << f.sopInstanceUid;
        if (firstError.isEmpty())
            firstError = why;
    };
    // After every sub-operation: a C-CANCEL ends the move; otherwise the requester hears how far it is.
    auto afterEach = [&](int index, const StoreOutcome& outcome) {
        // Full success is tested first, so what delivered() still accepts is counted as stored
        // with a warning. The counters are updated before the cancel check, which keeps this file
        // in the final response.
        if (outcome.answered && outcome.status == STATUS_Success)
            ++counts.completed;
        else if (outcome.delivered())
            ++counts.warning;
        else
            fail(files[size_t(index)], outcome.why);
        if (cancelRequested(presId, request.MessageID)) {
            cancelled = true;
            return false;
        }
        const int remaining = total - index - 1;
        // With 3 files, index 2 leaves 0 remaining and no pending response is sent. A response
        // that cannot be sent is taken to mean the requester is gone, and it ends the move as a
        // cancel does.
        if (remaining > 0 && sendMoveResponse(presId, request, STATUS_Pending, counts, remaining, {}).bad()) {
            peerGone = true;
            return false;
        }
        return true;
    };
    QString openError;
    // Starts at total so that the loop below marks nothing unless storeFiles moves it. With 5
    // files and firstUnsent 3, files 3 and 4 are recorded as failed with openError, and the
    // counters still add up to 5.
    int firstUnsent = total;
    if (!storeFiles(*server, config, files, MoveOrigin{getPeerAETitle(), request.MessageID, QStringLiteral("получатель")}, afterEach, &openError,
                    &firstUnsent)) {
        // The destination cannot be reached: nothing more is tried.
        for (int i = firstUnsent; i < total; ++i)
            fail(files[size_t(i)], openError);
    }
    // Tested before the other outcomes because no final response can be delivered.
    if (peerGone)
        return DIMSE_ILLEGALASSOCIATION; // the requester left: nothing more is sent to anyone

    // A cancel wins over failures: the status is cancel even if some files failed, and failedUids
    // still lists them.
    if (cancelled) {
        m_log(QStringLiteral("C-MOVE на %1 отменён: отправлено %2 из %3").arg(destination).arg(counts.completed + counts.warning).arg(total));
        return sendMoveResponse(presId, request, STATUS_MOVE_Cancel, counts, -1, failedUids);
    }
    if (counts.failed == 0) {
        m_log(QStringLiteral("C-MOVE выполнен: отправлено %1 файлов на %2").arg(total).arg(destination));
        return sendMoveResponse(presId, request,
                                counts.warning == 0 ? STATUS_Success
                                                    : STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures,
                                counts, -1, {});
    }
    // Destination and text go in through one arg call, which replaces both markers in a single
    // pass; a `%2` inside the destination is then not taken for a marker.
    m_log(QStringLiteral("C-MOVE на %1 с ошибкой: %2")
             .arg(destination,
                  QStringLiteral("Отправлено %1 из %2 — не удалось отправить %3 файлов (%4)")
                      .arg(counts.completed + counts.warning)
                      .arg(total)
                      .arg(counts.failed)
                      .arg(firstError)));
    // Warnings count as sent: 0 completed, 1 warning and 4 failed still gives the warning status,
    // while 5 failed out of 5 gives the refusal.
    const bool noneSent = counts.completed + counts.warning == 0;
    return sendMoveResponse(presId, request,
                            noneSent ? STATUS_MOVE_Refused_OutOfResourcesSubOperations
                                     : STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures,
                            counts, -1, failedUids);
}

} // namespace pacs::internal
