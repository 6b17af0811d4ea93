#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "support/ArchiveRows.h"

#include "viewport/ImageViewportWidget.h"

#include "dicom/DicomFile.h"

#include <QFile>
#include <QGraphicsView>
#include <QLabel>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

namespace {

// 16 x 16 slices: the top-left quadrant holds 1000, the top-right 200, the lower half 0; the
// file's window spans 0 .. 1000. Each slice's instance number is its 1-based position.
fixtures::SeriesPlan quadrantPlan(int slices)
{
    fixtures::SeriesPlan plan;
    plan.slices = slices;
    plan.windowCenter = 500;
    plan.windowWidth = 1000;
    plan.pixel = [](int x, int y, int) { return y < 8 ? (x < 8 ? 1000 : 200) : 0; };
    return plan;
}

// Grey at the centre of each quadrant of the view: TL, TR, BL, BR.
QList<int> quadrantGreys(ImageViewportWidget& panel)
{
    const QImage shot = testsupport::grabImage(panel.graphicsView()->viewport());
    const int w = shot.width();
    const int h = shot.height();
    QList<int> out;
    for (const QPoint p : {QPoint(w / 4, h / 4), QPoint(3 * w / 4, h / 4), QPoint(w / 4, 3 * h / 4), QPoint(3 * w / 4, 3 * h / 4)})
        out << qGray(shot.pixel(p));
    return out;
}

bool greysNear(const QList<int>& got, const QList<int>& want, int tolerance = 3)
{
    for (int i = 0; i < want.size(); ++i) {
        if (std::abs(got[i] - want[i]) > tolerance)
            return false;
    }
    return true;
}

// Bright pixels on the row and on the column through p: a disc's width and height.
QSize brightRuns(const QImage& shot, QPoint p)
{
    int across = 0, down = 0;
    for (int x = 0; x < shot.width(); ++x)
        across += qGray(shot.pixel(x, p.y())) > 128 ? 1 : 0;
    for (int y = 0; y < shot.height(); ++y)
        down += qGray(shot.pixel(p.x(), y)) > 128 ? 1 : 0;
    return {across, down};
}

QString describe(const QList<int>& greys)
{
    QStringList parts;
    for (int g : greys)
        parts << QString::number(g);
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestImageViewport : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QList<db::InstanceRow> quadrantRows; // 6 slices

    QList<db::InstanceRow> writeRows(const QString& sub, const fixtures::SeriesPlan& plan)
    {
        const auto written = fixtures::writeSeries(dir.filePath(sub), plan);
        return testsupport::archiveRows(written.files);
    }

    std::unique_ptr<ImageViewportWidget> shownPanel(const QList<db::InstanceRow>& rows, const QString& uid = QString())
    {
        auto panel = std::make_unique<ImageViewportWidget>();
        panel->resize(314, 300); // a square view beside the 14 px slice bar
        panel->show();
        db::SeriesOverlayInfo info;
        info.seriesInstanceUid = uid;
        panel->loadSeries(rows, info);
        return panel;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        quadrantRows = writeRows(QStringLiteral("quad"), quadrantPlan(6));
        QCOMPARE(quadrantRows.size(), 6);
    }

    // The file's window, a preset, a zero-width preset and inversion, read off the screen.
    void windowAndInversion()
    {
        auto panel = shownPanel(quadrantRows);
        QVERIFY2(greysNear(quadrantGreys(*panel), {255, 51, 0, 0}), qPrintable(describe(quadrantGreys(*panel))));
        QCOMPARE(panel->cornerLabels()[3]->text(), QStringLiteral("WL: 500  WW: 1000\n"));

        panel->setWindowPreset({600, 800}); // 200 .. 1000
        QVERIFY(panel->isManualWindow());
        QVERIFY2(greysNear(quadrantGreys(*panel), {255, 0, 0, 0}), qPrintable(describe(quadrantGreys(*panel))));

        panel->setInverted(true);
        QVERIFY2(greysNear(quadrantGreys(*panel), {0, 255, 255, 255}), qPrintable(describe(quadrantGreys(*panel))));
        panel->setInverted(false);

        // A stored width of 0 is drawn as the narrowest window, a threshold at the centre.
        panel->setWindowPreset({500, 0});
        QVERIFY2(greysNear(quadrantGreys(*panel), {255, 0, 0, 0}), qPrintable(describe(quadrantGreys(*panel))));
        QCOMPARE(panel->currentWindowWidth(), 1.0);

        panel->resetWindowToDefault();
        QVERIFY(!panel->isManualWindow());
        QVERIFY2(greysNear(quadrantGreys(*panel), {255, 51, 0, 0}), qPrintable(describe(quadrantGreys(*panel))));
    }

    // Where the bright top-left quadrant lands after the toolbar's turns and flips, each acting on
    // the picture as seen; and the rotation and flip kept for a presentation state (turned first,
    // then flipped).
    void rotationsAndFlips_data()
    {
        QTest::addColumn<QStringList>("steps"); // "90", "-90", "180": clockwise turns; "h", "v": flips
        QTest::addColumn<int>("brightQuadrant"); // 0 TL, 1 TR, 2 BL, 3 BR
        QTest::addColumn<int>("degrees");
        QTest::addColumn<bool>("flipped");
        QTest::newRow("none") << QStringList{} << 0 << 0 << false;
        QTest::newRow("cw 90") << QStringList{"90"} << 1 << 90 << false;
        QTest::newRow("ccw 90") << QStringList{"-90"} << 2 << 270 << false;
        QTest::newRow("180") << QStringList{"180"} << 3 << 180 << false;
        QTest::newRow("3x cw, 1x ccw") << QStringList{"90", "90", "90", "-90"} << 3 << 180 << false;
        QTest::newRow("flip h") << QStringList{"h"} << 1 << 0 << true;
        QTest::newRow("flip v") << QStringList{"v"} << 2 << 180 << true;
        QTest::newRow("both flips") << QStringList{"h", "v"} << 3 << 180 << false;
        QTest::newRow("flip h then cw 90") << QStringList{"h", "90"} << 3 << 270 << true;
        QTest::newRow("cw 90 then flip h") << QStringList{"90", "h"} << 0 << 90 << true;
        QTest::newRow("cw 90 then flip v") << QStringList{"90", "v"} << 3 << 270 << true;
        QTest::newRow("ccw 90, flip h, cw 90") << QStringList{"-90", "h", "90"} << 2 << 180 << true;
    }

    void rotationsAndFlips()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, brightQuadrant);
        QFETCH(int, degrees);
        QFETCH(bool, flipped);
        auto panel = shownPanel(quadrantRows);
        panel->setWindowPreset({600, 800}); // only the marked quadrant is bright
        for (const QString& step : steps) {
            if (step == QLatin1String("h"))
                panel->viewTransform()->flipHorizontal();
            else if (step == QLatin1String("v"))
                panel->viewTransform()->flipVertical();
            else
                panel->viewTransform()->rotate(step.toInt());
        }
        QCOMPARE(panel->viewTransform()->rotation(), degrees);
        QCOMPARE(panel->viewTransform()->flipped(), flipped);
        QList<int> want{0, 0, 0, 0};
        want[brightQuadrant] = 255;
        QVERIFY2(greysNear(quadrantGreys(*panel), want), qPrintable(describe(quadrantGreys(*panel))));
        panel->viewTransform()->clear();
        QVERIFY(greysNear(quadrantGreys(*panel), {255, 0, 0, 0}));
    }

    // Pixels are drawn physically square, whatever gives their shape, and stay so when turned or
    // flipped: a round disc is as wide as it is tall on screen.
    void nonSquarePixelsDrawRound_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<double>("rowSize");
        QTest::addColumn<double>("columnSize");
        QTest::addColumn<double>("field");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("flip");
        using fixtures::PixelShape;
        QTest::newRow("CT 0.8\\0.6") << int(PixelShape::PixelSpacing) << 0.8 << 0.6 << 48.0 << 0 << false;
        QTest::newRow("CT 0.8\\0.6 turned") << int(PixelShape::PixelSpacing) << 0.8 << 0.6 << 48.0 << 90 << false;
        QTest::newRow("CT 0.8\\0.6 flipped") << int(PixelShape::PixelSpacing) << 0.8 << 0.6 << 48.0 << 0 << true;
        QTest::newRow("CR imager 0.15\\0.2") << int(PixelShape::ImagerSpacing) << 0.15 << 0.2 << 15.0 << 0 << false;
        QTest::newRow("aspect ratio 4\\3") << int(PixelShape::AspectRatio) << 4.0 / 3.0 << 1.0 << 80.0 << 270 << false;
    }

    void nonSquarePixelsDrawRound()
    {
        QFETCH(int, shape);
        QFETCH(double, rowSize);
        QFETCH(double, columnSize);
        QFETCH(double, field);
        QFETCH(int, rotation);
        QFETCH(bool, flip);
        static int written = 0;
        const auto rows = writeRows(QStringLiteral("disc%1").arg(++written),
                                    fixtures::discPlan(fixtures::PixelShape(shape), rowSize, columnSize, field));
        QCOMPARE(rows.size(), 1);
        auto panel = shownPanel(rows);
        if (rotation)
            panel->viewTransform()->rotate(rotation);
        if (flip)
            panel->viewTransform()->flipVertical();
        const QImage shot = testsupport::grabImage(panel->graphicsView()->viewport());
        const QSize runs = brightRuns(shot, QPoint(shot.width() / 2, shot.height() / 2));
        QVERIFY2(runs.width() > 60, qPrintable(QString::number(runs.width())));
        QVERIFY2(std::abs(runs.width() - runs.height()) <= 3,
                 qPrintable(QStringLiteral("%1 x %2").arg(runs.width()).arg(runs.height())));
    }

    // Wheel through the event filter, keys, the scroll bar and fractions all land on clamped slices.
    void stepping()
    {
        auto panel = shownPanel(quadrantRows);
        QSignalSpy changed(panel.get(), &ImageViewportWidget::sliceChanged);
        QSignalSpy series(panel.get(), &ImageViewportWidget::seriesStepRequested);
        QWidget* viewport = panel->graphicsView()->viewport();
        const auto wheel = [&](int delta) {
            QWheelEvent e(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &e);
        };
        wheel(-120);
        wheel(-120);
        QCOMPARE(panel->currentSliceIndex(), 2);
        wheel(120);
        QCOMPARE(changed.last(), (QList<QVariant>{1, 6}));
        QCOMPARE(panel->cornerLabels()[2]->text().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Срез 2 / 6"));

        QTest::keyClick(panel.get(), Qt::Key_End);
        QCOMPARE(panel->currentSliceIndex(), 5);
        QTest::keyClick(panel.get(), Qt::Key_PageDown);
        QCOMPARE(panel->currentSliceIndex(), 5);
        QTest::keyClick(panel.get(), Qt::Key_Up);
        QCOMPARE(panel->currentSliceIndex(), 4);
        QTest::keyClick(panel.get(), Qt::Key_Home);
        QCOMPARE(panel->currentSliceIndex(), 0);
        QTest::keyClick(panel.get(), Qt::Key_Left);
        QTest::keyClick(panel.get(), Qt::Key_Right);
        QCOMPARE(series.size(), 2);
        QCOMPARE(series[0][0].toInt(), -1);
        QCOMPARE(series[1][0].toInt(), 1);

        panel->showSlice(-5);
        QCOMPARE(panel->currentSliceIndex(), 0);
        panel->showSlice(9);
        QCOMPARE(changed.last(), (QList<QVariant>{5, 6}));
        panel->setSliceByFraction(0.5); // lround(2.5) = 3
        QCOMPARE(panel->currentSliceIndex(), 3);

        // Ctrl + wheel zooms and keeps the slice; a resize then keeps the zoom.
        const double before = panel->graphicsView()->transform().m11();
        QWheelEvent zoom(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &zoom);
        QCOMPARE(panel->currentSliceIndex(), 3);
        QVERIFY(qFuzzyCompare(panel->graphicsView()->transform().m11(), before * 1.15));
        panel->resize(400, 380);
        QVERIFY(qFuzzyCompare(panel->graphicsView()->transform().m11(), before * 1.15));
        const QRectF visible = panel->viewTransform()->visibleImageRectNorm();
        QVERIFY(visible.width() < 1.0 && visible.width() > 0.5);
    }

    // Middle drag: right widens, down raises the centre, the width never below 1; a right click
    // without movement asks for the series menu.
    void pointerDrags()
    {
        auto panel = shownPanel(quadrantRows);
        QWidget* viewport = panel->graphicsView()->viewport();
        QSignalSpy menu(panel.get(), &ImageViewportWidget::seriesMenuRequested);
        const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
            QApplication::sendEvent(viewport, &e);
        };
        send(QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton);
        send(QEvent::MouseMove, {110, 130}, Qt::NoButton, Qt::MiddleButton);
        QCOMPARE(panel->currentWindowWidth(), 1020.0);
        QCOMPARE(panel->currentWindowCentre(), 560.0);
        send(QEvent::MouseMove, {-1000, 130}, Qt::NoButton, Qt::MiddleButton);
        QCOMPARE(panel->currentWindowWidth(), 1.0);
        send(QEvent::MouseButtonRelease, {-1000, 130}, Qt::MiddleButton, Qt::NoButton);
        QVERIFY(panel->isManualWindow());
        QCOMPARE(menu.size(), 0);

        send(QEvent::MouseButtonPress, {100, 100}, Qt::RightButton, Qt::RightButton);
        send(QEvent::MouseButtonRelease, {101, 101}, Qt::RightButton, Qt::NoButton);
        QCOMPARE(menu.size(), 1);
        QCOMPARE(menu[0][0].toPoint(), viewport->mapToGlobal(QPoint(101, 101)));
    }

    // Returning to a series brings back its slice, window and rotation.
    void viewStateIsRemembered()
    {
        auto panel = shownPanel(quadrantRows, QStringLiteral("1.2.3.A"));
        panel->showSlice(4);
        panel->setWindowPreset({600, 800});
        panel->viewTransform()->rotate(90);
        QWidget* viewport = panel->graphicsView()->viewport();
        QWheelEvent zoom(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &zoom);
        const QTransform zoomed = panel->graphicsView()->transform();
        db::SeriesOverlayInfo other;
        other.seriesInstanceUid = QStringLiteral("1.2.3.B");
        panel->loadSeries(quadrantRows.mid(0, 2), other);
        QCOMPARE(panel->currentSliceIndex(), 0);
        QCOMPARE(panel->viewTransform()->rotation(), 0);
        QVERIFY(!panel->isManualWindow());
        db::SeriesOverlayInfo back;
        back.seriesInstanceUid = QStringLiteral("1.2.3.A");
        panel->loadSeries(quadrantRows, back);
        QCOMPARE(panel->currentSliceIndex(), 4);
        QCOMPARE(panel->viewTransform()->rotation(), 90);
        QVERIFY(panel->isManualWindow());
        QCOMPARE(panel->currentWindowCentre(), 600.0);
        QCOMPARE(panel->graphicsView()->transform(), zoomed);
        QVERIFY(panel->viewTransform()->userViewChanged());
        QVERIFY(greysNear(quadrantGreys(*panel), {0, 255, 0, 0}));
    }

    // A series' ruler calibration comes from the settings store and shows under the slice line.
    void calibrationFromSettings()
    {
        testsupport::clearSettings();
        QSettings().setValue(QStringLiteral("viewer/calibration/1.2.3.7"), 0.25);
        QSettings().setValue(QStringLiteral("viewer/calibration/1.2.3.C"), 0.25);
        auto panel = shownPanel(quadrantRows, QStringLiteral("1.2.3.7"));
        QVERIFY(panel->cornerLabels()[2]->text().endsWith(QStringLiteral("\nКалибровка: 0.2500 мм/пикс")));
        // Only a DICOM UID keys a stored calibration.
        panel->loadSeries(quadrantRows, db::SeriesOverlayInfo{{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, QStringLiteral("1.2.3.C")});
        QVERIFY(!panel->cornerLabels()[2]->text().contains(QStringLiteral("Калибровка")));
        panel->loadSeries(quadrantRows, {});
        QVERIFY(!panel->cornerLabels()[2]->text().contains(QStringLiteral("Калибровка")));
        testsupport::clearSettings();
    }

    // Files arriving out of order: the slice on screen stays the same image after the re-sort.
    void appendKeepsTheShownImage()
    {
        auto panel = shownPanel(quadrantRows.mid(3, 3)); // instances 4, 5, 6
        panel->showSlice(1);                             // instance 5
        const QString shownPath = panel->currentInstance()->filePath;
        QSignalSpy changed(panel.get(), &ImageViewportWidget::sliceChanged);
        panel->appendInstances({quadrantRows[1], quadrantRows[4], quadrantRows[0]}); // 5 is already there
        QCOMPARE(panel->loadedInstances().size(), 5);
        QCOMPARE(panel->currentInstance()->filePath, shownPath);
        QCOMPARE(panel->currentSliceIndex(), 3);
        QCOMPARE(panel->cornerLabels()[2]->text().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Срез 4 / 5"));
        QCOMPARE(changed.size(), 0);
        // Stepping continues from the shown image in the new order.
        QTest::keyClick(panel.get(), Qt::Key_Down);
        QCOMPARE(panel->currentInstance()->filePath, quadrantRows[5].filePath);

        // Into an empty panel the first slice is shown.
        ImageViewportWidget empty;
        empty.resize(200, 200);
        empty.show();
        empty.appendInstances({quadrantRows[2], quadrantRows[1]});
        QCOMPARE(empty.currentInstance()->filePath, quadrantRows[1].filePath);
        QVERIFY(empty.imageWidth() == 16 && !empty.placeholder()->isVisible());
    }

    // A patient name and description are the file's text: markup in them is shown as typed, never
    // as a link or an image the corner would load.
    void fileTextShownAsTyped()
    {
        fixtures::SeriesPlan plan = quadrantPlan(1);
        plan.patientName = QStringLiteral("<img src=\"file:///x.png\"><a href=\"http://e.x\">Иванов</a>");
        plan.seriesDescription = QStringLiteral("<b>CT</b>");
        const QList<db::InstanceRow> rows = writeRows(QStringLiteral("markup"), plan);
        const auto summary = dicom::DicomFile::readSummary(rows.first().filePath);
        QVERIFY(summary);
        auto panel = std::make_unique<ImageViewportWidget>();
        panel->resize(314, 300);
        panel->show();
        db::SeriesOverlayInfo info;
        info.patientName = summary->patientName;
        info.seriesDescription = summary->seriesDescription;
        panel->loadSeries(rows, info);
        QVERIFY(!panel->cornerLabels()[0]->text().isEmpty());
        bool nameSeen = false;
        for (QLabel* corner : panel->cornerLabels()) {
            QCOMPARE(corner->textFormat(), Qt::PlainText);
            // The corner cuts the line to its width; what it shows of the name is the tag itself.
            nameSeen = nameSeen || corner->text().startsWith(QStringLiteral("<img src"));
        }
        QVERIFY2(nameSeen, qPrintable(panel->cornerLabels()[0]->text()));
    }

    // Missing and truncated files show the message, and the next slice still shows; odd series
    // never crash.
    void badInput()
    {
        QList<db::InstanceRow> rows = writeRows(QStringLiteral("bad"), quadrantPlan(4));
        QFile::remove(rows[1].filePath);
        {
            QFile f(rows[2].filePath);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.resize(400);
        }
        auto panel = shownPanel(rows);
        QSignalSpy changed(panel.get(), &ImageViewportWidget::sliceChanged);
        for (int i : {1, 2}) {
            panel->showSlice(i);
            QCOMPARE(panel->cornerLabels()[0]->text(),
                     QStringLiteral("Не удалось декодировать срез:\n") + QFileInfo(rows[i].filePath).fileName());
            QCOMPARE(panel->imageWidth(), 0);
        }
        QCOMPARE(changed.size(), 0);
        QTest::keyClick(panel.get(), Qt::Key_Down);
        QCOMPARE(panel->imageWidth(), 16);
        QCOMPARE(changed.size(), 1);
        QVERIFY(panel->cornerLabels()[0]->text().startsWith(QStringLiteral("(без имени)\nID: ")));

        // A series that starts with a broken file still loads, unfitted, and shows the message;
        // files arriving later keep it in view.
        panel->loadSeries(rows.mid(1, 1), {});
        QVERIFY(panel->hasSeriesLoaded());
        QCOMPARE(panel->imageWidth(), 0);
        panel->appendInstances({rows[3], rows[0]});
        QCOMPARE(panel->currentInstance()->filePath, rows[1].filePath);
        QVERIFY(panel->cornerLabels()[0]->text().startsWith(QStringLiteral("Не удалось декодировать срез:")));
        QTest::keyClick(panel.get(), Qt::Key_Home);
        QCOMPARE(panel->imageWidth(), 16);

        // Empty series: back to the placeholder.
        panel->loadSeries({}, {});
        QVERIFY(!panel->hasSeriesLoaded());
        QVERIFY(panel->placeholder()->isVisible());
        QVERIFY(!panel->graphicsView()->isVisible());
        QTest::keyClick(panel.get(), Qt::Key_Down);
        panel->setSliceByFraction(0.5);
        panel->setWindowPreset({1, 1});
        QVERIFY(!panel->currentInstance());

        // Mixed sizes: each slice is fitted to the view.
        fixtures::SeriesPlan big = quadrantPlan(1);
        big.rows = big.columns = 40;
        big.pixel = [](int x, int y, int) { return y < 20 ? (x < 20 ? 1000 : 200) : 0; };
        QList<db::InstanceRow> mixed{quadrantRows[0], writeRows(QStringLiteral("big"), big).value(0)};
        mixed[1].instanceNumber = 200000;
        panel->loadSeries(mixed, {});
        panel->showSlice(1);
        QCOMPARE(panel->imageWidth(), 40);
        QVERIFY(greysNear(quadrantGreys(*panel), {255, 51, 0, 0}));

        // One slice without geometry: no side letters, no patient point, keys clamp.
        db::InstanceRow bare = quadrantRows[0];
        bare.hasSpatialInfo = false;
        panel->loadSeries({bare}, {});
        QTest::keyClick(panel.get(), Qt::Key_End);
        QCOMPARE(panel->currentSliceIndex(), 0);
        QVERIFY(!panel->imagePixelToPhysical(QPointF(1, 1)));
        QVERIFY(!panel->leftSideLetter() || !panel->leftSideLetter()->isVisible());
    }

    // Drops are taken only for series the open study knows.
    void drops()
    {
        auto panel = shownPanel(quadrantRows);
        panel->pointerInput()->setSeriesDropFilter([](const QString& uid) { return uid == QLatin1String("1.2.840.5"); });
        QSignalSpy dropped(panel.get(), &ImageViewportWidget::seriesDropped);
        QSignalSpy activated(panel.get(), &ImageViewportWidget::activated);
        for (const QByteArray& uid : {QByteArray("9.9.9"), QByteArray("1.2.840.5"), QByteArray()}) {
            QMimeData mime;
            mime.setData(QStringLiteral("application/x-dicom-series-uid"), uid);
            QWidget* target = panel->graphicsView()->viewport();
            // As a real drag: the enter picks the target, then the drop goes to it.
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &drop);
        }
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped[0][0].toString(), QStringLiteral("1.2.840.5"));
        QCOMPARE(activated.size(), 1);
    }

    void selectionForPrint()
    {
        auto panel = shownPanel(quadrantRows);
        panel->showSlice(2);
        panel->printSelection()->setCurrentSliceSelected(true);
        panel->showSlice(4);
        panel->printSelection()->setCurrentSliceSelected(true);
        panel->printSelection()->setCurrentSliceSelected(false);
        QCOMPARE(panel->printSelection()->selectedInstances().size(), 1);
        QCOMPARE(panel->printSelection()->selectedInstances()[0].filePath, quadrantRows[2].filePath);
        panel->printSelection()->selectAllInSeries();
        QCOMPARE(panel->printSelection()->selectedInstances().size(), 6);
        panel->printSelection()->deselectAllInSeries();
        QVERIFY(panel->printSelection()->selectedInstances().isEmpty());
    }
};

QW_TEST_CLASS(TestImageViewport)
#include "tst_imageviewport.moc"
