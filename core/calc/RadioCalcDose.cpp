#include "calc/RadioCalcDose.h"

#include "calc/RadioCalcCommon.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace radiocalc {

namespace {

constexpr double kNone = -1.0; // no coefficient

// AAPM Report 96 (2008), table 4, after Shrimpton (NRPB-W67, 2005): mSv per mGy·cm for ages
// 0, 1, 5 and 10 years and adults, by region: head 0.011 0.0067 0.0040 0.0032 0.0021; neck
// 0.017 0.012 0.011 0.0079 0.0059; head and neck 0.013 0.0085 0.0057 0.0042 0.0031; chest 0.039
// 0.026 0.018 0.013 0.014; abdomen and pelvis 0.049 0.030 0.020 0.015 0.015; trunk 0.044 0.028
// 0.019 0.014 0.015. Children's values go with the 16 cm phantom, adults' with the 32 cm one,
// save head and neck (16 cm). The age groups take the nearest age of the set: 0-6 months 0 y,
// 6 months-2 years 1 y, 2-7 years 5 y, 7-12 years 10 y; 12-17 years the adults' values, the set
// having no older child. Abdomen alone and pelvis alone take the abdomen-and-pelvis value, chest
// with abdomen (with or without pelvis) the trunk value. The set has no value for the legs or the
// whole body: those rows stay empty rather than borrow one.
constexpr double kHeadPhantom[kCtDoseRegionCount][kCtDoseAgeGroupCount] = {
    {0.011, 0.0067, 0.0040, 0.0032, 0.0021, 0.0021},
    {0.017, 0.012, 0.011, 0.0079, 0.0059, 0.0059},
    {0.013, 0.0085, 0.0057, 0.0042, 0.0031, 0.0031},
    {0.039, 0.026, 0.018, 0.013, kNone, kNone},
    {0.049, 0.030, 0.020, 0.015, kNone, kNone},
    {0.049, 0.030, 0.020, 0.015, kNone, kNone},
    {kNone, kNone, kNone, kNone, kNone, kNone},
    {0.044, 0.028, 0.019, 0.014, kNone, kNone},
    {0.049, 0.030, 0.020, 0.015, kNone, kNone},
    {0.044, 0.028, 0.019, 0.014, kNone, kNone},
    {kNone, kNone, kNone, kNone, kNone, kNone},
};

constexpr double kBodyPhantom[kCtDoseRegionCount][kCtDoseAgeGroupCount] = {
    {kNone, kNone, kNone, kNone, kNone, kNone},
    {kNone, kNone, kNone, kNone, kNone, kNone},
    {kNone, kNone, kNone, kNone, kNone, kNone},
    {kNone, kNone, kNone, kNone, 0.014, 0.014},
    {kNone, kNone, kNone, kNone, 0.015, 0.015},
    {kNone, kNone, kNone, kNone, 0.015, 0.015},
    {kNone, kNone, kNone, kNone, kNone, kNone},
    {kNone, kNone, kNone, kNone, 0.015, 0.015},
    {kNone, kNone, kNone, kNone, 0.015, 0.015},
    {kNone, kNone, kNone, kNone, 0.015, 0.015},
    {kNone, kNone, kNone, kNone, kNone, kNone},
};

bool containsAny(const QString& text, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (text.contains(QString::fromUtf8(key)))
            return true;
    return false;
}

std::optional<int> regionOfText(const QString& lower)
{
    const bool head = containsAny(lower, {"head", "brain", "skull", "голов", "мозг"});
    const bool neck = containsAny(lower, {"neck", "шея", "шейн"});
    // The heart's CT (calcium score, coronary CTA) is dosed as the chest it lies in.
    const bool heart = containsAny(lower, {"cardiac", "heart", "coronar", "сердц", "сердеч", "коронар"});
    const bool chest = heart || containsAny(lower, {"chest", "thorax", "lung", "грудн", "легк", "груд"});
    const bool abdomen = containsAny(lower, {"abdomen", "живот", "брюш"});
    const bool pelvis = containsAny(lower, {"pelvis", "таз"});
    const bool legs = containsAny(lower, {"leg", "femur", "knee", "ankle", "конечност", "бедр", "голен", "стоп", "колен"});
    const bool wholeBody = containsAny(lower, {"whole body", "wholebody", "всё тело", "все тело"});
    if (wholeBody)
        return 10;
    if (chest && abdomen && pelvis)
        return 9;
    if (abdomen && pelvis)
        return 8;
    if (chest && abdomen)
        return 7;
    if (head && neck)
        return 2;
    if (legs)
        return 6;
    if (chest)
        return 3;
    if (abdomen)
        return 4;
    if (pelvis)
        return 5;
    if (neck)
        return 1;
    if (head)
        return 0;
    return std::nullopt;
}

} // namespace

