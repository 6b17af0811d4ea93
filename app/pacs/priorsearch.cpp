#include "priorsearch.h"

#include "PacsSearch.h"
#include "db/Database.h"
#include "db/priorcandidate.h"
#include "db/StudyQuery.h"
#include "pacs/PacsClient.h"

#include <QDate>

#include <algorithm>

using dicom::hanging::StudyCandidate;

namespace priorsearch {

namespace {

// Nodes' study answers have no body part; the series of this many of the latest answers sharing
// a modality with the current study are asked for it, so that the same body part still ranks first.
constexpr int kBodyPartLookups = 3;

StudyCandidate fromNode(const pacs::StudyResult& s)
{
    StudyCandidate c;
    c.studyUid = s.studyInstanceUid.trimmed();
    c.patientId = s.patientId;
    c.patientName = s.patientName;
    c.birthDate = s.patientBirthDate;
    c.studyDate = s.studyDate;
    c.studyTime = s.studyTime;
    c.modalities = s.modalitiesInStudy.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    c.description = s.studyDescription;
    return c;
}

bool sharesModality(const StudyCandidate& a, const StudyCandidate& b)
{
    for (const QString& m : a.modalities) {
        for (const QString& n : b.modalities) {
            if (m.trimmed().compare(n.trimmed(), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

void fillBodyParts(const StudyCandidate& current, Outcome* out, const pacs::Config& config)
{
    if (current.bodyPart.trimmed().isEmpty())
        return;
    QList<int> asked;
    for (int i = 0; i < out->candidates.size(); ++i) {
        const StudyCandidate& c = out->candidates.at(i);
        if (!out->sources.at(i).local && c.bodyPart.isEmpty() && c.studyDate < current.studyDate
            && sharesModality(current, c))
            asked << i;
    }
    std::sort(asked.begin(), asked.end(), [out](int a, int b) {
        return out->candidates.at(a).studyDate + out->candidates.at(a).studyTime
             > out->candidates.at(b).studyDate + out->candidates.at(b).studyTime;
    });
    for (int k = 0; k < asked.size() && k < kBodyPartLookups; ++k) {
        StudyCandidate& c = out->candidates[asked.at(k)];
        QString error; // a study whose series cannot be listed keeps no body part: it only ranks lower
        for (const pacs::SeriesResult& s :
             pacs::PacsClient::findSeries(out->sources.at(asked.at(k)).server, config, c.studyUid, &error)) {
            if (!s.bodyPartExamined.trimmed().isEmpty() && current.modalities.contains(s.modality, Qt::CaseInsensitive)) {
                c.bodyPart = s.bodyPartExamined.trimmed();
                break;
            }
        }
    }
}

} // namespace

StudyCandidate archivedStudy(const db::Database& archive, const QString& studyUid)
{
    db::StudyQuery query;
    query.studyInstanceUids = {studyUid};
    const QList<db::StudyRow> rows = archive.findStudies(query);
    return rows.isEmpty() ? StudyCandidate() : db::priorCandidate(archive, rows.constFirst());
}

QList<StudyCandidate> localCandidates(const db::Database& archive, const StudyCandidate& current)
{
    QList<StudyCandidate> out;
    for (const db::StudyRow& row : archive.studiesForPatient(current.patientId.trimmed(), current.studyUid))
        out << db::priorCandidate(archive, row);
    return out;
}

pacs::StudyFilter nodeFilter(const StudyCandidate& current, bool matchNameAndBirthDate)
{
    pacs::StudyFilter f;
    f.patientId = current.patientId.trimmed();
    if (matchNameAndBirthDate) {
        f.patientName = current.patientName.trimmed();
        f.patientBirthDate = current.birthDate.trimmed();
    }
    return f;
}

QList<pacs::ServerEntry> searchedNodes(const pacs::Config& config)
{
    QList<pacs::ServerEntry> nodes;
    for (const pacs::ServerEntry& s : config.servers) {
        if (s.searchPriors)
            nodes << s;
    }
    return nodes;
}

Outcome search(const StudyCandidate& current, const QList<StudyCandidate>& local, const pacs::Config& config)
{
    Outcome out;
    for (const StudyCandidate& c : local) {
        out.candidates << c;
        out.sources << Source{};
    }
    const QString patientId = current.patientId.trimmed();
    // Without a Patient ID nothing is the same patient's: no node is asked.
    const QList<pacs::ServerEntry> nodes = patientId.isEmpty() ? QList<pacs::ServerEntry>() : searchedNodes(config);
    const pacs::StudyFilter filter = nodeFilter(current, config.priorsMatchNameAndBirthDate);
    for (const pacs::ServerEntry& node : nodes) {
        QString error;
        for (const pacs::StudyResult& s : pacs::PacsClient::findStudies(node, config, filter, &error)) {
            // Another Patient ID is another patient, whatever the name says.
            if (s.patientId.trimmed() != patientId)
                continue;
            out.candidates << fromNode(s);
            out.sources << Source{false, node};
        }
        if (!error.isEmpty())
            out.errors << QStringLiteral("%1: %2").arg(pacssearch::serverShortName(node), error);
    }
    fillBodyParts(current, &out, config);
    dicom::hanging::PriorOptions options;
    options.requireSameName = config.priorsMatchNameAndBirthDate;
    options.requireSameBirthDate = config.priorsMatchNameAndBirthDate;
    out.choice = dicom::hanging::choosePrior(current, out.candidates, options);
    return out;
}

Outcome searchWithArchiveFile(const QString& studyUid, const QString& archivePath, const pacs::Config& config)
{
    StudyCandidate current;
    QList<StudyCandidate> local;
    QString error;
    {
        db::Database archive;
        if (archive.openForReading(archivePath)) {
            current = archivedStudy(archive, studyUid);
            local = localCandidates(archive, current);
        } else {
            error = archive.lastError();
        }
    }
    if (current.studyUid.isEmpty()) {
        Outcome out;
        out.choice.reason = error.isEmpty() ? QStringLiteral("Исследования нет в архиве: предыдущее не подбирается")
                                            : QStringLiteral("Архив не читается: %1").arg(error);
        return out;
    }
    return search(current, local, config);
}

} // namespace priorsearch
