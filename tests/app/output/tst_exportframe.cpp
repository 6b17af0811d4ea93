#include "PanelRoi.h"
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "output/ExportDialog.h"
#include "output/exportframe.h"
#include "viewport/ImageViewportWidget.h"

#include <QGraphicsView>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

using exportframe::Annotations;
using exportframe::Measurement;

bool isAmber(QRgb p)
{
    return qRed(p) > 180 && qGreen(p) > 150 && qBlue(p) < 120;
}

// Amber pixels in rows [top, bottom).
int amberIn(const QImage& image, int top, int bottom)
{
    int n = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += isAmber(image.pixel(x, y)) ? 1 : 0;
    return n;
}

Measurement measurement(int mode, const QList<QPointF>& points, const QString& label = QString())
{
    Measurement m;
    m.mode = MeasurementMode(mode);
    m.points = points;
    m.labelText = label;
    m.color = QColor(255, 0, 0);
    return m;
}

bool reddish(const QImage& image, QPoint at)
{
    // Any pixel within one of the point: antialiased thin lines spread over two.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QRgb p = image.pixel(at + QPoint(dx, dy));
            if (qRed(p) > 120 && qGreen(p) < 60)
                return true;
        }
    return false;
}

// Bright pixels on the row and on the column through p: a disc's width and height.
QSize brightRuns(const QImage& image, QPoint p)
{
    int across = 0, down = 0;
    for (int x = 0; x < image.width(); ++x)
        across += qGray(image.pixel(x, p.y())) > 128 ? 1 : 0;
    for (int y = 0; y < image.height(); ++y)
        down += qGray(image.pixel(p.x(), y)) > 128 ? 1 : 0;
    return {across, down};
}

db::SeriesOverlayInfo overlay()
{
    db::SeriesOverlayInfo o;
    o.patientName = QStringLiteral("Иванов^Пётр");
    o.patientId = QStringLiteral("P0001");
    o.studyDescription = QStringLiteral("Грудная клетка");
    o.studyDate = QStringLiteral("20240315");
    o.studyTime = QStringLiteral("093000.123");
    o.seriesDescription = QStringLiteral("Грудь 1 мм");
    return o;
}

} // namespace

