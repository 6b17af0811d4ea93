// A child process that ends the way the program ends while one window's volume work still runs:
// it opens the window on a series of its own, says "ready" on its standard output once the window
// has started its work, and on SIGTERM leaves its event loop and runs the program's end
// (jobs::endProgram, the codecs unregistered, the application object gone, the exit
// handlers).
//
// Usage: qw_quit_child <mpr|3d|endoscopy|curved|profile|disc>
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/VesselVolumes.h"

#include "dicom/dicom.h"
#include "mpr/CurvedMprLaunch.h"
#include "mpr/CurvedMprWindow.h"
#include "mpr/MprLaunch.h"
#include "mpr/MprWindow.h"
#include "mpr/VesselAnalysisWindow.h"
#include "output/disc/DiscBurnWorker.h"
#include "services/jobs.h"
#include "shell/QuitOnSignal.h"
#include "vrt3d/EndoscopyLaunch.h"
#include "vrt3d/EndoscopyWindow.h"
#include "vrt3d/Vrt3DLaunch.h"
#include "vrt3d/Vrt3DWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Large enough that the build still runs when the window has been shown (the 3D window's first
// picture takes a while on a software rasteriser).
constexpr int kSize = 320;   // pixels a side: 0.9 mm columns, 0.7 mm rows
constexpr int kSlices = 320; // 1.25 mm apart
constexpr double kColumnMm = 0.9, kRowMm = 0.7, kSliceMm = 1.25;

// A soft-tissue body in air with an air tube along the slices through its middle.
int bodyWithTube(int x, int y, int)
{
    const double dx = (x - kSize / 2) * kColumnMm, dy = (y - kSize / 2) * kRowMm;
    const double r2 = dx * dx + dy * dy;
    if (r2 < 8.0 * 8.0)
        return -1000;
    return r2 < 60.0 * 60.0 ? 40 : -1000;
}

QList<db::InstanceRow> writeSeries(const QString& dir)
{
    fixtures::SeriesPlan plan;
    plan.rows = plan.columns = kSize;
    plan.slices = kSlices;
    plan.rowSpacing = kRowMm;
    plan.columnSpacing = kColumnMm;
    plan.sliceSpacing = plan.sliceThickness = kSliceMm;
    plan.pixel = bodyWithTube;
    return testsupport::archiveRows(fixtures::writeSeries(dir, plan).files);
}

// A contrast tube along z through a large volume, with the points of its centre line.
std::shared_ptr<render::FusionVolume> tubeVolume(QList<std::array<double, 3>>* points)
{
    fixtures::VesselVolumePlan plan;
    plan.width = plan.height = 160;
    plan.depth = 320;
    plan.spacing = {kColumnMm, kRowMm, kSliceMm};
    const double cx = 80 * kColumnMm, cy = 80 * kRowMm;
    const double top = (plan.depth - 4) * kSliceMm;
    auto volume = std::make_shared<render::FusionVolume>(
        fixtures::vesselTubeVolume(plan, {cx, cy, 2.0}, {cx, cy, top}, 5.0));
    for (double z = 4.0; z < top - 2.0; z += 20.0)
        *points << std::array<double, 3>{cx + 2.0 * std::sin(z / 40.0), cy, z};
    return volume;
}

} // namespace

int main(int argc, char** argv)
{
    // Registered before any static object exists, so that it runs after the exit handlers have
    // destroyed them all: work still running then meets them gone, and the sanitizers say so.
    std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
    std::signal(SIGPIPE, SIG_IGN);
    dicom::registerMetaTypes();
    if (argc < 2) {
        std::fprintf(stderr, "usage: qw_quit_child <mpr|3d|endoscopy|curved|profile|disc>\n");
        return 2;
    }
    const QString kind = QString::fromLatin1(argv[1]);
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        dicom::registerCodecs();
        launch::Factories factories;
        mprlaunch::registerFactories(factories);
        vrt3d::registerFactories(factories);
        endoscopy::registerFactories(factories);
        curvedmprlaunch::registerFactories(factories);
        shell::quitEventLoopOnTerminationSignals(&app);

        QTemporaryDir dir;
        QWidget* window = nullptr;
        if (kind == QLatin1String("disc")) {
            // A staged disc burnt into an image file, as the browser's burn does on a machine
            // without a drive: one large (sparse) file keeps xorriso writing for seconds.
            const QString staging = dir.filePath(QStringLiteral("staging"));
            QFile large(staging + QStringLiteral("/DICOM.bin"));
            if (!QDir().mkpath(staging) || !large.open(QIODevice::WriteOnly) || !large.resize(qint64(1) << 30)) {
                std::fprintf(stderr, "the disc was not staged\n");
                return 3;
            }
            large.close();
            auto* worker = new disc::DiscBurnWorker(QStringLiteral("stdio:") + dir.filePath(QStringLiteral("disc.iso")),
                                                    staging, QStringLiteral("QUIT"), false);
            jobs::startWorker(worker, &disc::DiscBurnWorker::run, &disc::DiscBurnWorker::finished,
                              QStringLiteral("discBurn"));
            window = new QWidget;
        } else if (kind == QLatin1String("curved") || kind == QLatin1String("profile")) {
            QList<std::array<double, 3>> points;
            std::shared_ptr<render::FusionVolume> volume = tubeVolume(&points);
            if (kind == QLatin1String("curved"))
                window = new CurvedMprWindow(volume, points, 40, 400, nullptr, CurvedMprWindow::CurvedMpr);
            else
                window = new VesselAnalysisWindow(volume, points, 40, 400, QStringLiteral("Профиль"));
        } else {
            const QList<db::InstanceRow> rows = writeSeries(dir.path());
            if (rows.size() != kSlices) {
                std::fprintf(stderr, "the series was not written\n");
                return 3;
            }
            if (kind == QLatin1String("mpr"))
                window = new MprWindow(rows, QStringLiteral("Серия"), nullptr, 40, 400, factories);
            else if (kind == QLatin1String("3d"))
                window = new Vrt3DWindow(rows, QStringLiteral("Серия"), nullptr, 40, 400, QString());
            else if (kind == QLatin1String("endoscopy"))
                window = new EndoscopyWindow(
                    rows, {kSize / 2 * kColumnMm, kSize / 2 * kRowMm, kSlices / 2 * kSliceMm}, 40, 400,
                    QStringLiteral("Серия"));
        }
        if (!window) {
            std::fprintf(stderr, "unknown window: %s\n", argv[1]);
            return 2;
        }
        // Its work has started; the parent's SIGTERM is taken once the event loop runs.
        std::printf("ready\n");
        std::fflush(stdout);
        window->show();
        result = app.exec();
        // The program's end, as its main runs it; the windows stay, as the program's do.
        // Work that outlives the program's bounded wait would run on with the codecs gone.
        if (!jobs::endProgram(5000) && result == 0) {
            std::fprintf(stderr, "work still ran when the program ended\n");
            result = 4;
        }
        dicom::unregisterCodecs();
    }
    return result;
}
