// The 3D window driven as a user drives it, against VTK on the same volume, framing, size and
// sample spacing (VTK 9 in a child process).
// Usage: bench_vrt3d <folder of one CT series> | <slices>x<size> (a body-like CT written to a
// temporary folder). Run under xvfb-run -a -s "-screen 0 1920x1080x24".
// bench_vrt3d --settle <series> [threads] [renders]: only the full CPU picture of the window's
// first view, rendered again and again (for profiling, and as a figure per thread count that a
// busy machine shifts less than the window's).
#include "BenchMachine.h"
#include "BenchLoop.h"
#include "BenchStepNames.h"
#include "render/VolumeCache.h"
#include "render/VolumeCameraState.h"
#include "render/VolumeRenderer.h"
#include "render/VolumeViewPreset.h"
#include "render/render.h"
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/VtkReference.h"
#include "vrt3d/AirMaskCache.h"
#include "vrt3d/GlVolumeRenderWidget.h"
#include "vrt3d/VolumeRenderWidget.h"
#include "vrt3d/Vrt3DWindow.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

// The longest gap between ticks of a 5 ms timer while armed.
struct StallWatch {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    bool armed = false;
    StallWatch()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            if (armed)
                worst = std::max(worst, now - last);
            last = now;
        });
        clock.start();
        timer.start();
    }
    void arm(bool on)
    {
        last = clock.elapsed();
        armed = on;
    }
};

// Frames of the CPU view: paints that show a new picture.
struct PaintCounter : QObject {
    int paints = 0;
    qint64 lastKey = 0;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Paint)
            return false;
        if (auto* cpu = qobject_cast<VolumeRenderWidget*>(o)) {
            const qint64 key = cpu->currentImage().cacheKey();
            if (key == lastKey)
                return false;
            lastKey = key;
        }
        ++paints;
        return false;
    }
};

using benchloop::spinUntil;

using BenchApp = benchloop::StepNamingApp;

