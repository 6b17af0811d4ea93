#include "support/TestMain.h"

#include "calc/radiocalc.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

using namespace radiocalc;

namespace {
QString f(double v, int decimals) { return QString::number(v, 'f', decimals); }

// AAPM Report 96 (2008), table 4 (Shrimpton 2005), copied from the report: one line per region
// code, age groups 0-6 months (0 y), 6 months-2 years (1 y), 2-7 (5 y), 7-12 (10 y), 12-17 and
// adults (adult); children on the 16 cm phantom, adults on 32 cm save head and neck; abdomen and
// pelvis share one value, chest + abdomen (+ pelvis) is the trunk; "-" undefined.
const char* const kHeadTable[] = {
    "0.011 0.0067 0.0040 0.0032 0.0021 0.0021", "0.017 0.012 0.011 0.0079 0.0059 0.0059",
    "0.013 0.0085 0.0057 0.0042 0.0031 0.0031", "0.039 0.026 0.018 0.013 - -",
    "0.049 0.030 0.020 0.015 - -",              "0.049 0.030 0.020 0.015 - -",
    "- - - - - -",                              "0.044 0.028 0.019 0.014 - -",
    "0.049 0.030 0.020 0.015 - -",              "0.044 0.028 0.019 0.014 - -",
    "- - - - - -"};
const char* const kBodyTable[] = {
    "- - - - - -",         "- - - - - -",         "- - - - - -",         "- - - - 0.014 0.014",
    "- - - - 0.015 0.015", "- - - - 0.015 0.015", "- - - - - -",         "- - - - 0.015 0.015",
    "- - - - 0.015 0.015", "- - - - 0.015 0.015", "- - - - - -"};
} // namespace

class CalcDoseTest : public QObject {
    Q_OBJECT

private slots:
    void coefficientTables()
    {
        int cells = 0;
        for (int phantom = 0; phantom < 2; ++phantom) {
            for (int region = 0; region < 11; ++region) {
                const QStringList row = QString::fromLatin1(phantom == 0 ? kHeadTable[region] : kBodyTable[region])
                                            .split(QLatin1Char(' '));
                QCOMPARE(row.size(), 6);
                for (int age = 0; age < 6; ++age, ++cells) {
                    const std::optional<double> k = ctDoseCoefficient(phantom, region, age);
                    const std::optional<double> dose = calculateEffectiveDose(1000, phantom, region, age);
                    if (row[age] == QLatin1String("-")) {
                        QVERIFY2(!k && !dose, qPrintable(QStringLiteral("%1/%2/%3").arg(phantom).arg(region).arg(age)));
                    } else {
                        QVERIFY(k.has_value() && dose.has_value());
                        QCOMPARE(*k, row[age].toDouble());
                        QCOMPARE(*dose, row[age].toDouble() * 1000);
                    }
                }
            }
        }
        QCOMPARE(cells, 132);
        // Any phantom code but 0 is the body table; codes out of range have nothing.
        QCOMPARE(ctDoseCoefficient(7, 3, 5), std::optional<double>(0.014));
        QVERIFY(!ctDoseCoefficient(0, 11, 0) && !ctDoseCoefficient(0, -1, 0) && !ctDoseCoefficient(0, 0, 6));
    }

