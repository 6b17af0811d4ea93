// The MPR window over real series: the volume build, clicks and wheel steps read back from the
// other planes' pixels, patient geometry, oblique planes and their scale, the slice bar while
// oblique, ROI statistics, and closing during the build.

#include "MprRig.h"
#include "MprWindowRig.h"
#include "support/TestMain.h"
#include "mpr/MprRoiStatistics.h"
#include "mpr/OrientationCubeWidget.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QMessageBox>
#include <QScrollBar>
#include <QSplitter>
#include <QComboBox>
#include <QAction>
#include <QStatusBar>
#include <QtTest>

#include <dcmtk/dcmdata/dctk.h>

using namespace mprrig;

namespace {

// 8 x 6 x 5 voxels whose value spells their position: x + 8 y + 48 z (at most 239), so with the
// window 0..255 every grey level is a voxel value.
fixtures::SeriesPlan encodedPlan()
{
    fixtures::SeriesPlan plan;
    plan.columns = 8;
    plan.rows = 6;
    plan.slices = 5;
    // 1 mm voxels, pinned: the planes' pictures are read back as the voxels' encoded values,
    // which planes resampled from non-square voxels would blend.
    plan.rowSpacing = plan.columnSpacing = plan.sliceSpacing = plan.sliceThickness = 1.0;
    plan.pixel = [](int x, int y, int z) { return x + 8 * y + 48 * z; };
    return plan;
}

} // namespace

class MprWindowTest : public QObject {
    Q_OBJECT
private slots:
    void clicksAndWheelMoveTheOtherPlanes()
    {
        WindowRig rig(encodedPlan());
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        MprViewportWidget* axial = w.viewport(Axial);
        MprViewportWidget* coronal = w.viewport(Coronal);
        MprViewportWidget* sagittal = w.viewport(Sagittal);
        w.setMprMeasurementMode(Crosshair);
        // Read back: axial (0,0) = 48 z; coronal top row = v(0, y, 4) = 8 y + 192; sagittal
        // (0,0) = v(x, 0, 4) = x + 192.
        const auto cursor = [&] {
            const QImage a = planePicture(axial), c = planePicture(coronal), s = planePicture(sagittal);
            return std::array<int, 3>{qGray(s.pixel(0, 0)) - 192, (qGray(c.pixel(0, 0)) - 192) / 8,
                                      qGray(a.pixel(0, 0)) / 48};
        };
        QCOMPARE(cursor(), (std::array<int, 3>{4, 3, 2}));
        // A click at the fifth of seven column steps and the first of five row steps.
        QVERIFY(drawnAfter(w, [&] { click(*axial, at(*axial, QPointF(8.0 * 5 / 7, 6.0 * 1 / 5))); }));
        QCOMPARE(cursor(), (std::array<int, 3>{5, 1, 2}));
        // The top row is the highest slice.
        QVERIFY(drawnAfter(w, [&] { click(*coronal, at(*coronal, QPointF(8.0 * 2 / 7, 5.0 * 1 / 4))); }));
        QCOMPARE(cursor(), (std::array<int, 3>{2, 1, 3}));
        QWidget* vp = sagittal->graphicsView()->viewport();
        QVERIFY(drawnAfter(w, [&] {
            wheel(vp, QPoint(10, 10), QPoint(0, -120));
            wheel(vp, QPoint(10, 10), QPoint(0, -120));
        }));
        QCOMPARE(cursor(), (std::array<int, 3>{4, 1, 3}));
        QVERIFY(drawnAfter(w, [&] {
            for (int i = 0; i < 10; ++i)
                wheel(vp, QPoint(10, 10), QPoint(0, -120));
        }));
        QCOMPARE(cursor(), (std::array<int, 3>{7, 1, 3})); // stops at the last column
        QVERIFY(drawnAfter(w, [&] { axial->sliceBar()->setValue(0); }));
        QCOMPARE(cursor(), (std::array<int, 3>{7, 1, 0}));
        QCOMPARE(axial->sliceBar()->value(), 0);
    }

