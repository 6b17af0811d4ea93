// What the reader's saved work costs: saving 200 measurements of a study (a measurement report, a
// presentation state and a key object selection) from the viewer, off the GUI thread, and what a
// report of 200 measurements and a presentation state add to the first image of a 500-slice study.
// Usage: bench_sr <study folder> [--write [--slices N]]
// With --write an empty folder first receives one series of 500 (N) slices of 512 x 512 CT.
#include "BenchArchive.h"
#include "BenchLoop.h"
#include "support/DicomFixtures.h"

#include "db/Database.h"
#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementExchange.h"

#include <QApplication>
#include <QDir>
#include <QGraphicsView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using benchloop::PaintCounter;
using benchloop::spinUntil;
using benchloop::StallWatch;

void writeStudy(const QString& folder, int slices)
{
    fixtures::SeriesPlan plan;
    plan.studyUid = fixtures::newUid();
    plan.seriesDescription = QStringLiteral("CT");
    plan.slices = slices;
    plan.rows = plan.columns = 512;
    plan.rowSpacing = plan.columnSpacing = 0.7;
    plan.rescaleIntercept = -1024.0;
    plan.windowCenter = 40.0;
    plan.windowWidth = 400.0;
    plan.pixel = [](int x, int y, int z) { return 1024 + ((x * 7 + y * 13 + z) % 200) - 100; };
    QDir().mkpath(folder);
    fixtures::writeSeries(folder, plan, QStringLiteral("CT"));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <study folder> [--write [--slices N]]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    int slices = 500;
    bool write = false;
    for (int i = 2; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--write")
            write = true;
        else if (QByteArray(argv[i]) == "--slices" && i + 1 < argc)
            slices = std::max(2, std::atoi(argv[++i]));
    }
    if (write)
        writeStudy(folder, slices);
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    db::Database database;
    const QList<dicom::DicomFileSummary> summaries = bench::importFolder(folder, dir, database);
    if (summaries.isEmpty())
        return 1;
    const QString study = summaries.first().studyInstanceUid;
    StallWatch watch;

    // The first image painted, and the session's objects drawn (when the study has any).
    const auto open = [&](double* firstImageMs, double* restoredMs, int expect) -> ViewerWindow* {
        PaintCounter firstPaint;
        QElapsedTimer t;
        t.start();
        auto* window = new ViewerWindow(&database, study, QString());
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->resize(1400, 900);
        window->panel(0)->graphicsView()->viewport()->installEventFilter(&firstPaint);
        window->show();
        if (!spinUntil([&] { return firstPaint.paints > 0 && !window->panel(0)->loadedInstances().isEmpty(); },
                       60000)) {
            std::fprintf(stderr, "the first slice was never painted\n");
            std::exit(1);
        }
        *firstImageMs = t.nsecsElapsed() / 1e6;
        window->panel(0)->graphicsView()->viewport()->removeEventFilter(&firstPaint);
        spinUntil([&] { return window->readingSession()->loaded(); }, 60000);
        spinUntil([&] { return window->panel(0)->measurementController()->count() >= expect; }, 60000);
        *restoredMs = t.nsecsElapsed() / 1e6;
        return window;
    };

    std::vector<double> plain, plainRestored;
    for (int i = 0; i < 4; ++i) {
        double first = 0, restored = 0;
        ViewerWindow* w = open(&first, &restored, 0);
        if (i > 0) // the first window of a process pays for fonts and caches
            plain.push_back(first);
        delete w;
    }

    // 200 measurements over the series: lines, angles and elliptic regions, as if drawn.
    double first = 0, restored = 0;
    ViewerWindow* w = open(&first, &restored, 0);
    ImageViewportWidget* panel = w->panel(0);
    const int n = panel->loadedInstances().size();
    MeasurementController* engine = panel->measurementController();
    for (int i = 0; i < 200; ++i) {
        measurementexchange::RestoredRecord r;
        const double x = 40 + (i % 20) * 20, y = 40 + (i / 20) * 40;
        if (i % 3 == 0) {
            r.mode = MeasureDistance;
            r.points = {QPointF(x, y), QPointF(x + 15, y + 9)};
        } else if (i % 3 == 1) {
            r.mode = MeasureAngle;
            r.points = {QPointF(x, y), QPointF(x + 10, y), QPointF(x + 10, y + 12)};
        } else {
            r.mode = MeasureRoiEllipse;
            r.points = {QPointF(x, y), QPointF(x + 14, y + 10)};
        }
        engine->restoreRecord((i * 7) % n, r);
    }
    panel->setInverted(true);
    w->readingSession()->toggleKeyImage(panel);
    bool done = false;
    QString error;
    QObject::connect(w->readingSession(), &ReadingSession::saved, [&](const QString& e) {
        done = true;
        error = e;
    });
    const double saveMs = benchloop::runWatched(watch, [&] { w->readingSession()->save(); }, [&] { return done; });
    const double saveStall = watch.longestMs();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(error));
        return 1;
    }
    delete w;

    std::vector<double> withObjects, withRestored;
    double openStall = 0;
    for (int i = 0; i < 3; ++i) {
        watch.reset();
        ViewerWindow* again = open(&first, &restored, 200);
        openStall = std::max(openStall, watch.longestMs());
        withObjects.push_back(first);
        withRestored.push_back(restored);
        if (again->panel(0)->measurementController()->count() < 200) {
            std::fprintf(stderr, "only %d measurements came back\n", again->panel(0)->measurementController()->count());
            return 1;
        }
        delete again;
    }
    std::printf("sr_save: %.1f ms\n", saveMs);
    std::printf("max_stall: %.1f ms (during the save)\n", saveStall);
    std::printf("open_first_image_plain: %.1f ms\n", median(plain));
    std::printf("open_first_image_with_objects: %.1f ms\n", median(withObjects));
    std::printf("sr_open_extra: %.1f ms\n", std::max(0.0, median(withObjects) - median(plain)));
    std::printf("sr_objects_drawn: %.1f ms after the window was made\n", median(withRestored));
    std::printf("max_stall_open: %.1f ms (opening with the objects)\n", openStall);
    return 0;
}
