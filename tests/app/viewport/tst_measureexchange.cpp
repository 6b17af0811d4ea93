// What is saved of a panel and brought back: records drawn with real pointer events on an
// anisotropic series become report measurements and annotations and are re-drawn from them;
// the display goes into a presentation state and onto another panel.
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementExchange.h"

#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QInputDialog>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

namespace mx = measurementexchange;
using dicom::reading::ImageRef;
using dicom::reading::Measurement;

constexpr int kSide = 64;
constexpr double kIntercept = -1000.0;

fixtures::SeriesPlan anisotropicPlan()
{
    fixtures::SeriesPlan p; // rows 0.7 mm apart, columns 0.9 mm
    p.rows = kSide;
    p.columns = kSide;
    p.slices = 2;
    p.rescaleIntercept = kIntercept;
    p.windowCenter = 1000;
    p.windowWidth = 4000;
    p.pixel = [](int x, int y, int k) { return x + kSide * y + 7 * k; };
    return p;
}

struct Pointer {
    QWidget* viewport = nullptr;
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(viewport, &e);
    }
    void press(QPoint at) { send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void move(QPoint at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void release(QPoint at) { send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
};

// The numbers of a label, in order ("Mean 12.5  Min 3 …" gives 12.5, 3, …).
QStringList numbersOf(const QString& text)
{
    QStringList out;
    static const QRegularExpression number(QStringLiteral("-?\\d+(\\.\\d+)?"));
    for (auto it = number.globalMatch(text); it.hasNext();)
        out << it.next().captured(0);
    return out;
}

double valueOf(const Measurement& m, const QString& concept)
{
    for (const auto& v : m.values) {
        if (v.concept.value == concept && v.concept.scheme == QLatin1String("SCT"))
            return v.value;
    }
    return std::nan("");
}

QString unitOf(const Measurement& m, const QString& concept)
{
    for (const auto& v : m.values) {
        if (v.concept.value == concept)
            return v.unit.value;
    }
    return {};
}

bool near(const QPointF& a, const QPointF& b, double tolerance) { return QLineF(a, b).length() <= tolerance; }

QString labelOf(const PanelMeasurement& m) { return m.label ? m.label->text() : QString(); }

} // namespace

class TestMeasureExchange : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QList<db::InstanceRow> series;
    const QString uid = QStringLiteral("1.2.826.0.1.3680043.2.1125.6565");

    std::unique_ptr<ImageViewportWidget> panel(int width = 414, int height = 400)
    {
        auto p = std::make_unique<ImageViewportWidget>();
        p->resize(width, height);
        p->show();
        db::SeriesOverlayInfo info;
        info.seriesInstanceUid = uid;
        p->loadSeries(series, info);
        return p;
    }
    static QPoint at(ImageViewportWidget& p, QPointF image) { return p.graphicsView()->mapFromScene(image); }
    ImageRef imageRef() const
    {
        ImageRef ref;
        ref.sopInstanceUid = QStringLiteral("1.2.3.4");
        return ref;
    }

    // Draws the gesture: each stroke is pressed at its first point, moved through the rest and
    // released at its last.
    static void draw(ImageViewportWidget& p, const QList<QList<QPointF>>& strokes)
    {
        Pointer ptr{p.graphicsView()->viewport()};
        for (const QList<QPointF>& stroke : strokes) {
            ptr.press(at(p, stroke.first()));
            for (int i = 1; i < stroke.size(); ++i)
                ptr.move(at(p, stroke.at(i)));
            ptr.release(at(p, stroke.last()));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        series = testsupport::archiveRows(fixtures::writeSeries(dir.filePath(QStringLiteral("s")), anisotropicPlan()).files);
        QCOMPARE(series.size(), 2);
    }

    void init() { testsupport::clearSettings(); }

    void roundTrip_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<QList<QPointF>>>("strokes");
        QTest::addColumn<QList<QPointF>>("points"); // as the panel keeps them
        QTest::addColumn<int>("shape");
        QTest::addColumn<QString>("concept");
        QTest::addColumn<bool>("turned");
        QTest::addColumn<double>("calibrationMm"); // 20 mm over 40 columns: 0.5 mm per column

        const QList<QPointF> line{{10, 12}, {40, 52}};
        const QList<QPointF> freehand{{20, 20}, {44, 22}, {46, 40}, {30, 48}, {18, 36}};
        const QList<QPointF> freehandKept = freehand + QList<QPointF>{freehand.last()}; // the release adds its point
        for (const bool turned : {false, true}) {
            const char* view = turned ? ", turned view" : "";
            QTest::addRow("line%s", view) << int(MeasureDistance) << QList<QList<QPointF>>{line} << line
                                          << int(dicom::reading::Shape::Line) << QStringLiteral("410668003") << turned << 0.0;
            QTest::addRow("angle%s", view) << int(MeasureAngle) << QList<QList<QPointF>>{{{30, 30}, {55, 30}}, {{20, 50}, {40, 8}}}
                                           << QList<QPointF>{{30, 30}, {55, 30}, {40, 8}} << int(dicom::reading::Shape::Angle)
                                           << QStringLiteral("1483009") << turned << 0.0;
            QTest::addRow("cobb%s", view) << int(MeasureCobb) << QList<QList<QPointF>>{{{8, 10}, {50, 16}}, {{10, 40}, {52, 30}}}
                                          << QList<QPointF>{{8, 10}, {50, 16}, {10, 40}, {52, 30}} << int(dicom::reading::Shape::Cobb)
                                          << QStringLiteral("285285000") << turned << 0.0;
            QTest::addRow("roi ellipse%s", view) << int(MeasureRoiEllipse) << QList<QList<QPointF>>{{{12, 14}, {44, 30}}}
                                                 << QList<QPointF>{{12, 14}, {44, 30}} << int(dicom::reading::Shape::Ellipse)
                                                 << QStringLiteral("373098007") << turned << 0.0;
            QTest::addRow("freehand roi%s", view) << int(MeasureFreehandRoi) << QList<QList<QPointF>>{freehand} << freehandKept
                                                  << int(dicom::reading::Shape::Freehand) << QStringLiteral("373098007") << turned
                                                  << 0.0;
        }
        QTest::addRow("ellipse area") << int(MeasureEllipseArea) << QList<QList<QPointF>>{{{40, 10}, {20, 50}}}
                                      << QList<QPointF>{{40, 10}, {20, 50}} << int(dicom::reading::Shape::Ellipse)
                                      << QStringLiteral("42798000") << false << 0.0;
        QTest::addRow("calibrated line") << int(MeasureDistance) << QList<QList<QPointF>>{line} << line
                                         << int(dicom::reading::Shape::Line) << QStringLiteral("410668003") << false << 20.0;
    }

    // Drawn by the pointer (on a turned and flipped view too: records stay in image pixels),
    // saved, read back and re-drawn: the same tool, points and label; the saved values are those
    // the label shows.
    void roundTrip()
    {
        QFETCH(int, mode);
        QFETCH(QList<QList<QPointF>>, strokes);
        QFETCH(QList<QPointF>, points);
        QFETCH(int, shape);
        QFETCH(QString, concept);
        QFETCH(bool, turned);
        QFETCH(double, calibrationMm);

        auto p = panel();
        MeasurementController* engine = p->measurementController();
        if (calibrationMm > 0) {
            engine->calibration().fromLine({10, 10}, {50, 10});
            QInputDialog* question = nullptr;
            for (auto* d : p->findChildren<QInputDialog*>())
                question = d->isVisible() ? d : question;
            QVERIFY(question);
            question->setDoubleValue(calibrationMm);
            question->accept();
            QCOMPARE(engine->calibration().factor(), 0.5);
        }
        if (turned) {
            p->viewTransform()->rotate(90);
            p->viewTransform()->flipHorizontal();
        }
        p->setMeasurementMode(MeasurementMode(mode));
        draw(*p, strokes);
        QCOMPARE(engine->count(), 1);
        const PanelMeasurement drawn = engine->records().at(0);
        QCOMPARE(int(drawn.mode), mode);
        QCOMPARE(drawn.points.size(), points.size());
        // The view is about six screen pixels per image pixel: a point lands within a pixel.
        for (int i = 0; i < points.size(); ++i)
            QVERIFY2(near(drawn.points[i], points[i], 0.5), qPrintable(QStringLiteral("point %1").arg(i)));

        const measuregeom::PixelScale scale = engine->pixelScale();
        QVERIFY(scale.millimetres);
        QCOMPARE(scale.x, calibrationMm > 0 ? 0.5 : 0.9);
        const std::optional<Measurement> saved = mx::toReport(drawn, imageRef(), scale);
        QVERIFY(saved);
        QCOMPARE(int(saved->shape), shape);
        QCOMPARE(saved->image.sopInstanceUid, imageRef().sopInstanceUid);
        QVERIFY(!saved->trackingId.isEmpty());

        // The values the label shows, to its own decimals.
        const QStringList shown = numbersOf(labelOf(drawn));
        QVERIFY2(!shown.isEmpty(), qPrintable(labelOf(drawn)));
        if (concept == QLatin1String("373098007")) {
            QVERIFY(drawn.stats);
            // The ellipse's area is on its label too, under the statistics, as its report gives it.
            QCOMPARE(shown.size(), mode == MeasureRoiEllipse ? 6 : 5);
            if (mode == MeasureRoiEllipse) {
                QCOMPARE(QString::number(valueOf(*saved, QStringLiteral("42798000")), 'f', 1), shown[5]);
                QCOMPARE(unitOf(*saved, QStringLiteral("42798000")), QStringLiteral("mm2"));
                QVERIFY(labelOf(drawn).endsWith(QStringLiteral(" мм²")));
            }
            QCOMPARE(QString::number(valueOf(*saved, concept), 'f', 1), shown[0]);
            QCOMPARE(QString::number(valueOf(*saved, QStringLiteral("255605001")), 'f', 0), shown[1]);
            QCOMPARE(QString::number(valueOf(*saved, QStringLiteral("56851009")), 'f', 0), shown[2]);
            QCOMPARE(QString::number(valueOf(*saved, QStringLiteral("386136009")), 'f', 1), shown[3]);
            QCOMPARE(unitOf(*saved, concept), QStringLiteral("[hnsf'U]"));
        } else {
            QCOMPARE(QString::number(valueOf(*saved, concept), 'f', 1), shown[0]);
        }
        if (concept == QLatin1String("410668003")) {
            QCOMPARE(unitOf(*saved, concept), QStringLiteral("mm"));
            const QPointF d = drawn.points[1] - drawn.points[0];
            const double expected = calibrationMm > 0 ? std::hypot(d.x() * 0.5, d.y() * 0.5 * 0.7 / 0.9)
                                                      : std::hypot(d.x() * 0.9, d.y() * 0.7);
            QVERIFY(std::abs(valueOf(*saved, concept) - expected) < 1e-9);
        }

        const std::optional<mx::RestoredRecord> back = mx::fromReport(*saved);
        QVERIFY(back);
        QCOMPARE(int(back->mode), mode);
        if (mode == MeasureRoiEllipse || mode == MeasureEllipseArea) {
            QCOMPARE(QRectF(back->points[0], back->points[1]).normalized(), QRectF(drawn.points[0], drawn.points[1]).normalized());
        } else {
            QCOMPARE(back->points, drawn.points);
        }

        // Re-drawn on a second panel, unselected, with the same label; then by its slice's own
        // pixels when restored on a slice not on screen.
        auto second = panel();
        if (calibrationMm > 0)
            QCOMPARE(second->measurementController()->calibration().factor(), 0.5); // stored per series
        QSignalSpy changed(second->measurementController(), &MeasurementController::recordsChanged);
        const int index = second->measurementController()->restoreRecord(0, *back);
        QCOMPARE(index, 0);
        const PanelMeasurement& restored = second->measurementController()->records().at(0);
        QCOMPARE(labelOf(restored), labelOf(drawn));
        QCOMPARE(second->measurementController()->selectedIndex(), -1);
        QVERIFY(restored.label->isVisible());
        if (drawn.stats) {
            QVERIFY(restored.stats);
            QCOMPARE(restored.stats->count, drawn.stats->count);
            QCOMPARE(second->measurementController()->restoreRecord(1, *back), 1);
            const PanelMeasurement& later = second->measurementController()->records().at(1);
            QVERIFY(!later.stats);
            QVERIFY(!later.label->isVisible());
            second->showSlice(1);
            QVERIFY(later.stats);
            QCOMPARE(later.stats->count, drawn.stats->count);
            QVERIFY(std::abs(later.stats->mean - drawn.stats->mean - 7.0) < 1e-6); // slice 1 is 7 higher
        }
        QCOMPARE(changed.count(), 0);
    }

    // Text, arrow with its comment and freehand drawing go into a presentation state and come
    // back as the same records; measurements are not annotations and the reverse.
    void annotations()
    {
        auto p = panel();
        MeasurementController* engine = p->measurementController();
        const QList<mx::RestoredRecord> records{
            {MeasureText, {{12.5, 20}}, QStringLiteral("Киста"), {}},
            {MeasureArrow, {{40, 40}, {20, 22}}, QStringLiteral("Узел"), {}},
            {MeasureArrow, {{5, 60}, {9, 50}}, QString(), {}},
            {MeasureFreehandDraw, {{10, 10}, {20, 14}, {26, 30}}, QString(), {}},
        };
        for (const mx::RestoredRecord& r : records)
            QVERIFY(engine->restoreRecord(0, r) >= 0);
        QCOMPARE(labelOf(engine->records().at(0)), QStringLiteral("Киста"));
        QCOMPARE(labelOf(engine->records().at(1)), QStringLiteral("Узел"));

        dicom::reading::PresentationState state;
        for (const PanelMeasurement& m : engine->records()) {
            QVERIFY(mx::toAnnotation(m, imageRef(), &state.graphics, &state.texts));
            QVERIFY(!mx::toReport(m, imageRef(), engine->pixelScale()));
        }
        QCOMPARE(state.graphics.size(), 3);
        QCOMPARE(state.texts.size(), 2);
        QCOMPARE(state.graphics.at(0).points.last(), QPointF(20, 22)); // the tip last

        // Another image's objects stay there.
        ImageRef other;
        other.sopInstanceUid = QStringLiteral("9.9");
        QVERIFY(mx::fromAnnotations(state, other).isEmpty());

        QList<mx::RestoredRecord> back = mx::fromAnnotations(state, imageRef());
        QCOMPARE(back.size(), records.size());
        for (const mx::RestoredRecord& want : records) {
            const auto found = std::find_if(back.cbegin(), back.cend(), [&](const mx::RestoredRecord& r) {
                return r.mode == want.mode && r.points == want.points && r.text == want.text;
            });
            QVERIFY2(found != back.cend(), qPrintable(QStringLiteral("mode %1").arg(int(want.mode))));
        }

        auto line = panel();
        line->setMeasurementMode(MeasureDistance);
        draw(*line, {{{10, 10}, {30, 30}}});
        QVERIFY(!mx::toAnnotation(line->measurementController()->records().at(0), imageRef(), &state.graphics, &state.texts));
    }

    // Another program's shapes become the nearest tool; patient coordinates go through a plane.
    void foreignShapes()
    {
        using dicom::reading::Shape;
        Measurement m;
        m.shape = Shape::Ellipse; // axes along the image axes, the short one first
        m.points = {{30, 10}, {30, 30}, {25, 20}, {35, 20}};
        auto r = mx::fromReport(m);
        QVERIFY(r);
        QCOMPARE(r->mode, MeasureRoiEllipse);
        QCOMPARE(r->points, (QList<QPointF>{{25, 10}, {35, 30}}));

        m.points = {{20, 20}, {40, 40}, {35, 25}, {25, 35}}; // turned by 45°
        r = mx::fromReport(m);
        QVERIFY(r);
        QCOMPARE(r->mode, MeasureFreehandRoi);
        for (const QPointF& p : r->points) {
            const double d = QLineF(p, {30, 30}).length(); // between the half axes
            QVERIFY(d >= 7.07 && d <= 14.15);
        }

        m.shape = Shape::Circle;
        m.points = {{30, 30}, {30, 35}};
        r = mx::fromReport(m);
        QVERIFY(r);
        QCOMPARE(r->mode, MeasureRoiEllipse);
        QCOMPARE(r->points, (QList<QPointF>{{25, 25}, {35, 35}}));

        m.shape = Shape::Rectangle;
        m.points = {{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}};
        r = mx::fromReport(m);
        QVERIFY(r);
        QCOMPARE(r->mode, MeasurePolygon);
        QCOMPARE(r->points.size(), 4);

        // A point is drawn as a marker, not dropped.
        m.shape = Shape::Point;
        m.points = {{1, 1}};
        r = mx::fromReport(m);
        QVERIFY(r);
        QCOMPARE(r->mode, MeasureReportPoints);
        QCOMPARE(r->points, m.points);

        // A plane through the fixture's first slice: (0.9 mm columns, 0.7 mm rows).
        auto p = panel();
        const std::optional<ImageSlicePlane> plane = p->shownSlicePlane();
        QVERIFY(plane && plane->valid);
        PanelMeasurement line;
        line.mode = MeasureDistance;
        line.points = {{10, 12}, {40, 52}};
        const auto saved = mx::toReport3d(line, *plane, QStringLiteral("1.2.3"), measuregeom::PixelScale{0.9, 0.7, true, false});
        QVERIFY(saved);
        QCOMPARE(saved->points3d.size(), 2);
        QVERIFY(saved->points.isEmpty());
        QCOMPARE(saved->frameOfReferenceUid, QStringLiteral("1.2.3"));
        QVERIFY(!mx::fromReport(*saved));
        QVERIFY(std::abs((saved->points3d[1] - saved->points3d[0]).length() - valueOf(*saved, QStringLiteral("410668003"))) < 1e-3);
        r = mx::fromReport3d(*saved, *plane, 0.5);
        QVERIFY(r);
        QCOMPARE(r->mode, MeasureDistance);
        for (int i = 0; i < 2; ++i)
            QVERIFY(near(r->points[i], line.points[i], 1e-3));
        ImageSlicePlane away = *plane;
        away.origin += away.normal * 1.25f; // the next slice
        QVERIFY(!mx::fromReport3d(*saved, away, 0.5));
    }

    // Zoomed, panned, turned, flipped, inverted with a manual window: a second panel given the
    // state shows the same part of the image the same way round, and the same window.
    void displayState_data()
    {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("pan");
        QTest::newRow("turned, flipped, zoomed, panned") << 90 << true << false << 2.5 << QPoint(40, -25);
        QTest::newRow("vertical flip") << 0 << false << true << 1.7 << QPoint(-30, 10);
        QTest::newRow("fit") << 270 << false << false << 1.0 << QPoint();
    }
    void displayState()
    {
        QFETCH(int, rotation);
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        QFETCH(double, zoom);
        QFETCH(QPoint, pan);
        auto a = panel(420, 360);
        QSignalSpy userChanges(a.get(), &ImageViewportWidget::displayChangedByUser);
        a->setWindowPreset({40, 400});
        a->setInverted(true);
        a->viewTransform()->rotate(rotation);
        if (flipH)
            a->viewTransform()->flipHorizontal();
        if (flipV)
            a->viewTransform()->flipVertical();
        if (zoom != 1.0)
            a->viewTransform()->zoomBy(zoom);
        QGraphicsView* va = a->graphicsView();
        va->horizontalScrollBar()->setValue(va->horizontalScrollBar()->value() + pan.x());
        va->verticalScrollBar()->setValue(va->verticalScrollBar()->value() + pan.y());
        QVERIFY(userChanges.count() >= 2);

        const dicom::reading::PresentationState state = a->displayState();
        QCOMPARE(state.windowCentre.value_or(0), 40.0);
        QCOMPARE(state.windowWidth.value_or(0), 400.0);
        QVERIFY(state.inverted);
        QCOMPARE(state.rotationDegrees, (rotation + (flipV ? 180 : 0)) % 360);
        QCOMPARE(state.flipHorizontal, flipH || flipV);
        QCOMPARE(state.magnification > 0, zoom != 1.0);
        QVERIFY(!state.displayedArea.isEmpty());

        auto b = panel(420, 360);
        QSignalSpy bChanges(b.get(), &ImageViewportWidget::displayChangedByUser);
        b->applyDisplayState(state);
        QCOMPARE(bChanges.count(), 0);
        QVERIFY(b->isManualWindow());
        QCOMPARE(b->currentWindowCentre(), 40.0);
        QCOMPARE(b->currentWindowWidth(), 400.0);
        QVERIFY(b->isInverted());
        // Image points land on the same screen points: same part, same way round.
        QGraphicsView* vb = b->graphicsView();
        for (const QPointF p : {QPointF(8, 8), QPointF(56, 12), QPointF(32, 32), QPointF(20, 50)}) {
            const QPoint pa = va->mapFromScene(p);
            const QPoint pb = vb->mapFromScene(p);
            QVERIFY2((pa - pb).manhattanLength() <= 2,
                     qPrintable(QStringLiteral("(%1,%2): %3,%4 vs %5,%6").arg(p.x()).arg(p.y()).arg(pa.x()).arg(pa.y()).arg(pb.x()).arg(pb.y())));
        }
        const QRectF shownA = va->mapToScene(va->viewport()->rect()).boundingRect().intersected(QRectF(0, 0, kSide, kSide));
        const QRectF shownB = vb->mapToScene(vb->viewport()->rect()).boundingRect().intersected(QRectF(0, 0, kSide, kSide));
        QVERIFY(std::abs(shownA.left() - shownB.left()) <= 1 && std::abs(shownA.top() - shownB.top()) <= 1
                && std::abs(shownA.right() - shownB.right()) <= 1 && std::abs(shownA.bottom() - shownB.bottom()) <= 1);
        const auto again = b->displayState();
        QCOMPARE(again.rotationDegrees, state.rotationDegrees);
        QCOMPARE(again.flipHorizontal, state.flipHorizontal);
    }

    // A new series: told before (with the old one still there) and after; shutters go with it.
    void seriesChangeAndShutter()
    {
        auto p = panel();
        p->setMeasurementMode(MeasureDistance);
        draw(*p, {{{10, 10}, {30, 30}}});
        dicom::reading::Shutter shutter;
        shutter.rectangle = QRectF(8, 8, 40, 40);
        shutter.circleCentre = QPointF(28, 28);
        shutter.circleRadius = 18;
        p->setShutter(shutter);
        QVERIFY(p->shutterItem());
        const QPainterPath mask = p->shutterItem()->path();
        QVERIFY(mask.contains(QPointF(2, 2)));     // outside the rectangle
        QVERIFY(mask.contains(QPointF(10, 10)));   // inside the rectangle, outside the circle
        QVERIFY(!mask.contains(QPointF(28, 28)));  // open
        QVERIFY(p->shutterItem()->zValue() > 0);
        // On screen: black where the shutter hides the image, the image's grey where it is open.
        const QImage shot = testsupport::grabImage(p->graphicsView()->viewport());
        const QPoint hidden = p->graphicsView()->mapFromScene(QPointF(11.5, 11.5));
        const QPoint open = p->graphicsView()->mapFromScene(QPointF(28.5, 28.5));
        QCOMPARE(qGray(shot.pixel(hidden)), 0);
        QVERIFY2(qGray(shot.pixel(open)) > 60, qPrintable(QString::number(qGray(shot.pixel(open)))));

        int recordsSeen = -1;
        QString before;
        connect(p.get(), &ImageViewportWidget::seriesAboutToChange, this, [&](const QString& old) {
            before = old;
            recordsSeen = p->measurementController()->count();
        });
        QSignalSpy loaded(p.get(), &ImageViewportWidget::seriesLoaded);
        db::SeriesOverlayInfo info;
        info.seriesInstanceUid = QStringLiteral("1.2.3.99");
        p->loadSeries(series, info);
        QCOMPARE(before, uid);
        QCOMPARE(recordsSeen, 1);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(loaded.at(0).at(0).toString(), QStringLiteral("1.2.3.99"));
        QVERIFY(!p->shutterItem());
        p->clear();
        QCOMPARE(before, QStringLiteral("1.2.3.99"));
        QCOMPARE(loaded.count(), 1);
    }

    // Unsaved work: drawing, moving a grip, retagging and deleting tell; restoring and dropping
    // everything do not.
    void recordsChanged()
    {
        auto p = panel();
        MeasurementController* engine = p->measurementController();
        QSignalSpy changed(engine, &MeasurementController::recordsChanged);
        p->setMeasurementMode(MeasureDistance);
        draw(*p, {{{10, 10}, {30, 30}}});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(engine->selectedIndex(), 0);

        draw(*p, {{{30, 30}, {40, 30}, {44, 28}}}); // the selected line's grip
        QCOMPARE(engine->count(), 1);
        QVERIFY(near(engine->records().at(0).points[1], {44, 28}, 0.5));
        QCOMPARE(changed.count(), 2);

        QVERIFY(engine->retag(0, QStringLiteral("Очаг"), Qt::red));
        QCOMPARE(changed.count(), 3);

        p->setFocus();
        QTest::keyClick(p.get(), Qt::Key_Delete);
        QCOMPARE(engine->count(), 0);
        QCOMPARE(changed.count(), 4);

        QVERIFY(engine->restoreRecord(0, {MeasureDistance, {{1, 1}, {9, 9}}, {}, QStringLiteral("2.25.1")}) == 0);
        QCOMPARE(engine->records().at(0).trackingUid, QStringLiteral("2.25.1"));
        QCOMPARE(engine->restoreRecord(0, {MeasureDistance, {{1, 1}}, {}, {}}), -1); // too few points
        QCOMPARE(engine->restoreRecord(0, {MeasureVesselSeed, {{1, 1}}, {}, {}}), -1);
        engine->dropAll();
        QCOMPARE(engine->count(), 0);
        QCOMPARE(changed.count(), 4);
    }
};

QW_TEST_CLASS(TestMeasureExchange)
#include "tst_measureexchange.moc"
