// Vessel tools on a synthetic CT: tracing a 200 mm contrast tube from one click, and a 512-column
// curved MPR with a 5 mm maximum slab along it.
// Usage: bench_vessels [width height depth]   (default 512 512 400, 0.7 x 0.7 x 0.625 mm voxels)
#include "BenchMachine.h"
#include "support/VesselVolumes.h"

#include "analysis/CurvedMprRenderer.h"
#include "analysis/VesselTracing.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Median of a few runs, in milliseconds.
double medianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    QCoreApplication app(argc, argv);
    fixtures::VesselVolumePlan plan;
    plan.width = argc > 3 ? std::atoi(argv[1]) : 512;
    plan.height = argc > 3 ? std::atoi(argv[2]) : 512;
    plan.depth = argc > 3 ? std::atoi(argv[3]) : 400;
    plan.spacing = {0.7, 0.7, 0.625};
    plan.origin = {-0.35 * plan.width, -0.35 * plan.height, 0.0};
    plan.background = 40.0f; // soft tissue
    const double top = std::min(220.0, plan.depth * 0.625 - 10.0);
    const fixtures::Point3 from{-10.0, 5.0, top - 200.0};
    const fixtures::Point3 to{10.0, -5.0, top}; // about 201 mm long
    const render::FusionVolume volume = fixtures::vesselTubeVolume(plan, from, to, 4.0);

    const fixtures::Point3 click{0.5, 0.0, (from[2] + to[2]) / 2.0};
    analysis::VesselTraceResult trace;
    const double traceMs = medianMs(5, [&] { trace = analysis::traceVesselFromClick(volume, click); });
    if (!trace.ok) {
        std::fprintf(stderr, "tracing failed: %s\n", qPrintable(trace.message));
        return 1;
    }
    std::printf("trace_tube: %.0f ms\n", traceMs);
    std::printf("trace_points: %lld points\n", static_cast<long long>(trace.points.size()));
    double traced = 0.0;
    for (int i = 1; i < trace.points.size(); ++i)
        traced += std::hypot(trace.points[i][0] - trace.points[i - 1][0], trace.points[i][1] - trace.points[i - 1][1],
                             trace.points[i][2] - trace.points[i - 1][2]);
    std::printf("trace_length: %.1f mm\n", traced);

    // A gently bent curve along the tube, resampled to 512 columns.
    const QList<std::array<double, 3>> curve{from, {-2.0, 2.0, from[2] + 80.0}, {6.0, -2.0, from[2] + 150.0}, to};
    const analysis::CurvedMprResult probe = analysis::CurvedMprRenderer::render(
        volume, curve, 80.0, 1.0, 40.0, 400.0, 0.0, 0.0, 0.0, analysis::CurvedMprSlabMode::None, 0.0, false);
    const double step = probe.curveLengthMm / 511.5;
    analysis::CurvedMprResult mpr;
    const double mprMs = medianMs(5, [&] {
        mpr = analysis::CurvedMprRenderer::render(volume, curve, 80.0, step, 40.0, 400.0, 0.0, 0.0, 5.0,
                                                analysis::CurvedMprSlabMode::Maximum, 0.0, false);
    });
    if (mpr.imageWidth != 512) {
        std::fprintf(stderr, "curved MPR has %d columns\n", mpr.imageWidth);
        return 1;
    }
    std::printf("curved_mpr: %.1f ms\n", mprMs);
    std::printf("curved_mpr_size: %d x %d px\n", mpr.imageWidth, mpr.imageHeight);
    return 0;
}