class TestExportFrame : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void dateAndWindowTexts_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("line");
        QTest::newRow("both") << "20240315" << "093000.123" << "15.03.2024 09:30";
        QTest::newRow("bad date") << "2024-03-15" << "0930" << "09:30";
        QTest::newRow("short time") << "20240315" << "093" << "15.03.2024";
        QTest::newRow("nothing") << "" << "" << "";
    }
    void dateAndWindowTexts()
    {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, line);
        QCOMPARE(exportframe::dateLine(date, time), line);
        QCOMPARE(exportframe::roundedValue(40.5), QStringLiteral("41"));
        QCOMPARE(exportframe::roundedValue(-1000.5), QStringLiteral("-1001"));
        QCOMPARE(exportframe::roundedValue(0.4), QStringLiteral("0"));
    }

    // Top captions only in the full mode, bottom ones in both annotated modes, none when off;
    // measurements in every mode.
    void captionsByMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("top");
        QTest::addColumn<bool>("bottom");
        QTest::newRow("full") << int(Annotations::Full) << true << true;
        QTest::newRow("basic") << int(Annotations::Basic) << false << true;
        QTest::newRow("off") << int(Annotations::Off) << false << false;
    }
    void captionsByMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, top);
        QFETCH(bool, bottom);
        QImage decoded(512, 512, QImage::Format_Grayscale8);
        decoded.fill(0);
        exportframe::Options options;
        options.annotations = Annotations(mode);
        const QImage out = exportframe::compose(decoded, {measurement(3, {{100, 256}, {400, 256}})}, options,
                                                overlay(), 40.5, 400, 0, 1);
        QCOMPARE(out.format(), QImage::Format_RGB32);
        QCOMPARE(out.size(), QSize(512, 512));
        QCOMPARE(amberIn(out, 0, 512 / 6 + 6) > 20, top);
        QCOMPARE(amberIn(out, 512 - 512 / 8 - 6, 512) > 20, bottom);
        QCOMPARE(amberIn(out, 150, 350), 0);
        QVERIFY(reddish(out, QPoint(250, 256)));
    }

    // Measurements are painted in decoded pixels and then scaled with the picture.
    void fitsIntoBoxAfterMeasurements()
    {
        QImage decoded(512, 512, QImage::Format_Grayscale8);
        decoded.fill(0);
        exportframe::Options options;
        options.fitToBox = true;
        options.annotations = Annotations::Off;
        const QImage out =
            exportframe::compose(decoded, {measurement(3, {{200, 256}, {400, 256}})}, options, overlay(), 0, 1, 0, 1);
        QCOMPARE(out.size(), QSize(768, 768));
        QVERIFY(reddish(out, QPoint(450, 384)));
        QVERIFY(!reddish(out, QPoint(250, 384)));
    }

    void measurementShapes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<QPointF>>("points");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QPoint>("probe"); // painted there; (-1, y): not at (20, y); (-1, -1): nothing at all
        const QList<QPointF> tri{{20, 20}, {100, 20}, {20, 100}};
        QTest::newRow("distance") << 3 << QList<QPointF>{{20, 60}, {100, 60}} << "" << QPoint(60, 60);
        QTest::newRow("angle arms") << 4 << tri << "" << QPoint(20, 60);
        QTest::newRow("angle of two points") << 4 << QList<QPointF>{{20, 20}, {100, 20}} << "42" << QPoint(-1, -1);
        QTest::newRow("ellipse") << 5 << QList<QPointF>{{20, 20}, {100, 100}} << "" << QPoint(100, 60);
        QTest::newRow("freehand") << 7 << QList<QPointF>{{20, 20}, {100, 100}} << "" << QPoint(60, 60);
        QTest::newRow("freehand drawing stays open") << 7 << tri << "" << QPoint(-1, 60);
        QTest::newRow("freehand ROI closes") << 8 << tri << "" << QPoint(20, 60);
        QTest::newRow("polygon closes") << 11 << tri << "" << QPoint(60, 60);
        QTest::newRow("smooth contour") << 12 << QList<QPointF>{{20, 60}, {60, 20}, {100, 60}, {60, 100}} << ""
                                        << QPoint(60, 20);
        QTest::newRow("cobb of three") << 14 << QList<QPointF>{{20, 30}, {100, 30}, {20, 90}} << "" << QPoint(60, 30);
        QTest::newRow("text without label") << 9 << QList<QPointF>{{20, 60}} << "" << QPoint(-1, -1);
        QTest::newRow("not drawn by export") << 6 << tri << "x" << QPoint(-1, -1);
        QTest::newRow("arrow head filled") << 10 << QList<QPointF>{{20, 60}, {100, 60}} << "" << QPoint(92, 60);
    }
    void measurementShapes()
    {
        QFETCH(int, mode);
        QFETCH(QList<QPointF>, points);
        QFETCH(QString, label);
        QFETCH(QPoint, probe);
        QImage image(120, 120, QImage::Format_RGB32);
        image.fill(Qt::black);
        const QImage before = image;
        ExportDialog::drawMeasurementsOnImage(image, {measurement(mode, points, label)});
        if (probe.x() >= 0)
            QVERIFY(reddish(image, probe));
        else if (probe.y() >= 0) // painted, but not at (20, probe.y)
            QVERIFY(image != before && !reddish(image, QPoint(20, probe.y())));
        else
            QCOMPARE(image, before);
    }

    // A label of two lines (a region's statistics, its area under them) is exported line under line.
    void labelLinesOneUnderAnother()
    {
        const auto drawn = [](const QString& label) {
            QImage image(120, 120, QImage::Format_RGB32);
            image.fill(Qt::black);
            ExportDialog::drawMeasurementsOnImage(image, {measurement(5, {{20, 20}, {24, 24}}, label)});
            return image;
        };
        const QImage one = drawn(QStringLiteral("Mean 1")), two = drawn(QStringLiteral("Mean 1\nS=2 мм²"));
        int below = 0; // pixels the second line adds under the first line's baseline
        for (int y = 28; y < 60; ++y)
            for (int x = 0; x < 120; ++x)
                below += one.pixel(x, y) != two.pixel(x, y) ? 1 : 0;
        QVERIFY(below > 10);
    }

    // A freehand ROI drawn on the panel: the exported slice shows its closed contour where the
    // panel shows it, and the panel's own HU label.
    void freehandRoiAsThePanelShowsIt()
    {
        fixtures::SeriesPlan plan;
        plan.rows = plan.columns = panelroi::kSide;
        plan.rowSpacing = plan.columnSpacing = 1.0; // shown one screen pixel per image pixel
        plan.slices = 2;
        plan.pixel = [](int x, int y, int k) { return k * 10 + (x + y) % 7; };
        const QList<db::InstanceRow> rows =
            testsupport::archiveRows(fixtures::writeSeries(dir.filePath(QStringLiteral("roi")), plan).files);
        QCOMPARE(rows.size(), 2);
        ImageViewportWidget panel;
        panel.resize(300, 300);
        panel.show();
        panel.loadSeries(rows, overlay());
        panel.setWindowPreset(render::WindowLevel{500, 1000});
        panel.showSlice(1);
        panelroi::drawRoi(panel);
        const auto onSlice = panel.measurementController()->forSlice(1);
        QCOMPARE(onSlice.size(), 1);
        const PanelExportableMeasurement roi = onSlice[0];
        QCOMPARE(roi.mode, MeasureFreehandRoi);
        QVERIFY2(roi.labelText.startsWith(QStringLiteral("Mean ")), qPrintable(roi.labelText));
        QVERIFY(panel.measurementController()->forSlice(0).isEmpty());

        QGraphicsView* view = panel.graphicsView();
        const QImage shown = view->viewport()->grab().toImage();
        // The panel may highlight the selected contour: any bright line there will do.
        panelroi::verifyContour(shown, [view](QPointF p) { return QPointF(view->mapFromScene(p)); }, 1, roi,
                                [](QRgb p) { return qGray(p) > 100; });
        QVERIFY(!QTest::currentTestFailed());

        ExportDialog dialog(nullptr);
        for (QRadioButton* b : dialog.findChildren<QRadioButton*>())
            if (b->text() == QStringLiteral("Отключено"))
                b->click();
        QString error;
        const auto frame = dialog.renderExportFrame(rows[1], overlay(), 500, 1000, 1, 2, &panel, 1, &error);
        QVERIFY2(frame.has_value(), qPrintable(error));
        const auto same = [](QPointF p) { return p; };
        panelroi::verifyContour(*frame, same, 1, roi);
        QVERIFY(!QTest::currentTestFailed());
        panelroi::verifyLabel(*frame, same, 0, roi);
        QVERIFY(!QTest::currentTestFailed());
        // The other slice of the panel has no measurement: its frame shows none.
        const auto other = dialog.renderExportFrame(rows[0], overlay(), 500, 1000, 0, 2, &panel, 0, &error);
        QVERIFY(other.has_value());
        QVERIFY(!panelroi::colouredNear(*other, QPointF(15, 50), 2));
    }

    // A frame of non-square pixels is exported with square ones, at full size and in a box; the
    // measurements drawn in frame pixels follow the stretch.
    void exportKeepsThePhysicalAspect_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<double>("rowSize");
        QTest::addColumn<double>("columnSize");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPointF>("scale");
        // 48 mm: 60 rows x 80 columns, rows stretched by 4/3.
        QTest::newRow("CT 0.8\\0.6") << int(fixtures::PixelShape::PixelSpacing) << 0.8 << 0.6 << QSize(80, 80)
                                     << QPointF(1.0, 4.0 / 3.0);
        // 15 mm: 100 rows x 75 columns, columns stretched by 4/3.
        QTest::newRow("CR imager 0.15\\0.2") << int(fixtures::PixelShape::ImagerSpacing) << 0.15 << 0.2
                                             << QSize(100, 100) << QPointF(4.0 / 3.0, 1.0);
    }

    void exportKeepsThePhysicalAspect()
    {
        QFETCH(int, shape);
        QFETCH(double, rowSize);
        QFETCH(double, columnSize);
        QFETCH(QSize, size);
        QFETCH(QPointF, scale);
        const double field = shape == int(fixtures::PixelShape::PixelSpacing) ? 48.0 : 15.0;
        const auto series = fixtures::writeSeries(dir.filePath(QStringLiteral("disc%1").arg(shape)),
                                                  fixtures::discPlan(fixtures::PixelShape(shape), rowSize, columnSize, field));
        const QList<db::InstanceRow> rows = testsupport::archiveRows(series.files);
        QCOMPARE(rows.size(), 1);
        exportframe::Options options;
        options.annotations = Annotations::Off;
        QString error;
        // A line across the frame's lower part, two pixels above its bottom row.
        const double w = std::round(size.width() / scale.x());
        const double y = std::round(size.height() / scale.y()) - 2;
        const QList<Measurement> lines{measurement(MeasureDistance, {{0, y}, {w, y}})};
        const auto image = exportframe::render(rows[0], overlay(), 500, 1000, 0, 1, lines, options, &error);
        QVERIFY2(image.has_value(), qPrintable(error));
        QCOMPARE(image->size(), size);
        const QSize runs = brightRuns(*image, QPoint(size.width() / 2, size.height() / 2));
        QVERIFY2(std::abs(runs.width() - runs.height()) <= 2, qPrintable(QStringLiteral("%1 x %2").arg(runs.width()).arg(runs.height())));
        QVERIFY(reddish(*image, QPoint(size.width() / 2, int(std::lround(y * scale.y())))));

        options.fitToBox = true;
        options.boxWidth = 300;
        options.boxHeight = 200;
        const auto boxed = exportframe::render(rows[0], overlay(), 500, 1000, 0, 1, {}, options, &error);
        QVERIFY(boxed.has_value());
        QCOMPARE(boxed->size(), QSize(200, 200));
        const QSize boxedRuns = brightRuns(*boxed, QPoint(100, 100));
        QVERIFY2(std::abs(boxedRuns.width() - boxedRuns.height()) <= 3,
                 qPrintable(QStringLiteral("%1 x %2").arg(boxedRuns.width()).arg(boxedRuns.height())));
    }

    void rendersRealFilesAndReportsFailures()
    {
        fixtures::SeriesPlan plan;
        plan.rows = 40;
        plan.columns = 50;
        plan.slices = 1;
        plan.pixel = [](int x, int, int) { return x < 25 ? 0 : 1000; };
        const auto series = fixtures::writeSeries(dir.filePath(QStringLiteral("one")), plan);
        db::InstanceRow row;
        row.filePath = series.files[0];
        exportframe::Options options;
        options.annotations = Annotations::Off;
        QString error;
        const auto image = exportframe::render(row, overlay(), 500, 1000, 0, 1, {}, options, &error);
        QVERIFY(image.has_value());
        QCOMPARE(image->size(), QSize(50, 40));
        QCOMPARE(qGray(image->pixel(5, 20)), 0);
        QCOMPARE(qGray(image->pixel(45, 20)), 255);

        row.filePath = dir.filePath(QStringLiteral("missing.dcm"));
        QVERIFY(!exportframe::render(row, overlay(), 500, 1000, 0, 1, {}, options, &error));
        QCOMPARE(error, QStringLiteral("Не удалось декодировать %1").arg(row.filePath));
    }
};

QW_TEST_CLASS(TestExportFrame)
#include "tst_exportframe.moc"
