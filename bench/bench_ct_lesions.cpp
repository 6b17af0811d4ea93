// The lesion windows on a CT series: the sampler's lesion search against scipy's labelling of
// the same mask, the decode floor of a series on the pool, the three series passes with a region
// drawn through the panel on every slice, the stone highlight of one slice with eight stones,
// and the longest stall of the GUI thread while the passes run.
// Usage: bench_ct_lesions <CT series folder> (offscreen; make one with make_ct_series)
//        bench_ct_lesions <CT series folder> --shots <folder>: each window with a region dragged by
//        mouse events and its report, saved as pictures (run under xvfb-run to see real windows).
#include "BenchMachine.h"
#include "BenchLoop.h"
#include "support/ArchiveRows.h"

#include "analysis/AnalysisWindowKit.h"
#include "analysis/CalciumScoring.h"
#include "analysis/HematomaVolume.h"
#include "analysis/RunGroups.h"
#include "analysis/StoneMeasures.h"
#include "analysis/CoronaryCalciumWindow.h"
#include "analysis/HematomaVolumeWindow.h"
#include "analysis/StoneAnalysisWindow.h"
#include "render/RawPixelSampler.h"
#include "viewport/MeasurementController.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <time.h>

namespace {

// Processor time of the process so far, all threads.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The best time of runs; the first run's goes to *first when given.
double bestOf(int runs, const std::function<void()>& work, double* first = nullptr)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        const double ms = t.nsecsElapsed() / 1e6;
        if (i == 0 && first)
            *first = ms;
        best = std::min(best, ms);
    }
    return best;
}

QPushButton* button(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

void drawEverywhere(ImageViewportWidget* panel, int slices, const QRectF& rect)
{
    MeasurementController* c = panel->measurementController();
    for (int i = 0; i < slices; ++i) {
        panel->showSlice(i);
        c->begin(rect.topLeft());
        c->update(rect.bottomRight());
        c->finish(rect.bottomRight());
    }
}


// A window shown, marking on, set up, with the region drawn through the panel on every slice.
template <typename Window>
void prepareWindow(Window* w, const QString& mark, int slices, const QRectF& region,
                   const typename std::common_type<std::function<void(Window*)>>::type& setUp = nullptr)
{
    w->show();
    button(w, mark)->setChecked(true);
    if (setUp)
        setUp(w);
    drawEverywhere(w->viewport(), slices, region);
}

// Counts the paint events of the widgets of one top-level window.
class WindowPaints : public QObject {
public:
    QWidget* window = nullptr;
    int paints = 0;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && window && window->isVisible() && o->isWidgetType()
            && static_cast<QWidget*>(o)->window() == window)
            ++paints;
        return false;
    }
};

constexpr int kPassRuns = 3;

struct PassFigures {
    double bestMs = 1e300;  // click to the report painted
    double firstMs = 0.0;   // the same for the first run, which makes the report dialog
    double poolMs = 0.0;    // click to the loop seeing the pass no longer running, in the best run
    double cpuMs = 1e300;   // processor time of the process in the best run
    double stallMs = 0.0;   // the longest stall of the GUI thread over all runs
};

// Clicks the compute button kPassRuns times with the file cache cleared; each run ends when the
// report is painted (the dialog is hidden between runs, so each must show and paint it again).
template <typename Window>
PassFigures timePass(Window* w, const QString& compute, benchloop::StallWatch& watch)
{
    PassFigures f;
    WindowPaints paints;
    qApp->installEventFilter(&paints);
    for (int run = 0; run < kPassRuns; ++run) {
        if (w->reportDialog())
            w->reportDialog()->hide();
        render::RawPixelSampler::clearCache();
        QElapsedTimer clock;
        double poolMs = 0.0, cpuStart = 0.0;
        // Hidden until the pass ends; the first run makes it (and readies it off screen) on the click.
        paints.window = w->reportDialog();
        paints.paints = 0;
        const double ms = benchloop::runWatched(watch,
            [&] {
                clock.start();
                cpuStart = cpuMs();
                button(w, compute)->click();
            },
            [&] {
                if (poolMs == 0.0 && !w->isComputing())
                    poolMs = clock.nsecsElapsed() / 1e6;
                if (!paints.window)
                    paints.window = w->reportDialog();
                return paints.paints > 0;
            });
        const double cpu = cpuMs() - cpuStart;
        if (run == 0)
            f.firstMs = ms;
        if (ms < f.bestMs) {
            f.bestMs = ms;
            f.poolMs = poolMs;
            f.cpuMs = cpu;
        }
        f.stallMs = std::max(f.stallMs, watch.longestMs());
    }
    qApp->removeEventFilter(&paints);
    return f;
}

