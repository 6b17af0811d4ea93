#include "support/TestMain.h"

#include "calc/radiocalc.h"

#include <QTest>

#include <optional>

using namespace radiocalc;

namespace {
QString f(double v, int decimals) { return QString::number(v, 'f', decimals); }

// The published coefficient tables, one line per region, ages 0–6 months .. adults; "-" undefined.
const char* const kHeadTable[] = {
    "0.0059 0.0048 0.0035 0.0027 0.0018 0.0014", "0.022 0.018 0.013 0.011 0.0073 0.006",
    "0.0078 0.0066 0.0051 0.0043 0.003 0.0025",   "0.026 0.02 0.014 0.011 0.0069 -",
    "0.031 0.024 0.017 0.013 0.0079 -",           "0.034 0.027 0.019 0.014 0.0087 -",
    "0.0015 0.00099 0.00055 0.00036 0.00016 -",   "0.028 0.022 0.016 0.012 0.0073 -",
    "0.032 0.026 0.018 0.014 0.0083 -",           "0.03 0.024 0.017 0.013 0.0078 -",
    "0.019 0.016 0.013 0.012 0.0087 -"};
const char* const kBodyTable[] = {
    "- - - - - -",                                "- - - - - -",
    "- - - - - -",                                "0.059 0.047 0.033 0.026 0.016 0.012",
    "0.072 0.056 0.039 0.03 0.018 0.014",         "0.077 0.06 0.042 0.033 0.02 0.015",
    "0.0027 0.0018 0.001 0.00068 0.0003 0.0002",  "0.065 0.051 0.036 0.028 0.017 0.013",
    "0.075 0.059 0.041 0.031 0.019 0.015",        "0.069 0.054 0.038 0.029 0.018 0.014",
    "0.043 0.038 0.031 0.027 0.02 0.017"};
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
        QCOMPARE(ctDoseCoefficient(7, 3, 5), std::optional<double>(0.012));
        QVERIFY(!ctDoseCoefficient(0, 11, 0) && !ctDoseCoefficient(0, -1, 0) && !ctDoseCoefficient(0, 0, 6));
    }

    void workedDoses()
    {
        QCOMPARE(f(*ctDoseCoefficient(1, 3, 5), 5), QStringLiteral("0.01200"));
        QCOMPARE(f(*calculateEffectiveDose(500, 1, 3, 5), 3), QStringLiteral("6.000"));
        QVERIFY(!calculateEffectiveDose(100, 0, 3, 5));
        QCOMPARE(f(*calculateEffectiveDose(100, 0, 3, 0), 3), QStringLiteral("2.600"));
        QCOMPARE(ctDoseRegionsForPhantom(0), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        QCOMPARE(ctDoseRegionsForPhantom(1), (QList<int>{3, 4, 5, 6, 7, 8, 9, 10}));
        QCOMPARE(doseBackgroundEquivalent(2.4), QStringLiteral("≈ 1.00 лет среднегодового природного фона (~2.4 мЗв/год, UNSCEAR)"));
        QCOMPARE(doseBackgroundEquivalent(6.0), QStringLiteral("≈ 2.50 лет среднегодового природного фона (~2.4 мЗв/год, UNSCEAR)"));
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
        // Lower-casing keeps ё: the lung keyword is spelt with е.
        row("lungs with yo", {QStringLiteral("КТ лёгких")}, -1, 0);
        row("lungs without yo", {QStringLiteral("КТ легких")}, 3, 1);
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

    void contrastDose()
    {
        const struct {
            double weight, egfr, maxDose;
            const char* risk;
        } rows[] = {
            {70, 60, 105, "✅ Низкий риск КИН"},       {70, 59.9, 70, "⚠️ Умеренный риск КИН (G3a)"},
            {70, 45, 70, "⚠️ Умеренный риск КИН (G3a)"}, {70, 44.9, 35, "⚠️ Высокий риск КИН (G3b)"},
            {70, 30, 35, "⚠️ Высокий риск КИН (G3b)"},   {70, 20, 35, "🚨 Очень высокий риск КИН (G4)"},
            {70, 15, 35, "🚨 Очень высокий риск КИН (G4)"}, {70, 14.9, 21, "🚨 Терминальная ХБП (G5)"},
            {120, 90, 150, "✅ Низкий риск КИН"},      {120, 70, 150, "✅ Низкий риск КИН"},
            {120, 50, 100, "⚠️ Умеренный риск КИН (G3a)"}, {150, 40, 60, "⚠️ Высокий риск КИН (G3b)"},
            {120, 20, 40, "🚨 Очень высокий риск КИН (G4)"}, {50, 10, 15, "🚨 Терминальная ХБП (G5)"},
            {120, 10, 30, "🚨 Терминальная ХБП (G5)"},
        };
        for (const auto& row : rows) {
            const ContrastDoseResult r = calculateContrastDose(row.weight, row.egfr);
            QCOMPARE(r.standardDoseMl, 1.5 * row.weight);
            QCOMPARE(r.maxSafeDoseMl, row.maxDose);
            QCOMPARE(r.riskText, QString::fromUtf8(row.risk));
        }
        QCOMPARE(calculateContrastDose(70, 10).recommendation,
                 QStringLiteral("Введение контраста возможно только по жизненным показаниям. Консультация нефролога обязательна."));
        QCOMPARE(calculateContrastDose(70, 50).recommendation,
                 QStringLiteral("Ограничить до 1.0 мл/кг. Обязательная гидратация 0.9% NaCl."));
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
    }
};

QW_TEST_CLASS(CalcDoseTest)
#include "tst_calc_dose.moc"
