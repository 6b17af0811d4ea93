// The image panel on a real series: first slice on screen, wheel scrolling and re-windowing,
// each step followed by a paint; then a sagittal plane from a cold volume cache, scrolling it
// thin and as a 20 mm MIP slab, and scrolling the source with a fusion overlay on. Usage: bench_viewport <series folder> [picture.png]
// With a picture path the panel, on its middle slice, is saved there for a look by eye. With
// QW_BENCH_PLANE_ONLY set it stops after the first plane.
#include "BenchMachine.h"
#include "BenchArchive.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "render/SliceRenderer.h"
#include "render/VolumeCache.h"
#include "viewport/LenientDoubleSpinBox.h"
#include "viewport/ReconstructionControls.h"
#include "viewport/ReconstructionPresenter.h"
#include "viewport/ImageViewportWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QLabel>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

int main(int argc, char** argv)
{
    benchmachine::print();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <series folder> [picture.png]\n", argv[0]);
        return 2;
    }
    const QList<dicom::DicomFileSummary> summaries = bench::readSummaries(QString::fromLocal8Bit(argv[1]));
    if (summaries.isEmpty()) {
        std::fprintf(stderr, "no DICOM files in %s\n", argv[1]);
        return 1;
    }
    QTemporaryDir dir;
    db::Database database;
    if (!bench::importIntoNewArchive(dir, summaries, database))
        return 1;
    const QList<db::InstanceRow> rows = database.instancesForSeries(summaries.first().seriesInstanceUid);
    std::printf("slices: %d\n", int(rows.size()));

    ImageViewportWidget panel;
    panel.resize(800, 800);
    panel.show();
    QWidget* viewport = panel.graphicsView()->viewport();
    const dicom::DicomFileSummary& first = summaries.first();
    const db::SeriesOverlayInfo info{first.patientName, first.patientId, first.birthDate, first.sex,
                                     first.studyDescription, first.studyDate, first.studyTime,
                                     first.seriesDescription, first.seriesNumber, first.modality,
                                     first.laterality, first.bodyPartExamined, first.seriesInstanceUid};
    render::SliceRenderer::clearCache();

    QElapsedTimer timer;
    timer.start();
    panel.loadSeries(rows, info);
    viewport->repaint();
    std::printf("first_image: %.1f ms\n", timer.nsecsElapsed() / 1e6);

    timer.restart();
    const int steps = int(rows.size()) - 1;
    for (int i = 0; i < steps; ++i) {
        QWheelEvent e(QPointF(100, 100), viewport->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &e);
        viewport->repaint();
    }
    const double scrollSeconds = timer.nsecsElapsed() / 1e9;
    if (panel.currentSliceIndex() != steps)
        std::fprintf(stderr, "scroll ended on slice %d of %d\n", panel.currentSliceIndex(), steps);
    std::printf("scroll: %.0f slices/s\n", steps / std::max(scrollSeconds, 1e-9));

    const int changes = 300;
    timer.restart();
    for (int i = 0; i < changes; ++i) {
        panel.setWindowPreset({40.0 + i, 400.0 + 2 * i});
        viewport->repaint();
    }
    std::printf("rewindow: %.0f frames/s\n", changes / std::max(timer.nsecsElapsed() / 1e9, 1e-9));

    // Longest wait of the GUI thread while the plane is built, seen by a 5 ms timer.
    QElapsedTimer stallClock;
    qint64 lastTick = 0;
    qint64 maxStall = 0;
    qint64 maxStallEnd = 0; // when the longest wait ended, for telling the build from the paint
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
#ifdef Q_OS_UNIX
        // The GUI thread maps memory now and then (a new pool thread's stack, a large picture);
        // each tick does so too, so that a build holding the process's memory-map lock shows up.
        if (void* page = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            page != MAP_FAILED)
            munmap(page, 1 << 20);
