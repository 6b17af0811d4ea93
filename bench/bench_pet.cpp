// PET reading. First the metabolic tumour volume of ten lesions on a whole-body PET grid (192 ×
// 192 × 200 at 3.65 × 3.65 × 3.27 mm), grown at SUV 2.5, SUV 4.0 and 41 % of each lesion's SUVmax;
// tmtv_grow is the slowest of the three.
//
// Then a PET/CT study written by pydicom (tests/support/PetCtPhantom.h: spheres in a warm body,
// BQML with dose, weight and times): the PET 192 × 192 × 200 as above, the CT 512 × 512 × 300 at
// 0.98 × 0.98 × 2.18 mm on its own grid; imported into a fresh archive and opened in the viewer
// with the built-in PET/CT protocol (CT, PET, fused, rotating MIP):
//   mip_render: pictures of the MIP the core makes one after another, 10° apart (all threads;
//     mip_render_one_thread on one)
//   pet_open: the window's construction -> the fused panel's first fused picture on screen
//   pet_open_max_stall: the GUI thread's longest stall meanwhile (5 ms timer)
//   mip_rotate: pictures the MIP panel shows per second while it turns (its steady play)
//   fusion_scroll: slices per second the fused panel shows, each with its PET layer, scrolling
//     the CT (the PET and CT panels follow)
//   max_stall: the GUI thread's longest stall while the MIP turns and the fused panel scrolls (each
//     phase's own in brackets)
// QW_BENCH_PICTURE=file.png saves the viewer as laid out, to look at.
// Usage: bench_pet [runs] [--folder DIR] (default 5 runs; each tmtv figure is the median of the
// runs; DIR keeps the written study for later runs). Run with QT_QPA_PLATFORM=offscreen or under
// xvfb-run.
#include "BenchArchive.h"
#include "BenchLoop.h"
#include "BenchMachine.h"
#include "analysis/MetabolicTumourVolume.h"
#include "render/RotatingMip.h"
#include "render/render.h"
#include "render/VolumeCache.h"
#include "services/jobs.h"
#include "support/PetCtPhantom.h"
#include "support/SuvSpherePhantom.h"
#include "viewer/HangingProtocolApply.h"
#include "viewer/HangingProtocolStore.h"
#include "viewer/LaunchActions.h"
#include "viewer/PanelGrid.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/OverlayStack.h"
#include "vrt3d/PetMipView.h"
#include "vrt3d/Vrt3DLaunch.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Ten lesions from a 10 mm node to an 80 mm bulky mass, spread through the body.
std::vector<fixtures::SuvSphere> lesions()
{
    const double diameters[10] = {10, 13, 17, 22, 28, 37, 45, 55, 65, 80};
    const double cores[10] = {5.0, 6.5, 8.0, 9.0, 10.0, 12.0, 14.0, 11.0, 15.0, 18.0};
    std::vector<fixtures::SuvSphere> out;
    for (int i = 0; i < 10; ++i) {
        fixtures::SuvSphere s;
        s.centreMm[0] = 180.0 + 170.0 * std::cos(i * 0.9) + 0.4;
        s.centreMm[1] = 350.0 * 0.5 + 120.0 * std::sin(i * 0.9) + 0.7;
        s.centreMm[2] = 60.0 + i * 52.0 + 0.3;
        s.diameterMm = diameters[i];
        s.coreSuv = cores[i];
        s.shellSuv = cores[i] * 0.55;
        out.push_back(s);
    }
    return out;
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int petCtViewer(const QString& keptFolder);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmachine::print();
    int runs = 5;
    QString folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc)
            folder = QString::fromLocal8Bit(argv[++i]);
        else
            runs = std::max(1, std::atoi(argv[i]));
    }

    const int dims[3] = {192, 192, 200};
    const double spacing[3] = {3.65, 3.65, 3.27};
    fixtures::SuvPhantom pet = fixtures::suvSpherePhantom(dims, spacing, 1.0, lesions());
    // A noisy warm body: the background wanders between 0.4 and 2.2 so the regions' edges are not
    // a clean step and the 41 % thresholds of the cooler lesions reach into it.
    for (size_t i = 0; i < pet.values.size(); ++i)
        if (pet.values[i] == 1.0f)
            pet.values[i] = float(1.3 + 0.9 * std::sin(double(i % 7919) * 0.37) * std::cos(double(i / 7919) * 0.11));

    analysis::SuvGrid grid;
    grid.values = pet.values.data();
    for (int a = 0; a < 3; ++a) {
        grid.dims[a] = dims[a];
        grid.spacing[a] = spacing[a];
    }
    std::vector<analysis::MtvLesionInput> inputs;
    for (int i = 0; i < int(pet.spheres.size()); ++i) {
        analysis::MtvLesionInput in;
        in.voi = analysis::sphereVoi(grid, pet.centreVoxel(i, 0), pet.centreVoxel(i, 1), pet.centreVoxel(i, 2),
                                     pet.spheres[size_t(i)].diameterMm * 0.75 + 10.0);
        inputs.push_back(in);
    }
    std::printf("pet_grid: %dx%dx%d voxels, %zu lesions\n", dims[0], dims[1], dims[2], inputs.size());

    struct Mode {
        const char* name;
        analysis::MtvThreshold mode;
        double value;
    };
    const Mode modes[3] = {{"suv2.5", analysis::MtvThreshold::FixedSuv, 2.5},
                           {"suv4.0", analysis::MtvThreshold::FixedSuv, 4.0},
                           {"pct41", analysis::MtvThreshold::PercentOfMax, 41.0}};
    double worst = 0.0;
    for (const Mode& m : modes) {
        analysis::MtvOptions options;
        options.mode = m.mode;
        options.value = m.value;
        std::vector<double> times;
        analysis::MtvResult result;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            result = analysis::metabolicTumourVolume(grid, inputs, options);
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        if (!result.ok()) {
            std::fprintf(stderr, "growth failed: %s\n", qPrintable(result.error));
            return 1;
        }
        const double ms = medianOf(times);
        worst = std::max(worst, ms);
        std::printf("tmtv_%s: %.1f ms (TMTV %.1f ml, TLG %.1f, %lld voxels)\n", m.name, ms, result.tmtvMl,
                    result.totalTlg, static_cast<long long>(result.totalVoxels));
    }
    std::printf("tmtv_grow: %.1f ms\n", worst);
    return petCtViewer(folder);
}