    // Written head first without Slice Location, with a missing slice and a localiser in the
    // series: the patient geometry still orders it feet to head.
    void reversedSeriesWithGapAndLocaliser()
    {
        fixtures::SeriesPlan plan;
        plan.columns = 8;
        plan.rows = 8;
        plan.slices = 6;
        // 1 mm pixels like the slices: the coronal picture's rows are the volume's slices one for one.
        plan.rowSpacing = plan.columnSpacing = 1.0;
        const double zs[6] = {6, 5, 3, 2, 1, 0}; // 4 is missing
        for (double z : zs)
            plan.positions << fixtures::Vec3{0, 0, z};
        plan.pixel = [zs](int, int, int k) { return int(20 + 30 * zs[k]); };
        plan.customize = [](DcmDataset& ds, int) { ds.findAndDeleteElement(DCM_SliceLocation); };
        WindowRig rig(plan, 127.5, 255.0, [this](const fixtures::WrittenSeries& written, QStringList& files) {
            fixtures::SeriesPlan scout;
            scout.studyUid = written.studyUid;
            scout.seriesUid = written.seriesUid;
            scout.columns = 8;
            scout.rows = 8;
            scout.slices = 1;
            scout.colDir = fixtures::Vec3{0, 0, -1};
            scout.firstInstanceNumber = 99;
            scout.pixel = [](int, int, int) { return 250; };
            files << fixtures::writeSingle(QFileInfo(written.files.first()).dir().filePath(QStringLiteral("scout.dcm")), scout);
        });
        QVERIFY(rig.ready());
        const render::MprVolume& v = *rig.window->volume();
        QCOMPARE(v.depth, 7); // the gap resampled onto the 1 mm grid, the localiser left out
        const QImage coronal = planePicture(rig.window->viewport(Coronal));
        QCOMPARE(coronal.height(), 7);
        QCOMPARE(qGray(coronal.pixel(3, 0)), 20 + 30 * 6); // head at the top
        QCOMPARE(qGray(coronal.pixel(3, 6)), 20);
        QVERIFY(qGray(coronal.pixel(3, 2)) != 250);
        // Cube of the coronal view: superior up, the patient's left to the viewer's right.
        OrientationCubeWidget* cube = rig.window->viewport(Coronal)->orientationCube();
        QVERIFY(cube);
        QVERIFY(cube->projectedAxis(2).y() > 0.99f);
        QVERIFY(cube->projectedAxis(0).x() > 0.99f);
        QVERIFY(cube->projectedAxis(1).z() < -0.99f); // anterior faces the viewer
    }

