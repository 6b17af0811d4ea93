// The virtual-endoscopy window at 1150 x 750 under a real X server (xvfb-run): time from the
// constructor to the first endoscopic frame, flight frame rate, the settled full frame, a 3D click
// to the new path, cleansing, video recording, and the longest GUI-thread stall.
// Usage: bench_endoscopy_window [chest|colon|both|<series folder> <seed x,y,z mm>] [W H D]
// (synthetic scenes default to 512 x 512 x 400 for the chest and 512 x 512 x 500 for the colon)
#include "BenchMachine.h"
#include "BenchLoop.h"
#include "BenchStepNames.h"
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/SyntheticAirways.h"

#include "analysis/AirwayLumenGraph.h"
#include "analysis/EndoscopyPath.h"
#include "render/VolumeCache.h"
#include "vrt3d/GlVolumeRenderWidget.h"
#include "vrt3d/EndoscopyWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <sys/resource.h>
#include <cstdio>
#include <functional>

namespace {

// GUI-thread events of 5 ms or more since the stall watch's last tick, and the time of all
// events in that span: a gap longer than its events was spent outside them (in the event
// dispatcher, or the thread was not running).
QStringList g_stepsSinceTick;
qint64 g_eventNsSinceTick = 0;

struct StallWatch {
    QTimer timer;
    QElapsedTimer clock;
    bool armed = false;
    qint64 worst = 0;
    const char* phase = "";      // what the benchmark is doing
    const char* worstPhase = ""; // what it was doing at the longest gap
    QString worstSteps;          // the events of 5 ms or more in that gap
    qint64 worstEventMs = 0;     // the time of all events in it
    StallWatch()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 gap = clock.restart();
            if (armed && gap > worst) {
                worst = gap;
                worstPhase = phase;
                worstSteps = g_stepsSinceTick.join(QStringLiteral(", "));
                worstEventMs = g_eventNsSinceTick / 1000000;
            }
            g_stepsSinceTick.clear();
            g_eventNsSinceTick = 0;
        });
        clock.start();
        timer.start();
    }
    void arm(bool on)
    {
        clock.restart();
        armed = on;
    }
};


double processCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

using BenchApp = benchloop::StepNamingApp;

BenchApp* benchApp() { return static_cast<BenchApp*>(QCoreApplication::instance()); }

using benchloop::spinUntil;

using benchloop::spinFor;

QList<db::InstanceRow> writeScene(const render::MprVolume& v, const QString& dir)
{
    const fixtures::SeriesPlan plan = testsupport::seriesPlanOf(v);
    return testsupport::archiveRows(fixtures::writeSeries(dir, plan).files);
}

