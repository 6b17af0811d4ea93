// Segmentations over the viewer: scrolling a series' panel with and without a single-segment
// segmentation over every slice, and reading a 50-segment segmentation of the same size the way
// the viewer does (in its job, the segments table filled on arrival). Both segmentations are
// written first by the program's own writer. Usage: bench_seg <series folder> (a 512 x 512 x 500
// CT gives the figures the goals speak of).
#include "BenchMachine.h"
#include "BenchArchive.h"
#include "BenchLoop.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "dicom/ReadingObjectFiles.h"
#include "dicom/SegmentationFiles.h"
#include "render/SliceRenderer.h"
#include "viewer/SegmentationDisplay.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/SegmentationLayer.h"
#include "viewport/SegmentationOverlayItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGraphicsView>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace seg = dicom::seg;

namespace {

// An elliptic disc of radii a x b pixels around (cx, cy) on one plane of the segment.
void fillDisc(seg::Segmentation& s, int segment, int plane, double cx, double cy, double a, double b)
{
    const seg::Grid& g = s.grid;
    seg::PlaneMask& mask = s.editableMask(segment, plane);
    for (int r = std::max(0, int(cy - b)); r <= std::min(g.rows - 1, int(cy + b)); ++r) {
        const double t = (r - cy) / b;
        if (t * t > 1.0)
            continue;
        const double half = a * std::sqrt(1.0 - t * t);
        for (int c = std::max(0, int(std::ceil(cx - half))); c <= std::min(g.columns - 1, int(cx + half)); ++c)
            mask.setBit(r * g.columns + c);
    }
}

bool write(const seg::Segmentation& s, const QString& source, const QString& path, int number, double* ms,
           QString* seriesUid)
{
    dicom::reading::NewObject object;
    object.studySourcePath = source;
    object.seriesInstanceUid = dicom::reading::newObjectUid();
    object.seriesNumber = number;
    object.seriesDescription = QStringLiteral("bench segmentation %1").arg(number);
    object.sopInstanceUid = dicom::reading::newObjectUid();
    object.contentDateTime = QDateTime::currentDateTime();
    QElapsedTimer t;
    t.start();
    QString error;
    if (!seg::writeSegmentation(s, object, path, &error)) {
        std::fprintf(stderr, "writing %s: %s\n", qPrintable(path), qPrintable(error));
        return false;
    }
    *ms = t.nsecsElapsed() / 1e6;
    *seriesUid = object.seriesInstanceUid;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <series folder>\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    db::Database database;
    const QList<dicom::DicomFileSummary> summaries = bench::importFolder(QString::fromLocal8Bit(argv[1]), dir, database);
    if (summaries.isEmpty())
        return 1;
    const dicom::DicomFileSummary& first = summaries.first();
    const QList<db::InstanceRow> rows = database.instancesForSeries(first.seriesInstanceUid);
    seg::Grid grid;
    QString error;
    if (!seg::gridOfImages(rows, first.columns, first.rows, &grid, &error)) {
        std::fprintf(stderr, "no grid: %s\n", qPrintable(error));
        return 1;
    }
    const int planes = int(grid.planes.size());
    std::printf("grid: %d x %d x %d\n", grid.columns, grid.rows, planes);

    // One segment on every plane: an ellipse that grows and shrinks along the series.
    seg::Segmentation one;
    one.grid = grid;
    one.addSegment(seg::Segment{1, QStringLiteral("Печень")});
    for (int k = 0; k < planes; ++k) {
        const double f = 0.5 + 0.5 * std::sin(3.14159 * (k + 0.5) / planes);
        fillDisc(one, 0, k, grid.columns * 0.45, grid.rows * 0.5, grid.columns * 0.25 * f, grid.rows * 0.18 * f);
    }
    // Fifty segments of about a hundred planes each, side by side.
    seg::Segmentation fifty;
    fifty.grid = grid;
    for (int s = 0; s < 50; ++s) {
        fifty.addSegment(seg::Segment{s + 1, QStringLiteral("Структура %1").arg(s + 1)});
        const int from = (s * std::max(planes - 100, 1)) / 50;
        for (int k = from; k < std::min(planes, from + 100); ++k)
            fillDisc(fifty, s, k, grid.columns * (0.1 + 0.08 * (s % 10)), grid.rows * (0.15 + 0.15 * (s / 10)),
                     grid.columns * 0.035, grid.rows * 0.06);
    }
    const QString onePath = dir.filePath(QStringLiteral("seg1.dcm"));
    const QString fiftyPath = dir.filePath(QStringLiteral("seg50.dcm"));
    double writeOne = 0.0, writeFifty = 0.0;
    QString oneSeries, fiftySeries;
    if (!write(one, rows.first().filePath, onePath, 901, &writeOne, &oneSeries)
        || !write(fifty, rows.first().filePath, fiftyPath, 902, &writeFifty, &fiftySeries))
        return 1;
    const std::optional<dicom::DicomFileSummary> fiftySummary = dicom::DicomFile::readSummary(fiftyPath);
    if (!fiftySummary || !database.importFile(*fiftySummary)) {
        std::fprintf(stderr, "the 50-segment segmentation was not imported\n");
        return 1;
    }
    std::printf("seg_write_1: %.1f ms (%.1f MB)\n", writeOne, QFileInfo(onePath).size() / 1e6);
    std::printf("seg_write_50: %.1f ms (%.1f MB)\n", writeFifty, QFileInfo(fiftyPath).size() / 1e6);

    // The 50-segment object chosen in a viewer's series list, read in the viewer's job and shown
    // over its panel with its segments table, watched from the GUI thread.
    {
        ViewerWindow window(&database, first.studyInstanceUid, QString());
        window.resize(1400, 900);
        window.show();
        if (!benchloop::spinUntil([&] { return !window.panel(0)->loadedInstances().isEmpty(); }, 60000)) {
            std::fprintf(stderr, "the viewer showed no images\n");
            return 1;
        }
        SegmentationDisplay* display = window.segmentations();
        bool finished = false, shown = false;
        QObject::connect(display, &SegmentationDisplay::finished, [&](bool ok) {
            finished = true;
            shown = ok;
        });
        benchloop::StallWatch watch;
        const double ms = benchloop::runWatched(
            watch, [&] { window.loadSeriesByUid(fiftySeries); }, [&] { return finished; });
        if (!shown || !display->layer()->segmentation() || display->layer()->segmentCount() != 50) {
            std::fprintf(stderr, "the 50-segment segmentation was not shown\n");
            return 1;
        }
        std::printf("seg_load: %.1f ms\n", ms);
        std::printf("max_stall: %.1f ms\n", watch.longestMs());
    }

    // Scrolling: once to warm the slice cache, then without and with the overlay.
    ImageViewportWidget panel;
    panel.resize(800, 800);
    panel.show();
    QWidget* viewport = panel.graphicsView()->viewport();
    const db::SeriesOverlayInfo info{first.patientName, first.patientId, first.birthDate, first.sex,
                                     first.studyDescription, first.studyDate, first.studyTime,
                                     first.seriesDescription, first.seriesNumber, first.modality,
                                     first.laterality, first.bodyPartExamined, first.seriesInstanceUid};
    panel.loadSeries(rows, info);
    viewport->repaint();
    const auto scroll = [&](const char* name) {
        panel.showSlice(0);
        viewport->repaint();
        const int steps = int(rows.size()) - 1;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < steps; ++i) {
            QWheelEvent e(QPointF(100, 100), viewport->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &e);
            viewport->repaint();
        }
        const double rate = steps / std::max(t.nsecsElapsed() / 1e9, 1e-9);
        if (name)
            std::printf("%s: %.0f slices/s\n", name, rate);
        return rate;
    };
    scroll(nullptr);
    scroll("scroll_without");
    auto read = std::make_shared<seg::Segmentation>();
    if (!seg::readSegmentation(onePath, read.get(), &error)) {
        std::fprintf(stderr, "reading back: %s\n", qPrintable(error));
        return 1;
    }
    SegmentationLayer layer;
    layer.show(read);
    panel.segmentationOverlay()->setLayer(&layer);
    scroll("seg_scroll");
    panel.setSliceByFraction(0.5);
    viewport->repaint();
    if (!panel.segmentationOverlay()->isDrawn()) {
        std::fprintf(stderr, "the overlay is not drawn on the middle slice\n");
        return 1;
    }
    return 0;
}
