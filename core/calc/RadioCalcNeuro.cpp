#include "calc/RadioCalcNeuro.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace radiocalc {

namespace {
// A size, volume or shift that is not a measurement gets no verdict at all.
bool unusable(double x) { return !isMeasurement(x); }

// The largest PHASES sum: population 5, hypertension 1, age 1, size 10, earlier SAH 1, site 4.
constexpr int kPhasesMax = 22;
} // namespace

QString evansIndexInterpretation(double x)
{
    // The frontal horns lie inside the skull: an index above 1 is a measuring slip, not a finding.
    if (!isWithin(x, 0.0, 1.0))
        return noVerdictText();
    // 0.3 itself counts as enlarged.
    if (x < 0.3)
        return QStringLiteral("✅ Норма (EI < 0.3)");
    return QStringLiteral("⚠️ Расширение желудочков (гидроцефалия или НПГ)");
}

NphResult interpretNph(const NphInput& in)
{
    NphResult r;
    // An index above 1 or an angle of 180° or more cannot be measured: such values count as not
    // measured, so they add no sign.
    const bool evansMeasured = in.evansIndex > 0 && isWithin(in.evansIndex, 0.0, 1.0);
    const bool angleMeasured = in.callosalAngleDeg > 0 && isWithin(in.callosalAngleDeg, 0.0, 179.999);
    const bool evansEnlarged = evansMeasured && in.evansIndex > 0.3;
    if (evansMeasured) {
        ++r.assessedSigns;
        if (evansEnlarged) {
            ++r.positiveSigns;
            r.findings << QStringLiteral("Индекс Эванса %1 > 0.3 — вентрикуломегалия").arg(in.evansIndex, 0, 'f', 2);
        }
    }
    const bool acuteAngle = angleMeasured && in.callosalAngleDeg < 90;
    if (angleMeasured) {
        ++r.assessedSigns;
        if (acuteAngle) {
            ++r.positiveSigns;
            r.findings << QStringLiteral("Каллезальный угол %1° < 90°").arg(in.callosalAngleDeg, 0, 'f', 0);
        }
    }
    const struct {
        bool set;
        const char* text;
    } flags[] = {
        {in.narrowHighConvexitySulci, "Узкие борозды высокой выпуклости и медиальной поверхности"},
        {in.sylvianFissureDilation, "Расширение сильвиевых щелей"},
        {in.focallyDilatedSulci, "Локально расширенные борозды"},
        {in.temporalHornDilation, "Расширение височных рогов"},
        {in.periventricularChanges, "Перивентрикулярные изменения"},
    };
    for (const auto& f : flags) {
        ++r.assessedSigns;
        if (f.set) {
            ++r.positiveSigns;
            r.findings << QString::fromUtf8(f.text);
        }
    }
    r.deshPattern = evansEnlarged && in.narrowHighConvexitySulci && in.sylvianFissureDilation;
    const QString typical = QStringLiteral("Признаки, характерные для НПГ — сопоставьте с клиникой (триада Хакима)");
    if (r.deshPattern && acuteAngle)
        r.verdict = QStringLiteral("DESH + острый каллезальный угол — типичная картина идиопатической НПГ");
    else if (r.deshPattern)
        r.verdict = typical;
    else if (!evansEnlarged)
        r.verdict = QStringLiteral("Лучевых данных за НПГ недостаточно");
    else if (acuteAngle)
        r.verdict = typical;
    else
        r.verdict = QStringLiteral("Вентрикуломегалия без характерных для НПГ признаков — чаще атрофия");
    return r;
}

double calculateHematomaVolumeAbc2(double a, double b, double c)
{
    // Two negative sizes would otherwise multiply into a plausible volume.
    if (!isMeasurement(a) || !isMeasurement(b) || !isMeasurement(c))
        return -1.0;
    return a * b * c * 0.5;
}