// Drags across the view for `ms`, one move every 4 ms; new pictures per second (the OpenGL view
// presents its frames itself, outside paint events: its own count is used).
double dragFps(QWidget* view, int ms)
{
    PaintCounter counter;
    view->installEventFilter(&counter);
    auto* gl = qobject_cast<GlVolumeRenderWidget*>(view);
    const int presentedBefore = gl ? gl->framesPresented() : 0;
    const QPoint c(view->width() / 2, view->height() / 2);
    QTest::mousePress(view, Qt::LeftButton, {}, c);
    QElapsedTimer t;
    t.start();
    int i = 0;
    while (t.elapsed() < ms) {
        const double a = i++ * 0.05;
        QTest::mouseMove(view, c + QPoint(int(80 * std::sin(a)), int(40 * std::cos(a))));
        QElapsedTimer step;
        step.start();
        while (step.elapsed() < 4)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    const int frames = gl ? gl->framesPresented() - presentedBefore : counter.paints;
    const double fps = frames * 1000.0 / double(t.elapsed());
    view->removeEventFilter(&counter);
    return fps;
}

QStringList seriesFiles(const QString& arg, QTemporaryDir& dir)
{
    QStringList files;
    const QStringList parts = arg.split(QLatin1Char('x'));
    if (parts.size() == 2 && parts[0].toInt() > 0) {
        fixtures::SeriesPlan plan;
        plan.slices = parts[0].toInt();
        plan.rows = plan.columns = parts[1].toInt();
        plan.rowSpacing = plan.columnSpacing = 0.7;
        plan.sliceThickness = plan.sliceSpacing = 1.0;
        plan.rescaleIntercept = -1024.0;
        const int n = plan.rows;
        plan.pixel = [n](int x, int y, int z) {
            const double cx = x - n / 2.0, cy = y - n / 2.0;
            if (std::sqrt(cx * cx / 1.2 + cy * cy) > n * 0.42)
                return 24;
            const double sx = cx, sy = cy - n * 0.22;
            if (sx * sx + sy * sy < (n * 0.05) * (n * 0.05))
                return 1024 + 700 + (z % 7) * 10;
            const double lx = std::abs(cx) - n * 0.18, ly = cy + n * 0.05;
            if (lx * lx + ly * ly < (n * 0.1) * (n * 0.1))
                return 1024 - 850;
            return 1024 + 40 + ((x * 7 + y * 13 + z) % 21) - 10;
        };
        return fixtures::writeSeries(dir.path(), plan, QStringLiteral("CT")).files;
    }
    QDirIterator it(arg, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// The full picture the window settles on after opening (front view, "Кости", 420 px), timed.
int settleOnly(const QList<db::InstanceRow>& rows, int threads, int renders)
{
    QList<render::MprSliceInput> inputs;
    for (const db::InstanceRow& r : rows)
        inputs << render::sliceInputFromRow(r, false);
    QString error;
    const auto volume = std::make_shared<const render::MprVolume>(render::VolumeCache::getOrBuildMprVolume(inputs, &error));
    if (!volume->isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    render::VolumeRenderParams p;
    render::viewPresetRotation(render::ViewFront, &p.rotation);
    p.zoom = 0.6;
    p.compositeMode = 1;
    p.preset = render::vrtPresets().first();
    p.imageSize = 420;
    p.steps = 220;
    p.highQuality = true;
    render::setParallelThreadOverride(threads);
    std::vector<double> ms;
    for (int i = 0; i < renders + 1; ++i) {
        QElapsedTimer t;
        t.start();
        const QImage image = render::VolumeRenderer::render(*volume, p);
        if (i > 0) // the first one also makes the block ranges, once per volume
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("settle_render_%dt: %.1f ms (median of %d, best %.1f)\n", render::parallelThreadCount(),
                ms[ms.size() / 2], int(ms.size()), ms.front());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    BenchApp app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // lines show as they come, also into a file
    if (argc >= 3 && QByteArray(argv[1]) == "--settle") {
        QTemporaryDir settleDir;
        const QList<db::InstanceRow> rows
            = testsupport::archiveRows(seriesFiles(QString::fromLocal8Bit(argv[2]), settleDir));
        if (rows.isEmpty())
            return 1;
        return settleOnly(rows, argc >= 4 ? std::atoi(argv[3]) : 0, argc >= 5 ? std::max(1, std::atoi(argv[4])) : 5);
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <series folder> | <slices>x<size>\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    const QList<db::InstanceRow> rows = testsupport::archiveRows(seriesFiles(QString::fromLocal8Bit(argv[1]), dir));
    if (rows.isEmpty()) {
        std::fprintf(stderr, "no series\n");
        return 1;
    }
    // Warm the file cache, then forget the volume: the window builds it again.
    {
        QList<render::MprSliceInput> inputs;
        for (const db::InstanceRow& r : rows)
            inputs << render::sliceInputFromRow(r, false);
        QString error;
        render::VolumeCache::getOrBuildMprVolume(inputs, &error);
        render::VolumeCache::clearForTesting();
    }
    StallWatch stalls;

    QElapsedTimer open;
    open.start();
    auto* window = new Vrt3DWindow(rows, QStringLiteral("Bench"), nullptr, 40, 400, QStringLiteral("bench"));
    window->resize(1920, 1080);
    window->show();
    VolumeRenderWidget* cpu = window->cpuView();
    if (!spinUntil([&] { return !cpu->currentImage().isNull(); }, 60000)) {
        std::fprintf(stderr, "no picture\n");
        return 1;
    }
    std::printf("open_to_picture: %lld ms\n", open.elapsed());
    spinUntil([&] { return !cpu->isRendering(); }, 60000);
    const std::shared_ptr<const render::MprVolume> volume = window->volume();
    std::printf("volume: %dx%dx%d\n", volume->width, volume->height, volume->depth);

    stalls.arm(true);
    const double cpuFps = dragFps(cpu, 3000);
    // From the release to the full picture; then twice more at the same camera (a press and a
    // release where the drag ended), and the median of the three, as VTK's figure is a mean of
    // repeats: one settle alone swings by a third.
    const QPoint at = cpu->mapFromGlobal(QCursor::pos());
    std::vector<double> settles;
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            QTest::mousePress(cpu, Qt::LeftButton, {}, at);
        QElapsedTimer settle;
        settle.start();
        QTest::mouseRelease(cpu, Qt::LeftButton, {}, at);
        spinUntil([&] { return !cpu->isRendering(); }, 60000);
        settles.push_back(double(settle.nsecsElapsed()) / 1e6);
    }
    std::printf("# settles: %.0f, %.0f, %.0f ms\n", settles[0], settles[1], settles[2]);
    std::sort(settles.begin(), settles.end());
    const double settleMs = settles[1];
    std::printf("drag_fps: %.1f frames/s\n", cpuFps);
    const QString shots = qEnvironmentVariable("QW_BENCH_SHOTS"); // a folder for screenshots, if set
    if (!shots.isEmpty())
        window->grab().save(shots + QStringLiteral("/vrt3d_cpu.png"));

    // VTK's fixed-point CPU caster, same camera, 420 px, same sample spacing.
    const render::VolumeRenderParams p = cpu->renderParams();
    const render::VolumeCameraBasis basis = render::volumecamera::basis(p.rotation);
    const double radius = render::volumecamera::volumeRadiusMm(volume->width, volume->height, volume->depth,
                                                               volume->spacingX, volume->spacingY, volume->spacingZ);
    render::VolumeRenderParams full = p;
    full.imageSize = 420;
    full.steps = 220;
    full.highQuality = true;
    vtkref::Request request;
    request.forward = basis.forward;
    request.up = basis.up;
    request.halfSideMm = radius * std::max(p.zoom, 0.1);
    request.size = 420;
    request.composite = true;
    request.preset = p.preset;
    request.sampleDistanceMm = 2.4 * radius / render::VolumeRenderer::effectiveSteps(*volume, full);
    request.repeats = 3;
    stalls.arm(false);
    const vtkref::Result vtkCpu = vtkref::render(*volume, request);
    if (!vtkCpu.error.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(vtkCpu.error));
    else
        std::printf("settle_vs_vtk: %.2f x (%.0f ms against %.0f ms)\n", settleMs / (vtkCpu.repeatSeconds * 1000.0),
                    settleMs, vtkCpu.repeatSeconds * 1000.0);

    // The same full picture with eight threads spinning beside it, as on a busy workstation, and
    // VTK's under the same load: the picture straight from the ray caster, the mean of three.
    {
        std::atomic<bool> stop{false};
        std::vector<std::thread> busy;
        for (int i = 0; i < 8; ++i)
            busy.emplace_back([&stop] {
                unsigned long spins = 0;
                while (!stop.load(std::memory_order_relaxed))
                    ++spins;
                return spins;
            });
        render::VolumeRenderer::render(*volume, full); // its block ranges are made by now; one more warm-up
        QElapsedTimer loaded;
        loaded.start();
        const int renders = 3;
        for (int i = 0; i < renders; ++i)
            render::VolumeRenderer::render(*volume, full);
        const double loadedMs = double(loaded.nsecsElapsed()) / 1e6 / renders;
        const vtkref::Result vtkLoaded = vtkref::render(*volume, request);
        stop = true;
        for (std::thread& t : busy)
            t.join();
        if (!vtkLoaded.error.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(vtkLoaded.error));
        else
            std::printf("settle_vs_vtk_loaded: %.2f x (%.0f ms against %.0f ms)\n",
                        loadedMs / (vtkLoaded.repeatSeconds * 1000.0), loadedMs, vtkLoaded.repeatSeconds * 1000.0);
    }

    stalls.arm(true);
    QElapsedTimer air;
    air.start();
    for (const render::TransferFunctionPreset& preset : render::vrtPresets())
        if (preset.name == QStringLiteral("Воздух/лёгкие"))
            window->applyPreset(preset);
    spinUntil([&] { return cpu->renderParams().outsideMask && !cpu->isRendering(); }, 60000);
    std::printf("air_preset: %lld ms\n", air.elapsed());
    std::printf("max_stall_cpu: %lld ms\n", stalls.worst);
    const qint64 cpuStall = stalls.worst;

    // The OpenGL page at 700 px: its set-up and upload are not counted as stalls.
    stalls.arm(false);
    window->applyPreset(render::vrtPresets().first());
    window->cpuModeAction()->setChecked(false);
    GlVolumeRenderWidget* gpu = window->gpuView();
    spinUntil([&] { return gpu->isDeviceReady(); }, 60000);
    const int chrome = window->height() - gpu->height();
    window->resize(900, 700 + chrome);
    spinUntil([&] { return gpu->height() == 700; }, 10000);
    spinUntil([&] { return gpu->emptySpaceReady(); }, 60000); // the steady state, as VTK's repeats
    gpu->grabFrame();
    QElapsedTimer frame;
    frame.start();
    const int frames = 2;
    for (int i = 0; i < frames; ++i)
        gpu->grabFrame();
    const double gpuMs = double(frame.nsecsElapsed()) / 1e6 / frames;
    request.size = 700;
    request.gpu = true;
    request.repeats = 2;
    const render::VolumeCameraBasis gb = render::volumecamera::basis(gpu->cameraState().rotation);
    request.forward = gb.forward;
    request.up = gb.up;
    request.halfSideMm = radius * gpu->cameraState().zoom;
    request.preset = render::vrtPresets().first();
    request.sampleDistanceMm = 0.5 * std::min({volume->spacingX, volume->spacingY, volume->spacingZ});
    const vtkref::Result vtkGpu = vtkref::render(*volume, request);
    if (!vtkGpu.error.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(vtkGpu.error));
    else
        std::printf("gpu_frame_vs_vtk: %.2f x (%.0f ms against %.0f ms)\n", gpuMs / (vtkGpu.repeatSeconds * 1000.0),
                    gpuMs, vtkGpu.repeatSeconds * 1000.0);
    if (!shots.isEmpty())
        gpu->grabFrame().save(shots + QStringLiteral("/vrt3d_gpu.png"));
    stalls.worst = 0;
    stalls.arm(true);
    app.armed = true;
    const double gpuFps = dragFps(gpu, 3000);
    app.armed = false;
    QTest::mouseRelease(gpu, Qt::LeftButton, {}, gpu->mapFromGlobal(QCursor::pos()));
    std::printf("gpu_drag_fps: %.1f frames/s\n", gpuFps);
    std::printf("max_stall_gpu: %lld ms\n", stalls.worst);
    std::printf("max_stall: %lld ms\n", std::max(cpuStall, stalls.worst));
    std::printf("air_mask_computations: %d\n", AirMaskCache::instance()->computationsStarted());
    delete window;
    return 0;
}
