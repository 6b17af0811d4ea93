#include "support/StenosedVessel.h"
#include "support/TestMain.h"
#include "support/VesselVolumes.h"

#include "analysis/VesselProfileCalculator.h"
#include "calc/RadioCalcNeuro.h"

#include <QTest>

#include <cmath>

using fixtures::Point3;
using analysis::VesselProfileCalculator;
using Points = QList<std::array<double, 3>>;

namespace {

// 0.5 mm voxels, 20 x 20 x 36 mm; a tube of radius 3 mm along z through the middle.
const fixtures::VesselVolumePlan kPlan{40, 40, 72, {0.5, 0.5, 0.5}, {-10.0, -10.0, 0.0}, -1000.0f};
const Point3 kFrom{0.0, 0.0, 1.0};
const Point3 kTo{0.0, 0.0, 35.0};
const Points kCurve{{0.0, 0.0, 4.0}, {0.0, 0.0, 32.0}}; // 28 mm of curve

analysis::VesselProfileParams params(double size = 14.0)
{
    analysis::VesselProfileParams p;
    p.crossSectionSizeMm = size;
    p.stepMm = 1.0;
    p.lumenMinHu = 150.0;
    p.lumenMaxHu = 700.0;
    p.calciumThresholdHu = 400.0;
    p.referenceLengthMm = 5.0;
    return p;
}

// The aorta-like phantom (25 mm, bent, 52 degrees off z, 50 % by diameter over 50..60 mm, bone
// 4 mm beside it; 0.7 x 0.9 x 1.25 mm voxels) and a curve from 10 to 100 mm along it, so the
// sample at d mm lies at 10 + d mm of the vessel.
const fixtures::StenosedVessel& aorta(double calciumAtMm = -1.0)
{
    static const fixtures::StenosedVessel plain = fixtures::stenosedVessel();
    static const fixtures::StenosedVessel calcified = [] {
        fixtures::StenosedVesselPlan plan;
        plan.calciumAtMm = 30.0;
        plan.calciumRadiusMm = 2.0;
        plan.calciumHu = 1200.0f;
        return fixtures::stenosedVessel(plan);
    }();
    return calciumAtMm < 0.0 ? plain : calcified;
}

Points aortaCurve() { return aorta().centreline(10.0, 100.0, 10.0); }

analysis::VesselProfileParams aortaParams(double size, double lumenFrom, bool halfMaximum)
{
    analysis::VesselProfileParams p;
    p.crossSectionSizeMm = size;
    p.stepMm = 1.0;
    p.lumenMinHu = lumenFrom;
    p.lumenMaxHu = 500.0;
    p.calciumThresholdHu = 130.0;
    p.referenceLengthMm = 5.0;
    p.lumenEdgeAtHalfMaximum = halfMaximum;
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
        const analysis::VesselProfile p = VesselProfileCalculator::compute(volume, kCurve, 300.0, 800.0, params());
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
        const analysis::VesselProfile p = VesselProfileCalculator::compute(volume, kCurve, 300.0, 800.0, params());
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
        const analysis::VesselProfile p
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
        const analysis::VesselProfile p = VesselProfileCalculator::compute(volume, kCurve, 300.0, 800.0, params());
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
        const analysis::VesselProfile p = VesselProfileCalculator::compute(volume, kCurve, 300.0, 800.0, params(4.0));
        QVERIFY(p.error.isEmpty());
        QCOMPARE(p.clippedCount, p.samples.size());
        QVERIFY(p.minDiameterMm > 0.0);
        QCOMPARE(p.referenceDiameterMm, 0.0);
        QCOMPARE(p.referenceAreaMm2, 0.0);
        QCOMPARE(p.diameterStenosisPercent, 0.0);
        QCOMPARE(p.areaStenosisPercent, 0.0);
    }

