#include "support/TestMain.h"

#include "calc/radiocalc.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace radiocalc;

namespace {
QString f(double v, int decimals) { return QString::number(v, 'f', decimals); }
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
} // namespace

class CalcCardiacTest : public QObject {
    Q_OBJECT

private slots:
    void bodySurface()
    {
        QCOMPARE(f(cardiacComputeBsaDuBois(180, 80), 4), QStringLiteral("1.9964"));
        QCOMPARE(f(cardiacComputeBsaDuBois(180, 80), 2), QStringLiteral("2.00"));
        QCOMPARE(f(cardiacComputeBsaDuBois(165, 60), 4), QStringLiteral("1.6587"));
        QCOMPARE(cardiacComputeBsaDuBois(0, 80), 0.0);
        QCOMPARE(cardiacComputeBsaDuBois(180, 0), 0.0);
        QCOMPARE(cardiacComputeBsaDuBois(-180, 80), 0.0);
        QCOMPARE(cardiacComputeVolumeIndex(100, 0), 0.0);
        QCOMPARE(cardiacComputeVolumeIndex(100, 2), 50.0);
    }

    // Mosteller R.D., N Engl J Med 1987;317:1098: sqrt(h x w / 3600), worked by hand.
    void bodySurfaceMosteller_data()
    {
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("weight");
        QTest::addColumn<QString>("bsa");
        QTest::newRow("180 cm 80 kg: sqrt(4)") << 180.0 << 80.0 << QStringLiteral("2.0000");
        QTest::newRow("165 cm 60 kg: sqrt(2.75)") << 165.0 << 60.0 << QStringLiteral("1.6583");
        QTest::newRow("160 cm 50 kg: sqrt(2.2222)") << 160.0 << 50.0 << QStringLiteral("1.4907");
        QTest::newRow("no height") << 0.0 << 80.0 << QStringLiteral("0.0000");
        QTest::newRow("negative weight") << 180.0 << -80.0 << QStringLiteral("0.0000");
        QTest::newRow("NaN height") << kNaN << 80.0 << QStringLiteral("0.0000");
        QTest::newRow("infinite weight") << 180.0 << kInf << QStringLiteral("0.0000");
    }
    void bodySurfaceMosteller()
    {
        QFETCH(double, height);
        QFETCH(double, weight);
        QFETCH(QString, bsa);
        QCOMPARE(f(cardiacComputeBsaMosteller(height, weight), 4), bsa);
    }

    // Ellipsoid area-length (ASE/EACVI 2015, Lang R.M. et al.): V = 8/(3 pi) x A4 x A2 / L, 8/(3 pi) =
    // 0.84883, L the shorter long axis; single-plane A4^2 / L4. Worked by hand.
    void areaLength_data()
    {
        QTest::addColumn<QList<double>>("inputs"); // A4 cm2, L4 cm, A2 cm2, L2 cm
        QTest::addColumn<QString>("ml");
        QTest::newRow("single-plane 40 cm2, 9 cm: 0.84883 x 1600 / 9") << QList<double>{40, 9, 0, 0} << QStringLiteral("150.9");
        QTest::newRow("biplane, shorter L 8.5: 0.84883 x 1440 / 8.5") << QList<double>{40, 9, 36, 8.5} << QStringLiteral("143.8");
        QTest::newRow("biplane, shorter L is 4-ch 7: 0.84883 x 360 / 7") << QList<double>{20, 7, 18, 7.5} << QStringLiteral("43.7");
        QTest::newRow("no 4-ch area") << QList<double>{0, 9, 36, 8.5} << QStringLiteral("nan");
        QTest::newRow("2-ch area without its length") << QList<double>{40, 9, 36, 0} << QStringLiteral("nan");
        QTest::newRow("negative length") << QList<double>{40, -9, 0, 0} << QStringLiteral("nan");
        QTest::newRow("NaN area") << QList<double>{kNaN, 9, 36, 8.5} << QStringLiteral("nan");
        QTest::newRow("infinite 2-ch length") << QList<double>{40, 9, 36, kInf} << QStringLiteral("nan");
    }
    void areaLength()
    {
        QFETCH(QList<double>, inputs);
        QFETCH(QString, ml);
        // No volume is NaN: a 0 would pass for an end-systolic volume and make an EF of 100 %.
        QCOMPARE(f(cardiacComputeAreaLengthVolumeMl(inputs[0], inputs[1], inputs[2], inputs[3]), 1), ml);
    }

