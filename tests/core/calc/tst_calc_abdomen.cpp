#include "support/TestMain.h"

#include "calc/radiocalc.h"

#include <QTest>

#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(radiocalc::MayoAdpkdInput)

using namespace radiocalc;

namespace {
QString f(double v, int decimals) { return QString::number(v, 'f', decimals); }
const QString kAdenoma = QStringLiteral("✅ Аденома");
const QString kNotAdenoma = QStringLiteral("❌ Не аденома");
const QString kSevere = QStringLiteral("⚠️ Признаки умеренного/выраженного стеатоза печени (вероятно ≥30% жира)");
const QString kMild = QStringLiteral("⚠️ Признаки стеатоза печени (вероятно лёгкий/умеренный)");
const QString kBorder = QStringLiteral("Пограничная плотность печени — лёгкий стеатоз КТ надёжно не исключает "
                                       "(чувствительность КТ к стеатозу <20–30% жира низкая)");
const QString kNoSteatosis = QStringLiteral("✅ КТ-признаков стеатоза нет");
const QString kNoVerdict = QStringLiteral("—");
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
} // namespace

class CalcAbdomenTest : public QObject {
    Q_OBJECT

private slots:
    void volumes()
    {
        QCOMPARE(f(calculateLiverVolume(150, 120, 200), 0), QStringLiteral("1116"));
        const SpleenResult spleen = calculateSpleen(11, 5, 8);
        QCOMPARE(spleen.splenicIndex, 440.0);
        QCOMPARE(f(spleen.volumeMl, 1), QStringLiteral("285.2"));
        QCOMPARE(f(spleen.massG, 1), QStringLiteral("299.5"));
        QCOMPARE(f(calculateProstateVolume(45, 35, 40), 2), QStringLiteral("32.76"));
        QCOMPARE(f(4.0 / calculateProstateVolume(45, 35, 40), 3), QStringLiteral("0.122"));
        QCOMPARE(f(calculateOvarianVolume(3, 2, 1.5), 1), QStringLiteral("4.7"));
        // Negative or non-number sizes are no organ: volume 0 (two negatives must not make a
        // positive volume), and 0 has no verdict.
        QCOMPARE(calculateLiverVolume(-150, -120, 200), 0.0);
        QCOMPARE(calculateProstateVolume(-45, -35, 40), 0.0);
        QCOMPARE(calculateOvarianVolume(3, kNan, 1.5), 0.0);
        QCOMPARE(calculateSpleen(-11, -5, 8).volumeMl, 0.0);
        QCOMPARE(calculateSpleen(11, 0, 8).volumeMl, 0.0);
        for (double v : {0.0, -32.0, kNan, kInf}) {
            QCOMPARE(interpretProstateVolume(v), kNoVerdict);
            QCOMPARE(interpretOvarianVolume(v), kNoVerdict);
        }
    }

    void adrenalWashout_data()
    {
        QTest::addColumn<double>("native");
        QTest::addColumn<double>("venous");
        QTest::addColumn<double>("delayed");
        QTest::addColumn<QString>("absolute");
        QTest::addColumn<QString>("absoluteVerdict");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("relativeVerdict");
        QTest::newRow("A1") << 15.0 << 90.0 << 35.0 << "73.3" << kAdenoma << "61.1" << kAdenoma;
        QTest::newRow("A2 absolute 60") << 10.0 << 110.0 << 50.0 << "60.0" << kAdenoma << "54.5" << kAdenoma;
        QTest::newRow("A3 relative 40") << 30.0 << 100.0 << 60.0 << "57.1" << kNotAdenoma << "40.0" << kAdenoma;
        QTest::newRow("absolute 50") << 0.0 << 100.0 << 50.0 << "50.0" << kNotAdenoma << "50.0" << kAdenoma;
        QTest::newRow("relative below 40") << 80.0 << 100.0 << 61.0 << "195.0" << kAdenoma << "39.0" << kNotAdenoma;
        QTest::newRow("venous 0") << -20.0 << 0.0 << -5.0 << "25.0" << kNotAdenoma << "0.0" << QStringLiteral("—");
        // Graded as printed (one decimal), both thresholds: 59.96 % reads "60.0%" and is adenoma-range
        // (absolute >= 60 %); 59.94 % reads "59.9%". Relative 39.96 % reads "40.0%" (relative >= 40 %).
        QTest::newRow("absolute 59.96") << 0.0 << 100.0 << 40.04 << "60.0" << kAdenoma << "60.0" << kAdenoma;
        QTest::newRow("absolute 59.94") << 0.0 << 100.0 << 40.06 << "59.9" << kNotAdenoma << "59.9" << kAdenoma;
        QTest::newRow("relative 39.96") << -50.0 << 100.0 << 60.04 << "26.6" << kNotAdenoma << "40.0" << kAdenoma;
        QTest::newRow("relative 39.94") << -50.0 << 100.0 << 60.06 << "26.6" << kNotAdenoma << "39.9" << kNotAdenoma;
        QTest::newRow("nan delayed") << 15.0 << 90.0 << kNan << "0.0" << kNoVerdict << "0.0" << kNoVerdict;
        QTest::newRow("infinite venous") << 15.0 << kInf << 35.0 << "0.0" << kNoVerdict << "0.0" << kNoVerdict;
    }
    void adrenalWashout()
    {
        QFETCH(double, native);
        QFETCH(double, venous);
        QFETCH(double, delayed);
        const AdrenalWashoutResult r = calculateAdrenalWashout(native, venous, delayed);
        QTEST(f(r.absoluteWashoutPercent, 1), "absolute");
        QTEST(r.absoluteVerdict, "absoluteVerdict");
        QTEST(f(r.relativeWashoutPercent, 1), "relative");
        QTEST(r.relativeVerdict, "relativeVerdict");
    }

