// Retrieve (C-MOVE) of the mini PACS: the instances asked for are sent to a configured node on
// sub-associations of our own, each file in the transfer syntax it is stored in or, where the
// toolkit can convert it, in an uncompressed one; a C-CANCEL stops the move between two files.
#include "pacs/MiniPacs.h"

#include "db/Database.h"
#include "dicom/dicom.h"
#include "dicom/internal/toolkit.h"
#include "pacs/internal/GuardedScu.h"
#include "pacs/internal/MiniPacsScp.h"
#include "pacs/pacs.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QSet>

#include <poll.h>

#include <map>
#include <thread>
#include <string>

namespace pacs::internal {

namespace {

// The toolkit numbers presentation contexts with odd bytes: at most 128 per association.
constexpr int kMaxContexts = 128;

bool isLittleEndian(const std::string& syntax)
{
    return syntax == UID_LittleEndianExplicitTransferSyntax || syntax == UID_LittleEndianImplicitTransferSyntax;
}

void setSyntax(MoveFile& f, const char* sopClass, const char* syntax)
{
    const DcmXfer stored(syntax);
    f.sopClass = sopClass;
    f.syntax = syntax;
    // HTJ2K, unknown to the toolkit, converts as the JPEG 2000 syntax its pixels are read as.
    const E_TransferSyntax highThroughput = dicom::highThroughputJ2kAs(QString::fromLatin1(syntax));
    if (highThroughput != EXS_Unknown)
        f.convertible = DcmCodecList::canChangeCoding(highThroughput, EXS_LittleEndianExplicit);
    else
        f.convertible = !stored.isEncapsulated()
                        || DcmCodecList::canChangeCoding(stored.getXfer(), EXS_LittleEndianExplicit);
}

} // namespace

MoveFile describeStoredFile(const QString& path, const QString& sopInstanceUid)
{
    MoveFile f{path, sopInstanceUid, {}, {}, false};
    // The file meta group says what is needed, behind the nesting guard; a move of a whole study
    // then costs no parse of each data set before the one that sends it.
    if (dicom::exceedsSequenceDepth(path))
        return f;
    DcmFileFormat meta;
    OFString sopClass;
    OFString syntax;
    // Not the load's status: the toolkit reports a meta group naming a syntax it does not know
    // (HTJ2K) as missing, but keeps what it read.
    meta.loadFile(OFFilename(dicom::toToolkitPath(path).constData()), EXS_Unknown, EGL_noChange, 256, ERM_metaOnly);
    if (meta.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass).good() && !sopClass.empty()
        && meta.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax).good() && !syntax.empty()) {
        setSyntax(f, sopClass.c_str(), syntax.c_str());
        return f;
    }
    // Without file meta information: the data set's own class and encoding.
    DcmFileFormat file;
    if (!network::readHeader(path, file, nullptr)
        || file.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass).bad() || sopClass.empty())
        return f;
    setSyntax(f, sopClass.c_str(), DcmXfer(file.getDataset()->getOriginalXfer()).getXferID());
    return f;
}

namespace {

// The presentation contexts a file needs: its stored syntax, and the uncompressed pair where it
// is stored so or can be converted.
std::vector<std::pair<std::string, OFList<OFString>>> contextsFor(const MoveFile& f)
{
    std::vector<std::pair<std::string, OFList<OFString>>> out;
    if (f.sopClass.empty())
        return out;
    if (!isLittleEndian(f.syntax)) {
        OFList<OFString> own;
        own.push_back(f.syntax.c_str());
        out.emplace_back(f.sopClass + '|' + f.syntax, own);
    }
    if (f.convertible || isLittleEndian(f.syntax))
        out.emplace_back(f.sopClass + "|LE", network::uncompressedTransferSyntaxes());
    return out;
}

} // namespace

bool MiniPacsScp::cancelRequested(T_ASC_PresentationContextID presId, Uint16 messageId)
{
    if (m_peerSocket >= 0) {
        pollfd waiting{m_peerSocket, POLLIN, 0};
        if (::poll(&waiting, 1, 0) <= 0)
            return false; // nothing sent: no C-CANCEL (a closed connection reads as data)
    }
    return checkForCANCEL(presId, messageId).good();
}