double calculateSdhVolume(double a, double b, double c) { return calculateHematomaVolumeAbc2(a, b, c); }

QString interpretIchVolume(double x)
{
    if (unusable(x))
        return noVerdictText();
    // Graded as printed (one decimal): a volume shown as "30.0 мл" is never called "below 30".
    x = roundHalfAwayFromZero(x, 1);
    if (x < 10)
        return QStringLiteral("✅ Малый объём (<10 мл) — консервативное лечение");
    if (x < 30)
        return QStringLiteral("⚠️ Средний объём (10–<30 мл) — наблюдение, возможна нейрохирургия");
    // The published mortality classes are 0–29, 30–60 and 61 ml or more: 60 is still "large".
    if (x <= 60)
        return QStringLiteral("⚠️ Большой объём (30–60 мл) — высокий риск, часто показана операция");
    return QStringLiteral("🚨 Критический объём (>60 мл) — жизнеугрожающий, хирургия");
}

QString interpretSdhVolume(double x)
{
    if (unusable(x))
        return noVerdictText();
    // Bullock 2006 (Brain Trauma Foundation, surgical management of acute SDH): the indication is
    // thickness and midline shift, not volume, so the volume bands carry no treatment advice.
    // Graded as printed (one decimal), like the haematoma volume above.
    x = roundHalfAwayFromZero(x, 1);
    if (x < 10)
        return QStringLiteral("✅ Малый объём (<10 мл)");
    if (x < 25)
        return QStringLiteral("⚠️ Средний объём (10–<25 мл)");
    return QStringLiteral("🚨 Большой объём (≥25 мл)");
}

QString interpretAcuteSdhSurgery(double thicknessMm, double midlineShiftMm)
{
    if (!isMeasurement(thicknessMm) || !isMeasurement(midlineShiftMm))
        return noVerdictText();
    // Bullock 2006: thickness > 10 mm or midline shift > 5 mm — evacuate whatever the GCS.
    if (thicknessMm > 10.0 || midlineShiftMm > 5.0)
        return QStringLiteral("🚨 Толщина >10 мм или смещение >5 мм — показано хирургическое удаление "
                              "независимо от ШКГ");
    return QStringLiteral("Толщина ≤10 мм и смещение ≤5 мм — операция при ШКГ <9 и снижении ШКГ на ≥2 балла, "
                          "асимметрии или фиксации зрачков, ВЧД >20 мм рт. ст.");
}

IchScoreResult calculateIchScore(const IchScoreInput& in)
{
    IchScoreResult r;
    r.mortality = noVerdictText();
    if (in.gcs < 3 || in.gcs > 15 || !isMeasurement(in.volumeMl) || !isWithin(in.ageYears, 0.0, 130.0))
        return r;
    // Hemphill 2001: GCS 3–4 → 2, 5–12 → 1; volume ≥ 30 ml, intraventricular blood, infratentorial
    // origin and age ≥ 80 → 1 each.
    r.score = in.gcs <= 4 ? 2 : (in.gcs <= 12 ? 1 : 0);
    r.score += in.volumeMl >= 30.0 ? 1 : 0;
    r.score += in.intraventricular ? 1 : 0;
    r.score += in.infratentorial ? 1 : 0;
    r.score += in.ageYears >= 80.0 ? 1 : 0;
    r.valid = true;
    static const char* const kMortality[] = {"0%", "13%", "26%", "72%", "97%", "100%"};
    r.mortality = r.score < 6 ? QString::fromUtf8(kMortality[r.score])
                              : QStringLiteral("нет данных (в исходной когорте не было больных с 6 баллами; "
                                               "ожидается очень высокая)");
    return r;
}

double calculateMidlineShift(double actualMm, double expectedMm)
{
    if (!isMeasurement(actualMm) || !isMeasurement(expectedMm))
        return -1.0;
    return std::fabs(actualMm - expectedMm);
}

