// The curved reformat window on a synthetic CT with a 200 mm contrast tube: opening, full and
// panoramic rebuilds, a 5 mm slab against VTK's vtkProbeFilter on the same points, the
// cross-sections, the vessel profile window, and the longest GUI-thread stall while the window
// rebuilds (also for a 480 mm curve 300 mm wide with a 25 mm slab), with the GUI thread's own CPU
// time in its longest gap, which tells a slow step from one starved by a busy machine.
// Usage: bench_curved_mpr [width height depth]   (default 512 512 400, 0.7 x 0.7 x 0.625 mm voxels)
#include "BenchLoop.h"
#include "support/VesselVolumes.h"
#include "support/VtkProbe.h"

#include "analysis/CurvedMprRenderer.h"
#include "mpr/CrossSectionPanel.h"
#include "render/render.h"
#include "mpr/CurveEditorItems.h"
#include "mpr/CurveEditorWidget.h"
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

const char* g_phase = "start";
QString g_events;
double threadCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
class TimedApp : public QApplication {
public:
    using QApplication::QApplication;
    int depth = 0;
    bool notify(QObject* r, QEvent* e) override
    {
        if (depth > 0 || !getenv("QW_DIAG"))
            return QApplication::notify(r, e);
        ++depth;
        QElapsedTimer t; t.start();
        const double c0 = threadCpuMs();
        const char* cls = r->metaObject()->className();
        const QString name = r->objectName();
        const int type = e->type();
        const bool ok = QApplication::notify(r, e);
        const double ms = t.nsecsElapsed() / 1e6, cpu = threadCpuMs() - c0;
        if (cpu > 1)
            g_events += QString::asprintf("   %s '%s' event %d: %.1f ms (cpu %.1f)\n", cls, qPrintable(name), type, ms, cpu);
        --depth;
        return ok;
    }
};

class StallWatch {
public:
    StallWatch()
    {
        clock.start();
        timer.setInterval(5);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            timespec ts;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            const qint64 cpu = qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            // The GUI thread's own work in a gap, apart from time lost to other processes.
            rusage ru;
            getrusage(RUSAGE_THREAD, &ru);
            if (getenv("QW_DIAG") && cpu - lastCpu > 20000000)
                std::fprintf(stderr, "GAP %s %.1f ms cpu %.1f faults %ld\n", g_phase, (now - last) / 1e6, (cpu - lastCpu) / 1e6, ru.ru_minflt - lastFaults);
            lastFaults = ru.ru_minflt;
            if (getenv("QW_DIAG") && cpu - lastCpu > 20000000)
                std::fprintf(stderr, "%s", qPrintable(g_events));
            g_events.clear();
            if (lastCpu > 0 && cpu - lastCpu > longestBusy) {
                longestBusy = cpu - lastCpu;
                busyPhase = g_phase;
            }
            lastCpu = cpu;
            last = now;
        });
        last = clock.nsecsElapsed();
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        lastCpu = qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        timer.start();
    }
    double longestMs() const { return longest / 1e6; }
    double longestBusyMs() const { return longestBusy / 1e6; }

private:
    QElapsedTimer clock;
    QTimer timer;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 lastCpu = 0;
    qint64 longestBusy = 0;
    long lastFaults = 0;
