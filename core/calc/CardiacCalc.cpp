#include "calc/CardiacCalc.h"

#include "calc/RadioCalcCommon.h"

#include <algorithm>
#include <cmath>

namespace radiocalc {

namespace {

double sliceFactor(double thicknessMm, double gapPercent) { return thicknessMm * (1.0 + gapPercent / 100.0) / 10.0; }

// Chamber volumes, diameters, walls, masses and their indexes of 0 were not measured.
using radiocalc::isPositiveMeasurement;

// Adult CMR limits (SSFP cine, papillary muscles and trabeculae counted in the cavity), indexed to
// body surface area: Kawel-Boehm N. et al., J Cardiovasc Magn Reson 2020;22:87. The 2-D echo limits
// in ml (ASE 2005) read a normal CMR volume as dilated and a CMR mass index of 100 g/m2 as normal.
struct CmrLvLimits {
    double edviLow, edviHigh, esviLow, esviHigh, massIndexHigh;
};
constexpr CmrLvLimits kCmrMen{57, 105, 15, 43, 83};
constexpr CmrLvLimits kCmrWomen{56, 96, 14, 38, 67};
const CmrLvLimits& cmrLimits(bool female) { return female ? kCmrWomen : kCmrMen; }

QString range(double v, double low, double high, const char* below, const char* above)
{
    if (!isPositiveMeasurement(v))
        return radiocalc::noVerdictText();
    if (v < low)
        return QString::fromUtf8(below);
    if (v > high)
        return QString::fromUtf8(above);
    return QStringLiteral("норма");
}

} // namespace

double cardiacComputeBsaDuBois(double heightCm, double weightKg)
{
    if (!(heightCm > 0) || !(weightKg > 0) || !std::isfinite(heightCm) || !std::isfinite(weightKg))
        return 0.0;
    return 0.007184 * std::pow(heightCm, 0.725) * std::pow(weightKg, 0.425);
}

double cardiacComputeBsaMosteller(double heightCm, double weightKg)
{
    if (!isPositiveMeasurement(heightCm) || !isPositiveMeasurement(weightKg))
        return 0.0;
    // Mosteller R.D., N Engl J Med 1987;317:1098.
    return std::sqrt(heightCm * weightKg / 3600.0);
}

double cardiacComputeAreaLengthVolumeMl(double a4, double l4, double a2, double l2)
{
    // NaN, not 0: a missing end-systolic volume of 0 would make an EF of 100 %.
    const double none = std::nan("");
    if (!isPositiveMeasurement(a4) || !isPositiveMeasurement(l4))
        return none;
    // 8 / (3 pi) = 0.8488, the 0.85 of the ASE/EACVI 2015 chamber quantification (Lang R.M. et al.,
    // J Am Soc Echocardiogr 2015;28:1-39).
    const double k = 8.0 / (3.0 * M_PI);
    if (a2 == 0.0 && l2 == 0.0)
        return k * a4 * a4 / l4;
    if (!isPositiveMeasurement(a2) || !isPositiveMeasurement(l2))
        return none;
    return k * a4 * a2 / std::min(l4, l2);
}

double cardiacComputeEfPercent(double edv, double esv)
{
    if (!isPositiveMeasurement(edv) || !radiocalc::isMeasurement(esv))
        return std::nan("");
    return (edv - esv) / edv * 100.0;
}

double cardiacComputeVolumeMl(const QList<double>& areas, double t, double g)
{
    double sum = 0.0;
    for (double a : areas)
        if (a > 0)
            sum += a;
    return sum * sliceFactor(t, g);
}

double cardiacComputeLvMassG(const QList<double>& epi, const QList<double>& endo, double t, double g)
{
    double sum = 0.0;
    for (int i = 0; i < epi.size(); ++i) {
        if (!(epi.at(i) > 0))
            continue;
        // Mass = (epicardial volume - endocardial volume) x 1.05 (SCMR post-processing, Schulz-Menger J.
        // et al., J Cardiovasc Magn Reson 2020;22:19): an epicardial contour without an endocardial
        // one is the apical cap, all of it myocardium.
        const double cavity = i < endo.size() && endo.at(i) > 0 ? endo.at(i) : 0.0;
        sum += epi.at(i) - cavity;
    }
    return sum * 1.05 * sliceFactor(t, g);
}

LvFunctionResult cardiacComputeLvFunction(const QList<double>& endoEd, const QList<double>& epiEd,
                                          const QList<double>& endoEs, double t, double g, double bsa)
{
    LvFunctionResult r;
    if (endoEd.isEmpty() || endoEs.isEmpty())
        return r;
    r.edvMl = cardiacComputeVolumeMl(endoEd, t, g);
    r.esvMl = cardiacComputeVolumeMl(endoEs, t, g);
    r.svMl = r.edvMl - r.esvMl;
    r.efPercent = r.edvMl > 0 ? r.svMl / r.edvMl * 100.0 : 0.0;
    r.massG = cardiacComputeLvMassG(epiEd, endoEd, t, g);
    r.massToVolumeRatio = r.edvMl > 0 ? r.massG / (1.05 * r.edvMl) : 0.0;
    if (bsa > 0) {
        r.edvIndex = r.edvMl / bsa;
        r.esvIndex = r.esvMl / bsa;
        r.svIndex = r.svMl / bsa;
        r.massIndex = r.massG / bsa;
    }
    r.valid = r.edvMl > 0;
    return r;
}

RvFunctionResult cardiacComputeRvFunction(const QList<double>& edAreas, const QList<double>& esAreas, double t,
                                          double g, double bsa)
{
    RvFunctionResult r;
    if (edAreas.isEmpty() || esAreas.isEmpty())
        return r;
    r.edvMl = cardiacComputeVolumeMl(edAreas, t, g);
    r.esvMl = cardiacComputeVolumeMl(esAreas, t, g);
    r.svMl = r.edvMl - r.esvMl;
    r.efPercent = r.edvMl > 0 ? r.svMl / r.edvMl * 100.0 : 0.0;
    if (bsa > 0) {
        r.edvIndex = r.edvMl / bsa;
        r.esvIndex = r.esvMl / bsa;
        r.svIndex = r.svMl / bsa;
    }
    r.valid = r.edvMl > 0;
    return r;
}

LvLinearResult cardiacComputeLvLinear(double edd, double esd, double ivsd, double lvpwd, double bsa)
{
    LvLinearResult r;
    if (!(edd > 0) || !(ivsd > 0) || !(lvpwd > 0))
        return r;
    if (esd > 0)
        r.fsPercent = (edd - esd) / edd * 100.0;
    const double outer = edd + ivsd + lvpwd;
    // ASE cube formula with the Devereux correction; mm³ to ml by / 1000.
    r.massCubeG = (outer * outer * outer - edd * edd * edd) * 0.832 / 1000.0 + 0.6;
    if (bsa > 0)
        r.massCubeIndex = r.massCubeG / bsa;
    r.valid = true;
    return r;
}

double cardiacComputeVolumeIndex(double volume, double bsa) { return bsa > 0 ? volume / bsa : 0.0; }

namespace {

// The band of an LVEF (0 above normal, 1 normal, 2 mildly, 3 moderately, 4 severely reduced)
// against a normal range, and its text.
int lvefBand(double x, int low, int high)
{
    if (x > high)
        return 0;
    if (x >= low)
        return 1;
    if (x >= 41)
        return 2;
    return x >= 30 ? 3 : 4;
}

QString lvefText(int band, int low, int high)
{
    switch (band) {
    case 0:
        return QStringLiteral("выше нормы (>%1%)").arg(high);
    case 1:
        return QStringLiteral("НОРМА (%1–%2%)").arg(low).arg(high);
    case 2:
        return QStringLiteral("легко снижена (41–%1%)").arg(low - 1);
    case 3:
        return QStringLiteral("умеренно снижена (30–40%)");
    default:
        return QStringLiteral("значительно снижена (<30%)");
    }
}

QString lvefGrade(double x, int low, int high) { return lvefText(lvefBand(x, low, high), low, high); }

} // namespace

QString cardiacInterpretLvef(double x, CardiacSex sex)
{
    if (!radiocalc::isWithin(x, 0, 100))
        return radiocalc::noVerdictText();
    const double shown = roundHalfAwayFromZero(x, 1);
    if (sex == CardiacSex::Male)
        return lvefGrade(shown, 52, 72);
    if (sex == CardiacSex::Female)
        return lvefGrade(shown, 54, 74);
    // Without a sex: one reading where both ranges agree, both where they do not.
    const int men = lvefBand(shown, 52, 72), women = lvefBand(shown, 54, 74);
    if (men == women) {
        switch (men) {
        case 0:
            return QStringLiteral("выше нормы (>74%)");
        case 1:
            return QStringLiteral("НОРМА (54–72%; мужчины 52–72%, женщины 54–74%)");
        case 2:
            return QStringLiteral("легко снижена (41–51%)");
        default:
            return lvefText(men, 52, 72);
        }
    }
    return QStringLiteral("пол не указан: у мужчин — %1, у женщин — %2")
        .arg(lvefText(men, 52, 72), lvefText(women, 54, 74));
}

QString cardiacInterpretLvefCmr(double x, bool female)
{
    if (!radiocalc::isWithin(x, 0, 100))
        return radiocalc::noVerdictText();
    return lvefGrade(roundHalfAwayFromZero(x, 1), female ? 52 : 49, 79);
}

bool cardiacLvefNormal(const QString& verdict) { return verdict.startsWith(QStringLiteral("НОРМА")); }

QString cardiacInterpretRvef(double x)
{
    if (!radiocalc::isWithin(x, 0, 100))
        return radiocalc::noVerdictText();
    if (x >= 45)
        return QStringLiteral("НОРМА (≥45%)");
    if (x >= 35)
        return QStringLiteral("умеренно снижена (35-44%)");
    return QStringLiteral("значительно снижена (<35%)");
}

QString cardiacInterpretEdvDilation(double index, bool f)
{
    return range(index, cmrLimits(f).edviLow, cmrLimits(f).edviHigh, "уменьшен", "УВЕЛИЧЕН");
}
QString cardiacInterpretEsvDilation(double index, bool f)
{
    return range(index, cmrLimits(f).esviLow, cmrLimits(f).esviHigh, "уменьшен", "УВЕЛИЧЕН");
}
QString cardiacInterpretRvEdvDilation(double v, bool f)
{
    return f ? range(v, 63, 164, "уменьшен", "УВЕЛИЧЕН") : range(v, 80, 210, "уменьшен", "УВЕЛИЧЕН");
}
QString cardiacInterpretEddDilation(double v, bool f)
{
    return f ? range(v, 38, 52, "уменьшен", "ДИЛАТАЦИЯ") : range(v, 42, 58, "уменьшен", "ДИЛАТАЦИЯ");
}
QString cardiacInterpretEsdDilation(double v, bool f)
{
    return f ? range(v, 22, 35, "уменьшен", "увел.") : range(v, 25, 40, "уменьшен", "увел.");
}
QString cardiacInterpretLvHypertrophy(double v, bool f)
{
    if (!isPositiveMeasurement(v))
        return radiocalc::noVerdictText();
    return v <= cmrLimits(f).massIndexHigh ? QStringLiteral("масса ЛЖ норма") : QStringLiteral("ГИПЕРТРОФИЯ ЛЖ");
}
QString cardiacInterpretMassCube(double v, bool f)
{
    if (!isPositiveMeasurement(v))
        return radiocalc::noVerdictText();
    // Linear-method LV mass, ASE/EACVI 2015 (Lang R.M. et al., J Am Soc Echocardiogr 2015;28:1-39,
    // Table 6): women 67-162 g, men 88-224 g.
    const double low = f ? 67 : 88;
    const double high = f ? 162 : 224;
    if (v > high)
        return QStringLiteral("ВЫШЕ нормы");
    if (v < low)
        return QStringLiteral("ниже нормы");
    return QStringLiteral("норма");
}
QString cardiacInterpretRwt(double v, bool)
{
    if (!isPositiveMeasurement(v))
        return radiocalc::noVerdictText();
    // ASE/EACVI 2015 (Lang R.M. et al., Table 6): 0.42 is the upper limit for women and men alike.
    return v <= 0.42 ? QStringLiteral("норма") : QStringLiteral("концентрическая геометрия (RWT повышен)");
}
QString cardiacInterpretLvWallThicknessMm(double v)
{
    if (!isPositiveMeasurement(v))
        return radiocalc::noVerdictText();
    if (v <= 10)
        return QStringLiteral("норма");
    if (v <= 13)
        return QStringLiteral("умеренная ГЛЖ");
    return QStringLiteral("значительная ГЛЖ");
}
QString cardiacInterpretFs(double v)
{
    if (!radiocalc::isWithin(v, 0, 100))
        return radiocalc::noVerdictText();
    if (v < 25)
        return QStringLiteral("СНИЖЕНА");
    if (v > 45)
        return QStringLiteral("повышена");
    return QStringLiteral("норма");
}
QString cardiacInterpretLaviDilation(double v)
{
    if (!isPositiveMeasurement(v))
        return radiocalc::noVerdictText();
    return v <= 34 ? QStringLiteral("норма") : QStringLiteral("ДИЛАТАЦИЯ ЛП");
}
QString cardiacInterpretRaviDilation(double v, bool f)
{
    if (!isPositiveMeasurement(v))
        return radiocalc::noVerdictText();
    return v <= (f ? 36 : 40) ? QStringLiteral("норма") : QStringLiteral("ДИЛАТАЦИЯ ПП");
}

double coronaryCalciumLesionScore(double area, double peakHu)
{
    if (!isPositiveMeasurement(area))
        return 0.0;
    int factor = 0;
    if (peakHu >= 400)
        factor = 4;
    else if (peakHu >= 300)
        factor = 3;
    else if (peakHu >= 200)
        factor = 2;
    else if (peakHu >= 130)
        factor = 1;
    return area * factor;
}

QString coronaryCalciumInterpretRisk(double total)
{
    // A NaN total fails every comparison and would fall through to ">400"; a negative one is no
    // score either (Agatston 1990: a sum of non-negative lesion scores).
    if (!radiocalc::isMeasurement(total))
        return radiocalc::noVerdictText();
    if (total <= 0)
        return QStringLiteral("0 — кальциноза не выявлено, очень низкий риск");
    if (total <= 10)
        return QStringLiteral("минимальный (1-10)");
    if (total <= 100)
        return QStringLiteral("лёгкий (11-100)");
    if (total <= 400)
        return QStringLiteral("умеренный (101-400)");
    return QStringLiteral("выраженный (>400)");
}

} // namespace radiocalc
