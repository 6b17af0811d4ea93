// The plane viewport's vessel tools (diameter held on an image axis, narrowing by two lines or
// two contours) and moving a whole measurement by its outline, all by real mouse events.

#include "MprRig.h"
#include "support/TestMain.h"
#include "mpr/MprViewportWidget.h"

#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QSignalSpy>
#include <QtTest>

using namespace mprrig;

namespace {

// A shown viewport with a 100 x 100 picture at exactly 4 view pixels per image pixel.
struct Rig {
    // The widget is shown and sized by the constructor before a test touches it; mouse positions
    // depend on its final layout.
    MprViewportWidget w{Axial, QStringLiteral("Axial")};
    Rig()
    {
        w.resize(460, 440);
        w.show();
        QImage image(100, 100, QImage::Format_Grayscale8);
        image.fill(90);
        w.setImage(image);
        // Pending show and resize events run here, before the scale is fixed; a layout change
        // handled later could disturb the transform and centre set below.
        QCoreApplication::processEvents();
        // This replaces the scale chosen for the picture. At 4 view pixels per image pixel, a move
        // of one view pixel is 0.25 of an image pixel.
        w.graphicsView()->setTransform(QTransform::fromScale(4, 4));
        w.graphicsView()->centerOn(50, 50);
    }
    // Lines are dragged; contours are clicked vertex by vertex and closed by a double click.
    void draw(MprMeasurementMode mode, const QList<QPointF>& points)
    {
        // The contour modes take any non-empty list of vertices, while the other modes read
        // exactly points[0] and points[1], so a caller must pass at least two points for them.
        if (mode == StenosisArea || mode == Polygon) {
            for (const QPointF& p : points)
                click(w, at(w, p));
            // The closing double click lands on the last vertex again. A repeated vertex adds no
            // area, so the expected areas follow from the listed points alone.
            doubleClick(w, at(w, points.last()));
        } else {
            dragImage(w, points[0], points[1]);
        }
    }
    // Counts the text items of the whole scene that are visible at this moment; the comparison
    // yields 0 or 1 and is added to the count.
    int visibleLabels() const
    {
        int n = 0;
        for (QGraphicsItem* item : w.graphicsView()->scene()->items())
            n += item->type() == QGraphicsSimpleTextItem::Type && item->isVisible();
        return n;
    }
    // The index counts the collected lines and paths, not the measurements. Lines with a z value
    // of 500 or more are left out, while paths are taken at any z value. An index past the end
    // gives an invalid colour, so a comparison fails instead of reading outside the list.
    QColor penOf(int index) const
    {
        // Records draw in creation order; their first shape is the line or the outline.
        QList<QColor> colours;
        for (QGraphicsItem* item : w.graphicsView()->scene()->items(Qt::AscendingOrder)) {
            if (auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item); line && line->zValue() < 500)
                colours << line->pen().color();
            else if (auto* path = qgraphicsitem_cast<QGraphicsPathItem*>(item))
                colours << path->pen().color();
        }
        return colours.value(index);
    }
};

using Points = QList<QPointF>;

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with "_data" adds. The test
// bodies build their own Rig, so measurements, tool and selection do not carry over from one row
// or test to the next.
class MprVesselToolsTest : public QObject {
    Q_OBJECT
private slots:
    void diameterKeepsItsAxis_data()
    {
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<Points>("drawn");
        QTest::addColumn<QPointF>("gripTo");
        QTest::addColumn<Points>("expected");
        QTest::addColumn<QString>("text");
        // The second grip is dragged after the line is drawn; it keeps the first one's axis.
        QTest::newRow("vertical") << true << Points{{10, 10}, {30, 30}} << QPointF(45, 50)
                                  << Points{{10, 10}, {10, 50}} << "Диаметр: 20.0 мм";
        // The first point fixes y = 10, so the drag to (45, 50) keeps only its x: 45 - 10 = 35
        // pixels, and 35 x 0.5 mm = 17.5 mm.
        QTest::newRow("horizontal") << false << Points{{10, 10}, {30, 30}} << QPointF(45, 50)
                                    << Points{{10, 10}, {45, 10}} << "Диаметр: 17.5 мм";
    }
    // Checks the axis twice, once while the line is drawn and once while its second grip is
    // dragged. In the vertical row, (10, 10) to (30, 30) is stored as ending at (10, 30); pulling
    // that end to (45, 50) gives (10, 50), which is 40 pixels or 20.0 mm.
    void diameterKeepsItsAxis()
    {
        QFETCH(bool, vertical);
        QFETCH(Points, drawn);
        QFETCH(QPointF, gripTo);
        QFETCH(Points, expected);
        QFETCH(QString, text);
        Rig rig;
        rig.w.vesselDiameterVertical = vertical;
        rig.w.setPixelSpacingMm(0.5);
        rig.w.setMeasurementMode(VesselDiameter);
        rig.draw(VesselDiameter, drawn);
        // The stored end is read back because the grip sits there, not where the mouse was
        // released. The value() calls return defaults if nothing was drawn, so the next comparison
        // fails cleanly.
        const QPointF end = rig.w.exportMeasurements().value(0).points.value(1);
        QCOMPARE(end, vertical ? QPointF(10, 30) : QPointF(30, 10));
        dragImage(rig.w, end, gripTo);
        const auto records = rig.w.exportMeasurements();
        // A grip drag has to edit the existing record; a second record would mean that the press
        // had started a new diameter. The check also guards the records[0] reads below, since a
        // failed comparison leaves the test.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].type, int(VesselDiameter));
        QCOMPARE(records[0].points, expected);
        QCOMPARE(rig.w.measurementTexts(), QStringList{text});
        QCOMPARE(rig.w.activeMeasurementInfo()->lengthMm, QLineF(expected[0], expected[1]).length() * 0.5);
    }

