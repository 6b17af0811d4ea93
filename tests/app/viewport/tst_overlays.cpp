#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "render/VolumeCache.h"
#include "render/FusionRenderer.h"
#include "viewport/CurtainOverlay.h"
#include "viewport/FusionOverlay.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/ReconstructionControls.h"
#include "viewport/ReconstructionPresenter.h"
#include "viewport/Magnifier.h"
#include "viewport/OverlayStack.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// 16 x 16 x 6 slices at 1 mm: top-left quadrant 1000, top-right 200, lower half 0; window 0..1000.
fixtures::SeriesPlan quadrantPlan()
{
    fixtures::SeriesPlan plan;
    plan.slices = 6;
    plan.rowSpacing = plan.columnSpacing = plan.sliceSpacing = plan.sliceThickness = 1.0;
    plan.seriesDescription = QStringLiteral("Base");
    plan.windowCenter = 500;
    plan.windowWidth = 1000;
    plan.pixel = [](int x, int y, int) { return y < 8 ? (x < 8 ? 1000 : 200) : 0; };
    return plan;
}

// A second series on the same grid, bright only in its right half; shifted far along z when asked.
fixtures::SeriesPlan secondPlan(double zOffset)
{
    fixtures::SeriesPlan plan;
    plan.slices = 6;
    plan.rowSpacing = plan.columnSpacing = plan.sliceSpacing = plan.sliceThickness = 1.0;
    plan.origin.z = zOffset;
    plan.pixel = [](int x, int, int) { return x >= 8 ? 1000 : 0; };
    return plan;
}

QImage viewShot(ImageViewportWidget& panel)
{
    return testsupport::grabImage(panel.graphicsView()->viewport());
}

bool isGrey(QRgb c)
{
    return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
}

} // namespace

