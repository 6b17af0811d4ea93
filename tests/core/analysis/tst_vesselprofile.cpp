#include "support/TestMain.h"
#include "support/VesselVolumes.h"

#include "analysis/VesselProfileCalculator.h"

#include <QTest>

#include <cmath>

using fixtures::Point3;
using render::VesselProfileCalculator;
using Points = QList<std::array<double, 3>>;

namespace {

// 0.5 mm voxels, 20 x 20 x 36 mm; a tube of radius 3 mm along z through the middle.
const fixtures::VesselVolumePlan kPlan{40, 40, 72, {0.5, 0.5, 0.5}, {-10.0, -10.0, 0.0}, -1000.0f};
const Point3 kFrom{0.0, 0.0, 1.0};
const Point3 kTo{0.0, 0.0, 35.0};
const Points kCurve{{0.0, 0.0, 4.0}, {0.0, 0.0, 32.0}}; // 28 mm of curve

render::VesselProfileParams params(double size = 14.0)
{
    render::VesselProfileParams p;
    p.crossSectionSizeMm = size;
    p.stepMm = 1.0;
    p.lumenMinHu = 150.0;
    p.lumenMaxHu = 700.0;
    p.calciumThresholdHu = 400.0;
    p.referenceLengthMm = 5.0;
    return p;
}

} // namespace

class AnalysisVesselProfileTest : public QObject {
    Q_OBJECT

private slots:
    void narrowingGivesStenosis()
    {
        // Radius 3 mm narrowing to 1.5 mm (half the diameter) 17 mm along the tube, i.e. at 14 mm of the curve.
        const auto volume = fixtures::vesselNarrowedVolume(kPlan, kFrom, kTo, 3.0, 1.5, 17.0, 8.0);
        const render::VesselProfile p = VesselProfileCalculator::compute(volume, kCurve, 300.0, 800.0, params());
        QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
        QCOMPARE(p.samples.size(), 29);
        QCOMPARE(p.clippedCount, 0);
        QVERIFY(!p.curvedMpr.image.isNull());
        QVERIFY2(std::abs(p.minDiameterAtMm - 14.0) <= 1.0, qPrintable(QString::number(p.minDiameterAtMm)));
        QVERIFY2(std::abs(p.referenceDiameterMm - 6.0) < 0.6, qPrintable(QString::number(p.referenceDiameterMm)));
        QVERIFY2(std::abs(p.diameterStenosisPercent - 50.0) < 8.0, qPrintable(QString::number(p.diameterStenosisPercent)));
        QVERIFY2(std::abs(p.areaStenosisPercent - 75.0) < 8.0, qPrintable(QString::number(p.areaStenosisPercent)));
        QVERIFY(p.minAreaMm2 < p.referenceAreaMm2);
        for (const auto& s : p.samples) {
            QVERIFY(s.valid);
            QVERIFY(std::abs(s.diameterMm - 2.0 * std::sqrt(s.areaMm2 / M_PI)) < 1e-9);
        }
        QCOMPARE(p.samples.last().distanceMm, p.curvedMpr.curveLengthMm);
    }

    void uniformTubeHasNoStenosis()
    {
        const auto volume = fixtures::vesselTubeVolume(kPlan, kFrom, kTo, 3.0);
        const render::VesselProfile p = VesselProfileCalculator::compute(volume, kCurve, 300.0, 800.0, params());
        QVERIFY(p.error.isEmpty());
        QVERIFY(p.diameterStenosisPercent >= 0.0 && p.diameterStenosisPercent < 3.0);
        QVERIFY(p.areaStenosisPercent >= 0.0 && p.areaStenosisPercent < 6.0);
        for (const auto& s : p.samples)
            QVERIFY(!s.calcified);
    }

    void shortCurveIsAllReference()
    {
        // 8 mm of curve: every sample lies within 5 mm of one end.
        const auto volume = fixtures::vesselNarrowedVolume(kPlan, kFrom, kTo, 3.0, 2.0, 17.0, 6.0);
        const render::VesselProfile p
            = VesselProfileCalculator::compute(volume, Points{{0, 0, 14}, {0, 0, 22}}, 300.0, 800.0, params());
        QVERIFY(p.error.isEmpty());
        double sum = 0.0;
        for (const auto& s : p.samples)
            sum += s.diameterMm;
        QVERIFY(std::abs(p.referenceDiameterMm - sum / p.samples.size()) < 1e-9);
        QVERIFY(p.diameterStenosisPercent > 0.0);
    }

    void boneBesideTheLumenMarksCalcified()
    {
        auto volume = fixtures::vesselTubeVolume(kPlan, kFrom, kTo, 3.0);
        fixtures::paintVesselBox(volume, {4.0, -1.0, 14.0}, {5.0, 1.0, 18.0}, 1000.0f);
        const render::VesselProfile p = VesselProfileCalculator::compute(volume, kCurve, 300.0, 800.0, params());
        for (const auto& s : p.samples) {
            const double z = 4.0 + s.distanceMm;
            if (z >= 14.5 && z <= 17.5)
                QVERIFY(s.calcified);
            if (z < 13.0 || z > 19.0)
                QVERIFY(!s.calcified);
        }
    }