#endif
        const qint64 now = stallClock.elapsed();
        if (now - lastTick > maxStall) {
            maxStall = now - lastTick;
            maxStallEnd = now;
        }
        lastTick = now;
    });
    render::VolumeCache::clearForTesting();
    render::SliceRenderer::clearCache();
    panel.resetWindowToDefault();
    QEventLoop planeLoop;
    double firstPlaneMs = -1.0;
    const auto onPlane = QObject::connect(&panel, &ImageViewportWidget::reconstructionSliceChanged, &planeLoop, [&] {
        if (firstPlaneMs >= 0.0)
            return;
        viewport->repaint();
        firstPlaneMs = timer.nsecsElapsed() / 1e6;
        // The ticker runs on a little: the slot that put the plane on screen counts as a stall too.
        QTimer::singleShot(50, &planeLoop, &QEventLoop::quit);
    });
    QTimer::singleShot(60000, &planeLoop, &QEventLoop::quit);
    // Pending window events (the first expose of the offscreen window) are not the plane's.
    QApplication::processEvents();
    stallClock.start();
    ticker.start();
    timer.restart();
    panel.reconstruction()->showPlane(1);
    planeLoop.exec();
    ticker.stop();
    QObject::disconnect(onPlane);
    if (panel.reconstruction()->plane() != 1 || firstPlaneMs < 0.0) {
        std::fprintf(stderr, "no plane: %s\n", qPrintable(panel.cornerLabels().at(0)->text()));
        return 1;
    }
    std::printf("first_plane: %.1f ms\n", firstPlaneMs);
    std::printf("max_stall: %lld ms (ending at %lld ms)\n", static_cast<long long>(maxStall),
                static_cast<long long>(maxStallEnd));
    // For profiling the plane's path alone.
    if (qEnvironmentVariableIsSet("QW_BENCH_PLANE_ONLY"))
        return 0;

    // A plane's picture is cut in a job: each step counts until its picture is on screen.
    const auto waitForPicture = [&] {
        while (panel.reconstruction()->isCutting())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    const auto scrollShown = [&](const char* name) {
        panel.showSlice(0);
        waitForPicture();
        const int planeSteps = panel.shownSliceCount() - 1;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < planeSteps; ++i) {
            QWheelEvent e(QPointF(100, 100), viewport->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &e);
            waitForPicture();
            viewport->repaint();
        }
        if (panel.currentSliceIndex() != planeSteps)
            std::fprintf(stderr, "%s ended on slice %d of %d\n", name, panel.currentSliceIndex(), planeSteps);
        std::printf("%s: %.0f slices/s\n", name, planeSteps / std::max(t.nsecsElapsed() / 1e9, 1e-9));
    };
    scrollShown("plane_scroll");
    panel.reconstruction()->controls()->slabBox()->setCurrentIndex(1);
    panel.reconstruction()->controls()->thicknessBox()->setValue(20);
    scrollShown("slab_mip_scroll");
    if (argc > 2) {
        panel.setSliceByFraction(0.5);
        waitForPicture();
        QString planePicture = QString::fromLocal8Bit(argv[2]);
        planePicture.insert(planePicture.lastIndexOf(QLatin1Char('.')), QStringLiteral("-plane"));
        panel.grab().save(planePicture);
    }

    panel.reconstruction()->showOriginalSeries();
    timer.restart();
    QString fusionError;
    auto fusionVolume =
        std::make_shared<render::FusionVolume>(render::VolumeCache::getOrBuildFusionVolume(rows, &fusionError));
    if (!fusionVolume->isValid()) {
        std::fprintf(stderr, "no fusion volume: %s\n", qPrintable(fusionError));
        return 1;
    }
    std::printf("fusion_volume: %.1f ms\n", timer.nsecsElapsed() / 1e6);
    panel.overlays()->setFusion(fusionVolume, 300, 600, QStringLiteral("fusion"));
    scrollShown("fusion_scroll");
    panel.overlays()->clearFusion();

    if (argc > 2) {
        panel.resetWindowToDefault();
        panel.setSliceByFraction(0.5);
        panel.grab().save(QString::fromLocal8Bit(argv[2]));
    }
    return 0;
}
