#include "calc/RadioCalcNeuro.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace radiocalc {

namespace {
// A verdict of a value that is not a number is no verdict at all.
bool unusable(double x) { return !std::isfinite(x); }
} // namespace

QString evansIndexInterpretation(double x)
{
    if (unusable(x))
        return QString();
    // 0.3 itself counts as enlarged.
    if (x < 0.3)
        return QStringLiteral("✅ Норма (EI < 0.3)");
    return QStringLiteral("⚠️ Расширение желудочков (гидроцефалия или НПГ)");
}

NphResult interpretNph(const NphInput& in)
{
    NphResult r;
    const bool evansEnlarged = in.evansIndex > 0.3 && std::isfinite(in.evansIndex);
    if (in.evansIndex > 0 && std::isfinite(in.evansIndex)) {
        ++r.assessedSigns;
        if (evansEnlarged) {
            ++r.positiveSigns;
            r.findings << QStringLiteral("Индекс Эванса %1 > 0.3 — вентрикуломегалия").arg(in.evansIndex, 0, 'f', 2);
        }
    }
    const bool acuteAngle = in.callosalAngleDeg > 0 && in.callosalAngleDeg < 90;
    if (in.callosalAngleDeg > 0 && std::isfinite(in.callosalAngleDeg)) {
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

double calculateHematomaVolumeAbc2(double a, double b, double c) { return a * b * c * 0.5; }
double calculateSdhVolume(double a, double b, double c) { return a * b * c * 0.5; }

QString interpretIchVolume(double x)
{
    if (unusable(x))
        return QString();
    if (x < 10)
        return QStringLiteral("✅ Малый объём (<10 мл) — консервативное лечение");
    if (x < 30)
        return QStringLiteral("⚠️ Средний объём (10–30 мл) — наблюдение, возможна нейрохирургия");
    // The published mortality classes are 0–29, 30–60 and 61 ml or more: 60 is still "large".
    if (x <= 60)
        return QStringLiteral("⚠️ Большой объём (30–60 мл) — высокий риск, часто показана операция");
    return QStringLiteral("🚨 Критический объём (>60 мл) — жизнеугрожающий, хирургия");
}

QString interpretSdhVolume(double x)
{
    if (unusable(x))
        return QString();
    if (x < 10)
        return QStringLiteral("✅ Малый объём (<10 мл) — консервативное лечение при стабильности");
    if (x < 25)
        return QStringLiteral("⚠️ Средний объём (10–25 мл) — наблюдение, контроль КТ");
    return QStringLiteral("🚨 Большой объём (≥25 мл) — показание к хирургическому дренированию");
}

double calculateMidlineShift(double actualMm, double expectedMm) { return std::fabs(actualMm - expectedMm); }

QString interpretMidlineShift(double x)
{
    if (unusable(x))
        return QString();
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
    if (score <= 0)
        return risks.first();
    if (score >= risks.size())
        return QStringLiteral("17.8%");
    return risks.at(score);
}

QString phasesInterpret(int x)
{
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
    if (unusable(x))
        return QString();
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
    if (!(dn > 0) || !std::isfinite(dn) || !(ds >= 0) || !(ds <= 1.5 * dn))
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

QString interpretNascet(double x)
{
    if (unusable(x))
        return QString();
    if (x < 50)
        return QStringLiteral("Стеноз <50% — консервативное лечение");
    if (x < 70)
        return QStringLiteral("Стеноз 50–69% — ЭКЭ при симптомах");
    if (x < 90)
        return QStringLiteral("Стеноз 70–89% — показано ЭКЭ");
    return QStringLiteral("Стеноз ≥90% — критический, показано ЭКЭ");
}

double ecstToNascetEquivalent(double ecstPercent)
{
    // The published linear equivalence of the two methods: ECST ≈ 0.6 × NASCET + 40.
    return (ecstPercent - 40.0) / 0.6;
}

QString interpretEcst(double percent) { return interpretNascet(ecstToNascetEquivalent(percent)); }

QString interpretGenericVesselStenosis(double x)
{
    if (unusable(x))
        return QString();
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

} // namespace radiocalc
