// Query (C-FIND) and retrieve (C-MOVE) of the mini PACS, answered from its archive.
#include "pacs/MiniPacs.h"

#include "db/Database.h"
#include "pacs/internal/MiniPacsScp.h"
#include "pacs/internal/send.h"
#include "pacs/pacs.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace pacs {

namespace minipacs {

// Whole-value match that ignores case. An empty query or a lone `*` matches any value, an empty
// one too; a query without `*` and `?` is compared directly; the rest goes through a regular
// expression.
bool matchesWildcard(const QString& value, const QString& query)
{
    if (query.isEmpty() || query == QLatin1String("*"))
        return true;
    if (!query.contains(QLatin1Char('*')) && !query.contains(QLatin1Char('?')))
        return value.compare(query, Qt::CaseInsensitive) == 0;
    // One query is matched against every study of the archive: compile it once per thread.
    thread_local QString lastQuery;
    // Being thread_local, the pair needs no lock when several threads match at once. Both must
    // change together, or a query would be matched with another one's pattern.
    thread_local QRegularExpression re;
    if (query != lastQuery || !re.isValid()) {
        // anchoredPattern makes the expression cover the whole value: `T*` matches `T1` but not
        // `CT`.
        re = QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::wildcardToRegularExpression(
                                    query, QRegularExpression::UnanchoredWildcardConversion)),
                                QRegularExpression::CaseInsensitiveOption);
        re.optimize();
        lastQuery = query;
    }
    return re.match(value).hasMatch();
}

