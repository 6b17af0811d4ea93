// The curved reformat window on a synthetic CT with a 200 mm contrast tube: opening, full and
// panoramic rebuilds, a 5 mm slab against VTK's vtkProbeFilter on the same points, the
// cross-sections, the vessel profile window, and the longest GUI-thread stall while a user works
// the window: opening it, dragging a point at the mouse's pace, clicking the straightened picture,
// opening the vessel profile (also for a 480 mm curve 300 mm wide with a 25 mm slab). With it
// the GUI thread's own CPU time and its page faults in its longest gap, which tell a slow step
// from one starved by a busy machine. The bench's own back-to-back timing loops (drag rate,
// cross-section time) run with the stall watch paused: they hold the loop by design.
// Usage: bench_curved_mpr [width height depth]   (default 512 512 400, 0.7 x 0.7 x 0.625 mm voxels)
#include "BenchMachine.h"
#include "BenchLoop.h"
#include "support/VesselVolumes.h"
#include "support/VtkProbe.h"

#include "analysis/CurvedMprRenderer.h"
#include "mpr/CrossSectionPanel.h"
#include "render/render.h"
#include "mpr/CurveEditorItems.h"
#include "mpr/CurveEditorWidget.h"
#include "mpr/CurvedMprControls.h"
#include "mpr/CurvedMprWindow.h"
#include "mpr/MprViewportWidget.h"
#include "mpr/VesselAnalysisWindow.h"
#include "mpr/VesselProfileChartWidget.h"

#include <QApplication>
#include <QGraphicsItem>
#include <ctime>
#include <sys/resource.h>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

qint64 threadCpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long threadMinorFaults()
{
    rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_minflt;
}

class StallWatch {
public:
    StallWatch()
    {
        clock.start();
        timer.setInterval(5);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            const long faults = threadMinorFaults();
            if (now - last > longest) {
                longest = now - last;
                longestPhase = phase;
            }
            // The GUI thread's own work in a gap, apart from time lost to other processes; and the
            // fresh pages it touched then (each a trap to the hypervisor on a virtual machine).
            if (cpu - lastCpu > longestBusy) {
                longestBusy = cpu - lastCpu;
                busyFaults = faults - lastFaults;
            }
            mark(now, cpu, faults);
        });
        mark(clock.nsecsElapsed(), threadCpuNs(), threadMinorFaults());
        timer.start();
    }
    // The bench's own back-to-back loops hold the event loop on purpose; they are not stalls.
    void pause() { timer.stop(); }
    void resume()
    {
        mark(clock.nsecsElapsed(), threadCpuNs(), threadMinorFaults());
        timer.start();
    }
    double longestMs() const { return longest / 1e6; }
    double longestBusyMs() const { return longestBusy / 1e6; }
    long longestBusyFaults() const { return busyFaults; }
    const char* longestPhaseName() const { return longestPhase; }
    const char* phase = "";

private:
    void mark(qint64 now, qint64 cpu, long faults)
    {
        last = now;
        lastCpu = cpu;
        lastFaults = faults;
    }
    QElapsedTimer clock;
    QTimer timer;
    qint64 last = 0;
    qint64 longest = 0;
    const char* longestPhase = "";
    qint64 lastCpu = 0;
    qint64 longestBusy = 0;
    long lastFaults = 0;
    long busyFaults = 0;
};

void printStall(const char* name, const StallWatch& stalls)
{
    std::printf("%s: %.0f ms\n", name, stalls.longestMs());
    std::printf("%s_gui_cpu: %.0f ms\n", name, stalls.longestBusyMs());
    std::printf("%s_gui_faults: %ld\n", name, stalls.longestBusyFaults());
    std::fprintf(stderr, "%s while: %s\n", name, stalls.longestPhaseName());
}