    void childPugh()
    {
        const struct {
            int points[5];
            int score;
            const char* letter;
            const char* survival;
        } rows[] = {
            {{1, 1, 1, 1, 1}, 5, "A", "1-годичная выживаемость ≈100%"},
            {{2, 1, 1, 1, 1}, 6, "A", "1-годичная выживаемость ≈100%"},
            {{2, 2, 1, 1, 1}, 7, "B", "1-годичная выживаемость ≈80%"},
            {{3, 2, 2, 1, 1}, 9, "B", "1-годичная выживаемость ≈80%"},
            {{3, 3, 2, 1, 1}, 10, "C", "1-годичная выживаемость ≈45%"},
            {{3, 3, 3, 3, 3}, 15, "C", "1-годичная выживаемость ≈45%"},
        };
        // Each item 1-3 points, sums 5-15 (Br J Surg 1973;60:646-649): anything else has no class.
        const struct {
            int points[5];
        } invalid[] = {{{0, 1, 1, 1, 1}}, {{4, 1, 1, 1, 1}}, {{3, 3, 3, 3, 4}}, {{0, 3, 3, 3, 1}}, {{-1, 1, 1, 1, 1}}};
        for (const auto& row : invalid) {
            const ChildPughResult r = calculateChildPugh(row.points[0], row.points[1], row.points[2], row.points[3], row.points[4]);
            QCOMPARE(r.childClass, kNoVerdict);
            QCOMPARE(r.survival, kNoVerdict);
        }
        for (const auto& row : rows) {
            const ChildPughResult r = calculateChildPugh(row.points[0], row.points[1], row.points[2], row.points[3], row.points[4]);
            QCOMPARE(r.score, row.score);
            QCOMPARE(r.childClass, QString::fromUtf8(row.letter));
            QCOMPARE(r.survival, QString::fromUtf8(row.survival));
        }
    }