// Exact, case-sensitive test against a backslash-separated list: `MR` is in `CT\MR`, `M` is not.
// An empty query matches anything, but one made of backslashes alone has no parts and matches
// nothing.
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
    // The tolerant comparison lets an IPv4 address equal its IPv6-mapped form, which a socket
    // listening on IPv6 reports for IPv4 peers. An entry that is an address is decided here,
    // without a name lookup.
    if (!direct.isNull())
        return direct.isEqual(peer, QHostAddress::TolerantConversion);
    // fromName blocks until the lookup ends. A failed lookup yields no addresses, so the entry
    // does not match.
    const QHostInfo info = QHostInfo::fromName(configured.trimmed());
    for (const QHostAddress& address : info.addresses()) {
        if (address.isEqual(peer, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

} // namespace

// Gives the value as trimmed text, several values joined by backslashes. A null dataset, an absent
// tag and an empty one all come back as an empty string, so callers cannot tell them apart.
QString MiniPacsScp::tagString(DcmDataset* dataset, const DcmTagKey& tag)
{
    if (!dataset)
        return QString();
    OFString value;
    if (dataset->findAndGetOFStringArray(tag, value).bad())
        return QString();
    return QString::fromUtf8(value.c_str()).trimmed();
}

// Names the first UID key that holds more than kMaxUidsPerKey values, or returns an empty string.
// handleFind, handleMove and handleGet call it before they search the archive, where many lookups
// run once per UID in the request.
QString MiniPacsScp::overlongUidKey(DcmDataset* dataset)
{
    if (!dataset)
        return QString();
    for (const auto& [tag, name] : {std::pair<DcmTagKey, const char*>{DCM_StudyInstanceUID, "StudyInstanceUID"},
                                    {DCM_SeriesInstanceUID, "SeriesInstanceUID"},
                                    {DCM_SOPInstanceUID, "SOPInstanceUID"},
                                    {DCM_SOPClassUID, "SOPClassUID"}}) {
        DcmElement* element = nullptr;
        if (dataset->findAndGetElement(tag, element).good() && element
            && element->getVM() > unsigned(minipacs::kMaxUidsPerKey))
            return QString::fromLatin1(name);
    }
    return QString();
}

// AE title and address must match in the same entry, as a peer can put any title in its
// association request. The title is compared first, so sameHost and its possible name lookup run
// only for entries with that title. A refusal is logged here, so callers just send the status.
bool MiniPacsScp::peerIsConfiguredNode() const
{
    const QString ae = peerAeTitle();
    const QString ip = m_peerAddress;
    for (const ServerEntry& server : loadConfig().servers) {
        if (server.aeTitle.trimmed().compare(ae, Qt::CaseInsensitive) == 0 && sameHost(server.host, ip))
            return true;
    }
    m_log(QStringLiteral("Мини-PACS: запрос от %1 (%2) отклонён — узел не добавлен в «Настройки PACS»").arg(ae, ip));
    return false;
}

// Answers with the keys the request asked for; the caller owns the returned dataset. A key with no
// entry in `keys` goes back empty rather than missing, so the requester finds it in the answer
// without a value.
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
    // The identifying keys are added even if the request left them out. Those that do not apply at
    // this level are skipped by the contains test: patient answers carry no study UID, study
    // answers no series UID.
    QList<DcmTagKey> unique{DCM_StudyInstanceUID, DCM_SeriesInstanceUID};
    if (level == QLatin1String("PATIENT"))
        unique << DCM_PatientID;
    if (level == QLatin1String("IMAGE"))
        unique << DCM_SOPInstanceUID;
    for (const DcmTagKey& tag : unique) {
        if (keys.contains(tag) && !response->tagExists(tag))
            response->putAndInsertString(tag, keys.value(tag).toUtf8().constData());
    }
    return response;
}

// The level is compared as it stands, so callers upper-case it first. PATIENT with a study root
// class is refused; an empty or unknown level is too.
bool MiniPacsScp::levelSupported(const QString& level, const QString& sopClassUid)
{
    const bool patientRoot = sopClassUid == QLatin1String(UID_FINDPatientRootQueryRetrieveInformationModel)
                             || sopClassUid == QLatin1String(UID_MOVEPatientRootQueryRetrieveInformationModel)
                             || sopClassUid == QLatin1String(UID_GETPatientRootQueryRetrieveInformationModel);
    return level == QLatin1String("STUDY") || level == QLatin1String("SERIES") || level == QLatin1String("IMAGE")
           || (patientRoot && level == QLatin1String("PATIENT"));
}

namespace {

Keys patientKeys(const db::StudyRow& study)
{
    return Keys{{DCM_PatientName, study.patientName},
                {DCM_PatientID, study.patientId},
                {DCM_PatientBirthDate, study.birthDate},
                {DCM_PatientSex, study.sex}};
}

// Patient and study keys of a study: answered at its own level and at every level below it.
Keys studyKeys(const db::StudyRow& study, int instances, const QString& aeTitle)
{
    Keys keys = patientKeys(study);
    // The archive row holds a comma-separated list, DICOM separates values by backslash: `CT,MR`
    // becomes `CT\MR`, and empty parts are dropped.
    const QStringList own = study.modalities.split(QLatin1Char(','), Qt::SkipEmptyParts);
    keys.insert({{DCM_StudyDate, study.studyDate},
                 {DCM_StudyTime, study.studyTime},
                 {DCM_StudyDescription, study.studyDescription},
                 {DCM_AccessionNumber, study.accessionNumber},
                 {DCM_StudyID, study.studyId},
                 {DCM_StudyInstanceUID, study.studyInstanceUid},
                 {DCM_ModalitiesInStudy, own.join(QLatin1Char('\\'))},
                 {DCM_NumberOfStudyRelatedSeries, QString::number(study.seriesCount)},
                 {DCM_NumberOfStudyRelatedInstances, QString::number(instances)},
                 {DCM_RetrieveAETitle, aeTitle}});
    return keys;
}

Keys seriesKeys(const db::SeriesRow& series, int instances)
{
    return Keys{{DCM_SeriesInstanceUID, series.seriesInstanceUid},
                {DCM_Modality, series.modality},
                {DCM_SeriesNumber, series.seriesNumber},
                {DCM_SeriesDescription, series.seriesDescription},
                {DCM_BodyPartExamined, series.bodyPartExamined},
                {DCM_NumberOfSeriesRelatedInstances, QString::number(instances)}};
}

// The parts of a backslash-separated list; empty for an empty query (which matches anything).
QSet<QString> uidSet(const QString& query)
{
    const QStringList parts = query.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return QSet<QString>(parts.cbegin(), parts.cend());
}

bool inSet(const QString& value, const QSet<QString>& wanted)
{
    return wanted.isEmpty() || wanted.contains(value);
}

// DICOM time matching: a single value matches a stored time that starts with it; a range "from-to"
// (either end may be missing) compares as text, to the precision the bound is given in.
bool timeMatches(const QString& time, const QString& query)
{
    if (query.isEmpty())
        return true;
    // `10` matches `103000`. For the range `0900-10`, 103000 is cut to 1030 for the lower bound
    // and to 10 for the upper: both hold, so an upper bound of 10 takes in the whole hour. 110000
    // is cut to 11 and falls out.
    const int dash = query.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return time.startsWith(query);
    const QString low = query.left(dash);
    const QString high = query.mid(dash + 1);
    return !time.isEmpty() && (low.isEmpty() || time.left(low.size()) >= low)
           && (high.isEmpty() || time.left(high.size()) <= high);
}

} // namespace

// Returns one key set per answer. SERIES and IMAGE queries first collect candidate series, filter
// them, then for IMAGE go through their instances; STUDY and PATIENT queries start from the rows
// findStudies selects. Without an archive the list is empty, which handleFind reports as a success
// without matches.
QList<Keys> MiniPacsScp::findMatches(DcmDataset* request, const QString& level) const
{
    QList<Keys> matches;
    db::Database* db = archive();
    if (!db)
        return matches;
    auto parts = [&](const DcmTagKey& tag) { return tagString(request, tag).split(QLatin1Char('\\'), Qt::SkipEmptyParts); };
    // Study rows with their SOP instance counts, read once per study.
    QHash<QString, Keys> studyCache;
    // The pointer leads into studyCache and holds only until the next insertion, so the caller
    // copies the keys at once. A study that is not found gives nullptr, and its series is left
    // out.
    auto keysOfStudy = [&](const QString& uid) -> const Keys* {
        auto found = studyCache.find(uid);
        if (found == studyCache.end()) {
            db::StudyQuery one;
            one.studyInstanceUids = {uid};
            const QList<db::StudyRow> rows = db->findStudies(one);
            if (rows.isEmpty())
                return nullptr;
            found = studyCache.insert(uid, studyKeys(rows[0], db->sopInstanceCountsForStudies({uid}).value(uid), m_aeTitle));
        }
        return &found.value();
    };

    if (level == QLatin1String("SERIES") || level == QLatin1String("IMAGE")) {
        const QString studyQuery = tagString(request, DCM_StudyInstanceUID);
        const QString seriesQuery = tagString(request, DCM_SeriesInstanceUID);
        const QString modality = tagString(request, DCM_Modality);
        const QString number = tagString(request, DCM_SeriesNumber);
        const bool image = level == QLatin1String("IMAGE");
        const QString sopQuery = tagString(request, DCM_SOPInstanceUID);
        const QString classQuery = tagString(request, DCM_SOPClassUID);
        const QString instanceNumber = tagString(request, DCM_InstanceNumber);
        // The unique key of the level above is required (hierarchical search); an image query
        // may name its instances instead.
        const bool studyGiven = !studyQuery.isEmpty() && !studyQuery.contains(QLatin1Char('*'))
                                && !studyQuery.contains(QLatin1Char('?'));
        // A study UID with a wildcard counts as not given. An IMAGE query with study `*` and SOP
        // instance 1.2.3 still runs, from the instance; a SERIES query with study `*` returns
        // nothing.
        const bool instancesNamed = image && (!seriesQuery.isEmpty() || !sopQuery.isEmpty());
        if (!studyGiven && !instancesNamed)
            return matches;
        const QStringList studies = studyGiven ? parts(DCM_StudyInstanceUID) : QStringList();
        // The series to look at: those of the studies, or those the query names.
        QList<db::SeriesRow> candidates;
        QHash<QString, int> counts;
        if (!studies.isEmpty()) {
            // The set drops repeated study UIDs, which would otherwise list their series twice.
            for (const QString& studyUid : QSet<QString>(studies.cbegin(), studies.cend())) {
                candidates << db->seriesForStudy(studyUid);
                counts.insert(db->sopInstanceCountsForSeries(studyUid));
            }
        } else {
            QSet<QString> studyUids;
            QList<db::SopInstanceRow> named;
            if (!seriesQuery.isEmpty()) {
                // One instance is enough, as it is only used to learn which study the series
                // belongs to.
                for (const QString& uid : parts(DCM_SeriesInstanceUID))
                    named << db->sopInstancesForSeries(uid).mid(0, 1);
            } else {
                for (const QString& uid : parts(DCM_SOPInstanceUID)) {
                    if (const auto row = db->sopInstance(uid))
                        named << *row;
                }
            }
            for (const db::SopInstanceRow& row : std::as_const(named))
                studyUids.insert(row.studyInstanceUid);
            // The search widens to all series of the studies found, so the filters below must
            // narrow it again to the series or instances named.
            for (const QString& studyUid : std::as_const(studyUids)) {
                candidates << db->seriesForStudy(studyUid);
                counts.insert(db->sopInstanceCountsForSeries(studyUid));
            }
        }
        // Each list is split once: matching stays linear in the number of UIDs asked for.
        const QSet<QString> seriesWanted = uidSet(seriesQuery);
        const QSet<QString> sopWanted = uidSet(sopQuery);
        const QSet<QString> classWanted = uidSet(classQuery);
        for (const db::SeriesRow& series : std::as_const(candidates)) {
            // These tests need only the series row and run before the study is looked up, so a
            // series that is dropped costs no study query.
            if (!inSet(series.seriesInstanceUid, seriesWanted)
                || !minipacs::matchesWildcard(series.modality, modality)
                || !minipacs::matchesWildcard(series.seriesNumber, number))
                continue;
            const Keys* study = keysOfStudy(series.studyInstanceUid);
            if (!study)
                continue;
            // Copied, because series keys are added for this series only; the cached study keys
            // must stay as they are for the next one.
            Keys keys = *study;
            keys.insert(seriesKeys(series, counts.value(series.seriesInstanceUid)));
            if (!image) {
                matches << keys;
                continue;
            }
            for (const db::SopInstanceRow& row : db->sopInstancesForSeries(series.seriesInstanceUid)) {
                QString sopClass = row.sopClassUid;
                if (sopClass.isEmpty()) { // indexed before the class was kept: read it from the file
                    DcmFileFormat file;
                    OFString value;
                    // If the header cannot be read, sopClass stays empty: the instance then
                    // matches only a query without SOP class UIDs and is answered with an empty
                    // class.
                    if (network::readHeader(row.filePath, file, nullptr)
                        && file.getDataset()->findAndGetOFString(DCM_SOPClassUID, value).good())
                        sopClass = QString::fromLatin1(value.c_str());
                }
                // Hides the outer `number`, which is the Series Number asked for; from here on the
                // name means the number of this instance.
                const QString number = QString::number(row.instanceNumber);
                if (!inSet(row.sopInstanceUid, sopWanted) || !inSet(sopClass, classWanted)
                    || !minipacs::matchesWildcard(number, instanceNumber))
                    continue;
                Keys instance = keys;
                instance.insert({{DCM_SOPInstanceUID, row.sopInstanceUid},
                                 {DCM_SOPClassUID, sopClass},
                                 {DCM_InstanceNumber, number},
                                 {DCM_NumberOfFrames, QString::number(row.numberOfFrames)},
                                 {DCM_Rows, QString::number(row.rows)},
                                 {DCM_Columns, QString::number(row.columns)}});
                matches << instance;
            }
        }
        return matches;
    }

    // The archive does the matching: only the studies that match are read from it.
    db::StudyQuery query;
    query.patientName = tagString(request, DCM_PatientName);
    query.patientId = tagString(request, DCM_PatientID);
    // These two are not part of the archive query; they are applied to the rows it returns, at
    // STUDY level only.
    const QString studyId = tagString(request, DCM_StudyID);
    const QString studyTime = tagString(request, DCM_StudyTime);
    // At PATIENT level study keys are left out of the query. A study date in it would hide the
    // patient's other studies and lower the number of related studies.
    if (level != QLatin1String("PATIENT")) {
        query.studyDate = tagString(request, DCM_StudyDate);
        query.studyInstanceUids = parts(DCM_StudyInstanceUID);
        query.accessionNumber = tagString(request, DCM_AccessionNumber);
        query.studyDescription = tagString(request, DCM_StudyDescription);
        for (const QString& modality : parts(DCM_ModalitiesInStudy))
            query.modalities << modality.trimmed();
    }
    QList<db::StudyRow> studies = db->findStudies(query);

    if (level == QLatin1String("PATIENT")) {
        // A patient's studies share its name and ID, so every study of a matching patient is
        // among the matches.
        QHash<QString, int> studiesPerPatient;
        // Counted before the loop below, because a patient's single answer is built at its first
        // study and must already carry the full number.
        for (const db::StudyRow& study : studies)
            ++studiesPerPatient[study.patientId];
        QSet<QString> patientsSeen;
        for (const db::StudyRow& study : studies) {
            if (patientsSeen.contains(study.patientId))
                continue;
            patientsSeen.insert(study.patientId);
            Keys keys = patientKeys(study);
            keys.insert(DCM_NumberOfPatientRelatedStudies, QString::number(studiesPerPatient.value(study.patientId)));
            matches << keys;
        }
        return matches;
    }
    studies.erase(std::remove_if(studies.begin(), studies.end(),
                                 [&](const db::StudyRow& study) {
                                     return !minipacs::matchesWildcard(study.studyId, studyId)
                                            || !timeMatches(study.studyTime, studyTime);
                                 }),
                  studies.end());
    QStringList uids;
    for (const db::StudyRow& study : std::as_const(studies))
        uids << study.studyInstanceUid;
    const QHash<QString, int> instances = db->sopInstanceCountsForStudies(uids);
    for (const db::StudyRow& study : std::as_const(studies))
        matches << studyKeys(study, instances.value(study.studyInstanceUid), m_aeTitle);
    return matches;
}

// Reads the identifier, checks it, collects the matches in one go and then sends one pending
// response per match. Without a match only the final success goes out.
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
    // The conversion above must come before any key is read, since tagString takes the bytes as
    // UTF-8.
    const QString level = tagString(owned.get(), DCM_QueryRetrieveLevel).toUpper();
    if (const QString key = overlongUidKey(owned.get()); !key.isEmpty()) {
        m_log(QStringLiteral("C-FIND от %1: в ключе %2 больше %3 UID — запрос отклонён")
                 .arg(peerAeTitle(), key)
                 .arg(minipacs::kMaxUidsPerKey));
        return sendFINDResponse(presId, request.MessageID, sopClass, nullptr, STATUS_FIND_Refused_OutOfResources);
    }
    if (!levelSupported(level, QString::fromLatin1(sopClass.c_str()))) {
        m_log(QStringLiteral("C-FIND от %1: уровень «%2» не поддерживается").arg(peerAeTitle(), level));
        return sendFINDResponse(presId, request.MessageID, sopClass, nullptr, STATUS_FIND_Failed_UnableToProcess);
    }
    const QList<Keys> matches = findMatches(owned.get(), level);
    m_log(QStringLiteral("C-FIND от %1 (%2): найдено %3").arg(peerAeTitle(), level).arg(matches.size()));
    for (const Keys& keys : matches) {
        // A C-CANCEL ends the answers early.
        if (cancelRequested(presId, request.MessageID))
            return sendFINDResponse(presId, request.MessageID, sopClass, nullptr, STATUS_FIND_Cancel);
        std::unique_ptr<DcmDataset> response(buildFindResponse(owned.get(), level, keys));
        // On a failed send no final response is tried, and the error goes back to the caller. The
        // dataset belongs to `response` and is freed in each round.
        cond = sendFINDResponse(presId, request.MessageID, sopClass, response.get(), STATUS_Pending);
        if (cond.bad())
            return cond;
    }
    return sendFINDResponse(presId, request.MessageID, sopClass, nullptr, STATUS_Success);
}

} // namespace internal

} // namespace pacs
