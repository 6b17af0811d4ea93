// Query (C-FIND) and retrieve (C-MOVE) of the mini PACS, answered from its archive.
#include "pacs/MiniPacs.h"

#include "db/Database.h"
#include "pacs/internal/MiniPacsScp.h"
#include "pacs/internal/send.h"
#include "pacs/pacs.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSet>

namespace pacs {

namespace minipacs {

bool matchesWildcard(const QString& value, const QString& query)
{
    if (query.isEmpty() || query == QLatin1String("*"))
        return true;
    if (!query.contains(QLatin1Char('*')) && !query.contains(QLatin1Char('?')))
        return value.compare(query, Qt::CaseInsensitive) == 0;
    // One query is matched against every study of the archive: compile it once per thread.
    thread_local QString lastQuery;
    thread_local QRegularExpression re;
    if (query != lastQuery || !re.isValid()) {
        re = QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::wildcardToRegularExpression(
                                    query, QRegularExpression::UnanchoredWildcardConversion)),
                                QRegularExpression::CaseInsensitiveOption);
        re.optimize();
        lastQuery = query;
    }
    return re.match(value).hasMatch();
}

bool matchesList(const QString& value, const QString& query)
{
    if (query.isEmpty())
        return true;
    return query.split(QLatin1Char('\\'), Qt::SkipEmptyParts).contains(value);
}

} // namespace minipacs

