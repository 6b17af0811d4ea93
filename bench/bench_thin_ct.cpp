// A thin-slice CT (2,000 slices of 512 x 512 at 0.5 mm) through the program's windows as a user
// opens them from the viewer: the first image, the MPR window's three planes, the 3D window's
// first full picture (beside the open MPR window, whose volume it could share, and alone on a cold
// volume cache), the process's peak memory and the longest stall of the GUI thread.
// With --four, instead: four different 500-slice series in four MPR windows open at once, and the
// peak memory of that. The two modes are separate runs: a process has one peak.
// Usage: bench_thin_ct [data folder] [--four] [--slices N]
// The folder (a temporary one when none is given) receives the series unless it holds them from
// an earlier run; the files are about 0.5 MB a slice.
#include "BenchMachine.h"
#include "BenchArchive.h"
#include "BenchLoop.h"
#include "BenchStepNames.h"
#include "support/DicomFixtures.h"

#include "mpr/MprLaunch.h"
#include "mpr/MprViewportWidget.h"
#include "mpr/MprWindow.h"
#include "render/VolumeCache.h"
#include "viewer/LaunchActions.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "vrt3d/GlVolumeRenderWidget.h"
#include "vrt3d/VolumeRenderWidget.h"
#include "vrt3d/Vrt3DLaunch.h"
#include "vrt3d/Vrt3DWindow.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsView>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using benchloop::PaintCounter;
using benchloop::StallWatch;

double peakRssMb()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Resident memory now, in MB.
double currentRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