    void ejectionFraction()
    {
        // (143.8 - 43.65) / 143.8 = 69.6 %
        QCOMPARE(f(cardiacComputeEfPercent(143.801, 43.654), 1), QStringLiteral("69.6"));
        QCOMPARE(cardiacComputeEfPercent(100, 0), 100.0);
        // No EDV, or an ESV that is not a volume: no EF rather than an EF of 0 (severe dysfunction).
        for (const auto& [edv, esv] : {std::pair{0.0, 10.0}, {kNaN, 10.0}, {100.0, -1.0}, {100.0, kNaN}, {kInf, 10.0}})
            QVERIFY2(std::isnan(cardiacComputeEfPercent(edv, esv)), qPrintable(QStringLiteral("%1 %2").arg(edv).arg(esv)));
    }

    void volumesAndMass()
    {
        QCOMPARE(f(cardiacComputeVolumeMl({10, 0, 12}, 8, 25), 1), QStringLiteral("22.0"));
        QCOMPARE(cardiacComputeVolumeMl({10, -3, 12}, 8, 25), cardiacComputeVolumeMl({10, 12}, 8, 25));
        QCOMPARE(cardiacComputeVolumeMl({}, 8, 25), 0.0);
        QCOMPARE(f(cardiacComputeLvMassG({30, 32}, {20, 20}, 10, 0), 1), QStringLiteral("23.1"));
    }

    // Mass = (epicardial volume - endocardial volume) x 1.05 (SCMR post-processing 2020,
    // Schulz-Menger J. et al., J Cardiovasc Magn Reson 2020;22:19): the apical cap, an epicardial
    // contour with no cavity, is all myocardium. 10 mm slices without gap: 1 cm2 = 1 ml.
    void massCountsApicalCap_data()
    {
        QTest::addColumn<QList<double>>("epi");
        QTest::addColumn<QList<double>>("endo");
        QTest::addColumn<QString>("grams");
        QTest::newRow("cap 12 cm2 with endo 0: (10 + 10 + 12) x 1.05")
            << QList<double>{30, 30, 12} << QList<double>{20, 20, 0} << QStringLiteral("33.6");
        QTest::newRow("cap past the end of the endo list: (10 + 10 + 12) x 1.05")
            << QList<double>{30, 30, 12} << QList<double>{20, 20} << QStringLiteral("33.6");
        QTest::newRow("endo without epi (basal, not outlined) adds nothing: 10 x 1.05")
            << QList<double>{30, 0} << QList<double>{20, 20} << QStringLiteral("10.5");
        QTest::newRow("no epicardium") << QList<double>{} << QList<double>{20, 20} << QStringLiteral("0.0");
    }
    void massCountsApicalCap()
    {
        QFETCH(QList<double>, epi);
        QFETCH(QList<double>, endo);
        QFETCH(QString, grams);
        QCOMPARE(f(cardiacComputeLvMassG(epi, endo, 10, 0), 1), grams);
    }

