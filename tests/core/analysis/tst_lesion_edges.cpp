#include "support/ArchiveRows.h"
#include "support/LesionPhantoms.h"
#include "support/TestMain.h"

#include "analysis/CalciumScoring.h"
#include "analysis/HematomaVolume.h"
#include "analysis/StoneHalfMaximum.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace analysis;

// Stones measured at their own edges, and series whose geometry gives no length.
class LesionEdgesTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

    QList<db::InstanceRow> write(const QString& name, const fixtures::SeriesPlan& plan)
    {
        return testsupport::archiveRows(fixtures::writeSeries(tmp.filePath(name), plan).files);
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // Round stones in 40 HU tissue, each voxel holding the stone's share of its box. The ≥ 200 HU
    // mask takes in the edge pixels the stone only partly fills (8 mm across for a 7 mm stone, the
    // volume over a quarter too large, a mean far below the stone's value); at the half-maximum
    // edge the sizes come within half a millimetre (a quarter slab), the volume within 8 %, and the
    // core reads the stone's value within 8 %.
    void stoneAtHalfMaximum_data()
    {
        QTest::addColumn<double>("diameter");
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("shift");
        QTest::newRow("7 mm, 3 mm slices") << 7.0 << 3.0 << 0.0;
        QTest::newRow("7 mm, 3 mm slices, off the slice grid") << 7.0 << 3.0 << 1.2;
        QTest::newRow("7 mm, 1.5 mm slices") << 7.0 << 1.5 << -0.75;
        QTest::newRow("12 mm, 3 mm slices") << 12.0 << 3.0 << 0.4;
        QTest::newRow("4 mm, 1.5 mm slices") << 4.0 << 1.5 << 0.3;
    }
    void stoneAtHalfMaximum()
    {
        QFETCH(double, diameter);
        QFETCH(double, step);
        QFETCH(double, shift);
        fixtures::StonePhantom phantom;
        phantom.diameterMm = diameter;
        phantom.stepMm = step;
        phantom.shiftMm = shift;
        const QList<db::InstanceRow> rows = write(QStringLiteral("stone_%1").arg(QTest::currentDataTag()),
                                                  fixtures::stonePhantomPlan(phantom));
        QCOMPARE(rows.size(), int(std::lround(30.0 / step)));
        // A rough outline 3 mm round the stone, on every slice (pixel-edge coordinates).
        const double rx = (diameter / 2 + 3.0) / 0.7, ry = (diameter / 2 + 3.0) / 0.9;
        const QPointF c(fixtures::stonePhantomColumn() + 0.5, fixtures::stonePhantomRow() + 0.5);
        const SliceRegions regions{{true, {c - QPointF(rx, ry), c + QPointF(rx, ry)}, QString()}};
        QList<StoneSlice> slices;
        double background = std::nan(""), maskFeret = 0.0, maskVolume = 0.0, maskSum = 0.0;
        int maskPixels = 0;
        for (int i = 0; i < rows.size(); ++i) {
            render::RawPixelSampler sampler;
            QVERIFY(sampler.load(rows[i].filePath, rows[i].frameIndex));
            const StoneSliceSummary s = stoneSummaryOnSlice(sampler, rows[i], i, regions, 200);
            if (s.pixelCount == 0)
                continue;
            slices << s.slice;
            maskFeret = std::max(maskFeret, s.feretMm);
            maskVolume += s.slice.areaMm2 * step;
            maskSum += s.slice.sumHu;
            maskPixels += s.pixelCount;
            if (std::isnan(background))
                background = regionLevels(sampler, regions, 200).backgroundHu;
        }
        QVERIFY(!slices.isEmpty());
        QCOMPARE(background, 40.0);
        const double trueVolume = M_PI / 6.0 * diameter * diameter * diameter;
        const StoneHalfMaximum e = stoneHalfMaximum(slices, rows, background, step);
        QVERIFY(e.measured);
        QCOMPARE(e.peakHu, 1000.0);
        QCOMPARE(e.edgeHu, 520.0);
        const QString figures = QStringLiteral("half-max %1 × %2 mm, %3 mm³, core %4 HU; mask %5 mm, %6 mm³, mean %7 HU")
                                    .arg(e.feretMm)
                                    .arg(e.widthMm)
                                    .arg(e.volumeMm3)
                                    .arg(e.coreHu)
                                    .arg(maskFeret)
                                    .arg(maskVolume)
                                    .arg(maskSum / maskPixels);
        // A slab averages the stone over its thickness: where no slice is centred on the stone's
        // widest part, the widest slice reads it a little narrower (a quarter of the slab at most).
        const double inPlane = std::max(0.5, 0.25 * step);
        QVERIFY2(std::abs(e.feretMm - diameter) <= inPlane, qPrintable(figures));
        QVERIFY2(std::abs(e.widthMm - diameter) <= inPlane, qPrintable(figures));
        QVERIFY2(maskFeret - diameter > 0.6, qPrintable(figures));
        QVERIFY2(std::abs(e.volumeMm3 / trueVolume - 1.0) <= 0.08, qPrintable(figures));
        QVERIFY2(maskVolume / trueVolume - 1.0 > 0.25, qPrintable(figures));
        QVERIFY2(e.coreHu >= 920.0, qPrintable(figures));
        QVERIFY2(maskSum / maskPixels < 800.0, qPrintable(figures));
        QVERIFY2(e.volumeMm3 < maskVolume, qPrintable(figures));
        // Without the tissue's value nothing is measured at the edge.
        QVERIFY(!stoneHalfMaximum(slices, rows, std::nan(""), step).measured);
        QVERIFY(!stoneHalfMaximum(slices, rows, 1000.0, step).measured);
    }

    // Pixel Spacing NaN\NaN or 0\0, or every slice at one place with Slice Thickness 0: no length
    // for a pixel or a slice. Figures are then counts of pixels and voxels (a pixel and a slice
    // count as 1), and the series says it is not in mm.
    void unusableGeometry_data()
    {
        QTest::addColumn<int>("how"); // -1: the plan as written
        QTest::addColumn<bool>("spacing");
        QTest::addColumn<bool>("stepKnown");
        QTest::addColumn<double>("step");
        QTest::newRow("usable") << -1 << true << true << 1.25;
        QTest::newRow("NaN spacing") << int(fixtures::UnusableGeometry::NanSpacing) << false << true << 1.25;
        QTest::newRow("zero spacing") << int(fixtures::UnusableGeometry::ZeroSpacing) << false << true << 1.25;
        QTest::newRow("one place, thickness 0") << int(fixtures::UnusableGeometry::OnePlaceNoThickness) << true << false
                                                << 1.0;
    }
    void unusableGeometry()
    {
        QFETCH(int, how);
        QFETCH(bool, spacing);
        QFETCH(bool, stepKnown);
        QFETCH(double, step);
        fixtures::SeriesPlan plan;
        plan.slices = 3;
        plan.pixel = [](int x, int y, int) { return (x - 8) * (x - 8) + (y - 8) * (y - 8) <= 16 ? 70 : 0; };
        if (how >= 0)
            fixtures::makeGeometryUnusable(plan, fixtures::UnusableGeometry(how));
        const QList<db::InstanceRow> rows = write(QStringLiteral("geometry_%1").arg(QTest::currentDataTag()), plan);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(pixelSpacingUsable(rows.first()), spacing);
        bool known = !stepKnown;
        QCOMPARE(sliceStepMm(rows, &known), step);
        QCOMPARE(known, stepKnown);
        QCOMPARE(seriesInMm(rows), spacing && stepKnown);
        // A blood pool of 49 pixels on each of three slices: 147 voxels whatever the geometry; in
        // mm only with it.
        QList<SliceBloodSummary> perSlice;
        const SliceRegions all{{false, {QPointF(0, 0), QPointF(16, 0), QPointF(16, 16), QPointF(0, 16)}, QString()}};
        for (int i = 0; i < rows.size(); ++i)
            perSlice << bloodSummaryOnSlice(rows[i], i, all, 50, 90);
        const HematomaVolume v = hematomaVolume(perSlice, rows);
        QCOMPARE(v.voxels, 3 * 49);
        QCOMPARE(v.inMm, spacing && stepKnown);
        if (spacing)
            QCOMPARE(v.slices.first().areaMm2, 49 * 0.7 * 0.9);
        else
            QCOMPARE(v.slices.first().areaMm2, 49.0);
    }

    void spacingOfOnePixel()
    {
        QCOMPARE(spacingOr1(std::nan("")), 1.0);
        QCOMPARE(spacingOr1(0.0), 1.0);
        QCOMPARE(spacingOr1(-0.5), 1.0);
        QCOMPARE(spacingOr1(HUGE_VAL), 1.0);
        QCOMPARE(spacingOr1(0.7), 0.7);
    }
};

QW_TEST_CLASS(LesionEdgesTest)

#include "tst_lesion_edges.moc"