// A left-button drag between two image pixels, as the mouse does it.
void dragOnPanel(ImageViewportWidget* panel, QPointF from, QPointF to)
{
    QGraphicsView* view = panel->graphicsView();
    QWidget* viewport = view->viewport();
    const auto send = [viewport](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(viewport, &e);
    };
    const QPoint a = view->mapFromScene(from), b = view->mapFromScene(to);
    send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    for (int k = 1; k <= 4; ++k)
        send(QEvent::MouseMove, a + (b - a) * k / 4, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
}

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Opens one window, drags a region on two slices, shoots the window, computes, shoots the report.
template <typename Window>
int shoot(Window* w, const QString& name, const QString& mark, const QString& compute, const QRectF& region,
          int sliceA, int sliceB, const QDir& out, const std::function<void(Window*)>& prepare)
{
    w->resize(1280, 900);
    w->show();
    settle(300);
    if (prepare)
        prepare(w);
    button(w, mark)->setChecked(true);
    for (int slice : {sliceB, sliceA}) {
        w->viewport()->showSlice(slice);
        settle(100);
        dragOnPanel(w->viewport(), region.topLeft(), region.bottomRight());
    }
    settle(900); // the outline poll and the highlight
    w->grab().save(out.filePath(name + QStringLiteral("_window.png")));
    button(w, compute)->click();
    QElapsedTimer t;
    t.start();
    while (!(w->reportDialog() && w->reportDialog()->isVisible()) && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!w->reportDialog()) {
        std::fprintf(stderr, "%s: no report\n", qPrintable(name));
        return 1;
    }
    settle(400);
    w->reportDialog()->grab().save(out.filePath(name + QStringLiteral("_report.png")));
    w->grab().save(out.filePath(name + QStringLiteral("_after.png")));
    std::printf("%s: %d measurements, pictures in %s\n", qPrintable(name), w->viewport()->measurementController()->count(),
                qPrintable(out.path()));
    delete w;
    return 0;
}

int shots(const QList<db::InstanceRow>& rows, const QDir& out)
{
    render::RawPixelSampler sampler;
    sampler.load(rows[0].filePath, rows[0].frameIndex);
    const double cx = sampler.width / 2.0, cy = sampler.height / 2.0;
    const int n = int(rows.size()), a = n / 2, b = std::min(n - 1, n / 2 + 3);
    const QRectF spine(cx - 40, cy + 0.22 * sampler.height - 40, 80, 80);
    const QRectF body(cx - 90, cy - 90, 180, 180);
    int failed = 0;
    failed += shoot<CoronaryCalciumWindow>(new CoronaryCalciumWindow(rows, a, QStringLiteral("КТ грудь"), nullptr, 40, 400),
                                           QStringLiteral("calcium"), QStringLiteral("Обводить очаги"),
                                           QStringLiteral("Пересчитать"), spine, a, b, out, nullptr);
    failed += shoot<HematomaVolumeWindow>(
        new HematomaVolumeWindow(rows, a, QStringLiteral("КТ голова"), nullptr, 40, 80), QStringLiteral("hematoma"),
        QStringLiteral("Обводить гематому"), QStringLiteral("Рассчитать объём"), body, a, b, out,
        [](HematomaVolumeWindow* w) {
            for (QDoubleSpinBox* box : w->findChildren<QDoubleSpinBox*>())
                if (box->toolTip().startsWith(QStringLiteral("Нижняя")))
                    box->setValue(30);
            for (QComboBox* box : w->findChildren<QComboBox*>())
                if (box->findText(QStringLiteral("Эллипс")) == 1)
                    box->setCurrentIndex(1);
        });
    failed += shoot<StoneAnalysisWindow>(new StoneAnalysisWindow(rows, a, QStringLiteral("КТ почки"), nullptr, 40, 400),
                                         QStringLiteral("stones"), QStringLiteral("Обводить камень"),
                                         QStringLiteral("Рассчитать"), spine, a, b, out, nullptr);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <CT series folder>\n", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    QStringList files;
    for (const QString& name : dir.entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    const QList<db::InstanceRow> rows = testsupport::archiveRows(files);
    if (rows.isEmpty()) {
        std::fprintf(stderr, "no series in %s\n", argv[1]);
        return 1;
    }
    const int n = int(rows.size());
    if (argc >= 4 && QString::fromLatin1(argv[2]) == QStringLiteral("--shots"))
        return shots(rows, QDir(QString::fromLocal8Bit(argv[3])));

    // ---- lesion search against scipy.ndimage.label of the same mask ----
    render::RawPixelSampler sampler;
    if (!sampler.load(rows[n / 2].filePath, rows[n / 2].frameIndex)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(rows[n / 2].filePath));
        return 1;
    }
    const double cx = sampler.width / 2.0, cy = sampler.height / 2.0, radius = 200.0, low = 130.0;
    QList<QPointF> polygon;
    for (int i = 0; i < 64; ++i)
        polygon << QPointF(cx + radius * std::cos(2 * M_PI * i / 64), cy + radius * std::sin(2 * M_PI * i / 64));
    QTemporaryDir tmp;
    auto writeMask = [&](const render::PixelMask& region, const QString& name) {
        QByteArray bytes(sampler.width * sampler.height, 0);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(region.bits[size_t(i)] && sampler.values[size_t(i)] >= low);
        QFile f(tmp.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    };
    render::PixelMask ellipseMask(sampler.width, sampler.height), polygonMask(sampler.width, sampler.height);
    ellipseMask.addEllipse(cx, cy, radius, radius);
    polygonMask.addPolygon(polygon);
    const QString ellipseFile = writeMask(ellipseMask, QStringLiteral("ellipse.u8"));
    const QString polygonFile = writeMask(polygonMask, QStringLiteral("polygon.u8"));
    int groups = 0;
    const double oursEllipse = bestOf(30, [&] {
        groups = int(sampler.findCalciumLesionsInEllipse(cx, cy, radius, radius, low, 1e300).size());
    });
    const double oursPolygon = bestOf(30, [&] { sampler.findCalciumLesionsInPolygon(polygon, low, 1e300); });
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral(R"(
import sys, time, numpy as np
from scipy import ndimage
w, h = int(sys.argv[1]), int(sys.argv[2])
for path in sys.argv[3:]:
    m = np.fromfile(path, dtype=np.uint8).reshape(h, w)
    best = 1e9
    for _ in range(30):
        t = time.perf_counter(); labels, count = ndimage.label(m); best = min(best, time.perf_counter() - t)
    print('%.6f %d' % (best * 1000.0, count))
)"),
                  QString::number(sampler.width), QString::number(sampler.height), ellipseFile, polygonFile});
    python.waitForFinished(120000);
    const QStringList lines = QString::fromLocal8Bit(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (lines.size() == 2) {
        const double scipyEllipse = lines[0].section(' ', 0, 0).toDouble();
        const double scipyPolygon = lines[1].section(' ', 0, 0).toDouble();
        std::printf("lesion_find_ellipse: %.3f ms (%d groups; scipy %.3f ms, %s groups)\n", oursEllipse, groups,
                    scipyEllipse, qPrintable(lines[0].section(' ', 1, 1)));
        std::printf("lesion_find_polygon: %.3f ms (scipy %.3f ms)\n", oursPolygon, scipyPolygon);
        std::printf("lesion_find_ratio: %.2f ellipse, %.2f polygon\n", oursEllipse / scipyEllipse,
                    oursPolygon / scipyPolygon);
    } else {
        std::printf("lesion_find_ratio: scipy did not run (%s)\n", qPrintable(python.readAllStandardError()));
    }

    // ---- decode floor: every slice on the pool, best of three like the passes (the files in the page cache) ----
    render::RawPixelSampler::clearCache();
    QList<int> all;
    for (int i = 0; i < n; ++i)
        all << i;
    // Processor time of the whole process as well: on a loaded machine the wall clock measures
    // the other programs, the processor time what the work itself costs.
    double floorCpu = 1e300, floorFirst = 0.0;
    const double decodeFloor = bestOf(kPassRuns, [&] {
        const double cpuStart = cpuMs();
        QtConcurrent::blockingMap(all, [&](int i) {
            render::RawPixelSampler s;
            s.load(rows[i].filePath, rows[i].frameIndex);
        });
        floorCpu = std::min(floorCpu, cpuMs() - cpuStart);
    }, &floorFirst);
    std::printf("decode_floor: %.1f ms (%d slices, best of %d, the first %.1f ms; processor %.0f ms)\n", decodeFloor, n,
                kPassRuns, floorFirst, floorCpu);
    // The same on the pool the passes run on.
    render::RawPixelSampler::clearCache();
    const double passPoolFloor = bestOf(kPassRuns, [&] {
        QtConcurrent::blockingMap(analysiswindows::slicePassPool(), all, [&](int i) {
            render::RawPixelSampler s;
            s.load(rows[i].filePath, rows[i].frameIndex);
        });
    });
    std::printf("decode_floor_pass_pool: %.1f ms (%d threads)\n", passPoolFloor,
                analysiswindows::slicePassPool()->maxThreadCount());
    // ---- one thread, per slice: decoding against counting (robust to a loaded machine) ----
    {
        const analysis::SliceRegions one{{true, {QPointF(cx - radius, cy - radius), QPointF(cx + radius, cy + radius)}, QStringLiteral("LAD")}};
        const int sample = std::min(n, 40);
        double decodeMs = 1e300, calciumMs = 1e300, bloodMs = 1e300, stoneListMs = 1e300, stoneSummaryMs = 1e300;
        std::vector<render::RawPixelSampler> loaded(static_cast<size_t>(sample));
        for (int round = 0; round < 3; ++round) {
            render::RawPixelSampler::clearCache();
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < sample; ++i)
                loaded[size_t(i)].load(rows[i].filePath, rows[i].frameIndex);
            decodeMs = std::min(decodeMs, t.nsecsElapsed() / 1e6 / sample);
            t.restart();
            for (int i = 0; i < sample; ++i)
                analysis::coronaryLesionScoresOnSlice(loaded[size_t(i)], one, 0.25);
            calciumMs = std::min(calciumMs, t.nsecsElapsed() / 1e6 / sample);
            t.restart();
            for (int i = 0; i < sample; ++i)
                analysis::bloodSummaryOnSlice(loaded[size_t(i)], i, one, 30, 90, 0.5, 0.5);
            bloodMs = std::min(bloodMs, t.nsecsElapsed() / 1e6 / sample);
            t.restart();
            for (int i = 0; i < sample; ++i) {
                // Pixel list, centre, skin distance and Feret diameters, as the stones pass once did.
                const analysis::StoneSlice k = analysis::stoneOnSlice(loaded[size_t(i)], i, one, 200, 0.5, 0.5);
                if (k.pixels.isEmpty())
                    continue;
                QPointF centre;
                for (const QPoint& p : k.pixels)
                    centre += QPointF(p.x() + 0.5, p.y() + 0.5);
                analysis::skinToStoneDistance(loaded[size_t(i)], rows[i], centre / double(k.pixels.size()));
                double feret = 0, width = 0;
                k.feretDiameters(0.5, 0.5, &feret, &width);
            }
            stoneListMs = std::min(stoneListMs, t.nsecsElapsed() / 1e6 / sample);
            t.restart();
            for (int i = 0; i < sample; ++i)
                analysis::stoneSummaryOnSlice(loaded[size_t(i)], rows[i], i, one, 200);
            stoneSummaryMs = std::min(stoneSummaryMs, t.nsecsElapsed() / 1e6 / sample);
        }
        // As a pass works: one reused sampler, each count right after its slice's decode (the
        // values still in the cache).
        double warm[4] = {1e300, 1e300, 1e300, 1e300}; // decode, calcium, blood, stones
        render::RawPixelSampler reused;
        for (int round = 0; round < 3; ++round) {
            render::RawPixelSampler::clearCache();
            double sums[4] = {0, 0, 0, 0};
            for (int i = 0; i < sample; ++i) {
                QElapsedTimer t;
                t.start();
                reused.load(rows[i].filePath, rows[i].frameIndex);
                sums[0] += t.nsecsElapsed() / 1e6;
                t.restart();
                analysis::coronaryLesionScoresOnSlice(reused, one, 0.25);
                sums[1] += t.nsecsElapsed() / 1e6;
                t.restart();
                analysis::bloodSummaryOnSlice(reused, i, one, 30, 90, 0.5, 0.5);
                sums[2] += t.nsecsElapsed() / 1e6;
                t.restart();
                analysis::stoneSummaryOnSlice(reused, rows[i], i, one, 200);
                sums[3] += t.nsecsElapsed() / 1e6;
            }
            for (int k = 0; k < 4; ++k)
                warm[k] = std::min(warm[k], sums[k] / sample);
        }
        std::printf("slice_in_pass: decode %.3f, calcium %.3f, blood %.3f, stones %.3f ms (one reused sampler, each "
                    "count right after its slice's decode)\n",
                    warm[0], warm[1], warm[2], warm[3]);
        // The labelling step alone, pixel by pixel as the sampler does it and run by run.
        render::PixelMask mask(loaded[0].width, loaded[0].height);
        mask.addEllipse(cx, cy, radius, radius);
        render::GroupLabels labels;
        analysis::RunGroups groups;
        const double floodMs = bestOf(3, [&] {
            for (int i = 0; i < sample; ++i)
                loaded[size_t(i)].labelGroupsInMask(mask, 30, 90, labels);
        }) / sample;
        const double runsMs = bestOf(3, [&] {
            for (int i = 0; i < sample; ++i)
                analysis::findRunGroups(loaded[size_t(i)], mask, 30, 90, nullptr, groups);
        }) / sample;
        std::printf("slice_label_pixels: %.3f ms\nslice_label_runs: %.3f ms (%d runs, %d groups)\n", floodMs, runsMs,
                    int(groups.runs.size()), groups.groups());
        std::printf("slice_decode: %.3f ms (one thread, per slice)\n", decodeMs);
        std::printf("slice_calcium_count: %.3f ms\nslice_blood_count: %.3f ms\n", calciumMs, bloodMs);
        std::printf("slice_stone_listed: %.3f ms (pixel list, centre, skin and Feret)\nslice_stone_summary: %.3f ms (the "
                    "same figures run by run, as the pass takes them)\n",
                    stoneListMs, stoneSummaryMs);
    }

    // ---- the passes' own work without the windows, against the floor on the same pool, taken
    // in turns so that a changing load falls on all three alike ----
    {
        const analysis::SliceRegions one{
            {true, {QPointF(cx - radius, cy - radius), QPointF(cx + radius, cy + radius)}, QStringLiteral("LAD")}};
        double floorMs = 1e300, calciumMs = 1e300, bloodMs = 1e300;
        const auto timed = [&](const std::function<void(int)>& work) {
            QElapsedTimer t;
            t.start();
            QtConcurrent::blockingMap(analysiswindows::slicePassPool(), all, work);
            return t.nsecsElapsed() / 1e6;
        };
        for (int round = 0; round < 3; ++round) {
            floorMs = std::min(floorMs, timed([&](int i) {
                render::RawPixelSampler s;
                s.load(rows[i].filePath, rows[i].frameIndex);
            }));
            calciumMs = std::min(calciumMs, timed([&](int i) { analysis::calciumOnSlice(rows[i], one); }));
            bloodMs = std::min(bloodMs, timed([&](int i) { analysis::bloodSummaryOnSlice(rows[i], i, one, 30, 90); }));
        }
        std::printf("pool_decode: %.1f ms\npool_calcium: %.1f ms (%.2f x pool_decode)\npool_blood: %.1f ms (%.2f x "
                    "pool_decode)\n",
                    floorMs, calciumMs, calciumMs / floorMs, bloodMs, bloodMs / floorMs);
    }

    // ---- series passes with a region on every slice ----
    const QRectF region(cx - radius, cy - radius, 2 * radius, 2 * radius);
    benchloop::StallWatch watch;
    double passStall = 0.0;
    // The floor again, just before a window's passes: on a shared machine the load of the moment
    // weighs on both alike.
    const auto floorNow = [&] {
        render::RawPixelSampler::clearCache();
        return bestOf(kPassRuns, [&] {
            QtConcurrent::blockingMap(all, [&](int i) {
                render::RawPixelSampler s;
                s.load(rows[i].filePath, rows[i].frameIndex);
            });
        });
    };
    const auto figures = [&](const char* name, double nearFloor, const PassFigures& f) {
        std::printf("%s: %.1f ms (%.2f x decode_floor, %.2f x the floor just before, %.1f ms; best of %d, the first "
                    "%.1f ms; the loop saw the pool done at %.1f ms; processor %.0f ms, %.2f x the floor's)\n",
                    name, f.bestMs, f.bestMs / decodeFloor, f.bestMs / nearFloor, nearFloor, kPassRuns, f.firstMs,
                    f.poolMs, f.cpuMs, f.cpuMs / floorCpu);
        passStall = std::max(passStall, f.stallMs);
    };
    {
        auto* w = new CoronaryCalciumWindow(rows, 0, QStringLiteral("bench"), nullptr, 40, 400);
        prepareWindow(w, QStringLiteral("Обводить очаги"), n, region);
        const double nearFloor = floorNow();
        figures("calcium_recompute", nearFloor, timePass(w, QStringLiteral("Пересчитать"), watch));
        delete w;
    }
    {
        auto* w = new HematomaVolumeWindow(rows, 0, QStringLiteral("bench"), nullptr, 40, 80);
        prepareWindow(w, QStringLiteral("Обводить гематому"), n, region, [](HematomaVolumeWindow* w) {
            for (QDoubleSpinBox* box : w->findChildren<QDoubleSpinBox*>())
                if (box->toolTip().startsWith(QStringLiteral("Нижняя")))
                    box->setValue(30); // the phantom's soft tissue stands in for blood
            w->viewport()->setMeasurementMode(MeasureEllipseArea);
        });
        const double nearFloor = floorNow();
        figures("hematoma_volume", nearFloor, timePass(w, QStringLiteral("Рассчитать объём"), watch));
        delete w;
    }
    {
        auto* w = new StoneAnalysisWindow(rows, 0, QStringLiteral("bench"), nullptr, 40, 400);
        prepareWindow(w, QStringLiteral("Обводить камень"), n, region, [](StoneAnalysisWindow* w) {
            for (QComboBox* box : w->findChildren<QComboBox*>())
                if (box->findText(QStringLiteral("Авто")) >= 0)
                    box->setCurrentIndex(1);
        });
        const double nearFloor = floorNow();
        figures("stones_report", nearFloor, timePass(w, QStringLiteral("Рассчитать"), watch));

        // Eight stones on two neighbouring slices; each refresh reads a slice it did not show.
        QComboBox* stoneBox = nullptr;
        for (QComboBox* box : w->findChildren<QComboBox*>())
            if (box->findText(QStringLiteral("Авто")) >= 0)
                stoneBox = box;
        w->viewport()->measurementController()->clear(false);
        const int a = n / 2, b = n / 2 + 1;
        for (int s = 0; s < 8; ++s) {
            stoneBox->setCurrentIndex(1 + s);
            // Around the phantom's spine, so that every stone finds dense pixels.
            const double bx = cx + 18 * std::cos(s * M_PI / 4), by = cy + 0.22 * sampler.height + 18 * std::sin(s * M_PI / 4);
            const QRectF small(bx - 15, by - 15, 30, 30);
            for (int slice : {a, b}) {
                w->viewport()->showSlice(slice);
                MeasurementController* c = w->viewport()->measurementController();
                c->begin(small.topLeft());
                c->update(small.bottomRight());
                c->finish(small.bottomRight());
            }
        }
        QList<double> refresh, change;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer t;
            t.start();
            w->viewport()->showSlice(i % 2 ? b : a); // picture, slice read and highlight
            change << t.nsecsElapsed() / 1e6;
            t.restart();
            w->refreshAutoContoursForCurrentSlice();
            refresh << t.nsecsElapsed() / 1e6;
        }
        std::sort(refresh.begin(), refresh.end());
        std::sort(change.begin(), change.end());
        std::printf("stone_slice_refresh: %.1f ms (median of 20, eight stones)\n", refresh[10]);
        std::printf("stone_slice_change: %.1f ms (median of 20: picture, slice read and highlight)\n", change[10]);
        delete w;
    }
    std::printf("max_stall: %.1f ms\n", passStall);
    return 0;
}
