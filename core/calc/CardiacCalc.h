#pragma once
// Cardiac function (body surface area, disc-summation volumes, myocardial mass, linear measures and
// their sex-specific verdicts) and the per-lesion Agatston calcium score.

#include <QList>
#include <QString>

namespace core {

struct LvFunctionResult {
    double edvMl = 0.0;
    double esvMl = 0.0;
    double svMl = 0.0;
    double efPercent = 0.0;
    double massG = 0.0;
    double edvIndex = 0.0;
    double esvIndex = 0.0;
    double svIndex = 0.0;
    double massIndex = 0.0;
    double massToVolumeRatio = 0.0;
    bool valid = false;
};

struct RvFunctionResult {
    double edvMl = 0.0;
    double esvMl = 0.0;
    double svMl = 0.0;
    double efPercent = 0.0;
    double edvIndex = 0.0;
    double esvIndex = 0.0;
    double svIndex = 0.0;
    bool valid = false;
};

struct LvLinearResult {
    double fsPercent = 0.0;
    double massCubeG = 0.0;
    double massCubeIndex = 0.0;
    bool valid = false;
};

double cardiacComputeBsaDuBois(double heightCm, double weightKg);
double cardiacComputeVolumeMl(const QList<double>& areasCm2, double sliceThicknessMm, double gapPercent);
double cardiacComputeLvMassG(const QList<double>& epiAreasCm2, const QList<double>& endoAreasCm2,
                             double sliceThicknessMm, double gapPercent);
LvFunctionResult cardiacComputeLvFunction(const QList<double>& endoEdAreasCm2, const QList<double>& epiEdAreasCm2,
                                          const QList<double>& endoEsAreasCm2, double sliceThicknessMm,
                                          double gapPercent, double bsaM2);
RvFunctionResult cardiacComputeRvFunction(const QList<double>& rvEndoEdAreasCm2,
                                          const QList<double>& rvEndoEsAreasCm2, double sliceThicknessMm,
                                          double gapPercent, double bsaM2);
LvLinearResult cardiacComputeLvLinear(double eddMm, double esdMm, double ivsdMm, double lvpwdMm, double bsaM2);
double cardiacComputeVolumeIndex(double volume, double bsaM2);

QString cardiacInterpretLvef(double lvef);
QString cardiacInterpretRvef(double rvef);
QString cardiacInterpretEdvDilation(double edv, bool female);
QString cardiacInterpretEsvDilation(double esv, bool female);
QString cardiacInterpretRvEdvDilation(double edv, bool female);
QString cardiacInterpretEddDilation(double eddMm, bool female);
QString cardiacInterpretEsdDilation(double esdMm, bool female);
QString cardiacInterpretLvHypertrophy(double massIndex, bool female);
QString cardiacInterpretMassCube(double massG, bool female);
QString cardiacInterpretRwt(double rwt, bool female);
QString cardiacInterpretLvWallThicknessMm(double mm);
QString cardiacInterpretFs(double fsPercent);
QString cardiacInterpretLaviDilation(double lavi);
QString cardiacInterpretRaviDilation(double ravi, bool female);

double coronaryCalciumLesionScore(double areaMm2, double peakHu);
QString coronaryCalciumInterpretRisk(double agatstonTotal);

} // namespace core
