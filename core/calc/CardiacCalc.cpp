#include "calc/CardiacCalc.h"

#include <algorithm>
#include <cmath>

namespace core {

namespace {

double sliceFactor(double thicknessMm, double gapPercent) { return thicknessMm * (1.0 + gapPercent / 100.0) / 10.0; }

QString range(double v, double low, double high, const char* below, const char* above)
{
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
    const int n = int(std::min(epi.size(), endo.size()));
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        if (epi.at(i) > 0 && endo.at(i) > 0)
            sum += epi.at(i) - endo.at(i);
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

QString cardiacInterpretLvef(double x)
{
    if (x >= 55)
        return QStringLiteral("НОРМА (≥55%)");
    if (x >= 40)
        return QStringLiteral("умеренно снижена (40-54%)");
    if (x >= 30)
        return QStringLiteral("значительно снижена (30-39%)");
    return QStringLiteral("тяжёлая дисфункция (<30%)");
}

QString cardiacInterpretRvef(double x)
{
    if (x >= 45)
        return QStringLiteral("НОРМА (≥45%)");
    if (x >= 35)
        return QStringLiteral("умеренно снижена (35-44%)");
    return QStringLiteral("значительно снижена (<35%)");
}

QString cardiacInterpretEdvDilation(double v, bool f)
{
    return f ? range(v, 56, 104, "уменьшен", "УВЕЛИЧЕН") : range(v, 67, 155, "уменьшен", "УВЕЛИЧЕН");
}
QString cardiacInterpretEsvDilation(double v, bool f)
{
    return f ? range(v, 19, 49, "уменьшен", "УВЕЛИЧЕН") : range(v, 22, 58, "уменьшен", "УВЕЛИЧЕН");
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
    return v <= (f ? 95 : 115) ? QStringLiteral("масса ЛЖ норма") : QStringLiteral("ГИПЕРТРОФИЯ ЛЖ");
}
QString cardiacInterpretMassCube(double v, bool f)
{
    const double low = f ? 53 : 88;
    const double high = f ? 141 : 224;
    if (v > high)
        return QStringLiteral("ВЫШЕ нормы");
    if (v < low)
        return QStringLiteral("ниже нормы");
    return QStringLiteral("норма");
}
QString cardiacInterpretRwt(double v, bool f)
{
    return v <= (f ? 0.45 : 0.42) ? QStringLiteral("норма") : QStringLiteral("концентрическая геометрия (RWT повышен)");
}
QString cardiacInterpretLvWallThicknessMm(double v)
{
    if (v <= 10)
        return QStringLiteral("норма");
    if (v <= 13)
        return QStringLiteral("умеренная ГЛЖ");
    return QStringLiteral("значительная ГЛЖ");
}
QString cardiacInterpretFs(double v)
{
    if (v < 25)
        return QStringLiteral("СНИЖЕНА");
    if (v > 45)
        return QStringLiteral("повышена");
    return QStringLiteral("норма");
}
QString cardiacInterpretLaviDilation(double v)
{
    return v <= 34 ? QStringLiteral("норма") : QStringLiteral("ДИЛАТАЦИЯ ЛП");
}
QString cardiacInterpretRaviDilation(double v, bool f)
{
    return v <= (f ? 36 : 40) ? QStringLiteral("норма") : QStringLiteral("ДИЛАТАЦИЯ ПП");
}

double coronaryCalciumLesionScore(double area, double peakHu)
{
    if (!(area > 0) || !std::isfinite(area))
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

} // namespace core
