// What the reader's saved work costs: saving 200 measurements of a study (a measurement report, a
// presentation state and a key object selection) from the viewer, off the GUI thread, and what a
// report of 200 measurements and a presentation state add to the first image of a 500-slice study.
// Then the same study with five other tools' reports of 200 measurements each: what they add to the
// first image, re-saving the study with them, and the longest stall of the GUI thread meanwhile.
// Usage: bench_sr <study folder> [--write [--slices N]] [--keep DIR]
// With --write an empty folder first receives one series of 500 (N) slices of 512 x 512 CT.
// With --keep the objects the saves wrote are copied into DIR (to compare what two builds write).
#include "BenchMachine.h"
#include "BenchArchive.h"
#include "BenchLoop.h"
#include "support/DicomFixtures.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "dicom/ReadingObjectFiles.h"
#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementExchange.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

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

namespace reading = dicom::reading;

// Five other tools, each with its own manufacturer, tracking identifiers and tool names.
struct ForeignTool {
    const char* manufacturer;
    const char* model;
    const char* trackingPrefix;
};
const ForeignTool kForeignTools[] = {
    {"OHIF", "dcmjs", "cornerstoneTools@^4.0.0:"},
    {"OHIF", "dcmjs", "Cornerstone3DTools@^0.1.0:"},
    {"Reporting Lab", "Annotator 2", "annotator."},
    {"Research Group", "qi-writer", "qi/"},
    {"Acme Imaging", "Review 9.3", "ACME-"},
};

// A measurement of each kind the tools write, on `image`, with the values they store.
reading::Measurement foreignMeasurement(int i, const reading::ImageRef& image, const ForeignTool& tool)
{
    reading::Measurement m;
    m.image = image;
    m.trackingUid = reading::newObjectUid();
    m.finding = reading::Code{QStringLiteral("52988006"), QStringLiteral("SCT"), QStringLiteral("Lesion")};
    const double x = 30 + (i % 23) * 19, y = 30 + (i / 23 % 20) * 22;
    const auto value = [](const reading::Code& concept, double v, const reading::Code& unit) {
        reading::NumericValue n;
        n.concept = concept;
        n.value = v;
        n.unit = unit;
        return n;
    };
    namespace codes = reading::codes;
    QString toolName;
    switch (i % 5) {
    case 0:
        toolName = QStringLiteral("Length");
        m.shape = reading::Shape::Line;
        m.points = {QPointF(x, y), QPointF(x + 14, y + 9)};
        m.values = {value(codes::length(), 11.7, codes::millimetre())};
        break;
    case 1:
        toolName = QStringLiteral("Angle");
        m.shape = reading::Shape::Angle;
        m.points = {QPointF(x, y), QPointF(x + 10, y), QPointF(x + 10, y + 12)};
        m.values = {value(codes::angle(), 90.0, codes::degree())};
        break;
    case 2:
        toolName = QStringLiteral("EllipticalROI");
        m.shape = reading::Shape::Ellipse;
        m.points = {QPointF(x, y + 5), QPointF(x + 16, y + 5), QPointF(x + 8, y), QPointF(x + 8, y + 10)};
        m.values = {value(codes::area(), 61.6, codes::squareMillimetre()),
                    value(codes::mean(), 35.2, codes::hounsfield())};
        break;
    case 3:
        toolName = QStringLiteral("RectangleROI");
        m.shape = reading::Shape::Rectangle;
        m.points = {QPointF(x, y), QPointF(x + 12, y), QPointF(x + 12, y + 8), QPointF(x, y + 8), QPointF(x, y)};
        m.values = {value(codes::area(), 47.0, codes::squareMillimetre())};
        break;
    default:
        toolName = QStringLiteral("PlanarFreehandROI");
        m.shape = reading::Shape::Polygon;
        m.points = {QPointF(x, y), QPointF(x + 9, y - 3), QPointF(x + 15, y + 4), QPointF(x + 6, y + 11),
                    QPointF(x, y)};
        m.values = {value(codes::area(), 72.4, codes::squareMillimetre())};
        break;
    }
    m.trackingId = QString::fromLatin1(tool.trackingPrefix) + toolName;
    return m;
}