    void steatosis_data()
    {
        QTest::addColumn<double>("liver");
        QTest::addColumn<double>("spleen");
        QTest::addColumn<bool>("contrast");
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<QStringList>("criteria");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("A13 normal") << 55.0 << 50.0 << false << "1.10" << QStringList{} << kNoSteatosis;
        // Two criteria, not the one the written example claims: 40 HU and the ratio 0.89 both hold.
        QTest::newRow("A14 liver 40 spleen 45")
            << 40.0 << 45.0 << false << "0.89"
            << QStringList{QStringLiteral("Плотность печени 40 HU (≤ 40 HU)"), QStringLiteral("Печень / селезёнка 0.89 (< 1.0)")}
            << kSevere;
        QTest::newRow("difference -11") << 49.0 << 60.0 << false << "0.82"
                                        << QStringList{QStringLiteral("Печень − селезёнка -11 HU (< −10 HU)"),
                                                       QStringLiteral("Печень / селезёнка 0.82 (< 1.0)")}
                                        << kMild;
        QTest::newRow("difference -21") << 41.0 << 62.0 << false << "0.66"
                                        << QStringList{QStringLiteral("Печень − селезёнка -21 HU (< −10 HU)"),
                                                       QStringLiteral("Печень / селезёнка 0.66 (< 1.0)")}
                                        << kSevere;
        QTest::newRow("border 49") << 49.0 << 45.0 << false << "1.09" << QStringList{} << kBorder;
        QTest::newRow("liver 50") << 50.0 << 50.0 << false << "1.00" << QStringList{} << kNoSteatosis;
        QTest::newRow("spleen 0") << 45.0 << 0.0 << false << "0.00" << QStringList{} << kBorder;
        QTest::newRow("opposite signs") << 45.0 << -5.0 << false << "-9.00" << QStringList{} << kBorder;
        const QString contrast = QStringLiteral(
            "⚠️ Контрастная фаза — пороги стеатоза разработаны для нативной КТ, оценка ненадёжна (плотность печени "
            "зависит от времени сканирования). Ориентир для портальной фазы: печень − селезёнка < −20…−25 HU "
            "подозрительно на стеатоз.");
        QTest::newRow("contrast -21") << 80.0 << 101.0 << true << "0.79"
                                      << QStringList{QStringLiteral("Печень − селезёнка -21 HU (< −20 HU)")} << contrast;
        QTest::newRow("contrast 30 HU") << 30.0 << 40.0 << true << "0.75" << QStringList{} << contrast;
        QTest::newRow("liver nan") << kNan << 50.0 << false << "0.00" << QStringList{} << kNoVerdict;
        QTest::newRow("spleen infinite") << 40.0 << kInf << true << "0.00" << QStringList{} << kNoVerdict;
    }
    void steatosis()
    {
        QFETCH(double, liver);
        QFETCH(double, spleen);
        QFETCH(bool, contrast);
        const LiverSteatosisResult r = interpretLiverSteatosis(liver, spleen, contrast);
        if (std::isfinite(liver) && std::isfinite(spleen))
            QCOMPARE(r.liverMinusSpleenHu, liver - spleen);
        QTEST(f(r.liverToSpleenRatio, 2), "ratio");
        QTEST(r.criteria, "criteria");
        QTEST(r.verdict, "verdict");
    }

    void fatFraction()
    {
        QCOMPARE(calculateDixonFatFraction(400, 360), 5.0);
        QCOMPARE(calculateDixonFatFraction(100, 0), 50.0);
        QCOMPARE(calculateDixonFatFraction(100, 120), 0.0);
        // No in-phase signal is a zero denominator, a negative signal is no signal: -1, not 0 % (S0).
        QCOMPARE(calculateDixonFatFraction(0, 10), -1.0);
        QCOMPARE(calculateDixonFatFraction(kNan, 10), -1.0);
        QCOMPARE(calculateDixonFatFraction(100, -5), -1.0);
        QCOMPARE(calculateDixonFatFraction(100, kNan), -1.0);
        for (double v : {-1.0, kNan, 100.1, kInf})
            QCOMPARE(interpretLiverFatFraction(v).text, kNoVerdict);
        const struct {
            double value;
            const char* text;
        } rows[] = {// Tang et al. (Radiology 2013) cut-offs, graded on the one-decimal value the page prints.
                    {6.3, "S0 — нет стеатоза (< 6.4%)"},
                    {6.34, "S0 — нет стеатоза (< 6.4%)"},
                    {6.38, "S1 — лёгкий стеатоз (6.4–17.4%)"},
                    {6.4, "S1 — лёгкий стеатоз (6.4–17.4%)"},
                    {17.34, "S1 — лёгкий стеатоз (6.4–17.4%)"},
                    {17.39, "S2 — умеренный стеатоз (17.4–22.1%)"},
                    {17.4, "S2 — умеренный стеатоз (17.4–22.1%)"},
                    {22.04, "S2 — умеренный стеатоз (17.4–22.1%)"},
                    {22.06, "S3 — выраженный стеатоз (≥ 22.1%)"},
                    {22.1, "S3 — выраженный стеатоз (≥ 22.1%)"}};
        for (const auto& row : rows) {
            const ScoreResult r = interpretLiverFatFraction(row.value);
            QCOMPARE(r.value, row.value);
            QCOMPARE(r.text, QString::fromUtf8(row.text));
        }
    }

