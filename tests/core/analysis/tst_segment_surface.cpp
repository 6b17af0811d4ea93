#include "support/TestMain.h"

#include "SegmentPhantoms.h"
#include "analysis/segedit/SegmentBrush.h"
#include "analysis/segedit/SegmentGrow.h"
#include "analysis/segedit/SegmentIslands.h"
#include "analysis/segedit/SegmentMorphology.h"
#include "analysis/segedit/SegmentStatistics.h"
#include "analysis/segedit/SegmentUndo.h"
#include "analysis/segedit/SliceInterpolation.h"
#include "analysis/segedit/SurfaceMesh.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <map>

using namespace analysis::segedit;
using namespace segphantoms;

// Undo across the segment editor's tools, the segment's surface and its figures.
class TestSegmentSurface : public QObject {
    Q_OBJECT

private slots:
    void undoRestoresBitForBit()
    {
        const SegmentGrid g = grid(70, 60, 36);
        const Vec3 c = centre(g);
        const render::MprVolume vol = volume(g, [&](const Vec3& p) {
            const Vec3 d = p - c;
            return dot(d, d) <= 10.0 * 10.0 ? 1000.0 : 40.0;
        });
        std::map<int, SegmentMask> masks{{1, SegmentMask(g)}, {2, SegmentMask(g)}};
        masks[2] = ball(g, c + Vec3{8.0, 0.0, 0.0}, 6.0);
        const SegmentUndoStack::MaskLookup lookup = [&](int key) -> SegmentMask* {
            const auto it = masks.find(key);
            return it == masks.end() ? nullptr : &it->second;
        };
        SegmentUndoStack undo;
        std::vector<std::map<int, SegmentMask>> states{masks};
        auto record = [&](const std::string& label) {
            QVERIFY2(undo.commit(lookup, label), label.c_str());
            states.push_back(masks);
        };
        // Brush strokes on an oblique plane, with a box the tool names beforehand.
        BrushOptions brush;
        brush.diameterMm = 7.0;
        const BrushPlane plane{c, {1, 0, 0}, {0, 0.8, 0.6}};
        Vec3 from = c - Vec3{12.0, 0.0, 0.0};
        for (int move = 0; move < 5; ++move) {
            const Vec3 to = from + Vec3{5.0, 1.0, 0.0};
            undo.begin(1, masks[1], brushStrokeBox(g, brush, plane, from, to));
            paintStroke(masks[1], brush, plane, from, to);
            record("brush");
            from = to;
        }
        // Growing, then a margin over the segment's padded bounds, then competitive growing that
        // changes both segments in one step.
        growRegion(vol, {{g.width / 2, g.height / 2, g.depth / 2}}, 500.0, 3000.0, masks[1],
                   [&](const VoxelBox& box) { undo.begin(1, masks[1], box); });
        record("grow");
        auto before = [&](int key) { return [&, key](const VoxelBox& box) { undo.begin(key, masks[key], box); }; };
        applyMargin(masks[1], 2.0, before(1));
        record("margin");
        applyHollow(masks[1], 1.5, HollowWall::Medial, before(1));
        record("hollow");
        applySmoothing(masks[1], SmoothMethod::Closing, 3.0, before(1));
        record("closing");
        applyLogical(masks[1], masks[2], LogicalOp::Subtract, before(1));
        record("subtract");
        // Every 4th slice of segment 2 kept, then filled between.
        undo.begin(2, masks[2], g.whole());
        for (int z = 0; z < g.depth; ++z)
            if (z % 4)
                for (int y = 0; y < g.height; ++y)
                    for (int x = 0; x < g.width; ++x)
                        masks[2].set(x, y, z, false);
        record("thin out");
        fillBetweenSlices(masks[2], 2, before(2));
        record("fill");
        undo.begin(2, masks[2], {1, 1, 1, 2, 2, 2});
        masks[2].set(1, 1, 1, true);
        record("dot");
        keepLargestIsland(masks[2], before(2));
        record("largest");
        growCompeting(vol, {{5, 5, 5}}, {{g.width - 5, g.height - 5, 5}}, -100.0, 100.0, masks[1], masks[2],
                      [&](const VoxelBox& box) {
                          undo.begin(1, masks[1], box);
                          undo.begin(2, masks[2], box);
                      });
        record("compete");
        // An edit that changes nothing makes no step.
        undo.begin(1, masks[1], g.whole());
        QVERIFY(!undo.commit(lookup, "nothing"));

        QCOMPARE(undo.stepCount(), states.size() - 1);
        QCOMPARE(undo.undoLabel(), std::string("compete"));
        for (size_t k = states.size() - 1; k > 0; --k) {
            QVERIFY(undo.undo(lookup));
            QVERIFY(masks[1] == states[k - 1][1]);
            QVERIFY(masks[2] == states[k - 1][2]);
        }
        QVERIFY(!undo.canUndo());
        for (size_t k = 1; k < states.size(); ++k) {
            QVERIFY(undo.redo(lookup));
            QVERIFY(masks[1] == states[k][1]);
            QVERIFY(masks[2] == states[k][2]);
        }
        // Changes are kept as runs: far less than the boxes' copies.
        QVERIFY(undo.bytes() < g.voxelCount() / 4);

        // A new edit after an undo drops the redo branch.
        QVERIFY(undo.undo(lookup));
        undo.begin(2, masks[2], g.whole());
        masks[2].clear();
        record("clear");
        QVERIFY(!undo.canRedo());
        QCOMPARE(undo.undoLabel(), std::string("clear"));
    }