class TestOverlays : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QList<db::InstanceRow> base;
    std::shared_ptr<render::FusionVolume> overlapping;
    std::shared_ptr<render::FusionVolume> elsewhere;

    std::unique_ptr<ImageViewportWidget> panelWithBase()
    {
        auto panel = std::make_unique<ImageViewportWidget>();
        panel->resize(414, 400); // a square view beside the 14 px slice bar
        panel->show();
        db::SeriesOverlayInfo info;
        info.seriesDescription = QStringLiteral("Base");
        panel->loadSeries(base, info);
        panel->showSlice(3);
        return panel;
    }

    std::shared_ptr<render::FusionVolume> fusionVolume(const QString& name, double zOffset)
    {
        const auto rows =
            testsupport::archiveRows(fixtures::writeSeries(dir.filePath(name), secondPlan(zOffset)).files);
        QString error;
        auto volume = std::make_shared<render::FusionVolume>(render::VolumeCache::getOrBuildFusionVolume(rows, &error));
        return volume->isValid() ? volume : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        base = testsupport::archiveRows(fixtures::writeSeries(dir.filePath(QStringLiteral("base")), quadrantPlan()).files);
        QCOMPARE(base.size(), 6);
        overlapping = fusionVolume(QStringLiteral("over"), 0.0);
        elsewhere = fusionVolume(QStringLiteral("away"), 500.0);
        QVERIFY(overlapping && elsewhere);
    }

    // The built layer maps the second series through the window it was given, with the hot map
    // at 40 % opacity over the base: worked out by hand for a grey base of 101 where the second
    // series is 1000 (right half) and 0 (left half).
    void fusionLayerUsesItsWindow_data()
    {
        QTest::addColumn<double>("centre");
        QTest::addColumn<double>("width");
        QTest::addColumn<QRgb>("right");
        // The viewer's own choice for a series of 0…1000: centre (min + max) / 2, width max − min.
        // t = 1: white at q = 0.4: 0.6 · 101 + 0.4 · 255 = 162.6.
        QTest::newRow("viewer's window") << 500.0 << 1000.0 << qRgb(162, 162, 162);
        // t = 0.5: (255, 127, 0) at q = 0.2: 80.8 + 51 = 131.8, 80.8 + 25.4 = 106.2, 80.8.
        QTest::newRow("mid window") << 1000.0 << 1000.0 << qRgb(131, 106, 80);
        // t = 0.3: (229, 0, 0) at q = 0.12: 88.88 + 27.48 = 116.36, 88.88, 88.88.
        QTest::newRow("low in window") << 1200.0 << 1000.0 << qRgb(116, 88, 88);
        // Below the window: the base shows through.
        QTest::newRow("below window") << 2000.0 << 1000.0 << qRgb(101, 101, 101);
    }
    void fusionLayerUsesItsWindow()
    {
        QFETCH(double, centre);
        QFETCH(double, width);
        QFETCH(QRgb, right);
        QCOMPARE(overlapping->minValue, 0.0);
        QCOMPARE(overlapping->maxValue, 1000.0);
        FusionOverlay overlay;
        bool built = false;
        overlay.setLayerReadyHandler([&] { built = true; });
        overlay.set(overlapping, centre, width, QString());
        QCOMPARE(overlay.windowCentre(), centre);
        QCOMPARE(overlay.windowWidth(), width);
        QImage grey(16, 16, QImage::Format_Grayscale8);
        grey.fill(101);
        const db::InstanceRow row = base.at(3);
        QCOMPARE(overlay.apply(grey, row), grey); // not built yet
        QTRY_VERIFY(built);
        const QImage layer = overlay.apply(grey, row);
        QCOMPARE(layer.pixel(12, 4), right);
        QCOMPARE(layer.pixel(3, 4), qRgb(101, 101, 101)); // the second series is 0 there
    }

    // Colour where the second series is bright, grey elsewhere; a series that misses the slice
    // changes nothing; the opacity is kept within 0..1.
    void fusionColoursOnlyWhereTheSecondSeriesLies()
    {
        auto panel = panelWithBase();
        const QImage before = viewShot(*panel);
        // Values of 1000 sit mid-window: red-orange, not the map's white end.
        panel->overlays()->setFusion(overlapping, 1000, 1000, QStringLiteral("PET"));
        // Built off the GUI thread: the panel shows it once it is ready.
        const QPoint leftBottom(100, 300), rightBottom(300, 300);
        QTRY_VERIFY(!isGrey(viewShot(*panel).pixel(rightBottom)));
        QImage shot = viewShot(*panel);
        QVERIFY(isGrey(shot.pixel(leftBottom)));
        QCOMPARE(panel->overlays()->fusionCaption(), QStringLiteral("PET"));

        // Built in the background, the fused slice is exactly one blend of the whole slice; until
        // it is ready the base shows.
        FusionOverlay overlay;
        int readyCalls = 0;
        overlay.setLayerReadyHandler([&] { ++readyCalls; });
        overlay.set(overlapping, 1000, 1000, QString());
        QImage tall(16, 160, QImage::Format_Grayscale8);
        tall.fill(90);
        db::InstanceRow row = base.at(3);
        row.pixelSpacingY = 0.1;
        const QImage whole = render::FusionRenderer::renderFusedSlice(tall, row, *overlapping, 1000, 1000,
                                                                      render::FusionColormap::Hot, 0.4);
        QCOMPARE(overlay.apply(tall, row), tall);
        QTRY_COMPARE(readyCalls, 1);
        QCOMPARE(overlay.apply(tall, row), whole);
        QCOMPARE(readyCalls, 1);

        panel->overlays()->setFusion(elsewhere, 500, 1000, QStringLiteral("PET"));
        QTest::qWait(100); // a build that would change anything has long arrived
        QCOMPARE(viewShot(*panel), before);

        panel->overlays()->setFusionOpacity(1.7);
        QCOMPARE(panel->overlays()->fusionOpacity(), 1.0);
        panel->overlays()->setFusionOpacity(-0.2);
        QCOMPARE(panel->overlays()->fusionOpacity(), 0.0);
        panel->overlays()->setFusionOpacity(0.4);
        panel->overlays()->setFusion(overlapping, 500, 1000, QStringLiteral("PET"));
        panel->overlays()->clearFusion();
        QCOMPARE(viewShot(*panel), before);
        QVERIFY(panel->overlays()->fusionCaption().isEmpty());
    }

    // The divider halves the image, the captions sit either side of it, a press picks the side
    // whose window presets change, and a drag moves it.
    void curtainDividerCaptionsAndSides()
    {
        auto panel = panelWithBase();
        panel->setWindowPreset({40, 0});
        panel->overlays()->setCurtain(overlapping, QStringLiteral("Контраст"));
        CurtainOverlay* curtain = panel->overlays()->curtain();
        QCOMPARE(curtain->windowWidth(), 1.0);
        panel->setWindowPreset({500, 1000});
        QVERIFY(panel->overlays()->isCurtainActive());
        QCOMPARE(curtain->dividerItem()->line(), QLineF(8, 0, 8, 16));
        QCOMPARE(curtain->pixmapItem()->pos(), QPointF(8, 0));
        QCOMPARE(curtain->pixmapItem()->pixmap().width(), 8);
        QCOMPARE(curtain->leftCaptionItem()->text(), QStringLiteral("● ◀ Base\nW 1000 / L 500"));
        QCOMPARE(curtain->rightCaptionItem()->text(), QStringLiteral("Контраст ▶\nW 1 / L 40"));

        QGraphicsView* view = panel->graphicsView();
        const QPointF divider = view->mapFromScene(QPointF(8, 0));
        const auto topLeft = [&](QGraphicsItem* item) {
            return item->deviceTransform(view->viewportTransform()).map(QPointF(0, 0));
        };
        const double leftWidth = curtain->leftCaptionItem()->boundingRect().width();
        // Beside the divider, and below the panel's 2D/Срез/мм controls rather than over them.
        const int controlsBottom = panel->reconstruction()->controls()->bottom();
        QVERIFY(controlsBottom > 0);
        const double top = std::max(divider.y(), double(view->viewport()->mapFrom(view, QPoint(0, controlsBottom + 2)).y())) + 6;
        const auto near = [](QPointF a, QPointF b) { return QLineF(a, b).length() < 1.0; };
        QVERIFY(near(topLeft(curtain->leftCaptionItem()), QPointF(divider.x() - leftWidth - 8, top)));
        QVERIFY(near(topLeft(curtain->rightCaptionItem()), QPointF(divider.x() + 8, top)));
        // Right of the divider the curtain's picture: its bright right half, not the base's dark one.
        const QImage shot = viewShot(*panel);
        QCOMPARE(qGray(shot.pixel(300, 300)), 255);
        QCOMPARE(qGray(shot.pixel(100, 300)), 0);

        // A press right of the divider gives the window to the curtain.
        QWidget* viewport = view->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(300, 200));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(300, 200));
        QVERIFY(curtain->isSideActive());
        QCOMPARE(curtain->rightCaptionItem()->brush().color(), QColor(255, 210, 0));
        QCOMPARE(curtain->leftCaptionItem()->brush().color(), QColor(170, 170, 170));
        panel->setWindowPreset({100, 300});
        QCOMPARE(panel->currentWindowCentre(), 500.0);
        QCOMPARE(curtain->windowCentre(), 100.0);
        QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(100, 200));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(100, 200));
        QVERIFY(!curtain->isSideActive());
        QVERIFY(curtain->leftCaptionItem()->text().startsWith(QStringLiteral("● ")));

        // Dragging the divider to the left edge shows the whole curtain, past the right edge none.
        const QPoint grip = divider.toPoint() + QPoint(3, 100);
        QTest::mousePress(viewport, Qt::LeftButton, {}, grip);
        QTest::mouseMove(viewport, view->mapFromScene(QPointF(0, 8)));
        QCOMPARE(curtain->split(), 0.0);
        QVERIFY(curtain->pixmapItem()->isVisible());
        QCOMPARE(curtain->pixmapItem()->pixmap().width(), 16);
        QTest::mouseMove(viewport, view->mapFromScene(QPointF(30, 8)));
        QCOMPARE(curtain->split(), 1.0);
        QVERIFY(!curtain->pixmapItem()->isVisible());
        QVERIFY(curtain->dividerItem()->isVisible());
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, view->mapFromScene(QPointF(30, 8)));
        QVERIFY(!curtain->dragActive);

        // A plane hides the curtain; the source slices bring it back.
        panel->reconstruction()->showPlane(3);
        QVERIFY(QTest::qWaitFor(
            [&] { return !panel->reconstruction()->isBusy() && !panel->reconstruction()->isCutting(); }, 10000));
        QVERIFY(!curtain->dividerItem()->isVisible());
        panel->reconstruction()->showOriginalSeries();
        QVERIFY(curtain->dividerItem()->isVisible());

        panel->overlays()->setCurtain(elsewhere, QStringLiteral("Контраст"));
        QVERIFY(curtain->rightCaptionItem()->text().startsWith(QStringLiteral("Контраст (нет данных на этом уровне) ▶")));
        panel->overlays()->clearCurtain();
        QVERIFY(!panel->overlays()->isCurtainActive());
        QVERIFY(!curtain->dividerItem()->isVisible());
    }

    // A label is whole or absent: the curtain hides the labels of records it covers and draws
    // above the rest, even where they reach past the divider; moving the divider away shows them.
    void curtainKeepsMeasurementLabelsWhole()
    {
        auto panel = panelWithBase();
        QGraphicsView* view = panel->graphicsView();
        QWidget* viewport = view->viewport();
        const auto drag = [&](QPointF from, QPointF to) {
            QTest::mousePress(viewport, Qt::LeftButton, {}, view->mapFromScene(from));
            QTest::mouseMove(viewport, view->mapFromScene(to));
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, view->mapFromScene(to));
        };
        panel->setMeasurementMode(MeasureRoiEllipse);
        drag({1, 1}, {6.5, 6}); // left half: its label reaches past the middle
        drag({10, 10}, {14, 14}); // right half
        QCOMPARE(panel->measurementController()->count(), 2);
        QList<QGraphicsSimpleTextItem*> labels;
        for (QGraphicsItem* item : view->scene()->items()) {
            auto* text = qgraphicsitem_cast<QGraphicsSimpleTextItem*>(item);
            if (text && text->zValue() < 1.0)
                labels << text;
        }
        QCOMPARE(labels.size(), 2);
        std::sort(labels.begin(), labels.end(), [](auto* a, auto* b) { return a->pos().x() < b->pos().x(); });
        const auto onScreen = [&](QGraphicsSimpleTextItem* label) {
            return label->deviceTransform(view->viewportTransform()).mapRect(label->boundingRect()).toRect()
                .intersected(viewport->rect());
        };
        // Pixels of the label's box that change when the label is taken away; fromX limits the count
        // to the part of the box right of that viewport x.
        const auto drawn = [&](QGraphicsSimpleTextItem* label, int fromX = 0) {
            const QImage with = viewShot(*panel);
            label->setVisible(false);
            const QImage without = viewShot(*panel);
            label->setVisible(true);
            const QRect box = onScreen(label);
            int changed = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = std::max(box.left(), fromX); x <= box.right(); ++x)
                    changed += with.pixel(x, y) != without.pixel(x, y) ? 1 : 0;
            return changed;
        };
        const QPointF divider = view->mapFromScene(QPointF(8, 0));
        QVERIFY(onScreen(labels[0]).right() > divider.x());
        QVERIFY(drawn(labels[0]) > 0 && drawn(labels[1]) > 0);

        panel->overlays()->setCurtain(overlapping, QStringLiteral("Контраст"));
        QVERIFY(panel->overlays()->isCurtainActive());
        QCOMPARE(drawn(labels[1]), 0);
        // The left label is drawn past the divider too, not cut at it.
        const int wholeRightPart = drawn(labels[0], int(divider.x()) + 2);
        QVERIFY(wholeRightPart > 0);
        // A press on the hidden label starts a new record instead of dragging the label away.
        const QPointF before = labels[1]->pos();
        const QPoint grip = onScreen(labels[1]).center();
        QTest::mousePress(viewport, Qt::LeftButton, {}, grip);
        QTest::mouseMove(viewport, grip + QPoint(-30, -30));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, grip + QPoint(-30, -30));
        QCOMPARE(labels[1]->pos(), before);

        panel->overlays()->clearCurtain();
        QVERIFY(drawn(labels[1]) > 0);
    }

    // The lens shows the view around the pointer enlarged by its factor.
    void magnifierEnlargesTheViewAroundThePointer()
    {
        auto panel = panelWithBase();
        const QImage shot = viewShot(*panel);
        const QPoint centre(200, 200);
        panel->overlays()->showMagnifier(centre);
        Magnifier* magnifier = panel->overlays()->magnifier();
        QVERIFY(magnifier->lens()->isVisible());
        const QImage lens = magnifier->lens()->pixmap().toImage();
        QCOMPARE(lens.size(), QSize(240, 240));
        const double f = magnifier->factor();
        for (const QPoint d : {QPoint(-30, -30), QPoint(30, -30), QPoint(-30, 30), QPoint(30, 30), QPoint(-10, -35)}) {
            const QPoint inLens = QPoint(120, 120) + (QPointF(d) * f).toPoint();
            QVERIFY2(std::abs(qGray(lens.pixel(inLens)) - qGray(shot.pixel(centre + d))) <= 8,
                     qPrintable(QStringLiteral("offset %1,%2").arg(d.x()).arg(d.y())));
        }
        QCOMPARE(qAlpha(lens.pixel(2, 2)), 0); // outside the circle

        for (int i = 0; i < 20; ++i)
            panel->overlays()->turnMagnifier(120);
        QCOMPARE(magnifier->factor(), 8.0);
        for (int i = 0; i < 20; ++i)
            panel->overlays()->turnMagnifier(-120);
        QCOMPARE(magnifier->factor(), 1.5);
        panel->overlays()->stopMagnifier();
        QVERIFY(!magnifier->lens()->isVisible());
    }

    // Marks lie above the image and below measurement handles (z 1000), are replaced by their
    // next call, and are removed by the panel where their callers expect it.
    void markersStackAndReplace()
    {
        auto panel = panelWithBase();
        ViewerMarkers* marks = panel->overlays()->markers();
        panel->overlays()->markers()->setReferenceLines({QLineF(4, 0, 4, 16), QLineF(0, 4, 16, 4)});
        panel->overlays()->markers()->setCursor3DMarker(QPointF(12, 12));
        QGraphicsEllipseItem* cursor = marks->cursorItem();
        panel->overlays()->markers()->setVertebraLabels({{QPointF(2, 2), QStringLiteral("L1")}});
        panel->overlays()->markers()->setMsLesionMarkers({{QPointF(10, 10), 0.5, QStringLiteral("1"), 7, false}});
        panel->overlays()->markers()->setSchemeOverlay({QLineF(0, 0, 16, 16)}, {{QPointF(8, 8), QStringLiteral("IV")}}, {QPointF(3, 3)});
        panel->overlays()->markers()->setAutoDetectedContours({QPolygonF(QRectF(1, 1, 3, 3)), QPolygonF(QRectF(5, 5, 3, 3)),
                                        QPolygonF(QRectF(9, 9, 3, 3))},
                                       {Qt::red, Qt::blue});
        QCOMPARE(marks->referenceLineItems().size(), 2);
        QCOMPARE(marks->contourItems().size(), 2);
        QList<QGraphicsItem*> all = marks->referenceLineItems() + marks->vertebraItems() + marks->lesionItems()
            + marks->schemeItems() + marks->contourItems();
        all << cursor;
        for (QGraphicsItem* item : all)
            QVERIFY(item->zValue() > 0 && item->zValue() < 1000);

        // A lesion of radius 0.5 is drawn with radius 2; its label 1.5 px right of and above the centre.
        auto* circle = static_cast<QGraphicsEllipseItem*>(marks->lesionItems().at(0));
        QCOMPARE(circle->rect(), QRectF(-2, -2, 4, 4));
        QCOMPARE(marks->lesionItems().at(1)->pos(), QPointF(11.5, 8.5));
        QCOMPARE(panel->overlays()->markers()->msLesionMarkers().at(0).lesionId, 7);

        // Drawn over the image: the dashed green line crosses the bright quadrant at x = 4.
        const QImage shot = viewShot(*panel);
        const QPoint onLine = panel->graphicsView()->mapFromScene(QPointF(4, 1.5));
        bool green = false;
        for (int dx = -1; dx <= 1 && !green; ++dx) {
            for (int dy = 0; dy < 12 && !green; ++dy) {
                const QRgb c = shot.pixel(onLine + QPoint(dx, dy));
                green = qGreen(c) - qRed(c) > 60 && qGreen(c) - qBlue(c) > 60;
            }
        }
        QVERIFY(green);

        panel->overlays()->markers()->setCursor3DMarker(std::nullopt);
        QVERIFY(!cursor->isVisible());
        panel->overlays()->markers()->setCursor3DMarker(QPointF(1, 1));
        QCOMPARE(marks->cursorItem(), cursor);
        QCOMPARE(cursor->rect(), QRectF(-5, -5, 12, 12));

        panel->loadSeries(base, db::SeriesOverlayInfo{});
        QVERIFY(marks->vertebraItems().isEmpty() && marks->lesionItems().isEmpty() && marks->schemeItems().isEmpty());
        QCOMPARE(marks->referenceLineItems().size(), 2);
        QCOMPARE(marks->contourItems().size(), 2);
        panel->clear();
        QVERIFY(marks->referenceLineItems().isEmpty());
        panel->overlays()->markers()->clearAutoDetectedContours();
        QVERIFY(marks->contourItems().isEmpty());
    }
};

QW_TEST_CLASS(TestOverlays)
#include "tst_overlays.moc"