    void kidneyStone()
    {
        const KidneyStoneAssessment small = interpretKidneyStone(8, 6, 6, 900, 90);
        QCOMPARE(f(small.volumeMm3, 0), QStringLiteral("151"));
        QCOMPARE(small.largestSizeMm, 8.0);
        QVERIFY(small.unfavourableFactors.isEmpty());
        QCOMPARE(small.eswlVerdict, QStringLiteral("✅ Неблагоприятных для ДЛТ факторов по КТ нет"));
        const QString intermediate = QStringLiteral("Промежуточная плотность (500–1000 HU) — оксалат кальция дигидрат, "
                                                    "струвит, цистин и смешанные камни");
        QCOMPARE(small.compositionText, intermediate);

        const KidneyStoneAssessment big = interpretKidneyStone(25, 10, 10, 1100, 120);
        QCOMPARE(big.unfavourableFactors,
                 (QStringList{QStringLiteral("плотность 1100 HU > 1000 HU"),
                              QStringLiteral("расстояние кожа–камень 120 мм > 100 мм"), QStringLiteral("размер 25.0 мм > 20 мм")}));
        QCOMPARE(big.eswlVerdict, QStringLiteral("⚠️ Несколько неблагоприятных для ДЛТ факторов — вероятно, "
                                                 "предпочтительнее контактная литотрипсия/ПНЛ"));
        QCOMPARE(big.compositionText, QStringLiteral("Высокая плотность (> 1000 HU) — характерно для оксалата кальция "
                                                     "моногидрата, брушита, фосфата кальция"));
        const KidneyStoneAssessment at1000 = interpretKidneyStone(8, 6, 6, 1000, 90);
        QVERIFY(at1000.unfavourableFactors.isEmpty());
        QCOMPARE(at1000.compositionText, intermediate);
        const KidneyStoneAssessment one = interpretKidneyStone(8, 6, 6, 1001, 90);
        QCOMPARE(one.eswlVerdict, QStringLiteral("⚠️ Один неблагоприятный для ДЛТ фактор — эффективность снижена"));
        // Negative sizes or distance, or a density that is not a number: no verdict, no factors.
        for (const KidneyStoneAssessment& bad :
             {interpretKidneyStone(-25, -10, 10, 1100, 120), interpretKidneyStone(8, 6, 6, kNan, 90),
              interpretKidneyStone(8, 6, 6, 900, -120), interpretKidneyStone(8, kInf, 6, 900, 90)}) {
            QCOMPARE(bad.eswlVerdict, kNoVerdict);
            QCOMPARE(bad.compositionText, kNoVerdict);
            QVERIFY(bad.unfavourableFactors.isEmpty());
            QCOMPARE(bad.volumeMm3, 0.0);
        }
        QCOMPARE(interpretKidneyStone(8, 6, 6, 499, 90).compositionText,
                 QStringLiteral("Низкая плотность (< 500 HU) — характерно для мочекислых камней (возможен пероральный литолиз)"));
    }

