#pragma once
// Abdominal, urological and gynaecological formulas: liver and spleen volumes, adrenal washout,
// Child-Pugh, CT steatosis and MRI fat fraction, urinary stones, prostate and ovarian volumes,
// the two nephrometry scores and the Mayo classification of polycystic kidneys.

#include "calc/RadioCalcCommon.h"

#include <QString>
#include <QStringList>

namespace radiocalc {

struct SpleenResult {
    double splenicIndex = 0.0; // cm³
    double volumeMl = 0.0;
    double massG = 0.0;
};

struct AdrenalWashoutResult {
    double absoluteWashoutPercent = 0.0;
    double relativeWashoutPercent = 0.0; // 0 with verdict "—" when the venous phase is 0 HU
    QString absoluteVerdict;
    QString relativeVerdict;
};

struct ChildPughResult {
    int score = 0;
    QString childClass;
    QString survival;
};

struct LiverSteatosisResult {
    double liverMinusSpleenHu = 0.0;
    double liverToSpleenRatio = 0.0; // 0: not computed
    QString verdict;
    QStringList criteria;
};

struct KidneyStoneAssessment {
    double volumeMm3 = 0.0;
    double largestSizeMm = 0.0;
    QStringList unfavourableFactors;
    QString eswlVerdict;
    QString compositionText;
};

struct MayoAdpkdInput {
    double rightLengthMm = 0.0;
    double rightWidthMm = 0.0;
    double rightDepthMm = 0.0;
    double leftLengthMm = 0.0;
    double leftWidthMm = 0.0;
    double leftDepthMm = 0.0;
    double heightCm = 0.0;
    double ageYears = 0.0;
    bool atypical = false;
    double cystVolumeMl = 0.0; // 0: not entered
};

struct MayoAdpkdResult {
    bool valid = false;
    double rightVolumeMl = 0.0;
    double leftVolumeMl = 0.0;
    double tkvMl = 0.0;
    double htTkvMlPerM = 0.0;
    double growthPercentPerYear = 0.0;
    QString mayoClass;
    QString text;
    double parenchymaFraction = -1.0; // -1: not computed
};

// Sizes in mm, result in cm³. Volumes are 0 for sizes that are not measurements; graders give
// noVerdictText() for input that is not a measurement or off its scale.
double calculateLiverVolume(double lengthMm, double apMm, double transverseMm);
SpleenResult calculateSpleen(double lengthCm, double thicknessCm, double heightCm);
AdrenalWashoutResult calculateAdrenalWashout(double nativeHu, double venousHu, double delayedHu);
ChildPughResult calculateChildPugh(int bilirubinPoints, int albuminPoints, int inrPoints, int ascitesPoints,
                                   int encephalopathyPoints);
LiverSteatosisResult interpretLiverSteatosis(double liverHu, double spleenHu, bool contrastPhase);
// Percent, 0 to 50; -1 when the signals cannot give one (no in-phase signal, a negative signal).
double calculateDixonFatFraction(double inPhaseSignal, double opposedPhaseSignal);
ScoreResult interpretLiverFatFraction(double fatFractionPercent);
KidneyStoneAssessment interpretKidneyStone(double lengthMm, double widthMm, double heightMm, double densityHu,
                                           double skinToStoneMm);
double calculateProstateVolume(double transverseMm, double apMm, double craniocaudalMm);
QString interpretProstateVolume(double volumeCm3);
QString interpretPsaDensity(double psaDensity);
CategoryResult interpretRenalScore(int score);
// Six items, 6 to 14 points.
CategoryResult interpretPadua(int score);
double calculateOvarianVolume(double lengthCm, double widthCm, double thicknessCm);
QString interpretOvarianVolume(double volumeCm3);
MayoAdpkdResult calculateMayoAdpkd(const MayoAdpkdInput& input);

} // namespace radiocalc
