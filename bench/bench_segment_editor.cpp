// The segment editor's tools on a CT-sized volume: a brush stroke per mouse move, threshold
// growing of a 200 ml ball, fill between slices of a ball drawn on every 3rd of 100 slices, the
// surface of a 200 ml segment, and undoing each. Usage: bench_segment_editor [width height depth]
// (512 512 500 by default: 0.7 x 0.7 mm pixels, 1.25 mm slices, a 1000 HU ball in 40 HU).
#include "BenchMachine.h"

#include "analysis/segedit/SegmentBrush.h"
#include "analysis/segedit/SegmentGrow.h"
#include "analysis/segedit/SegmentMorphology.h"
#include "analysis/segedit/SegmentStatistics.h"
#include "analysis/segedit/SegmentUndo.h"
#include "analysis/segedit/SliceInterpolation.h"
#include "analysis/segedit/SurfaceMesh.h"
#include "render/MprVolume.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace analysis::segedit;

namespace {

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

SegmentUndoStack::MaskLookup lookupOf(SegmentMask& mask)
{
    return [&mask](int) { return &mask; };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmachine::print();
    const int w = argc > 3 ? std::atoi(argv[1]) : 512;
    const int h = argc > 3 ? std::atoi(argv[2]) : 512;
    const int d = argc > 3 ? std::atoi(argv[3]) : 500;
    const SegmentGrid grid = SegmentGrid::axisAligned(w, h, d, 0.7, 0.7, 1.25);
    const Vec3 centre = grid.toPatient(w / 2 + 0.3, h / 2 + 0.2, d / 2 + 0.1);
    const double ballRadius = std::cbrt(200000.0 * 3.0 / (4.0 * M_PI)); // 200 ml

    render::MprVolume volume;
    volume.width = w, volume.height = h, volume.depth = d;
    volume.spacingX = 0.7, volume.spacingY = 0.7, volume.spacingZ = 1.25;
    volume.codes.resize(grid.voxelCount());
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Vec3 p = grid.toPatient(x, y, z) - centre;
                volume.codes[grid.index(x, y, z)] = qint16(dot(p, p) <= ballRadius * ballRadius ? 1000 : 40);
            }
    std::printf("volume: %dx%dx%d voxels\n", w, h, d);

