#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "render/VolumeCache.h"
#include "render/ImageSlicePlane.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/ReconstructionControls.h"
#include "viewport/OverlayStack.h"
#include "viewport/ReconstructionPresenter.h"
#include "viewport/ReconstructionController.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QComboBox>
#include <QEventLoop>
#include <QGraphicsItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

namespace {

// A 16 x 16 x 10 block at 1 mm in every direction, axial, origin at the patient origin, so that
// voxel (x, y, z) is the patient point (x, y, z). Its value separates every axis and is not linear
// in z, so that slabs of it are not the centre slice again.
int blockValue(int x, int y, int z)
{
    return 4 * x + 2 * y + z * z;
}

fixtures::SeriesPlan blockPlan()
{
    fixtures::SeriesPlan plan;
    plan.slices = 10;
    // Pinned to 1 mm: the checks read the block's exact value at each voxel's patient point, which
    // a plane resampled from non-square voxels would blend.
    plan.rowSpacing = plan.columnSpacing = plan.sliceSpacing = plan.sliceThickness = 1.0;
    plan.seriesDescription = QStringLiteral("Block");
    // This window shows stored values 0..255 as the same grey levels.
    plan.windowCenter = 127.5;
    plan.windowWidth = 255;
    plan.pixel = blockValue;
    return plan;
}

QImage shownPicture(ImageViewportWidget& panel)
{
    for (QGraphicsItem* item : panel.graphicsView()->scene()->items()) {
        if (auto* pix = dynamic_cast<QGraphicsPixmapItem*>(item); pix && pix->zValue() == 0)
            return pix->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8);
    }
    return QImage();
}

// The volume is built and the newest plane picture is on screen (both come from jobs).
bool waitBuilt(ImageViewportWidget& panel)
{
    return QTest::qWaitFor(
        [&] { return !panel.reconstruction()->isBusy() && !panel.reconstruction()->isCutting(); }, 10000);
}

} // namespace