namespace {

// One wheel step down on a panel's view, as the mouse gives it.
void wheelDown(ImageViewportWidget* panel)
{
    QWidget* viewport = panel->graphicsView()->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent e(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &e);
}

// Paints the panel and waits until its fused picture is built, then paints it.
bool fusedPictureShown(ImageViewportWidget* panel, int timeoutMs)
{
    panel->graphicsView()->viewport()->repaint();
    if (!benchloop::spinUntil([panel] { return !panel->overlays()->fusionBuilding(); }, timeoutMs))
        return false;
    panel->graphicsView()->viewport()->repaint();
    return true;
}

} // namespace

int petCtViewer(const QString& keptFolder)
{
    jobs::JobContext jobContext;
    QTemporaryDir scratch;
    const QString folder = keptFolder.isEmpty() ? scratch.filePath(QStringLiteral("petct")) : keptFolder;
    testsupport::PetCtPlan plan;
    plan.petSize = {192, 192, 200};
    plan.petSpacing = {3.65, 3.65, 3.27};
    plan.ctSize = {512, 512, 300};
    plan.ctSpacing = {0.98, 0.98, 2.18};
    if (!QDir(folder).exists() || QDir(folder).entryList({QStringLiteral("*.dcm")}, QDir::Files).isEmpty()) {
        QElapsedTimer written;
        written.start();
        testsupport::PetCtPhantom phantom;
        QString error;
        if (!testsupport::writePetCtPhantom(folder, plan, &phantom, &error)) {
            std::fprintf(stderr, "no PET/CT study: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("petct_written: %.1f s (PET 192x192x200, CT 512x512x300)\n", written.elapsed() / 1000.0);
    }
    db::Database database;
    const QList<dicom::DicomFileSummary> summaries = bench::importFolder(folder, scratch, database);
    if (summaries.isEmpty())
        return 1;
    QString studyUid;
    QString petSeries;
    for (const dicom::DicomFileSummary& s : summaries)
        if (s.modality == QLatin1String("PT")) {
            studyUid = s.studyInstanceUid;
            petSeries = s.seriesInstanceUid;
        }
    const QList<db::InstanceRow> petRows = database.instancesForSeries(petSeries);

    // The core's pictures, one after another.
    {
        QList<render::MprSliceInput> inputs;
        for (const db::InstanceRow& row : petRows)
            inputs << render::sliceInputFromRow(row, true);
        QString error;
        const std::shared_ptr<const render::MprVolume> volume = render::VolumeCache::getOrBuildSharedMprVolume(inputs, &error);
        if (!volume->isValid()) {
            std::fprintf(stderr, "no PET volume: %s\n", qPrintable(error));
            return 1;
        }
        render::rotatingMip(*volume, 0.0); // the first touch of the voxels is not the projection's
        QElapsedTimer t;
        t.start();
        const int frames = 36;
        size_t pixels = 0;
        for (int i = 0; i < frames; ++i)
            pixels += render::rotatingMip(*volume, i * 10.0).values.size();
        const double seconds = t.nsecsElapsed() / 1e9;
        const render::RotatingMipFrame f = render::rotatingMipFrame(*volume, 0.0);
        std::printf("mip_render: %.1f frames/s (%dx%d pixels, %d samples per ray, %zu pixels in all)\n",
                    frames / seconds, f.width, f.height, f.samples, pixels);
        // One thread: what a two-core machine busy with other work leaves it.
        render::setParallelThreadOverride(1);
        t.restart();
        for (int i = 0; i < 6; ++i)
            render::rotatingMip(*volume, 5.0 + i * 10.0);
        std::printf("mip_render_one_thread: %.1f frames/s\n", 6 / (t.nsecsElapsed() / 1e9));
        render::setParallelThreadOverride(0);
    }

    // The viewer with the built-in PET/CT protocol.
    ViewerServices services;
    vrt3d::registerFactories(services.factories);
    services.hangingProtocols = std::make_shared<HangingProtocolStore>(scratch.filePath(QStringLiteral("hanging-protocols.json")));
    services.hangingProtocols->protocols();
    QApplication::processEvents();
    benchloop::StallWatch openStalls;
    QElapsedTimer open;
    open.start();
    auto viewer = std::make_unique<ViewerWindow>(&database, studyUid, QString(), services);
    viewer->resize(1600, 1000);
    viewer->show();
    ViewerWindow* w = viewer.get();
    const bool laid = benchloop::spinUntil(
        [w] { return !w->isOpening() && w->hangingProtocols()->protocolName() == QStringLiteral("ПЭТ/КТ")
                     && !w->hangingProtocols()->layingOut() && w->panel(3)->overlays()->hasFusion(); },
        60000);
    if (!laid || !fusedPictureShown(w->panel(3), 30000)) {
        std::fprintf(stderr, "the PET/CT protocol did not lay out a fused panel (protocol «%s»)\n",
                     qPrintable(w->hangingProtocols()->protocolName()));
        return 1;
    }
    const double openMs = open.nsecsElapsed() / 1e6;
    benchloop::spinFor(50);
    std::printf("pet_open: %.1f ms\n", openMs);
    std::printf("pet_open_max_stall: %.1f ms\n", openStalls.longestMs());

    auto* mip = qobject_cast<PetMipView*>(w->launchActions()->petMipOver(w->panel(4)));
    if (!mip || !benchloop::spinUntil([mip] { return mip->hasPicture(); }, 30000)) {
        std::fprintf(stderr, "no MIP panel\n");
        return 1;
    }
    // QW_BENCH_PICTURE=file.png: the viewer as the reader sees it, to look at.
    if (const QString picture = qEnvironmentVariable("QW_BENCH_PICTURE"); !picture.isEmpty()) {
        w->panel(0)->setSliceByFraction(0.5);
        benchloop::spinFor(300);
        fusedPictureShown(w->panel(3), 10000);
        w->grab().save(picture);
    }
    // The MIP turns on its own: pictures shown per second of its steady play.
    benchloop::StallWatch stalls;
    const int before = mip->framesShown();
    const double angleBefore = mip->angle();
    QElapsedTimer turning;
    turning.start();
    benchloop::spinFor(4000);
    const double turnSeconds = turning.nsecsElapsed() / 1e9;
    std::printf("mip_rotate: %.1f frames/s (%.0f° turned in %.1f s)\n", (mip->framesShown() - before) / turnSeconds,
                std::fmod(mip->angle() - angleBefore + 360.0, 360.0), turnSeconds);
    const double rotateStall = stalls.longestMs();
    mip->setPlaying(false);

    // The fused panel scrolled down its CT, each slice shown with its PET layer.
    ImageViewportWidget* fused = w->panel(3);
    w->setActiveViewport(3);
    fused->showSlice(0);
    fusedPictureShown(fused, 10000);
    stalls.reset();
    const int steps = 120;
    QElapsedTimer scroll;
    scroll.start();
    for (int i = 0; i < steps; ++i) {
        wheelDown(fused);
        if (!fusedPictureShown(fused, 10000)) {
            std::fprintf(stderr, "a fused slice was not built\n");
            return 1;
        }
    }
    const double scrollSeconds = scroll.nsecsElapsed() / 1e9;
    if (fused->currentSliceIndex() != steps)
        std::fprintf(stderr, "fusion_scroll ended on slice %d of %d\n", fused->currentSliceIndex(), steps);
    std::printf("fusion_scroll: %.1f slices/s\n", steps / scrollSeconds);
    std::printf("max_stall: %.1f ms (turning %.1f, scrolling %.1f)\n", std::max(rotateStall, stalls.longestMs()),
                rotateStall, stalls.longestMs());
    viewer.reset();
    jobContext.drain(10000);
    return 0;
}