    // Brush: 10 mm strokes 1.5 mm apart across the ball's central slice, each recorded for undo as
    // the editor does on every mouse move.
    {
        SegmentMask mask(grid);
        SegmentUndoStack undo;
        BrushOptions brush;
        brush.diameterMm = 10.0;
        const BrushPlane plane{centre, {1, 0, 0}, {0, 1, 0}};
        double total = 0.0, worst = 0.0;
        const int moves = 200;
        Vec3 from = centre - Vec3{150.0, 0.0, 0.0};
        for (int k = 0; k < moves; ++k) {
            const Vec3 to = from + Vec3{1.5, 0.2 * std::sin(k * 0.1), 0.0};
            QElapsedTimer t;
            t.start();
            undo.begin(1, mask, brushStrokeBox(grid, brush, plane, from, to));
            paintStroke(mask, brush, plane, from, to);
            undo.commit(lookupOf(mask), "brush");
            const double ms = msSince(t);
            total += ms;
            worst = std::max(worst, ms);
            from = to;
        }
        std::printf("brush_stroke: %.3f ms\n", total / moves);
        std::printf("brush_stroke_max: %.3f ms\n", worst);
        brush.shape = BrushOptions::Shape::Sphere;
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < moves; ++k) {
            const Vec3 a = centre + Vec3{-100.0 + k, 0.0, 0.0}, b = a + Vec3{1.0, 0.0, 0.0};
            undo.begin(1, mask, brushStrokeBox(grid, brush, plane, a, b));
            paintStroke(mask, brush, plane, a, b);
            undo.commit(lookupOf(mask), "brush");
        }
        std::printf("brush_sphere_stroke: %.3f ms\n", msSince(t) / moves);
    }

    // Threshold growing of the 200 ml ball from its centre, then undoing and redoing it.
    SegmentMask grown(grid);
    {
        SegmentUndoStack undo;
        QElapsedTimer t;
        t.start();
        // As the editor does it: the undo stack copies the region's box just before it is written.
        growRegion(volume, {{w / 2, h / 2, d / 2}}, 500.0, 3000.0, grown,
                   [&](const VoxelBox& box) { undo.begin(1, grown, box); });
        undo.commit(lookupOf(grown), "grow");
        std::printf("threshold_grow: %.1f ms\n", msSince(t));
        std::printf("threshold_grow_region: %.1f ml\n", grown.volumeMl());
        std::printf("undo_step_size: %.1f KB\n", double(undo.bytes()) / 1024.0);
        t.restart();
        undo.undo(lookupOf(grown));
        std::printf("undo: %.2f ms\n", msSince(t));
        t.restart();
        undo.redo(lookupOf(grown));
        std::printf("redo: %.2f ms\n", msSince(t));
    }

    // The surface of the 200 ml segment, smoothed and bare.
    {
        QElapsedTimer t;
        t.start();
        const SurfaceMesh mesh = buildSurface(grown, {1.0});
        std::printf("surface_build: %.1f ms\n", msSince(t));
        std::printf("surface_triangles: %zu\n", mesh.triangles.size());
        std::printf("surface_area_error: %.2f %%\n",
                    100.0 * (mesh.areaMm2() / (4.0 * M_PI * ballRadius * ballRadius) - 1.0));
        t.restart();
        const SurfaceMesh bare = buildSurface(grown, {0.0});
        std::printf("surface_build_unsmoothed: %.1f ms\n", msSince(t));
    }

    // Figures, margin and hollow of the same segment.
    {
        QElapsedTimer t;
        t.start();
        const SegmentStatistics s = segmentStatistics(grown, &volume);
        std::printf("statistics: %.1f ms\n", msSince(t));
        std::printf("statistics_diameter: %.2f mm\n", s.largestDiameterMm);
        SegmentMask m = grown;
        SegmentUndoStack undo;
        t.restart();
        applyMargin(m, 5.0, [&](const VoxelBox& box) { undo.begin(1, m, box); });
        undo.commit(lookupOf(m), "margin");
        std::printf("margin_grow_5mm: %.1f ms\n", msSince(t));
        t.restart();
        undo.undo(lookupOf(m));
        std::printf("undo_margin: %.2f ms\n", msSince(t));
        t.restart();
        applyHollow(m, 3.0, HollowWall::Inside);
        std::printf("hollow_3mm: %.1f ms\n", msSince(t));
    }

    // Fill between slices: a ball 100 slices high drawn on every 3rd slice.
    {
        const double r = 50 * 1.25;
        SegmentMask mask(grid);
        for (int z = d / 2 - 50; z <= d / 2 + 50; ++z) {
            if (z < 0 || z >= d || (z - d / 2) % 3 != 0)
                continue;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Vec3 p = grid.toPatient(x, y, z) - centre;
                    if (dot(p, p) <= r * r)
                        mask.set(x, y, z, true);
                }
        }
        SegmentUndoStack undo;
        QElapsedTimer t;
        t.start();
        fillBetweenSlices(mask, 2, [&](const VoxelBox& box) { undo.begin(1, mask, box); });
        const double fillMs = msSince(t);
        undo.commit(lookupOf(mask), "fill");
        std::printf("interpolate_fill: %.1f ms\n", fillMs);
        std::printf("interpolate_fill_with_undo_record: %.1f ms\n", msSince(t));
        std::printf("interpolate_fill_volume_error: %.2f %%\n",
                    100.0 * (mask.volumeMl() * 1000.0 / (4.0 / 3.0 * M_PI * r * r * r) - 1.0));
        t.restart();
        undo.undo(lookupOf(mask));
        std::printf("undo_fill: %.2f ms\n", msSince(t));
    }
    return 0;
}