// Writes five reports of `perReport` measurements each over the images, as other tools would
// (their manufacturer and model, their own series), and imports them; false when one fails.
bool addForeignReports(const QList<dicom::DicomFileSummary>& images, const QString& folder, int perReport,
                       db::Database& database)
{
    QDir().mkpath(folder);
    int number = 0;
    for (const ForeignTool& tool : kForeignTools) {
        reading::MeasurementReport report;
        for (int i = 0; i < perReport; ++i) {
            const dicom::DicomFileSummary& image = images[(i * 13 + number * 5) % images.size()];
            report.measurements << foreignMeasurement(
                i, reading::ImageRef{image.sopClassUid, image.sopInstanceUid, image.seriesInstanceUid, 0}, tool);
        }
        reading::NewObject object;
        object.studySourcePath = images.first().filePath;
        object.seriesInstanceUid = reading::newObjectUid();
        object.seriesNumber = 700 + number;
        object.seriesDescription = QStringLiteral("%1 measurements").arg(QString::fromLatin1(tool.model));
        object.sopInstanceUid = reading::newObjectUid();
        object.contentDateTime = QDateTime(QDate(2024, 2, 1 + number), QTime(9, 30));
        object.author = QStringLiteral("Reader^Other%1").arg(number);
        const QString path = QDir(folder).filePath(QStringLiteral("foreign%1.dcm").arg(number));
        QString error;
        if (!reading::writeMeasurementReport(report, object, path, &error)) {
            std::fprintf(stderr, "foreign report: %s\n", qPrintable(error));
            return false;
        }
        // Another tool's object: its own manufacturer and model.
        DcmFileFormat file;
        if (file.loadFile(path.toLocal8Bit().constData()).bad()
            || file.getDataset()->putAndInsertString(DCM_Manufacturer, tool.manufacturer).bad()
            || file.getDataset()->putAndInsertString(DCM_ManufacturerModelName, tool.model).bad()
            || file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad()) {
            std::fprintf(stderr, "foreign report: cannot rewrite %s\n", qPrintable(path));
            return false;
        }
        const std::optional<dicom::DicomFileSummary> summary = dicom::DicomFile::readSummary(path);
        if (!summary || !database.importFile(*summary)) {
            std::fprintf(stderr, "foreign report: cannot import %s\n", qPrintable(path));
            return false;
        }
        ++number;
    }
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
        std::fprintf(stderr, "usage: %s <study folder> [--write [--slices N]]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    int slices = 500;
    bool write = false;
    QString keep;
    for (int i = 2; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--write")
            write = true;
        else if (QByteArray(argv[i]) == "--keep" && i + 1 < argc)
            keep = QString::fromLocal8Bit(argv[++i]);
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
    // A save ends in its result handled on the GUI thread (the archive told of the new objects);
    // the watch sees the gap that leaves only at its next tick, after the figure's wait has ended.
    const auto settleStall = [] { benchloop::spinFor(20); };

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
    settleStall();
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
    // Five other tools' reports, 1,000 measurements in all, beside the reader's own objects.
    QList<dicom::DicomFileSummary> images;
    for (const dicom::DicomFileSummary& s : summaries)
        if (s.numberOfFrames <= 1 && s.rows > 0)
            images << s;
    constexpr int kPerForeignReport = 200;
    if (!addForeignReports(images, dir.filePath(QStringLiteral("foreign")), kPerForeignReport, database))
        return 1;
    const int allMeasurements = 200 + 5 * kPerForeignReport;
    std::vector<double> withForeign;
    double foreignStall = 0;
    ViewerWindow* foreign = nullptr;
    for (int i = 0; i < 3; ++i) {
        watch.reset();
        foreign = open(&first, &restored, allMeasurements);
        foreignStall = std::max(foreignStall, watch.longestMs());
        withForeign.push_back(first);
        if (foreign->panel(0)->measurementController()->count() < allMeasurements) {
            std::fprintf(stderr, "only %d of %d measurements came back with the other tools' reports\n",
                         foreign->panel(0)->measurementController()->count(), allMeasurements);
            return 1;
        }
        if (i < 2)
            delete foreign;
    }
    // Re-saving the study: one line more, and every other tool's measurement written back.
    measurementexchange::RestoredRecord added;
    added.mode = MeasureDistance;
    added.points = {QPointF(300, 300), QPointF(340, 320)};
    foreign->panel(0)->measurementController()->restoreRecord(0, added);
    done = false;
    QObject::connect(foreign->readingSession(), &ReadingSession::saved, [&](const QString& e) {
        done = true;
        error = e;
    });
    const double resaveMs =
        benchloop::runWatched(watch, [&] { foreign->readingSession()->save(); }, [&] { return done; });
    settleStall();
    foreignStall = std::max(foreignStall, watch.longestMs());
    if (!error.isEmpty()) {
        std::fprintf(stderr, "re-save with the other tools' reports failed: %s\n", qPrintable(error));
        return 1;
    }
    delete foreign;
    if (!keep.isEmpty()) {
        const QDir saved(reading::savedObjectsFolder(study));
        QDir().mkpath(keep);
        for (const QString& name : saved.entryList(QDir::Files))
            QFile::copy(saved.filePath(name), QDir(keep).filePath(name));
    }

    std::printf("sr_save: %.1f ms\n", saveMs);
    std::printf("max_stall: %.1f ms (during the save)\n", saveStall);
    std::printf("open_first_image_plain: %.1f ms\n", median(plain));
    std::printf("open_first_image_with_objects: %.1f ms\n", median(withObjects));
    std::printf("sr_open_extra: %.1f ms\n", std::max(0.0, median(withObjects) - median(plain)));
    std::printf("sr_objects_drawn: %.1f ms after the window was made\n", median(withRestored));
    std::printf("max_stall_open: %.1f ms (opening with the objects)\n", openStall);
    std::printf("sr_open_foreign_extra: %.1f ms (five other tools' reports, %d measurements)\n",
                std::max(0.0, median(withForeign) - median(withObjects)), 5 * kPerForeignReport);
    std::printf("sr_resave_foreign: %.1f ms\n", resaveMs);
    std::printf("max_stall_foreign: %.1f ms (opening with them and re-saving)\n", foreignStall);
    return 0;
}