    void lvFunction()
    {
        LvFunctionResult r = cardiacComputeLvFunction({20, 20}, {30, 30}, {10, 10}, 10, 0, 2.0);
        QVERIFY(r.valid);
        QCOMPARE(r.edvMl, 40.0);
        QCOMPARE(r.esvMl, 20.0);
        QCOMPARE(r.svMl, 20.0);
        QCOMPARE(r.efPercent, 50.0);
        QCOMPARE(r.massG, 21.0);
        QCOMPARE(r.edvIndex, 20.0);
        QCOMPARE(r.massIndex, 10.5);
        QCOMPARE(r.massToVolumeRatio, 0.5);

        // BSA 0: volumes, EF and mass filled, indices zero.
        r = cardiacComputeLvFunction({20, 20}, {30, 30}, {10, 10}, 10, 0, 0);
        QCOMPARE(r.efPercent, 50.0);
        QCOMPARE(r.edvIndex, 0.0);
        QCOMPARE(r.svIndex, 0.0);
        QCOMPARE(r.massIndex, 0.0);
        // Empty end-systolic list: the all-zero record.
        r = cardiacComputeLvFunction({20, 20}, {30, 30}, {}, 10, 0, 2);
        QVERIFY(!r.valid);
        QCOMPARE(r.edvMl, 0.0);
        // EDV 0 with non-empty lists.
        r = cardiacComputeLvFunction({0, 0}, {30, 30}, {0}, 10, 0, 2);
        QVERIFY(!r.valid);
        QCOMPARE(r.efPercent, 0.0);
        QCOMPARE(r.massToVolumeRatio, 0.0);
        // No epicardial contours: mass 0.
        QCOMPARE(cardiacComputeLvFunction({20}, {}, {10}, 10, 0, 2).massG, 0.0);

        RvFunctionResult rv = cardiacComputeRvFunction({30}, {15}, 10, 0, 1.5);
        QVERIFY(rv.valid);
        QCOMPARE(rv.efPercent, 50.0);
        QCOMPARE(rv.edvIndex, 20.0);
        QVERIFY(!cardiacComputeRvFunction({}, {15}, 10, 0, 1.5).valid);
    }

    void linear()
    {
        LvLinearResult r = cardiacComputeLvLinear(50, 30, 10, 10, 0);
        QVERIFY(r.valid);
        QCOMPARE(f(r.fsPercent, 1), QStringLiteral("40.0"));
        QCOMPARE(f(r.massCubeG, 2), QStringLiteral("181.98"));
        QCOMPARE(r.massCubeIndex, 0.0);
        r = cardiacComputeLvLinear(50, 0, 10, 10, 2);
        QCOMPARE(r.fsPercent, 0.0);
        QCOMPARE(f(r.massCubeIndex, 2), QStringLiteral("90.99"));
        r = cardiacComputeLvLinear(50, 30, 10, 0, 2);
        QVERIFY(!r.valid);
        QCOMPARE(r.massCubeG, 0.0);
    }