QString interpretMidlineShift(double x)
{
    if (unusable(x))
        return noVerdictText();
    if (x < 3)
        return QStringLiteral("✅ Нет значимого смещения (<3 мм)");
    if (x < 5)
        return QStringLiteral("⚠️ Незначительное смещение (3–5 мм) — динамический контроль");
    if (x < 10)
        return QStringLiteral("⚠️ Умеренное смещение (5–10 мм) — нейрохирургическая консультация");
    return QStringLiteral("🚨 Критическое смещение (≥10 мм) — риск вклинения, экстренная нейрохирургия");
}

QString aspectsInterpretation(int x)
{
    if (x < 0 || x > 10)
        return noVerdictText();
    if (x == 10)
        return QStringLiteral("✅ Нет ранних ишемических изменений");
    if (x >= 8)
        return QStringLiteral("⚠️ Минимальные изменения (ASPECTS 8–9)");
    if (x < 6)
        return QStringLiteral("🚨 Обширная ишемия (ASPECTS <6)");
    return QStringLiteral("⚠️ Умеренные изменения (ASPECTS 6–7)");
}

QString aspectsTactics(int x)
{
    if (x < 0 || x > 10)
        return noVerdictText();
    if (x == 10)
        return QStringLiteral("Тромболизис/тромбэкстракция возможны при соответствии критериям");
    if (x >= 8)
        return QStringLiteral("Благоприятный прогноз для реперфузии");
    if (x < 6)
        return QStringLiteral("Реперфузия ассоциирована с высоким риском геморрагической трансформации");
    return QStringLiteral("Решение о реперфузии индивидуально");
}

QString phasesRisk(int score)
{
    // Built once, thread-safely, on first use.
    static const QStringList risks = {QStringLiteral("0.4%"), QStringLiteral("0.4%"), QStringLiteral("0.4%"),
                                      QStringLiteral("0.7%"), QStringLiteral("0.9%"), QStringLiteral("1.3%"),
                                      QStringLiteral("1.7%"), QStringLiteral("2.4%"), QStringLiteral("3.2%"),
                                      QStringLiteral("4.3%"), QStringLiteral("5.3%"), QStringLiteral("7.2%")};
    // 22 is the largest sum of the six items; a sum off the scale is no score.
    if (score < 0 || score > kPhasesMax)
        return noVerdictText();
    if (score >= risks.size())
        return QStringLiteral("17.8%");
    return risks.at(score);
}

QString phasesInterpret(int x)
{
    if (x < 0 || x > kPhasesMax)
        return noVerdictText();
    if (x <= 2)
        return QStringLiteral("✅ Низкий риск — консервативное наблюдение");
    if (x <= 4)
        return QStringLiteral("⚠️ Умеренно низкий риск — наблюдение с периодической нейровизуализацией");
    if (x <= 6)
        return QStringLiteral("⚠️ Умеренный риск — мультидисциплинарное обсуждение лечения");
    if (x <= 9)
        return QStringLiteral("⚠️ Умеренно высокий риск — рассмотреть хирургическое/эндоваскулярное лечение");
    return QStringLiteral("🚨 Высокий риск — рекомендовано активное лечение");
}

QString interpretOnsd(double x)
{
    // A sheath of no width was not measured.
    if (!isPositiveMeasurement(x))
        return noVerdictText();
    if (x < 5)
        return QStringLiteral("< 5.0 мм — признаков повышения ВЧД не выявлено (ориентировочный общий порог — см. "
                              "оговорку ниже)");
    return QStringLiteral("≥ 5.0 мм — заподозрить повышение ВЧД, сопоставить с клиникой и другими признаками (отёк "
                          "диска зрительного нерва, смещение срединных структур и т.п.); точный порог варьирует по "
                          "модальности/методике измерения — ориентир, не самостоятельный диагностический критерий");
}

