#include "support/TestMain.h"

#include "calc/radiocalc.h"

#include <QTest>

#include <limits>

using namespace radiocalc;

namespace {
QString f(double v, int decimals) { return QString::number(v, 'f', decimals); }
// Fleischner 2017 (Radiology 2017;284:228-243, table 1), single solid 6-8 mm: low risk "CT at 6-12
// months, then consider CT at 18-24 months"; high risk "CT at 6-12 months, then CT at 18-24 months".
const QString kFleischner68Low = QStringLiteral("Солидный узел 6–8 мм, единичный, низкий риск — КТ через 6–12 мес., "
                                                "затем при стабильности рассмотреть КТ через 18–24 мес.");
const QString kFleischner68High = QStringLiteral("Солидный узел 6–8 мм, единичный, высокий риск — КТ через 6–12 мес., "
                                                 "затем КТ через 18–24 мес.");
const QString kNoVerdict = QStringLiteral("—");
const QString kLr2 = QStringLiteral("Категория 2 — доброкачественная находка. НДКТ через 12 мес.");
const QString kLr3 = QStringLiteral("Категория 3 — вероятно доброкачественная. НДКТ через 6 мес.");
const QString kLr4a = QStringLiteral("Категория 4A — подозрительная находка. НДКТ через 3 мес. (± ПЭТ/КТ при солидном компоненте ≥8 мм).");
const QString kLr4b = QStringLiteral("Категория 4B — весьма подозрительная находка. Диагностическая КТ, ПЭТ/КТ, гистологическая верификация.");
const double kNan = std::numeric_limits<double>::quiet_NaN();
} // namespace

class CalcChestTest : public QObject {
    Q_OBJECT

private slots:
    void lungInvolvement_data()
    {
        QTest::addColumn<QList<int>>("scores");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QList<int>{0, 0, 0, 0, 0} << "0.0" << QStringLiteral("✅ Лёгкие без патологических изменений");
        QTest::newRow("all 5") << QList<int>{5, 5, 5, 5, 5} << "87.5" << QStringLiteral("🚨 Критическое поражение (>75%)");
        QTest::newRow("exactly 75") << QList<int>{5, 5, 4, 5, 4} << "75.0" << QStringLiteral("🚨 Тяжёлое поражение (50–75%)");
        QTest::newRow("0.25 rounds up") << QList<int>{0, 1, 0, 0, 0} << "0.3" << QStringLiteral("⚠️ Лёгкое поражение (<25%)");
        // A lobe score outside 0-5 is not a reading: no total and no verdict, not "no changes".
        QTest::newRow("score 6") << QList<int>{6, 0, 0, 0, 0} << "0.0" << kNoVerdict;
        QTest::newRow("score -1") << QList<int>{5, -1, 5, 5, 5} << "0.0" << kNoVerdict;
        QTest::newRow("short list") << QList<int>{3} << "7.5" << QStringLiteral("⚠️ Лёгкое поражение (<25%)");
        QTest::newRow("empty") << QList<int>{} << "0.0" << QStringLiteral("✅ Лёгкие без патологических изменений");
        QTest::newRow("extra ignored") << QList<int>{3, 3, 3, 3, 3, 5} << "37.5" << QStringLiteral("⚠️ Умеренное поражение (25–50%)");
        QTest::newRow("moderate edge") << QList<int>{4, 0, 3, 3, 0} << "29.4" << QStringLiteral("⚠️ Умеренное поражение (25–50%)");
    }
    void lungInvolvement()
    {
        QFETCH(QList<int>, scores);
        QFETCH(QString, value);
        QFETCH(QString, text);
        const ScoreResult r = calculateCtLungInvolvement(scores);
        QCOMPARE(f(r.value, 1), value);
        QCOMPARE(r.text, text);
        QCOMPARE(kLobeNames.size(), 5);
        QCOMPARE(kLobeNames.at(1), QStringLiteral("Средняя доля правого лёгкого"));
    }

