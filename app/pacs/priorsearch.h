#pragma once
// Finding a patient's earlier studies: the archive's and the PACS nodes' candidates merged into
// one list and the prior chosen from it. Runs on a pool thread; nothing here touches a widget.

#include "dicom/PriorSelection.h"
#include "pacs/Config.h"
#include "pacs/ServerEntry.h"
#include "pacs/StudyFilter.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace db {
class Database;
}

namespace priorsearch {

// Answers taken from one node at most, the latest ones: more than any patient's real history.
constexpr int kMaxNodeAnswers = 1000;

// Where a candidate is: in the archive, or on a node.
struct Source {
    bool local = true;
    pacs::ServerEntry server; // when not local
};

struct Outcome {
    QList<dicom::hanging::StudyCandidate> candidates;
    QList<Source> sources; // one per candidate
    dicom::hanging::PriorChoice choice;
    QStringList errors; // "%1: %2" per node that failed
    // The study holds no image yet (a report or a key-object note came first): nothing was
    // chosen, and a search once its images are in will tell.
    bool awaitingImages = false;
    bool chosenIsLocal() const { return choice.index >= 0 && sources.at(choice.index).local; }
};

// Whether the study as the archive holds it has objects but no image series yet.
bool awaitsImages(const dicom::hanging::StudyCandidate& current);

// The study as the archive holds it (its series' modalities, the first body part named); an
// empty Study UID when the archive does not hold it.
dicom::hanging::StudyCandidate archivedStudy(const db::Database& archive, const QString& studyUid);

// The archive's other studies under the current Patient ID, each with its series' modalities and
// the first body part named.
QList<dicom::hanging::StudyCandidate> localCandidates(const db::Database& archive,
                                                      const dicom::hanging::StudyCandidate& current);

// The keys of the node search: the Patient ID, and the name and birth date when they must agree.
pacs::StudyFilter nodeFilter(const dicom::hanging::StudyCandidate& current, bool matchNameAndBirthDate);

// The nodes marked for the search, in their order.
QList<pacs::ServerEntry> searchedNodes(const pacs::Config& config);

// Searches the marked nodes of config, merges their answers after `local` by Study UID (an
// archive copy wins over a node's, an earlier node over a later one), drops every answer under
// another Patient ID, keeps the latest kMaxNodeAnswers of each node, asks the nodes for the
// regions of the likeliest studies and chooses the prior. A node that fails leaves the others'
// answers standing. A study without images yet asks no node.
Outcome search(const dicom::hanging::StudyCandidate& current, const QList<dicom::hanging::StudyCandidate>& local,
               const pacs::Config& config);

// As above, reading the study (by its UID) and the local candidates through a connection of its
// own to the archive file.
Outcome searchWithArchiveFile(const QString& studyUid, const QString& archivePath, const pacs::Config& config);

} // namespace priorsearch