std::optional<double> ctDoseCoefficient(int phantom, int region, int ageGroup)
{
    if (region < 0 || region >= kCtDoseRegionCount || ageGroup < 0 || ageGroup >= kCtDoseAgeGroupCount)
        return std::nullopt;
    const double value = phantom == 0 ? kHeadPhantom[region][ageGroup] : kBodyPhantom[region][ageGroup];
    if (value < 0)
        return std::nullopt;
    return value;
}

std::optional<double> calculateEffectiveDose(double dlpMgyCm, int phantom, int region, int ageGroup)
{
    // DLP = CTDIvol × scan length: any exposure gives more than 0, so 0 is a value not entered.
    if (!isMeasurement(dlpMgyCm) || dlpMgyCm == 0.0)
        return std::nullopt;
    const std::optional<double> k = ctDoseCoefficient(phantom, region, ageGroup);
    if (!k)
        return std::nullopt;
    return *k * dlpMgyCm;
}

QList<int> ctDoseRegionsForPhantom(int phantom)
{
    QList<int> regions;
    for (int region = 0; region < kCtDoseRegionCount; ++region) {
        for (int age = 0; age < kCtDoseAgeGroupCount; ++age) {
            if (ctDoseCoefficient(phantom, region, age)) {
                regions << region;
                break;
            }
        }
    }
    return regions;
}

std::optional<CtDoseRegionGuess> guessCtDoseRegion(const QString& text1, const QString& text2, const QString& text3,
                                                   const QString& text4)
{
    for (const QString* text : {&text1, &text2, &text3, &text4}) {
        if (text->isEmpty())
            continue;
        // «Лёгкие» and «легкие» are one word: ё is read as е.
        QString lower = text->toLower();
        lower.replace(QChar(0x0451), QChar(0x0435));
        if (const std::optional<int> region = regionOfText(lower))
            return CtDoseRegionGuess{*region, *region <= 2 ? 0 : 1};
    }
    return std::nullopt;
}

QString doseBackgroundEquivalent(double doseMsv)
{
    if (!isMeasurement(doseMsv) || doseMsv == 0.0)
        return noVerdictText();
    // A decimal fraction takes the genitive singular: «2,50 года», not «лет» (Розенталь,
    // «Справочник по правописанию и литературной правке», согласование с дробными числительными).
    return QStringLiteral("≈ %1 года среднегодового природного фона (~%2 мЗв/год, UNSCEAR)")
        .arg(QString::number(doseMsv / 2.4, 'f', 2), QString::number(2.4, 'f', 1));
}

ContrastDoseResult calculateContrastDose(double weightKg, double egfr)
{
    ContrastDoseResult r;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    r.standardDoseMl = isPositiveMeasurement(weightKg) ? 1.5 * weightKg : nan;
    if (!isPositiveMeasurement(egfr) || !std::isfinite(r.standardDoseMl)) {
        r.maxSafeDoseMl = nan;
        r.riskText = noVerdictText();
        r.recommendation = noVerdictText();
        return r;
    }
    // Prophylactic hydration: for intravenous contrast only below 30, for intra-arterial
    // first-pass below 45 (ESUR guidelines v10, 2018; ACR-NKF consensus, Radiology 2020;294:660-668).
    if (egfr >= 60) {
        r.maxSafeDoseMl = std::min(150.0, 1.5 * weightKg);
        r.riskText = QStringLiteral("✅ Низкий риск КИН");
        r.recommendation = QStringLiteral("Стандартная доза без ограничений. Профилактическая гидратация не требуется.");
    } else if (egfr >= 45) {
        r.maxSafeDoseMl = std::min(100.0, 1.0 * weightKg);
        r.riskText = QStringLiteral("✅ Низкий риск КИН (G3a)");
        r.recommendation = QStringLiteral("Ограничить до 1.0 мл/кг. Профилактическая гидратация не требуется (ESUR 2018, "
                                          "ACR–NKF 2020).");
    } else if (egfr >= 30) {
        r.maxSafeDoseMl = std::min(60.0, 0.5 * weightKg);
        r.riskText = QStringLiteral("⚠️ Риск КИН при внутриартериальном введении (G3b)");
        r.recommendation = QStringLiteral("Снизить до 0.5 мл/кг. При внутривенном введении профилактическая гидратация не "
                                          "требуется; при внутриартериальном с первым прохождением через почки — "
                                          "гидратация 0.9% NaCl (ESUR 2018).");
    } else if (egfr >= 15) {
        r.maxSafeDoseMl = std::min(40.0, 0.5 * weightKg);
        r.riskText = QStringLiteral("🚨 Очень высокий риск КИН (G4)");
        r.recommendation = QStringLiteral("Применять с осторожностью. Доза ≤ 0.5 мл/кг. Профилактическая гидратация 0.9% "
                                          "NaCl (ESUR 2018, ACR–NKF 2020). Нефрологическая консультация.");
    } else {
        r.maxSafeDoseMl = std::min(30.0, 0.3 * weightKg);
        r.riskText = QStringLiteral("🚨 Терминальная ХБП (G5)");
        r.recommendation = QStringLiteral("Введение контраста возможно только по жизненным показаниям. Профилактическая "
                                          "гидратация 0.9% NaCl, если пациент не на диализе. Консультация нефролога "
                                          "обязательна.");
    }
    return r;
}

