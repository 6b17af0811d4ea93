// The viewer window on a study: opening it (first slice painted, series list filled), scrolling
// four panels in sync with a paint of each at every step, and the longest stall of the GUI
// thread over the whole run, seen by a 5 ms timer.
// Usage: bench_viewer <study folder> [--write [--slices N]] [--shot picture.png]
// With --write an empty folder first receives a study of 4 series x 500 (N) slices of 512 x 512 CT;
// with --shot the window, laid out 2 x 2 after the run, is saved for a look by eye.
#include "BenchMachine.h"
#include "BenchLoop.h"
#include "BenchArchive.h"
#include "support/DicomFixtures.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "widgets/SeriesListWidget.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

void writeStudy(const QString& folder, int slices)
{
    const QString study = fixtures::newUid();
    for (int s = 0; s < 4; ++s) {
        fixtures::SeriesPlan plan;
        plan.studyUid = study;
        plan.seriesNumber = s + 1;
        plan.seriesDescription = QStringLiteral("CT %1").arg(s + 1);
        plan.slices = slices;
        plan.rows = plan.columns = 512;
        plan.rowSpacing = plan.columnSpacing = 0.7;
        plan.origin = {-179.0, -179.0, -250.0};
        plan.rescaleIntercept = -1024.0;
        plan.windowCenter = 40.0;
        plan.windowWidth = 400.0;
        plan.pixel = [s](int x, int y, int z) {
            const double cx = x - 256.0, cy = y - 256.0;
            if (cx * cx / 1.2 + cy * cy > 215.0 * 215.0)
                return 24;
            return 1024 + 40 + ((x * 7 + y * 13 + z + s) % 21) - 10;
        };
        const QString dir = QDir(folder).filePath(QStringLiteral("series%1").arg(s + 1));
        QDir().mkpath(dir);
        fixtures::writeSeries(dir, plan, QStringLiteral("CT"));
    }
}

using benchloop::PaintCounter;
using benchloop::spinUntil;
using benchloop::StallWatch;

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <study folder> [--write [--slices N]] [--shot picture.png]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QString shot;
    int slices = 500;
    bool write = false;
    for (int i = 2; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--write")
            write = true;
        else if (QByteArray(argv[i]) == "--slices" && i + 1 < argc)
            slices = std::max(2, std::atoi(argv[++i]));
        else if (QByteArray(argv[i]) == "--shot" && i + 1 < argc)
            shot = QString::fromLocal8Bit(argv[++i]);
    }
    if (write)
        writeStudy(folder, slices);

    QTemporaryDir dir;
    db::Database database;
    const QList<dicom::DicomFileSummary> summaries = bench::importFolder(folder, dir, database);
    if (summaries.isEmpty()) {
        if (!write)
            std::fprintf(stderr, "(add --write to make a study there)\n");
        return 1;
    }
    const QString study = summaries.first().studyInstanceUid;
    const QList<db::SeriesRow> series = database.seriesForStudy(study);
    std::printf("series: %d, files: %d\n", int(series.size()), int(summaries.size()));

    // The program has its study browser on screen before a viewer opens: the first window of a
    // process also pays for fonts, styles and icon caches, so it is timed apart.
    QElapsedTimer clock;
    const auto open = [&](const char* figure) -> ViewerWindow* {
        PaintCounter firstPaint;
        clock.restart();
        auto* window = new ViewerWindow(&database, study, QString());
        window->resize(1600, 1000);
        window->panel(0)->graphicsView()->viewport()->installEventFilter(&firstPaint);
        window->show();
        if (!spinUntil([&] { return firstPaint.paints > 0 && window->seriesListWidget()->count() > 0; }, 30000)) {
            std::fprintf(stderr, "the first slice was never painted\n");
            std::exit(1);
        }
        window->panel(0)->graphicsView()->viewport()->removeEventFilter(&firstPaint);
        std::printf("%s: %.0f ms\n", figure, clock.nsecsElapsed() / 1e6);
        return window;
    };
    ViewerWindow* first = open("open_study_first_in_process");
    spinUntil([&] { return !first->thumbnailsPending(); }, 60000);
    first->close();
    spinUntil([] { return false; }, 100);

    StallWatch stalls;
    ViewerWindow* window = open("open_study");
    spinUntil([&] { return !window->thumbnailsPending(); }, 60000);
    std::printf("thumbnails_done: %.0f ms\n", clock.nsecsElapsed() / 1e6);

    // The layout and each series put into a panel are separate user actions (a click, a drop), so
    // the event loop turns between them as it would for the user.
    window->setGridLayout(2, 2);
    QCoreApplication::processEvents();
    const QList<int> cells{0, 1, 3, 4};
    for (int c = 0; c < cells.size() && c < series.size(); ++c) {
        window->setActiveViewport(cells[c]);
        window->loadSeriesByUid(series[c].seriesInstanceUid);
        QCoreApplication::processEvents();
    }
    window->setActiveViewport(0);
    window->setSyncSlices(true);
    spinUntil([] { return false; }, 200); // let the grid settle and fit

    // One step per event-loop turn, as wheel events arrive, and the next step only once every
    // panel of the grid has painted the last one; the stall timer runs in between.
    const int total = int(window->panel(0)->loadedInstances().size());
    const int steps = std::min(400, std::max(1, total - 1));
    std::vector<std::unique_ptr<PaintCounter>> paints;
    for (int i : cells) {
        paints.push_back(std::make_unique<PaintCounter>());
        window->panel(i)->graphicsView()->viewport()->installEventFilter(paints.back().get());
    }
    const auto allPainted = [&paints] {
        return std::all_of(paints.begin(), paints.end(), [](const auto& p) { return p->paints > 0; });
    };
    int done = 0;
    QTimer stepper;
    stepper.setInterval(0);
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        if (done > 0 && !allPainted())
            return;
        if (done >= steps) {
            stepper.stop();
            return;
        }
        for (auto& p : paints)
            p->paints = 0;
        window->panel(0)->showSlice(++done);
    });
    clock.restart();
    stepper.start();
    spinUntil([&] { return !stepper.isActive(); }, 120000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("sync_scroll: %.0f steps/s\n", done / std::max(seconds, 1e-9));
    if (window->panel(4)->currentSliceIndex() == 0)
        std::fprintf(stderr, "panel 4 did not follow\n");

    if (!shot.isEmpty())
        window->grab().save(shot);
    window->close();
    QCoreApplication::processEvents();
    std::printf("max_stall: %.0f ms\n", stalls.longestMs());
    return 0;
}
