#include "priorsearch.h"

#include "PacsSearch.h"
#include "db/Database.h"
#include "db/priorcandidate.h"
#include "db/StudyQuery.h"
#include "pacs/PacsClient.h"
#include "dicom/HangingProtocol.h"
#include "dicom/PriorRelevance.h"

#include <QDate>
#include <QSet>

#include <algorithm>
#include <numeric>

using dicom::hanging::StudyCandidate;

namespace priorsearch {

namespace {

// Nodes' study answers have no body part; the series of this many of the latest answers of the
// current study's family whose descriptions name no region are asked for it, so that the same
// region still ranks first and another region is left out. Each study is asked once, whichever
// nodes listed it.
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
    for (QString& m : c.modalities)
        m = m.trimmed().toUpper();
    c.description = s.studyDescription;
    return c;
}

bool sharesFamily(const StudyCandidate& a, const StudyCandidate& b)
{
    for (const QString& m : a.modalities) {
        if (!dicom::hanging::isImageModality(m))
            continue;
        for (const QString& n : b.modalities) {
            if (dicom::hanging::isImageModality(n)
                && dicom::hanging::modalityFamily(m) == dicom::hanging::modalityFamily(n))
                return true;
        }
    }
    return false;
}

void fillBodyParts(const StudyCandidate& current, Outcome* out, const pacs::Config& config)
{
    if (!dicom::hanging::regionsOfStudy(current))
        return; // nothing to compare a region with
    QList<int> asked;
    for (int i = 0; i < out->candidates.size(); ++i) {
        const StudyCandidate& c = out->candidates.at(i);
        if (!out->sources.at(i).local && c.studyDate <= current.studyDate && sharesFamily(current, c)
            && !dicom::hanging::regionsOfStudy(c))
            asked << i;
    }
    std::stable_sort(asked.begin(), asked.end(), [out](int a, int b) {
        return out->candidates.at(a).studyDate + out->candidates.at(a).studyTime
             > out->candidates.at(b).studyDate + out->candidates.at(b).studyTime;
    });
    for (int k = 0; k < asked.size() && k < kBodyPartLookups; ++k) {
        StudyCandidate& c = out->candidates[asked.at(k)];
        QString error; // a study whose series cannot be listed stays of unknown region: it only ranks lower
        for (const pacs::SeriesResult& s :
             pacs::PacsClient::findSeries(out->sources.at(asked.at(k)).server, config, c.studyUid, &error)) {
            if (!dicom::hanging::isImageModality(s.modality))
                continue;
            if (c.bodyPart.isEmpty())
                c.bodyPart = s.bodyPartExamined.trimmed();
            if (!s.seriesDescription.trimmed().isEmpty())
                c.seriesDescriptions << s.seriesDescription.trimmed();
        }
    }
}

// The latest kMaxNodeAnswers of a node's answers, in the node's order: a node that lists
// thousands of studies under one Patient ID costs no more than a patient's real history.
QList<StudyCandidate> newestAnswers(QList<StudyCandidate> answers)
{
    if (answers.size() <= kMaxNodeAnswers)
        return answers;
    QList<int> order(answers.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&answers](int a, int b) {
        return answers.at(a).studyDate + answers.at(a).studyTime > answers.at(b).studyDate + answers.at(b).studyTime;
    });
    order.resize(kMaxNodeAnswers);
    std::sort(order.begin(), order.end());
    QList<StudyCandidate> kept;
    kept.reserve(kMaxNodeAnswers);
    for (int i : std::as_const(order))
        kept << std::move(answers[i]);
    return kept;
}

} // namespace

bool awaitsImages(const StudyCandidate& current)
{
    return !current.studyUid.isEmpty() && !current.modalities.isEmpty()
           && std::none_of(current.modalities.begin(), current.modalities.end(), dicom::hanging::isImageModality);
}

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
    // One entry per study, whoever else answers for it: an archive copy, else the first node in
    // the list (two nodes of one archive, DIMSE and DICOMweb, answer with the same studies).
    QSet<QString> listed{current.studyUid.trimmed()};
    for (const StudyCandidate& c : local) {
        if (listed.contains(c.studyUid.trimmed()))
            continue;
        listed.insert(c.studyUid.trimmed());
        out.candidates << c;
        out.sources << Source{};
    }
    out.awaitingImages = awaitsImages(current);
    const QString patientId = current.patientId.trimmed();
    // Without a Patient ID nothing is the same patient's, and without images nothing tells what
    // is relevant: no node is asked.
    const QList<pacs::ServerEntry> nodes =
        patientId.isEmpty() || out.awaitingImages ? QList<pacs::ServerEntry>() : searchedNodes(config);
    const pacs::StudyFilter filter = nodeFilter(current, config.priorsMatchNameAndBirthDate);
    for (const pacs::ServerEntry& node : nodes) {
        QString error;
        QList<StudyCandidate> answers;
        for (const pacs::StudyResult& s : pacs::PacsClient::findStudies(node, config, filter, &error)) {
            // Another Patient ID is another patient, whatever the name says.
            if (s.patientId.trimmed() != patientId || listed.contains(s.studyInstanceUid.trimmed()))
                continue;
            listed.insert(s.studyInstanceUid.trimmed());
            answers << fromNode(s);
        }
        for (StudyCandidate& c : newestAnswers(std::move(answers))) {
            out.candidates << std::move(c);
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
