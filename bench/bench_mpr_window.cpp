// The MPR window on a CT series against VTK in the same run: opening it (three planes painted,
// cold volume cache) against vtkDICOMImageReader reading the folder, crosshair and oblique
// navigation with the three planes rendered and painted per move, the window's oblique cuts
// against vtkImageReslice (single and 20 mm MIP), peak memory over the volume's float size, and
// the longest stall of the GUI thread.
// Usage: bench_mpr_window <series folder> [--shot picture.png]
#include "BenchMachine.h"
#include "BenchLoop.h"
#include "BenchArchive.h"

#include "mpr/MprWindow.h"
#include "services/jobs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using benchloop::PaintCounter;
using benchloop::spinUntil;
using benchloop::StallWatch;

void paintPlanes(MprWindow& w)
{
    for (MprPlane p : {Axial, Coronal, Sagittal})
        w.viewport(p)->graphicsView()->viewport()->repaint();
}

// VTK in a child process: the folder's read time, then the best time of three oblique cuts (and
// of three 20 mm MIP cuts) through the volume's centre along the given axes over reps runs. The
// best run, on both sides, is the figure least disturbed by other work on a shared machine.
const char* kVtkScript = R"PY(
import sys, time, vtk
folder, m, reps, slab = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
axes = [float(a) for a in sys.argv[5:]]
r = vtk.vtkDICOMImageReader(); r.SetDirectoryName(folder)
t = time.time(); r.Update(); print("read", time.time() - t)
img = r.GetOutput(); ox, oy, oz = img.GetOrigin(); sx, sy, sz = img.GetSpacing(); ext = img.GetExtent()
cx, cy, cz = ox + (ext[0]+ext[1])/2*sx, oy + (ext[2]+ext[3])/2*sy, oz + (ext[4]+ext[5])/2*sz
def cut(k, slices):
    u, v = axes[6*k:6*k+3], axes[6*k+3:6*k+6]
    n = [u[1]*v[2]-u[2]*v[1], u[2]*v[0]-u[0]*v[2], u[0]*v[1]-u[1]*v[0]]
    rs = vtk.vtkImageReslice(); rs.SetInputData(img); rs.SetInterpolationModeToNearestNeighbor()
    rs.SetResliceAxesDirectionCosines(u + v + n); rs.SetResliceAxesOrigin(cx, cy, cz)
    rs.SetOutputSpacing(m, m, min(sx, sy, sz)); rs.SetOutputOrigin(-200*m, -200*m, 0)
    rs.SetOutputExtent(0, 399, 0, 399, 0, 0); rs.SetOutputDimensionality(2)
    if slices > 1:
        rs.SetSlabModeToMax(); rs.SetSlabNumberOfSlices(slices)
    rs.Update()
