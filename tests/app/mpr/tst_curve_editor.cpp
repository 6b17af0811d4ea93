// The curve editor on anisotropic phantoms: the three mappings, the ±3 mm slab, inserting,
// extending and deleting points, the undo history, whole-curve moves, slices, aspect and window.

#include "support/TestMain.h"
#include "support/VesselVolumes.h"
#include "mpr/CurveEditorItems.h"
#include "mpr/CurveEditorWidget.h"

#include <QGraphicsPathItem>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QGraphicsPixmapItem>
#include <QtTest>

#include <cmath>

using Points = CurveEditorWidget::Points;
using Point = CurveEditorWidget::Point;
Q_DECLARE_METATYPE(Point)

namespace {

// 30 × 24 × 20 voxels of 0.6 × 0.8 × 2.0 mm, origin off zero: every axis is told apart.
const fixtures::VesselVolumePlan kPlan{30, 24, 20, {0.6, 0.8, 2.0}, {-9.0, -10.0, 5.0}, 0.0f};

render::FusionVolume ramp()
{
    return fixtures::vesselRampVolume(kPlan, 1.0, 10.0, 100.0);
}

Point voxel(const render::FusionVolume& v, double x, double y, double z)
{
    return fixtures::vesselVoxelCentre(v, x, y, z);
}

double distance(const Point& a, const Point& b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

int visibleHandles(const CurveEditorWidget& e)
{
    int n = 0;
    for (auto* h : e.drawing().handles())
        n += h->isVisible();
    return n;
}

} // namespace

class CurveEditorTest : public QObject {
    Q_OBJECT

private slots:
    void mappingsRoundTrip_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QPointF>("scene");  // of voxel (3, 5, 7)
        QTest::addColumn<double>("depth");
        QTest::addColumn<int>("sliderMax");
        QTest::addColumn<double>("aspect"); // physical height per pixel over width
        QTest::addColumn<QString>("counter");
        // Axial slices are numbered from the top: slider value 9 of 0..19 is the 11th from the top.
        QTest::newRow("axial") << 0 << QPointF(3, 5) << 7.0 << 19 << 0.8 / 0.6 << QStringLiteral("11 / 20");
        QTest::newRow("front") << 1 << QPointF(3, 12) << 5.0 << 23 << 2.0 / 0.6 << QStringLiteral("12 / 24");
        QTest::newRow("side") << 2 << QPointF(5, 12) << 3.0 << 29 << 2.0 / 0.8 << QStringLiteral("15 / 30");
    }
    void mappingsRoundTrip()
    {
        QFETCH(int, mode);
        QFETCH(QPointF, scene);
        QFETCH(double, depth);
        QFETCH(int, sliderMax);
        QFETCH(double, aspect);
        QFETCH(QString, counter);
        const render::FusionVolume v = ramp();
        CurveEditorWidget e;
        e.setViewMode(CurveEditorWidget::ViewMode(mode));
        e.setVolumeAndPoints(&v, {voxel(v, 3, 5, 7), voxel(v, 20, 15, 12)});
        QCOMPARE(e.sliceSlider()->maximum(), sliderMax);
        QCOMPARE(e.sliceSlider()->value(), sliderMax / 2);
        QCOMPARE(e.counterLabel()->text(), counter);
        QPointF s;
        double d = -1;
        QVERIFY(e.geometry().physicalToScene(voxel(v, 3, 5, 7), s, d));
        QCOMPARE(s, scene);
        QCOMPARE(d, depth);
        QVERIFY(distance(e.geometry().sceneToPhysical(s, d), voxel(v, 3, 5, 7)) < 1e-9);
        // A fractional point comes back whole.
        const Point p{-3.3, 1.7, 21.1};
        QVERIFY(e.geometry().physicalToScene(p, s, d));
        QVERIFY(distance(e.geometry().sceneToPhysical(s, d), p) < 1e-9);
        QVERIFY(std::abs(e.geometry().computePhysicalAspectScaleY() - aspect) < 1e-9);
        // Once cut, the picture is fitted into the view with those proportions.
        e.resize(420, 360);
        e.show();
        const auto shownAspect = [&e] { return e.view()->transform().m22() / e.view()->transform().m11(); };
        QTRY_VERIFY2(std::abs(shownAspect() - aspect) < 1e-6, qPrintable(QString::number(shownAspect())));
    }

    // The viewer numbers a head-first series from the top; so does the axial slider, whichever
    // way the volume's slices run, and its left end is the top.
    void axialSlicesCountFromTheTop_data()
    {
        QTest::addColumn<double>("sliceDirZ");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("counter");
        QTest::newRow("slices up, topmost") << 1.0 << 19 << QStringLiteral("1 / 20");
        QTest::newRow("slices up, lowest") << 1.0 << 0 << QStringLiteral("20 / 20");
        QTest::newRow("slices up, fourth from the top") << 1.0 << 16 << QStringLiteral("4 / 20");
        QTest::newRow("slices down, topmost") << -1.0 << 0 << QStringLiteral("1 / 20");
        QTest::newRow("slices down, lowest") << -1.0 << 19 << QStringLiteral("20 / 20");
    }
    void axialSlicesCountFromTheTop()
    {
        QFETCH(double, sliceDirZ);
        QFETCH(int, value);
        QFETCH(QString, counter);
        render::FusionVolume v = ramp();
        v.geometry.sliceDir[2] = sliceDirZ;
        v.geometry.colDir[1] = sliceDirZ; // keeps the grid right-handed
        CurveEditorWidget e;
        e.setVolumeAndPoints(&v, {voxel(v, 3, 5, 7), voxel(v, 20, 15, 12)});
        e.sliceSlider()->setValue(value);
        QCOMPARE(e.counterLabel()->text(), counter);
        QCOMPARE(e.sliceSlider()->invertedAppearance(), sliceDirZ > 0.0);
    }

