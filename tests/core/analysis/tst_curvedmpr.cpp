/*
 * Renders curved reformats of a synthetic volume whose values form a linear ramp, so the grey
 * value expected at a sampled position can be worked out by hand. Straight centrelines along z
 * check geometry, layout, rotation, slab and windowing against that ramp; bent, degenerate and
 * out-of-volume curves check the frames and what gets rejected. Two small helpers build the volume
 * and render the standard line, so a test can compare two results that differ in one setting. The
 * later tests call the cross-section, orientation and control-point functions directly. No state
 * is shared between tests.
 */
#include "support/TestMain.h"
#include "support/VesselVolumes.h"

#include "analysis/CurvedMprRenderer.h"

#include <QTest>

#include <cmath>

using analysis::CurvedMprRenderer;
using analysis::CurvedMprResult;
using analysis::CurvedMprSlabMode;
using Points = QList<std::array<double, 3>>;

namespace {

// value = 10 x + y (voxel indices), 1 mm voxels, origin at (-16, -16, 0) mm.
render::FusionVolume rampVolume()
{
    fixtures::VesselVolumePlan plan;
    plan.width = 32;
    plan.height = 32;
    plan.depth = 40;
    // World 0 falls on voxel 16 in x and y, so a point on the z axis reads 10 * 16 + 16 = 176.
    plan.origin = {-16.0, -16.0, 0.0};
    // The z gradient is 0, so a straight curve along z sees the same value along its whole length.
    return fixtures::vesselRampVolume(plan, 10.0, 1.0, 0.0);
}

// The sizes expected below (25 mm length, 26 samples, 10 rows) follow from the end points, width
// and step fixed here, so changing one of them means reworking those numbers.
CurvedMprResult renderStraight(const render::FusionVolume& v, double rotation = 0.0, bool vertical = false,
                               double thickness = 0.0, CurvedMprSlabMode mode = CurvedMprSlabMode::None)
{
    return CurvedMprRenderer::render(v, Points{{0, 0, 5}, {0, 0, 30}}, 10.0, 1.0, 150.0, 300.0,
                                     rotation, 0.0, thickness, mode, 0.0, vertical);
}

// An empty list passes, so badCurves also compares the number of values with the image size.
bool allFinite(const QList<float>& values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

} // namespace

// Qt Test runs a slot ending in _data first to fill the table, then runs the slot of the same name
// without the suffix once per row. QFETCH finds a column by name and type, so both have to match
// the addColumn call.
class AnalysisCurvedMprTest : public QObject {
    Q_OBJECT

private slots:
    void straightCurveThroughRampGivesConstantRows()
    {
        const auto v = rampVolume();
        const CurvedMprResult r = renderStraight(v);
        QVERIFY(!r.image.isNull());
        QCOMPARE(r.image.format(), QImage::Format_Grayscale8);
        QCOMPARE(r.curveLengthMm, 25.0);
        QCOMPARE(r.imageWidth, 26); // floor(25 / 1) + 1 samples
        QCOMPARE(r.imageHeight, 10); // floor(10 / 1) lateral rows
        QCOMPARE(r.values.size(), 260);
        QCOMPARE(r.centerline.size(), 26);
        // Tangent along z: the first normal comes from the y reference, (0,0,1) x (0,1,0) = (-1,0,0).
        for (int i = 0; i < r.normals.size(); ++i) {
            // std::array is compared with ==, so the frame has to be exact here, while QCOMPARE on
            // plain doubles allows a small relative error. A -0.0 still equals 0.0.
            QCOMPARE(r.normals[i], (std::array<double, 3>{-1.0, 0.0, 0.0}));
            QCOMPARE(r.binormals[i], (std::array<double, 3>{0.0, -1.0, 0.0}));
        }
        for (int row = 0; row < r.imageHeight; ++row) {
            // The 10 rows include both edges, so they lie 10/9 mm apart, not 1 mm. Row 0 has a =
            // -5 and reads 10 * 21 + 16 = 226; row 9 has a = 5 and reads 10 * 11 + 16 = 126.
            const double a = row / 9.0 * 10.0 - 5.0; // lateral offset, along -x
            const double expected = 10.0 * (16.0 - a) + 16.0;
            for (int col = 0; col < r.imageWidth; ++col) {
                QVERIFY(std::abs(r.values[row * r.imageWidth + col] - expected) < 1e-3);
                QCOMPARE(r.image.pixelColor(col, row), r.image.pixelColor(0, row));
            }
        }
        // Rows run from -width/2 to +width/2 along the normal, i.e. towards smaller x.
        QVERIFY(r.values[0] > r.values[(r.imageHeight - 1) * r.imageWidth]);
    }