    void failedBuildSaysWhy()
    {
        QPointer<MprWindow> w = new MprWindow({}, QStringLiteral("Empty"), nullptr, 40, 400);
        w->show();
        QCOMPARE(w->windowTitle(), QStringLiteral("MPR — Empty"));
        QVERIFY(!w->isEnabled());
        QVERIFY(w->statusBar()->currentMessage().contains(QStringLiteral("(0 срез.)")));
        QSignalSpy spy(w.data(), &MprWindow::volumeReady);
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.first().first().toBool(), false);
        QVERIFY(w->isEnabled());
        QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("Реконструкция не удалась"));
        auto* box = w->findChild<QMessageBox*>();
        QVERIFY(box);
        QVERIFY(box->text().startsWith(QStringLiteral("Не удалось построить объём для реконструкции:\n")));
        QVERIFY(box->text().size() > 50);
        // Nothing to act on: navigation and window changes do nothing.
        w->onAxialWheel(1);
        w->onWindowLevelDragged(10, -1000);
        QVERIFY(!w->volume());
        delete w.data();
    }

    // One slice and a slice of another size: a volume with the builder's note, or the failure
    // texts; never a crash, and the planes and ROI texts stay finite.
    void badSeries_data()
    {
        QTest::addColumn<int>("slices");
        QTest::addColumn<bool>("mixed");
        QTest::newRow("one slice") << 1 << false;
        QTest::newRow("mixed sizes") << 4 << true;
    }
    void badSeries()
    {
        QFETCH(int, slices);
        QFETCH(bool, mixed);
        fixtures::SeriesPlan plan = encodedPlan();
        plan.slices = slices;
        WindowRig rig(plan, 127.5, 255.0, [mixed](const fixtures::WrittenSeries& written, QStringList& files) {
            if (!mixed)
                return;
            fixtures::SeriesPlan odd = encodedPlan();
            odd.studyUid = written.studyUid;
            odd.seriesUid = written.seriesUid;
            odd.columns = 5;
            odd.slices = 1;
            odd.origin = fixtures::Vec3{0, 0, 9};
            odd.firstInstanceNumber = 50;
            files << fixtures::writeSingle(QFileInfo(written.files.first()).dir().filePath(QStringLiteral("odd.dcm")), odd);
        });
        QSignalSpy spy(rig.window.data(), &MprWindow::volumeReady);
        QVERIFY(rig.window->volume() || spy.wait(20000));
        MprWindow& w = *rig.window;
        QVERIFY(w.isEnabled());
        const QString status = w.statusBar()->currentMessage();
        if (!w.volume()) {
            QCOMPARE(status, QStringLiteral("Реконструкция не удалась"));
            return;
        }
        if (mixed)
            QVERIFY2(!status.startsWith(QStringLiteral("Объём:")), qPrintable(status)); // the builder's note
        for (MprPlane p : {Axial, Coronal, Sagittal}) {
            MprViewportWidget* view = w.viewport(p);
            view->setMeasurementMode(RoiHu);
            view->resetZoomToFit();
            drag(*view, at(*view, QPointF(0.5, 0.2)), at(*view, QPointF(4.5, 0.9)));
            for (const QString& text : view->measurementTexts())
                QVERIFY2(!text.contains(QStringLiteral("nan"), Qt::CaseInsensitive), qPrintable(text));
        }
        w.onSagittalWheel(5);
        w.onCoronalClicked(2.0, -1.0);
        QVERIFY(w.voxelCursor()[2] >= 0 && w.voxelCursor()[2] < w.volume()->depth);
    }

    void closingDuringTheBuild()
    {
        fixtures::SeriesPlan plan;
        plan.columns = 128;
        plan.rows = 128;
        plan.slices = 60;
        plan.pixel = [](int x, int y, int z) { return (x * y + z) % 500; };
        QTemporaryDir dir;
        const auto written = fixtures::writeSeries(dir.filePath(QStringLiteral("s")), plan);
        const QList<db::InstanceRow> rows = testsupport::archiveRows(written.files);
        for (int round = 0; round < 3; ++round) {
            auto* w = new MprWindow(rows, QStringLiteral("Closed early %1").arg(round), nullptr, 40, 400);
            w->show();
            w->close(); // deletes itself while the thread still reads
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // The threads end on their own and delete themselves; the leak check at exit sees it.
        QTest::qWait(3000);
    }

    void obliquePlanesMeasureInTheirOwnScale()
    {
        // Two bright beads 50 mm apart on a line turned 30 degrees in the axial plane.
        fixtures::SeriesPlan plan;
        plan.columns = 120;
        plan.rows = 120;
        plan.slices = 24;
        plan.rowSpacing = 0.7;
        plan.columnSpacing = 0.7;
        plan.sliceSpacing = 1.0;
        const double cx = 120 * 0.7 / 2, cy = 120 * 0.7 / 2, cz = 12.0;
        const double t = 30.0 * M_PI / 180.0;
        plan.pixel = [=](int x, int y, int z) {
            for (int s : {-1, 1}) {
                const double bx = cx + s * 25 * std::cos(t), by = cy + s * 25 * std::sin(t);
                if (std::hypot(x * 0.7 - bx, y * 0.7 - by) < 1.0 && std::abs(z - cz) < 1.5)
                    return 1000;
            }
            return 0;
        };
        WindowRig rig(plan, 500, 1000);
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        MprViewportWidget* axial = w.viewport(Axial);
        MprViewportWidget* coronal = w.viewport(Coronal);
        coronal->setMeasurementMode(Ruler);
        coronal->setCurrentSliceIndex(60);
        w.setMprMeasurementMode(AxesCapture);
        // Drag the horizontal crosshair line of the axial view by 30 degrees (image y down).
        const QPoint c = axial->graphicsView()->mapFromScene(planePicture(axial).rect().center() + QPointF(0.5, 0.5));
        press(*axial, c + QPoint(100, 0));
        for (int i = 1; i <= 6; ++i) {
            const double a = t * i / 6;
            moveTo(*axial, c + QPoint(int(std::lround(100 * std::cos(a))), int(std::lround(100 * std::sin(a)))));
        }
        release(*axial, c + QPoint(87, 50));
        QVERIFY(w.isOblique());
        QVERIFY(planesSettled(w));
        QCOMPARE(coronal->pixelSpacingMm(), w.obliqueScale());
        QVERIFY(std::abs(w.planeAxisU(Coronal).y() - std::sin(t)) < 0.02); // within a degree of the drag
        // Find the two beads in the turned coronal picture and measure between them by mouse. The
        // picture is cut at the screen's resolution: its pixels are scene units times its ratio.
        const QImage image = planePicture(coronal);
        const double ratio = image.devicePixelRatio();
        QList<QPointF> beads;
        for (int side : {0, 1}) {
            double sx = 0, sy = 0, n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = side ? image.width() / 2 : 0; x < (side ? image.width() : image.width() / 2); ++x)
                    if (qGray(image.pixel(x, y)) > 200)
                        sx += x + 0.5, sy += y + 0.5, ++n;
            QVERIFY(n > 0);
            beads << QPointF(sx / n, sy / n) / ratio;
        }
        coronal->setMeasurementMode(Ruler);
        coronal->resetZoomToFit();
        drag(*coronal, at(*coronal, beads[0]), at(*coronal, beads[1]));
        const QString text = coronal->measurementTexts().value(0);
        QVERIFY2(std::abs(text.section(QLatin1Char(' '), 0, 0).toDouble() - 50.0) < 1.5, qPrintable(text));
        // The ruler belongs to this turned picture only.
        w.resetRotation();
        QVERIFY(!coronal->activeMeasurementInfo());
        QVERIFY(!w.isOblique());
    }

    void obliqueSliceBarFollowsThePlane()
    {
        fixtures::SeriesPlan plan = encodedPlan();
        plan.columns = 30;
        plan.rows = 30;
        plan.slices = 20;
        plan.pixel = [](int x, int y, int z) { return x + y + z; };
        WindowRig rig(plan, 40, 100);
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        MprViewportWidget* sagittal = w.viewport(Sagittal);
        // A small turn of the axial plane makes the others oblique.
        QMetaObject::invokeMethod(w.viewport(Axial), "axesRotateDelta", Q_ARG(double, 20.0));
        QVERIFY(w.isOblique());
        const int start = sagittal->sliceBar()->value();
        const QVector3D before = w.millimetreCursor();
        sagittal->sliceBar()->setValue(start + 5);
        QCOMPARE(sagittal->sliceBar()->value(), start + 5);
        sagittal->sliceBar()->setValue(start + 6);
        QCOMPARE(sagittal->sliceBar()->value(), start + 6);
        // Six steps of the smallest spacing (1 mm) along the sagittal normal, not 5 + 6.
        QVERIFY(std::abs((w.millimetreCursor() - before).length() - 6.0) < 0.6);
        // A thick slab on turned planes arrives from the background, brighter nowhere less.
        QVERIFY(planesSettled(w));
        const QImage single = planePicture(sagittal);
        QSignalSpy slab(&w, &MprWindow::slabRendered);
        w.setSlab(10.0, render::SlabMode::Maximum);
        QVERIFY(slab.wait(20000));
        const QImage thick = planePicture(sagittal);
        // Both cut at the view's resolution, pixel for pixel.
        QCOMPARE(thick.size(), single.size());
        QVERIFY(single.width() >= 100 && single.height() >= 100);
        int brighter = 0;
        const int step = std::max(single.width(), single.height()) / 57;
        for (int y = 0; y < single.height(); y += step)
            for (int x = 0; x < single.width(); x += step) {
                QVERIFY(qGray(thick.pixel(x, y)) >= qGray(single.pixel(x, y)));
                brighter += qGray(thick.pixel(x, y)) > qGray(single.pixel(x, y));
            }
        QVERIFY(brighter > 100);
        w.setSlab(0.0, render::SlabMode::Maximum);
        // ROI statistics refuse on turned planes.
        sagittal->setMeasurementMode(RoiHu);
        drag(*sagittal, at(*sagittal, QPointF(150, 150)), at(*sagittal, QPointF(200, 190)));
        QCOMPARE(sagittal->measurementTexts().value(0),
                 QStringLiteral("ROI-статистика недоступна при повёрнутых плоскостях"));
    }

    void layoutsMaximiseAndSwap()
    {
        WindowRig rig(encodedPlan());
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        QVERIFY(w.panes().isThreePane());
        QVERIFY(!w.volumeView()->isVisibleTo(&w));
        auto* coronalSplit = qobject_cast<QSplitter*>(w.viewport(Coronal)->parentWidget());
        auto* sagittalSplit = qobject_cast<QSplitter*>(w.viewport(Sagittal)->parentWidget());
        QVERIFY(coronalSplit && sagittalSplit && coronalSplit != sagittalSplit);
        QCOMPARE(coronalSplit->indexOf(w.viewport(Coronal)), 0);
        // Swapping by the plane selector exchanges the places and keeps the splitters' sizes.
        coronalSplit->setSizes({700, 300});
        const QList<int> before = coronalSplit->sizes();
        w.viewport(Coronal)->planeSelector()->setCurrentIndex(0);
        QCOMPARE(coronalSplit->indexOf(w.viewport(Axial)), 0);
        QCOMPARE(sagittalSplit->indexOf(w.viewport(Coronal)), 1);
        QCOMPARE(coronalSplit->sizes(), before);
        // A double click maximises a pane; a second one restores equal sizes.
        mprrig::doubleClick(*w.viewport(Sagittal), QPoint(30, 30));
        QCOMPARE(w.panes().maximizedPane(), w.viewport(Sagittal));
        QVERIFY(!w.viewport(Axial)->isVisibleTo(&w));
        // Switching the layout while maximised restores first, then moves the panes.
        w.panes().setThreePaneLayout(false);
        QVERIFY(!w.panes().maximizedPane());
        QVERIFY(w.viewport(Axial)->isVisibleTo(&w));
        QVERIFY(w.volumeView()->isVisibleTo(&w));
        mprrig::doubleClick(*w.viewport(Axial), QPoint(30, 30));
        mprrig::doubleClick(*w.viewport(Axial), QPoint(30, 30));
        QVERIFY(!w.panes().maximizedPane());
        const QList<int> sizes = qobject_cast<QSplitter*>(w.viewport(Axial)->parentWidget())->sizes();
        QVERIFY(std::abs(sizes.value(0) - sizes.value(1)) <= 1);
    }

    void planningTakesTheFirstSelection()
    {
        WindowRig rig(encodedPlan());
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        QVERIFY(!w.findChild<QAction*>(QStringLiteral("planning"))->isEnabled());
        w.setMprMeasurementMode(Ruler);
        for (MprPlane p : {Coronal, Sagittal}) {
            MprViewportWidget* view = w.viewport(p);
            view->resetZoomToFit();
            drag(*view, at(*view, QPointF(1, 1)), at(*view, QPointF(p == Coronal ? 6 : 3, 1)));
        }
        QCOMPARE(w.viewport(Coronal)->measurementCount(), 1);
        w.viewport(Sagittal)->selectMeasurement(-1);
        auto info = w.planningMeasurement();
        QVERIFY(info);
        QVERIFY(std::abs(info->lengthMm - 5.0) < 0.05); // the coronal line: the sagittal one is not selected
        w.viewport(Coronal)->selectMeasurement(-1);
        QVERIFY(!w.planningMeasurement());
        // Window widths never fall below 1.
        w.onWindowLevelDragged(0, -1e6);
        QCOMPARE(w.windowWidth(), 1.0);
    }

    void roiStatisticsEdgeCases()
    {
        render::MprVolume v;
        v.width = 4;
        v.height = 3;
        v.depth = 2;
        v.spacingX = v.spacingY = 0.7;
        v.spacingZ = 5.0;
        v.voxels.assign(24, 7.0f);
        QCOMPARE(mprstats::roiStatisticsText(render::MprVolume(), 0, 0, QRectF(0, 0, 2, 2)), QStringLiteral("HU недоступно"));
        QCOMPARE(mprstats::roiStatisticsText(v, 0, 0, QRectF(1, 1, 0, 2)), QStringLiteral("ROI пуст"));
        QCOMPARE(mprstats::roiStatisticsText(v, 0, 0, QRectF(0.2, 0.2, 0.5, 0.5)), QStringLiteral("ROI пуст"));
        QCOMPARE(mprstats::roiStatisticsText(v, 0, 0, QRectF(40, 40, 5, 5)), QStringLiteral("ROI пуст"));
        QCOMPARE(mprstats::roiStatisticsText(v, 0, 0, QRectF(0, 0, 2, 2)), QStringLiteral("HU: 7 ± 0.0\nMin: 7  Max: 7\nN=5"));
        QCOMPARE(mprstats::planePixelSpacing(v, 0), 0.7);
        QCOMPARE(mprstats::planePixelSpacing(v, 1), 0.7);
        v.spacingZ = 0.5;
        QCOMPARE(mprstats::planePixelSpacing(v, 2), 0.5);
    }
};

QW_TEST_CLASS(MprWindowTest)
#include "tst_mpr_window.moc"
