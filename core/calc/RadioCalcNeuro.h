#pragma once
// Neuroradiology and vessel formulas: ventricle and haematoma measures, ASPECTS, PHASES, optic
// nerve sheath, intracranial and carotid stenosis.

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

QString evansIndexInterpretation(double evansIndex);
NphResult interpretNph(const NphInput& input);

// A × B × C / 2: cm in, ml out.
double calculateHematomaVolumeAbc2(double a, double b, double c);
double calculateSdhVolume(double a, double b, double c);
QString interpretIchVolume(double volumeMl);
QString interpretSdhVolume(double volumeMl);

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
double ecstToNascetEquivalent(double ecstPercent);
QString interpretGenericVesselStenosis(double percent);

} // namespace radiocalc
