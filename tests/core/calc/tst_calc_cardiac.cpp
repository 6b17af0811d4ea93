#include "support/TestMain.h"

#include "calc/radiocalc.h"

#include <QTest>

using namespace core;

namespace {
QString f(double v, int decimals) { return QString::number(v, 'f', decimals); }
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

    void volumesAndMass()
    {
        QCOMPARE(f(cardiacComputeVolumeMl({10, 0, 12}, 8, 25), 1), QStringLiteral("22.0"));
        QCOMPARE(cardiacComputeVolumeMl({10, -3, 12}, 8, 25), cardiacComputeVolumeMl({10, 12}, 8, 25));
        QCOMPARE(cardiacComputeVolumeMl({}, 8, 25), 0.0);
        QCOMPARE(f(cardiacComputeLvMassG({30, 32}, {20, 20}, 10, 0), 1), QStringLiteral("23.1"));
        // Five epicardial and three endocardial areas: only the first three slices count; a slice
        // with one contour adds nothing.
        QCOMPARE(cardiacComputeLvMassG({30, 30, 30, 99, 99}, {20, 20, 20}, 10, 0), 31.5);
        QCOMPARE(cardiacComputeLvMassG({30, 30}, {20, 0}, 10, 0), 10.5);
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
        row("lvef 55", cardiacInterpretLvef(55), "НОРМА (≥55%)");
        row("lvef 54.9", cardiacInterpretLvef(54.9), "умеренно снижена (40-54%)");
        row("lvef 39.9", cardiacInterpretLvef(39.9), "значительно снижена (30-39%)");
        row("lvef 29.9", cardiacInterpretLvef(29.9), "тяжёлая дисфункция (<30%)");
        row("rvef 45", cardiacInterpretRvef(45), "НОРМА (≥45%)");
        row("rvef 44.9", cardiacInterpretRvef(44.9), "умеренно снижена (35-44%)");
        row("rvef 34.9", cardiacInterpretRvef(34.9), "значительно снижена (<35%)");
        row("edv m 155", cardiacInterpretEdvDilation(155, false), "норма");
        row("edv m 155.1", cardiacInterpretEdvDilation(155.1, false), "УВЕЛИЧЕН");
        row("edv m 67", cardiacInterpretEdvDilation(67, false), "норма");
        row("edv m 66.9", cardiacInterpretEdvDilation(66.9, false), "уменьшен");
        row("edv f 104.1", cardiacInterpretEdvDilation(104.1, true), "УВЕЛИЧЕН");
        row("esv f 49.1", cardiacInterpretEsvDilation(49.1, true), "УВЕЛИЧЕН");
        row("esv m 21.9", cardiacInterpretEsvDilation(21.9, false), "уменьшен");
        row("rv edv m 210.1", cardiacInterpretRvEdvDilation(210.1, false), "УВЕЛИЧЕН");
        row("rv edv f 62.9", cardiacInterpretRvEdvDilation(62.9, true), "уменьшен");
        row("edd m 58.1", cardiacInterpretEddDilation(58.1, false), "ДИЛАТАЦИЯ");
        row("edd f 52", cardiacInterpretEddDilation(52, true), "норма");
        row("esd f 35.1", cardiacInterpretEsdDilation(35.1, true), "увел.");
        row("esd m 24.9", cardiacInterpretEsdDilation(24.9, false), "уменьшен");
        row("mass f 95", cardiacInterpretLvHypertrophy(95, true), "масса ЛЖ норма");
        row("mass f 95.1", cardiacInterpretLvHypertrophy(95.1, true), "ГИПЕРТРОФИЯ ЛЖ");
        row("mass m 115.1", cardiacInterpretLvHypertrophy(115.1, false), "ГИПЕРТРОФИЯ ЛЖ");
        row("cube m 224.1", cardiacInterpretMassCube(224.1, false), "ВЫШЕ нормы");
        row("cube f 52.9", cardiacInterpretMassCube(52.9, true), "ниже нормы");
        row("cube f 141", cardiacInterpretMassCube(141, true), "норма");
        row("rwt m 0.42", cardiacInterpretRwt(0.42, false), "норма");
        row("rwt m 0.43", cardiacInterpretRwt(0.43, false), "концентрическая геометрия (RWT повышен)");
        row("rwt f 0.45", cardiacInterpretRwt(0.45, true), "норма");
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
