#pragma once
// Neuroradiology and vessel formulas: ventricle and haematoma measures, ASPECTS, PHASES, optic
// nerve sheath, the ICH score, intracranial and carotid stenosis, carotid Doppler velocities.

#include "calc/RadioCalcCommon.h"

#include <QString>
#include <QStringList>

namespace radiocalc {

// A number <= 0 means "not measured".
struct NphInput {
    double evansIndex = 0.0;
    double callosalAngleDeg = 0.0;
    bool narrowHighConvexitySulci = false;
    bool sylvianFissureDilation = false;
    bool focallyDilatedSulci = false;
    bool temporalHornDilation = false;
    bool periventricularChanges = false;
};

struct NphResult {
    bool deshPattern = false;
    int positiveSigns = 0;
    int assessedSigns = 0;
    QStringList findings;
    QString verdict;
};

struct WasidResult {
    bool valid = false;
    double stenosisPercent = 0.0;
    QString grade;
    QString text;
};

struct IchScoreInput {
    int gcs = 15;
    double volumeMl = 0.0;
    bool intraventricular = false;
    bool infratentorial = false;
    double ageYears = 0.0;
};

struct IchScoreResult {
    bool valid = false;
    int score = 0;
    QString mortality; // 30-day mortality; noVerdictText() when not valid
};

// Ultrasound estimate of the plaque and lumen, in the order of the consensus table.
enum class CarotidPlaque { None, BelowHalf, HalfOrMore, NearOcclusion, NoLumen };

// Velocities in cm/s; 0 for the end-diastolic and common carotid values means "not measured".
struct CarotidDopplerInput {
    double icaPsv = 0.0;
    double icaEdv = 0.0;
    double ccaPsv = 0.0;
    CarotidPlaque plaque = CarotidPlaque::None;
};

struct CarotidDopplerResult {
    bool valid = false;
    QString category;    // noVerdictText() when not valid
    double ratio = -1.0; // ICA/CCA peak systolic ratio, two decimals; negative when not computed
    QStringList notes;   // the additional parameters and any disagreement with the primary ones
};

QString evansIndexInterpretation(double evansIndex);
NphResult interpretNph(const NphInput& input);

// A × B × C / 2: cm in, ml out.
double calculateHematomaVolumeAbc2(double a, double b, double c);
double calculateSdhVolume(double a, double b, double c);
QString interpretIchVolume(double volumeMl);
QString interpretSdhVolume(double volumeMl);
// The surgical criterion of an acute subdural haematoma: thickness and midline shift in mm.
QString interpretAcuteSdhSurgery(double thicknessMm, double midlineShiftMm);

IchScoreResult calculateIchScore(const IchScoreInput& input);

double calculateMidlineShift(double actualMm, double expectedMm);
QString interpretMidlineShift(double shiftMm);

QString aspectsInterpretation(int score);
QString aspectsTactics(int score);

QString phasesRisk(int score);
QString phasesInterpret(int score);

QString interpretOnsd(double diameterMm);

WasidResult calculateWasid(double stenosisDiameterMm, double normalDiameterMm, bool occlusion);

QString interpretNascet(double percent);
// ECST is graded through its NASCET equivalent, so one plaque gets one grade by both methods.
QString interpretEcst(double percent);
// The NASCET equivalent of an ECST percentage in one decimal, 0..100 (100 only for occlusion);
// negative when the ECST figure is not a percentage.
double ecstToNascetEquivalent(double ecstPercent);
QString interpretGenericVesselStenosis(double percent);

CarotidDopplerResult gradeCarotidDoppler(const CarotidDopplerInput& input);

} // namespace radiocalc