QList<db::SopInstanceRow> MiniPacsScp::instancesForMove(DcmDataset* identifier, const QString& level) const
{
    QList<db::SopInstanceRow> rows;
    QSet<QString> seen;
    auto add = [&](const QList<db::SopInstanceRow>& found) {
        for (const db::SopInstanceRow& row : found) {
            if (!seen.contains(row.sopInstanceUid)) {
                seen.insert(row.sopInstanceUid);
                rows << row;
            }
        }
    };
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
    // The headers of a large study are read by a few threads at once: the first file goes out sooner.
    std::vector<MoveFile> files(size_t(total), MoveFile{});
    {
        const int workers = qBound(1, total / 64, 4);
        std::vector<std::thread> readers;
        for (int w = 0; w < workers; ++w)
            readers.emplace_back([&, w] {
                for (int i = w; i < total; i += workers)
                    files[i] = describeStoredFile(instances[i].filePath, instances[i].sopInstanceUid);
            });
        for (std::thread& reader : readers)
            reader.join();
    }

    MoveCounts counts;
    QStringList failedUids;
    QString firstError;
    bool cancelled = false;
    bool peerGone = false;
    int processed = 0;
    auto fail = [&](const MoveFile& f, const QString& why) {
        ++counts.failed;
        failedUids << f.sopInstanceUid;
        if (firstError.isEmpty())
            firstError = why;
    };
    // After every sub-operation: a C-CANCEL ends the move; otherwise the requester hears how far it is.
    auto afterOne = [&]() {
        ++processed;
        if (cancelRequested(presId, request.MessageID)) {
            cancelled = true;
            return false;
        }
        if (total - processed > 0
            && sendMoveResponse(presId, request, STATUS_Pending, counts, total - processed, {}).bad()) {
            peerGone = true;
            return false;
        }
        return true;
    };

    int next = 0;
    while (next < total && !cancelled && !peerGone) {
        // One association for as many files in a row as its contexts allow.
        std::map<std::string, OFList<OFString>> contexts;
        int end = next;
        while (end < total) {
            auto needed = contextsFor(files[end]);
            std::map<std::string, OFList<OFString>> grown = contexts;
            for (auto& [key, syntaxes] : needed)
                grown.emplace(key, syntaxes);
            if (int(grown.size()) > kMaxContexts && end > next)
                break;
            contexts.swap(grown);
            ++end;
        }
        SecureSCU scu;
        QString error;
        bool open = !contexts.empty() && applyIdentity(scu, *server, config, &error);
        if (open) {
            scu.setDatasetConversionMode(OFTrue);
            for (const auto& [key, syntaxes] : contexts)
                scu.addPresentationContext(OFString(key.substr(0, key.find('|')).c_str()), syntaxes, ASC_SC_ROLE_DEFAULT);
            bool noContext = false;
            open = openAssociation(scu, &error, &noContext);
            if (noContext)
                error = network::conditionText(NET_EC_NoAcceptablePresentationContexts);
        }
        if (contexts.empty())
            error = QStringLiteral("файлы не читаются");
        for (; next < end && !cancelled && !peerGone; ++next) {
            const MoveFile& f = files[next];
            if (!open || !scu.isConnected()) {
                fail(f, error.isEmpty() ? QStringLiteral("соединение с получателем прервано") : error);
            } else if (f.sopClass.empty()) {
                fail(f, QStringLiteral("файл не читается: %1").arg(f.path));
            } else {
                T_ASC_PresentationContextID pcid = scu.findPresentationContextID(f.sopClass.c_str(), f.syntax.c_str());
                if (pcid == 0 && f.convertible) {
                    pcid = scu.findPresentationContextID(f.sopClass.c_str(), UID_LittleEndianExplicitTransferSyntax);
                    if (pcid == 0)
                        pcid = scu.findPresentationContextID(f.sopClass.c_str(), UID_LittleEndianImplicitTransferSyntax);
                }
                Uint16 status = 0xFFFF;
                const OFCondition sent =
                    pcid == 0 ? OFCondition(NET_EC_NoAcceptablePresentationContexts)
                              : network::sendStoredFile(scu, pcid, f.path, status, getPeerAETitle(), request.MessageID);
                // A destination that aborted or went silent takes no more files: the rest of
                // the batch fails without further tries.
                if (sent == DUL_PEERABORTEDASSOCIATION || sent == DUL_PEERREQUESTEDRELEASE || sent == DUL_NETWORKCLOSED
                    || sent == DUL_READTIMEOUT || sent == DIMSE_NODATAAVAILABLE || sent == DIMSE_READPDVFAILED) {
                    open = false;
                    error = network::conditionText(sent);
                }
                if (sent.good() && status == STATUS_Success)
                    ++counts.completed;
                else if (sent.good() && (status & 0xF000) == 0xB000)
                    ++counts.warning;
                else
                    fail(f, sent.bad() ? network::conditionText(sent)
                                       : QStringLiteral("получатель ответил статусом 0x%1").arg(status, 4, 16, QLatin1Char('0')));
            }
            if (!afterOne()) {
                ++next;
                break;
            }
        }
        if (open && scu.isConnected())
            scu.releaseAssociation();
        else if (scu.isConnected())
            scu.abortAssociation();
    }
    if (peerGone)
        return DIMSE_ILLEGALASSOCIATION; // the requester left: nothing more is sent to anyone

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
    m_log(QStringLiteral("C-MOVE на %1 с ошибкой: %2")
             .arg(destination,
                  QStringLiteral("Отправлено %1 из %2 — не удалось отправить %3 файлов (%4)")
                      .arg(counts.completed + counts.warning)
                      .arg(total)
                      .arg(counts.failed)
                      .arg(firstError)));
    const bool noneSent = counts.completed + counts.warning == 0;
    return sendMoveResponse(presId, request,
                            noneSent ? STATUS_MOVE_Refused_OutOfResourcesSubOperations
                                     : STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures,
                            counts, -1, failedUids);
}

} // namespace pacs::internal