WasidResult calculateWasid(double ds, double dn, bool occlusion)
{
    WasidResult r;
    if (occlusion) {
        r.valid = true;
        r.stenosisPercent = 100.0;
        r.grade = QStringLiteral("Окклюзия (100%)");
        r.text = QStringLiteral("Окклюзия интракраниальной артерии — оцените коллатеральный кровоток и зону ишемии.");
        return r;
    }
    // Written so that NaN and infinities are refused too.
    if (!isPositiveMeasurement(dn) || !(ds >= 0) || !(ds <= 1.5 * dn))
        return r;
    r.valid = true;
    r.stenosisPercent = std::clamp((1.0 - ds / dn) * 100.0, 0.0, 99.9);
    if (r.stenosisPercent < 50) {
        r.grade = QStringLiteral("Лёгкий стеноз (< 50%)");
        r.text = QStringLiteral("Гемодинамически незначимый стеноз.");
    } else if (r.stenosisPercent < 70) {
        r.grade = QStringLiteral("Умеренный стеноз (50–69%)");
        r.text = QStringLiteral("Значимый стеноз; риск повторного инсульта ниже, чем при ≥ 70% (WASID).");
    } else {
        r.grade = QStringLiteral("Выраженный стеноз (70–99%)");
        r.text = QStringLiteral("Высокий риск ишемического инсульта в бассейне артерии (WASID, SAMMPRIS).");
    }
    return r;
}

namespace {

QString nascetBand(double x)
{
    if (x < 50)
        return QStringLiteral("Стеноз <50% — консервативное лечение");
    if (x < 70)
        return QStringLiteral("Стеноз 50–69% — ЭКЭ при симптомах");
    if (x < 90)
        return QStringLiteral("Стеноз 70–89% — показано ЭКЭ");
    if (x < 100)
        return QStringLiteral("Стеноз ≥90% — критический, показано ЭКЭ");
    // NASCET 1991 excluded occluded arteries; ESVS 2023 advises against revascularising a chronic
    // occlusion: occlusion is not a surgical indication.
    return QStringLiteral("Окклюзия (100%) — ЭКЭ не показана");
}

} // namespace

QString interpretNascet(double x)
{
    // A negative figure is a residual lumen wider than the reference: no stenosis to grade.
    if (!isWithin(x, 0.0, 100.0))
        return noVerdictText();
    return nascetBand(x);
}

double ecstToNascetEquivalent(double ecstPercent)
{
    if (!isWithin(ecstPercent, 0.0, 100.0))
        return -1.0;
    // Rothwell et al., Stroke 1994 (1001 angiograms): ECST ≈ 0.6 × NASCET + 40. Only a closed
    // lumen is 100 % by both methods; below ECST 40 % the line runs under 0, still a mild plaque.
    if (ecstPercent >= 100.0)
        return 100.0;
    // One decimal, as the page prints it, so the grade follows the printed number.
    return std::clamp(roundHalfAwayFromZero((ecstPercent - 40.0) / 0.6, 1), 0.0, 99.9);
}

QString interpretEcst(double percent)
{
    if (!isWithin(percent, 0.0, 100.0))
        return noVerdictText();
    return nascetBand(ecstToNascetEquivalent(percent));
}

QString interpretGenericVesselStenosis(double x)
{
    if (!isWithin(x, 0.0, 100.0))
        return noVerdictText();
    if (x < 50)
        return QStringLiteral("<50% — гемодинамически незначимый");
    if (x < 70)
        return QStringLiteral("50–69% — умеренный, может быть значимым в зависимости от бассейна и клиники");
    if (x < 90)
        return QStringLiteral("70–89% — выраженный, как правило гемодинамически значимый");
    if (x < 100)
        return QStringLiteral("≥90% — критический, субокклюзия");
    return QStringLiteral("100% — окклюзия просвета");
}

