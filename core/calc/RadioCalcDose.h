#pragma once
// Dose, contrast, bone and musculoskeletal formulas: effective dose of a CT examination from its
// dose-length product, the body region of a CT series guessed from its texts, the dose as years
// of natural background, the contrast dose by kidney function, densitometry and the Meyerding
// and Insall–Salvati grades.

#include <QList>
#include <QString>

#include <optional>

namespace radiocalc {

struct CtDoseRegionGuess {
    int region = 0;  // 0..10
    int phantom = 0; // 0: 16 cm, 1: 32 cm
};

struct ContrastDoseResult {
    double standardDoseMl = 0.0;
    double maxSafeDoseMl = 0.0;
    QString riskText;
    QString recommendation;
};

constexpr int kCtDoseRegionCount = 11;
constexpr int kCtDoseAgeGroupCount = 6;

// mSv per mGy·cm (AAPM Report 96); empty where the table has no coefficient (or the codes are out
// of range). The effective dose is also empty for a DLP that is not a measurement or is 0 (not
// entered), and the background equivalent is «—» for such a dose.
std::optional<double> ctDoseCoefficient(int phantom, int region, int ageGroup);
std::optional<double> calculateEffectiveDose(double dlpMgyCm, int phantom, int region, int ageGroup);
QList<int> ctDoseRegionsForPhantom(int phantom);
// The texts in the caller's order: body part examined, protocol, series, study description.
std::optional<CtDoseRegionGuess> guessCtDoseRegion(const QString& text1, const QString& text2, const QString& text3,
                                                   const QString& text4);
QString doseBackgroundEquivalent(double doseMsv);

// Invalid weight or eGFR (not positive, not finite): no maximum dose (NaN) and «—» texts.
ContrastDoseResult calculateContrastDose(double weightKg, double egfr);

// Creatinine in µmol/l to mg/dl.
double creatinineUmolToMgDl(double umolPerL);
// eGFR in ml/min/1.73 m² from serum creatinine in mg/dl: CKD-EPI 2021 without race for adults
// (18 to 120 years), bedside Schwartz for children (height in cm). Empty when an input cannot be used.
std::optional<double> egfrCkdEpi2021(double creatinineMgDl, double ageYears, bool female);
std::optional<double> egfrSchwartzBedside(double heightCm, double creatinineMgDl);

QString interpretTScore(double t);
QString interpretZScore(double z);
QString fractureRiskInterpretation(double t, const QString& site);

QString interpretMeyerding(double displacementPercent);
QString interpretInsallSalvati(double ratio);

} // namespace radiocalc