double creatinineUmolToMgDl(double umolPerL)
{
    return umolPerL / 88.4;
}

std::optional<double> egfrCkdEpi2021(double creatinineMgDl, double ageYears, bool female)
{
    // Inker et al., N Engl J Med 2021;385:1737-1749, without the race term; adults only.
    if (!isPositiveMeasurement(creatinineMgDl) || !isWithin(ageYears, 18.0, 120.0))
        return std::nullopt;
    const double kappa = female ? 0.7 : 0.9;
    const double alpha = female ? -0.241 : -0.302;
    const double ratio = creatinineMgDl / kappa;
    double egfr = 142.0 * std::pow(std::min(ratio, 1.0), alpha) * std::pow(std::max(ratio, 1.0), -1.200)
                  * std::pow(0.9938, ageYears);
    if (female)
        egfr *= 1.012;
    return egfr;
}

std::optional<double> egfrSchwartzBedside(double heightCm, double creatinineMgDl)
{
    // Schwartz et al., J Am Soc Nephrol 2009;20:629-637.
    if (!isPositiveMeasurement(heightCm) || !isPositiveMeasurement(creatinineMgDl))
        return std::nullopt;
    return 0.413 * heightCm / creatinineMgDl;
}

QString interpretTScore(double t)
{
    if (!std::isfinite(t))
        return noVerdictText();
    if (t >= -1.0)
        return QStringLiteral("✅ Норма (T ≥ −1.0)");
    if (t > -2.5)
        return QStringLiteral("⚠️ Остеопения (−2.5 < T < −1.0) — риск переломов повышен");
    return QStringLiteral("🚨 Остеопороз (T ≤ −2.5) — высокий риск переломов, показано лечение");
}

QString interpretZScore(double z)
{
    if (!std::isfinite(z))
        return noVerdictText();
    // −2.0 itself is below the expected range for age.
    if (z > -2.0)
        return QStringLiteral("✅ Соответствует возрастной норме (Z > −2.0)");
    return QStringLiteral("⚠️ Ниже возрастной нормы (Z ≤ −2.0) — возможна вторичная остеопения");
}

QString fractureRiskInterpretation(double t, const QString& site)
{
    if (!std::isfinite(t))
        return noVerdictText();
    if (t >= -1)
        return QStringLiteral("Низкий риск перелома (%1)").arg(site);
    // T = −2.5 is osteoporosis, so it takes the high-risk text like interpretTScore.
    if (t > -2.5)
        return QStringLiteral("Умеренный риск перелома (%1)").arg(site);
    return QStringLiteral("Высокий риск перелома (%1) — рассмотреть антиостеопоротическую терапию").arg(site);
}

QString interpretMeyerding(double x)
{
    // A displacement is a size: a negative or non-finite percentage has no grade.
    if (!isMeasurement(x))
        return noVerdictText();
    if (x < 25)
        return QStringLiteral("Степень I (0–25%) — лёгкий спондилолистез");
    if (x < 50)
        return QStringLiteral("Степень II (25–50%)");
    if (x < 75)
        return QStringLiteral("Степень III (50–75%) — выраженный");
    if (x <= 100)
        return QStringLiteral("Степень IV (75–100%) — тяжёлый");
    return QStringLiteral("Степень V — спондилоптоз (полное смещение тела позвонка за пределы нижележащего)");
}

QString interpretInsallSalvati(double x)
{
    // A ratio of 0 is a missing length (calculateRatio's answer to a zero patella), not patella baja.
    if (!isPositiveMeasurement(x))
        return noVerdictText();
    if (x < 0.8)
        return QStringLiteral("🔵 Patella baja (низкое стояние надколенника), ИС < 0.8");
    if (x <= 1.2)
        return QStringLiteral("✅ Норма (ИС 0.8–1.2)");
    return QStringLiteral("🔴 Patella alta (высокое стояние надколенника), ИС > 1.2 — фактор риска "
                          "нестабильности/вывиха надколенника");
}

} // namespace radiocalc