    void verticalLayoutIsTransposed()
    {
        const auto v = rampVolume();
        // Both renders use the same rotation, so the horizontal image serves as the expected
        // result and no value has to be computed by hand.
        const CurvedMprResult h = renderStraight(v, 30.0);
        const CurvedMprResult t = renderStraight(v, 30.0, true);
        QVERIFY(t.vertical);
        QCOMPARE(t.imageWidth, h.imageHeight);
        QCOMPARE(t.imageHeight, h.imageWidth);
        QCOMPARE(t.image.width(), h.image.height());
        for (int row = 0; row < h.imageHeight; ++row) {
            for (int col = 0; col < h.imageWidth; ++col) {
                // Values are stored row by row in the width of their own image, 10 for t and 26
                // for h. For row 2, col 3 this compares t.values[32] with h.values[55].
                QCOMPARE(t.values[col * t.imageWidth + row], h.values[row * h.imageWidth + col]);
                QCOMPARE(t.image.pixelColor(row, col), h.image.pixelColor(col, row));
            }
        }
    }

    // A half turn flips the normal, so lateral offset a becomes -a. The row offsets are symmetric
    // about the curve, so row 0 (226) of the plain image has to match row 9 of the turned one.
    void rotationHalfTurnReversesRows()
    {
        const auto v = rampVolume();
        const CurvedMprResult a = renderStraight(v, 0.0);
        const CurvedMprResult b = renderStraight(v, 180.0);
        for (int row = 0; row < a.imageHeight; ++row)
            for (int col = 0; col < a.imageWidth; ++col)
                QVERIFY(std::abs(b.values[(a.imageHeight - 1 - row) * a.imageWidth + col]
                                 - a.values[row * a.imageWidth + col]) < 1e-3);
    }

    void slabCombinesAcrossDepth_data()
    {
        // The mode travels as a plain integer so that a value such as 7 can be passed as well; the
        // table expects it to act like the maximum.
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("thickness");
        QTest::addColumn<double>("shift"); // expected change against no slab
        // Binormal is -y and the ramp adds 1 per voxel in y: a 4 mm slab spans -2 … +2.
        QTest::newRow("maximum") << 1 << 4.0 << 2.0;
        QTest::newRow("minimum") << 2 << 4.0 << -2.0;
        // On a linear ramp the offsets from -2 to +2 cancel out, so the mean equals the unslabbed
        // value.
        QTest::newRow("mean") << 3 << 4.0 << 0.0;
        QTest::newRow("other-means-maximum") << 7 << 4.0 << 2.0;
        // Without thickness the mode has nothing to combine, so even the maximum leaves the image
        // unchanged.
        QTest::newRow("zero-thickness") << 1 << 0.0 << 0.0;
    }

    void slabCombinesAcrossDepth()
    {
        QFETCH(int, mode);
        QFETCH(double, thickness);
        QFETCH(double, shift);
        const auto v = rampVolume();
        const CurvedMprResult plain = renderStraight(v);
        const CurvedMprResult slab = renderStraight(v, 0.0, false, thickness, CurvedMprSlabMode(mode));
        QCOMPARE(slab.values.size(), plain.values.size());
        // One shift fits the whole image because the ramp is linear and the slab stays inside the
        // volume, at voxels 14 to 18 in y.
        for (int i = 0; i < plain.values.size(); ++i)
            QVERIFY(std::abs(slab.values[i] - plain.values[i] - shift) < 1e-3);
    }

