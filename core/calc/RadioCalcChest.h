#pragma once
// Chest formulas: CT involvement by lobes, pleural effusion, lung coefficient, cardiothoracic and
// RV/LV ratios, incidental nodules (Fleischner 2017, Lung-RADS, Brock), pulmonary embolism (Wells,
// Qanadli), pneumothorax size and the Haller index.

#include "calc/RadioCalcCommon.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace radiocalc {

// The five lobes in the order of every lobe-indexed list.
extern const QStringList kLobeNames;

struct BrockInput {
    double ageYears = 0.0;
    bool female = false;
    bool familyHistory = false;
    bool emphysema = false;
    double noduleSizeMm = 0.0;
    int noduleType = 0; // 0 solid, 1 part-solid, 2 ground glass
    bool upperLobe = false;
    int noduleCount = 1;
    bool spiculation = false;
};

struct QanadliResult {
    int score = 0;
    double obstructionPercent = 0.0;
    QString text;
};

struct PneumothoraxResult {
    double lightPercent = -1.0;   // -1: not computed
    double collinsPercent = -1.0; // -1: not computed
    QString btsText;              // empty: not computed
    QString accpText;             // empty: not computed
};

struct HallerIndexResult {
    bool valid = false;
    double hallerIndex = 0.0;
    double correctionIndexPercent = -1.0; // -1: not computed
    QString text;
};

double lobeScoreToPercent(int score);
ScoreResult calculateCtLungInvolvement(const QList<int>& lobeScores);

double calculateHydrothorax(double thicknessMm);
// Percent; -1 when there is no hemithorax volume to divide by or a volume is not a measurement.
double calculateLungCoefficient(double effusionMl, double hemithoraxMl);
QString interpretLungCoefficient(double percent);

QString interpretCardiothoracicIndex(double ratio);
QString interpretRvLvRatio(double ratio);

QString interpretFleischner(int noduleType, double sizeMm, bool multiple, bool highRisk);
// Graded on the mean diameter as reported, to one decimal.
QString interpretLungRads(double sizeMm, bool newAtFollowUp);
ScoreResult calculateBrockModel(const BrockInput& input);

ScoreResult calculateWellsPe(bool dvtSigns, bool peMostLikely, bool heartRateOver100, bool immobilisationOrSurgery,
                             bool previousDvtOrPe, bool haemoptysis, bool malignancy);
QanadliResult calculateQanadli(const QList<int>& segmentScores);

PneumothoraxResult calculatePneumothorax(double hemithoraxWidth, double collapsedLungWidth, double collinsA,
                                         double collinsB, double collinsC, double btsDistanceCm,
                                         double accpDistanceCm);
HallerIndexResult calculateHallerIndex(double transverseMm, double minApMm, double maxApMm);

} // namespace radiocalc
