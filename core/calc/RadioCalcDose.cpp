#include "calc/RadioCalcDose.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace radiocalc {

namespace {

constexpr double kNone = -1.0; // no coefficient

// Rows: region 0..10; columns: age group 0 (0–6 months) .. 5 (adults).
constexpr double kHeadPhantom[kCtDoseRegionCount][kCtDoseAgeGroupCount] = {
    {0.0059, 0.0048, 0.0035, 0.0027, 0.0018, 0.0014},
    {0.022, 0.018, 0.013, 0.011, 0.0073, 0.006},
    {0.0078, 0.0066, 0.0051, 0.0043, 0.003, 0.0025},
    {0.026, 0.02, 0.014, 0.011, 0.0069, kNone},
    {0.031, 0.024, 0.017, 0.013, 0.0079, kNone},
    {0.034, 0.027, 0.019, 0.014, 0.0087, kNone},
    {0.0015, 0.00099, 0.00055, 0.00036, 0.00016, kNone},
    {0.028, 0.022, 0.016, 0.012, 0.0073, kNone},
    {0.032, 0.026, 0.018, 0.014, 0.0083, kNone},
    {0.03, 0.024, 0.017, 0.013, 0.0078, kNone},
    {0.019, 0.016, 0.013, 0.012, 0.0087, kNone},
};

constexpr double kBodyPhantom[kCtDoseRegionCount][kCtDoseAgeGroupCount] = {
    {kNone, kNone, kNone, kNone, kNone, kNone},
    {kNone, kNone, kNone, kNone, kNone, kNone},
    {kNone, kNone, kNone, kNone, kNone, kNone},
    {0.059, 0.047, 0.033, 0.026, 0.016, 0.012},
    {0.072, 0.056, 0.039, 0.03, 0.018, 0.014},
    {0.077, 0.06, 0.042, 0.033, 0.02, 0.015},
    {0.0027, 0.0018, 0.001, 0.00068, 0.0003, 0.0002},
    {0.065, 0.051, 0.036, 0.028, 0.017, 0.013},
    {0.075, 0.059, 0.041, 0.031, 0.019, 0.015},
    {0.069, 0.054, 0.038, 0.029, 0.018, 0.014},
    {0.043, 0.038, 0.031, 0.027, 0.02, 0.017},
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
    const bool chest = containsAny(lower, {"chest", "thorax", "lung", "грудн", "легк", "груд"});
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
        // toLower keeps ё apart from е: "лёгк" does not meet the "легк" keyword.
        if (const std::optional<int> region = regionOfText(text->toLower()))
            return CtDoseRegionGuess{*region, *region <= 2 ? 0 : 1};
    }
    return std::nullopt;
}

QString doseBackgroundEquivalent(double doseMsv)
{
    return QStringLiteral("≈ %1 лет среднегодового природного фона (~%2 мЗв/год, UNSCEAR)")
        .arg(QString::number(doseMsv / 2.4, 'f', 2), QString::number(2.4, 'f', 1));
}

ContrastDoseResult calculateContrastDose(double weightKg, double egfr)
{
    ContrastDoseResult r;
    r.standardDoseMl = 1.5 * weightKg;
    if (egfr >= 60) {
        r.maxSafeDoseMl = std::min(150.0, 1.5 * weightKg);
        r.riskText = QStringLiteral("✅ Низкий риск КИН");
        r.recommendation = QStringLiteral("Стандартная доза без ограничений. Гидратация желательна.");
    } else if (egfr >= 45) {
        r.maxSafeDoseMl = std::min(100.0, 1.0 * weightKg);
        r.riskText = QStringLiteral("⚠️ Умеренный риск КИН (G3a)");
        r.recommendation = QStringLiteral("Ограничить до 1.0 мл/кг. Обязательная гидратация 0.9% NaCl.");
    } else if (egfr >= 30) {
        r.maxSafeDoseMl = std::min(60.0, 0.5 * weightKg);
        r.riskText = QStringLiteral("⚠️ Высокий риск КИН (G3b)");
        r.recommendation = QStringLiteral("Снизить до 0.5 мл/кг. Предпочтителен изоосмолярный контраст. Гидратация обязательна.");
    } else if (egfr >= 15) {
        r.maxSafeDoseMl = std::min(40.0, 0.5 * weightKg);
        r.riskText = QStringLiteral("🚨 Очень высокий риск КИН (G4)");
        r.recommendation = QStringLiteral("Применять с осторожностью. Доза ≤ 0.5 мл/кг. Нефрологическая консультация.");
    } else {
        r.maxSafeDoseMl = std::min(30.0, 0.3 * weightKg);
        r.riskText = QStringLiteral("🚨 Терминальная ХБП (G5)");
        r.recommendation = QStringLiteral("Введение контраста возможно только по жизненным показаниям. Консультация "
                                         "нефролога обязательна.");
    }
    return r;
}

QString interpretTScore(double t)
{
    if (t >= -1.0)
        return QStringLiteral("✅ Норма (T ≥ −1.0)");
    if (t > -2.5)
        return QStringLiteral("⚠️ Остеопения (−2.5 < T < −1.0) — риск переломов повышен");
    return QStringLiteral("🚨 Остеопороз (T ≤ −2.5) — высокий риск переломов, показано лечение");
}

QString interpretZScore(double z)
{
    // −2.0 itself is below the expected range for age.
    if (z > -2.0)
        return QStringLiteral("✅ Соответствует возрастной норме (Z > −2.0)");
    return QStringLiteral("⚠️ Ниже возрастной нормы (Z ≤ −2.0) — возможна вторичная остеопения");
}

QString fractureRiskInterpretation(double t, const QString& site)
{
    if (t >= -1)
        return QStringLiteral("Низкий риск перелома (%1)").arg(site);
    // T = −2.5 is osteoporosis, so it takes the high-risk text like interpretTScore.
    if (t > -2.5)
        return QStringLiteral("Умеренный риск перелома (%1)").arg(site);
    return QStringLiteral("Высокий риск перелома (%1) — рассмотреть антиостеопоротическую терапию").arg(site);
}

QString interpretMeyerding(double x)
{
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
    if (x < 0.8)
        return QStringLiteral("🔵 Patella baja (низкое стояние надколенника), ИС < 0.8");
    if (x <= 1.2)
        return QStringLiteral("✅ Норма (ИС 0.8–1.2)");
    return QStringLiteral("🔴 Patella alta (высокое стояние надколенника), ИС > 1.2 — фактор риска "
                          "нестабильности/вывиха надколенника");
}

} // namespace radiocalc
