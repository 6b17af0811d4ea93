#include "calc/RadioCalcChest.h"

#include <algorithm>
#include <cmath>

namespace radiocalc {

const QStringList kLobeNames = {
    QStringLiteral("Верхняя доля правого лёгкого"), QStringLiteral("Средняя доля правого лёгкого"),
    QStringLiteral("Нижняя доля правого лёгкого"),  QStringLiteral("Верхняя доля левого лёгкого"),
    QStringLiteral("Нижняя доля левого лёгкого"),
};

double lobeScoreToPercent(int score)
{
    // The middle of each score's band.
    static constexpr double kBandMiddle[] = {0.0, 2.5, 15.0, 37.5, 62.5, 87.5};
    if (score < 0 || score > 5)
        return 0.0;
    return kBandMiddle[score];
}

ScoreResult calculateCtLungInvolvement(const QList<int>& lobeScores)
{
    // Relative lobe volumes, in kLobeNames order.
    static constexpr double kWeights[] = {0.2, 0.1, 0.25, 0.2, 0.25};
    double total = 0.0;
    const int n = std::min<int>(int(lobeScores.size()), 5);
    for (int i = 0; i < n; ++i)
        total += lobeScoreToPercent(lobeScores.at(i)) * kWeights[i];
    ScoreResult r;
    // A lobe score off the 0–5 scale is not a reading: no total, no verdict.
    for (int i = 0; i < n; ++i) {
        if (lobeScores.at(i) < 0 || lobeScores.at(i) > 5) {
            r.text = noVerdictText();
            return r;
        }
    }
    r.value = roundHalfAwayFromZero(total, 1);
    // The verdict reads the unrounded sum; 75 % belongs to the 50–75 % band of the lobar score.
    if (total == 0.0)
        r.text = QStringLiteral("✅ Лёгкие без патологических изменений");
    else if (total < 25)
        r.text = QStringLiteral("⚠️ Лёгкое поражение (<25%)");
    else if (total < 50)
        r.text = QStringLiteral("⚠️ Умеренное поражение (25–50%)");
    else if (total <= 75)
        r.text = QStringLiteral("🚨 Тяжёлое поражение (50–75%)");
    else
        r.text = QStringLiteral("🚨 Критическое поражение (>75%)");
    return r;
}

double calculateHydrothorax(double thicknessMm)
{
    if (!isMeasurement(thicknessMm))
        return 0.0;
    const double d = thicknessMm / 10.0;
    const double v = 0.365 * d * d * d - 4.529 * d * d + 159.723 * d - 88.377;
    return v < 0 ? 0.0 : v;
}

double calculateLungCoefficient(double effusionMl, double hemithoraxMl)
{
    // -1: not computed (no hemithorax to divide by, or volumes that are not measurements).
    if (!isMeasurement(effusionMl) || !isMeasurement(hemithoraxMl) || !(hemithoraxMl > 0.0))
        return -1.0;
    return effusionMl / hemithoraxMl * 100.0;
}

QString interpretLungCoefficient(double x)
{
    // A share of the hemithorax: anything outside 0–100 % is not a measurement.
    if (!isWithin(x, 0.0, 100.0))
        return noVerdictText();
    if (x < 25)
        return QStringLiteral("✅ Малый выпот (<25%) — компрессия лёгкого минимальна");
    if (x < 50)
        return QStringLiteral("⚠️ Умеренный выпот (25–50%) — умеренная компрессия лёгкого");
    if (x <= 75)
        return QStringLiteral("⚠️ Большой выпот (50–75%) — значительная компрессия");
    return QStringLiteral("🚨 Массивный выпот (>75%) — тяжёлая компрессия, риск смещения средостения");
}

QString interpretCardiothoracicIndex(double x)
{
    // 0 is what calculateRatio gives for a missing chest width.
    if (!isPositiveMeasurement(x))
        return noVerdictText();
    if (x < 0.5)
        return QStringLiteral("✅ Норма (КТИ < 0.5, для PA-проекции взрослого)");
    if (x < 0.55)
        return QStringLiteral("⚠️ Погранично увеличен (0.50–0.55) — на AP/портативном снимке может быть ложным "
                              "завышением из-за проекции, сверить с PA-снимком");
    return QStringLiteral("🚨 Кардиомегалия (КТИ ≥ 0.55) на PA-проекции");
}

QString interpretRvLvRatio(double x)
{
    if (!isPositiveMeasurement(x))
        return noVerdictText();
    if (x < 1.0)
        return QStringLiteral("✅ RV/LV < 1.0 — без признаков перегрузки правых отделов на КТ");
    return QStringLiteral("⚠️ RV/LV ≥ 1.0 — признак перегрузки/дисфункции правого желудочка, ассоциирован с "
                          "повышенным риском неблагоприятного исхода при ТЭЛА (рассматривать вместе с клинической "
                          "картиной, не изолированно)");
}

QString interpretFleischner(int type, double s, bool multiple, bool highRisk)
{
    if (!isPositiveMeasurement(s) || type < 0 || type > 2)
        return noVerdictText();
    // Fleischner 2017 (Radiology 2017;284:228-243, table 1): "consider" stands only where the table
    // says it: the low-risk follow-up of solid nodules and the 2- and 4-year scans of multiple
    // subsolid nodules < 6 mm. High-risk 6-8 mm solid nodules get both scans, not a maybe.
    if (type == 0) {
        if (!multiple) {
            if (s < 6)
                return highRisk ? QStringLiteral("Солидный узел <6 мм, единичный, высокий риск — контрольная КТ через "
                                                 "12 мес. по усмотрению врача")
                                : QStringLiteral("Солидный узел <6 мм, единичный, низкий риск — рутинное наблюдение "
                                                 "НЕ требуется");
            // Fleischner 2017 bands are < 6, 6–8 and > 8 mm: 8 mm itself is in the middle band.
            if (s <= 8)
                return highRisk ? QStringLiteral("Солидный узел 6–8 мм, единичный, высокий риск — КТ через 6–12 мес., "
                                                 "затем КТ через 18–24 мес.")
                                : QStringLiteral("Солидный узел 6–8 мм, единичный, низкий риск — КТ через 6–12 мес., "
                                                 "затем при стабильности рассмотреть КТ через 18–24 мес.");
            return QStringLiteral("Солидный узел >8 мм, единичный — рассмотреть КТ через 3 мес., ПЭТ/КТ или "
                                  "гистологическую верификацию");
        }
        if (s < 6)
            return highRisk ? QStringLiteral("Солидные узлы <6 мм, множественные, высокий риск — контрольная КТ через "
                                             "12 мес. по усмотрению врача")
                            : QStringLiteral("Солидные узлы <6 мм, множественные, низкий риск — рутинное наблюдение НЕ "
                                             "требуется");
        return highRisk ? QStringLiteral("Солидные узлы ≥6 мм, множественные, высокий риск — КТ через 3–6 мес. "
                                         "(ориентируясь на самый крупный/подозрительный узел), затем КТ через 18–24 мес.")
                        : QStringLiteral("Солидные узлы ≥6 мм, множественные, низкий риск — КТ через 3–6 мес. "
                                         "(ориентируясь на самый крупный/подозрительный узел), затем при стабильности "
                                         "рассмотреть КТ через 18–24 мес.");
    }
    if (type == 2) {
        if (!multiple)
            return s < 6 ? QStringLiteral("Единичный узел по типу \"матового стекла\" <6 мм — рутинное наблюдение НЕ "
                                          "требуется")
                         : QStringLiteral("Единичный узел по типу \"матового стекла\" ≥6 мм — КТ через 6–12 мес. для "
                                          "подтверждения персистенции, затем КТ каждые 2 года до 5 лет наблюдения");
        return s < 6 ? QStringLiteral("Множественные узлы \"матового стекла\" <6 мм — КТ через 3–6 мес.; при "
                                      "стабильности — рассмотреть КТ на 2 и 4 году")
                     : QStringLiteral("Множественные узлы \"матового стекла\" ≥6 мм — КТ через 3–6 мес.; дальнейшая "
                                      "тактика — по самому подозрительному узлу");
    }
    // Part-solid.
    if (!multiple)
        return s < 6 ? QStringLiteral("Единичный частично-солидный узел <6 мм — рутинное наблюдение НЕ требуется "
                                      "(внимательно оценить наличие солидного компонента)")
                     : QStringLiteral("Единичный частично-солидный узел ≥6 мм — КТ через 3–6 мес. для подтверждения "
                                      "персистенции; если сохраняется и солидный компонент <6 мм — ежегодная КТ в "
                                      "течение 5 лет");
    return s < 6 ? QStringLiteral("Множественные частично-солидные узлы <6 мм — КТ через 3–6 мес.; при стабильности — "
                                  "рассмотреть КТ на 2 и 4 году")
                 : QStringLiteral("Множественные частично-солидные узлы ≥6 мм — КТ через 3–6 мес.; дальнейшая тактика "
                                  "— по самому подозрительному узлу (солидному компоненту)");
}

QString interpretLungRads(double s, bool newAtFollowUp)
{
    if (!isPositiveMeasurement(s))
        return noVerdictText();
    // Lung-RADS v1.1 and v2022 report the mean diameter to one decimal (v1.0 rounded to whole
    // millimetres); the category is that of the reported size, so 5.96 mm, reported 6.0, is 3.
    s = QString::number(s, 'f', 1).toDouble();
    const double first = newAtFollowUp ? 4 : 6;
    const double second = newAtFollowUp ? 6 : 8;
    const double third = newAtFollowUp ? 8 : 15;
    if (s < first)
        return QStringLiteral("Категория 2 — доброкачественная находка. НДКТ через 12 мес.");
    if (s < second)
        return QStringLiteral("Категория 3 — вероятно доброкачественная. НДКТ через 6 мес.");
    if (s < third)
        return QStringLiteral("Категория 4A — подозрительная находка. НДКТ через 3 мес. (± ПЭТ/КТ при солидном "
                              "компоненте ≥8 мм).");
    return QStringLiteral("Категория 4B — весьма подозрительная находка. Диагностическая КТ, ПЭТ/КТ, гистологическая "
                          "верификация.");
}

ScoreResult calculateBrockModel(const BrockInput& in)
{
    ScoreResult r;
    // Size 0 and count 0 read as 1 mm and one nodule; negative values, an unknown type or a
    // non-number are not inputs of the model.
    if (!isMeasurement(in.ageYears) || !isMeasurement(in.noduleSizeMm) || in.noduleCount < 0 || in.noduleType < 0
        || in.noduleType > 2) {
        r.text = noVerdictText();
        return r;
    }
    const double s = std::max(in.noduleSizeMm, 1.0);
    const int n = std::max(in.noduleCount, 1);
    double logit = -6.7892 + 0.0287 * (in.ageYears - 62.0);
    if (in.female)
        logit += 0.6011;
    if (in.familyHistory)
        logit += 0.2961;
    if (in.emphysema)
        logit += 0.2953;
    logit -= 5.3854 * (std::pow(s / 10.0, -0.5) - 1.58113883);
    if (in.noduleType == 2)
        logit -= 0.1276;
    if (in.noduleType == 1)
        logit += 0.377;
    if (in.upperLobe)
        logit += 0.6581;
    logit -= 0.0824 * (n - 4);
    if (in.spiculation)
        logit += 0.7729;
    r.value = 100.0 / (1.0 + std::exp(-logit));
    r.text = r.value < 10 ? QStringLiteral("< 10% — по BTS 2015: КТ-контроль (объёмный анализ)")
                          : QStringLiteral("≥ 10% — по BTS 2015: ПЭТ-КТ и оценка по модели Herder");
    return r;
}

ScoreResult calculateWellsPe(bool dvtSigns, bool peMostLikely, bool heartRateOver100, bool immobilisationOrSurgery,
                             bool previousDvtOrPe, bool haemoptysis, bool malignancy)
{
    ScoreResult r;
    r.value = (dvtSigns ? 3.0 : 0.0) + (peMostLikely ? 3.0 : 0.0) + (heartRateOver100 ? 1.5 : 0.0) +
              (immobilisationOrSurgery ? 1.5 : 0.0) + (previousDvtOrPe ? 1.5 : 0.0) + (haemoptysis ? 1.0 : 0.0) +
              (malignancy ? 1.0 : 0.0);
    r.text = r.value <= 4 ? QStringLiteral("≤4 — ТЭЛА маловероятна (двухуровневая шкала) / ")
                          : QStringLiteral(">4 — ТЭЛА вероятна (двухуровневая шкала) / ");
    if (r.value < 2)
        r.text += QStringLiteral("низкая (трёхуровневая шкала)");
    else if (r.value <= 6)
        r.text += QStringLiteral("умеренная (трёхуровневая шкала)");
    else
        r.text += QStringLiteral("высокая (трёхуровневая шкала)");
    return r;
}

QanadliResult calculateQanadli(const QList<int>& segmentScores)
{
    QanadliResult r;
    // The index is defined over the 20 segmental arteries, each 0, 1 or 2 (AJR 2001;176:1415-1420):
    // another count or a score off that scale is not an index.
    const bool onScale = std::all_of(segmentScores.cbegin(), segmentScores.cend(), [](int s) { return s >= 0 && s <= 2; });
    if (segmentScores.size() != 20 || !onScale) {
        r.text = noVerdictText();
        return r;
    }
    for (int s : segmentScores)
        r.score += s;
    r.obstructionPercent = r.score / 40.0 * 100.0;
    if (r.score == 0)
        r.text = QStringLiteral("Окклюзии сегментарных артерий не отмечено");
    else if (r.obstructionPercent < 40)
        r.text = QStringLiteral("Обструкция < 40% — меньшая вероятность дисфункции ПЖ");
    else if (r.obstructionPercent < 60)
        r.text = QStringLiteral("Обструкция 40–59% — высокий риск дисфункции ПЖ, оцените RV/LV");
    else
        r.text = QStringLiteral("Обструкция ≥ 60% — массивная ТЭЛА по анатомическому объёму");
    return r;
}

PneumothoraxResult calculatePneumothorax(double dh, double dl, double a, double b, double c, double bts, double accp)
{
    PneumothoraxResult r;
    // 0 means "not entered"; a negative or infinite distance is not a measurement.
    if (dh > 0 && dl > 0 && dh >= dl && std::isfinite(dh)) {
        const double q = dl / dh;
        r.lightPercent = (1.0 - q * q * q) * 100.0;
    }
    if ((a > 0 || b > 0 || c > 0) && isMeasurement(a) && isMeasurement(b) && isMeasurement(c))
        r.collinsPercent = std::min(100.0, 4.2 + 4.7 * (a + b + c));
    if (isPositiveMeasurement(bts))
        r.btsText = bts >= 2 ? QStringLiteral("большой (≥ 2 см на уровне корня)")
                             : QStringLiteral("малый (< 2 см на уровне корня)");
    if (isPositiveMeasurement(accp))
        r.accpText = accp >= 3 ? QStringLiteral("большой (≥ 3 см от купола до верхушки)")
                               : QStringLiteral("малый (< 3 см от купола до верхушки)");
    return r;
}

HallerIndexResult calculateHallerIndex(double transverseMm, double minApMm, double maxApMm)
{
    HallerIndexResult r;
    if (!(transverseMm > 0) || !(minApMm > 0) || !std::isfinite(transverseMm) || !std::isfinite(minApMm))
        return r;
    r.valid = true;
    r.hallerIndex = transverseMm / minApMm;
    if (minApMm < maxApMm && std::isfinite(maxApMm))
        r.correctionIndexPercent = (maxApMm - minApMm) / maxApMm * 100.0;
    const double x = r.hallerIndex;
    if (x < 2)
        r.text = QStringLiteral("Индекс ниже 2.0 — уплощённая в поперечнике грудная клетка (вероятна не "
                                "воронкообразная деформация, а иная форма).");
    else if (x <= 2.7)
        r.text = QStringLiteral("Норма (около 2.5).");
    else if (x <= 3.25)
        r.text = QStringLiteral("Лёгкая/умеренная воронкообразная деформация.");
    else if (x <= 3.5)
        r.text = QStringLiteral("Выраженная деформация (> 3.25 — традиционный порог для обсуждения хирургической "
                                "коррекции).");
    else
        r.text = QStringLiteral("Тяжёлая воронкообразная деформация (> 3.5).");
    if (r.correctionIndexPercent >= 0)
        r.text += r.correctionIndexPercent > 28 ? QStringLiteral(" Индекс коррекции > 28% — значимая деформация.")
                                                : QStringLiteral(" Индекс коррекции ≤ 28%.");
    return r;
}

} // namespace radiocalc