    void theSlabShowsOnlyNearbyCurve()
    {
        const render::FusionVolume v = ramp(); // axial slab: ±3 mm = ±1.5 slices
        CurveEditorWidget e;
        e.resize(400, 400);
        e.setVolumeAndPoints(&v, {voxel(v, 2, 2, 0), voxel(v, 10, 2, 1)}); // slider at 9: 8+ slices away
        QVERIFY(e.drawing().curveItem()->path().isEmpty());
        QCOMPARE(visibleHandles(e), 0);
        QCOMPARE(e.drawing().handles().size(), 2);

        struct Case {
            const char* name;
            Points points;
            int pieces; // drawn stretches, plus one circle where the curve crosses the slice
            int handlesShown;
        };
        const Case cases[] = {
            {"parallel inside", {voxel(v, 2, 2, 10), voxel(v, 20, 2, 10)}, 1, 2},
            {"parallel outside", {voxel(v, 2, 2, 12), voxel(v, 20, 2, 12)}, 0, 0},
            {"crossing", {voxel(v, 5, 5, 0), voxel(v, 5, 20, 19)}, 2, 0},
        };
        for (const Case& c : cases) {
            e.syncPointPositions(c.points);
            const QPainterPath path = e.drawing().curveItem()->path();
            QVERIFY2(int(path.toSubpathPolygons().size()) == c.pieces, c.name);
            QCOMPARE(visibleHandles(e), c.handlesShown);
        }
    }

    void ctrlClickInsertsOrExtends_data()
    {
        QTest::addColumn<QPointF>("scene"); // axial slice 9 of the 3-point curve below
        QTest::addColumn<int>("index");     // where the new point lands
        // Points at x = 5, 15, 25 (voxels) on row 10 of slice 9; 0.6 mm per column.
        QTest::newRow("inside the first segment") << QPointF(10, 10) << 1;
        QTest::newRow("inside, 9.6 mm off") << QPointF(20, 22) << 2;
        QTest::newRow("inside, 11.2 mm off") << QPointF(10, 24) << 0; // too far: extends at the nearer end
        QTest::newRow("beyond the first end") << QPointF(2, 10) << 0;
        QTest::newRow("beyond the last end") << QPointF(28, 10) << 3;
        QTest::newRow("equally near both ends") << QPointF(15, 23.75) << 3; // > 10 mm from the middle point
    }
    void ctrlClickInsertsOrExtends()
    {
        QFETCH(QPointF, scene);
        QFETCH(int, index);
        render::FusionVolume v = fixtures::vesselRampVolume({30, 30, 20, {0.6, 0.8, 2.0}, {0, 0, 0}, 0.0f}, 1, 1, 1);
        CurveEditorWidget e;
        e.resize(400, 400);
        const Points start{voxel(v, 5, 10, 9), voxel(v, 15, 10, 9), voxel(v, 25, 10, 9)};
        e.setVolumeAndPoints(&v, start);
        QCOMPARE(e.sliceIndex(), 9);
        QSignalSpy final(&e, &CurveEditorWidget::pointsChangedFinal);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        // The slice is cut in a job; the view fits it once it is there.
        const auto shown = [&e] {
            for (QGraphicsItem* item : e.view()->scene()->items())
                if (auto* pixmap = dynamic_cast<QGraphicsPixmapItem*>(item); pixmap && !pixmap->pixmap().isNull())
                    return true;
            return false;
        };
        QTRY_VERIFY(shown());
        // Eight pixels a column, so that the click lands on the scene column itself: the tie
        // between both ends is decided to the millimetre.
        e.view()->setTransform(QTransform::fromScale(8, 8 * e.geometry().computePhysicalAspectScaleY()));
        QTest::mouseClick(e.view()->viewport(), Qt::LeftButton, Qt::ControlModifier, e.view()->mapFromScene(scene));
        QCOMPARE(final.size(), 1);
        QCOMPARE(e.points().size(), 4);
        QVERIFY(distance(e.points()[index], e.geometry().sceneToPhysical(scene, 9)) < 0.1);
        QVERIFY(e.curve().canUndo());
        // Ctrl+click on a handle deletes its point on the next turn of the loop; at 2 points it stops.
        for (int expected : {3, 2, 2}) {
            QTest::mouseClick(e.view()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              e.view()->mapFromScene(e.drawing().handles()[1]->pos()));
            QTRY_COMPARE(e.points().size(), expected);
        }
    }

