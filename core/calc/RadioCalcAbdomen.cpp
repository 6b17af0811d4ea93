#include "calc/RadioCalcAbdomen.h"

#include <algorithm>
#include <cmath>

namespace radiocalc {

namespace {

constexpr double kPi = 3.14159265358979323846;

QString number(double value, int decimals) { return QString::number(value, 'f', decimals); }

// Three sizes of one organ, each a finite length that is not negative (0: not measured).
bool sizesMeasured(double a, double b, double c) { return isMeasurement(a) && isMeasurement(b) && isMeasurement(c); }

// The value as the page prints it with the given decimals: a grade follows what is read.
double asPrinted(double value, int decimals) { return QString::number(value, 'f', decimals).toDouble(); }

double ellipsoidMl(double lengthMm, double widthMm, double depthMm)
{
    if (!(lengthMm > 0.0) || !(widthMm > 0.0) || !(depthMm > 0.0))
        return 0.0;
    return kPi / 6.0 * lengthMm * widthMm * depthMm / 1000.0;
}

} // namespace

double calculateLiverVolume(double lengthMm, double apMm, double transverseMm)
{
    if (!sizesMeasured(lengthMm, apMm, transverseMm))
        return 0.0;
    return (lengthMm / 10.0) * (apMm / 10.0) * (transverseMm / 10.0) * 0.31;
}

SpleenResult calculateSpleen(double lengthCm, double thicknessCm, double heightCm)
{
    SpleenResult r;
    if (!sizesMeasured(lengthCm, thicknessCm, heightCm) || !(lengthCm * thicknessCm * heightCm > 0.0))
        return r;
    r.splenicIndex = lengthCm * thicknessCm * heightCm;
    r.volumeMl = 30.0 + 0.58 * r.splenicIndex;
    r.massG = 1.05 * r.volumeMl;
    return r;
}

AdrenalWashoutResult calculateAdrenalWashout(double nativeHu, double venousHu, double delayedHu)
{
    // Adenoma at absolute >= 60 % or relative >= 40 % on a 15-minute delayed phase (Radiology
    // 2002;222:629-633; JACR 2017;14:1038-1044). The page prints one decimal and the grade is that
    // of the printed number: 59.96 % reads "60.0%" and is an adenoma.
    static const QString kAdenoma = QStringLiteral("✅ Аденома");
    static const QString kNotAdenoma = QStringLiteral("❌ Не аденома");
    AdrenalWashoutResult r;
    r.absoluteVerdict = r.relativeVerdict = noVerdictText();
    if (!std::isfinite(nativeHu) || !std::isfinite(venousHu) || !std::isfinite(delayedHu))
        return r;
    const double enhancement = venousHu - nativeHu;
    if (std::fabs(enhancement) > 1e-6) {
        r.absoluteWashoutPercent = (venousHu - delayedHu) / enhancement * 100.0;
        r.absoluteVerdict = asPrinted(r.absoluteWashoutPercent, 1) >= 60.0 ? kAdenoma : kNotAdenoma;
    }
    // A venous phase of 0 HU has no relative washout; dividing would print "inf".
    if (std::fabs(venousHu) > 1e-6) {
        r.relativeWashoutPercent = (venousHu - delayedHu) / venousHu * 100.0;
        r.relativeVerdict = asPrinted(r.relativeWashoutPercent, 1) >= 40.0 ? kAdenoma : kNotAdenoma;
    }
    return r;
}

ChildPughResult calculateChildPugh(int bilirubinPoints, int albuminPoints, int inrPoints, int ascitesPoints,
                                   int encephalopathyPoints)
{
    ChildPughResult r;
    r.score = bilirubinPoints + albuminPoints + inrPoints + ascitesPoints + encephalopathyPoints;
    // Each item scores 1 to 3 (Br J Surg 1973;60:646-649), so a sum is 5 to 15; anything else has no class.
    for (int points : {bilirubinPoints, albuminPoints, inrPoints, ascitesPoints, encephalopathyPoints}) {
        if (points < 1 || points > 3) {
            r.childClass = r.survival = noVerdictText();
            return r;
        }
    }
    if (r.score <= 6) {
        r.childClass = QStringLiteral("A");
        r.survival = QStringLiteral("1-годичная выживаемость ≈100%");
    } else if (r.score <= 9) {
        r.childClass = QStringLiteral("B");
        r.survival = QStringLiteral("1-годичная выживаемость ≈80%");
    } else {
        r.childClass = QStringLiteral("C");
        r.survival = QStringLiteral("1-годичная выживаемость ≈45%");
    }
    return r;
}

LiverSteatosisResult interpretLiverSteatosis(double liverHu, double spleenHu, bool contrastPhase)
{
    LiverSteatosisResult r;
    if (!std::isfinite(liverHu) || !std::isfinite(spleenHu)) {
        r.verdict = noVerdictText();
        return r;
    }
    const double difference = liverHu - spleenHu;
    r.liverMinusSpleenHu = difference;
    r.liverToSpleenRatio = std::fabs(spleenHu) > 0.000001 ? liverHu / spleenHu : 0.0;
    const double ratio = r.liverToSpleenRatio;
    if (contrastPhase) {
        r.verdict = QStringLiteral("⚠️ Контрастная фаза — пороги стеатоза разработаны для нативной КТ, оценка ненадёжна "
                                   "(плотность печени зависит от времени сканирования). Ориентир для портальной фазы: "
                                   "печень − селезёнка < −20…−25 HU подозрительно на стеатоз.");
        if (difference < -20)
            r.criteria << QStringLiteral("Печень − селезёнка %1 HU (< −20 HU)").arg(number(difference, 0));
        return r;
    }
    if (liverHu <= 40)
        r.criteria << QStringLiteral("Плотность печени %1 HU (≤ 40 HU)").arg(number(liverHu, 0));
    if (difference < -10)
        r.criteria << QStringLiteral("Печень − селезёнка %1 HU (< −10 HU)").arg(number(difference, 0));
    if (ratio > 0 && ratio < 1)
        r.criteria << QStringLiteral("Печень / селезёнка %1 (< 1.0)").arg(number(ratio, 2));

    if (liverHu <= 40 || difference < -20 || (ratio > 0 && ratio < 0.8))
        r.verdict = QStringLiteral("⚠️ Признаки умеренного/выраженного стеатоза печени (вероятно ≥30% жира)");
    else if (difference < -10 || (ratio > 0 && ratio < 1))
        r.verdict = QStringLiteral("⚠️ Признаки стеатоза печени (вероятно лёгкий/умеренный)");
    else if (liverHu < 50)
        r.verdict = QStringLiteral("Пограничная плотность печени — лёгкий стеатоз КТ надёжно не исключает "
                                   "(чувствительность КТ к стеатозу <20–30% жира низкая)");
    else
        r.verdict = QStringLiteral("✅ КТ-признаков стеатоза нет");
    return r;
}

double calculateDixonFatFraction(double inPhaseSignal, double opposedPhaseSignal)
{
    // -1: not computed. A zero in-phase signal has nothing to divide by; a signal is never negative.
    if (!isMeasurement(inPhaseSignal) || !(inPhaseSignal > 0.0) || !isMeasurement(opposedPhaseSignal))
        return -1.0;
    // Two points cannot tell water-dominant from fat-dominant tissue: 50 % is the ceiling.
    const double fraction = (inPhaseSignal - opposedPhaseSignal) / (2.0 * inPhaseSignal) * 100.0;
    return std::clamp(fraction, 0.0, 50.0);
}

ScoreResult interpretLiverFatFraction(double fatFractionPercent)
{
    ScoreResult r;
    r.value = fatFractionPercent;
    // Graded as printed (one decimal), so 6.38 % shown as 6.4 % is not called S0 beside it.
    const double shown = roundHalfAwayFromZero(fatFractionPercent, 1);
    if (!isWithin(fatFractionPercent, 0.0, 100.0))
        r.text = noVerdictText();
    else if (shown < 6.4)
        r.text = QStringLiteral("S0 — нет стеатоза (< 6.4%)");
    else if (shown < 17.4)
        r.text = QStringLiteral("S1 — лёгкий стеатоз (6.4–17.4%)");
    else if (shown < 22.1)
        r.text = QStringLiteral("S2 — умеренный стеатоз (17.4–22.1%)");
    else
        r.text = QStringLiteral("S3 — выраженный стеатоз (≥ 22.1%)");
    return r;
}

KidneyStoneAssessment interpretKidneyStone(double lengthMm, double widthMm, double heightMm, double densityHu,
                                           double skinToStoneMm)
{
    KidneyStoneAssessment r;
    // A density is any finite HU; sizes and the skin distance are not negative.
    if (!sizesMeasured(lengthMm, widthMm, heightMm) || !std::isfinite(densityHu) || !isMeasurement(skinToStoneMm)) {
        r.eswlVerdict = r.compositionText = noVerdictText();
        return r;
    }
    r.volumeMm3 = kPi / 6.0 * lengthMm * widthMm * heightMm;
    r.largestSizeMm = std::max({lengthMm, widthMm, heightMm});
    // Judged as printed (density and distance in whole units, size to 0.1 mm, as the report shows
    // them), so that a factor never reads «1000 HU > 1000 HU» or «100 мм > 100 мм».
    const double density = asPrinted(densityHu, 0);
    const double skin = asPrinted(skinToStoneMm, 0);
    const double size = asPrinted(r.largestSizeMm, 1);
    if (density > 1000)
        r.unfavourableFactors << QStringLiteral("плотность %1 HU > 1000 HU").arg(number(density, 0));
    if (skin > 100)
        r.unfavourableFactors << QStringLiteral("расстояние кожа–камень %1 мм > 100 мм").arg(number(skin, 0));
    if (size > 20)
        r.unfavourableFactors << QStringLiteral("размер %1 мм > 20 мм").arg(number(size, 1));
    switch (r.unfavourableFactors.size()) {
    case 0:
        r.eswlVerdict = QStringLiteral("✅ Неблагоприятных для ДЛТ факторов по КТ нет");
        break;
    case 1:
        r.eswlVerdict = QStringLiteral("⚠️ Один неблагоприятный для ДЛТ фактор — эффективность снижена");
        break;
    default:
        r.eswlVerdict = QStringLiteral("⚠️ Несколько неблагоприятных для ДЛТ факторов — вероятно, предпочтительнее "
                                       "контактная литотрипсия/ПНЛ");
        break;
    }
    if (density < 500)
        r.compositionText = QStringLiteral("Низкая плотность (< 500 HU) — характерно для мочекислых камней (возможен "
                                           "пероральный литолиз)");
    else if (density <= 1000)
        r.compositionText = QStringLiteral("Промежуточная плотность (500–1000 HU) — оксалат кальция дигидрат, струвит, "
                                           "цистин и смешанные камни");
    else
        r.compositionText = QStringLiteral("Высокая плотность (> 1000 HU) — характерно для оксалата кальция "
                                           "моногидрата, брушита, фосфата кальция");
    return r;
}

double calculateProstateVolume(double transverseMm, double apMm, double craniocaudalMm)
{
    if (!sizesMeasured(transverseMm, apMm, craniocaudalMm))
        return 0.0;
    return transverseMm * 0.52 * apMm * craniocaudalMm / 1000.0;
}

QString interpretProstateVolume(double volumeCm3)
{
    // 0 is the volume of sizes that were not measured.
    if (!isMeasurement(volumeCm3) || !(volumeCm3 > 0.0))
        return noVerdictText();
    if (volumeCm3 <= 30)
        return QStringLiteral("✅ Норма (≤30 см³)");
    if (volumeCm3 <= 50)
        return QStringLiteral("⚠️ Умеренная гиперплазия");
    if (volumeCm3 <= 80)
        return QStringLiteral("⚠️ Значительная гиперплазия");
    return QStringLiteral("🚨 Тяжёлая гиперплазия / возможная патология");
}

QString interpretPsaDensity(double psaDensity)
{
    if (!isMeasurement(psaDensity))
        return noVerdictText();
    // 0.15 ng/ml/cm³ is where a biopsy comes to be considered (J Urol 1992;147:815-816); below it
    // the density says nothing of the risk of cancer.
    if (psaDensity < 0.15)
        return QStringLiteral("✅ Ниже порога 0.15 нг/мл/см³, при котором рассматривают биопсию");
    if (psaDensity < 0.25)
        return QStringLiteral("⚠️ Повышенная плотность — требует наблюдения");
    if (psaDensity < 0.4)
        return QStringLiteral("⚠️ Высокая плотность — рекомендована биопсия");
    return QStringLiteral("🚨 Очень высокая плотность — высокий риск рака простаты");
}

CategoryResult interpretRenalScore(int score)
{
    if (score >= 4 && score <= 6)
        return {QStringLiteral("Низкая (Low)"),
                QStringLiteral("Наиболее подходящий вариант — органосохраняющее лечение (лапароскопическая резекция). "
                               "Подходит для малоинвазивного подхода.")};
    if (score >= 7 && score <= 9)
        return {QStringLiteral("Умеренная (Moderate)"),
                QStringLiteral("Необходим индивидуальный подход. Возможно проведение резекции при благоприятной "
                               "анатомии. В противном случае — нефрэктомия.")};
    if (score >= 10 && score <= 12)
        return {QStringLiteral("Высокая (High)"),
                QStringLiteral("Часто требуется радикальная нефрэктомия. Важно оценить функцию противоположной почки, "
                               "сопутствующие риски и общее состояние пациента.")};
    return {noVerdictText(), noVerdictText()};
}

CategoryResult interpretPadua(int score)
{
    // Six items, 6 to 14 points (Eur Urol 2009;56:786-793).
    if (score < 6 || score > 14)
        return {noVerdictText(), noVerdictText()};
    if (score <= 7)
        return {QStringLiteral("Низкая (Low)"),
                QStringLiteral("Простая анатомия — предпочтительна лапароскопическая/роботическая резекция почки, "
                               "низкий риск осложнений.")};
    if (score <= 9)
        return {QStringLiteral("Умеренная (Intermediate)"),
                QStringLiteral("Резекция технически осуществима, но выше риск осложнений (кровотечение, повреждение "
                               "собирательной системы) — тщательное планирование доступа.")};
    return {QStringLiteral("Высокая (High)"),
            QStringLiteral("Сложная анатомия — резекция сопряжена с высоким риском осложнений, нефрэктомия может быть "
                           "более безопасным вариантом в зависимости от функции противоположной почки.")};
}

double calculateOvarianVolume(double lengthCm, double widthCm, double thicknessCm)
{
    if (!sizesMeasured(lengthCm, widthCm, thicknessCm))
        return 0.0;
    return lengthCm * 0.523 * widthCm * thicknessCm;
}

QString interpretOvarianVolume(double volumeCm3)
{
    if (!isMeasurement(volumeCm3) || !(volumeCm3 > 0.0))
        return noVerdictText();
    if (volumeCm3 < 8)
        return QStringLiteral("Норма (в т.ч. типично для постменопаузы)");
    if (volumeCm3 < 10)
        return QStringLiteral("Норма для репродуктивного возраста");
    return QStringLiteral("≥10 см³ — один из критериев поликистозных яичников (Роттердамские критерии) при "
                          "соответствующей клинико-лабораторной картине; изолированно объём диагноз не подтверждает");
}

MayoAdpkdResult calculateMayoAdpkd(const MayoAdpkdInput& in)
{
    MayoAdpkdResult r;
    // 0 is "not entered"; a negative or infinite size, height or age is not a measurement.
    for (double v : {in.rightLengthMm, in.rightWidthMm, in.rightDepthMm, in.leftLengthMm, in.leftWidthMm,
                     in.leftDepthMm, in.heightCm, in.ageYears}) {
        if (!isMeasurement(v))
            return r;
    }
    r.rightVolumeMl = ellipsoidMl(in.rightLengthMm, in.rightWidthMm, in.rightDepthMm);
    r.leftVolumeMl = ellipsoidMl(in.leftLengthMm, in.leftWidthMm, in.leftDepthMm);
    r.tkvMl = r.rightVolumeMl + r.leftVolumeMl;
    if (!(r.tkvMl > 0.0) || !(in.heightCm > 0.0))
        return r;
    r.valid = true;
    r.htTkvMlPerM = r.tkvMl / (in.heightCm / 100.0);
    if (in.cystVolumeMl > 0.0 && r.tkvMl > in.cystVolumeMl)
        r.parenchymaFraction = (r.tkvMl - in.cystVolumeMl) / r.tkvMl;
    if (in.atypical) {
        r.mayoClass = QStringLiteral("2 (атипичная картина)");
        r.text = QStringLiteral("Для класса 2 подклассы по росту объёма не применяются — прогноз оценивается иначе (по СКФ).");
        return r;
    }
    if (in.ageYears < 15 || in.ageYears > 80) {
        r.mayoClass = QStringLiteral("— (классификация применима в 15–80 лет)");
        r.text = QStringLiteral("Возраст вне диапазона, для которого разработана классификация Mayo.");
        return r;
    }
    // Yearly growth from a notional 150 ml/m at birth.
    r.growthPercentPerYear = (std::pow(std::max(r.htTkvMlPerM, 1.0) / 150.0, 1.0 / in.ageYears) - 1.0) * 100.0;
    const double g = r.growthPercentPerYear;
    if (g < 1.5) {
        r.mayoClass = QStringLiteral("1A");
        r.text = QStringLiteral("Низкий риск прогрессирования.");
    } else if (g < 3) {
        r.mayoClass = QStringLiteral("1B");
        r.text = QStringLiteral("Промежуточный риск прогрессирования.");
    } else if (g < 4.5) {
        r.mayoClass = QStringLiteral("1C");
        r.text = QStringLiteral("Высокий риск быстрого прогрессирования (классы 1C–1E — быстро прогрессирующее течение).");
    } else if (g < 6) {
        r.mayoClass = QStringLiteral("1D");
        r.text = QStringLiteral("Высокий риск быстрого прогрессирования.");
    } else {
        r.mayoClass = QStringLiteral("1E");
        r.text = QStringLiteral("Очень высокий риск быстрого прогрессирования.");
    }
    return r;
}

} // namespace radiocalc