namespace {

// Bands of the consensus table: 0 normal or < 50 %, 1 50–69 %, 2 ≥ 70 %. Values on a cut-off
// belong to the middle band (125–230 cm/s, 2.0–4.0, 40–100 cm/s).
int velocityBand(double value, double low, double high) { return value < low ? 0 : (value <= high ? 1 : 2); }

QString bandText(int band)
{
    static const char* const kBands[] = {"<50%", "50–69%", "≥70%"};
    return QString::fromUtf8(kBands[band]);
}

} // namespace

CarotidDopplerResult gradeCarotidDoppler(const CarotidDopplerInput& in)
{
    CarotidDopplerResult r;
    r.category = noVerdictText();
    if (!isMeasurement(in.icaPsv) || !isMeasurement(in.icaEdv) || !isMeasurement(in.ccaPsv))
        return r;
    // Diastole never outruns systole in the same vessel: a slip in the typed values.
    if (in.icaPsv > 0 && in.icaEdv > in.icaPsv)
        return r;
    if (in.icaPsv > 0 && in.ccaPsv > 0)
        r.ratio = roundHalfAwayFromZero(in.icaPsv / in.ccaPsv, 2);
    // Grant et al., Radiology 2003 (SRU consensus): no lumen and no flow is occlusion; a markedly
    // narrowed lumen is near occlusion whatever the velocities, which may be high, low or absent.
    if (in.plaque == CarotidPlaque::NoLumen) {
        r.valid = true;
        r.category = QStringLiteral("Полная окклюзия — просвет не определяется, кровотока нет");
        return r;
    }
    if (in.plaque == CarotidPlaque::NearOcclusion) {
        r.valid = true;
        r.category = QStringLiteral("Субокклюзия — скорости высокие, низкие или не определяются");
        return r;
    }
    if (!(in.icaPsv > 0))
        return r;
    r.valid = true;
    // The primary parameters are the ICA peak systolic velocity and the plaque estimate. Velocities
    // are graded as printed, in whole cm/s.
    const int band = velocityBand(roundHalfAwayFromZero(in.icaPsv, 0), 125.0, 230.0);
    if (band == 0)
        r.category = in.plaque == CarotidPlaque::None ? QStringLiteral("Норма")
                                                      : QStringLiteral("Стеноз <50%");
    else if (band == 1)
        r.category = QStringLiteral("Стеноз 50–69%");
    else
        r.category = QStringLiteral("Стеноз ≥70%, но не субокклюзия");
    const bool plaqueAgrees = band == 0 ? in.plaque != CarotidPlaque::HalfOrMore
                                        : in.plaque == CarotidPlaque::HalfOrMore;
    if (!plaqueAgrees)
        r.notes << QStringLiteral("⚠️ Оценка бляшки не согласуется с ПСС — проверьте угол инсонации; при расхождении "
                                  "опирайтесь на дополнительные параметры");
    // The additional parameters help where the PSV may not represent the disease.
    bool additionalDisagree = false;
    if (r.ratio >= 0) {
        const int ratioBand = velocityBand(r.ratio, 2.0, 4.0);
        r.notes << QStringLiteral("ПСС ВСА/ОСА %1 — соответствует %2").arg(r.ratio, 0, 'f', 2).arg(bandText(ratioBand));
        additionalDisagree = additionalDisagree || ratioBand != band;
    }
    if (in.icaEdv > 0) {
        const int edvBand = velocityBand(roundHalfAwayFromZero(in.icaEdv, 0), 40.0, 100.0);
        r.notes << QStringLiteral("КДС ВСА %1 см/с — соответствует %2").arg(in.icaEdv, 0, 'f', 0).arg(bandText(edvBand));
        additionalDisagree = additionalDisagree || edvBand != band;
    }
    if (additionalDisagree)
        r.notes << QStringLiteral("⚠️ Дополнительные параметры расходятся с ПСС — учтите контралатеральный стеноз или "
                                  "окклюзию, нарушения ритма и сердечного выброса, технические факторы");
    return r;
}

} // namespace radiocalc