int dicomFilesIn(const QString& folder)
{
    int n = 0;
    QDirIterator it(folder, {QStringLiteral("*.dcm")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// A body from the neck to the knees in outline: air outside, soft tissue with a little noise,
// lungs in the upper half, a bright spine; `variant` shifts the noise so series differ.
void writeBody(const QString& folder, const QString& studyUid, int seriesNumber, int slices, double sliceMm,
               int variant)
{
    QDir().mkpath(folder);
    fixtures::SeriesPlan plan;
    plan.studyUid = studyUid;
    plan.seriesNumber = seriesNumber;
    plan.seriesDescription = QStringLiteral("CT %1 mm").arg(sliceMm);
    plan.slices = slices;
    plan.rows = plan.columns = 512;
    plan.rowSpacing = plan.columnSpacing = 0.7;
    plan.sliceThickness = plan.sliceSpacing = sliceMm;
    plan.origin = {-179.0, -179.0, -slices * sliceMm};
    plan.rescaleIntercept = -1024.0;
    plan.windowCenter = 40.0;
    plan.windowWidth = 400.0;
    plan.pixel = [slices, variant](int x, int y, int z) {
        const double cx = x - 256.0, cy = y - 256.0;
        if (std::sqrt(cx * cx / 1.2 + cy * cy) > 215.0)
            return 24;
        const double sy = cy - 112.0;
        if (cx * cx + sy * sy < 26.0 * 26.0)
            return 1024 + 700 + (z % 7) * 10;
        const double lx = std::abs(cx) - 92.0, ly = cy + 25.0;
        if (z > slices / 2 && lx * lx + ly * ly < 51.0 * 51.0)
            return 1024 - 850;
        return 1024 + 40 + ((x * 7 + y * 13 + z + variant) % 21) - 10;
    };
    fixtures::writeSeries(folder, plan, QStringLiteral("CT"));
}

// A throwaway window takes the process's one-time costs (fonts, styles) before any clock starts:
// the program has its study browser on screen before a viewer opens.
void warmUp()
{
    QMainWindow warm;
    warm.setCentralWidget(new QLabel(QStringLiteral("Аксиальная 0123456789 мм"), &warm));
    warm.show();
    warm.grab();
    QCoreApplication::processEvents();
}

// The longest stall over the phases run so far.
struct Stalls {
    StallWatch watch;
    double worst = 0;
    double run(const std::function<void()>& start, const std::function<bool()>& done)
    {
        const double ms = benchloop::runWatched(watch, start, done);
        worst = std::max(worst, watch.longestMs());
        return ms;
    }
};

// Paints of an MPR window's three views counted from the volume's handover on: the empty views
// paint as soon as the window shows.
struct PlanesWatch {
    QPointer<MprWindow> window;
    PaintCounter paints[3];
    bool handedOver = false;
    bool built = false;
    QMetaObject::Connection ready;
    explicit PlanesWatch(MprWindow* w) : window(w)
    {
        for (int p = 0; p < 3; ++p)
            w->viewport(MprPlane(p))->graphicsView()->viewport()->installEventFilter(&paints[p]);
        ready = QObject::connect(w, &MprWindow::volumeReady, w, [this](bool ok) {
            handedOver = true;
            built = ok;
            for (PaintCounter& c : paints)
                c.paints = 0;
        });
    }
    ~PlanesWatch()
    {
        QObject::disconnect(ready);
        if (window)
            for (int p = 0; p < 3; ++p)
                window->viewport(MprPlane(p))->graphicsView()->viewport()->removeEventFilter(&paints[p]);
    }
    bool done() const { return handedOver && (!built || (paints[0].paints && paints[1].paints && paints[2].paints)); }
};

// The 3D window's first full picture, on whichever page it settles on: the CPU page says so by a
// signal, the OpenGL page counts its frames.
struct PictureWatch {
    QPointer<Vrt3DWindow> window;
    bool cpuPicture = false;
    QMetaObject::Connection ready;
    explicit PictureWatch(Vrt3DWindow* w) : window(w)
    {
        ready = QObject::connect(w->cpuView(), &VolumeRenderWidget::pictureReady, w, [this] { cpuPicture = true; });
    }
    ~PictureWatch() { QObject::disconnect(ready); }
    bool done() const
    {
        if (!window)
            return true; // closed: nothing more to wait for
        if (!window->isEnabled())
            return false;
        return cpuPicture || (window->gpuView()->isVisible() && window->gpuView()->framesPresented() > 0);
    }
};

// Opens a window from the viewer's launcher and runs the loop until the watch made for it says
// it shows what the figure waits for; the elapsed ms. *opened is the new window (null when none
// opened) and *watch stays with it for what the caller reads afterwards.
template <typename W, typename Watch>
double openAndMeasure(ViewerWindow* viewer, Stalls& stalls, void (ViewerLaunchers::*launch)(), W** opened,
                      std::unique_ptr<Watch>* watch)
{
    const QList<W*> before = viewer->findChildren<W*>();
    *opened = nullptr;
    return stalls.run(
        [&] {
            (viewer->launchActions()->*launch)();
            for (W* w : viewer->findChildren<W*>())
                if (!before.contains(w)) {
                    *opened = w;
                    break;
                }
            if (*opened)
                *watch = std::make_unique<Watch>(*opened);
        },
        [&] { return !*watch || (*watch)->done(); });
}

double open3D(ViewerWindow* viewer, Stalls& stalls, const char* figure)
{
    Vrt3DWindow* w = nullptr;
    std::unique_ptr<PictureWatch> picture;
    const double ms = openAndMeasure(viewer, stalls, &ViewerLaunchers::openVrt3D, &w, &picture);
    if (!w || !w->volume()) {
        std::fprintf(stderr, "the 3D window showed no picture\n");
        std::exit(1);
    }
    std::printf("%s: %.0f ms (%s page)\n", figure, ms, picture->cpuPicture ? "CPU" : "OpenGL");
    return ms;
}

void closeAndSettle(QWidget* w)
{
    if (w)
        w->close();
    benchloop::spinFor(300);
}

int runThin(const QString& folder, int slices)
{
    const QString thin = QDir(folder).filePath(QStringLiteral("thin"));
    if (dicomFilesIn(thin) != slices) {
        QDir(thin).removeRecursively();
        QElapsedTimer t;
        t.start();
        writeBody(thin, fixtures::newUid(), 1, slices, 0.5, 0);
        std::printf("written: %d slices in %.0f s\n", slices, t.nsecsElapsed() / 1e9);
    }
    QTemporaryDir archiveDir;
    db::Database database;
    const QList<dicom::DicomFileSummary> summaries = bench::importFolder(thin, archiveDir, database);
    if (summaries.isEmpty())
        return 1;
    const QString study = summaries.first().studyInstanceUid;
    std::printf("slices: %d\n", int(summaries.size()));

    launch::Factories factories;
    mprlaunch::registerFactories(factories);
    vrt3d::registerFactories(factories);
    warmUp();
    std::printf("setup_rss_mb: %.0f\n", currentRssMb());

    Stalls stalls;
    // The first viewer of a process also loads icons and the panels' styles: timed apart.
    const auto openViewer = [&](const char* figure) {
        ViewerWindow* viewer = nullptr;
        PaintCounter painted;
        const double ms = stalls.run(
            [&] {
                viewer = new ViewerWindow(&database, study, QString(), ViewerServices{factories, {}, {}, {}});
                viewer->resize(1600, 1000);
                viewer->panel(0)->graphicsView()->viewport()->installEventFilter(&painted);
                viewer->show();
            },
            [&] { return painted.paints > 0 && viewer->panel(0)->hasSeriesLoaded(); });
        viewer->panel(0)->graphicsView()->viewport()->removeEventFilter(&painted);
        std::printf("%s: %.0f ms\n", figure, ms);
        return viewer;
    };
    closeAndSettle(openViewer("thin_first_image_first_in_process"));
    stalls.worst = 0;
    ViewerWindow* viewer = openViewer("thin_first_image");
    benchloop::spinUntil([&] { return !viewer->thumbnailsPending(); }, 60000);
    std::printf("viewer_rss_mb: %.0f (peak %.0f)\n", currentRssMb(), peakRssMb());

    MprWindow* mpr = nullptr;
    std::unique_ptr<PlanesWatch> planes;
    const double mprMs = openAndMeasure(viewer, stalls, &ViewerLaunchers::openMpr, &mpr, &planes);
    if (!planes || !planes->built) {
        std::fprintf(stderr, "the MPR window showed no planes\n");
        return 1;
    }
    std::printf("thin_mpr: %.0f ms\n", mprMs);
    std::printf("mpr_rss_mb: %.0f (peak %.0f)\n", currentRssMb(), peakRssMb());

    // The user goes on to the 3D window with the MPR window still open.
    open3D(viewer, stalls, "thin_3d_beside_mpr");
    std::printf("beside_mpr_rss_mb: %.0f (peak %.0f)\n", currentRssMb(), peakRssMb());
    // 1 when the two windows show one volume in memory, 0 when each built its own.
    const QList<Vrt3DWindow*> shown3D = viewer->findChildren<Vrt3DWindow*>();
    std::printf("mpr_3d_one_volume: %d\n", int(!shown3D.isEmpty() && shown3D.first()->volume().get() == mpr->volume()));
    for (Vrt3DWindow* w : viewer->findChildren<Vrt3DWindow*>())
        closeAndSettle(w);
    planes.reset();
    const QPointer<MprWindow> mprAlive(mpr);
    closeAndSettle(mpr);

    // Alone, from a cold cache: the figure holds the volume's build as well. What stays resident
    // once the windows are gone and their background work has ended is the windows' leftover.
    render::VolumeCache::clearForTesting();
    benchloop::spinFor(3000);
    std::printf("closed_rss_mb: %.0f (MPR window %s, 3D windows %d, cached volumes %d)\n", currentRssMb(),
                mprAlive ? "open" : "gone", int(viewer->findChildren<Vrt3DWindow*>().size()),
                render::VolumeCache::entryCountForTesting());
    open3D(viewer, stalls, "thin_3d");
    benchloop::spinFor(1000); // what the window does after its first picture (the air mask) counts too
    std::printf("thin_rss_mb: %.0f\n", peakRssMb());
    std::printf("max_stall: %.0f ms\n", stalls.worst);
    closeAndSettle(viewer);
    return 0;
}

int runFour(const QString& folder)
{
    const int slices = 500;
    QList<QList<db::InstanceRow>> series;
    QTemporaryDir archiveDir;
    db::Database database;
    if (!database.open(archiveDir.filePath(QStringLiteral("archive.db")))) {
        std::fprintf(stderr, "%s\n", qPrintable(database.lastError()));
        return 1;
    }
    const QString study = fixtures::newUid();
    for (int s = 0; s < 4; ++s) {
        const QString dir = QDir(folder).filePath(QStringLiteral("four/series%1").arg(s + 1));
        if (dicomFilesIn(dir) != slices) {
            QDir(dir).removeRecursively();
            writeBody(dir, study, s + 1, slices, 1.0, s * 5);
        }
        const QList<dicom::DicomFileSummary> summaries = bench::readSummaries(dir);
        if (summaries.isEmpty() || database.importFiles(summaries) <= 0) {
            std::fprintf(stderr, "no series in %s\n", qPrintable(dir));
            return 1;
        }
        series << database.instancesForSeries(summaries.first().seriesInstanceUid);
    }
    launch::Factories factories;
    mprlaunch::registerFactories(factories);
    vrt3d::registerFactories(factories);
    warmUp();
    std::printf("setup_rss_mb: %.0f\n", currentRssMb());

    // Four windows opened one after another, as fast as a user could: all build at once.
    Stalls stalls;
    std::vector<std::unique_ptr<PlanesWatch>> watches;
    QList<QWidget*> windows;
    const double ms = stalls.run(
        [&] {
            for (int s = 0; s < 4; ++s) {
                QWidget* w = mprlaunch::createMprWindow(series[s], QStringLiteral("CT %1").arg(s + 1), nullptr, 40, 400,
                                                        factories);
                w->resize(1300, 900);
                watches.push_back(std::make_unique<PlanesWatch>(qobject_cast<MprWindow*>(w)));
                w->show();
                windows << w;
            }
        },
        [&] { return std::all_of(watches.begin(), watches.end(), [](const auto& w) { return w->done(); }); });
    if (!std::all_of(watches.begin(), watches.end(), [](const auto& w) { return w->built; })) {
        std::fprintf(stderr, "an MPR window showed no planes\n");
        return 1;
    }
    benchloop::spinFor(1000); // the 3D cells' pictures
    std::printf("four_mpr_planes: %.0f ms\n", ms);
    std::printf("four_mpr_rss_mb: %.0f\n", peakRssMb());
    std::printf("max_stall: %.0f ms\n", stalls.worst);
    watches.clear();
    for (QWidget* w : windows)
        closeAndSettle(w);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchloop::StepNamingApp app(argc, argv);
    // With BENCH_VERBOSE, GUI-thread steps over 40 ms are named ("#" lines) besides the stalls.
    app.armed = qEnvironmentVariableIsSet("BENCH_VERBOSE");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QString folder;
    bool four = false;
    int slices = 2000;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--four")
            four = true;
        else if (a == "--slices" && i + 1 < argc)
            slices = std::max(2, std::atoi(argv[++i]));
        else if (a.startsWith("--")) {
            std::fprintf(stderr, "usage: %s [data folder] [--four] [--slices N]\n", argv[0]);
            return 2;
        } else
            folder = QString::fromLocal8Bit(a);
    }
    QTemporaryDir temporary;
    if (folder.isEmpty())
        folder = temporary.path();
    return four ? runFour(folder) : runThin(folder, slices);
}