using benchloop::spinFor;
using benchloop::spinUntil;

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
    QApplication app(argc, argv);
    fixtures::VesselVolumePlan plan;
    plan.width = argc > 3 ? std::atoi(argv[1]) : 512;
    plan.height = argc > 3 ? std::atoi(argv[2]) : 512;
    plan.depth = argc > 3 ? std::atoi(argv[3]) : 400;
    plan.spacing = {0.7, 0.7, 0.625};
    plan.origin = {-0.35 * plan.width, -0.35 * plan.height, 0.0};
    plan.background = 40.0f;
    const double top = std::min(220.0, plan.depth * 0.625 - 10.0);
    const fixtures::Point3 from{-10.0, 5.0, top - 200.0}, to{10.0, -5.0, top};
    auto volume = std::make_shared<render::FusionVolume>(fixtures::vesselTubeVolume(plan, from, to, 4.0));
    const QList<std::array<double, 3>> curve{{from[0], from[1], from[2] + 1}, {0, 0, (from[2] + to[2]) / 2},
                                             {to[0], to[1], to[2] - 1}};

    // Core figures: the full picture as the window asks for it, and the panoramic slab.
    const double step = 0.7;
    analysis::CurvedMprResult full;
    std::printf("full_rebuild: %.0f ms\n", medianMs(5, [&] {
                    full = analysis::CurvedMprRenderer::render(*volume, curve, 100, step, 300, 800, 0, 0, 0,
                                                             analysis::CurvedMprSlabMode::Maximum, 0, false);
                }));
    std::printf("panoramic_rebuild: %.0f ms\n", medianMs(3, [&] {
                    analysis::CurvedMprRenderer::render(*volume, curve, 100, step, 300, 800, 0, 0, 25,
                                                      analysis::CurvedMprSlabMode::Maximum, 0, false);
                }));

    // The same points through vtkProbeFilter: every pixel's samples across a 5 mm slab.
    {
        const double slabMm = 5.0;
        analysis::CurvedMprResult slab;
        const double ours = medianMs(5, [&] {
            slab = analysis::CurvedMprRenderer::render(*volume, curve, 100, step, 300, 800, 0, 0, slabMm,
                                                     analysis::CurvedMprSlabMode::Mean, 0, false);
        });
        const int samples = std::clamp(int(std::ceil(slabMm / std::max(std::min(plan.spacing[0], plan.spacing[1]), 0.2))) + 1, 3, 64);
        QList<std::array<double, 3>> points;
        const int rows = slab.imageHeight, cols = slab.imageWidth;
        for (int r = 0; r < rows; ++r) {
            const double a = double(r) / (rows - 1) * slab.widthMm - slab.widthMm / 2.0;
            for (int i = 0; i < cols; ++i)
                for (int k = 0; k < samples; ++k) {
                    const double t = (double(k) / (samples - 1) - 0.5) * slabMm;
                    const auto& c = slab.centerline[i];
                    const auto& n = slab.normals[i];
                    const auto& b = slab.binormals[i];
                    points.append({c[0] + a * n[0] + t * b[0], c[1] + a * n[1] + t * b[1], c[2] + a * n[2] + t * b[2]});
                }
        }
        const vtkprobe::Result ref = vtkprobe::probe(*volume, points, 3);
        if (ref.error.isEmpty()) {
            std::printf("slab5_rebuild: %.1f ms\n", ours);
            // The same on one thread, its CPU time, best of 15: what the machine's load cannot
            // inflate much, while the figure above needs free cores.
            render::setParallelThreadOverride(1);
            double best = 1e9;
            for (int k = 0; k < 15; ++k) {
                const qint64 c0 = threadCpuNs();
                analysis::CurvedMprRenderer::render(*volume, curve, 100, step, 300, 800, 0, 0, slabMm,
                                                  analysis::CurvedMprSlabMode::Mean, 0, false);
                best = std::min(best, (threadCpuNs() - c0) / 1e6);
            }
            render::setParallelThreadOverride(0);
            std::printf("slab5_one_thread_cpu: %.1f ms\n", best);
            std::printf("reference_probe: %.0f ms (%lld points)\n", ref.repeatSeconds * 1000, qint64(points.size()));
            std::printf("rebuild_ratio: %.3f\n", ours / (ref.repeatSeconds * 1000));
        } else {
            std::fprintf(stderr, "no VTK reference: %s\n", qPrintable(ref.error));
        }
    }

    {
        // The program already shows the viewer when this window opens: fonts and styles are loaded.
        QLabel warm(QStringLiteral("Криволинейный MPR"));
        warm.show();
        warm.grab();
    }
    StallWatch* stalls = new StallWatch;
    stalls->phase = "open";
    QElapsedTimer clock;
    clock.start();
    auto* window = new CurvedMprWindow(volume, curve, 300, 800, nullptr, CurvedMprWindow::VesselAnalysis);
    window->resize(1400, 800);
    window->show();
    // The picture and the three editors; the cross-section strip keeps filling afterwards.
    auto shown = [&] {
        for (int m = 0; m < 3; ++m)
            if (window->editor(m)->sliceIndex() < 0)
                return false;
        return !window->lastResult().image.isNull();
    };
    if (!spinUntil(shown, 60000)) {
        std::fprintf(stderr, "the window never showed its picture\n");
        return 1;
    }
    window->grab();
    std::printf("open_curved: %.0f ms\n", clock.nsecsElapsed() / 1e6);

    // The middle point's handle dragged across the front view: each move a draft picture, painted;
    // the release asks for the full one.
    CurveEditorWidget* front = window->editor(1);
    CurveHandleItem* handle = front->drawing().handles().value(1);
    if (!handle) {
        std::fprintf(stderr, "no handle to drag\n");
        return 1;
    }
    stalls->pause();
    clock.restart();
    int updates = 0;
    const QPointF start = handle->pos();
    for (int i = 1; i <= 40; ++i, ++updates) {
        handle->setPos(start + QPointF(0.5 * i, 0.0));
        window->resultViewport()->grab();
        QCoreApplication::processEvents();
    }
    emit front->pointsChangedFinal();
    std::printf("handle_drag: %.0f updates/s\n", updates / (clock.nsecsElapsed() / 1e9));
    spinUntil([&] { return !window->isRebuilding(); }, 60000);
    stalls->resume();

    // The same drag back at a mouse's pace (a move per 16 ms), then the release.
    stalls->phase = "drag";
    const QPointF moved = handle->pos();
    for (int i = 1; i <= 40; ++i) {
        handle->setPos(moved - QPointF(0.5 * i, 0.0));
        spinFor(16);
    }
    emit front->pointsChangedFinal();
    spinUntil([&] { return !window->isRebuilding(); }, 60000);

    // A click on the straightened picture: the editors follow, the cross-sections rebuild there.
    stalls->phase = "click";
    window->onResultPositionClicked(0.3, 0.5);
    spinUntil([&] { return !window->isRebuilding(); }, 60000);
    spinFor(50);

    stalls->pause();
    CrossSectionPanel* panel = window->crossSectionPanel();
    std::printf("cross_sections: %.0f ms\n", medianMs(5, [&] {
                    panel->rebuild(*volume, window->lastResult(), 100.0, 40.0, 300, 800);
                    panel->grab();
                }));
    spinUntil([&] { return !window->isRebuilding(); }, 60000);
    stalls->resume();

    stalls->phase = "profile";
    clock.restart();
    auto* profile = new VesselAnalysisWindow(volume, window->points(), 300, 800, QStringLiteral("bench"));
    profile->show();
    if (!spinUntil([&] { return !profile->isBusy(); }, 60000))
        return 1;
    profile->chart()->grab();
    profile->summaryLabel()->grab();
    std::printf("profile_ready: %.0f ms\n", clock.nsecsElapsed() / 1e6);
    delete profile;
    printStall("max_stall", *stalls);
    delete window;
    delete stalls;

    // The long curve: 480 mm zig-zag, 300 mm wide, 25 mm slab; the GUI thread must stay free.
    QList<std::array<double, 3>> longCurve;
    const double zLow = std::max(5.0, top - 200.0), zHigh = top;
    for (int i = 0; i <= 2; ++i)
        longCurve.append({i % 2 ? 70.0 : -70.0, -20.0 + 20.0 * i, i % 2 ? zHigh : zLow});
    stalls = new StallWatch;
    stalls->phase = "long curve";
    window = new CurvedMprWindow(volume, longCurve, 300, 800, nullptr, CurvedMprWindow::Panoramic);
    window->show();
    window->controls().widthSlider()->setValue(300);
    spinUntil([&] { return !window->isRebuilding() && !window->lastResult().image.isNull(); }, 120000);
    std::printf("long_curve_length: %.0f mm\n", window->lastResult().curveLengthMm);
    printStall("max_stall_long_curve", *stalls);
    delete window;
    delete stalls;
    return 0;
}