namespace internal {

namespace {

using Keys = QMap<DcmTagKey, QString>;

bool sameHost(const QString& configured, const QString& peerIp)
{
    const QHostAddress peer(peerIp);
    if (peer.isNull())
        return false;
    QHostAddress direct(configured.trimmed());
    if (!direct.isNull())
        return direct.isEqual(peer, QHostAddress::TolerantConversion);
    const QHostInfo info = QHostInfo::fromName(configured.trimmed());
    for (const QHostAddress& address : info.addresses()) {
        if (address.isEqual(peer, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

} // namespace

QString MiniPacsScp::tagString(DcmDataset* dataset, const DcmTagKey& tag)
{
    if (!dataset)
        return QString();
    OFString value;
    if (dataset->findAndGetOFStringArray(tag, value).bad())
        return QString();
    return QString::fromUtf8(value.c_str()).trimmed();
}

bool MiniPacsScp::peerIsConfiguredNode() const
{
    const QString ae = peerAeTitle();
    const QString ip = peerAddress_;
    for (const ServerEntry& server : loadConfig().servers) {
        if (server.aeTitle.trimmed().compare(ae, Qt::CaseInsensitive) == 0 && sameHost(server.host, ip))
            return true;
    }
    log_(QStringLiteral("Мини-PACS: запрос от %1 (%2) отклонён — узел не добавлен в «Настройки PACS»").arg(ae, ip));
    return false;
}

DcmDataset* MiniPacsScp::buildFindResponse(DcmDataset* request, const QString& level, const Keys& keys) const
{
    auto* response = new DcmDataset;
    response->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    response->putAndInsertString(DCM_QueryRetrieveLevel, level.toUtf8().constData());
    for (unsigned long i = 0; request && i < request->card(); ++i) {
        const DcmTagKey tag = request->getElement(i)->getTag();
        if (tag == DCM_SpecificCharacterSet || tag == DCM_QueryRetrieveLevel)
            continue;
        const auto found = keys.constFind(tag);
        if (found != keys.constEnd())
            response->putAndInsertString(tag, found.value().toUtf8().constData());
        else
            response->insertEmptyElement(tag, OFTrue);
    }
    QList<DcmTagKey> unique{DCM_StudyInstanceUID, DCM_SeriesInstanceUID};
    if (level == QLatin1String("PATIENT"))
        unique << DCM_PatientID;
    for (const DcmTagKey& tag : unique) {
        if (keys.contains(tag) && !response->tagExists(tag))
            response->putAndInsertString(tag, keys.value(tag).toUtf8().constData());
    }
    return response;
}

QList<Keys> MiniPacsScp::findMatches(DcmDataset* request, const QString& level) const
{
    QList<Keys> matches;
    if (level == QLatin1String("SERIES")) {
        const QString studyQuery = tagString(request, DCM_StudyInstanceUID);
        const QString seriesQuery = tagString(request, DCM_SeriesInstanceUID);
        const QString modality = tagString(request, DCM_Modality);
        const QString number = tagString(request, DCM_SeriesNumber);
        if (studyQuery.isEmpty() || studyQuery.contains(QLatin1Char('*')))
            return matches;
        for (const QString& studyUid : studyQuery.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
            for (const db::SeriesRow& series : archive()->seriesForStudy(studyUid)) {
                if (!minipacs::matchesList(series.seriesInstanceUid, seriesQuery)
                    || !minipacs::matchesWildcard(series.modality, modality)
                    || !minipacs::matchesWildcard(series.seriesNumber, number))
                    continue;
                matches << Keys{{DCM_StudyInstanceUID, studyUid},
                                {DCM_SeriesInstanceUID, series.seriesInstanceUid},
                                {DCM_Modality, series.modality},
                                {DCM_SeriesNumber, series.seriesNumber},
                                {DCM_SeriesDescription, series.seriesDescription},
                                {DCM_BodyPartExamined, series.bodyPartExamined},
                                {DCM_NumberOfSeriesRelatedInstances, QString::number(series.instanceCount)},
                                {DCM_RetrieveAETitle, aeTitle_}};
            }
        }
        return matches;
    }

    // The archive does the matching: only the studies that match are read from it.
    db::StudyQuery query;
    query.patientName = tagString(request, DCM_PatientName);
    query.patientId = tagString(request, DCM_PatientID);
    if (level != QLatin1String("PATIENT")) {
        query.studyDate = tagString(request, DCM_StudyDate);
        query.studyInstanceUids = tagString(request, DCM_StudyInstanceUID).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        query.accessionNumber = tagString(request, DCM_AccessionNumber);
        query.studyDescription = tagString(request, DCM_StudyDescription);
        for (const QString& modality : tagString(request, DCM_ModalitiesInStudy).split(QLatin1Char('\\'), Qt::SkipEmptyParts))
            query.modalities << modality.trimmed();
    }
    const QList<db::StudyRow> studies = archive()->findStudies(query);

    if (level == QLatin1String("PATIENT")) {
        // A patient's studies share its name and ID, so every study of a matching patient is
        // among the matches.
        QHash<QString, int> studiesPerPatient;
        for (const db::StudyRow& study : studies)
            ++studiesPerPatient[study.patientId];
        QSet<QString> patientsSeen;
        for (const db::StudyRow& study : studies) {
            if (patientsSeen.contains(study.patientId))
                continue;
            patientsSeen.insert(study.patientId);
            matches << Keys{{DCM_PatientName, study.patientName},
                            {DCM_PatientID, study.patientId},
                            {DCM_PatientBirthDate, study.birthDate},
                            {DCM_PatientSex, study.sex},
                            {DCM_NumberOfPatientRelatedStudies, QString::number(studiesPerPatient.value(study.patientId))}};
        }
        return matches;
    }
    for (const db::StudyRow& study : studies) {
        const QStringList own = study.modalities.split(QLatin1Char(','), Qt::SkipEmptyParts);
        matches << Keys{{DCM_PatientName, study.patientName},
                        {DCM_PatientID, study.patientId},
                        {DCM_PatientBirthDate, study.birthDate},
                        {DCM_PatientSex, study.sex},
                        {DCM_StudyDate, study.studyDate},
                        {DCM_StudyTime, study.studyTime},
                        {DCM_StudyDescription, study.studyDescription},
                        {DCM_AccessionNumber, study.accessionNumber},
                        {DCM_StudyInstanceUID, study.studyInstanceUid},
                        {DCM_ModalitiesInStudy, own.join(QLatin1Char('\\'))},
                        {DCM_NumberOfStudyRelatedSeries, QString::number(study.seriesCount)},
                        {DCM_NumberOfStudyRelatedInstances, QString::number(study.instanceCount)},
                        {DCM_RetrieveAETitle, aeTitle_}};
    }
    return matches;
}

OFCondition MiniPacsScp::handleFind(T_DIMSE_C_FindRQ& request, T_ASC_PresentationContextID presId)
{
    DcmDataset* identifier = nullptr;
    OFCondition cond = receiveFINDRequest(request, presId, identifier);
    if (cond.bad())
        return cond;
    std::unique_ptr<DcmDataset> owned(identifier);
    const OFString sopClass = request.AffectedSOPClassUID;
    if (!peerIsConfiguredNode())
        return sendFINDResponse(presId, request.MessageID, sopClass, nullptr, STATUS_MOVE_Refused_NotAuthorized);
    // Values compare as text: a request in any character set is read as UTF-8, like the archive.
    owned->convertToUTF8();
    const QString level = tagString(owned.get(), DCM_QueryRetrieveLevel).toUpper();
    if (level != QLatin1String("PATIENT") && level != QLatin1String("STUDY") && level != QLatin1String("SERIES")) {
        log_(QStringLiteral("C-FIND от %1: уровень «%2» не поддерживается").arg(peerAeTitle(), level));
        return sendFINDResponse(presId, request.MessageID, sopClass, nullptr, STATUS_FIND_Failed_UnableToProcess);
    }
    const QList<Keys> matches = findMatches(owned.get(), level);
    log_(QStringLiteral("C-FIND от %1 (%2): найдено %3").arg(peerAeTitle(), level).arg(matches.size()));
    for (const Keys& keys : matches) {
        std::unique_ptr<DcmDataset> response(buildFindResponse(owned.get(), level, keys));
        cond = sendFINDResponse(presId, request.MessageID, sopClass, response.get(), STATUS_Pending);
        if (cond.bad())
            return cond;
    }
    return sendFINDResponse(presId, request.MessageID, sopClass, nullptr, STATUS_Success);
}

QStringList MiniPacsScp::filesForMoveIdentifier(DcmDataset* identifier, const QString& level) const
{
    QStringList files;
    QSet<QString> seen;
    auto add = [&](const QString& path) {
        if (!seen.contains(path)) {
            seen.insert(path);
            files << path;
        }
    };
    if (level == QLatin1String("SERIES")) {
        for (const QString& uid : tagString(identifier, DCM_SeriesInstanceUID).split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
            for (const db::InstanceRow& row : archive()->instancesForSeries(uid))
                add(row.filePath);
        }
    } else if (level == QLatin1String("PATIENT")) {
        const QString patientId = tagString(identifier, DCM_PatientID);
        if (patientId.isEmpty())
            return files;
        db::StudyQuery query;
        query.patientId = patientId;
        for (const db::StudyRow& study : archive()->findStudies(query)) {
            if (study.patientId == patientId) {
                for (const QString& path : archive()->instanceFilePathsForStudy(study.studyInstanceUid))
                    add(path);
            }
        }
    } else {
        for (const QString& uid : tagString(identifier, DCM_StudyInstanceUID).split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
            for (const QString& path : archive()->instanceFilePathsForStudy(uid))
                add(path);
        }
    }
    return files;
}

OFCondition MiniPacsScp::handleMove(T_DIMSE_C_MoveRQ& request, T_ASC_PresentationContextID presId)
{
    DcmDataset* identifier = nullptr;
    OFString moveDestination;
    OFCondition cond = receiveMOVERequest(request, presId, identifier, moveDestination);
    if (cond.bad())
        return cond;
    std::unique_ptr<DcmDataset> owned(identifier);
    const OFString sopClass = request.AffectedSOPClassUID;
    const Uint16 messageId = request.MessageID;
    auto respond = [&](Uint16 status, int remaining, int completed, int failed) {
        return sendMOVEResponse(presId, messageId, sopClass, nullptr, status, nullptr, Uint16(qMax(0, remaining)),
                                Uint16(completed), Uint16(failed), 0);
    };
    if (!peerIsConfiguredNode())
        return respond(STATUS_MOVE_Refused_NotAuthorized, 0, 0, 0);

    const QString destination = QString::fromLatin1(moveDestination.c_str()).trimmed();
    const QString level = tagString(owned.get(), DCM_QueryRetrieveLevel).toUpper();
    Config config = loadConfig();
    const ServerEntry* server = nullptr;
    for (const ServerEntry& entry : config.servers) {
        if (entry.aeTitle.trimmed().compare(destination, Qt::CaseInsensitive) == 0) {
            server = &entry;
            break;
        }
    }
    if (!server) {
        log_(QStringLiteral("C-MOVE от %1: получатель «%2» неизвестен — добавьте его в «Настройки PACS»")
                 .arg(peerAeTitle(), destination));
        return respond(STATUS_MOVE_Refused_MoveDestinationUnknown, 0, 0, 0);
    }
    const QStringList files = filesForMoveIdentifier(owned.get(), level);
    log_(QStringLiteral("C-MOVE от %1: %2 файлов → %3 (%4:%5)")
             .arg(peerAeTitle())
             .arg(files.size())
             .arg(destination, server->host)
             .arg(server->port));
    if (files.isEmpty())
        return respond(STATUS_Success, 0, 0, 0);

    config.localAeTitle = aeTitle_; // the sub-operations come from our own AE title
    SendProgress last;
    last.total = int(files.size());
    QString error;
    const bool ok = sendFiles(*server, config, files, &error, [&](const SendProgress& p) {
        last = p;
        if (p.total - p.processed > 0)
            respond(STATUS_Pending, p.total - p.processed, p.sent, p.failed);
    });
    if (ok) {
        log_(QStringLiteral("C-MOVE выполнен: отправлено %1 файлов на %2").arg(files.size()).arg(destination));
        return respond(STATUS_Success, 0, int(files.size()), 0);
    }
    log_(QStringLiteral("C-MOVE на %1 с ошибкой: %2").arg(destination, error));
    // Files never tried (the association failed) count as failed too.
    const int failed = int(files.size()) - last.sent;
    return respond(last.processed > 0 ? STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures
                                      : STATUS_MOVE_Refused_OutOfResourcesSubOperations,
                   0, last.sent, failed);
}

} // namespace internal

} // namespace pacs
