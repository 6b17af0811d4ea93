// The MPR window over a vessel turned off the axes with a known narrowing, driven by mouse events
// as a radiologist does: the crosshair put on the narrowing, the planes tilted by the crosshair
// line as drawn, and the vessel's diameter and narrowing measured on the tilted plane.

#include "MprRig.h"
#include "MprWindowRig.h"
#include "support/NarrowedVesselSeries.h"
#include "support/TestMain.h"

#include <QAction>
#include <QActionGroup>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QStatusBar>
#include <QtTest>

#include <cmath>

using namespace mprrig;

namespace {

// Grey levels of the window 100 / 600: lumen 212, plaque 110, fat 42.
constexpr int kLumenEdge = 161;
constexpr int kVesselEdge = 76;

QImage picture(MprViewportWidget* view)
{
    for (QGraphicsItem* item : view->graphicsView()->scene()->items())
        if (auto* pixmap = dynamic_cast<QGraphicsPixmapItem*>(item))
            return pixmap->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8);
    return QImage();
}

// Where the crosshair lines cross, in image pixels.
QPointF crossing(MprViewportWidget* view)
{
    return view->picture().crosshairLine(1)->line().center();
}

int greyAt(const QImage& image, const QPointF& p)
{
    const int x = std::clamp(int(p.x()), 0, image.width() - 1), y = std::clamp(int(p.y()), 0, image.height() - 1);
    return qGray(image.pixel(x, y));
}

// The run of pixels at or above `level` through `from` along (dx, dy): its two ends, in image
// pixels (pixel edges, on the run's centre line).
std::pair<QPointF, QPointF> runThrough(const QImage& image, QPoint from, int dx, int dy, int level)
{
    const auto inside = [&](QPoint p) {
        return image.rect().contains(p) && qGray(image.pixel(p)) >= level;
    };
    QPoint a = from, b = from;
    while (inside(a - QPoint(dx, dy)))
        a -= QPoint(dx, dy);
    while (inside(b + QPoint(dx, dy)))
        b += QPoint(dx, dy);
    const QPointF half(0.5 * (1 - std::abs(dx)), 0.5 * (1 - std::abs(dy)));
    return {QPointF(a) + half, QPointF(b) + half + QPointF(dx, dy)};
}

double millimetresIn(const QString& text, const QString& after)
{
    const int at = int(text.indexOf(after));
    return at < 0 ? -1.0 : text.mid(at + after.size()).section(QLatin1Char(' '), 0, 0).toDouble();
}