    // At the rounding boundary a factor or a composition band follows the printed value: density
    // and skin distance in whole units, the size to 0.1 mm.
    void kidneyStoneAsPrinted_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("density");
        QTest::addColumn<double>("skin");
        QTest::addColumn<QStringList>("factors");
        QTest::addColumn<QString>("composition");
        const QString low = QStringLiteral("Низкая плотность (< 500 HU) — характерно для мочекислых камней (возможен "
                                           "пероральный литолиз)");
        const QString mid = QStringLiteral("Промежуточная плотность (500–1000 HU) — оксалат кальция дигидрат, струвит, "
                                           "цистин и смешанные камни");
        const QString high = QStringLiteral("Высокая плотность (> 1000 HU) — характерно для оксалата кальция "
                                            "моногидрата, брушита, фосфата кальция");
        QTest::newRow("1000.4 HU reads 1000") << 8.0 << 1000.4 << 90.0 << QStringList() << mid;
        QTest::newRow("1000.6 HU reads 1001")
            << 8.0 << 1000.6 << 90.0 << QStringList{QStringLiteral("плотность 1001 HU > 1000 HU")} << high;
        QTest::newRow("499.6 HU reads 500") << 8.0 << 499.6 << 90.0 << QStringList() << mid;
        QTest::newRow("499.4 HU reads 499") << 8.0 << 499.4 << 90.0 << QStringList() << low;
        QTest::newRow("skin 100.4 reads 100") << 8.0 << 900.0 << 100.4 << QStringList() << mid;
        QTest::newRow("skin 100.6 reads 101")
            << 8.0 << 900.0 << 100.6 << QStringList{QStringLiteral("расстояние кожа–камень 101 мм > 100 мм")} << mid;
        QTest::newRow("size 20.04 reads 20.0") << 20.04 << 900.0 << 90.0 << QStringList() << mid;
        QTest::newRow("size 20.06 reads 20.1")
            << 20.06 << 900.0 << 90.0 << QStringList{QStringLiteral("размер 20.1 мм > 20 мм")} << mid;
    }
    void kidneyStoneAsPrinted()
    {
        QFETCH(double, size);
        QFETCH(double, density);
        QFETCH(double, skin);
        QFETCH(QStringList, factors);
        QFETCH(QString, composition);
        const KidneyStoneAssessment a = interpretKidneyStone(size, 6, 6, density, skin);
        QCOMPARE(a.unfavourableFactors, factors);
        QCOMPARE(a.compositionText, composition);
    }

    void thresholdTexts()
    {
        const struct {
            QString (*fn)(double);
            double x;
            const char* text;
        } rows[] = {
            {interpretProstateVolume, 30, "✅ Норма (≤30 см³)"},
            {interpretProstateVolume, 30.1, "⚠️ Умеренная гиперплазия"},
            {interpretProstateVolume, 50, "⚠️ Умеренная гиперплазия"},
            {interpretProstateVolume, 80, "⚠️ Значительная гиперплазия"},
            {interpretProstateVolume, 80.1, "🚨 Тяжёлая гиперплазия / возможная патология"},
            // Below 0.15 ng/ml/cm³ a biopsy is not prompted by the density (J Urol 1992;147:815-816):
            // that is what the text says, not a low cancer risk.
            {interpretPsaDensity, 0.149, "✅ Ниже порога 0.15 нг/мл/см³, при котором рассматривают биопсию"},
            {interpretPsaDensity, -0.1, "—"},
            {interpretPsaDensity, kNan, "—"},
            {interpretPsaDensity, 0.15, "⚠️ Повышенная плотность — требует наблюдения"},
            {interpretPsaDensity, 0.25, "⚠️ Высокая плотность — рекомендована биопсия"},
            {interpretPsaDensity, 0.4, "🚨 Очень высокая плотность — высокий риск рака простаты"},
            {interpretOvarianVolume, 7.9, "Норма (в т.ч. типично для постменопаузы)"},
            {interpretOvarianVolume, 8, "Норма для репродуктивного возраста"},
            {interpretOvarianVolume, 10,
             "≥10 см³ — один из критериев поликистозных яичников (Роттердамские критерии) при соответствующей "
             "клинико-лабораторной картине; изолированно объём диагноз не подтверждает"},
        };
        for (const auto& row : rows)
            QCOMPARE(row.fn(row.x), QString::fromUtf8(row.text));
    }

    void nephrometry()
    {
        const struct {
            int score;
            const char* renal;
            const char* padua;
        } rows[] = {{3, "—", "—"},                      {4, "Низкая (Low)", "—"},
                    {5, "Низкая (Low)", "—"}, // PADUA has six items: 6-14 (Eur Urol 2009;56:786-793)
                    {6, "Низкая (Low)", "Низкая (Low)"},    {7, "Умеренная (Moderate)", "Низкая (Low)"},
                    {8, "Умеренная (Moderate)", "Умеренная (Intermediate)"},
                    {9, "Умеренная (Moderate)", "Умеренная (Intermediate)"},
                    {10, "Высокая (High)", "Высокая (High)"}, {12, "Высокая (High)", "Высокая (High)"},
                    {13, "—", "Высокая (High)"},      {14, "—", "Высокая (High)"},
                    {15, "—", "—"},                       {-1, "—", "—"}};
        for (const auto& row : rows) {
            QCOMPARE(interpretRenalScore(row.score).category, QString::fromUtf8(row.renal));
            QCOMPARE(interpretPadua(row.score).category, QString::fromUtf8(row.padua));
        }
        QCOMPARE(interpretRenalScore(13).recommendation, kNoVerdict);
        QCOMPARE(interpretPadua(15).recommendation, kNoVerdict);
        QVERIFY(interpretPadua(6).recommendation.startsWith(QStringLiteral("Простая анатомия")));
    }

    void mayo_data()
    {
        QTest::addColumn<MayoAdpkdInput>("input");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("volumes"); // right, left, tkv, htTkv
        QTest::addColumn<QString>("growth");
        QTest::addColumn<QString>("mayoClass");
        QTest::addColumn<QString>("parenchyma");
        const MayoAdpkdInput a17{150, 80, 70, 150, 80, 70, 170, 40, false, 0};
        QTest::newRow("A17") << a17 << true << "439.8 439.8 879.6 517.4" << "3.14" << "1C" << "-1.00";
        MayoAdpkdInput rightOnly = a17;
        rightOnly.leftDepthMm = 0;
        rightOnly.cystVolumeMl = 340;
        QTest::newRow("right only, cysts") << rightOnly << true << "439.8 0.0 439.8 258.7" << "1.37" << "1A" << "0.23";
        // htTKV 300 at 30 years, 600 at 20 years: heights chosen so that htTKV comes out exactly.
        const double d300 = std::cbrt(300.0 * 6.0 / 3.14159265358979323846 * 1000.0);
        const MayoAdpkdInput b{d300, d300, d300, 0, 0, 0, 100, 30, false, 0};
        QTest::newRow("A18 1B") << b << true << "300.0 0.0 300.0 300.0" << "2.34" << "1B" << "-1.00";
        MayoAdpkdInput e = b;
        e.heightCm = 50;
        e.ageYears = 20;
        QTest::newRow("A18 1E") << e << true << "300.0 0.0 300.0 600.0" << "7.18" << "1E" << "-1.00";
        MayoAdpkdInput young = a17;
        young.ageYears = 14;
        QTest::newRow("age 14") << young << true << "439.8 439.8 879.6 517.4" << "0.00"
                                << "— (классификация применима в 15–80 лет)" << "-1.00";
        MayoAdpkdInput old = a17;
        old.ageYears = 81;
        QTest::newRow("age 81") << old << true << "439.8 439.8 879.6 517.4" << "0.00"
                                << "— (классификация применима в 15–80 лет)" << "-1.00";
        MayoAdpkdInput atypical = young;
        atypical.atypical = true;
        QTest::newRow("atypical before age") << atypical << true << "439.8 439.8 879.6 517.4" << "0.00"
                                             << "2 (атипичная картина)" << "-1.00";
        MayoAdpkdInput none = a17;
        none.rightLengthMm = 0;
        none.leftWidthMm = 0;
        QTest::newRow("nothing measured") << none << false << "0.0 0.0 0.0 0.0" << "0.00" << "" << "-1.00";
        MayoAdpkdInput noHeight = a17;
        noHeight.heightCm = 0;
        QTest::newRow("no height") << noHeight << false << "439.8 439.8 879.6 0.0" << "0.00" << "" << "-1.00";
        // Not measurements: no volume and no class (a NaN age used to grow into class 1E).
        MayoAdpkdInput negative = a17;
        negative.leftWidthMm = -80;
        QTest::newRow("negative size") << negative << false << "0.0 0.0 0.0 0.0" << "0.00" << "" << "-1.00";
        MayoAdpkdInput nanAge = a17;
        nanAge.ageYears = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("age nan") << nanAge << false << "0.0 0.0 0.0 0.0" << "0.00" << "" << "-1.00";
        MayoAdpkdInput infHeight = a17;
        infHeight.heightCm = std::numeric_limits<double>::infinity();
        QTest::newRow("height infinite") << infHeight << false << "0.0 0.0 0.0 0.0" << "0.00" << "" << "-1.00";
    }
    void mayo()
    {
        QFETCH(MayoAdpkdInput, input);
        const MayoAdpkdResult r = calculateMayoAdpkd(input);
        QTEST(r.valid, "valid");
        QTEST(QStringLiteral("%1 %2 %3 %4").arg(f(r.rightVolumeMl, 1), f(r.leftVolumeMl, 1), f(r.tkvMl, 1), f(r.htTkvMlPerM, 1)),
              "volumes");
        QTEST(f(r.growthPercentPerYear, 2), "growth");
        QTEST(r.mayoClass, "mayoClass");
        QTEST(f(r.parenchymaFraction, 2), "parenchyma");
        if (r.mayoClass == QLatin1String("1C"))
            QCOMPARE(r.text, QStringLiteral("Высокий риск быстрого прогрессирования (классы 1C–1E — быстро прогрессирующее течение)."));
        if (r.mayoClass.startsWith(QLatin1String("—")))
            QCOMPARE(r.text, QStringLiteral("Возраст вне диапазона, для которого разработана классификация Mayo."));
        if (!r.valid)
            QVERIFY(r.text.isEmpty());
    }
};

QW_TEST_CLASS(CalcAbdomenTest)
#include "tst_calc_abdomen.moc"