    void aortaNarrowingIsGraded_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("lumenFrom");
        QTest::addColumn<bool>("halfMaximum");
        // Sized from the vessel: at least twice its 25 mm; the edge where the blurred step is
        // halfway between lumen and wall, wherever the lumen range starts.
        QTest::newRow("sized, half maximum from 150 HU") << 0.0 << 150.0 << true;
        QTest::newRow("sized, half maximum from 250 HU") << 0.0 << 250.0 << true;
    }

    void aortaNarrowingIsGraded()
    {
        QFETCH(double, size);
        QFETCH(double, lumenFrom);
        QFETCH(bool, halfMaximum);
        const analysis::VesselProfile p = VesselProfileCalculator::compute(aorta().volume, aortaCurve(), 300.0, 800.0,
                                                                         aortaParams(size, lumenFrom, halfMaximum));
        QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
        QVERIFY2(p.crossSectionSizeMm >= 50.0 && p.crossSectionSizeMm <= 60.0, qPrintable(QString::number(p.crossSectionSizeMm)));
        QCOMPARE(p.curvedMpr.widthMm, p.crossSectionSizeMm);
        QCOMPARE(p.clippedCount, 0);
        QVERIFY2(std::abs(p.referenceDiameterMm - 25.0) < 0.25, qPrintable(QString::number(p.referenceDiameterMm)));
        QVERIFY2(std::abs(p.minDiameterMm - 12.5) < 0.25, qPrintable(QString::number(p.minDiameterMm)));
        QVERIFY2(std::abs(p.minDiameterAtMm - 45.0) <= 2.0, qPrintable(QString::number(p.minDiameterAtMm)));
        // A 50 % narrowing reads 50 %, the moderate grade, not 49 %.
        QCOMPARE(QString::number(p.diameterStenosisPercent, 'f', 0), QStringLiteral("50"));
        QVERIFY2(std::abs(p.areaStenosisPercent - 75.0) < 1.5, qPrintable(QString::number(p.areaStenosisPercent)));
    }

    // A coronary-sized lumen (6 mm, about seven voxels across) narrowed to 50, 70 and 80 %: the
    // narrowing two or three voxels wide is measured by its blurred values, and the grade is that of
    // the printed percentage.
    void smallVesselGrades_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("grade");
        QTest::newRow("50 %") << 50.0 << QStringLiteral("50–69% — умеренный, может быть значимым в зависимости от бассейна и клиники");
        QTest::newRow("70 %") << 70.0 << QStringLiteral("70–89% — выраженный, как правило гемодинамически значимый");
        QTest::newRow("80 %") << 80.0 << QStringLiteral("70–89% — выраженный, как правило гемодинамически значимый");
    }

    void smallVesselGrades()
    {
        QFETCH(double, percent);
        QFETCH(QString, grade);
        fixtures::StenosedVesselPlan plan;
        plan.diameterMm = 6.0;
        plan.narrowFraction = 1.0 - percent / 100.0;
        const fixtures::StenosedVessel vessel = fixtures::stenosedVessel(plan);
        const analysis::VesselProfile p = VesselProfileCalculator::compute(
            vessel.volume, vessel.centreline(10.0, 100.0, 10.0), 300.0, 800.0, aortaParams(0.0, 150.0, true));
        QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
        QVERIFY2(std::abs(p.referenceDiameterMm - 6.0) < 0.15, qPrintable(QString::number(p.referenceDiameterMm)));
        QVERIFY2(std::abs(p.diameterStenosisPercent - percent) < 1.5, qPrintable(QString::number(p.diameterStenosisPercent)));
        const QString printed = QString::number(p.diameterStenosisPercent, 'f', 0);
        QCOMPARE(radiocalc::interpretGenericVesselStenosis(printed.toDouble()), grade);
    }

    void calciumIsTheWallsOnly_data()
    {
        QTest::addColumn<double>("lumenFrom");
        QTest::addColumn<bool>("halfMaximum");
        QTest::addColumn<double>("calciumAtMm");
        // Bone 4 mm beside the vessel lies in every 60 mm section; with the lumen's edge above
        // 130 HU its blurred rim is above 130 HU too. Neither is calcium.
        QTest::newRow("lumen from 200 HU, no calcium") << 200.0 << false << -1.0;
        QTest::newRow("half maximum, no calcium") << 150.0 << true << -1.0;
        // A 4 mm calcification in the wall at 30 mm of the vessel (20 mm of the curve).
        QTest::newRow("lumen from 200 HU, calcium") << 200.0 << false << 30.0;
        QTest::newRow("half maximum, calcium") << 150.0 << true << 30.0;
    }

    void calciumIsTheWallsOnly()
    {
        QFETCH(double, lumenFrom);
        QFETCH(bool, halfMaximum);
        QFETCH(double, calciumAtMm);
        const analysis::VesselProfile p = VesselProfileCalculator::compute(
            aorta(calciumAtMm).volume, aortaCurve(), 300.0, 800.0, aortaParams(60.0, lumenFrom, halfMaximum));
        QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
        for (const auto& s : p.samples) {
            const double along = 10.0 + s.distanceMm;
            const bool expected = calciumAtMm > 0.0 && std::abs(along - calciumAtMm) <= 1.0;
            if (expected || calciumAtMm < 0.0 || std::abs(along - calciumAtMm) > 3.0)
                QVERIFY2(s.calcified == expected, qPrintable(QStringLiteral("%1 mm").arg(along)));
        }
    }

    void failures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty volume") << 0 << QStringLiteral("Объём не построен");
        QTest::newRow("one point") << 1 << QStringLiteral("Нужно минимум 2 точки кривой");
        QTest::newRow("repeated points") << 2 << QStringLiteral("Не удалось построить геометрию кривой");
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
        const analysis::VesselProfile p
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
        const analysis::VesselCrossSection c = VesselProfileCalculator::measureCrossSection(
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
        const analysis::VesselCrossSection c = VesselProfileCalculator::measureCrossSection(
            volume, {0.0, 0.0, 18.0}, {c60, 0.0, s60}, {0.0, 1.0, 0.0}, 300.0, 800.0, params(18.0));
        QVERIFY(c.found);
        QVERIFY2(std::abs(c.minCaliperMm - 6.0) < 1.0, qPrintable(QString::number(c.minCaliperMm)));
        const double ratio = c.maxCaliperMm / c.minCaliperMm;
        QVERIFY2(std::abs(ratio - 2.0) < 0.25, qPrintable(QString::number(c.maxCaliperMm)));
    }

    void noLumenAtCentre()
    {
        const auto volume = fixtures::vesselTubeVolume(kPlan, kFrom, kTo, 3.0);
        const analysis::VesselCrossSection c = VesselProfileCalculator::measureCrossSection(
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