class TestReconstruction : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QList<db::InstanceRow> block;

    std::unique_ptr<ImageViewportWidget> panelWith(const QList<db::InstanceRow>& rows)
    {
        auto panel = std::make_unique<ImageViewportWidget>();
        panel->resize(414, 400);
        panel->show();
        db::SeriesOverlayInfo info;
        info.seriesDescription = QStringLiteral("Block");
        info.seriesInstanceUid = fixtures::newUid();
        panel->loadSeries(rows, info);
        return panel;
    }

    std::unique_ptr<ImageViewportWidget> planePanel(int plane)
    {
        auto panel = panelWith(block);
        panel->reconstruction()->showPlane(plane);
        if (!waitBuilt(*panel))
            return nullptr;
        return panel;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        block = testsupport::archiveRows(fixtures::writeSeries(dir.filePath(QStringLiteral("block")), blockPlan()).files);
        QCOMPARE(block.size(), 10);
    }

    void init() { render::VolumeCache::clearForTesting(); }

    // Every pixel of each plane holds the block's value at the patient point the panel says the
    // pixel shows.
    void planePixelsAreTheVolumeAtTheirPatientPoints_data()
    {
        QTest::addColumn<int>("plane");
        QTest::addColumn<int>("count");
        QTest::newRow("sagittal") << 1 << 16;
        QTest::newRow("coronal") << 2 << 16;
        QTest::newRow("axial") << 3 << 10;
    }

    void planePixelsAreTheVolumeAtTheirPatientPoints()
    {
        QFETCH(int, plane);
        QFETCH(int, count);
        auto panel = planePanel(plane);
        QVERIFY(panel);
        QCOMPARE(panel->reconstruction()->plane(), plane);
        QCOMPARE(panel->shownSliceCount(), count);
        QCOMPARE(panel->currentSliceIndex(), count / 2);
        // Each text in its corner: the plane under the patient, the slice bottom left, the window
        // bottom right.
        QVERIFY2(panel->cornerLabels()[0]->text().endsWith(QStringLiteral("\nРеконструкция: ") + reconstruction::planeName(plane)),
                 qPrintable(panel->cornerLabels()[0]->text()));
        QCOMPARE(panel->cornerLabels()[2]->text(), QStringLiteral("Срез %1 / %2").arg(count / 2 + 1).arg(count));
        QVERIFY(panel->cornerLabels()[3]->text().startsWith(QStringLiteral("WL: ")));
        for (QLabel* corner : panel->cornerLabels())
            QVERIFY(corner->isVisible());
        for (int step : {0, -3}) {
            panel->stepShownSlice(step);
            QVERIFY(waitBuilt(*panel));
            const QImage picture = shownPicture(*panel);
            QVERIFY(!picture.isNull());
            for (int r = 0; r < picture.height(); ++r) {
                for (int c = 0; c < picture.width(); ++c) {
                    const auto p = panel->imagePixelToPhysical(QPointF(c, r));
                    QVERIFY(p);
                    const int want = blockValue(qRound(p->x()), qRound(p->y()), qRound(p->z()));
                    QVERIFY2(qGray(picture.pixel(c, r)) == want,
                             qPrintable(QStringLiteral("pixel %1,%2 at %3,%4,%5: %6, want %7")
                                            .arg(c).arg(r).arg(p->x()).arg(p->y()).arg(p->z())
                                            .arg(qGray(picture.pixel(c, r))).arg(want)));
                }
            }
        }
    }

    // Slabs on the axial middle slice (z = 5) of the block: the z term z*z over the covered
    // slices, computed by hand. 10 mm covers z 0..9 (clipped), 2 mm covers z 4..6.
    void slabsMatchHandComputedValues_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("thickness");
        QTest::addColumn<int>("zTerm");
        QTest::addColumn<QString>("slabText");
        QTest::newRow("MIP 10") << 1 << 10.0 << 81 << QStringLiteral(" (MIP, 10 мм)");
        QTest::newRow("MinIP 10") << 2 << 10.0 << 0 << QStringLiteral(" (MinIP, 10 мм)");
        QTest::newRow("Avg 10") << 3 << 10.0 << 28 << QStringLiteral(" (Среднее, 10 мм)"); // 285 / 10
        QTest::newRow("MIP 2") << 1 << 2.0 << 36 << QStringLiteral(" (MIP, 2 мм)");
        QTest::newRow("MinIP 2") << 2 << 2.0 << 16 << QStringLiteral(" (MinIP, 2 мм)");
        QTest::newRow("Avg 2") << 3 << 2.0 << 25 << QStringLiteral(" (Среднее, 2 мм)"); // 77 / 3
    }

    void slabsMatchHandComputedValues()
    {
        QFETCH(int, mode);
        QFETCH(double, thickness);
        QFETCH(int, zTerm);
        QFETCH(QString, slabText);
        auto panel = planePanel(3);
        QVERIFY(panel);
        ReconstructionControls* controls = panel->reconstruction()->controls();
        QVERIFY(!controls->thicknessBox()->isEnabled());
        // Choosing a slab on an empty thickness starts at 10 mm.
        controls->slabBox()->setCurrentIndex(mode);
        QCOMPARE(panel->reconstruction()->slabThickness(), 10.0);
        QVERIFY(controls->thicknessBox()->isEnabled());
        controls->thicknessBox()->setValue(thickness);
        QVERIFY(waitBuilt(*panel));
        const QImage picture = shownPicture(*panel);
        for (const QPoint p : {QPoint(0, 0), QPoint(7, 3), QPoint(15, 15)})
            QCOMPARE(qGray(picture.pixel(p)), 4 * p.x() + 2 * p.y() + zTerm);
        QVERIFY(panel->cornerLabels()[0]->text().endsWith(QStringLiteral("\nРеконструкция: Axial%1").arg(slabText)));
        QCOMPARE(panel->cornerLabels()[2]->text(), QStringLiteral("Срез 6 / 10"));

        // "Срез" drops the slab; choosing a slab again takes the number the box still shows.
        controls->slabBox()->setCurrentIndex(0);
        QVERIFY(waitBuilt(*panel));
        QCOMPARE(qGray(shownPicture(*panel).pixel(7, 3)), 4 * 7 + 2 * 3 + 25);
        QVERIFY(!controls->thicknessBox()->isEnabled());
        controls->slabBox()->setCurrentIndex(mode);
        QCOMPARE(panel->reconstruction()->slabThickness(), thickness);
        QVERIFY(waitBuilt(*panel));
        QCOMPARE(qGray(shownPicture(*panel).pixel(7, 3)), 4 * 7 + 2 * 3 + zTerm);
    }

    void halfThicknessInVoxels_data()
    {
        QTest::addColumn<double>("spacing");
        QTest::addColumn<double>("thickness");
        QTest::addColumn<int>("half");
        QTest::newRow("10 mm on 2.5") << 2.5 << 10.0 << 2;
        QTest::newRow("1 mm on 5") << 5.0 << 1.0 << 0;
        QTest::newRow("zero") << 1.0 << 0.0 << 0;
        QTest::newRow("negative") << 1.0 << -4.0 << 0;
        QTest::newRow("no spacing") << 0.0 << 10.0 << 0;
    }

    void halfThicknessInVoxels()
    {
        QFETCH(double, spacing);
        QFETCH(double, thickness);
        QFETCH(int, half);
        render::MprVolume volume;
        volume.spacingZ = spacing;
        QCOMPARE(reconstruction::halfThickness(volume, 3, thickness), half);
    }

    // Leaving a plane gives back the source slice, its window and the user's zoom; a manual
    // window on the source is the plane's first window.
    void leavingRestoresTheSourceView()
    {
        auto panel = panelWith(block);
        panel->showSlice(3);
        panel->setWindowPreset({40, 400});
        QWheelEvent zoom(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(panel->graphicsView()->viewport(), &zoom);
        const QTransform zoomed = panel->graphicsView()->transform();
        QSignalSpy planeSlices(panel.get(), &ImageViewportWidget::reconstructionSliceChanged);

        panel->reconstruction()->controls()->planeBox()->setCurrentIndex(2); // SAG
        QVERIFY(waitBuilt(*panel));
        QCOMPARE(panel->reconstruction()->plane(), 1);
        QCOMPARE(panel->currentWindowCentre(), 40.0);
        QCOMPARE(panel->currentWindowWidth(), 400.0);
        QVERIFY(!planeSlices.isEmpty());
        QCOMPARE(panel->cornerLabels()[3]->text(), QStringLiteral("WL: 40  WW: 400"));
        QVERIFY(panel->cornerLabels()[3]->isVisible());
        panel->setWindowPreset({200, 50});
        panel->stepShownSlice(2);

        panel->reconstruction()->controls()->planeBox()->setCurrentIndex(0); // 2D
        QCOMPARE(panel->reconstruction()->plane(), 0);
        QCOMPARE(panel->currentSliceIndex(), 3);
        QVERIFY(panel->isManualWindow());
        QCOMPARE(panel->currentWindowCentre(), 40.0);
        QCOMPARE(panel->currentWindowWidth(), 400.0);
        QCOMPARE(panel->graphicsView()->transform(), zoomed);
        QCOMPARE(shownPicture(*panel).size(), QSize(16, 16));
        QVERIFY(panel->cornerLabels()[3]->isVisible());

        // Coming back reuses the held volume: no build, at once.
        panel->reconstruction()->showPlane(3);
        QVERIFY(!panel->reconstruction()->isBusy());
        QCOMPARE(panel->reconstruction()->plane(), 3);
    }

    // Whoever asks a plane panel for a slice moves the plane, never paints a source slice under
    // the plane's caption.
    void everySliceRequestMovesThePlane()
    {
        auto panel = planePanel(1);
        QVERIFY(panel);
        QSignalSpy sourceSlices(panel.get(), &ImageViewportWidget::sliceChanged);
        const QSize planeSize = shownPicture(*panel).size();
        const auto expectSlice = [&](int k) {
            QCOMPARE(panel->currentSliceIndex(), k);
            QVERIFY(waitBuilt(*panel));
            QCOMPARE(shownPicture(*panel).size(), planeSize);
            QCOMPARE(panel->cornerLabels()[2]->text(), QStringLiteral("Срез %1 / 16").arg(k + 1));
            // Column 0 of a sagittal slice at x = k: y = 0, top row the highest z.
            QCOMPARE(qGray(shownPicture(*panel).pixel(0, 0)), blockValue(k, 0, 9));
        };

        panel->setSliceByFraction(1.0); // synchronised scrolling
        expectSlice(15);
        panel->showSlice(2); // cine and other callers of the slice index
        expectSlice(2);
        QTest::keyClick(panel.get(), Qt::Key_End);
        expectSlice(15);
        QTest::keyClick(panel.get(), Qt::Key_Up);
        expectSlice(14);
        QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(panel->graphicsView()->viewport(), &wheel);
        expectSlice(13);
        panel->findChild<QScrollBar*>()->setValue(4);
        expectSlice(4);
        // The 3D cursor: the plane through patient x = 11.
        QVERIFY(panel->showSliceThrough(QVector3D(11, 3, 4)));
        expectSlice(11);
        QVERIFY(!panel->showSliceThrough(QVector3D(40, 3, 4)));
        // A fusion overlay redraws what is shown: the plane.
        panel->overlays()->setFusion(nullptr, 0, 0, QStringLiteral("PET"));
        panel->overlays()->setFusionOpacity(0.8);
        expectSlice(11);
        QCOMPARE(sourceSlices.count(), 0);

        // Reference lines drawn from this panel use the plane: its normal is patient x, through x = 11.
        const auto plane = panel->shownSlicePlane();
        QVERIFY(plane);
        QVERIFY(qFuzzyCompare(std::abs(plane->normal.x()), 1.0f));
        QVERIFY(std::abs(plane->origin.x() - 11.0f) < 1e-4f);

        // Measurements and picking are refused on a plane, with a word in the panel.
        QVERIFY(panel->reconstruction()->refuseToolOnReconstruction());
        QVERIFY(panel->reconstruction()->noticeLabel()->isVisible());

        panel->reconstruction()->showOriginalSeries();
        QVERIFY(!panel->reconstruction()->refuseToolOnReconstruction());
        QVERIFY(panel->showSliceThrough(QVector3D(3, 3, 7.2f)));
        QCOMPARE(panel->currentSliceIndex(), 7);
        QCOMPARE(sourceSlices.count(), 2); // the way back, then the 3D cursor
        QVERIFY(panel->shownSlicePlane());
    }

    // The user's plane work arrives from the running event loop: entering a plane, scrolling it,
    // re-windowing and choosing a slab must cut no picture on this thread (a fork-join wait here
    // would hold every window).
    void planeWorkFromTheEventLoop_data()
    {
        QTest::addColumn<int>("boxIndex");
        QTest::addColumn<int>("plane");
        QTest::newRow("COR") << 3 << 2;
        QTest::newRow("SAG") << 2 << 1;
    }

    void planeWorkFromTheEventLoop()
    {
        QFETCH(int, boxIndex);
        QFETCH(int, plane);
        auto panel = panelWith(block);
        ReconstructionControls* controls = panel->reconstruction()->controls();
        QWidget* viewport = panel->graphicsView()->viewport();
        const QList<std::function<void()>> steps = {
            [&] { controls->planeBox()->setCurrentIndex(boxIndex); },
            [&] {
                QWheelEvent wheel(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(viewport, &wheel);
            },
            [&] { panel->setWindowPreset({100, 200}); },
            [&] { controls->slabBox()->setCurrentIndex(1); },
        };
        QEventLoop loop;
        int done = 0;
        bool inLoop = true;
        const auto runNext = [&] {
            inLoop = inLoop && QThread::currentThread()->loopLevel() > 0;
            if (done == steps.size())
                loop.quit();
            else
                steps[done++]();
        };
        connect(panel.get(), &ImageViewportWidget::reconstructionSliceChanged, &loop,
                [&] { QTimer::singleShot(0, &loop, runNext); });
        QTimer::singleShot(0, &loop, runNext);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit); // a lost picture ends the loop, not the run
        loop.exec();
        QVERIFY(inLoop);
        QCOMPARE(done, int(steps.size()));
        QVERIFY(waitBuilt(*panel));
        QCOMPARE(panel->reconstruction()->plane(), plane);
        QCOMPARE(panel->currentSliceIndex(), 9);
        QCOMPARE(panel->currentWindowCentre(), 100.0);
        QVERIFY(panel->cornerLabels()[0]->text().endsWith(QStringLiteral(" (MIP, 10 мм)")));
        QCOMPARE(panel->cornerLabels()[2]->text(), QStringLiteral("Срез 10 / 16"));
    }

    // A series that cannot form a volume leaves the panel on its source slice with the reason,
    // and a second request builds again.
    void seriesWithoutVolumeStaysOnSource_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("one slice") << QStringLiteral("one");
        QTest::newRow("mixed sizes") << QStringLiteral("mixed");
        QTest::newRow("no geometry") << QStringLiteral("bare");
    }

    void seriesWithoutVolumeStaysOnSource()
    {
        QFETCH(QString, name);
        fixtures::SeriesPlan plan = blockPlan();
        QList<db::InstanceRow> rows;
        if (name == QLatin1String("one")) {
            plan.slices = 1;
            rows = testsupport::archiveRows(fixtures::writeSeries(dir.filePath(name), plan).files);
        } else if (name == QLatin1String("bare")) {
            plan.writeGeometry = false;
            rows = testsupport::archiveRows(fixtures::writeSeries(dir.filePath(name), plan).files);
        } else {
            plan.slices = 2;
            plan.studyUid = fixtures::newUid();
            plan.seriesUid = fixtures::newUid();
            plan.frameOfReferenceUid = fixtures::newUid();
            QStringList files = fixtures::writeSeries(dir.filePath(name), plan, QStringLiteral("A")).files;
            plan.rows = plan.columns = 8;
            plan.origin.z = 2;
            plan.firstInstanceNumber = 3;
            files += fixtures::writeSeries(dir.filePath(name), plan, QStringLiteral("B")).files;
            rows = testsupport::archiveRows(files);
        }
        QVERIFY(!rows.isEmpty());
        auto panel = panelWith(rows);
        for (int attempt = 0; attempt < 2; ++attempt) {
            panel->reconstruction()->controls()->planeBox()->setCurrentIndex(1); // AX
            QVERIFY(waitBuilt(*panel));
            QCOMPARE(panel->reconstruction()->plane(), 0);
            QVERIFY2(panel->cornerLabels()[0]->text().startsWith(QStringLiteral("Реконструкция недоступна:\n")),
                     qPrintable(panel->cornerLabels()[0]->text()));
            QCOMPARE(panel->reconstruction()->controls()->planeBox()->currentText(), QStringLiteral("2D"));
            QCOMPARE(panel->shownSliceCount(), int(rows.size()));
        }
        QCOMPARE(reconstruction::failureText(QString()), QStringLiteral("Реконструкция недоступна:\nнеизвестная ошибка"));
    }

    // Another series loaded while the volume is built: the late volume is not shown over it.
    void loadingAnotherSeriesDropsARunningBuild()
    {
        auto panel = panelWith(block);
        panel->reconstruction()->showPlane(1);
        QVERIFY(panel->reconstruction()->isBusy());
        QCOMPARE(panel->cornerLabels()[0]->text(), QStringLiteral("Реконструкция: построение объёма…"));
        db::SeriesOverlayInfo info;
        panel->loadSeries(block.mid(0, 5), info);
        QVERIFY(!panel->reconstruction()->isBusy());
        QTest::qWait(300);
        QCOMPARE(panel->reconstruction()->plane(), 0);
        QCOMPARE(panel->reconstruction()->axisSize(), 0);
        QCOMPARE(panel->shownSliceCount(), 5);
    }
};

QW_TEST_CLASS(TestReconstruction)
#include "tst_reconstruction.moc"