    void framesAtCurveEnds()
    {
        const auto v = rampVolume();
        const CurvedMprResult r = renderStraight(v, 0.0);
        std::array<double, 3> p{}, n{}, b{};
        // The full length still counts as inside the range and has to give the last sample itself.
        QVERIFY(CurvedMprRenderer::interpolateFrameAtLength(r, r.curveLengthMm, p, n, b));
        QCOMPARE(p, r.centerline.last());
        QCOMPARE(n, r.normals.last());
        // 2.5 mm lies half way between the samples at z = 7 and z = 8.
        QVERIFY(CurvedMprRenderer::interpolateFrameAtLength(r, 2.5, p, n, b));
        QVERIFY(std::abs(p[2] - 7.5) < 1e-9);
        const std::array<double, 3> untouched{7, 7, 7};
        // The marker lets the final comparison show that the three refused calls left the output
        // position alone.
        p = untouched;
        QVERIFY(!CurvedMprRenderer::interpolateFrameAtLength(r, -0.01, p, n, b));
        QVERIFY(!CurvedMprRenderer::interpolateFrameAtLength(r, r.curveLengthMm + 0.01, p, n, b));
        QVERIFY(!CurvedMprRenderer::interpolateFrameAtLength(CurvedMprResult(), 0.0, p, n, b));
        QCOMPARE(p, untouched);
    }

    void framesStayPerpendicularOnBends()
    {
        // A closed loop in the x-z plane, run past its start: the frame stays unit, perpendicular
        // and on the plane's normal instead of spinning.
        const auto v = rampVolume();
        const Points loop{{-8, 0, 10}, {0, 0, 2}, {8, 0, 10}, {0, 0, 18}, {-8, 0, 10}, {0, 0, 2}};
        const CurvedMprResult r = CurvedMprRenderer::render(v, loop, 8.0, 0.5, 0.0, 400.0, 0.0, 0.0,
                                                            0.0, CurvedMprSlabMode::None, 0.0, false);
        QVERIFY(!r.image.isNull());
        for (int i = 1; i + 1 < r.centerline.size(); ++i) {
            // The tangent is estimated from the two neighbouring samples, so both end samples are
            // skipped. It only approximates the curve's direction, hence the loose limit of 0.1 on
            // the cosine, roughly 84 to 96 degrees.
            std::array<double, 3> t;
            for (int a = 0; a < 3; ++a)
                t[a] = r.centerline[i + 1][a] - r.centerline[i - 1][a];
            const double tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
            const auto& n = r.normals[i];
            QVERIFY(std::abs(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) - 1.0) < 1e-9);
            QVERIFY(std::abs((n[0] * t[0] + n[1] * t[1] + n[2] * t[2]) / tl) < 0.1);
            // While the curve stays in the x-z plane the normal stays on the plane's perpendicular.
            if (std::abs(r.centerline[i][1]) < 1e-9)
                QVERIFY(std::abs(n[1]) > 0.999);
        }
    }

    void windowOfZeroWidth()
    {
        const auto v = rampVolume();
        // Centre 170.5 inside the ramp: values above become 255, others 0, and nothing divides by 0.
        const CurvedMprResult r = CurvedMprRenderer::render(v, Points{{0, 0, 5}, {0, 0, 30}}, 10.0, 1.0, 170.5,
                                                            0.0, 0.0, 0.0, 0.0, CurvedMprSlabMode::None, 0.0, false);
        // Rows fall by 100/9 from 226: row 4 is about 181.6 and turns white, row 5 about 170.4 and
        // turns black. The centre lies between two rows, so no value sits on the threshold.
        for (int row = 0; row < r.imageHeight; ++row) {
            const int pixel = qGray(r.image.pixel(0, row));
            QCOMPARE(pixel, r.values[row * r.imageWidth] > 170.5f ? 255 : 0);
        }
    }