    void workedDoses()
    {
        // AAPM Report 96: adult chest 0.014 (32 cm); a newborn's chest 0.039 (16 cm).
        QCOMPARE(f(*ctDoseCoefficient(1, 3, 5), 5), QStringLiteral("0.01400"));
        QCOMPARE(f(*calculateEffectiveDose(500, 1, 3, 5), 3), QStringLiteral("7.000"));
        QVERIFY(!calculateEffectiveDose(100, 0, 3, 5));
        QCOMPARE(f(*calculateEffectiveDose(100, 0, 3, 0), 3), QStringLiteral("3.900"));
        QCOMPARE(f(*calculateEffectiveDose(1000, 0, 0, 5), 3), QStringLiteral("2.100"));
        QCOMPARE(ctDoseRegionsForPhantom(0), (QList<int>{0, 1, 2, 3, 4, 5, 7, 8, 9}));
        QCOMPARE(ctDoseRegionsForPhantom(1), (QList<int>{3, 4, 5, 7, 8, 9}));
        // A decimal fraction takes the genitive singular (Розенталь): «1,00 года», «2,50 года», «0,44 года».
        QCOMPARE(doseBackgroundEquivalent(2.4), QStringLiteral("≈ 1.00 года среднегодового природного фона (~2.4 мЗв/год, UNSCEAR)"));
        QCOMPARE(doseBackgroundEquivalent(6.0), QStringLiteral("≈ 2.50 года среднегодового природного фона (~2.4 мЗв/год, UNSCEAR)"));
        QCOMPARE(doseBackgroundEquivalent(1.05), QStringLiteral("≈ 0.44 года среднегодового природного фона (~2.4 мЗв/год, UNSCEAR)"));
    }