    void effusion()
    {
        // Worked examples: 5 / 20 / 50 / 100 mm.
        QCOMPARE(f(calculateHydrothorax(5), 1), QStringLiteral("0.0"));
        QCOMPARE(f(calculateHydrothorax(20), 1), QStringLiteral("215.9"));
        QCOMPARE(f(calculateHydrothorax(50), 1), QStringLiteral("642.6"));
        QCOMPARE(f(calculateHydrothorax(100), 1), QStringLiteral("1421.0"));
        QCOMPARE(calculateHydrothorax(kNan), 0.0);
        QCOMPARE(f(calculateLungCoefficient(300, 2000), 1), QStringLiteral("15.0"));
        QCOMPARE(interpretLungCoefficient(24.9), QStringLiteral("✅ Малый выпот (<25%) — компрессия лёгкого минимальна"));
        QCOMPARE(interpretLungCoefficient(25), QStringLiteral("⚠️ Умеренный выпот (25–50%) — умеренная компрессия лёгкого"));
        QCOMPARE(interpretLungCoefficient(75.0), QStringLiteral("⚠️ Большой выпот (50–75%) — значительная компрессия"));
        QCOMPARE(interpretLungCoefficient(75.1), QStringLiteral("🚨 Массивный выпот (>75%) — тяжёлая компрессия, риск смещения средостения"));
        // Invalid: no hemithorax (zero denominator), a share above 100 %, non-numbers.
        QCOMPARE(calculateLungCoefficient(300, 0), -1.0);
        QCOMPARE(calculateLungCoefficient(-300, 2000), -1.0);
        QCOMPARE(calculateHydrothorax(-20), 0.0);
        for (double x : {kNan, -1.0, 100.1, std::numeric_limits<double>::infinity()})
            QCOMPARE(interpretLungCoefficient(x), kNoVerdict);
    }

    void ratios()
    {
        QCOMPARE(f(calculateRatio(130, 280), 2), QStringLiteral("0.46"));
        QVERIFY(interpretCardiothoracicIndex(130.0 / 280).startsWith(QStringLiteral("✅ Норма (КТИ < 0.5")));
        QVERIFY(interpretCardiothoracicIndex(140.0 / 280).startsWith(QStringLiteral("⚠️ Погранично увеличен (0.50–0.55)")));
        QCOMPARE(interpretCardiothoracicIndex(154.0 / 280), QStringLiteral("🚨 Кардиомегалия (КТИ ≥ 0.55) на PA-проекции"));
        QCOMPARE(interpretRvLvRatio(36.0 / 40), QStringLiteral("✅ RV/LV < 1.0 — без признаков перегрузки правых отделов на КТ"));
        QVERIFY(interpretRvLvRatio(1.0).startsWith(QStringLiteral("⚠️ RV/LV ≥ 1.0 — признак перегрузки")));
        // A missing width gives the ratio 0: no "normal" verdict for it.
        for (double x : {calculateRatio(130, 0), kNan, -0.5}) {
            QCOMPARE(interpretCardiothoracicIndex(x), kNoVerdict);
            QCOMPARE(interpretRvLvRatio(x), kNoVerdict);
        }
    }

