// The contrast windows on CT series: the subtraction build against VTK subtracting the same two
// folders, its peak memory, four phases loaded for the HU table, «Рассчитать» with ten ROIs, one
// DCE curve over forty phases, and the longest GUI-thread stall while all of that runs.
// Usage: bench_contrast <native folder> <contrast folder> (offscreen; make them with make_ct_series)
#include "BenchMachine.h"
#include "BenchLoop.h"
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"

#include "analysis/AnalysisWindowKit.h"
#include "analysis/CtaSubtractionBuilder.h"
#include "analysis/CtaSubtractionWindow.h"
#include "analysis/DceAnalysisWindow.h"
#include "analysis/DceCurveCalculator.h"
#include "analysis/PhaseHuTableWindow.h"
#include "mpr/MprViewportWidget.h"
#include "render/RawPixelSampler.h"
#include "render/VolumeCache.h"
#include "viewport/MeasurementController.h"
#include "vrt3d/Vrt3DWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

QStringList dicomFiles(const QString& folder)
{
    QDir dir(folder);
    QStringList files;
    for (const QString& name : dir.entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

// kB from /proc/self/status ("VmRSS", "VmHWM").
qint64 statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key)) + 1).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Lets the peak resident size start again from the current one.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double vtkSubtractSeconds(const QString& native, const QString& contrast)
{
    const QString script = QStringLiteral(
        "import sys, time, vtk\n"
        "t = time.perf_counter()\n"
        "r = []\n"
        "for d in sys.argv[1:3]:\n"
        "    x = vtk.vtkDICOMImageReader(); x.SetDirectoryName(d); x.Update(); r.append(x)\n"
        "m = vtk.vtkImageMathematics(); m.SetOperationToSubtract()\n"
        "m.SetInput1Data(r[1].GetOutput()); m.SetInput2Data(r[0].GetOutput()); m.Update()\n"
        "print(time.perf_counter() - t)\n");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, native, contrast});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1.0;
    return p.readAllStandardOutput().trimmed().toDouble();
}