int runScene(const QString& name, const QList<db::InstanceRow>& rows, const std::array<double, 3>& seed)
{
    std::printf("# %s: %d slices\n", qPrintable(name), int(rows.size()));
    std::fflush(stdout);
    render::VolumeCache::clearForTesting();
    analysis::clearAirwayGraphCache();
    StallWatch stalls;
    QElapsedTimer t;
    t.start();
    auto* w = new EndoscopyWindow(rows, seed, 40, 400, name);
    w->resize(1150, 750);
    w->show();
    // The view presents its frames itself; a native surface gets no reliable paint events.
    const auto presented = [w] { return w->view()->framesPresented(); };
    qint64 volumesMs = -1;
    const auto volumes = QObject::connect(w, &EndoscopyWindow::volumesReady, [&] { volumesMs = t.elapsed(); });
    bool ok = false, finished = false;
    const auto once = QObject::connect(w, &EndoscopyWindow::pathBuildFinished, [&](bool r) {
        ok = r;
        finished = true;
    });
    if (!spinUntil([&] { return finished; }, 300000) || !ok) {
        std::fprintf(stderr, "no path for %s\n", qPrintable(name));
        delete w;
        return 1;
    }
    QObject::disconnect(once);
    const int before = presented();
    spinUntil([&] { return presented() > before; }, 30000);
    QObject::disconnect(volumes);
    // The window says its volumes are ready once the view has the render volume; the first path
    // is traced beside that.
    std::printf("# volumes built: %lld ms\n", volumesMs);
    std::printf("path_ready: %lld ms (%d samples)\n", t.elapsed(), int(w->pathSamples().size()));
    stalls.arm(true);
    benchApp()->armed = true;

    // Flight forward for three seconds (or to the end). The view draws one frame per camera move
    // on the next turn of the event loop, so moves per second are its frames per second.
    QPushButton* fly = w->button(QStringLiteral("▶ Полёт"));
    w->speedSlider()->setValue(6);
    int moves = 0;
    const auto counting = QObject::connect(w->positionSlider(), &QSlider::valueChanged, [&] { ++moves; });
    t.restart();
    stalls.phase = "flight";
    fly->setChecked(true);
    spinUntil([&] { return t.elapsed() >= 3000 || !w->button(QStringLiteral("⏸ Пауза")); }, 3000);
    const double fps = moves * 1000.0 / double(t.elapsed());
    QObject::disconnect(counting);
    if (QWidget* box = QApplication::activeModalWidget())
        box->close(); // the end-of-path question
    if (QPushButton* pause = w->button(QStringLiteral("⏸ Пауза")))
        pause->setChecked(false);
    std::printf("flight_fps: %.1f frames/s\n", fps);
    spinFor(500);

    // The full frame once the camera stands still, drawn at once by the benchmark's own captures:
    // not a stall of the window.
    stalls.arm(false);
    benchApp()->armed = false;
    double settled = 1e9, settledCpu = 1e9;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer f;
        f.start();
        const double cpu0 = processCpuMs();
        w->view()->grabFrame();
        settled = std::min(settled, f.nsecsElapsed() / 1e6);
        settledCpu = std::min(settledCpu, processCpuMs() - cpu0);
    }
    std::printf("settled_frame: %.0f ms\n", settled);
    // Processor time of all the program's threads (the rasteriser's included): the frame's work,
    // which a busy machine stretches less than the wall-clock figure.
    std::printf("# settled_frame processor time: %.0f ms\n", settledCpu);
    // The same without crossing empty blocks in one go, for comparison under the same load.
    w->view()->setEmptySpaceSkipping(false);
    double stepped = 1e9;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer f;
        f.start();
        w->view()->grabFrame();
        stepped = std::min(stepped, f.nsecsElapsed() / 1e6);
    }
    w->view()->setEmptySpaceSkipping(true);
    std::printf("# settled_frame without block skipping: %.0f ms\n", stepped);
    stalls.arm(true);
    benchApp()->armed = true;

    // A click 20 mm ahead in the lumen: the camera moves there on a new path.
    const GlVolumePerspectiveView& inside = w->view()->perspective();
    const QVector3D camera = inside.cameraPosMm();
    QVector3D hit;
    if (!inside.rayMarchToSurface(camera, inside.perspectiveViewDirection(), &hit, 40.0f))
        hit = camera + 20.0f * inside.perspectiveViewDirection();
    finished = false;
    const auto nav = QObject::connect(w, &EndoscopyWindow::pathBuildFinished, [&](bool) { finished = true; });
    stalls.phase = "navigation";
    t.restart();
    w->onNavigateRequested(hit, camera);
    if (t.elapsed() > 40)
        std::printf("# step %lld ms: the navigation call itself\n", t.elapsed());
    spinUntil([&] { return finished; }, 60000);
    std::printf("# navigate: path built after %lld ms\n", t.elapsed());
    const int navFrames = presented();
    spinUntil([&] { return presented() > navFrames; }, 10000);
    std::printf("navigate: %lld ms\n", t.elapsed());
    QObject::disconnect(nav);

    // Cleansing: toggle to the cleansed picture on its new path.
    bool cleansed = false;
    finished = false;
    qint64 cleansedMs = -1;
    const auto c1 = QObject::connect(w, &EndoscopyWindow::cleansingFinished, [&](bool) {
        cleansed = true;
        cleansedMs = t.elapsed();
    });
    const auto c2 = QObject::connect(w, &EndoscopyWindow::pathBuildFinished, [&](bool) { finished = true; });
    stalls.phase = "cleansing";
    t.restart();
    for (QCheckBox* b : w->findChildren<QCheckBox*>())
        if (b->text() == QStringLiteral("Электронная очистка"))
            b->setChecked(true);
    if (t.elapsed() > 40)
        std::printf("# step %lld ms: the cleansing toggle itself\n", t.elapsed());
    spinUntil([&] { return cleansed && (finished || w->pathSamples().size() < 2); }, 120000);
    const int cleanFrames = presented();
    spinUntil([&] { return presented() > cleanFrames; }, 10000);
    std::printf("# cleansed volumes in: %lld ms\n", cleansedMs);
    std::printf("cleansing: %lld ms\n", t.elapsed());
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    const qint64 stall = stalls.worst;

    // A video of the last 60 samples with the slices strip; recording is not a stall.
    stalls.arm(false);
    benchApp()->armed = false;
    QTemporaryDir out;
    bool recorded = false;
    int frames = 0;
    const auto v1 = QObject::connect(w, &EndoscopyWindow::videoFinished, [&](bool, bool, const QString&) { recorded = true; });
    w->positionSlider()->setValue(std::max(0, w->positionSlider()->maximum() - 60));
    const analysis::FlythroughPlan plan = analysis::planFlythrough(
        int(w->pathSamples().size()), w->positionSlider()->maximum(), w->positionSlider()->value(), true, 25, w->stepLength());
    frames = plan.frames;
    t.restart();
    w->startRecording(out.filePath(QStringLiteral("v.mp4")), 25, true, true);
    spinUntil([&] { return recorded; }, 300000);
    std::printf("video_fps: %.1f frames/s (%d frames)\n", frames * 1000.0 / double(std::max<qint64>(t.elapsed(), 1)),
                frames);
    QObject::disconnect(v1);
    std::printf("max_stall: %lld ms\n", stall);
    std::printf("# max_stall during the %s: %lld ms of it in events (%s)\n", stalls.worstPhase, stalls.worstEventMs,
                qPrintable(stalls.worstSteps));
    std::fflush(stdout);
    delete w;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    BenchApp app(argc, argv);
    app.onEvent = [](qint64 ns, int type, const QString& receiver) {
        g_eventNsSinceTick += ns;
        if (ns >= 5'000'000)
            g_stepsSinceTick << QStringLiteral("%1 ms event %2 to %3").arg(ns / 1'000'000).arg(type).arg(receiver);
    };
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("both");
    int size[3] = {512, 512, 0};
    int next = 2;
    if (QFileInfo(what).isDir()) {
        if (argc < 3) {
            std::fprintf(stderr, "usage: bench_endoscopy_window <series folder> <seed x,y,z mm>\n");
            return 2;
        }
        const QStringList parts = QString::fromLocal8Bit(argv[2]).split(',');
        QStringList files;
        for (const QFileInfo& f : QDir(what).entryInfoList(QDir::Files, QDir::Name))
            files << f.absoluteFilePath();
        return runScene(QFileInfo(what).fileName(), testsupport::archiveRows(files),
                        {parts.value(0).toDouble(), parts.value(1).toDouble(), parts.value(2).toDouble()});
    }
    if (argc >= next + 3)
        for (int i = 0; i < 3; ++i)
            size[i] = std::atoi(argv[next + i]);
    int failures = 0;
    if (what == QStringLiteral("chest") || what == QStringLiteral("both")) {
        const int d = size[2] > 0 ? size[2] : 400;
        QTemporaryDir dir;
        QList<db::InstanceRow> rows;
        std::array<double, 3> seed{};
        {
            const render::MprVolume v = testsupport::chestLikeVolume(size[0], size[1], d);
            seed = {size[0] * v.spacingX / 2, size[1] * v.spacingY / 2 - 24, (d - 1) * v.spacingZ * 0.8};
            rows = writeScene(v, dir.path());
        }
        failures += runScene(QStringLiteral("chest"), rows, seed);
    }
    if (what == QStringLiteral("colon") || what == QStringLiteral("both")) {
        const int d = size[2] > 0 ? size[2] : 500;
        QTemporaryDir dir;
        QList<db::InstanceRow> rows;
        std::array<double, 3> seed{};
        {
            const render::MprVolume v = testsupport::colonLikeVolume(size[0], size[1], d);
            // In the ascending segment's air, above its fluid.
            const double cx = size[0] * v.spacingX / 2, rx = size[0] * v.spacingX * 0.45;
            seed = {cx - rx * 0.6, size[1] * v.spacingY / 2 - 10, (d - 1) * v.spacingZ * 0.5};
            rows = writeScene(v, dir.path());
        }
        failures += runScene(QStringLiteral("colon"), rows, seed);
    }
    return failures;
}
