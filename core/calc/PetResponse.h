#pragma once
// FDG PET response: the Deauville five-point scale of lymphoma (Lugano classification, Barrington
// 2014) from measured uptakes, and PERCIST 1.0 (Wahl 2009) from SULpeak of the hottest lesion
// before and after treatment.

#include <QString>
#include <QStringList>

namespace radiocalc {

// ---- Deauville ----

enum class DeauvilleTiming { Staging, Interim, EndOfTreatment };
// Uptake of the residual disease against the baseline study, as the reader judges it.
enum class UptakeChange { NotCompared, Decreased, Unchanged, Increased };

struct DeauvilleInput {
    double lesionSuv = 0.0;        // SUVmax of the most intense site of disease
    double mediastinumSuv = 0.0;   // mediastinal blood pool
    double liverSuv = 0.0;         // liver
    // "Markedly higher than liver": at least this many times the liver (Lugano names 2–3).
    double markedFactor = 2.0;
    bool noUptakeAboveBackground = false;
    bool newLymphomaLesions = false;
    bool newUnrelatedUptake = false;   // score X beside the score
    DeauvilleTiming timing = DeauvilleTiming::Interim;
    UptakeChange change = UptakeChange::NotCompared;
};

struct DeauvilleResult {
    bool valid = false;
    int score = 0;               // 1..5
    bool scoreX = false;
    QString scoreText;           // the score's definition
    QString response;            // the metabolic response it means at this time point
    QString text;                // the whole report
};

DeauvilleResult deauvilleScore(const DeauvilleInput& input);

// ---- PERCIST 1.0 ----

enum class PercistReference { Liver, BloodPool };
enum class PercistCategory { NotMeasurable, Complete, Partial, Stable, Progressive };

struct PercistInput {
    double baselineSulPeak = 0.0;  // hottest lesion of the baseline study
    double followUpSulPeak = 0.0;  // hottest lesion of the follow-up, not necessarily the same one
    // The normal reference of the baseline: liver (3 cm VOI, right lobe) or, with an abnormal
    // liver, the blood pool of the descending aorta.
    PercistReference reference = PercistReference::Liver;
    double referenceMean = 0.0;
    double referenceSd = 0.0;
    double followUpLiverMean = 0.0; // 0: not measured
    bool allLesionsResolved = false; // every lesion down to the blood pool
    bool otherLesionsIncreased = false; // another lesion grew > 30 % in SUL or size
    bool unequivocalProgression = false; // of non-target lesions, or a visible spread of uptake
    bool newLesions = false;
    double baselineTlg = 0.0;   // 0: not measured
    double followUpTlg = 0.0;
};

struct PercistResult {
    bool valid = false;
    double measurableFrom = 0.0;   // the baseline's least measurable SULpeak
    double changePercent = 0.0;
    double changeUnits = 0.0;
    PercistCategory category = PercistCategory::NotMeasurable;
    QString categoryText;
    QStringList notes;
    QString text;
};

// Least SULpeak of a measurable lesion: 1.5 × liver mean + 2 SD, or 2.0 × blood pool mean + 2 SD.
double percistMeasurableThreshold(PercistReference reference, double mean, double sd);
PercistResult percistResponse(const PercistInput& input);
QString percistCategoryText(PercistCategory category);

} // namespace radiocalc