void chooseTool(MprWindow& w, const QString& label)
{
    for (QAction* action : w.findChildren<QAction*>()) {
        if (action->text() == label && action->actionGroup()) {
            action->trigger();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no tool «%1»").arg(label)));
}

} // namespace

class MprTiltTest : public QObject {
    Q_OBJECT
private slots:
    void narrowingMeasuredOnTheTiltedPlane()
    {
        const fixtures::NarrowedVesselSeries vessel;
        WindowRig rig(vessel.plan(), 100, 600);
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        MprViewportWidget* axial = w.viewport(Axial);
        MprViewportWidget* coronal = w.viewport(Coronal);
        for (MprViewportWidget* view : {axial, coronal})
            view->resetZoomToFit();

        // Shift-clicks put the crosshair on the narrowing while the ruler is the tool: the
        // axial view finds the vessel's column and row, the coronal view its slice.
        const QImage axialStart = picture(axial), coronalStart = picture(coronal);
        shiftClick(*axial, at(*axial, QPointF(44.0 / 95 * axialStart.width(), 26.0 / 63 * axialStart.height())));
        shiftClick(*coronal, at(*coronal, QPointF(44.0 / 95 * coronalStart.width(),
                                                  (1.0 - 28.0 / 63) * coronalStart.height())));
        QCOMPARE(w.voxelCursor(), (std::array<int, 3>{44, 26, 28}));
        QCOMPARE(axial->measurementCount() + coronal->measurementCount(), 0);
        QVERIFY(planesSettled(w));
        const QImage coronalAtNarrowing = picture(coronal);
        QVERIFY(greyAt(coronalAtNarrowing, crossing(coronal)) >= kLumenEdge);

        // The axial plane's line in the coronal view, grabbed far right of the crossing, where
        // the picture's own centre line is out of reach, and turned by 40 degrees so that the
        // axial plane stands across the vessel.
        chooseTool(w, QStringLiteral("Захват осей"));
        const QPoint c = at(*coronal, crossing(coronal));
        const QPoint centre = at(*coronal, QRectF(coronalAtNarrowing.rect()).center());
        QVERIFY2(std::abs(c.y() - centre.y()) > 20, "the crossing should lie away from the picture's centre");
        const double t = 40.0 * M_PI / 180.0;
        press(*coronal, c + QPoint(120, 0));
        for (int i = 1; i <= 8; ++i) {
            const double a = t * i / 8;
            moveTo(*coronal, c + QPoint(int(std::lround(120 * std::cos(a))), int(std::lround(120 * std::sin(a)))));
        }
        release(*coronal, c + QPoint(int(std::lround(120 * std::cos(t))), int(std::lround(120 * std::sin(t)))));
        QVERIFY(w.isOblique());
        // The planes turned about the narrowing, which stays in the middle of every view.
        const QVector3D n(float(vessel.narrowing.x), float(vessel.narrowing.y), float(vessel.narrowing.z));
        QVERIFY2((w.millimetreCursor() - n).length() < 0.01, qPrintable(QStringLiteral("%1 %2 %3")
                                                                           .arg(w.millimetreCursor().x())
                                                                           .arg(w.millimetreCursor().y())
                                                                           .arg(w.millimetreCursor().z())));
        // The tilted axial plane cuts the lumen as a circle 10 mm across. The cut is finer than the
        // picture's units in the scene: its pixels are found from the crossing by the pixel ratio.
        axial->resetZoomToFit();
        QVERIFY(planesSettled(w)); // with the re-cut for the fitted zoom
        const QImage cut = picture(axial);
        const double ratio = axial->picture().pictureItem()->pixmap().devicePixelRatio();
        const double mm = w.cutPixelMm(Axial);
        const QPoint middle = (crossing(axial) * ratio).toPoint();
        const auto scene = [ratio](const QPointF& p) { return p / ratio; };
        const auto across = runThrough(cut, middle, 1, 0, kLumenEdge);
        const auto down = runThrough(cut, middle, 0, 1, kLumenEdge);
        const double wide = (across.second.x() - across.first.x()) * mm, high = (down.second.y() - down.first.y()) * mm;
        QVERIFY2(std::abs(wide - 10.0) < 1.0 && std::abs(high - 10.0) < 1.0,
                 qPrintable(QStringLiteral("%1 × %2 mm").arg(wide).arg(high)));

        // The vessel-diameter tool across the lumen, started at its edge, a few pixels from the
        // crossing: a line, not a crosshair drag.
        chooseTool(w, QStringLiteral("Диаметр сосуда"));
        QCOMPARE(axial->measurementMode(), VesselDiameter);
        dragImage(*axial, scene(down.first), scene(down.second + QPointF(3, 0))); // held vertical
        QCOMPARE(axial->measurementCount(), 1);
        QVERIFY((w.millimetreCursor() - n).length() < 0.01);
        const double diameter = millimetresIn(axial->measurementTexts().value(0), QStringLiteral("Диаметр: "));
        QVERIFY2(std::abs(diameter - 10.0) < 1.0, qPrintable(axial->measurementTexts().value(0)));

        // An ellipse around the vessel, then the narrowing by two lines inside it: the lines are
        // drawn, the ellipse stays where it is.
        axial->clearMeasurements();
        chooseTool(w, QStringLiteral("Эллипс (площадь)"));
        const QPointF box = scene(QPointF(middle) - QPointF(15.0 / mm, 15.0 / mm));
        dragImage(*axial, box, box + scene(QPointF(30.0 / mm, 30.0 / mm)));
        QGraphicsEllipseItem* ellipse = nullptr;
        for (QGraphicsItem* item : axial->graphicsView()->scene()->items())
            if (auto* e = qgraphicsitem_cast<QGraphicsEllipseItem*>(item); e && e->rect().width() > 20)
                ellipse = e; // not a grip
        QVERIFY(ellipse);
        const QRectF drawn = ellipse->rect();
        chooseTool(w, QStringLiteral("По диаметру (два отрезка)"));
        const auto wall = runThrough(cut, middle, 1, 0, kVesselEdge);
        dragImage(*axial, scene(wall.first), scene(wall.second));
        dragImage(*axial, scene(down.first), scene(down.second));
        QCOMPARE(axial->measurementCount(), 3);
        QCOMPARE(ellipse->rect(), drawn);
        const QStringList texts = axial->measurementTexts();
        QVERIFY2(std::abs(millimetresIn(texts.value(1), QStringLiteral("Весь сосуд: ")) - 20.0) < 1.5,
                 qPrintable(texts.join(QLatin1Char('|'))));
        const QString result = w.statusBar()->currentMessage();
        const double percent = result.section(QStringLiteral("Стеноз: "), 1).remove(QLatin1Char('%')).toDouble();
        QVERIFY2(result.contains(QStringLiteral("Просвет: ")) && std::abs(percent - 50.0) <= 6.0, qPrintable(result));

        // A click 15 mm aside in the tilted view, then «Сброс поворота»: the straight views come
        // back where the tilted ones were, in the fat beside the vessel.
        shiftClick(*axial, at(*axial, scene(QPointF(middle) + QPointF(15.0 / mm, 0.0))));
        w.resetRotation();
        QVERIFY(!w.isOblique());
        QVERIFY(planesSettled(w));
        const QImage straight = picture(axial);
        QVERIFY2(greyAt(straight, crossing(axial)) < kVesselEdge,
                 qPrintable(QStringLiteral("%1,%2,%3").arg(w.voxelCursor()[0]).arg(w.voxelCursor()[1]).arg(w.voxelCursor()[2])));
    }

    // The narrowing tools and the diameter are offered on the planes, under their own names.
    void vesselToolsAreOffered()
    {
        WindowRig rig(fixtures::NarrowedVesselSeries().plan(), 100, 600);
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        const QList<QPair<QString, MprMeasurementMode>> tools{
            {QStringLiteral("Диаметр сосуда"), VesselDiameter},
            {QStringLiteral("По диаметру (два отрезка)"), StenosisDiameter},
            {QStringLiteral("По площади (два контура)"), StenosisArea}};
        for (const auto& [label, mode] : tools) {
            chooseTool(w, label);
            for (MprPlane p : {Axial, Coronal, Sagittal})
                QCOMPARE(w.viewport(p)->measurementMode(), mode);
        }
    }
};

QW_TEST_CLASS(MprTiltTest)
#include "tst_mpr_tilt.moc"
