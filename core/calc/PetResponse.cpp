#include "calc/PetResponse.h"

#include <cmath>

namespace radiocalc {

namespace {

// Inputs are typed with two decimals: a tolerance keeps 30 % of 4.00 from falling on either side
// of 1.20 by rounding.
constexpr double kEps = 1e-9;

QString two(double v)
{
    return QString::number(v, 'f', 2);
}

QString scoreDefinition(int score)
{
    switch (score) {
    case 1: return QStringLiteral("накопления нет (не выше фона)");
    case 2: return QStringLiteral("накопление не выше средостения");
    case 3: return QStringLiteral("накопление выше средостения, но не выше печени");
    case 4: return QStringLiteral("накопление умеренно выше печени");
    default: return QStringLiteral("накопление значительно выше печени и/или новые очаги");
    }
}

int scoreOf(const DeauvilleInput& in)
{
    if (in.newLymphomaLesions)
        return 5;
    if (in.noUptakeAboveBackground)
        return 1;
    const double lesion = in.lesionSuv, liver = in.liverSuv;
    if (lesion <= liver + kEps) {
        // With a blood pool as hot as the liver, the liver alone divides 2 from 3.
        if (in.mediastinumSuv >= liver - kEps)
            return lesion < liver - kEps ? 2 : 3;
        return lesion <= in.mediastinumSuv + kEps ? 2 : 3;
    }
    return lesion >= in.markedFactor * liver - kEps ? 5 : 4;
}

QString responseOf(int score, const DeauvilleInput& in, QString* note)
{
    if (in.timing == DeauvilleTiming::Staging)
        return QStringLiteral("Исходное исследование: балл — точка отсчёта для оценки ответа");
    if (score <= 3) {
        if (score == 3)
            *note = QStringLiteral("3 балла — полный ответ при стандартном лечении; в исследованиях с деэскалацией "
                                   "терапии может расцениваться как недостаточный ответ.");
        return QStringLiteral("Полный метаболический ответ (при отсутствии очагов в костном мозге)");
    }
    if (in.newLymphomaLesions || in.change == UptakeChange::Increased)
        return QStringLiteral("Прогрессирование метаболической активности");
    switch (in.change) {
    case UptakeChange::Decreased:
        return in.timing == DeauvilleTiming::Interim
                   ? QStringLiteral("Частичный метаболический ответ: накопление снизилось — ответ на лечение")
                   : QStringLiteral("Частичный метаболический ответ: остаточная болезнь в конце лечения");
    case UptakeChange::Unchanged:
        return QStringLiteral("Нет метаболического ответа (стабилизация)");
    default:
        return QStringLiteral("При 4–5 баллах ответ определяется сравнением с исходным исследованием");
    }
}

} // namespace

DeauvilleResult deauvilleScore(const DeauvilleInput& in)
{
    DeauvilleResult r;
    const bool measured = in.liverSuv > 0.0 && in.mediastinumSuv > 0.0 && in.lesionSuv >= 0.0;
    if (!measured && !in.newLymphomaLesions && !in.noUptakeAboveBackground) {
        r.text = QStringLiteral("Введите SUVmax очага, средостения и печени.");
        return r;
    }
    r.valid = true;
    r.score = scoreOf(in);
    r.scoreX = in.newUnrelatedUptake;
    r.scoreText = QStringLiteral("%1 — %2").arg(r.score).arg(scoreDefinition(r.score));
    QString note;
    r.response = responseOf(r.score, in, &note);
    QString text = QStringLiteral("🔬 Шкала Deauville (Лугано 2014):\n");
    if (measured)
        text += QStringLiteral("• SUVmax очага: %1\n• Средостение (пул крови): %2\n• Печень: %3\n")
                    .arg(two(in.lesionSuv), two(in.mediastinumSuv), two(in.liverSuv));
    text += QStringLiteral("• 👉 Балл %1\n").arg(r.scoreText);
    if (r.scoreX)
        text += QStringLiteral("• X — новые очаги накопления, вероятно не связанные с лимфомой\n");
    text += QStringLiteral("• %1\n").arg(r.response);
    if (!note.isEmpty())
        text += QStringLiteral("\n%1\n").arg(note);
    text += QStringLiteral("\nℹ️ «Значительно выше печени» — от %1 × SUVmax печени (Лугано: в 2–3 раза); "
                           "Barrington SF et al., J Clin Oncol 2014;32:3048–3058")
                .arg(QString::number(in.markedFactor, 'f', 1));
    r.text = text;
    return r;
}

double percistMeasurableThreshold(PercistReference reference, double mean, double sd)
{
    return (reference == PercistReference::Liver ? 1.5 : 2.0) * mean + 2.0 * sd;
}

QString percistCategoryText(PercistCategory category)
{
    switch (category) {
    case PercistCategory::Complete: return QStringLiteral("Полный метаболический ответ (CMR)");
    case PercistCategory::Partial: return QStringLiteral("Частичный метаболический ответ (PMR)");
    case PercistCategory::Stable: return QStringLiteral("Стабилизация (SMD)");
    case PercistCategory::Progressive: return QStringLiteral("Прогрессирование (PMD)");
    default: return QStringLiteral("Нет измеримого очага: PERCIST не применим");
    }
}

PercistResult percistResponse(const PercistInput& in)
{
    PercistResult r;
    if (!(in.baselineSulPeak > 0.0) || !(in.referenceMean > 0.0) || in.referenceSd < 0.0 || in.followUpSulPeak < 0.0) {
        r.text = QStringLiteral("Введите SULpeak до и после лечения и средний SUL эталона (печени или пула крови).");
        return r;
    }
    r.valid = true;
    r.measurableFrom = percistMeasurableThreshold(in.reference, in.referenceMean, in.referenceSd);
    r.changeUnits = in.followUpSulPeak - in.baselineSulPeak;
    r.changePercent = r.changeUnits / in.baselineSulPeak * 100.0;
    const bool measurable = in.baselineSulPeak >= r.measurableFrom - kEps;

    // The liver of the two studies must agree for SUL to be compared.
    if (in.reference == PercistReference::Liver && in.followUpLiverMean > 0.0) {
        const double drift = std::abs(in.followUpLiverMean - in.referenceMean);
        if (drift > 0.2 * in.referenceMean + kEps || drift >= 0.3 - kEps)
            r.notes << QStringLiteral("Средний SUL печени изменился на %1 (более 20 % или не меньше 0.3): "
                                      "исследования сравнимы с оговоркой")
                           .arg(two(drift));
    }
    const double liverMean = in.followUpLiverMean > 0.0 ? in.followUpLiverMean
                             : in.reference == PercistReference::Liver ? in.referenceMean
                                                                       : 0.0;
    const bool tlgRise = in.baselineTlg > 0.0 && in.followUpTlg > 0.0
                         && in.followUpTlg > 1.75 * in.baselineTlg + kEps && r.changeUnits >= -kEps;
    // Progression needs more than 30 % and more than 0.8 units; a response at least both.
    const bool sulRise = r.changePercent > 30.0 + kEps && r.changeUnits > 0.8 + kEps;
    const bool sulFall = r.changePercent <= -30.0 + kEps && r.changeUnits <= -0.8 + kEps;

    if (in.newLesions || in.unequivocalProgression || (measurable && (sulRise || tlgRise))) {
        r.category = PercistCategory::Progressive;
        if (in.newLesions)
            r.notes << QStringLiteral("Новые очаги, типичные для опухоли");
        if (in.unequivocalProgression)
            r.notes << QStringLiteral("Однозначное прогрессирование нецелевых очагов");
        if (measurable && tlgRise)
            r.notes << QStringLiteral("TLG выросла более чем на 75 % без снижения SULpeak");
    } else if (!measurable) {
        r.category = PercistCategory::NotMeasurable;
    } else if (in.allLesionsResolved && (liverMean <= 0.0 || in.followUpSulPeak < liverMean - kEps)) {
        r.category = PercistCategory::Complete;
    } else if (sulFall && !in.otherLesionsIncreased) {
        r.category = PercistCategory::Partial;
    } else {
        r.category = PercistCategory::Stable;
        if (in.allLesionsResolved)
            r.notes << QStringLiteral("Для полного ответа SULpeak должен быть ниже среднего SUL печени (%1)")
                           .arg(two(liverMean));
        if (sulFall && in.otherLesionsIncreased)
            r.notes << QStringLiteral("Снижение SULpeak достаточно, но другие очаги выросли более чем на 30 %");
    }
    r.categoryText = percistCategoryText(r.category);

    QString text = QStringLiteral("🔬 PERCIST 1.0:\n• SULpeak до лечения: %1\n• SULpeak после лечения: %2\n"
                                  "• Изменение: %3%4 % (%5%6 ед. SUL)\n")
                       .arg(two(in.baselineSulPeak), two(in.followUpSulPeak), r.changePercent > 0 ? QStringLiteral("+") : QString(),
                            QString::number(r.changePercent, 'f', 1), r.changeUnits > 0 ? QStringLiteral("+") : QString(), two(r.changeUnits));
    text += QStringLiteral("• Порог измеримости: %1 (%2)%3\n")
                .arg(two(r.measurableFrom),
                     in.reference == PercistReference::Liver ? QStringLiteral("1.5 × среднее печени + 2 SD")
                                                             : QStringLiteral("2.0 × среднее пула крови + 2 SD"),
                     measurable ? QString() : QStringLiteral(" — очаг не измерим"));
    text += QStringLiteral("• 👉 %1\n").arg(r.categoryText);
    for (const QString& note : r.notes)
        text += QStringLiteral("• %1\n").arg(note);
    text += QStringLiteral("\nℹ️ PMR: снижение SULpeak не менее чем на 30 % и на 0.8 ед.; PMD: рост более чем на 30 % "
                           "и на 0.8 ед., рост TLG > 75 % или новые очаги. Wahl RL et al., J Nucl Med 2009;50 "
                           "Suppl 1:122S–150S");
    r.text = text;
    return r;
}

} // namespace radiocalc