    void undoStaysWithinItsBudget()
    {
        const SegmentGrid g = grid(40, 40, 20);
        SegmentMask mask(g);
        const SegmentUndoStack::MaskLookup lookup = [&](int) { return &mask; };
        SegmentUndoStack undo(4096);
        std::vector<SegmentMask> states{mask};
        for (int k = 0; k < 40; ++k) {
            undo.begin(7, mask, g.whole());
            // A checkerboard row per step: many runs, so steps are large.
            for (int x = k % 2; x < g.width; x += 2)
                mask.set(x, k % g.height, k % g.depth, true);
            QVERIFY(undo.commit(lookup, "paint"));
            states.push_back(mask);
            QVERIFY(undo.bytes() <= 4096 || undo.stepCount() == 1);
        }
        QVERIFY(undo.stepCount() < 40);
        const size_t kept = undo.stepCount();
        for (size_t k = 0; k < kept; ++k)
            QVERIFY(undo.undo(lookup));
        QVERIFY(!undo.canUndo());
        QVERIFY(mask == states[states.size() - 1 - kept]);
        undo.forgetSegment(7);
        QCOMPARE(undo.stepCount(), size_t(0));
    }

    void surfaceOfABall_data()
    {
        QTest::addColumn<double>("radius");
        QTest::addColumn<bool>("tilted");
        QTest::addColumn<double>("smoothingMm");
        QTest::newRow("15 mm") << 15.0 << false << 1.0;
        // Smoothing shrinks a curved surface by about smoothing^2 / radius: less for a small ball.
        QTest::newRow("10 mm, tilted grid") << 10.0 << true << 0.7;
    }
    void surfaceOfABall()
    {
        QFETCH(double, radius);
        QFETCH(bool, tilted);
        QFETCH(double, smoothingMm);
        SegmentGrid g = grid(70, 56, 40);
        if (tilted) {
            // Rows turned 20 degrees about z, slices sheared as a tilted gantry leaves them.
            const double a = 20.0 * M_PI / 180.0;
            g.rowStep = {0.7 * std::cos(a), 0.7 * std::sin(a), 0.0};
            g.colStep = {-0.9 * std::sin(a), 0.9 * std::cos(a), 0.0};
            g.sliceStep = {0.0, 0.3, 1.25};
        }
        const Vec3 c = centre(g) + Vec3{0.1, 0.2, 0.3};
        const SegmentMask mask = ball(g, c, radius);
        const SurfaceMesh mesh = buildSurface(mask, {smoothingMm});
        const double area = 4.0 * M_PI * radius * radius;
        QVERIFY2(qAbs(mesh.areaMm2() - area) < 0.02 * area, qPrintable(QString::number(mesh.areaMm2() / area)));
        QVERIFY2(qAbs(mesh.enclosedVolumeMm3() - ballMm3(radius)) < 0.03 * ballMm3(radius),
                 qPrintable(QString::number(mesh.enclosedVolumeMm3() / ballMm3(radius))));
        // Closed: every edge is shared by exactly two triangles, in opposite directions.
        std::map<std::pair<uint32_t, uint32_t>, int> edges;
        for (const auto& t : mesh.triangles)
            for (int k = 0; k < 3; ++k)
                ++edges[{t[size_t(k)], t[size_t((k + 1) % 3)]}];
        for (const auto& [edge, count] : edges) {
            QCOMPARE(count, 1);
            QCOMPARE(edges.count({edge.second, edge.first}), size_t(1));
        }
        // Vertices lie near the sphere, in patient mm.
        for (const Vec3& v : mesh.vertices)
            QVERIFY(qAbs(length(v - c) - radius) < 1.0);
        // The bare voxels give a closed surface too, with the volume of the voxels.
        const SurfaceMesh bare = buildSurface(mask, {0.0});
        QVERIFY(qAbs(bare.enclosedVolumeMm3() - double(mask.countInside()) * g.voxelVolumeMm3())
                < 0.03 * ballMm3(radius));
    }