    // A DLP or dose that is not a measurement gives nothing, never a number of mSv. DLP =
    // CTDIvol × scan length is above 0 for any exposure: 0 is a field left empty.
    void invalidDose()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        for (double dlp : {-1.0, 0.0, nan, inf})
            QVERIFY(!calculateEffectiveDose(dlp, 1, 3, 5));
        QCOMPARE(*calculateEffectiveDose(0.01, 1, 3, 5), 0.00014);
        for (double dose : {-0.1, 0.0, nan, inf})
            QCOMPARE(doseBackgroundEquivalent(dose), QStringLiteral("—"));
    }

    void regionGuess_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("region"); // -1: none
        QTest::addColumn<int>("phantom");
        const auto row = [](const char* name, QStringList texts, int region, int phantom) {
            QTest::newRow(name) << texts << region << phantom;
        };
        row("chest abdomen pelvis", {QStringLiteral("CHEST ABDOMEN PELVIS")}, 9, 1);
        row("head and neck ru", {QStringLiteral("Голова шея")}, 2, 0);
        row("head", {QStringLiteral("HEAD")}, 0, 0);
        row("knee", {QStringLiteral("KNEE")}, 6, 1);
        row("abdomen pelvis", {QStringLiteral("ABDOMEN PELVIS")}, 8, 1);
        row("wholebody", {QStringLiteral("WHOLEBODY")}, 10, 1);
        row("whole body beats chest", {QStringLiteral("whole body chest head")}, 10, 1);
        row("chest abdomen", {QStringLiteral("Thorax + Abdomen")}, 7, 1);
        row("legs before chest", {QStringLiteral("chest femur")}, 6, 1);
        row("chest before abdomen alone", {QStringLiteral("грудная клетка")}, 3, 1);
        row("abdomen", {QStringLiteral("Брюшная полость")}, 4, 1);
        row("pelvis", {QStringLiteral("ТАЗ")}, 5, 1);
        row("neck", {QStringLiteral("Шейный отдел")}, 1, 0);
        row("brain", {QStringLiteral("Мозг")}, 0, 0);
        row("substring: leg in college", {QStringLiteral("college")}, 6, 1);
        // ё and е spell one word.
        row("lungs with yo", {QStringLiteral("КТ лёгких")}, 3, 1);
        row("lungs with capital yo", {QStringLiteral("ЛЁГКИЕ")}, 3, 1);
        row("lungs without yo", {QStringLiteral("КТ легких")}, 3, 1);
        // The heart's CT is dosed as the chest.
        row("cardiac", {QStringLiteral("CARDIAC")}, 3, 1);
        row("heart ru", {QStringLiteral("КТ сердца")}, 3, 1);
        row("heart ru nominative", {QStringLiteral("Сердце")}, 3, 1);
        row("coronary", {QStringLiteral("CORONARY")}, 3, 1);
        row("cta coronary", {QStringLiteral("CTA coronary")}, 3, 1);
        row("calcium score protocol", {QString(), QStringLiteral("Heart CaScore")}, 3, 1);
        row("first deciding text wins", {QString(), QStringLiteral("protocol 7"), QStringLiteral("HEAD"), QStringLiteral("CHEST")}, 0, 0);
        row("fourth text", {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"), QStringLiteral("Pelvis")}, 5, 1);
        row("nothing", {QStringLiteral("SCOUT"), QString(), QString(), QString()}, -1, 0);
    }
    void regionGuess()
    {
        QFETCH(QStringList, texts);
        QFETCH(int, region);
        QFETCH(int, phantom);
        while (texts.size() < 4)
            texts << QString();
        const std::optional<CtDoseRegionGuess> g = guessCtDoseRegion(texts[0], texts[1], texts[2], texts[3]);
        if (region < 0) {
            QVERIFY(!g);
            return;
        }
        QVERIFY(g);
        QCOMPARE(g->region, region);
        QCOMPARE(g->phantom, phantom);
    }

    // Caps and bands as the page gives them (KDIGO 2012 G categories); hydration for intravenous
    // contrast only below 30 and for intra-arterial first pass below 45 (ESUR v10 2018,
    // ACR-NKF 2020): nothing at 30-59 calls it mandatory.
    void contrastDose()
    {
        const char* none = "Профилактическая гидратация не требуется";
        const char* arterial = "при внутриартериальном с первым прохождением через почки — гидратация 0.9% NaCl";
        const char* needed = "Профилактическая гидратация 0.9% NaCl";
        const struct {
            double weight, egfr, maxDose;
            const char* risk;
            const char* hydration;
        } rows[] = {
            {70, 60, 105, "✅ Низкий риск КИН", none},
            {70, 59.9, 70, "✅ Низкий риск КИН (G3a)", none},
            {70, 45, 70, "✅ Низкий риск КИН (G3a)", none},
            {70, 44.9, 35, "⚠️ Риск КИН при внутриартериальном введении (G3b)", arterial},
            {70, 30, 35, "⚠️ Риск КИН при внутриартериальном введении (G3b)", arterial},
            {70, 29.9, 35, "🚨 Очень высокий риск КИН (G4)", needed},
            {70, 15, 35, "🚨 Очень высокий риск КИН (G4)", needed},
            {70, 14.9, 21, "🚨 Терминальная ХБП (G5)", needed},
            {120, 90, 150, "✅ Низкий риск КИН", none},
            {120, 70, 150, "✅ Низкий риск КИН", none},
            {120, 50, 100, "✅ Низкий риск КИН (G3a)", none},
            {150, 40, 60, "⚠️ Риск КИН при внутриартериальном введении (G3b)", arterial},
            {120, 20, 40, "🚨 Очень высокий риск КИН (G4)", needed},
            {50, 10, 15, "🚨 Терминальная ХБП (G5)", needed},
            {120, 10, 30, "🚨 Терминальная ХБП (G5)", needed},
        };
        for (const auto& row : rows) {
            const ContrastDoseResult r = calculateContrastDose(row.weight, row.egfr);
            QCOMPARE(r.standardDoseMl, 1.5 * row.weight);
            QCOMPARE(r.maxSafeDoseMl, row.maxDose);
            QCOMPARE(r.riskText, QString::fromUtf8(row.risk));
            QVERIFY2(r.recommendation.contains(QString::fromUtf8(row.hydration)), qPrintable(r.recommendation));
            QVERIFY(!r.recommendation.contains(QStringLiteral("бязательн")) || row.egfr < 15);
        }
        QCOMPARE(calculateContrastDose(70, 10).recommendation,
                 QStringLiteral("Введение контраста возможно только по жизненным показаниям. Профилактическая гидратация "
                                "0.9% NaCl, если пациент не на диализе. Консультация нефролога обязательна."));
        QCOMPARE(calculateContrastDose(70, 50).recommendation,
                 QStringLiteral("Ограничить до 1.0 мл/кг. Профилактическая гидратация не требуется (ESUR 2018, ACR–NKF 2020)."));

        // Not measurements: no maximum dose, «—» for risk and advice.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        const struct {
            double weight, egfr;
            bool standard;
        } invalid[] = {{70, 0, true}, {70, -5, true}, {70, nan, true}, {70, inf, true},
                       {0, 90, false}, {-70, 90, false}, {nan, 90, false}, {inf, 90, false}};
        for (const auto& row : invalid) {
            const ContrastDoseResult r = calculateContrastDose(row.weight, row.egfr);
            QCOMPARE(std::isfinite(r.standardDoseMl), row.standard);
            QVERIFY(std::isnan(r.maxSafeDoseMl));
            QCOMPARE(r.riskText, QStringLiteral("—"));
            QCOMPARE(r.recommendation, QStringLiteral("—"));
        }
    }

    // CKD-EPI 2021 without race (Inker et al., N Engl J Med 2021;385:1737-1749):
    // 142 × min(Scr/κ,1)^α × max(Scr/κ,1)^-1.200 × 0.9938^age [× 1.012 women], κ 0.7/0.9,
    // α -0.241/-0.302. Worked by hand: at Scr = κ both powers are 1, so a man of 50 with 0.9 mg/dl
    // has 142 × 0.9938^50 = 142 × 0.73274 = 104.05; a woman of 50 with 0.7, × 1.012 = 105.30.
    // Bedside Schwartz (J Am Soc Nephrol 2009;20:629-637): 0.413 × height / Scr.
    void egfr()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const struct {
            const char* name;
            double scr, age;
            bool female;
            const char* expected; // one decimal; "" none
        } adults[] = {
            {"man at kappa", 0.9, 50, false, "104.0"},
            {"man below kappa: x (0.8/0.9)^-0.302 = 1.0362", 0.8, 50, false, "107.8"},
            {"man above kappa: x (1.0/0.9)^-1.2 = 0.8812", 1.0, 50, false, "91.7"},
            {"woman at kappa", 0.7, 50, true, "105.3"},
            {"woman below kappa: x (0.6/0.7)^-0.241 = 1.0378", 0.6, 50, true, "109.3"},
            {"woman above kappa: x (0.8/0.7)^-1.2 = 0.8519", 0.8, 50, true, "89.7"},
            {"man 70, 2.0 mg/dl: G3b", 2.0, 70, false, "35.2"},
            {"88.4 umol/l is 1.0 mg/dl", creatinineUmolToMgDl(88.4), 50, false, "91.7"},
            {"age 18 is adult", 0.9, 18, false, "127.0"},
            {"age 17.9 is a child", 0.9, 17.9, false, ""},
            {"creatinine 0", 0.0, 50, false, ""},
            {"creatinine negative", -1.0, 50, false, ""},
            {"creatinine NaN", nan, 50, false, ""},
            {"age NaN", 1.0, nan, false, ""},
            {"age 121", 1.0, 121, false, ""},
        };
        for (const auto& row : adults) {
            const std::optional<double> e = egfrCkdEpi2021(row.scr, row.age, row.female);
            QCOMPARE(e ? f(*e, 1) : QString(), QString::fromLatin1(row.expected));
        }
        QCOMPARE(f(*egfrSchwartzBedside(120, 0.5), 2), QStringLiteral("99.12"));
        QCOMPARE(f(*egfrSchwartzBedside(100, creatinineUmolToMgDl(44.2)), 2), QStringLiteral("82.60"));
        const std::pair<double, double> invalid[] = {{0.0, 0.5}, {-100.0, 0.5}, {120.0, 0.0}, {120.0, nan}, {nan, 0.5}};
        for (const auto& [height, scr] : invalid)
            QVERIFY(!egfrSchwartzBedside(height, scr));
    }

    void densitometry()
    {
        const QString normal = QStringLiteral("✅ Норма (T ≥ −1.0)");
        const QString penia = QStringLiteral("⚠️ Остеопения (−2.5 < T < −1.0) — риск переломов повышен");
        const QString porosis = QStringLiteral("🚨 Остеопороз (T ≤ −2.5) — высокий риск переломов, показано лечение");
        QCOMPARE(interpretTScore(-1.0), normal);
        QCOMPARE(interpretTScore(-1.1), penia);
        QCOMPARE(interpretTScore(-2.4), penia);
        QCOMPARE(interpretTScore(-2.5), porosis);
        const QString site = QStringLiteral("шейка бедра");
        QCOMPARE(fractureRiskInterpretation(-1.0, site), QStringLiteral("Низкий риск перелома (шейка бедра)"));
        QCOMPARE(fractureRiskInterpretation(-2.4, site), QStringLiteral("Умеренный риск перелома (шейка бедра)"));
        // −2.5 is osteoporosis on the same page: the high-risk text.
        const QString high = QStringLiteral("Высокий риск перелома (шейка бедра) — рассмотреть антиостеопоротическую терапию");
        QCOMPARE(fractureRiskInterpretation(-2.5, site), high);
        QCOMPARE(fractureRiskInterpretation(-3.0, site), high);
        QCOMPARE(interpretZScore(-1.9), QStringLiteral("✅ Соответствует возрастной норме (Z > −2.0)"));
        QCOMPARE(interpretZScore(-2.0), QStringLiteral("⚠️ Ниже возрастной нормы (Z ≤ −2.0) — возможна вторичная остеопения"));
        // A score that is not a number has no category.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (double v : {nan, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
            QCOMPARE(interpretTScore(v), QStringLiteral("—"));
            QCOMPARE(interpretZScore(v), QStringLiteral("—"));
            QCOMPARE(fractureRiskInterpretation(v, site), QStringLiteral("—"));
        }
    }

    void musculoskeletal()
    {
        const struct {
            QString (*fn)(double);
            double x;
            const char* text;
        } rows[] = {
            {interpretMeyerding, 14.3, "Степень I (0–25%) — лёгкий спондилолистез"},
            {interpretMeyerding, 25.0, "Степень II (25–50%)"},
            {interpretMeyerding, 50.0, "Степень III (50–75%) — выраженный"},
            {interpretMeyerding, 75.0, "Степень IV (75–100%) — тяжёлый"},
            {interpretMeyerding, 100.0, "Степень IV (75–100%) — тяжёлый"},
            {interpretMeyerding, 100.1, "Степень V — спондилоптоз (полное смещение тела позвонка за пределы нижележащего)"},
            {interpretInsallSalvati, 0.79, "🔵 Patella baja (низкое стояние надколенника), ИС < 0.8"},
            {interpretInsallSalvati, 0.8, "✅ Норма (ИС 0.8–1.2)"},
            {interpretInsallSalvati, 1.2, "✅ Норма (ИС 0.8–1.2)"},
            {interpretInsallSalvati, 1.25,
             "🔴 Patella alta (высокое стояние надколенника), ИС > 1.2 — фактор риска нестабильности/вывиха надколенника"},
        };
        for (const auto& row : rows)
            QCOMPARE(row.fn(row.x), QString::fromUtf8(row.text));
        QCOMPARE(f(calculateRatio(48, 40), 2), QStringLiteral("1.20"));
        // Not measurements: a negative displacement, a ratio of 0 (a patella of length 0), NaN.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        for (double x : {-0.1, nan, inf})
            QCOMPARE(interpretMeyerding(x), QStringLiteral("—"));
        QCOMPARE(interpretMeyerding(0.0), QStringLiteral("Степень I (0–25%) — лёгкий спондилолистез"));
        for (double x : {0.0, -1.0, nan, inf, calculateRatio(48, 0)})
            QCOMPARE(interpretInsallSalvati(x), QStringLiteral("—"));
    }
};

QW_TEST_CLASS(CalcDoseTest)
#include "tst_calc_dose.moc"
