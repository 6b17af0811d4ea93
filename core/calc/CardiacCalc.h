#pragma once
// Cardiac function (body surface area, disc-summation and area-length volumes, myocardial mass,
// linear measures and their sex-specific verdicts) and the per-lesion Agatston calcium score.
// A verdict whose value is not a measurement (NaN, infinite, negative, zero size, a fraction
// outside 0-100 %) is the neutral text «—», never a category.

#include <QList>
#include <QString>

namespace radiocalc {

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
// Mosteller: sqrt(height x weight / 3600); 0 for the inputs DuBois refuses.
double cardiacComputeBsaMosteller(double heightCm, double weightKg);
// Ellipsoid area-length volume of the LV from apical views: biplane 8/(3 pi) x A4 x A2 / L with L the
// shorter of the two long axes; single-plane 8/(3 pi) x A4^2 / L4 when the two-chamber area and
// length are both 0. Areas in cm2, lengths in cm; NaN when the inputs give no volume.
double cardiacComputeAreaLengthVolumeMl(double area4Cm2, double length4Cm, double area2Cm2, double length2Cm);
// (EDV - ESV) / EDV x 100; NaN when EDV is not > 0 or ESV is not a measurement, so that the
// verdict is neutral rather than "severe dysfunction".
double cardiacComputeEfPercent(double edvMl, double esvMl);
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

// Sex as the verdicts that depend on it know it.
enum class CardiacSex { Unknown, Male, Female };
// LVEF by echocardiography against ASE/EACVI 2015 (Lang R.M. et al., J Am Soc Echocardiogr
// 2015;28:1-39, Table 2): normal 52-72 % in men, 54-74 % in women; 41 % up to the normal range
// mildly, 30-40 % moderately, below 30 % severely reduced. Without a sex, both readings when they
// differ. Graded on the value to 0.1 %, as it is printed.
QString cardiacInterpretLvef(double lvef, CardiacSex sex = CardiacSex::Unknown);
// LVEF by CMR (SSFP cine) against the same source as the CMR volumes (Kawel-Boehm N. et al.,
// J Cardiovasc Magn Reson 2020;22:87, Table 2): normal 49-79 % in men, 52-79 % in women; below
// it graded as above.
QString cardiacInterpretLvefCmr(double lvef, bool female);
// Whether a verdict above reads the fraction as normal.
bool cardiacLvefNormal(const QString& verdict);
QString cardiacInterpretRvef(double rvef);
// CMR limits indexed to body surface area (ml/m2); the arguments are EDV / BSA and ESV / BSA.
QString cardiacInterpretEdvDilation(double edvIndex, bool female);
QString cardiacInterpretEsvDilation(double esvIndex, bool female);
QString cardiacInterpretRvEdvDilation(double edv, bool female);
QString cardiacInterpretEddDilation(double eddMm, bool female);
QString cardiacInterpretEsdDilation(double esdMm, bool female);
// CMR mass index (g/m2) of contoured myocardium.
QString cardiacInterpretLvHypertrophy(double massIndex, bool female);
QString cardiacInterpretMassCube(double massG, bool female);
QString cardiacInterpretRwt(double rwt, bool female);
QString cardiacInterpretLvWallThicknessMm(double mm);
QString cardiacInterpretFs(double fsPercent);
QString cardiacInterpretLaviDilation(double lavi);
QString cardiacInterpretRaviDilation(double ravi, bool female);

double coronaryCalciumLesionScore(double areaMm2, double peakHu);
QString coronaryCalciumInterpretRisk(double agatstonTotal);

} // namespace radiocalc