QPushButton* button(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}


} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    QApplication app(argc, argv);
    testsupport::initTestEnvironment();
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <native folder> <contrast folder>\n", argv[0]);
        return 2;
    }
    const QString nativeDir = QString::fromLocal8Bit(argv[1]);
    const QString contrastDir = QString::fromLocal8Bit(argv[2]);
    const QList<db::InstanceRow> native = testsupport::archiveRows(dicomFiles(nativeDir));
    const QList<db::InstanceRow> contrast = testsupport::archiveRows(dicomFiles(contrastDir));
    if (native.isEmpty() || contrast.isEmpty()) {
        std::fprintf(stderr, "no series in the folders\n");
        return 1;
    }

    // ---- the subtraction build: time and peak memory, then VTK on the same folders ----
    double bestBuild = 1e300;
    double peakRatio = 0.0;
    for (int run = 0; run < 2; ++run) {
        render::VolumeCache::clearForTesting();
        const qint64 before = statusKb("VmRSS:");
        resetPeak();
        QElapsedTimer t;
        t.start();
        QString error;
        const render::MprVolume v = analysis::CtaSubtractionBuilder::build(native, contrast, &error);
        const double seconds = t.nsecsElapsed() / 1e9;
        if (!v.isValid()) {
            std::fprintf(stderr, "subtraction failed: %s\n", qPrintable(error));
            return 1;
        }
        const double voxelBytes = double(v.voxelBytes());
        bestBuild = std::min(bestBuild, seconds);
        peakRatio = std::max(peakRatio, (statusKb("VmHWM:") - before) * 1024.0 / voxelBytes);
        if (run == 0)
            std::printf("cta_volume: %d x %d x %d\n", v.width, v.height, v.depth);
    }
    const double vtkSeconds = vtkSubtractSeconds(nativeDir, contrastDir);
    std::printf("cta_build: %.2f s\n", bestBuild);
    std::printf("cta_vtk: %.2f s\n", vtkSeconds);
    if (vtkSeconds > 0)
        std::printf("cta_ratio: %.2f\n", bestBuild / vtkSeconds);
    std::printf("cta_peak_memory: %.2f\n", peakRatio);

    benchloop::StallWatch watch;
    double stall = 0.0;
    // The program has shown windows before any of these opens: fonts and styles are loaded once.
    {
        QLabel warm(QStringLiteral("Строится объём субтракции…"));
        warm.show();
        QCoreApplication::processEvents();
    }

    // ---- the subtraction window: its build, then the 3D window on the result ----
    {
        render::VolumeCache::clearForTesting();
        analysis::SubtractionResult pair;
        pair.preContrast = native;
        pair.postContrast = contrast;
        pair.preLabel = QStringLiteral("Native");
        pair.postLabel = QStringLiteral("Contrast");
        QWidget owner;
        QPointer<CtaSubtractionWindow> w;
        double opened = 0.0;
        const double ms = benchloop::runWatched(watch,
            [&] {
                QElapsedTimer t;
                t.start();
                (w = new CtaSubtractionWindow(pair, &owner))->show();
                opened = t.nsecsElapsed() / 1e6;
            },
                                    [&] {
                                        // Until the progress window has gone and the 3D window shows.
                                        if (!w.isNull())
                                            return false;
                                        for (Vrt3DWindow* v : owner.findChildren<Vrt3DWindow*>())
                                            if (v->isVisible())
                                                return true;
                                        return false;
                                    });
        std::printf("cta_window: %.0f ms (made and shown in %.1f ms)\n", ms, opened);
        stall = std::max(stall, watch.longestMs());
        std::printf("max_stall_cta: %.1f ms\n", watch.longestMs());
        for (Vrt3DWindow* v : owner.findChildren<Vrt3DWindow*>())
            delete v;

        // The hand-off alone: the 3D window made and shown on a ready volume, on this thread.
        QString error;
        render::MprVolume v = analysis::CtaSubtractionBuilder::build(native, contrast, &error);
        QElapsedTimer t;
        t.start();
        auto* view = new Vrt3DWindow(std::move(v), QStringLiteral("3D"), &owner, 0, 0,
                                     QStringLiteral("Сосуды (контраст)"), QString());
        const double made = t.nsecsElapsed() / 1e6;
        view->show();
        QCoreApplication::processEvents();
        std::printf("vrt3d_handoff: %.0f ms (constructor %.0f ms)\n", t.nsecsElapsed() / 1e6, made);
        delete view;
    }

    // ---- four phases of one study, loaded for the HU table ----
    QTemporaryDir tmp;
    db::Database database;
    database.open(tmp.filePath(QStringLiteral("archive.db")));
    const QString study = fixtures::newUid();
    const QString frame = fixtures::newUid();
    const int size = 512, slices = 60;
    const int phaseHu[] = {30, 150, 110, 55};
    const char* const names[] = {"Native", "Arterial", "Portal venous", "Delayed 10 min"};
    QString baseUid;
    for (int p = 0; p < 4; ++p) {
        fixtures::SeriesPlan plan;
        plan.studyUid = study;
        plan.frameOfReferenceUid = frame;
        plan.seriesNumber = p + 1;
        plan.seriesDescription = QString::fromLatin1(names[p]);
        plan.rows = plan.columns = size;
        plan.slices = slices;
        plan.rowSpacing = plan.columnSpacing = 0.7;
        plan.rescaleIntercept = -1024;
        const int hu = phaseHu[p];
        plan.pixel = [hu](int x, int y, int) { return 1024 + hu + ((x * 7 + y * 13) % 21) - 10; };
        const auto written = fixtures::writeSeries(tmp.filePath(QStringLiteral("p%1").arg(p)), plan);
        QList<dicom::DicomFileSummary> batch;
        for (const QString& f : written.files)
            batch << *dicom::DicomFile::readSummary(f);
        database.importFiles(batch);
        if (p == 0)
            baseUid = written.seriesUid;
    }
    render::VolumeCache::clearForTesting();
    const QList<db::InstanceRow> baseRows = database.instancesForSeries(baseUid);
    auto* table = new PhaseHuTableWindow(&database, study, baseUid, baseRows, slices / 2, QStringLiteral("Native"),
                                         nullptr, 40, 400);
    table->show();
    for (int r = 1; r < table->phaseTable()->rowCount(); ++r)
        table->phaseTable()->item(r, 0)->setCheckState(Qt::Checked);
    const qint64 beforePhases = statusKb("VmRSS:");
    const auto loaded = [table] {
        for (const auto& e : table->entries())
            if (!e.isBase && !e.volume)
                return false;
        return true;
    };
    const double loadMs = benchloop::runWatched(watch, [&] { button(table, QStringLiteral("Загрузить фазы"))->click(); }, loaded);
    double phaseBytes = 0.0;
    for (const auto& e : table->entries())
        if (e.volume)
            phaseBytes += double(e.volume->voxels.size()) * sizeof(float);
    // Three loaded volumes plus the base series, which the table reads from its own slices: the
    // figure counts what the phases hold.
    std::printf("phases_load: %.0f ms\n", loadMs);
    std::printf("phases_memory: %.2f\n", (statusKb("VmRSS:") - beforePhases) * 1024.0 / phaseBytes);
    stall = std::max(stall, watch.longestMs());
    std::printf("max_stall_phases: %.1f ms\n", watch.longestMs());

    // ---- «Рассчитать» with ten ROIs over four phases ----
    button(table, QStringLiteral("Ставить ROI"))->setChecked(true);
    ImageViewportWidget* panel = table->panel();
    MeasurementController* c = panel->measurementController();
    for (int i = 0; i < 10; ++i) {
        const QRectF rect(40 + 40 * i, 150 + 10 * i, 30, 24);
        c->begin(rect.topLeft());
        c->update(rect.bottomRight());
        c->finish(rect.bottomRight());
    }
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        table->recomputeTable();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    std::printf("hu_table: %.1f ms (%d rows, %d columns)\n", best, table->resultsTable()->rowCount(),
                table->resultsTable()->columnCount());
    delete table;

    // ---- one DCE ROI over forty phases: phase p shows file s + p of the native folder ----
    analysis::DceSeries dce;
    const int phases = std::min(40, int(native.size()) / 2);
    for (int p = 0; p < phases; ++p) {
        analysis::DcePhase phase;
        phase.time = 10.0 * p;
        phase.phaseNumber = p + 1;
        phase.slices = native.mid(p, int(native.size()) - phases);
        dce.phases.append(phase);
    }
    best = 1e300;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        const analysis::DceCurve curve = analysis::DceCurveCalculator::computeCurve(dce, 10 + run, {256, 256, 60, 40});
        best = std::min(best, t.nsecsElapsed() / 1e6);
        if (curve.points.size() != phases)
            std::fprintf(stderr, "curve: %s\n", qPrintable(curve.errorMessage));
    }
    std::printf("dce_curve_%d: %.1f ms\n", phases, best);
    // The first ROI on a slice decodes one frame per phase; the next ones on it read kept frames.
    {
        analysis::DceCurveCalculator::clearFrameCache();
        render::RawPixelSampler::clearCache();
        QElapsedTimer t;
        t.start();
        analysis::DceCurveCalculator::computeCurve(dce, 20, {256, 256, 60, 40});
        const double first = t.nsecsElapsed() / 1e6;
        t.restart();
        analysis::DceCurveCalculator::computeCurve(dce, 20, {200, 300, 50, 30});
        std::printf("dce_curve_%d_first: %.1f ms\ndce_curve_%d_next: %.1f ms\n", phases, first, phases,
                    t.nsecsElapsed() / 1e6);
    }

    // ROIs drawn in the DCE window while its event loop runs: on the slice it opened on (read
    // ahead while it showed), then on a slice just turned to, before its frames are read.
    {
        analysis::DceCurveCalculator::clearFrameCache();
        QElapsedTimer opening;
        opening.start();
        DceAnalysisWindow w(dce, QStringLiteral("DCE"), nullptr, 0, 0);
        w.show();
        while (w.isReading() && opening.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        std::printf("dce_open_ready: %.0f ms (picture and the slice's %d frames read)\n", opening.nsecsElapsed() / 1e6,
                    phases);
        for (const int slice : {0, 7}) {
            int drawn = 0;
            QElapsedTimer sinceStart;
            double curvesIn = 0.0;
            const double ms = benchloop::runWatched(watch,
                [&] {
                    sinceStart.start();
                    if (slice != 0)
                        emit w.viewport()->sliceIndexRequested(slice);
                    for (int i = 0; i < 5; ++i)
                        QTimer::singleShot(20 * i, &w, [&w, &drawn, i, slice] {
                            MprViewportWidget::SerializableMeasurement m;
                            m.type = RoiHu;
                            m.sliceIndex = slice;
                            m.points = {QPointF(100 + 40 * i, 200), QPointF(130 + 40 * i, 240)};
                            w.viewport()->importMeasurements({m});
                            ++drawn;
                        });
                },
                // Until every curve is in: read ahead or after the drawing, on the pool.
                [&] {
                    const bool done = drawn == 5 && !w.isReading();
                    if (done)
                        curvesIn = sinceStart.nsecsElapsed() / 1e6;
                    return done;
                });
            stall = std::max(stall, watch.longestMs());
            std::printf("max_stall_dce%s: %.1f ms (curves in after %.0f ms of %.0f)\n",
                        slice ? "_new_slice" : "", watch.longestMs(), curvesIn, ms);
        }
    }
    std::printf("max_stall: %.1f ms\n", stall);
    return 0;
}