    void undoHistoryKeepsFiftySnapshots()
    {
        const render::FusionVolume v = ramp();
        CurveEditorWidget e;
        e.setVolumeAndPoints(&v, {voxel(v, 2, 2, 9), voxel(v, 20, 2, 9)});
        QSignalSpy availability(&e, &CurveEditorWidget::undoRedoAvailabilityChanged);
        for (int i = 0; i < 51; ++i)
            e.handleDoubleClick(QPointF(25 + (i % 3), 2)); // extends the end
        QCOMPARE(e.points().size(), 53);
        int undone = 0;
        while (e.curve().canUndo()) {
            e.undo();
            ++undone;
        }
        QCOMPARE(undone, 50);
        QCOMPARE(e.points().size(), 3); // the first snapshot is gone
        e.undo();
        QCOMPARE(e.points().size(), 3);
        QVERIFY(e.curve().canRedo());
        e.redo();
        QCOMPARE(e.points().size(), 4);
        QCOMPARE(availability.last().at(0).toBool(), true);
        // A new edit after an undo clears redo.
        e.undo();
        e.deletePoint(1);
        QVERIFY(!e.curve().canRedo());
        QCOMPARE(availability.last().at(1).toBool(), false);
        // setVolumeAndPoints starts a fresh history.
        e.setVolumeAndPoints(&v, e.points());
        QVERIFY(!e.curve().canUndo() && !e.curve().canRedo());
        QCOMPARE(availability.last(), (QList<QVariant>{false, false}));
    }

    void wholeCurveMovesKeepDepths()
    {
        const render::FusionVolume v = ramp();
        CurveEditorWidget e;
        e.setViewMode(CurveEditorWidget::Front);
        const Points start{voxel(v, 2, 11, 3), voxel(v, 10, 12, 9), voxel(v, 20, 13, 15)};
        e.setVolumeAndPoints(&v, start);
        QSignalSpy draft(&e, &CurveEditorWidget::pointsChangedDraft);
        e.onWholeCurveMoved(1, QPointF(2, -1)); // 1.2 mm in x, 2 mm up in z
        QCOMPARE(draft.size(), 1);
        for (int i = 0; i < 3; ++i) {
            const Point want{start[i][0] + 1.2, start[i][1], start[i][2] + 2.0};
            QVERIFY2(distance(e.points()[i], want) < 1e-9, qPrintable(QString::number(i)));
        }
        // The dragged handle is moved by its own drag; the others followed.
        QCOMPARE(e.drawing().handles()[0]->pos(), QPointF(4, 15));
        e.onWholeCurveMoved(1, QPointF());
        QCOMPARE(draft.size(), 1);
    }

    void modesSlicesAndNavigation()
    {
        const render::FusionVolume v = ramp();
        CurveEditorWidget e;
        e.setVolumeAndPoints(&v, {voxel(v, 2, 2, 3), voxel(v, 20, 2, 3)});
        e.sliceSlider()->setValue(4);
        e.setViewMode(CurveEditorWidget::Axial); // same mode: nothing
        QCOMPARE(e.sliceIndex(), 4);
        e.setViewMode(CurveEditorWidget::Side);
        QCOMPARE(e.sliceIndex(), 14);
        e.setModeSwitchVisible(false);
        QCOMPARE(e.titleLabel()->text(), QStringLiteral("Сбоку"));
        // A patient point: the slider jumps to its column and a green cross marks it.
        const Point p = voxel(v, 7.4, 9, 11);
        e.navigateToPhysicalPoint(p);
        QCOMPARE(e.sliceSlider()->value(), 7);
        QVERIFY(e.cursorPoint().has_value());
        QCOMPARE(e.drawing().cursorItem()->path().boundingRect(), QRectF(9 - 10, 8 - 10, 20, 20));
        // The wheel pages, clamped to the range.
        for (int i = 0; i < 30; ++i) {
            QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(e.view()->viewport(), &wheel);
        }
        QCOMPARE(e.sliceSlider()->value(), 29);
    }

    void windowDragStartsFromTheFullRange()
    {
        const render::FusionVolume v = ramp(); // values 0 … 29 + 230 + 1900
        CurveEditorWidget e;
        e.resize(300, 300);
        e.setVolumeAndPoints(&v, {voxel(v, 2, 2, 3), voxel(v, 20, 2, 3)});
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        QWidget* vp = e.view()->viewport();
        QTest::mousePress(vp, Qt::MiddleButton, Qt::NoModifier, QPoint(100, 100));
        QMouseEvent move(QEvent::MouseMove, QPointF(110, 105), QPointF(vp->mapToGlobal(QPoint(110, 105))),
                         Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::MiddleButton, Qt::NoModifier, QPoint(110, 105));
        QVERIFY(e.hasWindowOverride());
        QCOMPARE(e.windowCenter(), (v.minValue + v.maxValue) / 2 + 10);
        QCOMPARE(e.windowWidth(), v.maxValue - v.minValue + 20);
    }
};

QW_TEST_CLASS(CurveEditorTest)
#include "tst_curve_editor.moc"