for label, slices in (("cut", 1), ("slab", slab)):
    best = 1e9
    for i in range(reps):
        t = time.time()
        for k in range(3):
            cut(k, slices)
        best = min(best, time.time() - t)
    print(label, best)
)PY";

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <series folder> [--shot picture.png]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QString shot;
    for (int i = 2; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--shot")
            shot = QString::fromLocal8Bit(argv[++i]);

    QTemporaryDir dir;
    db::Database database;
    const QList<dicom::DicomFileSummary> summaries = bench::importFolder(folder, dir, database);
    if (summaries.isEmpty())
        return 1;
    const QList<db::InstanceRow> rows = database.instancesForSeries(summaries.first().seriesInstanceUid);
    std::printf("slices: %d\n", int(rows.size()));

    // The window reads first; VTK, later in the run, finds the files in the page cache.
    const int reps = 7;
    const double slabMm = 20.0;
    StallWatch* stalls = nullptr;

    // The program is already running when the window opens: its fonts and styles are loaded by
    // then, so a throwaway window takes those one-time costs before the clock starts.
    {
        QMainWindow warm;
        warm.setCentralWidget(new QLabel(QStringLiteral("Аксиальная 0123456789 мм"), &warm));
        warm.show();
        warm.grab();
        QCoreApplication::processEvents();
    }

    QElapsedTimer clock;
    clock.start();
    stalls = new StallWatch;
    auto* window = new MprWindow(rows, QStringLiteral("bench"), nullptr, 40, 400);
    window->resize(1300, 900);
    PaintCounter paints[3];
    for (int p = 0; p < 3; ++p)
        window->viewport(MprPlane(p))->graphicsView()->viewport()->installEventFilter(&paints[p]);
    window->show();
    std::printf("window_shown: %.0f ms\n", clock.nsecsElapsed() / 1e6);
    bool ok = false;
    QObject::connect(window, &MprWindow::volumeReady, [&ok](bool built) { ok = built; });
    // The empty views paint as soon as the window shows; only paints after the handover show planes.
    double handover = 0;
    QObject::connect(window, &MprWindow::volumeReady, [&] {
        handover = clock.nsecsElapsed() / 1e6;
        for (PaintCounter& p : paints)
            p.paints = 0;
    });
    const auto planesPainted = [&] { return paints[0].paints && paints[1].paints && paints[2].paints; };
    if (!spinUntil([&] { return handover > 0 && (!ok || planesPainted()); }, 300000) || !ok) {
        std::fprintf(stderr, "the planes were never painted\n");
        return 1;
    }
    const double firstPlanes = clock.nsecsElapsed() / 1e6;
    std::printf("first_planes: %.0f ms\n", firstPlanes);
    std::printf("max_stall_opening: %.0f ms (ended at %.0f ms; volume handed over at %.0f ms)\n", stalls->longestMs(),
                stalls->longestEndedAtMs(), handover);
    const render::MprVolume& v = *window->volume();

    // Crosshair: a click in the axial view per move, three planes rendered and painted.
    const int moves = 120;
    QElapsedTimer part;
    qint64 renderNs = 0, paintNs = 0;
    // The planes are cut in a job: a move counts once its pictures are on screen.
    int rendered = 0;
    QObject::connect(window, &MprWindow::planesRendered, [&rendered] { ++rendered; });
    const auto clickAndWait = [&](double x, double y) {
        const int before = rendered;
        window->onAxialClicked(x, y);
        spinUntil([&] { return rendered > before; }, 60000);
    };
    clock.restart();
    for (int i = 0; i < moves; ++i) {
        part.start();
        clickAndWait(0.3 + 0.4 * i / moves, 0.6 - 0.2 * i / moves);
        renderNs += part.nsecsElapsed();
        part.start();
        paintPlanes(*window);
        paintNs += part.nsecsElapsed();
        QCoreApplication::processEvents();
    }
    std::printf("crosshair_drag: %.0f refreshes/s (render %.1f ms, paint %.1f ms per move)\n",
                moves / (clock.nsecsElapsed() / 1e9), renderNs / 1e6 / moves, paintNs / 1e6 / moves);

    // Oblique: one turn of the axial plane, then clicks move the millimetre cursor.
    QMetaObject::invokeMethod(window->viewport(Axial), "axesRotateDelta", Q_ARG(double, 30.0));
    QMetaObject::invokeMethod(window->viewport(Coronal), "axesRotateDelta", Q_ARG(double, 20.0));
    clock.restart();
    for (int i = 0; i < moves; ++i) {
        clickAndWait(i % 2 ? 0.52 : 0.48, 0.5);
        paintPlanes(*window);
        QCoreApplication::processEvents();
    }
    std::printf("oblique_drag: %.0f refreshes/s\n", moves / (clock.nsecsElapsed() / 1e9));

    // The window's part of the run ends here: the timing loops below block on purpose.
    const double stallMs = stalls->longestMs();
    delete stalls;
    stalls = nullptr;

    // The three oblique cuts alone, through the volume centre, against VTK with the same axes.
    const QVector3D centre(float(v.width * v.spacingX / 2), float(v.height * v.spacingY / 2),
                           float(v.depth * v.spacingZ / 2));
    const double m = window->obliqueScale();
    const double smin = std::min({v.spacingX, v.spacingY, v.spacingZ});
    const int halfSteps = int(std::lround(slabMm / 2 / smin));
    // Timed on a job's thread, where the window cuts them too.
    const auto cutsOnJob = [&](int half) {
        double best = 1e9;
        for (int r = 0; r < reps; ++r) {
            QElapsedTimer t;
            t.start();
            for (MprPlane p : {Axial, Coronal, Sagittal})
                v.obliqueSlice(centre, window->planeAxisU(p), window->planeAxisV(p), 400, m, 40, 400, half,
                               render::SlabMode::Maximum);
            best = std::min(best, t.nsecsElapsed() / 1e9);
        }
        return best;
    };
    const auto cuts = [&](int half) {
        auto f = jobs::future([&] { return cutsOnJob(half); });
        while (!f.isFinished()) // a future's own wait could run the job here instead
            QThread::msleep(1);
        return f.result();
    };
    const double ours = cuts(0), oursSlab = cuts(halfSteps);

    QStringList args{QStringLiteral("-c"), QString::fromUtf8(kVtkScript), folder, QString::number(m),
                     QString::number(reps), QString::number(2 * halfSteps + 1)};
    for (MprPlane p : {Axial, Coronal, Sagittal}) {
        // The same axes in VTK's image frame: only the time of the cuts is compared here.
        for (const QVector3D& a : {window->planeAxisU(p), window->planeAxisV(p)})
            for (int k = 0; k < 3; ++k)
                args << QString::number(a[k]);
    }
    QProcess vtk;
    vtk.start(QStringLiteral("/usr/bin/python3"), args);
    spinUntil([&] { return vtk.state() == QProcess::NotRunning; }, 600000);
    double vtkRead = 0, vtkCut = 0, vtkSlab = 0;
    for (const QByteArray& line : vtk.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 2)
            continue;
        (f[0] == "read" ? vtkRead : f[0] == "cut" ? vtkCut : vtkSlab) = f[1].toDouble();
    }
    if (vtkRead <= 0) {
        std::fprintf(stderr, "VTK did not run: %s\n", vtk.readAllStandardError().constData());
        return 1;
    }
    std::printf("vtk_read: %.0f ms\n", vtkRead * 1000);
    std::printf("open_ratio: %.2f\n", firstPlanes / 1000 / vtkRead);
    std::printf("oblique_cuts: %.1f ms (vtk %.1f ms)\n", ours * 1000, vtkCut * 1000);
    std::printf("oblique_ratio: %.2f\n", ours / vtkCut);
    std::printf("oblique_slab_cuts: %.1f ms (vtk %.1f ms)\n", oursSlab * 1000, vtkSlab * 1000);
    std::printf("oblique_slab_ratio: %.2f\n", oursSlab / vtkSlab);

    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const double floats = double(v.width) * v.height * v.depth * sizeof(float);
    std::printf("window_memory: %.2f\n", usage.ru_maxrss * 1024.0 / floats);
    std::printf("max_stall: %.0f ms\n", stallMs);
    if (!shot.isEmpty())
        window->grab().save(shot);
    delete window;
    return ok ? 0 : 1;
}
