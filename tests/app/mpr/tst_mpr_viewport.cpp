// The plane viewport driven by real mouse, wheel and key events: navigation gestures, the
// measurement tools on the shared engine with the plane's own scale, and the exchange records.

#include "MprRig.h"
#include "support/TestMain.h"
#include "mpr/MprViewportWidget.h"
#include "mpr/OrientationCubeWidget.h"
#include "render/MprVolume.h"
#include "widgets/CommentInputDialog.h"

#include <QComboBox>
#include <QGraphicsLineItem>
#include <QGraphicsView>
#include <QLineEdit>
#include <QLineF>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

using namespace mprrig;

namespace {

// A shown viewport with a 100 x 100 picture at exactly 4 view pixels per image pixel, so that
// image positions survive the trip to the screen and back.
struct Rig {
    MprViewportWidget w{Axial, QStringLiteral("Axial")};
    Rig()
    {
        // The picture takes 400 x 400 view pixels at the fixed scale, so the widget is made a
        // little larger than that.
        w.resize(460, 440);
        w.show();
        QImage image(100, 100, QImage::Format_Grayscale8);
        image.fill(90);
        w.setImage(image);
        // Showing, resizing and setting the picture leave events behind; they are handled before
        // the scale is fixed so that they cannot come after it.
        QCoreApplication::processEvents();
        w.graphicsView()->setTransform(QTransform::fromScale(4, 4));
        w.graphicsView()->centerOn(50, 50);
    }
};

// The mouse pattern that a row of the text test needs: one drag, two drags for the two arms, or a
// click on each vertex with a closing double click.
enum Gesture { DragLine, AngleArms, PolygonClicks };

} // namespace

// Every test builds its own Rig, so slice, tool, selection and measurements start afresh. The
// slots ending in "_data" supply the rows for the slot of the same name.
class MprViewportTest : public QObject {
    Q_OBJECT
private slots:
    // The other tests give positions in image pixels and expect them back exactly, so this checks
    // the premise they rest on. At a scale of 4, an image position in steps of 0.25 falls on a
    // whole view pixel and loses nothing to rounding.
    void rigIsExact()
    {
        Rig rig;
        const QPointF p(13, 14);
        QCOMPARE(rig.w.graphicsView()->mapToScene(at(rig.w, p)), p);
    }