    // The first label of a pair names the whole vessel, the second the lumen with the narrowing.
    // The two results are the signal's texts after the first and after the second step.
    void narrowingInTwoSteps_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<Points>("vessel");
        QTest::addColumn<Points>("lumen");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("results");
        // At 0.5 mm per pixel the lines of 16 and 4 pixels are 8 mm and 2 mm, and 1 - 2/8 gives
        // 75%.
        QTest::newRow("by diameter, 8 mm and 2 mm")
            << int(StenosisDiameter) << Points{{10, 10}, {10, 26}} << Points{{60, 10}, {60, 14}}
            << QStringList{"Весь сосуд: 8.0 мм", "Просвет: 2.0 мм  Стеноз: 75%"}
            << QStringList{"Весь сосуд: 8.0 мм — теперь измерьте остаточный просвет",
                           "Весь сосуд: 8.0 мм  Просвет: 2.0 мм  Стеноз: 75%"};
        // Here 1 - 8/2 would be -300%; the narrowing is held at 0% instead of going negative.
        QTest::newRow("by diameter, lumen wider than the vessel")
            << int(StenosisDiameter) << Points{{10, 10}, {10, 14}} << Points{{60, 10}, {60, 26}}
            << QStringList{"Весь сосуд: 2.0 мм", "Просвет: 8.0 мм  Стеноз: 0%"}
            << QStringList{"Весь сосуд: 2.0 мм — теперь измерьте остаточный просвет",
                           "Весь сосуд: 2.0 мм  Просвет: 8.0 мм  Стеноз: 0%"};
        // The vessel is 20 x 20 = 400 square pixels, times 0.25 mm² is 100 mm². The three lumen
        // points lie on one line, so the area is zero, which must still count as a measured lumen
        // and read 100%.
        QTest::newRow("by area, closed lumen")
            << int(StenosisArea) << Points{{10, 10}, {30, 10}, {30, 30}, {10, 30}}
            << Points{{60, 60}, {70, 60}, {80, 60}}
            << QStringList{"Весь сосуд: S=100.0 мм²", "Просвет: S=0.0 мм²  Стеноз: 100%"}
            << QStringList{"Весь сосуд: S=100.0 мм² — теперь обведите остаточный просвет",
                           "Весь сосуд: S=100.0 мм²  Просвет: S=0.0 мм²  Стеноз: 100%"};
        // The lumen of 20 x 10 pixels is 50 mm², half of the vessel's 100 mm².
        QTest::newRow("by area, half the lumen")
            << int(StenosisArea) << Points{{10, 10}, {30, 10}, {30, 30}, {10, 30}}
            << Points{{60, 60}, {80, 60}, {80, 70}, {60, 70}}
            << QStringList{"Весь сосуд: S=100.0 мм²", "Просвет: S=50.0 мм²  Стеноз: 50%"}
            << QStringList{"Весь сосуд: S=100.0 мм² — теперь обведите остаточный просвет",
                           "Весь сосуд: S=100.0 мм²  Просвет: S=50.0 мм²  Стеноз: 50%"};
    }
    // Draws the vessel, then the lumen, without choosing the tool again in between, because
    // choosing it would start a new pair. Labels, the emitted result and the active record are
    // checked against the same row.
    void narrowingInTwoSteps()
    {
        QFETCH(int, mode);
        QFETCH(Points, vessel);
        QFETCH(Points, lumen);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, results);
        Rig rig;
        rig.w.setPixelSpacingMm(0.5);
        // The spy is connected before the first drawing, so last() after each step reads the
        // newest text, however many signals came before it.
        QSignalSpy emitted(&rig.w, &MprViewportWidget::stenosisResultChanged);
        rig.w.setMeasurementMode(MprMeasurementMode(mode));
        rig.draw(MprMeasurementMode(mode), vessel);
        QCOMPARE(emitted.last().at(0).toString(), results[0]);
        rig.draw(MprMeasurementMode(mode), lumen);
        QCOMPARE(rig.w.measurementTexts(), labels);
        QCOMPARE(emitted.last().at(0).toString(), results[1]);
        QCOMPARE(rig.w.activeMeasurementInfo()->type, mode);
        rig.w.selectMeasurement(-1);
        // Whole vessel red, lumen orange (the newest is not selected any more).
        QCOMPARE(rig.penOf(0), QColor(230, 30, 30));
        QCOMPARE(rig.penOf(1), QColor(255, 150, 0));
        // A third record starts a new pair.
        rig.draw(MprMeasurementMode(mode), mode == StenosisArea ? Points{{10, 60}, {20, 60}, {20, 70}}
                                                                : Points{{30, 60}, {30, 70}});
        // The third label must name a whole vessel again; a lumen label would mean that the
        // finished pair was still open.
        QVERIFY2(rig.w.measurementTexts().value(2).startsWith(QStringLiteral("Весь сосуд")),
                 qPrintable(rig.w.measurementTexts().value(2)));
    }

    // Covers two ways in which a half-finished pair ends: the tool is chosen anew, or the lumen
    // contour is abandoned. In both cases the next drawing counts as the first step.
    void narrowingStepResets()
    {
        Rig rig;
        rig.w.setMeasurementMode(StenosisDiameter);
        rig.draw(StenosisDiameter, {{10, 10}, {10, 30}});
        // Choosing the tool again between the steps makes the next line a whole vessel.
        rig.w.setMeasurementMode(StenosisDiameter);
        rig.draw(StenosisDiameter, {{40, 10}, {40, 20}});
        QVERIFY(rig.w.measurementTexts().value(1).startsWith(QStringLiteral("Весь сосуд")));

        // A lumen contour given up with two vertices is discarded and the pair starts again.
        rig.w.setMeasurementMode(StenosisArea);
        // This contour is the whole vessel of a new pair and has index 2, after the two diameters
        // above.
        rig.draw(StenosisArea, {{10, 60}, {30, 60}, {30, 80}});
        QSignalSpy removed(&rig.w, &MprViewportWidget::measurementRemoved);
        rig.draw(StenosisArea, {{60, 60}, {70, 60}});
        // The unfinished contour was already a measurement, so dropping it is announced once by
        // the removal signal.
        QCOMPARE(removed.count(), 1);
        rig.draw(StenosisArea, {{60, 60}, {80, 60}, {80, 80}});
        // Two diameters, the first vessel contour and the new one remain. The vessel contour whose
        // lumen was given up is kept, and the new contour does not become its lumen.
        QCOMPARE(rig.w.measurementCount(), 4);
        QVERIFY(rig.w.measurementTexts().value(3).startsWith(QStringLiteral("Весь сосуд")));
    }

    // Selecting a record and changing slices both update what is shown, so the test goes through
    // both and then checks that neither brings a hidden label back.
    void hiddenNarrowingLabelsStayHidden()
    {
        Rig rig;
        rig.w.hideStenosisLabels = true;
        rig.w.setMeasurementMode(StenosisDiameter);
        rig.draw(StenosisDiameter, {{10, 10}, {10, 30}});
        rig.w.setMeasurementMode(StenosisArea);
        rig.draw(StenosisArea, {{40, 40}, {60, 40}, {60, 60}});
        // The count proves that both measurements exist; otherwise zero visible labels could
        // simply mean that nothing was drawn.
        QCOMPARE(rig.w.measurementCount(), 2);
        QCOMPARE(rig.visibleLabels(), 0);
        rig.w.selectMeasurement(0);
        // Leaving slice 0 and coming back hides the records and shows them again, which must not
        // show their labels too.
        rig.w.setCurrentSliceIndex(1);
        rig.w.setCurrentSliceIndex(0);
        rig.w.selectMeasurement(1);
        QCOMPARE(rig.visibleLabels(), 0);
    }

    // A measurement pressed on its outline and dragged moves whole; a press that moves less than
    // 4 view pixels only selects it.
    void movingByTheOutline_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<Points>("drawn");
        QTest::addColumn<QPointF>("grab");
        QTest::addColumn<QPoint>("viewShift");
        QTest::addColumn<QPointF>("moved");
        QTest::addColumn<QString>("text");
        // A view shift of (40, 20) divided by the scale of 4 is (10, 5) in image pixels. The
        // length stays 40 pixels, read as 40.0 mm at the spacing the viewport starts with.
        QTest::newRow("ruler") << int(Ruler) << Points{{10, 50}, {50, 50}} << QPointF(20, 50) << QPoint(40, 20)
                               << QPointF(10, 5) << "40.0 мм";
        // The shift has an x part although the diameter is vertical: the held axis limits the
        // dragging of a grip, not the moving of the whole line.
        QTest::newRow("vessel diameter") << int(VesselDiameter) << Points{{70, 10}, {70, 40}} << QPointF(70, 15)
                                         << QPoint(-8, 12) << QPointF(-2, 3) << "Диаметр: 30.0 мм";
        // The press at (30, 36) is inside the shape, 4 image pixels above its lower edge, and
        // still moves it. The corner goes from (20, 20) to (30, 25), and the text shows that
        // rectangle.
        QTest::newRow("ROI gets its statistics again") << int(RoiHu) << Points{{20, 20}, {40, 40}} << QPointF(30, 36)
                                                       << QPoint(40, 20) << QPointF(10, 5) << "rect 30,25 20x20";
        QTest::newRow("ellipse area") << int(EllipseArea) << Points{{20, 20}, {40, 40}} << QPointF(30, 36)
                                      << QPoint(0, -40) << QPointF(0, -10) << "S=314.2 мм²  P=62.8 мм";
        QTest::newRow("too small a move") << int(Ruler) << Points{{10, 50}, {50, 50}} << QPointF(20, 50)
                                          << QPoint(2, 1) << QPointF(0, 0) << "40.0 мм";
    }
    void movingByTheOutline()
    {
        QFETCH(int, mode);
        QFETCH(Points, drawn);
        QFETCH(QPointF, grab);
        QFETCH(QPoint, viewShift);
        QFETCH(QPointF, moved);
        QFETCH(QString, text);
        Rig rig;
        rig.w.setRoiStatsProvider([](int, QRectF r, int) {
            return QStringLiteral("rect %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        });
        rig.w.setMeasurementMode(MprMeasurementMode(mode));
        rig.draw(MprMeasurementMode(mode), drawn);
        // With the selection cleared, the index 0 checked at the end can come only from the press
        // itself.
        rig.w.selectMeasurement(-1);
        const QPoint from = at(rig.w, grab);
        press(rig.w, from);
        // Stopping halfway lets the test look at the label while the button is still down; for the
        // ROI the text is then a notice, and the statistics return on release.
        moveTo(rig.w, from + viewShift / 2);
        if (mode == RoiHu && !viewShift.isNull())
            QCOMPARE(rig.w.measurementTexts().value(0), QStringLiteral("отпустите для пересчёта HU…"));
        moveTo(rig.w, from + viewShift);
        release(rig.w, from + viewShift);
        // The tool that drew the record is still active, so a press that missed it would have
        // begun a second one.
        QCOMPARE(rig.w.measurementCount(), 1);
        QCOMPARE(rig.w.selectedMeasurementIndex(), 0);
        QCOMPARE(rig.w.exportMeasurements().value(0).points, (Points{drawn[0] + moved, drawn[1] + moved}));
        QCOMPARE(rig.w.measurementTexts().value(0), text);
    }

    // Where two outlines overlap, the press goes to the record with the lower index, and just that
    // record moves. Had the second line been taken, it would have ended up at (20, 40) to (20,
    // 100).
    void movingTakesTheLowerIndexAndKeepsOthers()
    {
        Rig rig;
        rig.w.setMeasurementMode(Ruler);
        rig.draw(Ruler, {{10, 50}, {50, 50}});
        rig.draw(Ruler, {{20, 30}, {20, 90}});
        rig.w.selectMeasurement(-1);
        // Both lines pass through (20, 50), away from their labels: the first one drawn moves.
        dragImage(rig.w, QPointF(20, 50), QPointF(20, 60));
        const auto records = rig.w.exportMeasurements();
        QCOMPARE(records.value(0).points, (Points{{10, 60}, {50, 60}}));
        QCOMPARE(records.value(1).points, (Points{{20, 30}, {20, 90}}));
    }
};

QW_TEST_CLASS(MprVesselToolsTest)
#include "tst_mpr_vessel_tools.moc"