    void fleischner_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("size");
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<bool>("highRisk");
        QTest::addColumn<QString>("startsWith");
        QTest::newRow("solid 5.9 low") << 0 << 5.9 << false << false << "Солидный узел <6 мм, единичный, низкий риск — рутинное наблюдение НЕ требуется";
        QTest::newRow("solid 5.9 high") << 0 << 5.9 << false << true << "Солидный узел <6 мм, единичный, высокий риск — контрольная КТ через 12 мес.";
        QTest::newRow("solid 6.0 low") << 0 << 6.0 << false << false << kFleischner68Low;
        QTest::newRow("solid 6.0 high") << 0 << 6.0 << false << true << kFleischner68High;
        QTest::newRow("solid 8.0 low") << 0 << 8.0 << false << false << kFleischner68Low;
        QTest::newRow("solid 8.0 high") << 0 << 8.0 << false << true << kFleischner68High;
        QTest::newRow("solid 8.1") << 0 << 8.1 << false << false << "Солидный узел >8 мм, единичный — рассмотреть КТ через 3 мес.";
        QTest::newRow("solid multi 5.9 low") << 0 << 5.9 << true << false << "Солидные узлы <6 мм, множественные, низкий риск";
        QTest::newRow("solid multi 5.9 high") << 0 << 5.9 << true << true << "Солидные узлы <6 мм, множественные, высокий риск";
        // Multiple solid >= 6 mm: low risk "then consider CT at 18-24 months", high risk "then at 18-24 months".
        QTest::newRow("solid multi 6.0 low")
            << 0 << 6.0 << true << false
            << "Солидные узлы ≥6 мм, множественные, низкий риск — КТ через 3–6 мес. (ориентируясь на самый "
               "крупный/подозрительный узел), затем при стабильности рассмотреть КТ через 18–24 мес.";
        QTest::newRow("solid multi 8.1 high")
            << 0 << 8.1 << true << true
            << "Солидные узлы ≥6 мм, множественные, высокий риск — КТ через 3–6 мес. (ориентируясь на самый "
               "крупный/подозрительный узел), затем КТ через 18–24 мес.";
        QTest::newRow("ggn 5.9") << 2 << 5.9 << false << false << "Единичный узел по типу \"матового стекла\" <6 мм";
        QTest::newRow("ggn 6.0") << 2 << 6.0 << false << false << "Единичный узел по типу \"матового стекла\" ≥6 мм";
        // Multiple subsolid < 6 mm: "CT at 3-6 months. If stable, consider CT at 2 and 4 years".
        QTest::newRow("ggn multi 5.9") << 2 << 5.9 << true << false
                                       << "Множественные узлы \"матового стекла\" <6 мм — КТ через 3–6 мес.; при "
                                          "стабильности — рассмотреть КТ на 2 и 4 году";
        QTest::newRow("ggn multi 6.0") << 2 << 6.0 << true << false << "Множественные узлы \"матового стекла\" ≥6 мм";
        QTest::newRow("part-solid 5.9") << 1 << 5.9 << false << false << "Единичный частично-солидный узел <6 мм";
        QTest::newRow("part-solid 6.0") << 1 << 6.0 << false << false << "Единичный частично-солидный узел ≥6 мм";
        QTest::newRow("part-solid multi 5.9") << 1 << 5.9 << true << false
                                              << "Множественные частично-солидные узлы <6 мм — КТ через 3–6 мес.; при "
                                                 "стабильности — рассмотреть КТ на 2 и 4 году";
        QTest::newRow("part-solid multi 6.0") << 1 << 6.0 << true << false << "Множественные частично-солидные узлы ≥6 мм";
        QTest::newRow("unknown type") << 7 << 6.0 << false << false << kNoVerdict;
        QTest::newRow("type -1") << -1 << 6.0 << false << false << kNoVerdict;
        QTest::newRow("nan") << 0 << kNan << false << false << kNoVerdict;
        QTest::newRow("negative size") << 0 << -7.0 << false << true << kNoVerdict;
        QTest::newRow("size 0") << 2 << 0.0 << false << false << kNoVerdict;
    }
    void fleischner()
    {
        QFETCH(int, type);
        QFETCH(double, size);
        QFETCH(bool, multiple);
        QFETCH(bool, highRisk);
        QFETCH(QString, startsWith);
        const QString text = interpretFleischner(type, size, multiple, highRisk);
        if (startsWith == kNoVerdict)
            QCOMPARE(text, kNoVerdict);
        else
            QVERIFY2(text.startsWith(startsWith), qPrintable(text));
    }

    void lungRads_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<bool>("isNew");
        QTest::addColumn<QString>("text");
        const struct {
            double s;
            bool n;
            QString t;
        } rows[] = {{5.9, false, kLr2}, {6.0, false, kLr3}, {7.9, false, kLr3}, {8.0, false, kLr4a},
                    {14.9, false, kLr4a}, {15.0, false, kLr4b}, {3.9, true, kLr2}, {4.0, true, kLr3},
                    {6.0, true, kLr4a}, {7.9, true, kLr4a}, {8.0, true, kLr4b},
                    // Lung-RADS v1.1/v2022 report the mean diameter to one decimal: 5.96 mm is reported
                    // 6.0 mm and graded as such; 5.94 mm is 5.9 mm.
                    {5.96, false, kLr3}, {5.94, false, kLr2}, {7.96, false, kLr4a}, {14.96, false, kLr4b},
                    {14.94, false, kLr4a}, {3.96, true, kLr3}, {7.96, true, kLr4b},
                    // Not measurements: no category.
                    {kNan, false, kNoVerdict}, {-6.0, false, kNoVerdict}, {0.0, true, kNoVerdict},
                    {std::numeric_limits<double>::infinity(), false, kNoVerdict}};
        for (const auto& r : rows)
            QTest::addRow("%s %.2f", r.n ? "new" : "baseline", r.s) << r.s << r.n << r.t;
    }
    void lungRads()
    {
        QFETCH(double, size);
        QFETCH(bool, isNew);
        QFETCH(QString, text);
        QCOMPARE(interpretLungRads(size, isNew), text);
    }

    void brock_data()
    {
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("female");
        QTest::addColumn<bool>("family");
        QTest::addColumn<bool>("emphysema");
        QTest::addColumn<double>("size");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("upper");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("spiculation");
        QTest::addColumn<QString>("percent");
        QTest::newRow("C14") << 62.0 << false << false << false << 8.0 << 0 << false << 1 << false << "1.716";
        QTest::newRow("C15") << 62.0 << false << false << false << 25.0 << 0 << true << 1 << true << "49.951";
        QTest::newRow("C16") << 70.0 << true << true << true << 12.0 << 1 << true << 2 << true << "55.097";
        QTest::newRow("C17") << 55.0 << false << false << false << 4.0 << 2 << false << 1 << false << "0.104";
        // Size 0 is read as 1 mm and count 0 as 1 nodule.
        QTest::newRow("size 0 = 1 mm") << 62.0 << false << false << false << 0.0 << 0 << false << 0 << false
                                       << QString::number(calculateBrockModel({62, false, false, false, 1.0, 0, false, 1, false}).value, 'f', 3);
    }
    void brock()
    {
        QFETCH(double, age);
        QFETCH(bool, female);
        QFETCH(bool, family);
        QFETCH(bool, emphysema);
        QFETCH(double, size);
        QFETCH(int, type);
        QFETCH(bool, upper);
        QFETCH(int, count);
        QFETCH(bool, spiculation);
        QFETCH(QString, percent);
        const ScoreResult r = calculateBrockModel({age, female, family, emphysema, size, type, upper, count, spiculation});
        QCOMPARE(f(r.value, 3), percent);
        QCOMPARE(r.text, r.value < 10 ? QStringLiteral("< 10% — по BTS 2015: КТ-контроль (объёмный анализ)")
                                      : QStringLiteral("≥ 10% — по BTS 2015: ПЭТ-КТ и оценка по модели Herder"));
    }

    void brockRejectsNonMeasurements()
    {
        const BrockInput rows[] = {{kNan, false, false, false, 8, 0, false, 1, false},
                                   {62, false, false, false, -8, 0, false, 1, false},
                                   {-62, false, false, false, 8, 0, false, 1, false},
                                   {62, false, false, false, 8, 3, false, 1, false},
                                   {62, false, false, false, 8, 0, false, -2, false}};
        for (const BrockInput& in : rows) {
            const ScoreResult r = calculateBrockModel(in);
            QCOMPARE(r.value, 0.0);
            QCOMPARE(r.text, kNoVerdict);
        }
    }

    void wells_data()
    {
        QTest::addColumn<QList<bool>>("criteria");
        QTest::addColumn<QString>("points");
        QTest::addColumn<QString>("text");
        const QString low2 = QStringLiteral("≤4 — ТЭЛА маловероятна (двухуровневая шкала) / ");
        const QString high2 = QStringLiteral(">4 — ТЭЛА вероятна (двухуровневая шкала) / ");
        const QString low3 = QStringLiteral("низкая (трёхуровневая шкала)");
        const QString mid3 = QStringLiteral("умеренная (трёхуровневая шкала)");
        const QString high3 = QStringLiteral("высокая (трёхуровневая шкала)");
        QTest::newRow("none") << QList<bool>{0, 0, 0, 0, 0, 0, 0} << "0.0" << low2 + low3;
        QTest::newRow("DVT + HR") << QList<bool>{1, 0, 1, 0, 0, 0, 0} << "4.5" << high2 + mid3;
        QTest::newRow("PE + haemoptysis") << QList<bool>{0, 1, 0, 0, 0, 1, 0} << "4.0" << low2 + mid3;
        QTest::newRow("exactly 6") << QList<bool>{0, 1, 1, 1, 0, 0, 0} << "6.0" << high2 + mid3;
        QTest::newRow("DVT + PE + HR") << QList<bool>{1, 1, 1, 0, 0, 0, 0} << "7.5" << high2 + high3;
        QTest::newRow("all") << QList<bool>{1, 1, 1, 1, 1, 1, 1} << "12.5" << high2 + high3;
        QTest::newRow("1.5 low") << QList<bool>{0, 0, 0, 0, 1, 0, 0} << "1.5" << low2 + low3;
        QTest::newRow("2 moderate") << QList<bool>{0, 0, 0, 0, 0, 1, 1} << "2.0" << low2 + mid3;
    }
    void wells()
    {
        QFETCH(QList<bool>, criteria);
        QFETCH(QString, points);
        QFETCH(QString, text);
        const ScoreResult r = calculateWellsPe(criteria[0], criteria[1], criteria[2], criteria[3], criteria[4],
                                               criteria[5], criteria[6]);
        QCOMPARE(f(r.value, 1), points);
        QCOMPARE(r.text, text);
    }

    void qanadli_data()
    {
        QTest::addColumn<QList<int>>("segments");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<QString>("text");
        auto repeat = [](int n2, int n0) {
            QList<int> l(n2, 2);
            l += QList<int>(n0, 0);
            return l;
        };
        QTest::newRow("none") << repeat(0, 20) << 0 << "0.0" << QStringLiteral("Окклюзии сегментарных артерий не отмечено");
        QList<int> onePartial(20, 0);
        onePartial[0] = 1;
        QTest::newRow("one partial") << onePartial << 1 << "2.5" << QStringLiteral("Обструкция < 40% — меньшая вероятность дисфункции ПЖ");
        QTest::newRow("16") << repeat(8, 12) << 16 << "40.0" << QStringLiteral("Обструкция 40–59% — высокий риск дисфункции ПЖ, оцените RV/LV");
        QTest::newRow("24") << repeat(12, 8) << 24 << "60.0" << QStringLiteral("Обструкция ≥ 60% — массивная ТЭЛА по анатомическому объёму");
        QTest::newRow("40") << repeat(20, 0) << 40 << "100.0" << QStringLiteral("Обструкция ≥ 60% — массивная ТЭЛА по анатомическому объёму");
        // The index has 20 segments scored 0-2 (AJR 2001;176:1415-1420): anything else is no index.
        QList<int> withThree = repeat(0, 20), withMinus = repeat(2, 20);
        withThree[3] = 3;
        withMinus[5] = -1;
        QTest::newRow("score 3") << withThree << 0 << "0.0" << kNoVerdict;
        QTest::newRow("score -1") << withMinus << 0 << "0.0" << kNoVerdict;
        QTest::newRow("25 segments") << repeat(10, 15) << 0 << "0.0" << kNoVerdict;
        QTest::newRow("empty") << QList<int>{} << 0 << "0.0" << kNoVerdict;
    }
    void qanadli()
    {
        QFETCH(QList<int>, segments);
        QFETCH(int, score);
        QFETCH(QString, percent);
        QFETCH(QString, text);
        const QanadliResult r = calculateQanadli(segments);
        QCOMPARE(r.score, score);
        QCOMPARE(f(r.obstructionPercent, 1), percent);
        QCOMPARE(r.text, text);
    }

    void pneumothorax()
    {
        PneumothoraxResult r = calculatePneumothorax(0, 0, 0, 0, 0, 0, 0);
        QCOMPARE(r.lightPercent, -1.0);
        QCOMPARE(r.collinsPercent, -1.0);
        QVERIFY(r.btsText.isEmpty() && r.accpText.isEmpty());
        QCOMPARE(f(calculatePneumothorax(20, 15, 0, 0, 0, 0, 0).lightPercent, 1), QStringLiteral("57.8"));
        QCOMPARE(f(calculatePneumothorax(10, 8, 0, 0, 0, 0, 0).lightPercent, 1), QStringLiteral("48.8"));
        QCOMPARE(calculatePneumothorax(8, 10, 0, 0, 0, 0, 0).lightPercent, -1.0); // lung wider than hemithorax
        QCOMPARE(calculatePneumothorax(kNan, 10, 0, 0, 0, 0, 0).lightPercent, -1.0);
        QCOMPARE(f(calculatePneumothorax(0, 0, 1, 1, 1, 0, 0).collinsPercent, 1), QStringLiteral("18.3"));
        QCOMPARE(f(calculatePneumothorax(0, 0, 2, 3, 1.5, 0, 0).collinsPercent, 2), QStringLiteral("34.75"));
        QCOMPARE(calculatePneumothorax(0, 0, 10, 10, 10, 0, 0).collinsPercent, 100.0);
        QCOMPARE(calculatePneumothorax(0, 0, 0, 0, 0, 1.9, 2.9).btsText, QStringLiteral("малый (< 2 см на уровне корня)"));
        QCOMPARE(calculatePneumothorax(0, 0, 0, 0, 0, 2.0, 3.0).btsText, QStringLiteral("большой (≥ 2 см на уровне корня)"));
        QCOMPARE(calculatePneumothorax(0, 0, 0, 0, 0, 1.9, 2.9).accpText, QStringLiteral("малый (< 3 см от купола до верхушки)"));
        QCOMPARE(calculatePneumothorax(0, 0, 0, 0, 0, 2.0, 3.0).accpText, QStringLiteral("большой (≥ 3 см от купола до верхушки)"));
        // A negative distance is not a measurement: no Collins estimate from 3 + 3 - 2 cm.
        QCOMPARE(calculatePneumothorax(0, 0, -2, 3, 3, 0, 0).collinsPercent, -1.0);
        const double inf = std::numeric_limits<double>::infinity();
        QVERIFY(calculatePneumothorax(0, 0, 0, 0, 0, inf, inf).btsText.isEmpty());
        QVERIFY(calculatePneumothorax(0, 0, 0, 0, 0, inf, inf).accpText.isEmpty());
    }

    void haller_data()
    {
        QTest::addColumn<double>("transverse");
        QTest::addColumn<double>("minAp");
        QTest::addColumn<double>("maxAp");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("correction");
        QTest::addColumn<QString>("text");
        QTest::newRow("C23") << 250.0 << 90.0 << 0.0 << true << "2.78" << "-1.0" << QStringLiteral("Лёгкая/умеренная воронкообразная деформация.");
        QTest::newRow("C24") << 260.0 << 80.0 << 120.0 << true << "3.25" << "33.3"
                             << QStringLiteral("Лёгкая/умеренная воронкообразная деформация. Индекс коррекции > 28% — значимая деформация.");
        QTest::newRow("flat") << 190.0 << 100.0 << 110.0 << true << "1.90" << "9.1"
                              << QStringLiteral("Индекс ниже 2.0 — уплощённая в поперечнике грудная клетка (вероятна не воронкообразная деформация, а иная форма). Индекс коррекции ≤ 28%.");
        QTest::newRow("normal 2.7") << 270.0 << 100.0 << 100.0 << true << "2.70" << "-1.0" << QStringLiteral("Норма (около 2.5).");
        QTest::newRow("3.5") << 350.0 << 100.0 << 0.0 << true << "3.50" << "-1.0"
                             << QStringLiteral("Выраженная деформация (> 3.25 — традиционный порог для обсуждения хирургической коррекции).");
        QTest::newRow("severe") << 351.0 << 100.0 << 0.0 << true << "3.51" << "-1.0" << QStringLiteral("Тяжёлая воронкообразная деформация (> 3.5).");
        QTest::newRow("no transverse") << 0.0 << 80.0 << 120.0 << false << "0.00" << "-1.0" << QString();
        QTest::newRow("no min AP") << 260.0 << -1.0 << 120.0 << false << "0.00" << "-1.0" << QString();
        QTest::newRow("nan") << kNan << 80.0 << 120.0 << false << "0.00" << "-1.0" << QString();
    }
    void haller()
    {
        QFETCH(double, transverse);
        QFETCH(double, minAp);
        QFETCH(double, maxAp);
        QFETCH(bool, valid);
        QFETCH(QString, index);
        QFETCH(QString, correction);
        QFETCH(QString, text);
        const HallerIndexResult r = calculateHallerIndex(transverse, minAp, maxAp);
        QCOMPARE(r.valid, valid);
        QCOMPARE(f(r.hallerIndex, 2), index);
        QCOMPARE(f(r.correctionIndexPercent, 1), correction);
        QCOMPARE(r.text, text);
    }
};

QW_TEST_CLASS(CalcChestTest)
#include "tst_calc_chest.moc"