    void verdicts_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, const QString& got, const char* expected) {
            QTest::newRow(name) << got << QString::fromUtf8(expected);
        };
        // ASE/EACVI 2015 (Lang R.M. et al., Table 2): men 52–72 %, women 54–74 %; mildly reduced from
        // 41 %, moderately 30–40 %, severely below 30 %; graded on the value to 0.1 %.
        using S = CardiacSex;
        row("lvef man 52", cardiacInterpretLvef(52, S::Male), "НОРМА (52–72%)");
        row("lvef man 51.96 prints 52.0", cardiacInterpretLvef(51.96, S::Male), "НОРМА (52–72%)");
        row("lvef man 51.9", cardiacInterpretLvef(51.9, S::Male), "легко снижена (41–51%)");
        row("lvef man 72", cardiacInterpretLvef(72, S::Male), "НОРМА (52–72%)");
        row("lvef man 72.1", cardiacInterpretLvef(72.1, S::Male), "выше нормы (>72%)");
        row("lvef man 41", cardiacInterpretLvef(41, S::Male), "легко снижена (41–51%)");
        row("lvef man 40.9", cardiacInterpretLvef(40.9, S::Male), "умеренно снижена (30–40%)");
        row("lvef man 30", cardiacInterpretLvef(30, S::Male), "умеренно снижена (30–40%)");
        row("lvef man 29.9", cardiacInterpretLvef(29.9, S::Male), "значительно снижена (<30%)");
        row("lvef man 0", cardiacInterpretLvef(0, S::Male), "значительно снижена (<30%)");
        row("lvef woman 54", cardiacInterpretLvef(54, S::Female), "НОРМА (54–74%)");
        row("lvef woman 53.9", cardiacInterpretLvef(53.9, S::Female), "легко снижена (41–53%)");
        row("lvef woman 74", cardiacInterpretLvef(74, S::Female), "НОРМА (54–74%)");
        row("lvef woman 74.1", cardiacInterpretLvef(74.1, S::Female), "выше нормы (>74%)");
        row("lvef woman 52", cardiacInterpretLvef(52, S::Female), "легко снижена (41–53%)");
        row("lvef unknown 60", cardiacInterpretLvef(60), "НОРМА (54–72%; мужчины 52–72%, женщины 54–74%)");
        row("lvef unknown 53", cardiacInterpretLvef(53),
            "пол не указан: у мужчин — НОРМА (52–72%), у женщин — легко снижена (41–53%)");
        row("lvef unknown 73", cardiacInterpretLvef(73),
            "пол не указан: у мужчин — выше нормы (>72%), у женщин — НОРМА (54–74%)");
        row("lvef unknown 45", cardiacInterpretLvef(45), "легко снижена (41–51%)");
        row("lvef unknown 35", cardiacInterpretLvef(35), "умеренно снижена (30–40%)");
        row("lvef unknown 100", cardiacInterpretLvef(100), "выше нормы (>74%)");
        row("rvef 45", cardiacInterpretRvef(45), "НОРМА (≥45%)");
        row("rvef 44.9", cardiacInterpretRvef(44.9), "умеренно снижена (35-44%)");
        row("rvef 34.9", cardiacInterpretRvef(34.9), "значительно снижена (<35%)");
        // CMR limits indexed to BSA, Kawel-Boehm N. et al., J Cardiovasc Magn Reson 2020;22:87 (adult
        // SSFP): EDVi men 57-105, women 56-96 ml/m2; ESVi men 15-43, women 14-38; LVMi men <= 83,
        // women <= 67 g/m2.
        row("edvi m 105", cardiacInterpretEdvDilation(105, false), "норма");
        row("edvi m 105.1", cardiacInterpretEdvDilation(105.1, false), "УВЕЛИЧЕН");
        row("edvi m 57", cardiacInterpretEdvDilation(57, false), "норма");
        row("edvi m 56.9", cardiacInterpretEdvDilation(56.9, false), "уменьшен");
        row("edvi f 96", cardiacInterpretEdvDilation(96, true), "норма");
        row("edvi f 96.1", cardiacInterpretEdvDilation(96.1, true), "УВЕЛИЧЕН");
        row("edvi f 56", cardiacInterpretEdvDilation(56, true), "норма");
        row("edvi f 55.9", cardiacInterpretEdvDilation(55.9, true), "уменьшен");
        // A normal man's EDV of 180 ml at BSA 2.0 m2 is 90 ml/m2 (the echo limit 155 ml called it dilated).
        row("edv m 180 ml / 2.0 m2", cardiacInterpretEdvDilation(180.0 / 2.0, false), "норма");
        row("esvi m 43", cardiacInterpretEsvDilation(43, false), "норма");
        row("esvi m 43.1", cardiacInterpretEsvDilation(43.1, false), "УВЕЛИЧЕН");
        row("esvi m 14.9", cardiacInterpretEsvDilation(14.9, false), "уменьшен");
        row("esvi f 38", cardiacInterpretEsvDilation(38, true), "норма");
        row("esvi f 38.1", cardiacInterpretEsvDilation(38.1, true), "УВЕЛИЧЕН");
        row("esvi f 14", cardiacInterpretEsvDilation(14, true), "норма");
        row("esvi f 13.9", cardiacInterpretEsvDilation(13.9, true), "уменьшен");
        row("lvmi m 83", cardiacInterpretLvHypertrophy(83, false), "масса ЛЖ норма");
        row("lvmi m 83.1", cardiacInterpretLvHypertrophy(83.1, false), "ГИПЕРТРОФИЯ ЛЖ");
        row("lvmi f 67", cardiacInterpretLvHypertrophy(67, true), "масса ЛЖ норма");
        row("lvmi f 67.1", cardiacInterpretLvHypertrophy(67.1, true), "ГИПЕРТРОФИЯ ЛЖ");
        // A CMR LVMI of 100 g/m2 is hypertrophy for either sex (the echo limits 95/115 called a man's normal).
        row("lvmi m 100", cardiacInterpretLvHypertrophy(100, false), "ГИПЕРТРОФИЯ ЛЖ");
        row("lvmi f 100", cardiacInterpretLvHypertrophy(100, true), "ГИПЕРТРОФИЯ ЛЖ");
        row("rv edv m 210.1", cardiacInterpretRvEdvDilation(210.1, false), "УВЕЛИЧЕН");
        row("rv edv f 62.9", cardiacInterpretRvEdvDilation(62.9, true), "уменьшен");
        row("edd m 58.1", cardiacInterpretEddDilation(58.1, false), "ДИЛАТАЦИЯ");
        row("edd f 52", cardiacInterpretEddDilation(52, true), "норма");
        row("esd f 35.1", cardiacInterpretEsdDilation(35.1, true), "увел.");
        row("esd m 24.9", cardiacInterpretEsdDilation(24.9, false), "уменьшен");
        // Linear-method LV mass, ASE/EACVI 2015 (Lang R.M. et al., J Am Soc Echocardiogr 2015;28:1-39,
        // Table 6): women 67-162 g, men 88-224 g; RWT <= 0.42 for both sexes.
        row("cube f 67", cardiacInterpretMassCube(67, true), "норма");
        row("cube f 66.9", cardiacInterpretMassCube(66.9, true), "ниже нормы");
        row("cube f 162", cardiacInterpretMassCube(162, true), "норма");
        row("cube f 162.1", cardiacInterpretMassCube(162.1, true), "ВЫШЕ нормы");
        row("cube m 88", cardiacInterpretMassCube(88, false), "норма");
        row("cube m 87.9", cardiacInterpretMassCube(87.9, false), "ниже нормы");
        row("cube m 224", cardiacInterpretMassCube(224, false), "норма");
        row("cube m 224.1", cardiacInterpretMassCube(224.1, false), "ВЫШЕ нормы");
        row("rwt m 0.42", cardiacInterpretRwt(0.42, false), "норма");
        row("rwt m 0.43", cardiacInterpretRwt(0.43, false), "концентрическая геометрия (RWT повышен)");
        row("rwt f 0.42", cardiacInterpretRwt(0.42, true), "норма");
        row("rwt f 0.43", cardiacInterpretRwt(0.43, true), "концентрическая геометрия (RWT повышен)");
        row("wall 10", cardiacInterpretLvWallThicknessMm(10), "норма");
        row("wall 13", cardiacInterpretLvWallThicknessMm(13), "умеренная ГЛЖ");
        row("wall 13.1", cardiacInterpretLvWallThicknessMm(13.1), "значительная ГЛЖ");
        row("fs 24.9", cardiacInterpretFs(24.9), "СНИЖЕНА");
        row("fs 45", cardiacInterpretFs(45), "норма");
        row("fs 45.1", cardiacInterpretFs(45.1), "повышена");
        row("lavi 34", cardiacInterpretLaviDilation(34), "норма");
        row("lavi 34.1", cardiacInterpretLaviDilation(34.1), "ДИЛАТАЦИЯ ЛП");
        row("ravi f 36.1", cardiacInterpretRaviDilation(36.1, true), "ДИЛАТАЦИЯ ПП");
        row("ravi m 40", cardiacInterpretRaviDilation(40, false), "норма");
        row("risk 0", coronaryCalciumInterpretRisk(0), "0 — кальциноза не выявлено, очень низкий риск");
        row("risk 10", coronaryCalciumInterpretRisk(10), "минимальный (1-10)");
        row("risk 10.5", coronaryCalciumInterpretRisk(10.5), "лёгкий (11-100)");
        row("risk 100", coronaryCalciumInterpretRisk(100), "лёгкий (11-100)");
        row("risk 400", coronaryCalciumInterpretRisk(400), "умеренный (101-400)");
        row("risk 400.5", coronaryCalciumInterpretRisk(400.5), "выраженный (>400)");
    }
    void verdicts()
    {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    // Values that are not measurements get «—» from every grader, never a category.
    void invalidInputs_data()
    {
        QTest::addColumn<QString>("got");
        using Grader = std::function<QString(double)>;
        // Zero is a real EF, FS and calcium total; a chamber, wall, mass or index of 0 was not measured.
        const struct {
            const char* name;
            Grader grade;
            bool zeroIsValue;
        } graders[] = {
            {"lvef", [](double v) { return cardiacInterpretLvef(v); }, true},
            {"rvef", [](double v) { return cardiacInterpretRvef(v); }, true},
            {"edvi m", [](double v) { return cardiacInterpretEdvDilation(v, false); }, false},
            {"esvi f", [](double v) { return cardiacInterpretEsvDilation(v, true); }, false},
            {"rv edv m", [](double v) { return cardiacInterpretRvEdvDilation(v, false); }, false},
            {"edd f", [](double v) { return cardiacInterpretEddDilation(v, true); }, false},
            {"esd m", [](double v) { return cardiacInterpretEsdDilation(v, false); }, false},
            {"lvmi m", [](double v) { return cardiacInterpretLvHypertrophy(v, false); }, false},
            {"cube f", [](double v) { return cardiacInterpretMassCube(v, true); }, false},
            {"rwt f", [](double v) { return cardiacInterpretRwt(v, true); }, false},
            {"wall", [](double v) { return cardiacInterpretLvWallThicknessMm(v); }, false},
            {"fs", [](double v) { return cardiacInterpretFs(v); }, true},
            {"lavi", [](double v) { return cardiacInterpretLaviDilation(v); }, false},
            {"ravi m", [](double v) { return cardiacInterpretRaviDilation(v, false); }, false},
            // Agatston J Am Coll Cardiol 1990;15:827: a sum of non-negative lesion scores; NaN used to
            // fall through every comparison to "выраженный (>400)".
            {"calcium total", [](double v) { return coronaryCalciumInterpretRisk(v); }, true},
        };
        for (const auto& g : graders) {
            for (const auto& [label, value] : {std::pair{"NaN", kNaN}, {"+inf", kInf}, {"-inf", -kInf}, {"-1", -1.0}})
                QTest::addRow("%s %s", g.name, label) << g.grade(value);
            if (!g.zeroIsValue)
                QTest::addRow("%s 0", g.name) << g.grade(0);
        }
        // A fraction outside 0-100 % (ES contours larger than ED, ESD larger than EDD).
        QTest::newRow("lvef 100.1") << cardiacInterpretLvef(100.1);
        QTest::newRow("rvef -0.1") << cardiacInterpretRvef(-0.1);
        QTest::newRow("fs 100.1") << cardiacInterpretFs(100.1);
    }
    void invalidInputs()
    {
        QFETCH(QString, got);
        QCOMPARE(got, QStringLiteral("—"));
    }

    void agatston_data()
    {
        QTest::addColumn<double>("area");
        QTest::addColumn<double>("hu");
        QTest::addColumn<double>("score");
        const double rows[][3] = {{5, 129, 0}, {5, 130, 5},  {5, 199, 5},  {5, 200, 10},
                                  {5, 300, 15}, {5, 400, 20}, {0, 500, 0}, {-2, 500, 0}};
        for (const auto& r : rows)
            QTest::addRow("%g mm2 %g HU", r[0], r[1]) << r[0] << r[1] << r[2];
    }
    void agatston()
    {
        QFETCH(double, area);
        QFETCH(double, hu);
        QFETCH(double, score);
        QCOMPARE(coronaryCalciumLesionScore(area, hu), score);
    }
};

QW_TEST_CLASS(CalcCardiacTest)
#include "tst_calc_cardiac.moc"