public:
    const char* busyPhase = "";
};
struct Sync {
    const char* what; QElapsedTimer t; double c0;
    Sync(const char* w) : what(w), c0(threadCpuMs()) { t.start(); }
    ~Sync() { g_events += QString::asprintf("   SYNC %s: %.1f ms (cpu %.1f)\n", what, t.nsecsElapsed() / 1e6, threadCpuMs() - c0); }
};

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
    TimedApp app(argc, argv);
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
    render::CurvedMprResult full;
    std::printf("full_rebuild: %.0f ms\n", medianMs(5, [&] {
                    full = render::CurvedMprRenderer::render(*volume, curve, 100, step, 300, 800, 0, 0, 0,
                                                             render::CurvedMprSlabMode::Maximum, 0, false);
                }));
    std::printf("panoramic_rebuild: %.0f ms\n", medianMs(3, [&] {
                    render::CurvedMprRenderer::render(*volume, curve, 100, step, 300, 800, 0, 0, 25,
                                                      render::CurvedMprSlabMode::Maximum, 0, false);
                }));

    // The same points through vtkProbeFilter: every pixel's samples across a 5 mm slab.
    {
        const double slabMm = 5.0;
        render::CurvedMprResult slab;
        const double ours = medianMs(5, [&] {
            slab = render::CurvedMprRenderer::render(*volume, curve, 100, step, 300, 800, 0, 0, slabMm,
                                                     render::CurvedMprSlabMode::Mean, 0, false);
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
            if (getenv("QW_DIAG")) {
                render::setParallelThreadOverride(1);
                double best = 1e9;
                for (int k = 0; k < 15; ++k) {
                    const double c0 = threadCpuMs();
                    render::CurvedMprRenderer::render(*volume, curve, 100, step, 300, 800, 0, 0, slabMm,
                                                      render::CurvedMprSlabMode::Mean, 0, false);
                    best = std::min(best, threadCpuMs() - c0);
                }
                std::printf("slab5_one_thread_cpu: %.2f ms\n", best);
                render::setParallelThreadOverride(0);
                if (getenv("QW_SLAB_ONLY")) {
                    for (int k = 0; k < 3; ++k)
                        std::printf("slab5_again: %.1f ms\n", medianMs(5, [&] {
                            render::CurvedMprRenderer::render(*volume, curve, 100, step, 300, 800, 0, 0, slabMm,
                                                              render::CurvedMprSlabMode::Mean, 0, false);
                        }));
                    return 0;
                }
            }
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
    QElapsedTimer clock;
    clock.start();
    g_phase = "open";
    CurvedMprWindow* window;
    { Sync s("construct"); window = new CurvedMprWindow(volume, curve, 300, 800, nullptr, CurvedMprWindow::VesselAnalysis);
    window->resize(1400, 800); }
    { Sync s("show"); window->show(); }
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
    { Sync s("grab window"); window->grab(); }
    std::printf("open_curved: %.0f ms\n", clock.nsecsElapsed() / 1e6);

    // The middle point's handle dragged across the front view: each move a draft picture, painted;
    // the release asks for the full one.
    CurveEditorWidget* front = window->editor(1);
    CurveHandleItem* handle = front->handles().value(1);
    if (!handle) {
        std::fprintf(stderr, "no handle to drag\n");
        return 1;
    }
    g_phase = "drag";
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

    g_phase = "cross";
    CrossSectionPanel* panel = window->crossSectionPanel();
    std::printf("cross_sections: %.0f ms\n", medianMs(5, [&] {
                    panel->rebuild(*volume, window->lastResult(), 100.0, 40.0, 300, 800);
                    panel->grab();
                }));

    g_phase = "profile";
    clock.restart();
    VesselAnalysisWindow* profile;
    { Sync s("profile construct"); profile = new VesselAnalysisWindow(volume, window->points(), 300, 800, QStringLiteral("bench"));}
    { Sync s("profile show"); profile->show(); }
    if (!spinUntil([&] { return !profile->isBusy(); }, 60000))
        return 1;
    profile->chart()->grab();
    profile->summaryLabel()->grab();
    std::printf("profile_ready: %.0f ms\n", clock.nsecsElapsed() / 1e6);
    delete profile;
    std::printf("max_stall: %.0f ms\n", stalls->longestMs());
    std::printf("max_stall_gui_cpu: %.0f ms\n", stalls->longestBusyMs());
    std::fprintf(stderr, "max_stall_phase: %s\n", stalls->busyPhase);
    g_phase = "long";
    delete window;
    delete stalls;

    // The long curve: 480 mm zig-zag, 300 mm wide, 25 mm slab; the GUI thread must stay free.
    QList<std::array<double, 3>> longCurve;
    const double zLow = std::max(5.0, top - 200.0), zHigh = top;
    for (int i = 0; i <= 2; ++i)
        longCurve.append({i % 2 ? 70.0 : -70.0, -20.0 + 20.0 * i, i % 2 ? zHigh : zLow});
    stalls = new StallWatch;
    window = new CurvedMprWindow(volume, longCurve, 300, 800, nullptr, CurvedMprWindow::Panoramic);
    window->show();
    window->widthSlider()->setValue(300);
    spinUntil([&] { return !window->isRebuilding() && !window->lastResult().image.isNull(); }, 120000);
    std::printf("long_curve_length: %.0f mm\n", window->lastResult().curveLengthMm);
    std::printf("max_stall_long_curve: %.0f ms\n", stalls->longestMs());
    std::printf("max_stall_long_curve_gui_cpu: %.0f ms\n", stalls->longestBusyMs());
    delete window;
    delete stalls;
    return 0;
}
