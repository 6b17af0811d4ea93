#include "support/TestMain.h"

#include "SegmentPhantoms.h"
#include "analysis/segedit/SegmentBrush.h"
#include "analysis/segedit/SegmentGrow.h"
#include "analysis/segedit/SegmentIslands.h"
#include "analysis/segedit/SegmentMorphology.h"
#include "analysis/segedit/SliceInterpolation.h"
#include "dicom/Segmentation.h"

#include <QTest>

using namespace analysis::segedit;
using namespace segphantoms;

// The segment editor's tools against phantoms of known shape on an anisotropic grid.
class TestSegmentTools : public QObject {
    Q_OBJECT

private slots:
    void brushCountMatchesArea_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<QVector<double>>("u");
        QTest::addColumn<QVector<double>>("v");
        QTest::addColumn<double>("strokeMm"); // along u
        QTest::addColumn<double>("expectedMm2OrMm3");
        QTest::addColumn<double>("perVoxel"); // mm2 (disc) or mm3 (sphere) one voxel stands for
        const double r = 10.0;
        const double disc = M_PI * r * r;
        QTest::newRow("axial disc") << 0 << QVector<double>{1, 0, 0} << QVector<double>{0, 1, 0} << 0.0 << disc << 0.7 * 0.9;
        QTest::newRow("coronal disc") << 0 << QVector<double>{1, 0, 0} << QVector<double>{0, 0, 1} << 0.0 << disc << 0.7 * 1.25;
        QTest::newRow("sagittal disc") << 0 << QVector<double>{0, 1, 0} << QVector<double>{0, 0, 1} << 0.0 << disc << 0.9 * 1.25;
        // A stroke sweeps a capsule: the disc plus a band of the stroke's length.
        QTest::newRow("axial stroke") << 0 << QVector<double>{1, 0, 0} << QVector<double>{0, 1, 0} << 15.0
                                      << disc + 2 * r * 15.0 << 0.7 * 0.9;
        // An oblique plane takes one voxel layer: a voxel stands for its volume over the layer's
        // thickness across the plane.
        const double n[3] = {0.0, -std::sin(0.5), std::cos(0.5)};
        const double layer = 0.7 * std::abs(n[0]) + 0.9 * std::abs(n[1]) + 1.25 * std::abs(n[2]);
        QTest::newRow("oblique disc") << 0 << QVector<double>{1, 0, 0}
                                      << QVector<double>{0, std::cos(0.5), std::sin(0.5)} << 0.0 << disc
                                      << 0.7 * 0.9 * 1.25 / layer;
        QTest::newRow("sphere") << 1 << QVector<double>{1, 0, 0} << QVector<double>{0, 1, 0} << 0.0 << ballMm3(r)
                                << 0.7 * 0.9 * 1.25;
    }
    void brushCountMatchesArea()
    {
        QFETCH(int, shape);
        QFETCH(QVector<double>, u);
        QFETCH(QVector<double>, v);
        QFETCH(double, strokeMm);
        QFETCH(double, expectedMm2OrMm3);
        QFETCH(double, perVoxel);
        SegmentMask mask(grid(80, 64, 40));
        BrushOptions options;
        options.shape = shape ? BrushOptions::Shape::Sphere : BrushOptions::Shape::Disc;
        options.diameterMm = 20.0;
        // Off the voxel centres, so no row of centres lies on the rim.
        const Vec3 c = centre(mask.grid()) + Vec3{0.13, 0.21, 0.17};
        const BrushPlane plane{c, {u[0], u[1], u[2]}, {v[0], v[1], v[2]}};
        const Vec3 to = c + strokeMm * Vec3{u[0], u[1], u[2]};
        const VoxelBox changed = paintStroke(mask, options, plane, c, to);
        const double count = double(mask.countInside());
        QVERIFY(qAbs(count * perVoxel - expectedMm2OrMm3) < 0.03 * expectedMm2OrMm3);
        // The box the undo stack is given holds every voxel the stroke changed.
        const VoxelBox box = brushStrokeBox(mask.grid(), options, plane, c, to);
        QCOMPARE(box.united(changed), box);
        QCOMPARE(mask.countInside(changed), mask.countInside());
        // Erasing the same stroke leaves nothing.
        options.erase = true;
        paintStroke(mask, options, plane, c, to);
        QCOMPARE(mask.countInside(), size_t(0));
    }

    void thresholdPaintKeepsToTheRange()
    {
        const SegmentGrid g = grid(60, 50, 20);
        // Left half bone (700 HU), right half soft tissue (40 HU).
        const double split = centre(g)[0];
        const render::MprVolume vol = volume(g, [&](const Vec3& p) { return p[0] < split ? 700.0 : 40.0; });
        SegmentMask mask(g);
        BrushOptions options;
        options.diameterMm = 16.0;
        options.volume = &vol;
        options.useRange = true;
        options.low = 300.0;
        options.high = 3000.0;
        const Vec3 c = centre(g);
        paintStroke(mask, options, {c, {1, 0, 0}, {0, 1, 0}}, c, c);
        SegmentMask unlimited(g);
        options.useRange = false;
        paintStroke(unlimited, options, {c, {1, 0, 0}, {0, 1, 0}}, c, c);
        QVERIFY(mask.countInside() > 0);
        QVERIFY(mask.countInside() < unlimited.countInside());
        for (size_t i = 0; i < mask.size(); ++i) {
            QVERIFY(!mask.at(i) || vol.voxels[i] == 700.0f);
            QVERIFY(mask.at(i) == (unlimited.at(i) && vol.voxels[i] == 700.0f));
        }
    }

    void thresholdGrowingIsExact()
    {
        const SegmentGrid g = grid(64, 56, 40);
        const Vec3 c = centre(g);
        const Vec3 apart = c + Vec3{17.0, 0.0, 0.0};
        // A 1000 HU ball in 40 HU, and a second ball of bone not touching it.
        const render::MprVolume vol = volume(g, [&](const Vec3& p) {
            const Vec3 d = p - c, e = p - apart;
            return dot(d, d) <= 12.0 * 12.0 || dot(e, e) <= 3.0 * 3.0 ? 1000.0 : 40.0;
        });
        SegmentMask grown(g);
        const VoxelBox box = growRegion(vol, {{g.width / 2, g.height / 2, g.depth / 2}}, 500.0, 3000.0, grown);
        const SegmentMask expected = ball(g, c, 12.0);
        QVERIFY(grown == expected);
        QCOMPARE(box, expected.bounds());
        // A seed outside the window grows nothing.
        SegmentMask none(g);
        QVERIFY(growRegion(vol, {{0, 0, 0}}, 500.0, 3000.0, none).isEmpty());
        QCOMPARE(none.countInside(), size_t(0));
    }

    void competingSeedsSplitTouchingRegions()
    {
        const SegmentGrid g = grid(40, 30, 20);
        // Two touching blocks of 100 and 300 HU inside 1000 HU, and air around them.
        auto value = [&](int x, int y, int z) -> double {
            if (y < 5 || y >= 25 || z < 3 || z >= 17 || x < 4 || x >= 36)
                return -1000.0;
            return x < 20 ? 100.0 : 300.0;
        };
        render::MprVolume vol = volume(g, [](const Vec3&) { return 0.0; });
        for (int z = 0; z < g.depth; ++z)
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x)
                    vol.voxels[g.index(x, y, z)] = float(value(x, y, z));
        SegmentMask first(g), second(g);
        growCompeting(vol, {{8, 15, 10}}, {{30, 15, 10}, {32, 10, 5}}, 0.0, 500.0, first, second);
        for (int z = 0; z < g.depth; ++z)
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x) {
                    const double v = value(x, y, z);
                    QCOMPARE(first.at(x, y, z), v == 100.0);
                    QCOMPARE(second.at(x, y, z), v == 300.0);
                }
    }

    void islands()
    {
        const SegmentGrid g = grid(60, 50, 30);
        SegmentMask mask(g);
        const Vec3 c = centre(g);
        addBall(mask, c, 8.0);
        addBall(mask, c + Vec3{-14.0, -14.0, 0.0}, 3.0);
        // Corner-touching voxels belong to one island (26 neighbours).
        mask.set(2, 2, 2, true);
        mask.set(3, 3, 3, true);
        mask.set(50, 40, 25, true);
        const size_t big = ball(g, c, 8.0).countInside();
        const size_t small = ball(g, c + Vec3{-14.0, -14.0, 0.0}, 3.0).countInside();
        QCOMPARE(islandSizes(mask), (std::vector<size_t>{big, small, 2, 1}));

        const std::vector<SegmentMask> parts = splitIslands(mask, 2);
        QCOMPARE(parts.size(), size_t(3));
        QCOMPARE(parts[0].countInside(), big);
        QCOMPARE(parts[1].countInside(), small);
        QVERIFY(parts[2].at(2, 2, 2) && parts[2].at(3, 3, 3));

        SegmentMask removed = mask;
        removeSmallIslands(removed, 3);
        QCOMPARE(removed.countInside(), big + small);
        // 0.2 ml on 0.7 x 0.9 x 1.25 mm voxels: 254 voxels; the small ball is smaller.
        QCOMPARE(voxelsOfMl(g, 0.2), size_t(254));
        QVERIFY(small < 254 && big > 254);
        removeSmallIslands(removed, voxelsOfMl(g, 0.2));
        QVERIFY(removed == ball(g, c, 8.0));

        keepLargestIsland(mask);
        QVERIFY(mask == ball(g, c, 8.0));
    }

    void marginMatchesTheBall_data()
    {
        QTest::addColumn<double>("marginMm");
        QTest::newRow("grow 4 mm") << 4.0;
        QTest::newRow("grow 1.5 mm") << 1.5;
        QTest::newRow("shrink 4 mm") << -4.0;
        QTest::newRow("shrink 1.5 mm") << -1.5;
    }
    void marginMatchesTheBall()
    {
        QFETCH(double, marginMm);
        const SegmentGrid g = grid(90, 76, 50);
        const Vec3 c = centre(g) + Vec3{0.2, 0.1, 0.3};
        const double r = 15.0;
        SegmentMask mask = ball(g, c, r);
        const SegmentMask before = mask;
        applyMargin(mask, marginMm);
        const double volume = double(mask.countInside()) * g.voxelVolumeMm3();
        const double expected = ballMm3(r + marginMm);
        QVERIFY2(qAbs(volume - expected) < 0.04 * expected, qPrintable(QString::number(volume / expected)));
        // Growing keeps the segment; shrinking keeps within it.
        for (size_t i = 0; i < mask.size(); ++i)
            QVERIFY(marginMm > 0 ? (!before.at(i) || mask.at(i)) : (!mask.at(i) || before.at(i)));
    }

    void hollowLeavesAWall()
    {
        const SegmentGrid g = grid(90, 76, 50);
        const Vec3 c = centre(g);
        const double r = 15.0, wall = 3.0;
        struct Row {
            HollowWall wall;
            double outer;
        } rows[] = {{HollowWall::Inside, r}, {HollowWall::Medial, r + wall / 2}, {HollowWall::Outside, r + wall}};
        for (const Row& row : rows) {
            SegmentMask mask = ball(g, c, r);
            applyHollow(mask, wall, row.wall);
            const double volume = double(mask.countInside()) * g.voxelVolumeMm3();
            const double expected = ballMm3(row.outer) - ballMm3(row.outer - wall);
            QVERIFY2(qAbs(volume - expected) < 0.08 * expected,
                     qPrintable(QString::number(int(row.wall)) + QLatin1Char(' ') + QString::number(volume / expected)));
            QVERIFY(!mask.at(g.width / 2, g.height / 2, g.depth / 2));
        }
    }

    void logicalOperations()
    {
        const SegmentGrid g = grid(50, 40, 30);
        const Vec3 c = centre(g);
        const SegmentMask a = ball(g, c, 8.0), b = ball(g, c + Vec3{6.0, 0.0, 0.0}, 8.0);
        size_t both = 0, either = 0;
        for (size_t i = 0; i < a.size(); ++i)
            both += a.at(i) && b.at(i), either += a.at(i) || b.at(i);
        SegmentMask add = a, subtract = a, intersect = a;
        applyLogical(add, b, LogicalOp::Add);
        applyLogical(subtract, b, LogicalOp::Subtract);
        applyLogical(intersect, b, LogicalOp::Intersect);
        QCOMPARE(add.countInside(), either);
        QCOMPARE(intersect.countInside(), both);
        QCOMPARE(subtract.countInside(), a.countInside() - both);
    }

    void segmentationPlanesRoundTrip()
    {
        const SegmentGrid g = grid(30, 26, 12);
        const SegmentMask mask = ball(g, centre(g), 5.0);
        dicom::seg::Segmentation seg;
        seg.grid.columns = g.width;
        seg.grid.rows = g.height;
        seg.grid.rowSpacing = 0.9;
        seg.grid.columnSpacing = 0.7;
        seg.grid.planeSpacing = 1.25;
        seg.grid.planes.resize(size_t(g.depth));
        const int index = seg.addSegment(dicom::seg::Segment{});
        QVERIFY(maskToSegmentation(mask, seg, index));
        QCOMPARE(seg.masks[size_t(index)][0], nullptr); // an empty plane stays empty
        QCOMPARE(qRound(seg.volumeMl(index) * 1e6), qRound(mask.volumeMl() * 1e6));
        SegmentMask back(g);
        QVERIFY(maskFromSegmentation(seg, index, &back));
        QVERIFY(back == mask);
        // A segmentation on another grid is refused.
        seg.grid.planes.pop_back();
        QVERIFY(!maskFromSegmentation(seg, index, &back));
    }

    void smoothing()
    {
        const SegmentGrid g = grid(60, 50, 30);
        const Vec3 c = centre(g);
        const SegmentMask clean = ball(g, c, 9.0);
        // A one-voxel hole inside, a stray voxel outside.
        SegmentMask noisy = clean;
        noisy.set(g.width / 2, g.height / 2, g.depth / 2, false);
        noisy.set(5, 5, 5, true);
        struct Row {
            SmoothMethod method;
            bool holeFilled, strayGone;
        } rows[] = {{SmoothMethod::Median, true, true}, {SmoothMethod::Opening, false, true},
                    {SmoothMethod::Closing, true, false}};
        for (const Row& row : rows) {
            SegmentMask m = noisy;
            applySmoothing(m, row.method, 3.0);
            QCOMPARE(m.at(g.width / 2, g.height / 2, g.depth / 2), row.holeFilled);
            QCOMPARE(!m.at(5, 5, 5), row.strayGone);
            // The ball itself keeps its size.
            const double ratio = double(m.countInside()) / double(clean.countInside());
            QVERIFY2(ratio > 0.95 && ratio < 1.05, qPrintable(QString::number(ratio)));
        }
    }

    void fillBetweenSlicesOfABall()
    {
        const SegmentGrid g = grid(80, 64, 50);
        const Vec3 c = centre(g);
        const double r = 20.0;
        // The ball drawn on every 3rd slice only.
        SegmentMask mask = ball(g, c, r);
        for (int z = 0; z < g.depth; ++z)
            if ((z - g.depth / 2) % 3 != 0)
                for (int y = 0; y < g.height; ++y)
                    for (int x = 0; x < g.width; ++x)
                        mask.set(x, y, z, false);
        const size_t drawn = mask.countInside();
        fillBetweenSlices(mask, 2);
        QVERIFY(mask.countInside() > 2 * drawn);
        const double volume = double(mask.countInside()) * g.voxelVolumeMm3();
        QVERIFY2(qAbs(volume - ballMm3(r)) < 0.03 * ballMm3(r), qPrintable(QString::number(volume / ballMm3(r))));
        // Across another axis too: a ball drawn on every 4th sagittal slice.
        SegmentMask side = ball(g, c, r);
        for (int x = 0; x < g.width; ++x)
            if ((x - g.width / 2) % 4 != 0)
                for (int z = 0; z < g.depth; ++z)
                    for (int y = 0; y < g.height; ++y)
                        side.set(x, y, z, false);
        fillBetweenSlices(side, 0);
        const double sideVolume = double(side.countInside()) * g.voxelVolumeMm3();
        QVERIFY2(qAbs(sideVolume - ballMm3(r)) < 0.03 * ballMm3(r), qPrintable(QString::number(sideVolume / ballMm3(r))));
    }
};

QW_TEST_CLASS(TestSegmentTools)
#include "tst_segment_tools.moc"