    void measurementTexts_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<int>("gesture");
        QTest::addColumn<QList<QPointF>>("points");
        QTest::addColumn<QString>("text");
        using P = QList<QPointF>;
        // The points are 3 and 4 pixels apart along the axes, so the line is 5 pixels long, and 5
        // x 0.5 mm = 2.5 mm.
        QTest::newRow("ruler at 0.5 mm") << int(Ruler) << 0.5 << int(DragLine) << P{{10, 10}, {13, 14}} << "2.5 мм";
        QTest::newRow("ruler, spacing 0 reads as 1") << int(Ruler) << 0.0 << int(DragLine) << P{{10, 10}, {13, 14}}
                                                     << "5.0 мм";
        QTest::newRow("circle as ellipse area") << int(EllipseArea) << 1.0 << int(DragLine) << P{{20, 20}, {40, 40}}
                                                << "S=314.2 мм²  P=62.8 мм";
        QTest::newRow("square polygon") << int(Polygon) << 1.0 << int(PolygonClicks)
                                        << P{{20, 20}, {30, 20}, {30, 30}, {20, 30}} << "S=100.0 мм²  P=40.0 мм";
        // The first point is the vertex. One arm goes right to (70, 50), the other up to (50, 30),
        // since image y grows downwards. The next row has its second arm below the first, and the
        // smaller angle is shown: 360 - 315 = 45.
        QTest::newRow("perpendicular arms") << int(Angle) << 1.0 << int(AngleArms) << P{{50, 50}, {70, 50}, {50, 30}}
                                            << "90.0°";
        // 315 degrees counter-clockwise on screen reads as its complement.
        QTest::newRow("arms at 315 degrees read 45") << int(Angle) << 1.0 << int(AngleArms)
                                                     << P{{50, 50}, {70, 50}, {60, 60}} << "45.0°";
        // Without a provider the measurement is still made, with a notice in place of statistics.
        QTest::newRow("ROI without provider") << int(RoiHu) << 1.0 << int(DragLine) << P{{20, 20}, {40, 30}}
                                              << "HU недоступно";
    }
    // The spacing and the tool are set before the gesture, then the text of the single resulting
    // record is compared.
    void measurementTexts()
    {
        QFETCH(int, mode);
        QFETCH(double, spacing);
        QFETCH(int, gesture);
        QFETCH(QList<QPointF>, points);
        QFETCH(QString, text);
        Rig rig;
        rig.w.setPixelSpacingMm(spacing);
        rig.w.setMeasurementMode(MprMeasurementMode(mode));
        if (gesture == DragLine) {
            dragImage(rig.w, points[0], points[1]);
        } else if (gesture == AngleArms) {
            // The first drag sets the vertex and the end of the first arm; the angle then stays
            // open and waits for the second drag.
            dragImage(rig.w, points[0], points[1]);
            // The second arm starts at the next press, wherever it lands.
            dragImage(rig.w, points[2] + QPointF(1, 1), points[2]);
        } else {
            for (const QPointF& p : points)
                click(rig.w, at(rig.w, p));
            doubleClick(rig.w, at(rig.w, points.last()));
        }
        // An angle takes two drags and a polygon several clicks, yet each must leave one record.
        QCOMPARE(rig.w.measurementCount(), 1);
        QCOMPARE(rig.w.measurementTexts().value(0), text);
    }

    // The text tool asks once the click is over (the click returns with the question open) and
    // places the label with the answer; a cancelled question places none; an arrow on a plane
    // asks nothing.
    void textLabelAskedAfterTheClick()
    {
        Rig rig;
        // Looks for a question that is visible now. Hidden dialogs can still be children of the
        // viewport, so an answered one must not be taken for an open one.
        const auto openQuestion = [&rig]() -> CommentInputDialog* {
            for (CommentInputDialog* d : rig.w.findChildren<CommentInputDialog*>())
                if (d->isVisible())
                    return d;
            return nullptr;
        };
        rig.w.setMeasurementMode(TextLabel);
        click(rig.w, at(rig.w, QPointF(30, 30)));
        CommentInputDialog* question = openQuestion();
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), QStringLiteral("Текстовая метка"));
        // Nothing is stored while the question is open, so there is no empty label to remove if
        // the answer is cancelled.
        QCOMPARE(rig.w.measurementCount(), 0);
        question->findChild<QLineEdit*>()->setText(QStringLiteral("киста"));
        question->accept();
        QCOMPARE(rig.w.measurementCount(), 1);
        QCOMPARE(rig.w.measurementTexts().value(0), QStringLiteral("киста"));

        click(rig.w, at(rig.w, QPointF(70, 70)));
        question = openQuestion();
        QVERIFY(question);
        question->reject();
        // The cancelled question leaves the first label as the single measurement.
        QCOMPARE(rig.w.measurementCount(), 1);

        rig.w.setMeasurementMode(Arrow);
        dragImage(rig.w, QPointF(20, 80), QPointF(40, 80));
        // The arrow is complete on release: no question is open, and the count below already
        // includes it.
        QVERIFY(!openQuestion());
        QCOMPARE(rig.w.measurementCount(), 2);
    }

    // The two offsets, (2, 1) and (2, 2), add up to 3 and 4 view pixels and lie on either side of
    // the limit: the first counts as a click, the second as a drawn line.
    void clickWithoutMovingDrawsNothing()
    {
        Rig rig;
        rig.w.setMeasurementMode(Ruler);
        const QPoint p = at(rig.w, QPointF(30, 30));
        drag(rig.w, p, p + QPoint(2, 1));
        QCOMPARE(rig.w.measurementCount(), 0);
        drag(rig.w, p, p + QPoint(2, 2));
        QCOMPARE(rig.w.measurementCount(), 1);
        // The line begins where the button was pressed, not where the movement passed the limit.
        QCOMPARE(rig.w.exportMeasurements().value(0).points.value(0), QPointF(30, 30));
    }

    // While an angle waits for its second arm, presses on another measurement's label and grip
    // must not take the drawing over: the first click starts the arm, the second places it, and
    // the ruler stays as it was.
    void angleArmIsNotTakenOver()
    {
        Rig rig;
        rig.w.setMeasurementMode(Ruler);
        dragImage(rig.w, QPointF(10, 80), QPointF(40, 80));
        rig.w.setMeasurementMode(Angle);
        dragImage(rig.w, QPointF(60, 40), QPointF(80, 40));
        // The angle already counts as a record after its first arm, so finishing it must not raise
        // the count further.
        QCOMPARE(rig.w.measurementCount(), 2);
        // The label sits near the middle of the line from (10, 80) to (40, 80), that is near (25,
        // 80). The extra 4 view pixels place the press on the text.
        click(rig.w, at(rig.w, QPointF(25, 80)) + QPoint(4, 4)); // the ruler's label
        click(rig.w, at(rig.w, QPointF(40, 80)));                 // the ruler's grip
        QCOMPARE(rig.w.measurementCount(), 2);
        // An unchanged 30.0 mm shows that the press on the ruler's end did not drag its grip.
        QCOMPARE(rig.w.measurementTexts().value(0), QStringLiteral("30.0 мм"));
        QVERIFY2(rig.w.measurementTexts().value(1).endsWith(QStringLiteral("°")),
                 qPrintable(rig.w.measurementTexts().value(1)));
        // The angle is complete: the next drag draws a new measurement.
        dragImage(rig.w, QPointF(60, 21), QPointF(60, 20));
        // That drag covered one image pixel, or 4 view pixels, just enough to draw. Had the angle
        // still been waiting, the drag would have gone into it and the count would have stayed at
        // 2.
        QCOMPARE(rig.w.measurementCount(), 3);
    }

    // Index 0 lies on slice 5, indices 1 and 2 on slice 6. Deleting the selected record passes the
    // selection to another record on the shown slice, or to none, so a further Delete cannot
    // remove something the user does not see.
    void deleteSelectsOnlyOnTheShownSlice()
    {
        Rig rig;
        QSignalSpy removed(&rig.w, &MprViewportWidget::measurementRemoved);
        rig.w.setMeasurementMode(Ruler);
        rig.w.setCurrentSliceIndex(5);
        dragImage(rig.w, QPointF(10, 10), QPointF(30, 10));
        rig.w.setCurrentSliceIndex(6);
        dragImage(rig.w, QPointF(10, 20), QPointF(30, 20));
        dragImage(rig.w, QPointF(10, 30), QPointF(30, 30));
        QCOMPARE(rig.w.selectedMeasurementIndex(), 2);
        QTest::keyClick(&rig.w, Qt::Key_Delete);
        QCOMPARE(rig.w.selectedMeasurementIndex(), 1); // same slice: takes the selection
        QTest::keyClick(&rig.w, Qt::Key_Delete);
        QCOMPARE(rig.w.selectedMeasurementIndex(), -1); // index 0 lies on slice 5
        QTest::keyClick(&rig.w, Qt::Key_Delete);
        // The third Delete had no selection to act on, so the record on slice 5 survives and no
        // third removal is signalled.
        QCOMPARE(rig.w.measurementCount(), 1);
        QCOMPARE(removed.count(), 2);
        // The signal carries the index the record had when it was removed, which a listener needs
        // to keep a parallel list in step.
        QCOMPARE(removed.at(0).at(0).toInt(), 2);
        QCOMPARE(removed.at(1).at(0).toInt(), 1);
    }

    // A record belongs to the slice and the grid it was drawn on, and both must match for it to be
    // shown. Changing either hides it without deleting it, as the returns to slice 5 and to grid 0
    // show.
    void measurementsFollowSliceAndGrid()
    {
        Rig rig;
        rig.w.setMeasurementMode(Ruler);
        rig.w.setCurrentSliceIndex(5);
        dragImage(rig.w, QPointF(10, 10), QPointF(30, 10));
        // Changing to the crosshair shows that the record stays shown after its tool is put away.
        rig.w.setMeasurementMode(Crosshair);
        // Having an active measurement stands here for being shown: the information is empty when
        // the record is not on the current slice and grid.
        const auto shown = [&rig] { return rig.w.activeMeasurementInfo().has_value(); };
        QVERIFY(shown());
        rig.w.setCurrentSliceIndex(6);
        QVERIFY(!shown());
        rig.w.setCurrentSliceIndex(5);
        QVERIFY(shown());
        // Same slice number on a turned plane: another picture, the line is not there.
        rig.w.measurements().setGrid(3);
        QVERIFY(!shown());
        rig.w.measurements().setGrid(0);
        QVERIFY(shown());
    }

    // Takes records from one viewport to another that already holds a ruler. Imported records are
    // appended, so the ruler keeps index 0 and the imported ones get 1 and 2.
    void exportImportRoundTrip()
    {
        Rig rig;
        rig.w.setCurrentSliceIndex(4);
        rig.w.setMeasurementMode(Ruler);
        dragImage(rig.w, QPointF(10, 10), QPointF(30, 10));
        rig.w.setMeasurementMode(Polygon);
        for (const QPointF& p : {QPointF(50, 50), QPointF(60, 50), QPointF(60, 60)})
            click(rig.w, at(rig.w, p));
        doubleClick(rig.w, at(rig.w, QPointF(60, 60)));
        rig.w.setMeasurementMode(RoiHu);
        dragImage(rig.w, QPointF(20, 40), QPointF(40, 60));
        QList<MprViewportWidget::SerializableMeasurement> records = rig.w.exportMeasurements();
        // Three shapes were drawn, but two records come out, so positions in the exported list
        // need not match the indices in the viewport.
        QCOMPARE(records.size(), 2); // the polygon is not exchanged
        QCOMPARE(records[0].type, int(Ruler));
        QCOMPARE(records[0].sliceIndex, 4);
        // The offset is changed by hand so that the check at the end cannot pass on a default
        // value.
        records[0].labelOffsetX = 7;

        Rig other;
        other.w.setMeasurementMode(Ruler);
        dragImage(other.w, QPointF(70, 70), QPointF(90, 70));
        QList<int> providerIndices;
        QList<QRectF> providerRects;
        // Records what the viewport asks for; the lambda holds references to the two lists, which
        // live until the end of the test, as does the viewport.
        other.w.setRoiStatsProvider([&](int slice, QRectF rect, int index) {
            providerIndices << index;
            providerRects << rect;
            return QStringLiteral("slice %1").arg(slice);
        });
        other.w.setCurrentSliceIndex(4);
        other.w.importMeasurements(records);
        QCOMPARE(other.w.measurementCount(), 3);
        // The provider is asked once, for the ROI, and gets its index in the receiving viewport,
        // 2, not its position 1 in the imported list.
        QCOMPARE(providerIndices, QList<int>{2});
        // The corners (20, 40) and (40, 60) give a rectangle at (20, 40) with sides of 20.
        QCOMPARE(providerRects.value(0), QRectF(20, 40, 20, 20));
        QCOMPARE(other.w.measurementTexts().mid(1), (QStringList{"20.0 мм", "slice 4"}));
        // The import leaves nothing selected, so a Delete pressed right after it has no target.
        QCOMPARE(other.w.selectedMeasurementIndex(), -1);
        const auto again = other.w.exportMeasurements();
        // Record 1 is the first imported one, since the receiving viewport's own ruler is exported
        // ahead of it.
        QCOMPARE(again.value(1).points, records[0].points);
        QCOMPARE(again.value(1).labelOffsetX, 7.0);
    }

    // The first half calls the geometry functions directly, without a viewport; the second half
    // reads the same kind of summary from a drawn ellipse.
    void summaryOfShapes()
    {
        MprViewportWidget::MeasurementGeometry square;
        MprPlaneMeasurements::polygonMetrics({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 1.0, square);
        QCOMPARE(square.areaMm2, 100.0);
        QCOMPARE(square.perimeterMm, 40.0);
        // The smallest diameter of the square is its side, 10, and the largest its diagonal, about
        // 14.14.
        QCOMPARE(square.minDiameterMm, 10.0);
        QVERIFY(std::abs(square.maxDiameterMm - 10 * std::sqrt(2.0)) < 0.01);
        QVERIFY(MprPlaneMeasurements::smoothClosedPath({{0, 0}, {1, 1}}).isEmpty());

        Rig rig;
        // With nothing drawn there is no summary at all, rather than one filled with zeros.
        QVERIFY(!rig.w.activeMeasurementInfo());
        rig.w.setPixelSpacingMm(0.5);
        rig.w.setMeasurementMode(EllipseArea);
        dragImage(rig.w, QPointF(10, 10), QPointF(50, 30));
        const auto info = rig.w.activeMeasurementInfo();
        QVERIFY(info);
        QCOMPARE(info->type, int(EllipseArea));
        // The drag spans 40 x 20 pixels, at 0.5 mm per pixel 20 x 10 mm. The half axes are 10 and
        // 5 mm, which gives the area of 50π checked below.
        QCOMPARE(info->maxDiameterMm, 20.0);
        QCOMPARE(info->minDiameterMm, 10.0);
        QVERIFY(std::abs(info->areaMm2 - M_PI * 50) < 1e-9);
    }

    // A right press in the outer quarters of the view zooms, one in the middle half pans. The
    // cases sit on both sides of each border: with a view 400 wide, presses at x = 100 and 300
    // pan, at 99 and 301 zoom.
    void rightPressSplitsPanAndZoom()
    {
        Rig rig;
        QWidget* vp = rig.w.graphicsView()->viewport();
        const int w4 = vp->width() / 4;
        const int y = vp->height() / 2;
        const struct {
            int x;
            bool zooms;
        } cases[] = {{w4, false}, {w4 - 1, true}, {vp->width() - w4, false}, {vp->width() - w4 + 1, true}};
        for (const auto& c : cases) {
            // Each case starts from the fitted scale; otherwise the zoom of the case before would
            // still mark the picture as manually zoomed.
            rig.w.resetZoomToFit();
            const QTransform before = rig.w.graphicsView()->transform();
            press(rig.w, QPoint(c.x, y), Qt::RightButton);
            moveTo(rig.w, QPoint(c.x, y - 100), Qt::RightButton);
            release(rig.w, QPoint(c.x, y - 100), Qt::RightButton);
            // The ratio of the horizontal scales is the zoom factor. Moving up by 100 pixels
            // multiplies the scale by 1.01 for each pixel, about 2.70 in all, while a pan must
            // leave the ratio at 1.
            const double k = rig.w.graphicsView()->transform().m11() / before.m11();
            QCOMPARE(rig.w.picture().isManuallyZoomed(), c.zooms);
            if (c.zooms)
                QVERIFY(std::abs(k - std::pow(1.01, 100)) < 1e-6);
            else
                QCOMPARE(k, 1.0);
        }
    }

    void wheelSliceBarAndPlaneSelector()
    {
        Rig rig;
        // This spy hides the helper function of the same name, which is why the calls below spell
        // out the namespace.
        QSignalSpy wheel(&rig.w, &MprViewportWidget::wheelStepped);
        QSignalSpy slices(&rig.w, &MprViewportWidget::sliceIndexRequested);
        QSignalSpy swaps(&rig.w, &MprViewportWidget::planeSwapRequested);
        QWidget* vp = rig.w.graphicsView()->viewport();
        mprrig::wheel(vp, QPoint(50, 50), QPoint(0, 120));
        mprrig::wheel(vp, QPoint(50, 50), QPoint(0, -120));
        mprrig::wheel(vp, QPoint(50, 50), QPoint(120, 0));
        QCOMPARE(wheel.count(), 3);
        // Turning the wheel up steps back by one slice and turning it down steps forward; a
        // positive horizontal turn steps forward too.
        QCOMPARE(wheel.at(0).at(0).toInt(), -1);
        QCOMPARE(wheel.at(1).at(0).toInt(), 1);
        QCOMPARE(wheel.at(2).at(0).toInt(), 1);

        rig.w.setSliceRange(1);
        // The bar counts from zero, so a single slice leaves it with nowhere to go.
        QCOMPARE(rig.w.sliceBar()->maximum(), 0);
        rig.w.setSliceRange(40);
        rig.w.setSliceIndex(12);
        // Setting the index from the program moves the bar silently. If it sent a request, an
        // owner that answers requests by setting the index would be called back by its own change.
        QCOMPARE(slices.count(), 0);
        rig.w.sliceBar()->setValue(13);
        // A change made on the bar itself stands for the user's and is sent out as a request.
        QCOMPARE(slices.count(), 1);
        QCOMPARE(slices.at(0).at(0).toInt(), 13);

        rig.w.setPlaneSelectorVisible(true);
        rig.w.planeSelector()->setCurrentIndex(0);
        // Choosing the plane already shown requests nothing.
        QCOMPARE(swaps.count(), 0);
        rig.w.planeSelector()->setCurrentIndex(2);
        QCOMPARE(swaps.count(), 1);
        QCOMPARE(swaps.at(0).at(0).value<MprPlane>(), Sagittal);
        // The selector goes back to the viewport's own plane after the request; the viewport asks
        // for a swap but does not carry it out by itself.
        QCOMPARE(rig.w.planeSelector()->currentIndex(), 0);
    }

    // Positions are sent as fractions of the picture, so (25, 75) in a picture of 100 x 100
    // becomes 0.25 and 0.75. The later steps check when a press belongs to the crosshair and when
    // to the current tool.
    void crosshairPlacementAndGrab()
    {
        Rig rig;
        QSignalSpy clicks(&rig.w, &MprViewportWidget::positionClicked);
        rig.w.setMeasurementMode(Crosshair);
        click(rig.w, at(rig.w, QPointF(25, 75)));
        click(rig.w, at(rig.w, QPointF(-20, 130))); // outside: clamped
        QCOMPARE(clicks.count(), 2);
        QCOMPARE(clicks.at(0).at(0).toDouble(), 0.25);
        QCOMPARE(clicks.at(0).at(1).toDouble(), 0.75);
        // The click at (-20, 130) is limited on each axis by itself, to 0 and to 1.
        QCOMPARE(clicks.at(1).at(0).toDouble(), 0.0);
        QCOMPARE(clicks.at(1).at(1).toDouble(), 1.0);

        // A ruler started on the crosshair's crossing is a ruler: the vessel lies there.
        rig.w.setMeasurementMode(Ruler);
        // The centre is a fraction of the picture and the angle is in radians, so these two lines
        // cross at image point (50, 50), level and upright.
        rig.w.setCrosshairLine1(QPointF(0.5, 0.5), 0.0, Qt::green, false);
        rig.w.setCrosshairLine2(QPointF(0.5, 0.5), M_PI / 2, Qt::green, false);
        drag(rig.w, at(rig.w, QPointF(50, 50)), at(rig.w, QPointF(30, 50)));
        // This press is 9 view pixels to the right of the crossing and 9 above it. Neither the
        // crosshair nor the end of the first ruler at (50, 50) may take it, so a second ruler
        // appears.
        drag(rig.w, at(rig.w, QPointF(50, 50)) + QPoint(9, -9), at(rig.w, QPointF(70, 40)));
        QCOMPARE(rig.w.measurementCount(), 2);
        // No further position was sent, so neither ruler moved the crosshair.
        QCOMPARE(clicks.count(), 2);
        // Shift moves the crosshair from any tool, far from the crossing too; it draws nothing.
        rig.w.selectMeasurement(-1);
        shiftClick(rig.w, at(rig.w, QPointF(20, 30)));
        QCOMPARE(clicks.count(), 3);
        QCOMPARE(clicks.last().at(0).toDouble(), 0.20);
        QCOMPARE(clicks.last().at(1).toDouble(), 0.30);
        QCOMPARE(rig.w.measurementCount(), 2);
    }

    // Axes capture takes the lines where they are drawn, through a crossing away from the
    // picture's centre, and turns about that crossing.
    void axesCaptureGrabsTheDrawnLines_data()
    {
        QTest::addColumn<QPointF>("pressAt"); // image pixels
        QTest::addColumn<QPointF>("moveTo");
        QTest::addColumn<bool>("grabs");
        QTest::addColumn<double>("turn");
        // Crossing at (20, 70); lines at 0 and 60 degrees.
        QTest::newRow("the drawn level line, far right") << QPointF(90, 70) << QPointF(20, 140) << true << 90.0;
        // The press lies on the 60-degree line, 30 pixels from the crossing: (15, 15√3) has the
        // length 30. The target lies at 180 degrees at the same distance, so the turn is 120
        // degrees.
        QTest::newRow("the drawn steep line") << QPointF(20 + 15, 70 + 15 * std::sqrt(3.0)) << QPointF(20 - 30, 70)
                                              << true << 120.0;
        // This press is 20 image pixels above the level line, on a line through the picture's
        // centre that would be there only if the crossing were ignored.
        QTest::newRow("the picture's centre line, not drawn") << QPointF(80, 50) << QPointF(50, 80) << false << 0.0;
        QTest::newRow("the picture's centre") << QPointF(50, 50) << QPointF(60, 60) << false << 0.0;
    }
    // Presses at the given point, moves along an arc about the crossing and adds up the turns that
    // were sent. Rows that must not grab anything go through the same moves and expect no signal.
    void axesCaptureGrabsTheDrawnLines()
    {
        QFETCH(QPointF, pressAt);
        QFETCH(QPointF, moveTo);
        QFETCH(bool, grabs);
        QFETCH(double, turn);
        Rig rig;
        rig.w.setMeasurementMode(AxesCapture);
        rig.w.setCrosshairLine1(QPointF(0.2, 0.7), 0.0, Qt::green, false);
        rig.w.setCrosshairLine2(QPointF(0.2, 0.7), M_PI / 3, Qt::green, false);
        QSignalSpy turns(&rig.w, &MprViewportWidget::axesRotateDelta);
        const QPoint from = at(rig.w, pressAt), to = at(rig.w, moveTo);
        press(rig.w, from);
        // Eight small steps keep each turn far below 180 degrees, where its direction would be in
        // doubt: a turn of 120 degrees goes in steps of 15.
        for (int i = 1; i <= 8; ++i) {
            // Along the arc about the crossing, so that every step turns the same way.
            const QPointF c(20, 70);
            const double a0 = std::atan2(pressAt.y() - c.y(), pressAt.x() - c.x());
            const double a1 = std::atan2(moveTo.y() - c.y(), moveTo.x() - c.x());
            const double a = a0 + (a1 - a0) * i / 8;
            const double r = QLineF(c, pressAt).length();
            // The namespace is spelled out because the test's own column variable has the same
            // name as the helper.
            mprrig::moveTo(rig.w, at(rig.w, c + r * QPointF(std::cos(a), std::sin(a))));
        }
        mprrig::moveTo(rig.w, to);
        release(rig.w, to);
        double total = 0.0;
        // The signal carries the change since the step before, in degrees, so the whole turn is
        // the sum. A positive sum is clockwise on screen, since y grows downwards.
        for (const QList<QVariant>& t : std::as_const(turns))
            total += t.at(0).toDouble();
        QCOMPARE(!turns.isEmpty(), grabs);
        // Mouse positions are whole view pixels, so the angles along the arc are slightly rounded;
        // the tolerance of 1.5 degrees allows for that.
        QVERIFY2(std::abs(total - turn) < 1.5, qPrintable(QString::number(total)));
    }

    // With edits by outline only, a press inside an ellipse or on a label starts the tool's own
    // measurement; a grip or the outline still edits.
    void editedByOutlineOnly_data()
    {
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<int>("count");
        QTest::addColumn<QPointF>("ellipseShift");
        // The ellipse has its centre at (50, 50) and a radius of 20, so this press is 15 pixels
        // inside the outline and draws a third record.
        QTest::newRow("inside the ellipse") << QPointF(45, 50) << QPointF(55, 50) << 3 << QPointF();
        QTest::newRow("on the ruler's label") << QPointF(72, 82) << QPointF(90, 90) << 3 << QPointF();
        // The top of the outline is at y = 30. This press is 0.5 image pixels, or 2 view pixels,
        // inside it; the next one is 4 view pixels outside, and both move the ellipse up by 10.
        QTest::newRow("on the ellipse's outline") << QPointF(50, 30.5) << QPointF(50, 20.5) << 2 << QPointF(0, -10);
        QTest::newRow("just outside the outline") << QPointF(50, 29) << QPointF(50, 19) << 2 << QPointF(0, -10);
    }
    // The ruler tool is active when the drag is made, so a press that nothing takes leaves a third
    // record, and a press that edits leaves the count at 2. The ellipse's points then show whether
    // it was the one moved.
    void editedByOutlineOnly()
    {
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        QFETCH(int, count);
        QFETCH(QPointF, ellipseShift);
        Rig rig;
        rig.w.measurements().setEditedByOutlineOnly(true);
        rig.w.setMeasurementMode(EllipseArea);
        dragImage(rig.w, QPointF(30, 30), QPointF(70, 70));
        rig.w.setMeasurementMode(Ruler);
        dragImage(rig.w, QPointF(60, 80), QPointF(80, 80)); // its label sits at (70, 80)
        // With nothing selected, the press has to find its target by position and not through an
        // earlier selection.
        rig.w.selectMeasurement(-1);
        dragImage(rig.w, from, to);
        QCOMPARE(rig.w.measurementCount(), count);
        const QList<QPointF> ellipse = rig.w.exportMeasurements().value(0).points;
        QCOMPARE(ellipse, (QList<QPointF>{QPointF(30, 30) + ellipseShift, QPointF(70, 70) + ellipseShift}));
    }

    // A burst of drag moves within one pass of the event loop moves the crosshair once, to the
    // newest position; the release never loses the last one.
    void dragMovesAreCoalesced()
    {
        Rig rig;
        QSignalSpy clicks(&rig.w, &MprViewportWidget::positionClicked);
        rig.w.setMeasurementMode(Crosshair);
        press(rig.w, at(rig.w, QPointF(10, 10)));
        for (int x = 11; x <= 30; ++x)
            moveTo(rig.w, at(rig.w, QPointF(x, 10)));
        // The press sent the first position at once. The twenty moves after it are still waiting,
        // since no pass of the event loop has run.
        QCOMPARE(clicks.count(), 1);
        QCoreApplication::processEvents();
        // One pass sends a single position, the newest: x = 30 of 100, or 0.30.
        QCOMPARE(clicks.count(), 2);
        QCOMPARE(clicks.last().at(0).toDouble(), 0.30);
        moveTo(rig.w, at(rig.w, QPointF(40, 20)));
        release(rig.w, at(rig.w, QPointF(40, 20)));
        // The release comes before the waiting move was handled, so it sends that last position
        // itself.
        QCOMPARE(clicks.count(), 3);
        QCOMPARE(clicks.last().at(1).toDouble(), 0.20);
        QCoreApplication::processEvents();
        // The release also settles the waiting update; another pass must not send the same
        // position a second time.
        QCOMPARE(clicks.count(), 3);
    }

    // The angle of the pointer about the centre jumps from -180 to 180 degrees on the left side.
    // The two presses' worth of moves check that the jump is not sent as a turn and that a press
    // far from the line sends nothing.
    void axesCaptureAcrossTheSeam()
    {
        Rig rig;
        rig.w.setMeasurementMode(AxesCapture);
        rig.w.setCrosshairLine1(std::nullopt, 0.0, Qt::green, false);
        // The line was passed in as green, but in this mode it is drawn yellow and 2 wide. The
        // mode is set first, so the line must take its look from the current mode when it is
        // placed.
        QCOMPARE(rig.w.picture().crosshairLine(1)->pen().color(), QColor(255, 210, 0));
        QCOMPARE(rig.w.picture().crosshairLine(1)->pen().widthF(), 2.0);
        QSignalSpy turns(&rig.w, &MprViewportWidget::axesRotateDelta);
        const QPoint c = at(rig.w, QPointF(50, 50));
        // Left of the centre, just above and then just below the line: the angle crosses ±180°.
        press(rig.w, c + QPoint(-100, -3));
        moveTo(rig.w, c + QPoint(-100, 3));
        release(rig.w, c + QPoint(-100, 3));
        QCOMPARE(turns.count(), 1);
        // The pointer goes from about -178.3 to 178.3 degrees. The plain difference is 356.6
        // degrees, but the real turn is about 3.4, hence the limit of 5.
        QVERIFY(std::abs(turns.at(0).at(0).toDouble()) < 5.0);
        press(rig.w, c + QPoint(-100, 60)); // far from the line: no grab
        moveTo(rig.w, c + QPoint(-100, 80));
        release(rig.w, c + QPoint(-100, 80));
        QCOMPARE(turns.count(), 1);
    }

    // The cube does not exist until the axes are given, so callers must expect a null pointer
    // before that.
    void orientationCubeSitsInTheCorner()
    {
        Rig rig;
        QVERIFY(!rig.w.orientationCube());
        rig.w.setOrientationAxes(render::MprVolume(), QVector3D(1, 0, 0), QVector3D(0, 1, 0));
        OrientationCubeWidget* cube = rig.w.orientationCube();
        QVERIFY(cube);
        QCOMPARE(cube->size(), QSize(64, 64));
        const QWidget* view = rig.w.graphicsView();
        // The bottom right of a QRect is the last pixel inside it, so width - 7 leaves 6 free
        // pixels between the cube and the edge of the view.
        QCOMPARE(cube->geometry().bottomRight(), QPoint(view->width() - 7, view->height() - 7));
        // Axial seen with image y towards posterior: "I" faces the viewer.
        QCOMPARE(cube->projectedAxis(2).z(), -1.0f);
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
QW_TEST_CLASS(MprViewportTest)
#include "tst_mpr_viewport.moc"
