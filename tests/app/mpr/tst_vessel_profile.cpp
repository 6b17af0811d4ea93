// The vessel profile chart, the cross-section panel and the vessel analysis window on vessel
// phantoms with a known lumen: pixels and clicks of the chart, cross-section picking, ROI
// statistics, the summary's grades, the worker's life and the PNG report.

#include "JobThread.h"
#include "MprRig.h"
#include "support/StenosedVessel.h"
#include "support/TestMain.h"
#include "support/VesselVolumes.h"
#include "support/WidgetRig.h"
#include "mpr/CrossSectionPanel.h"
#include "mpr/VesselAnalysisWindow.h"
#include "mpr/VesselProfileChartWidget.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QAction>
#include <QFileDialog>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <cmath>

using namespace mprrig;
using Points = QList<std::array<double, 3>>;

namespace {

// 0.5 mm voxels; a tube of radius 3 mm along z narrowing to 1.5 mm at 17 mm (50 % by diameter).
const fixtures::VesselVolumePlan kPlan{40, 40, 72, {0.5, 0.5, 0.5}, {-10.0, -10.0, 0.0}, -1000.0f};
// Runs up the tube's axis, 3 mm short of the end points at z = 1 and z = 35 used below. A distance
// d along it is therefore z = 4 + d, from 0 to 28 mm.
const Points kCurve{{0.0, 0.0, 4.0}, {0.0, 0.0, 32.0}};

std::shared_ptr<render::FusionVolume> narrowedTube()
{
    return std::make_shared<render::FusionVolume>(
        fixtures::vesselNarrowedVolume(kPlan, {0.0, 0.0, 1.0}, {0.0, 0.0, 35.0}, 3.0, 1.5, 17.0, 8.0));
}

// Builds a profile by hand, so that chart and summary tests need no volume. Sample i sits at i mm
// and is valid, so count samples span 0 to count - 1 mm. Fields not set here keep their defaults,
// and a test fills in the ones it looks at.
analysis::VesselProfile flatProfile(int count, double diameter)
{
    analysis::VesselProfile p;
    for (int i = 0; i < count; ++i) {
        analysis::VesselProfileSample s;
        s.distanceMm = i;
        s.diameterMm = diameter;
        s.valid = true;
        p.samples.append(s);
    }
    return p;
}

// Runs the event loop until the window's computation ends, for at most 20 s. It returns false on a
// timeout, so callers wrap it in QVERIFY before they read the profile.
bool waitIdle(VesselAnalysisWindow* w) { return QTest::qWaitFor([w] { return !w->isBusy(); }, 20000); }

// The row where the curve's antialiased line is brightest in a column.
int strongestRow(const QImage& img, int x)
{
    // Compares the blue channel because the normal curve colour has blue 255 while the background
    // has 24. The column must therefore cross a normal segment, not a clipped one drawn in orange.
    // On a tie the topmost row wins.
    int best = 0;
    for (int y = 1; y < img.height(); ++y)
        if (img.pixelColor(x, y).blue() > img.pixelColor(x, best).blue())
            best = y;
    return best;
}

// Rows of the plot where a column is red (the dashed minimum marker).
int reddishRows(const QImage& img, int x)
{
    int n = 0;
    // Looks at 180 rows, staying inside the plot (15..215) so that its top and bottom edges are
    // left out.
    for (int y = 30; y < 210; ++y) {
        const QColor c = img.pixelColor(x, y);
        // The comparison adds 0 or 1. Red must lead both other channels by more than 50, which
        // keeps grey, blue and green strokes out of the count.
        n += c.red() > 120 && c.red() > c.blue() + 50 && c.red() > c.green() + 50;
    }
    return n;
}

void leftClick(QWidget* w, const QPoint& p) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, p); }

} // namespace

