// The image panel on a real series: first slice on screen, wheel scrolling and re-windowing,
// each step followed by a paint. Usage: bench_viewport <series folder> [picture.png]
// With a picture path the panel, on its middle slice, is saved there for a look by eye.
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "render/SliceRenderer.h"
#include "viewport/ImageViewportWidget.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <series folder> [picture.png]\n", argv[0]);
        return 2;
    }
    QList<dicom::DicomFileSummary> summaries;
    QDirIterator it(QString::fromLocal8Bit(argv[1]), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (auto s = dicom::DicomFile::readSummary(it.next()))
            summaries << *s;
    }
    if (summaries.isEmpty()) {
        std::fprintf(stderr, "no DICOM files in %s\n", argv[1]);
        return 1;
    }
    QTemporaryDir dir;
    db::Database database;
    if (!database.open(dir.filePath(QStringLiteral("archive.db"))) || database.importFiles(summaries) == 0) {
        std::fprintf(stderr, "import failed: %s\n", qPrintable(database.lastError()));
        return 1;
    }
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

    if (argc > 2) {
        panel.resetWindowToDefault();
        panel.setSliceByFraction(0.5);
        panel.grab().save(QString::fromLocal8Bit(argv[2]));
    }
    return 0;
}
