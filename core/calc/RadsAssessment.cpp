/*
 * Computes a category and advice text for four reporting systems, each from its own input struct
 * and with no state kept between calls. TI-RADS sums points and maps the sum to a level; PI-RADS
 * scores the sequence that leads in the zone and lets a second one adjust it. LI-RADS and Bosniak
 * run down ordered checks where the first match returns, so the order of those checks is part of
 * the result. Input that leaves the answer open returns before a text table is indexed, which
 * keeps the table indexes in range.
 */
#include "calc/RadsAssessment.h"

#include <cmath>

namespace radiocalc {

namespace {

QString oneDecimal(double value)
{
    // Fixed notation keeps the trailing zero: 1.0 prints as "1.0", not "1".
    return QString::number(value, 'f', 1);
}

// ---- ACR TI-RADS ----

int compositionPoints(ThyroidComposition c)
{
    // Cystic and Spongiform share the default 0. Unset would land there too, so assessTirads turns
    // it away before calling.
    switch (c) {
    case ThyroidComposition::MixedCysticSolid:
        return 1;
    case ThyroidComposition::Solid:
        return 2;
    default:
        return 0;
    }
}

// One row per level from TR3 up. followCm is below fnaCm in each row, which lets assessTirads test
// the biopsy limit first and the follow-up limit second.
struct TiradsThresholds {
    double fnaCm;
    double followCm;
    const char* schedule;
};

} // namespace

// A needed group left open returns points -1 and level 0, so a partial sum is not shown. Example:
// solid 2, hypoechoic 2, wider than tall 0, smooth 0 and punctate foci 3 give 7 points, TR5; a
// size of 0.7 cm lies between 0.5 and 1.0, so the advice is yearly follow-up.
TiradsResult assessTirads(const TiradsInput& in)
{
    TiradsResult r;
    r.recommendation = noVerdictText();
    // An option outside a group's list is not a finding.
    if (int(in.composition) > int(ThyroidComposition::Solid) ||
        int(in.echogenicity) > int(ThyroidEchogenicity::VeryHypoechoic) ||
        int(in.shape) > int(ThyroidShape::TallerThanWide) ||
        int(in.margin) > int(ThyroidMargin::ExtrathyroidalExtension) || in.composition == ThyroidComposition::Unset)
        return r;
    // A spongiform nodule keeps this 0 and ends as TR1, even with the other groups unset or foci
    // ticked.
    int points = 0;
    // Chart note on spongiform nodules: "do not add further points for other categories".
    if (in.composition != ThyroidComposition::Spongiform) {
        // An unset echogenicity is -1 and would lower the sum, while an unset shape or margin
        // would count as 0 unnoticed.
        if (in.echogenicity == ThyroidEchogenicity::Unset || in.shape == ThyroidShape::Unset ||
            in.margin == ThyroidMargin::Unset)
            return r;
        points = compositionPoints(in.composition);
        // The cast works because the enum order equals the points; inserting or moving an option
        // would change scores.
        points += static_cast<int>(in.echogenicity); // anechoic 0 … very hypoechoic 3
        points += in.shape == ThyroidShape::TallerThanWide ? 3 : 0;
        // IllDefined has the enum value 1 but scores 0, so the margin is mapped by name instead of
        // cast.
        points += in.margin == ThyroidMargin::LobulatedOrIrregular      ? 2
                  : in.margin == ThyroidMargin::ExtrathyroidalExtension ? 3
                                                                        : 0;
        // Foci add up: macrocalcifications with punctate foci give 4, all three kinds 6.
        points += (in.macrocalcifications ? 1 : 0) + (in.peripheralCalcifications ? 2 : 0) + (in.punctateFoci ? 3 : 0);
    }
    r.points = points;
    // TR1 0, TR2 2, TR3 3, TR4 4–6, TR5 ≥ 7 points. The chart has no row for 1 point; it is read
    // as TR2, the lowest level above "benign", which needs neither FNA nor follow-up either.
    r.level = points == 0 ? 1 : points <= 2 ? 2 : points == 3 ? 3 : points <= 6 ? 4 : 5;
    static const char* const names[] = {"TR1 — доброкачественный", "TR2 — не подозрительный",
                                        "TR3 — слабо подозрительный", "TR4 — умеренно подозрительный",
                                        "TR5 — высоко подозрительный"};
    // points is not negative here, so level is 1..5 and the index 0..4.
    r.category = QString::fromUtf8(names[r.level - 1]);
    if (r.level <= 2) {
        r.recommendation = QStringLiteral("ТАБ не показана, наблюдение не требуется");
        return r;
    }
    // FNA and follow-up size limits and follow-up intervals of TR3, TR4, TR5.
    static const TiradsThresholds limits[] = {{2.5, 1.5, "через 1, 3 и 5 лет"},
                                              {1.5, 1.0, "через 1, 2, 3 и 5 лет"},
                                              {1.0, 0.5, "ежегодно до 5 лет"}};
    // TR1 and TR2 have returned above, so levels 3..5 pick rows 0..2; without that return the
    // index would be negative.
    const TiradsThresholds& t = limits[r.level - 3];
    // Without a size the level's own limits are the advice (ACR TI-RADS chart: FNA and follow-up by
    // maximum diameter), not a blank.
    if (!isPositiveMeasurement(in.maxSizeCm)) {
        r.recommendation = QStringLiteral("ТАБ при ≥ %1 см, наблюдение при ≥ %2 см — укажите размер")
                               .arg(oneDecimal(t.fnaCm), oneDecimal(t.followCm));
        return r;
    }
    // Limits are inclusive and tested from large to small on the unrounded size: TR4 gets FNA at
    // 1.5 cm, follow-up at 1.49 cm and neither at 0.9 cm.
    if (in.maxSizeCm >= t.fnaCm)
        r.recommendation = QStringLiteral("ТАБ показана (узел ≥ %1 см)").arg(oneDecimal(t.fnaCm));
    else if (in.maxSizeCm >= t.followCm)
        r.recommendation = QStringLiteral("Наблюдение: УЗИ %1 (узел ≥ %2 см; ТАБ — с %3 см)")
                               .arg(QString::fromUtf8(t.schedule), oneDecimal(t.followCm), oneDecimal(t.fnaCm));
    else
        r.recommendation =
            QStringLiteral("ТАБ и наблюдение не требуются (узел < %1 см)").arg(oneDecimal(t.followCm));
    return r;
}

// ---- PI-RADS v2.1 ----

namespace {

// A level-4 appearance scores 5 at ≥ 1.5 cm or with definite extraprostatic extension
// (DWI and T2W score 5 descriptors); 0 when the size that decides is not a measurement.
int sequenceScore(int level, const PiradsInput& in)
{
    if (level < 1 || level > 4)
        return 0;
    // Levels 1 to 3 do not depend on size, so a missing one does not block them.
    if (level < 4)
        return level;
    // Tested before the size because extension gives 5 by itself: level 4 with extension and no
    // size scores 5, not 0.
    if (in.extraprostatic)
        return 5;
    if (!isPositiveMeasurement(in.sizeCm))
        return 0;
    return in.sizeCm >= 1.5 ? 5 : 4;
}

// Categories 4 and 5 share one text, which is why assessPirads can ask for the advice of 4 while
// the size still leaves 4 or 5 open.
QString piradsRecommendation(int category)
{
    if (category <= 2)
        return QStringLiteral("Биопсия по данным МРТ не показана; тактика — по клиническим данным");
    if (category == 3)
        return QStringLiteral("Решение о биопсии — с учётом ПСА, плотности ПСА и клинических данных");
    return QStringLiteral("Рассмотреть прицельную биопсию");
}

// A marked (level-4) finding without a size and without extraprostatic extension leaves two
// categories open: the reader is shown both and what the size decides (PI-RADS v2.1: score 5 at
// ≥ 1.5 cm), rather than a blank.
PiradsResult sizeDecides(PiradsResult r, int lower, const QString& rule, const QString& recommendation)
{
    // r is a copy that keeps the scores filled in so far; category goes back to 0 to mark the
    // result as open.
    r.category = 0;
    r.sizeDecides = true;
    // %2 stands twice and both places are filled: lower = 4 gives "4 или 5" and then "→ 5".
    r.categoryText = QStringLiteral("PI-RADS %1 или %2 — укажите размер (≥ 1.5 см → %2)").arg(lower).arg(lower + 1);
    r.rule = rule;
    r.recommendation = recommendation;
    return r;
}

} // namespace

// Example: transition zone, T2W level 3, DWI level 4. At 1.6 cm DWI scores 5 and the category
// rises to 4; at 1.2 cm DWI scores 4 and it stays 3; without a size sizeDecides names both.
PiradsResult assessPirads(const PiradsInput& in)
{
    PiradsResult r;
    r.categoryText = noVerdictText();
    r.recommendation = noVerdictText();
    if (int(in.dce) < int(DceFinding::NotDone) || int(in.dce) > int(DceFinding::Positive))
        return r;
    if (in.zone == ProstateZone::Peripheral) {
        // Peripheral zone: DWI decides; a positive DCE raises DWI 3 to 4.
        r.dwiScore = sequenceScore(in.dwiLevel, in);
        // A score of 0 has two causes, told apart by the level: level 4 lacks its size, other
        // levels are not a valid choice. This test must come before the plain return below, which
        // would hide the first case.
        if (r.dwiScore == 0 && in.dwiLevel == 4)
            return sizeDecides(r, 4, QStringLiteral("Периферическая зона: по ДВИ (балл 4 или 5)"), piradsRecommendation(4));
        if (r.dwiScore == 0)
            return r;
        r.category = r.dwiScore;
        if (r.dwiScore == 3 && in.dce == DceFinding::Positive) {
            r.category = 4;
            r.rule = QStringLiteral("Периферическая зона: ДВИ 3, DCE положительное → 4");
        } else {
            r.rule = QStringLiteral("Периферическая зона: по ДВИ (балл %1)").arg(r.dwiScore);
        }
    } else {
        // Transition zone: T2W decides; DWI ≥ 4 raises T2W 2 to 3, only DWI 5 raises T2W 3 to 4.
        r.t2Score = sequenceScore(in.t2Level, in);
        if (r.t2Score == 0 && in.t2Level == 4)
            return sizeDecides(r, 4, QStringLiteral("Переходная зона: по T2ВИ (балл 4 или 5)"), piradsRecommendation(4));
        if (r.t2Score == 0)
            return r;
        // Provisional: it stands for T2W 1, 4 and 5, where DWI is not read, while 2 and 3 still
        // need DWI.
        r.category = r.t2Score;
        r.rule = QStringLiteral("Переходная зона: по T2ВИ (балл %1)").arg(r.t2Score);
        if (r.t2Score == 2 && in.dwiLevel == 4) {
            // DWI 4 and 5 both raise T2W 2: the size that splits them is not needed.
            r.dwiScore = sequenceScore(in.dwiLevel, in);
            // dwiScore may be 0 here when the size is missing; it is reported but does not change
            // the 3.
            r.category = 3;
            r.rule = QStringLiteral("Переходная зона: T2ВИ 2, ДВИ ≥ 4 → 3");
        } else if (r.t2Score == 2 || r.t2Score == 3) {
            r.dwiScore = sequenceScore(in.dwiLevel, in);
            if (r.dwiScore == 0) {
                // Withdraws the provisional category and rule, since T2W 2 or 3 is not final
                // without a DWI score.
                r.category = 0;
                r.rule.clear();
                // T2W 3 with a marked DWI: 4 when DWI scores 5 (≥ 1.5 cm), else 3.
                if (r.t2Score == 3 && in.dwiLevel == 4)
                    return sizeDecides(r, 3, QStringLiteral("Переходная зона: T2ВИ 3, ДВИ 4 или 5"),
                                       QStringLiteral("При 3 — решение о биопсии с учётом ПСА, плотности ПСА и "
                                                      "клинических данных; при 4 — рассмотреть прицельную биопсию"));
                return r;
            }
            // With T2W 2, dwiScore is 1 to 3 by now, because 4 and 5 come only from level 4,
            // handled above.
            if (r.t2Score == 3 && r.dwiScore == 5) {
                r.category = 4;
                r.rule = QStringLiteral("Переходная зона: T2ВИ 3, ДВИ 5 → 4");
            } else {
                r.rule = QStringLiteral("Переходная зона: T2ВИ %1, ДВИ %2 → %1").arg(r.t2Score).arg(r.dwiScore);
            }
        }
    }
    static const char* const meanings[] = {
        "очень низкая вероятность клинически значимого рака",
        "низкая вероятность клинически значимого рака",
        "промежуточная вероятность клинически значимого рака",
        "высокая вероятность клинически значимого рака",
        "очень высокая вероятность клинически значимого рака",
    };
    // Each path that leaves category at 0 has returned, so the index is 0..4.
    r.categoryText = QStringLiteral("PI-RADS %1 — %2").arg(r.category).arg(QString::fromUtf8(meanings[r.category - 1]));
    r.recommendation = piradsRecommendation(r.category);
    return r;
}

// ---- LI-RADS v2018 ----

namespace {

LiradsResult lirads(const char* category, const char* meaning, const char* recommendation)
{
    // Filled by position: the order must match the fields of LiradsResult, or the texts change
    // places without a compile error.
    return {QString::fromUtf8(category), QString::fromUtf8(meaning), QString::fromUtf8(recommendation)};
}

LiradsResult tableCategory(int category)
{
    switch (category) {
    case 3:
        return lirads("LR-3", "Промежуточная вероятность злокачественности",
                      "Повторное или другое диагностическое исследование через 3–6 мес.");
    case 4:
        return lirads("LR-4", "Вероятно ГЦК",
                      "Мультидисциплинарное обсуждение; возможна биопсия; повторное или другое диагностическое "
                      "исследование через ≤ 3 мес.");
    // Serves category 5, but any number other than 3 and 4 would also read as LR-5, so callers
    // must pass 3 to 5.
    default:
        return lirads("LR-5", "Определённо ГЦК",
                      "Диагноз ГЦК без биопсии; мультидисциплинарное обсуждение для выбора лечения");
    }
}

} // namespace

// The five ticks before the table need no size. When several are set the earlier step wins, for
// example LR-TIV over LR-M.
LiradsResult assessLirads(const LiradsInput& in)
{
    // The algorithm's steps in order: the first that applies gives the category.
    if (in.notCategorizable)
        return lirads("LR-NC", "Оценка невозможна из-за качества исследования или отсутствия фаз",
                      "Повторное или другое диагностическое исследование через ≤ 3 мес.");
    if (in.tumorInVein)
        return lirads("LR-TIV", "Опухоль в просвете вены",
                      "Мультидисциплинарное обсуждение; может потребоваться биопсия");
    if (in.definitelyBenign)
        return lirads("LR-1", "Определённо доброкачественное", "Продолжить скрининг через 6 мес.");
    if (in.probablyBenign)
        return lirads("LR-2", "Вероятно доброкачественное",
                      "Продолжить скрининг через 6 мес.; при сомнении — повторное исследование через ≤ 6 мес.");
    if (in.lrmFeatures)
        return lirads("LR-M", "Вероятно или определённо злокачественное, не специфично для ГЦК",
                      "Мультидисциплинарное обсуждение; часто биопсия");
    if (!isPositiveMeasurement(in.sizeMm)) {
        // category stays empty, which marks the result as incomplete.
        LiradsResult none;
        none.meaning = noVerdictText();
        none.recommendation = noVerdictText();
        return none;
    }
    // CT/MRI diagnostic table: columns by APHE and size, rows by the count of additional major
    // features (nonperipheral washout, enhancing capsule, threshold growth).
    const int features = int(in.nonperipheralWashout) + int(in.enhancingCapsule) + int(in.thresholdGrowth);
    const double s = in.sizeMm;
    int category = 3;
    // Without APHE the table stops at LR-4: washout alone gives LR-3 at 15 mm but LR-4 at 20 mm.
    if (!in.nonrimAphe) {
        if (s < 20)
            category = features >= 2 ? 4 : 3;
        else
            category = features >= 1 ? 4 : 3;
    } else if (s < 10) {
        // Below 10 mm LR-4 is the ceiling even with all three features; two features give LR-4 at
        // 9 mm and LR-5 at 10 mm.
        category = features >= 1 ? 4 : 3;
    } else if (s < 20) {
        // One feature: capsule alone LR-4, washout or threshold growth LR-5.
        if (features == 0)
            category = 3;
        else if (features == 1)
            category = in.enhancingCapsule ? 4 : 5;
        else
            category = 5;
    } else {
        // From 20 mm APHE alone is LR-4, and one feature, the capsule included, is enough for
        // LR-5.
        category = features >= 1 ? 5 : 4;
    }
    return tableCategory(category);
}

// ---- Bosniak 2019 ----

namespace {

// The class text selects the advice by whole-string comparison, so "II" does not catch "IIF". The
// last branch takes IV and whatever else is not matched, so cls must be spelled exactly.
BosniakResult bosniak(const char* cls, const QString& reason)
{
    BosniakResult r;
    r.bosniakClass = QString::fromUtf8(cls);
    r.reason = reason;
    const QString c = r.bosniakClass;
    if (c == QLatin1String("I") || c == QLatin1String("II"))
        r.recommendation = QStringLiteral("Злокачественность ≈ 0% — наблюдение не требуется");
    else if (c == QLatin1String("IIF"))
        r.recommendation = QStringLiteral("Злокачественность ≈ 10% — наблюдение: КТ или МРТ через 6 и 12 мес., "
                                          "затем ежегодно до 5 лет");
    else if (c == QLatin1String("III"))
        r.recommendation = QStringLiteral("Злокачественность ≈ 50% — хирургическое лечение или активное наблюдение");
    else
        r.recommendation = QStringLiteral("Злокачественность ≈ 90% — хирургическое лечение");
    return r;
}

// Leaves bosniakClass empty, which is how a mass that is not cystic, incomplete input and an
// indeterminate appearance differ from a class.
BosniakResult noBosniakClass(const QString& reason, const QString& recommendation)
{
    BosniakResult r;
    r.reason = reason;
    r.recommendation = recommendation;
    return r;
}

// The classes are defined on whole millimetres (thin ≤ 2, minimally thickened 3, thick ≥ 4 mm),
// so a finer reading is rounded to the nearest millimetre first: 2.4 mm is thin, 2.5 mm is 3 mm.
int wholeMillimetres(double mm)
{
    // Callers check the value first, because converting NaN to int is undefined.
    return static_cast<int>(roundHalfAwayFromZero(mm, 0));
}

} // namespace

// After the solid and validity checks it runs from the highest class down, so the worst feature
// decides. Example: a 2.4 mm wall with 5 septa and simple fluid passes the thickness tests as 2 mm
// and stops at the septa count, IIF.
BosniakResult assessBosniak(const BosniakInput& in)
{
    if (in.mostlySolid)
        return noBosniakClass(QStringLiteral("Более 25% усиливающейся ткани — образование не кистозное, "
                                             "классификация Bosniak не применяется"),
                              QStringLiteral("Оценка как солидного образования почки"));
    const BosniakResult incomplete = noBosniakClass(noVerdictText(), noVerdictText());
    // content is not checked here: wall, septa or calcification can still give a class while it is
    // unset.
    if (!isMeasurement(in.thicknessMm) || in.enhancingSepta < 0 || int(in.protrusion) < 0 ||
        int(in.protrusion) > int(BosniakProtrusion::Acute))
        return incomplete;
    if (in.protrusion == BosniakProtrusion::Acute)
        return bosniak("IV", QStringLiteral("Узел с усилением, образующий острый угол со стенкой или перегородкой"));
    if (in.protrusion == BosniakProtrusion::Obtuse) {
        // The size separates IV from III, so a missing one leaves the result incomplete.
        if (!isPositiveMeasurement(in.protrusionMm))
            return incomplete;
        // 3.5 mm rounds to 4 and gives IV, 3.4 mm rounds to 3 and gives III.
        if (wholeMillimetres(in.protrusionMm) >= 4)
            return bosniak("IV", QStringLiteral("Узел с усилением ≥ 4 мм с тупым углом"));
        return bosniak("III", QStringLiteral("Неровная стенка или перегородка с усилением (выпячивание ≤ 3 мм с "
                                             "тупым углом)"));
    }
    const int thickness = wholeMillimetres(in.thicknessMm);
    if (thickness >= 4)
        return bosniak("III", QStringLiteral("Утолщённая (≥ 4 мм) стенка или перегородка с усилением"));
    if (thickness == 3)
        return bosniak("IIF", QStringLiteral("Гладкая минимально утолщённая (3 мм) стенка или перегородка с усилением"));
    if (in.enhancingSepta >= 4)
        return bosniak("IIF", QStringLiteral("Много (≥ 4) тонких гладких перегородок с усилением"));
    // Must precede the septa and calcification tests, which would return II for the same mass.
    if (in.content == BosniakContent::MriT1Heterogeneous)
        return bosniak("IIF", QStringLiteral("Неоднородно гиперинтенсивное содержимое на T1 с подавлением жира"));
    if (in.enhancingSepta >= 1)
        return bosniak("II", QStringLiteral("1–3 тонкие (≤ 2 мм) перегородки с усилением"));
    // Gives II whatever the content is, unset included.
    if (in.calcification)
        return bosniak("II", QStringLiteral("Кальцинаты при тонкой (≤ 2 мм) стенке без перегородок"));
    switch (in.content) {
    case BosniakContent::SimpleFluid:
        return bosniak("I", QStringLiteral("Тонкая (≤ 2 мм) ровная стенка, однородная жидкость, без перегородок и "
                                           "кальцинатов"));
    case BosniakContent::CtHyperattenuating:
        return bosniak("II", QStringLiteral("Однородное гиперденсное (≥ 70 HU) на нативной КТ"));
    case BosniakContent::CtNonenhancingOver20:
        return bosniak("II", QStringLiteral("Однородное без усиления, > 20 HU на КТ по почечному протоколу"));
    case BosniakContent::CtUnenhancedWaterDensity:
        return bosniak("II", QStringLiteral("Однородное −9…20 HU на нативной КТ"));
    case BosniakContent::CtPortalVenous21To30:
        return bosniak("II", QStringLiteral("Однородное 21…30 HU в портальную фазу"));
    case BosniakContent::CtTooSmall:
        return bosniak("II", QStringLiteral("Однородное низкой плотности, слишком мало для характеристики"));
    case BosniakContent::MriT2MarkedlyHyperintense:
        return bosniak("II", QStringLiteral("Однородное, выраженно гиперинтенсивное на T2 (как ликвор) на нативной МРТ"));
    case BosniakContent::MriT1MarkedlyHyperintense:
        return bosniak("II", QStringLiteral("Однородное, выраженно гиперинтенсивное на T1 с подавлением жира "
                                            "(≈ ≥ 2.5 × паренхимы) на нативной МРТ"));
    case BosniakContent::Indeterminate:
        return noBosniakClass(QStringLiteral("Не соответствует ни одному из определений классов"),
                              QStringLiteral("КТ по почечному протоколу или МРТ с контрастированием"));
    // Unset or an out-of-range value; MriT1Heterogeneous has already returned as IIF.
    default:
        return incomplete;
    }
}

} // namespace radiocalc