// QtTest runs the private slots one by one, and each builds its own widgets and volumes, so no
// test relies on another. The count of live computations is static and shared by every window, so
// tests compare it with a value read beforehand instead of a fixed number.
class VesselProfileTest : public QObject {
    Q_OBJECT

private slots:
    // Walks the chart through no profile, a failed profile, a normal one and one with a single
    // sample. Clicks must be ignored in the first two states and snap to a sample in the others.
    void chartMessagesAndClicks()
    {
        VesselProfileChartWidget chart;
        chart.resize(470, 250); // plot 55..455 x 15..215
        chart.show();
        QSignalSpy clicked(&chart, &VesselProfileChartWidget::pointClicked);
        QImage empty = testsupport::grabImage(&chart);
        QVERIFY(testsupport::colourNear(empty.pixelColor(5, 5), QColor(20, 20, 24)));
        leftClick(&chart, QPoint(200, 100));
        QCOMPARE(clicked.count(), 0);

        // This profile has five valid samples and an error, so a chart that looked only at the
        // samples would answer the click.
        analysis::VesselProfile failed = flatProfile(5, 4.0);
        failed.error = QStringLiteral("Объём не построен");
        chart.setProfile(failed);
        leftClick(&chart, QPoint(200, 100));
        QCOMPARE(clicked.count(), 0);

        analysis::VesselProfile p = flatProfile(11, 4.0); // 0..10 mm
        chart.setProfile(p);
        // The samples are 4 mm, yet the expected top rests on 5 mm plus 15 % headroom, giving 5.75
        // mm. The pixel heights worked out in the next test depend on this value.
        QCOMPARE(chart.diameterAxisTop(), 1.15 * 5.0);
        struct Case {
            QPoint at;
            int emitted;
            double distance;
        };
        // The plot is 400 px wide for 10 mm, so 40 px make 1 mm: x = 255 gives (255 - 55) / 40 = 5
        // mm. The first two points lie exactly on the plot's edges and still count. The last three
        // lie outside it: left of 55, below 215, and beyond the top right corner.
        const Case cases[] = {{{55, 100}, 1, 0.0},   {{455, 100}, 1, 10.0}, {{255, 100}, 1, 5.0},
                              {{30, 100}, 0, 0.0},   {{255, 240}, 0, 0.0},  {{474, 5}, 0, 0.0}};
        for (const Case& c : cases) {
            // Clearing the spy makes the count belong to this click alone, and makes first() the
            // distance it emitted.
            clicked.clear();
            leftClick(&chart, c.at);
            QCOMPARE(clicked.count(), c.emitted);
            if (c.emitted)
                QCOMPARE(clicked.first().first().toDouble(), c.distance);
        }
        QVERIFY(chart.hasSelection());
        chart.setProfile(p);
        QVERIFY(!chart.hasSelection());
        // A new profile drops the selection flag, but the distance still reads 5.0, the value of
        // the last click that landed in the plot. The order of the cases above matters here: a hit
        // at another distance placed after it would change this number.
        QCOMPARE(chart.selectedDistanceMm(), 5.0);

        // One sample at 0 mm: the axis spans 0..1 mm and any click picks it.
        chart.setProfile(flatProfile(1, 3.0));
        clicked.clear();
        // On an axis of 0..1 mm this click lies at (400 - 55) / 400, about 0.86 mm, yet the sample
        // at 0 is the nearest there is.
        leftClick(&chart, QPoint(400, 100));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().first().toDouble(), 0.0);
    }

    // Paints one profile holding every special kind of sample and checks single pixels of the
    // picture. Then it paints the same profile without minimum and reference, to show that the red
    // and green pixels came from those two values.
    void chartColoursGapsTicksAndMarkers()
    {
        VesselProfileChartWidget chart;
        chart.resize(470, 250);
        chart.show();
        // 0..10 mm, diameter 4 (axis top 1.15 × 5 = 5.75, y(4) = 215 − 4/5.75 × 200 ≈ 75.9).
        analysis::VesselProfile p = flatProfile(11, 4.0);
        p.samples[3].clipped = true; // segment 2→3 orange, 3→4 blue
        p.samples[6].valid = false; // gap 5→7: no segment
        p.samples[8].valid = false; // sample 7 isolated between gaps
        p.samples[8].calcified = true;
        p.referenceDiameterMm = 2.0; // y ≈ 145.4
        p.minDiameterMm = 1.0;
        p.minDiameterAtMm = 9.0;
        chart.setProfile(p);
        const QImage img = testsupport::grabImage(&chart);
        // Turns a distance into a pixel column with the scale of this widget size: x(2.5) = 155
        // and x(9) = 415. It must change together with the resize above.
        auto x = [](double d) { return int(std::lround(55 + d * 40)); };
        const QColor blue(90, 170, 255), orange(230, 160, 60), red(230, 90, 90), bg(20, 20, 24);
        // All samples have the same diameter, so the row found in one column holds for the whole
        // curve and can be reused for every segment.
        const int yCurve = strongestRow(img, x(0.5));
        // A segment takes the colour of its right-hand sample, which is why clipping sample 3
        // affects only the segment before it. The tolerance of 30 leaves room for antialiasing.
        QVERIFY(testsupport::colourNear(img.pixelColor(x(2.5), yCurve), orange, 30));
        QVERIFY(testsupport::colourNear(img.pixelColor(x(3.5), yCurve), blue, 30));
        QVERIFY(testsupport::colourNear(img.pixelColor(x(0.5), yCurve), blue, 30));
        // The background checks use a tolerance of 8, so that even a faint stroke across a gap
        // fails. Sample 7 is valid, but both its neighbours are not, so neither 6→7 nor 7→8 may be
        // drawn.
        QVERIFY(testsupport::colourNear(img.pixelColor(x(5.5), yCurve), bg, 8));
        QVERIFY(testsupport::colourNear(img.pixelColor(x(6.5), yCurve), bg, 8));
        QVERIFY(testsupport::colourNear(img.pixelColor(x(7.5), yCurve), bg, 8));
        // The calcification tick below the plot, even without lumen there.
        QVERIFY(testsupport::colourNear(img.pixelColor(x(8), 219), red, 30));
        // The minimum marker runs the plot's height at 9 mm.
        QVERIFY(reddishRows(img, x(9)) > 60);
        // Without minimum and reference nothing is drawn there.
        p.minDiameterMm = 0;
        // The position of the minimum stays at 9 mm, so it is the zero diameter alone that must
        // keep the marker away.
        p.referenceDiameterMm = 0;
        chart.setProfile(p);
        const QImage bare = testsupport::grabImage(&chart);
        QCOMPARE(reddishRows(bare, x(9)), 0);
        // The dashed reference line at y(2) ≈ 145 is green across the plot.
        auto greenish = [](const QImage& i) {
            int n = 0;
            // Rows 143..148 bracket the line at 215 - 2 / 5.75 × 200 ≈ 145.4. The columns stop at
            // 399, short of the red marker at 415.
            for (int y = 143; y <= 148; ++y)
                for (int xx = 60; xx < 400; ++xx) {
                    const QColor c = i.pixelColor(xx, y);
                    n += c.green() > 90 && c.green() > c.red() + 25 && c.green() > c.blue() + 25;
                }
            return n;
        };
        QVERIFY(greenish(img) > 100);
        QCOMPARE(greenish(bare), 0);
    }

    void roiStatisticsCountTheEllipse_data()
    {
        // The 12 pixels of the last row follow from treating pixel indices as points, border
        // included. The ellipse has its centre at (0, 2) and radii 3 and 2, so row 2 gives x =
        // 0..3, rows 1 and 3 give 0..2, and rows 0 and 4 give x = 0: 4 + 6 + 2.
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QString>("text");
        // 10 × 10 values, 100 inside the disc of radius 3 at (5, 5), 900 at the corners.
        QTest::newRow("inscribed disc") << QRectF(2, 2, 6, 6) << QStringLiteral("Mean: 100.0  StdDev: 0.0\nMin: 100  Max: 100");
        QTest::newRow("zero width") << QRectF(4, 4, 0, 3) << QStringLiteral("HU недоступно");
        QTest::newRow("outside") << QRectF(20, 20, 4, 4) << QStringLiteral("HU недоступно");
        // Across the edge: only the 12 pixels of the half ellipse inside the image count.
        QTest::newRow("across the edge") << QRectF(-3, 0, 6, 4) << QStringLiteral("Mean: 900.0  StdDev: 0.0\nMin: 900  Max: 900");
    }
    void roiStatisticsCountTheEllipse()
    {
        QFETCH(QRectF, rect);
        QFETCH(QString, text);
        // Values are stored row by row, x running fastest. The 100s fill just the inscribed disc,
        // so a count over the whole bounding rectangle would take in 900s at the corners and spoil
        // both mean and deviation.
        QList<float> values;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                values.append((x - 5) * (x - 5) + (y - 5) * (y - 5) <= 9 ? 100.f : 900.f);
        QCOMPARE(CrossSectionPanel::roiStatisticsText(values, 10, 10, rect), text);
    }

    void panelPicksAndClampsCrossSections()
    {
        const auto volume = narrowedTube();
        const analysis::VesselProfile profile = mprrig::onJobThread([&] {
            return analysis::VesselProfileCalculator::compute(*volume, kCurve, 300, 800,
                                                            {14.0, 1.0, 150.0, 700.0, 400.0, 5.0});
        });
        // A null image is a case of its own for the panel, tried at the end of this test, so the
        // profile must have produced a real one before the other checks mean anything.
        QVERIFY(!profile.curvedMpr.image.isNull());
        CrossSectionPanel panel;
        panel.resize(260, 600);
        panel.show();
        QCOMPARE(panel.entryCount(), 0);
        // Centres the strip at 3 mm along the curve. Entry i then stands for 3 + (i - 10) mm:
        // entry 7 is the curve's start, entries 0 to 6 would lie before it, and entry 20 is at 13
        // mm.
        panel.rebuild(*volume, profile.curvedMpr, 3.0, 20.0, 300, 800);
        // Entries come a couple per turn of the event loop.
        QVERIFY(panel.isFilling());
        QTRY_VERIFY(!panel.isFilling());
        QCOMPARE(panel.entryCount(), 21);
        QCOMPARE(panel.entryCaption(0)->text(), QStringLiteral("-10 мм"));
        QCOMPARE(panel.entryCaption(10)->text(), QStringLiteral("0 мм"));
        QCOMPARE(panel.entryCaption(20)->text(), QStringLiteral("+10 мм"));
        // Entries before the curve's start all show its first cross-section.
        auto picture = [&](int i) {
            return panel.entryViewport(i)->grab(panel.entryViewport(i)->graphicsView()->geometry()).toImage();
        };
        QTRY_VERIFY(!panel.isHidden());
        // Entry 0 would lie at -7 mm and is held at 0 mm, the place of entry 7. The comparison
        // with entry 20 rules out that all pictures are simply alike.
        QCOMPARE(picture(0), picture(7));
        QVERIFY(picture(7) != picture(20));

        QSignalSpy picked(&panel, &CrossSectionPanel::sliceActivated);
        MprViewportWidget& entry = *panel.entryViewport(13);
        doubleClick(entry, at(entry, QPointF(10, 10)));
        QCOMPARE(picked.count(), 1);
        // The signal carries the offset from the centre, not the distance along the curve: entry
        // 13 gives +3, although it lies at 6 mm. Captions report the same way, so entry 2 gives
        // -8.
        QCOMPARE(picked.first().first().toDouble(), 3.0);
        leftClick(panel.entryCaption(2), QPoint(5, 5));
        QCOMPARE(picked.count(), 2);
        QCOMPARE(picked.last().first().toDouble(), -8.0);

        // Window/level dragged in one entry moves the shared window; the width stays at least 1.
        panel.setMeasurementMode(WindowLevel);
        MprViewportWidget& wl = *panel.entryViewport(10);
        const QPoint c = at(wl, QPointF(10, 10));
        press(wl, c);
        // A drag of 3000 px is many times the panel's width of 260, long enough to put the lower
        // limit of the window width to the test.
        moveTo(wl, c + QPoint(0, 0) + QPoint(-3000, 0));
        release(wl, c + QPoint(-3000, 0));
        QVERIFY(panel.windowWidth() >= 1.0);

        // Stenosis tools: the label shows until another tool is chosen.
        panel.setMeasurementMode(StenosisDiameter);
        QVERIFY(panel.stenosisButton()->isChecked());
        // The text is set by hand so that hiding the label can be checked without drawing any
        // line.
        panel.stenosisLabel()->setText(QStringLiteral("x"));
        panel.stenosisLabel()->show();
        // Tools are found by the mode stored in the action's data, and triggering the action takes
        // the route of a toolbar click instead of calling setMeasurementMode.
        for (QAction* a : panel.toolBar()->actions())
            if (a->data().toInt() == Ruler)
                a->trigger();
        QVERIFY(panel.stenosisLabel()->isHidden());
        QVERIFY(!panel.stenosisButton()->isChecked());

        // A null result blanks every entry but keeps them.
        panel.rebuild(*volume, analysis::CurvedMprResult(), 3.0, 20.0, 300, 800);
        QCOMPARE(panel.entryCount(), 21);
        QCOMPARE(panel.entryCaption(10)->text(), QStringLiteral("—"));
    }

    void stenosisPairSpansSectionsWhileTheStripStaysStill()
    {
        const auto volume = narrowedTube();
        const analysis::VesselProfile profile = mprrig::onJobThread([&] {
            return analysis::VesselProfileCalculator::compute(*volume, kCurve, 300, 800,
                                                            {14.0, 1.0, 150.0, 700.0, 400.0, 5.0});
        });
        CrossSectionPanel panel;
        panel.resize(260, 700);
        panel.show();
        panel.rebuild(*volume, profile.curvedMpr, 14.0, 20.0, 300, 800);
        QTRY_VERIFY(!panel.isFilling());
        QTest::qWait(20); // the entries fit their pictures on the next turn
        panel.setMeasurementMode(StenosisDiameter);
        QTest::qWait(20);
        MprViewportWidget& centre = *panel.entryViewport(10);
        MprViewportWidget& distal = *panel.entryViewport(15);
        // Positions are taken in the panel's coordinates, so a shift shows up whether it comes
        // from scrolling or from a new layout.
        auto where = [&panel](MprViewportWidget& w) { return w.mapTo(&panel, QPoint(0, 0)); };
        // Read only after the tool has been chosen and the layout has settled. Otherwise a shift
        // caused by choosing the tool would be taken for movement during the drawing.
        const QPoint centreAt = where(centre), distalAt = where(distal);
        // A line drawn in steps, the layout settling after each, as between a user's moves.
        auto drawLine = [&](MprViewportWidget& w, const QPointF& a, const QPointF& b) {
            press(w, at(w, a));
            for (int i = 1; i <= 3; ++i) {
                // Moves by thirds, the last step ending exactly on b. For the first line x goes 6,
                // 15.3, 24.7, 34.
                moveTo(w, at(w, a + (b - a) * i / 3.0));
                QTest::qWait(5);
                QCOMPARE(where(centre), centreAt);
                QCOMPARE(where(distal), distalAt);
            }
            release(w, at(w, b));
            QTest::qWait(5);
        };

        // The whole vessel at 0 mm, its lumen 5 mm further on.
        drawLine(centre, {6, 20}, {34, 20});
        // A failing QCOMPARE inside the lambda returns only from the lambda, so the test has to
        // ask for the failure itself and stop here.
        QVERIFY(!QTest::currentTestFailed());
        const double whole = centre.activeMeasurementInfo()->lengthMm;
        QCOMPARE(panel.stenosisLabel()->text(),
                 QStringLiteral("Весь сосуд: %1 мм — теперь измерьте остаточный просвет").arg(whole, 0, 'f', 1));
        drawLine(distal, {13, 20}, {27, 20});
        QVERIFY(!QTest::currentTestFailed());
        const double lumen = distal.activeMeasurementInfo()->lengthMm;
        // The lines are 28 and 14 scene units long, so the stenosis comes out near 50 %. The
        // expected text uses the measured lengths, since rounding to screen pixels can change them
        // slightly.
        QCOMPARE(panel.stenosisLabel()->text(), QStringLiteral("Весь сосуд: %1 мм  Просвет: %2 мм  Стеноз: %3%")
                                                    .arg(whole, 0, 'f', 1)
                                                    .arg(lumen, 0, 'f', 1)
                                                    .arg((1.0 - lumen / whole) * 100.0, 0, 'f', 0));
        // The pair is complete in every section: the next line is a whole vessel again.
        drawLine(centre, {6, 26}, {34, 26});
        QVERIFY(panel.stenosisLabel()->text().endsWith(QStringLiteral("— теперь измерьте остаточный просвет")));
    }

    void windowGradesTheNarrowing()
    {
        auto* w = new VesselAnalysisWindow(narrowedTube(), kCurve, 300, 800, QStringLiteral("Сосудистый анализ"));
        QPointer<VesselAnalysisWindow> guard(w);
        w->show();
        // The first computation runs without any call to recompute().
        QVERIFY(w->isBusy());
        QVERIFY(!w->recomputeButton()->isEnabled());
        QVERIFY(waitIdle(w));
        const analysis::VesselProfile& p = w->profile();
        QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
        QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("Готово: %1 точек вдоль кривой").arg(p.samples.size()));
        QVERIFY2(std::abs(p.diameterStenosisPercent - 50) < 8, qPrintable(QString::number(p.diameterStenosisPercent)));
        // Half the diameter leaves a quarter of the area: 1 - (1.5 / 3)² = 75 %. The margin of 8
        // points allows for a lumen only six voxels wide at its narrowest.
        QVERIFY2(std::abs(p.areaStenosisPercent - 75) < 8, qPrintable(QString::number(p.areaStenosisPercent)));
        const QString summary = w->summaryLabel()->text();
        for (double percent : {p.diameterStenosisPercent, p.areaStenosisPercent}) {
            const QString printed = QString::number(percent, 'f', 0);
            QVERIFY2(summary.contains(QStringLiteral("%1% — ").arg(printed)), qPrintable(summary));
        }
        // This band belongs to the 75 % by area; the 50 % by diameter falls into a lower one.
        QVERIFY(summary.contains(QStringLiteral("70–89% — выраженный")));
        QVERIFY(!summary.contains(QStringLiteral("nan"), Qt::CaseInsensitive));

        // A chart click fills the cross-sections around it.
        QSignalSpy clicked(w->chart(), &VesselProfileChartWidget::pointClicked);
        // The plot is asked for its current geometry because the window, unlike the bare chart
        // above, lays the chart out itself.
        const auto g = w->chart()->computePlotGeometry();
        leftClick(w->chart(), g.plotRect.center().toPoint());
        QCOMPARE(clicked.count(), 1);
        QTRY_COMPARE(w->crossSections()->entryCount(), 21);
        QVERIFY(w->crossSections()->entryCaption(10)->text() == QStringLiteral("0 мм"));

        // Two quick presses start one computation.
        const int before = VesselAnalysisWindow::liveComputations();
        w->recomputeButton()->click();
        // No event is processed between the click and this call, so the first computation is still
        // running and the second request must be dropped.
        w->recompute();
        QCOMPARE(VesselAnalysisWindow::liveComputations(), before + 1);
        QVERIFY(waitIdle(w));

        // A swapped lumen range finds no lumen: red error, no chart, status text.
        w->lumenFromField()->setValue(500);
        w->lumenToField()->setValue(100);
        w->recompute();
        QVERIFY(waitIdle(w));
        QVERIFY(w->summaryLabel()->text().startsWith(QStringLiteral("<span style='color:#e05252'>Не удалось определить просвет")));
        QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("Не удалось построить профиль"));
        delete w;
    }

    void defaultsFitTheVessel()
    {
        // A 25 mm aorta, 50 % by diameter at 55 mm, bone 4 mm beside it; the curve from 10 to 100 mm.
        const fixtures::StenosedVessel phantom = fixtures::stenosedVessel();
        auto* w = new VesselAnalysisWindow(std::make_shared<render::FusionVolume>(phantom.volume),
                                           phantom.centreline(10.0, 100.0, 10.0), 300, 800,
                                           QStringLiteral("Сосудистый анализ"));
        QPointer<VesselAnalysisWindow> guard(w);
        w->show();
        QCOMPARE(w->lumenFromField()->text(), QStringLiteral("авто"));
        QCOMPARE(w->sliceWindowField()->text(), QStringLiteral("авто"));
        QVERIFY(waitIdle(w));
        const analysis::VesselProfile& p = w->profile();
        QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
        // The section is twice the vessel, so nothing is clipped and the reference exists.
        QVERIFY2(p.crossSectionSizeMm >= 50.0, qPrintable(QString::number(p.crossSectionSizeMm)));
        QCOMPARE(p.clippedCount, 0);
        const QString summary = w->summaryLabel()->text();
        QVERIFY2(summary.contains(QStringLiteral("<b>Стеноз по диаметру:</b> 50% — 50–69% — умеренный")), qPrintable(summary));
        // Neither the bone beside the aorta nor the lumen's rim is calcium.
        QVERIFY2(summary.contains(QStringLiteral("<b>Кальцинаты:</b> не обнаружены")), qPrintable(summary));
        // A chart click shows sections one and a half times the sized side.
        leftClick(w->chart(), w->chart()->computePlotGeometry().plotRect.center().toPoint());
        QTRY_COMPARE(w->crossSections()->entryCount(), 21);
        MprViewportWidget* centre = w->crossSections()->entryViewport(10);
        // The scene may hold other items besides the section's picture, so the widest pixmap is
        // taken as the picture.
        int shownPixels = 0;
        for (QGraphicsItem* item : centre->graphicsView()->scene()->items())
            if (auto* picture = dynamic_cast<QGraphicsPixmapItem*>(item))
                shownPixels = std::max(shownPixels, picture->pixmap().width());
        // Pixels times spacing give the side actually shown. A sized side of 50 mm, for example,
        // would have to appear as 75 mm, within 2 mm.
        const double shownMm = shownPixels * centre->pixelSpacingMm();
        QVERIFY2(std::abs(shownMm - 1.5 * p.crossSectionSizeMm) < 2.0, qPrintable(QString::number(shownMm)));
        delete w;
    }

    void gradeFollowsThePrintedPercentage()
    {
        // A null volume must end in a message in the summary. The window then serves as a bare
        // target for the profiles made below.
        VesselAnalysisWindow w(nullptr, kCurve, 300, 800, QStringLiteral("t"));
        QVERIFY(waitIdle(&w));
        QCOMPARE(w.summaryLabel()->text(), QStringLiteral("<span style='color:#e05252'>Объём недоступен</span>"));
        analysis::VesselProfile p = flatProfile(20, 4.0);
        p.referenceDiameterMm = 4.0;
        // The raw 69.7 lies below 70 but is printed as 70, and 89.6 is printed as 90. Grading the
        // raw numbers would put a percentage next to a band that does not contain it.
        p.diameterStenosisPercent = 69.7;
        p.areaStenosisPercent = 89.6;
        w.onProfileComputed(p);
        const QString s = w.summaryLabel()->text();
        QVERIFY2(s.contains(QStringLiteral("70% — 70–89% — выраженный")), qPrintable(s));
        QVERIFY2(s.contains(QStringLiteral("90% — ≥90% — критический, субокклюзия")), qPrintable(s));
        // The clipped warning names the field's current value.
        p.clippedCount = 3;
        // Set before the profile is handed over, because the warning is built at that moment from
        // the field. The 20 in the text is the number of samples in p.
        w.sliceWindowField()->setValue(30);
        w.onProfileComputed(p);
        QVERIFY(w.summaryLabel()->text().contains(QStringLiteral("в 3 из 20 точек профиля сосуд шире текущего «Окна среза» (30 мм)")));
    }

    void closingMidComputationLeavesTheThreadAlone()
    {
        const int before = VesselAnalysisWindow::liveComputations();
        auto* parent = new QWidget;
        // The test keeps no pointer to the volume, so nothing here prolongs its life for the
        // worker once the window is gone.
        auto* w = new VesselAnalysisWindow(narrowedTube(), kCurve, 300, 800, QStringLiteral("t"), parent);
        w->show();
        QVERIFY(w->isBusy());
        delete parent; // the window dies with its parent while its worker runs
        QTRY_COMPARE_WITH_TIMEOUT(VesselAnalysisWindow::liveComputations(), before, 20000);
    }

    void reportIsSavedAsShownOrWarns()
    {
        // A run of characters that are not kept becomes one underscore: the colon, the space and ё
        // together give a single one, and so does the slash. The time is appended as
        // yyyyMMdd_HHmmss.
        QCOMPARE(VesselAnalysisWindow::proposedReportName(QStringLiteral("Сосудистый анализ: ёж/1"),
                                                          QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))),
                 QStringLiteral("VesselProfile_Сосудистый_анализ_ж_1_20260304_050607.png"));
        QTemporaryDir dir;
        VesselAnalysisWindow w(narrowedTube(), kCurve, 300, 800, QStringLiteral("Сосудистый анализ"));
        w.show();
        QVERIFY(waitIdle(&w));
        // Measured before any dialog opens. The report must have exactly this size in pixels.
        const QSize shown = w.centralWidget()->grab().size();
        auto answer = [&](const QString& path) {
            w.exportButton()->click();
            QFileDialog* dialog = nullptr;
            // A dialog closed earlier may still be a child of the window on the second call, so
            // the visible one is taken.
            for (QFileDialog* d : w.findChildren<QFileDialog*>())
                if (d->isVisible())
                    dialog = d;
            QVERIFY(dialog);
            // Emitting the signal by hand replaces the user's choice, so that even a path in a
            // folder that does not exist reaches the saving code.
            emit dialog->fileSelected(path);
            dialog->close();
        };
        const QString good = dir.filePath(QStringLiteral("report.png"));
        answer(good);
        // Read straight after the answer, without waiting, so the file must be complete when the
        // handler of fileSelected returns.
        QImageReader reader(good);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), shown);
        QProcess identify;
        // A second opinion from a decoder outside Qt. The identify program must be on the PATH, or
        // the wait fails and the test with it.
        identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %w %h"), good});
        QVERIFY(identify.waitForFinished(20000));
        QCOMPARE(QString::fromLatin1(identify.readAllStandardOutput()).trimmed(),
                 QStringLiteral("PNG %1 %2").arg(shown.width()).arg(shown.height()));

        // The folders are not created beforehand, so the file cannot be opened and the user must
        // be told.
        answer(dir.filePath(QStringLiteral("missing/folder/report.png")));
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = w.findChild<QMessageBox*>()) != nullptr);
        QCOMPARE(box->text(), QStringLiteral("Не удалось сохранить файл."));
        QCOMPARE(box->windowTitle(), QStringLiteral("Экспорт"));
        box->close();
    }
};

QW_TEST_CLASS(VesselProfileTest)
#include "tst_vessel_profile.moc"
