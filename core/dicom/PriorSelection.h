#pragma once
// Which earlier study of the patient a new study is read against. The caller merges the local
// archive's rows and the PACS search results into one list; the choice itself is pure.

#include <QList>
#include <QString>
#include <QStringList>

namespace dicom::hanging {

struct StudyCandidate {
    QString studyUid;
    QString patientId;
    QString patientName; // as stored ("IVANOV^IVAN")
    QString birthDate;   // DA
    QString studyDate;   // DA
    QString studyTime;   // TM; may be empty
    QStringList modalities;
    QString bodyPart;    // of its image series
    QString description; // the study's
    QStringList seriesDescriptions; // of its image series, as far as known
};

struct PriorOptions {
    // Besides the Patient ID, the name and the birth date must agree too.
    bool requireSameName = false;
    bool requireSameBirthDate = false;
    // A study under another Patient ID is taken only with this set, and then only when name and
    // birth date both agree (the same person registered under another ID elsewhere).
    bool allowOtherPatientId = false;
};

struct PriorChoice {
    int index = -1;     // into the candidates; -1 when none
    int relevance = -1; // Relevance::rank (PriorRelevance.h): 0 the same region and modality family …
    QString grounds; // why this one (Russian): "та же область (грудная клетка), та же модальность"
    QString reason;  // why none was chosen (Russian)
};

// The latest study strictly earlier than current among the most relevant ones; the current study,
// repeated Study UIDs (the first listed stands) and studies of other regions or of another family
// of modalities without a region in common are left out. Nothing is chosen for a study that holds
// no image yet (its reports or key objects alone say nothing of what it shows).
PriorChoice choosePrior(const StudyCandidate& current, const QList<StudyCandidate>& candidates,
                        const PriorOptions& options = {});

// count choices, best first (prior 1, prior 2 …), each a different study; those not found have
// index -1 and a reason.
QList<PriorChoice> choosePriors(const StudyCandidate& current, const QList<StudyCandidate>& candidates,
                                const PriorOptions& options, int count);

} // namespace dicom::hanging