    // The last column separates input that must be rejected with an empty result from odd but
    // usable input that must still render.
    void badCurves_data()
    {
        QTest::addColumn<Points>("points");
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("empty");
        QTest::newRow("one point") << Points{{0, 0, 5}} << 1.0 << 10.0 << true;
        QTest::newRow("repeated point") << Points{{0, 0, 5}, {0, 0, 5}, {0, 0, 5}} << 1.0 << 10.0 << true;
        // 0.5 mm at a 1 mm step gives floor(0.5) + 1 = 1 sample, which has no neighbour to take a
        // direction from.
        QTest::newRow("shorter than step") << Points{{0, 0, 5}, {0, 0, 5.5}} << 1.0 << 10.0 << true;
        QTest::newRow("zero step") << Points{{0, 0, 5}, {0, 0, 30}} << 0.0 << 10.0 << true;
        QTest::newRow("zero width") << Points{{0, 0, 5}, {0, 0, 30}} << 1.0 << 0.0 << true;
        // A NaN coordinate makes the length NaN, and ordered comparisons with NaN are false, so a
        // test like "length < step" alone would let it through.
        QTest::newRow("nan point") << Points{{0, 0, 5}, {std::nan(""), 0, 30}} << 1.0 << 10.0 << true;
        // 25 mm at this step would ask for 2.5e13 samples, so it has to be refused, not allocated.
        QTest::newRow("absurd step") << Points{{0, 0, 5}, {0, 0, 30}} << 1e-12 << 10.0 << true;
        // Unlike the repeated point above, a real segment of about 15.5 mm remains between the
        // duplicates.
        QTest::newRow("zero-length segments") << Points{{0, 0, 5}, {0, 0, 5}, {0, 0, 5}, {4, 0, 20}, {4, 0, 20}}
                                              << 1.0 << 10.0 << false;
        // This line misses the volume entirely: where x is within its bounds, z is already far
        // above 40 mm. That is not an error.
        QTest::newRow("outside the volume") << Points{{-100, 0, 5}, {100, 0, 400}} << 1.0 << 10.0 << false;
    }