    void clippedSamplesStayOutOfReference()
    {
        // A 4 mm window on a 6 mm vessel: every section is clipped.
        const auto volume = fixtures::vesselTubeVolume(kPlan, kFrom, kTo, 3.0);
        const render::VesselProfile p = VesselProfileCalculator::compute(volume, kCurve, 300.0, 800.0, params(4.0));
        QVERIFY(p.error.isEmpty());
        QCOMPARE(p.clippedCount, p.samples.size());
        QVERIFY(p.minDiameterMm > 0.0);
        QCOMPARE(p.referenceDiameterMm, 0.0);
        QCOMPARE(p.referenceAreaMm2, 0.0);
        QCOMPARE(p.diameterStenosisPercent, 0.0);
        QCOMPARE(p.areaStenosisPercent, 0.0);
    }

    void failures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty volume") << 0 << QStringLiteral("Объём не построен");
        QTest::newRow("one point") << 1 << QStringLiteral("Нужно минимум 2 точки кривой");
        QTest::newRow("repeated points") << 2 << QStringLiteral("Не удалось построить геометрию кривой");
        QTest::newRow("zero size") << 3 << QStringLiteral("Не удалось построить геометрию кривой");
        QTest::newRow("through air") << 4
                                      << QStringLiteral("Не удалось определить просвет ни в одной точке кривой — проверьте диапазон HU просвета или ход кривой (возможно, она проходит мимо сосуда).");
    }

    void failures()
    {
        QFETCH(int, kind);
        QFETCH(QString, error);
        const auto volume = kind == 0 ? render::FusionVolume() : fixtures::vesselTubeVolume(kPlan, kFrom, kTo, 3.0);
        Points curve = kCurve;
        if (kind == 1)
            curve = Points{{0, 0, 4}};
        if (kind == 2)
            curve = Points{{0, 0, 4}, {0, 0, 4}};
        if (kind == 4)
            curve = Points{{7, 7, 4}, {7, 7, 32}};
        const render::VesselProfile p
            = VesselProfileCalculator::compute(volume, curve, 300.0, 800.0, params(kind == 3 ? 0.0 : 4.0));
        QCOMPARE(p.error, error);
        QCOMPARE(p.minDiameterMm, 0.0);
        QCOMPARE(p.diameterStenosisPercent, 0.0);
        if (kind == 4) { // the samples and the image stay in the result
            QCOMPARE(p.samples.size(), 29);
            QVERIFY(!p.curvedMpr.image.isNull());
            for (const auto& s : p.samples)
                QVERIFY(!s.valid && !s.clipped && s.areaMm2 == 0.0);
        }
    }

    void calipersOfCircularSection()
    {
        const auto volume = fixtures::vesselTubeVolume(kPlan, kFrom, kTo, 3.0);
        const render::VesselCrossSection c = VesselProfileCalculator::measureCrossSection(
            volume, {0.0, 0.0, 18.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, 300.0, 800.0, params());
        QVERIFY(c.found);
        QVERIFY(!c.clipped);
        const double pixel = 14.0 / 27.0;
        QVERIFY2(std::abs(c.diameterMm - 6.0) < 0.6, qPrintable(QString::number(c.diameterMm)));
        QVERIFY(std::abs(c.maxCaliperMm - c.diameterMm) < 1.5 * pixel);
        QVERIFY(std::abs(c.minCaliperMm - c.diameterMm) < 1.5 * pixel);
        QVERIFY(c.minCaliperMm <= c.maxCaliperMm);
        QVERIFY(std::abs(c.areaMm2 - M_PI * c.diameterMm * c.diameterMm / 4.0) < 1e-9);
    }

    void calipersOfEllipticSection()
    {
        // A tube cut obliquely at 60 degrees: minor axis 6 mm, major axis twice as long (the
        // 150 HU edge of a binary tube sits a little inside its radius).
        fixtures::VesselVolumePlan plan = kPlan;
        const auto volume = fixtures::vesselTubeVolume(plan, kFrom, kTo, 3.0);
        const double c60 = 0.5, s60 = std::sqrt(3.0) / 2.0;
        const render::VesselCrossSection c = VesselProfileCalculator::measureCrossSection(
            volume, {0.0, 0.0, 18.0}, {c60, 0.0, s60}, {0.0, 1.0, 0.0}, 300.0, 800.0, params(18.0));
        QVERIFY(c.found);
        QVERIFY2(std::abs(c.minCaliperMm - 6.0) < 1.0, qPrintable(QString::number(c.minCaliperMm)));
        const double ratio = c.maxCaliperMm / c.minCaliperMm;
        QVERIFY2(std::abs(ratio - 2.0) < 0.25, qPrintable(QString::number(c.maxCaliperMm)));
    }

    void noLumenAtCentre()
    {
        const auto volume = fixtures::vesselTubeVolume(kPlan, kFrom, kTo, 3.0);
        const render::VesselCrossSection c = VesselProfileCalculator::measureCrossSection(
            volume, {7.0, 7.0, 18.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, 300.0, 800.0, params());
        QVERIFY(!c.found);
        QCOMPARE(c.areaMm2, 0.0);
        QCOMPARE(c.maxCaliperMm, 0.0);
        QVERIFY(!c.clipped);
        QVERIFY(!VesselProfileCalculator::measureCrossSection(render::FusionVolume(), {0, 0, 0}, {1, 0, 0},
                                                              {0, 1, 0}, 300, 800, params())
                     .found);
    }
};

QW_TEST_CLASS(AnalysisVesselProfileTest)
#include "tst_vesselprofile.moc"