    void surfaceFiles()
    {
        const SegmentGrid g = grid(40, 36, 24);
        const SurfaceMesh mesh = buildSurface(ball(g, centre(g), 6.0), {1.0});
        QVERIFY(!mesh.isEmpty());
        QTemporaryDir dir;
        QString error;
        const QString stl = dir.filePath(QStringLiteral("segment.stl"));
        QVERIFY2(writeStl(mesh, stl, &error), qPrintable(error));
        QFile file(stl);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes.size(), qsizetype(84 + 50 * mesh.triangles.size()));
        uint32_t count = 0;
        std::memcpy(&count, bytes.constData() + 80, 4);
        QCOMPARE(size_t(count), mesh.triangles.size());
        // The first facet's first vertex, as floats after its normal.
        float v[3];
        std::memcpy(v, bytes.constData() + 84 + 12, 12);
        const Vec3& first = mesh.vertices[mesh.triangles[0][0]];
        for (int k = 0; k < 3; ++k)
            QCOMPARE(v[k], float(first[size_t(k)]));

        const QString obj = dir.filePath(QStringLiteral("segment.obj"));
        QVERIFY2(writeObj(mesh, obj, &error), qPrintable(error));
        QFile objFile(obj);
        QVERIFY(objFile.open(QIODevice::ReadOnly | QIODevice::Text));
        size_t vertices = 0, faces = 0;
        while (!objFile.atEnd()) {
            const QByteArray line = objFile.readLine();
            vertices += line.startsWith("v ");
            faces += line.startsWith("f ");
        }
        QCOMPARE(vertices, mesh.vertices.size());
        QCOMPARE(faces, mesh.triangles.size());

        QVERIFY(!writeStl(mesh, dir.filePath(QStringLiteral("missing/segment.stl")), &error));
        QVERIFY(!error.isEmpty());
    }

    void statistics()
    {
        const SegmentGrid g = grid(60, 50, 30);
        const Vec3 c = centre(g);
        // A box of 10 x 8 x 6 voxels: values 100 + x of the box (0..9), so mean 104.5.
        render::MprVolume vol = volume(g, [](const Vec3&) { return -1000.0; });
        SegmentMask box(g);
        for (int z = 5; z < 11; ++z)
            for (int y = 7; y < 15; ++y)
                for (int x = 20; x < 30; ++x) {
                    box.set(x, y, z, true);
                    vol.voxels[g.index(x, y, z)] = float(100 + x - 20);
                }
        SegmentStatistics s = segmentStatistics(box, &vol);
        QCOMPARE(s.voxelCount, size_t(480));
        QCOMPARE(s.volumeMl, 480 * 0.7 * 0.9 * 1.25 / 1000.0);
        QCOMPARE(s.mean, 104.5);
        QVERIFY(qAbs(s.standardDeviation - std::sqrt((100.0 - 1.0) / 12.0)) < 1e-9);
        QCOMPARE(s.minimum, 100.0);
        QCOMPARE(s.maximum, 109.0);
        // The box's diagonal between its corner voxels' centres.
        QVERIFY(qAbs(s.largestDiameterMm - std::sqrt(std::pow(9 * 0.7, 2) + std::pow(7 * 0.9, 2) + std::pow(5 * 1.25, 2)))
                < 1e-9);

        // A big ball (many surface voxels): the diameter within a voxel of 2 R.
        const SegmentMask ballMask = ball(g, c, 14.0);
        s = segmentStatistics(ballMask, nullptr);
        QVERIFY2(s.largestDiameterMm > 28.0 - 1.25 && s.largestDiameterMm <= 28.0,
                 qPrintable(QString::number(s.largestDiameterMm)));
        QCOMPARE(length(s.diameterEnds[0] - s.diameterEnds[1]), s.largestDiameterMm);
        QCOMPARE(s.mean, 0.0);
        QCOMPARE(segmentStatistics(SegmentMask(g), &vol).voxelCount, size_t(0));
    }
};

QW_TEST_CLASS(TestSegmentSurface)
#include "tst_segment_surface.moc"