    void badCurves()
    {
        QFETCH(Points, points);
        QFETCH(double, step);
        QFETCH(double, width);
        QFETCH(bool, empty);
        const auto v = rampVolume();
        // The 2 mm mean slab makes the finite-value check cover averaging too, also where the
        // curve lies outside the volume.
        const CurvedMprResult r = CurvedMprRenderer::render(v, points, width, step, 150.0, 300.0, 0.0, 0.0,
                                                            2.0, CurvedMprSlabMode::Mean, 0.0, false);
        QCOMPARE(r.image.isNull(), empty);
        if (empty) {
            // A rejected curve reports a step of 1 mm whatever was asked for, including 0 and
            // 1e-12.
            QCOMPARE(r.stepMm, 1.0);
            QVERIFY(r.values.isEmpty() && r.centerline.isEmpty());
            return;
        }
        QVERIFY(allFinite(r.values));
        // The cast gives both sides the same type for QCOMPARE and keeps the product from being
        // computed in int.
        QCOMPARE(r.values.size(), qsizetype(r.imageWidth) * r.imageHeight);
        for (const auto& n : r.normals) // repeated points must not collapse the frame
            QVERIFY(std::abs(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] - 1.0) < 1e-9);
    }

    void pointsOutsideGiveBlackPixels()
    {
        const auto v = rampVolume();
        // The window of 100 +/- 25 covers 75 to 125, so the 0 stored for a position outside the
        // volume comes out black.
        const CurvedMprResult r = CurvedMprRenderer::render(v, Points{{0, 0, -50}, {0, 0, 20}}, 10.0, 1.0, 100.0,
                                                            50.0, 0.0, 0.0, 0.0, CurvedMprSlabMode::None, 0.0, false);
        QVERIFY(!r.image.isNull());
        // Column 0 lies 50 mm below the volume, the last column inside it.
        QCOMPARE(r.values[0], 0.0f);
        QCOMPARE(qGray(r.image.pixel(0, 0)), 0);
        // The line ends at z = 20, where row 0 reads 226 as in the straight case.
        QVERIFY(r.values[r.imageWidth - 1] > 100.0f);
    }

    void crossSectionSamplesPlane()
    {
        const auto v = rampVolume();
        const auto cs = CurvedMprRenderer::renderCrossSection(v, {0, 0, 10}, {1, 0, 0}, {0, 1, 0}, 8.0, 0, 100);
        QCOMPARE(cs.imageWidth, 8);
        QCOMPARE(cs.imageHeight, 8);
        QCOMPARE(cs.pixelSpacingMm, 8.0 / 7.0);
        for (int h = 0; h < 8; ++h)
            for (int i = 0; i < 8; ++i) {
                // Eight pixels span 8 mm with both edges included, which leaves 7 gaps. Pixel (0,
                // 0) sits at voxel (12, 12) and reads 132; pixel (7, 7) sits at (20, 20) and reads
                // 220. The first axis runs along columns, the second down the rows.
                const double x = 16.0 + i * 8.0 / 7.0 - 4.0, y = 16.0 + h * 8.0 / 7.0 - 4.0;
                QVERIFY(std::abs(cs.values[h * 8 + i] - (10.0 * x + y)) < 1e-3);
            }
        QVERIFY(CurvedMprRenderer::renderCrossSection(v, {0, 0, 10}, {1, 0, 0}, {0, 1, 0}, 0.0, 0, 100).image.isNull());
        QVERIFY(CurvedMprRenderer::renderCrossSection(render::FusionVolume(), {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 8.0, 0, 100)
                    .image.isNull());
    }

    // The rows fit this rule: count the points whose z differs from the first point's by more than
    // 1 mm, and choose vertical when they make up more than half of the list. {0, 0.5, 3} has 1 of
    // 3, {0, 2, 3} has 2 of 3, and {0, 0, 5, 5} has 2 of 4, where exactly half is not enough.
    void recommendVertical_data()
    {
        QTest::addColumn<QList<double>>("zs");
        QTest::addColumn<bool>("vertical");
        QTest::newRow("one point") << QList<double>{0} << false;
        QTest::newRow("0 0.5 3") << QList<double>{0, 0.5, 3} << false;
        QTest::newRow("0 2 3") << QList<double>{0, 2, 3} << true;
        QTest::newRow("4 points, 2 differ") << QList<double>{0, 0, 5, 5} << false;
        QTest::newRow("4 points, 3 differ") << QList<double>{0, 5, 5, 5} << true;
        QTest::newRow("5 points, 3 differ") << QList<double>{0, 0, 5, 5, 5} << true;
        QTest::newRow("exactly 1 mm") << QList<double>{0, 1, 1} << false;
    }

    void recommendVertical()
    {
        QFETCH(QList<double>, zs);
        QFETCH(bool, vertical);
        Points points;
        // x and y stay constant, so z alone decides.
        for (double z : zs)
            points.append({3.0, 4.0, z});
        QCOMPARE(CurvedMprRenderer::recommendVerticalOrientation(points), vertical);
    }

    void offsetControlPoints()
    {
        const Points points{{1, 2, 3}, {4, 5, 6}};
        QCOMPARE(CurvedMprRenderer::computeOffsetControlPoints(points, 45.0, 0.0), points);
        // A single point gives no curve direction and comes back unmoved despite the 10 mm offset.
        QCOMPARE(CurvedMprRenderer::computeOffsetControlPoints(Points{{1, 2, 3}}, 0.0, 10.0), Points({{1, 2, 3}}));
        // The shift goes along +y at these three rotations, here from y = 2 to 12 and from y = 5
        // to 15.
        for (double rotation : {0.0, 90.0, 200.0})
            QCOMPARE(CurvedMprRenderer::computeOffsetControlPoints(points, rotation, 10.0),
                     Points({{1, 12, 3}, {4, 15, 6}}));
        // The rendered centreline moves the same way.
        const auto v = rampVolume();
        const CurvedMprResult r = CurvedMprRenderer::render(v, Points{{0, 0, 5}, {0, 0, 30}}, 10.0, 1.0, 0, 100,
                                                            0.0, 3.0, 0.0, CurvedMprSlabMode::None, 0.0, false);
        QCOMPARE(r.centerline.first(), (std::array<double, 3>{0.0, 3.0, 5.0}));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included after it for
// the meta-object code to be built.
QW_TEST_CLASS(AnalysisCurvedMprTest)
#include "tst_curvedmpr.moc"
