// Turned MPR planes as a radiologist sees them: cut at the screen's resolution between the
// voxels, finer as the view zooms; the first tilt turns the planes by the angle dragged without
// the picture moving under the pointer; «Сброс поворота» keeps the crossing in a zoomed view.

#include "MprRig.h"
#include "MprWindowRig.h"
#include "support/NarrowedVesselSeries.h"
#include "support/TestMain.h"

#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QtTest>

#include <cmath>

using namespace mprrig;

namespace {

// The picture as cut (its own pixels, finer than the scene's units when zoomed).
QImage cutPicture(MprViewportWidget* view)
{
    return view->picture().pictureItem()->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8);
}

double ratioOf(MprViewportWidget* view)
{
    return view->picture().pictureItem()->pixmap().devicePixelRatio();
}

// Where the crosshair lines cross, in scene units.
QPointF crossing(MprViewportWidget* view)
{
    return view->picture().crosshairLine(1)->line().center();
}

// Grey level at a fractional pixel position along a row or column (linear between pixel centres).
double greyAlong(const QImage& image, double x, double y)
{
    const int x0 = int(std::floor(x - 0.5)), y0 = int(std::floor(y - 0.5));
    const double fx = x - 0.5 - x0, fy = y - 0.5 - y0;
    const auto g = [&](int px, int py) {
        return double(qGray(image.pixel(std::clamp(px, 0, image.width() - 1), std::clamp(py, 0, image.height() - 1))));
    };
    return (g(x0, y0) * (1 - fx) + g(x0 + 1, y0) * fx) * (1 - fy) + (g(x0, y0 + 1) * (1 - fx) + g(x0 + 1, y0 + 1) * fx) * fy;
}

// The width in pixels of the run above `level` through `from` along (dx, dy), its ends found
// where the profile crosses the level between samples a tenth of a pixel apart.
double widthAt(const QImage& image, QPointF from, double dx, double dy, double level)
{
    const auto end = [&](double sign) {
        double t = 0.0;
        while (t < image.width() + image.height()) {
            const double next = t + 0.1;
            const double a = greyAlong(image, from.x() + sign * t * dx, from.y() + sign * t * dy);
            const double b = greyAlong(image, from.x() + sign * next * dx, from.y() + sign * next * dy);
            if (b < level)
                return t + 0.1 * (a - level) / std::max(a - b, 1e-9);
            t = next;
        }
        return t;
    };
    return end(1.0) + end(-1.0);
}

// The planes are drawn, with the re-cut a zoom asks for.
void settle(MprWindow& w)
{
    QVERIFY(planesSettled(w));
}

} // namespace

class MprObliqueViewTest : public QObject {
    Q_OBJECT
private slots:
    // A 6.0 mm lumen across a plane turned 40° measures 6.0 mm on the cut's profile, and the
    // cut's pixels shrink as the view zooms in.
    void turnedPlaneCutAtScreenResolution()
    {
        fixtures::NarrowedVesselSeries vessel;
        vessel.narrowLumenRadius = 3.0;
        vessel.narrowLength = 14.0;
        WindowRig rig(vessel.plan(), 100, 600);
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        MprViewportWidget* axial = w.viewport(Axial);
        const QImage axialStart = cutPicture(axial);
        const QImage coronalStart = cutPicture(w.viewport(Coronal));
        shiftClick(*axial, at(*axial, QPointF(44.5 / 96 * axialStart.width(), 26.5 / 64 * axialStart.height())));
        shiftClick(*w.viewport(Coronal),
                   at(*w.viewport(Coronal), QPointF(44.5 / 96 * coronalStart.width(), (1.0 - 28.5 / 64) * coronalStart.height())));
        QCOMPARE(w.voxelCursor(), (std::array<int, 3>{44, 26, 28}));
        // The axial plane stood across the vessel, as the axes tool turns it in the coronal view.
        QMetaObject::invokeMethod(w.viewport(Coronal), "axesRotateDelta", Q_ARG(double, 40.0));
        QVERIFY(w.isOblique());
        axial->resetZoomToFit();
        settle(w);

        // Grey levels of the window 100 / 600: lumen 212, plaque 110; the edge halfway.
        const double edge = (212.5 + 110.5) / 2;
        const auto lumen = [&](double* pixelMm) {
            const QImage cut = cutPicture(axial);
            const QPointF c = crossing(axial) * ratioOf(axial);
            *pixelMm = w.cutPixelMm(Axial);
            return std::pair<double, double>(widthAt(cut, c, 1, 0, edge) * *pixelMm,
                                             widthAt(cut, c, 0, 1, edge) * *pixelMm);
        };
        double fitted = 0.0;
        const auto [across, down] = lumen(&fitted);
        QVERIFY2(std::abs(across - 6.0) <= 0.2 && std::abs(down - 6.0) <= 0.2,
                 qPrintable(QStringLiteral("%1 × %2 mm at %3 mm/px").arg(across).arg(down).arg(fitted)));
        // The cut's pixel is the screen's: the fitted view shows it one to one.
        const double onScreen = axial->pixelSpacingMm() / axial->picture().screenPixelsPerUnit();
        QVERIFY2(std::abs(fitted / onScreen - 1.0) < 0.05, qPrintable(QStringLiteral("%1 vs %2").arg(fitted).arg(onScreen)));

        // Four steps of Ctrl + wheel: 1.75 times the zoom, a cut that much finer.
        const double unitMm = axial->pixelSpacingMm();
        for (int i = 0; i < 4; ++i)
            wheel(axial->graphicsView()->viewport(), axial->graphicsView()->viewport()->rect().center(), QPoint(0, 120),
                  Qt::ControlModifier);
        settle(w);
        double zoomed = 0.0;
        const auto [across2, down2] = lumen(&zoomed);
        QVERIFY2(std::abs(fitted / zoomed - std::pow(1.15, 4)) < 0.1,
                 qPrintable(QStringLiteral("%1 → %2 mm/px").arg(fitted).arg(zoomed)));
        QVERIFY2(std::abs(across2 - 6.0) <= 0.2 && std::abs(down2 - 6.0) <= 0.2,
                 qPrintable(QStringLiteral("%1 × %2 mm").arg(across2).arg(down2)));
        // Measurements keep the picture's units: the scene does not change with the cut.
        QCOMPARE(axial->pixelSpacingMm(), unitMm);
    }

    void firstTiltTurnsByTheAngleDragged_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::newRow("26.6°") << 26.6;
        QTest::newRow("20°") << 20.0;
        QTest::newRow("-33°") << -33.0;
    }

    // The horizontal line of the axial view, grabbed away from a crossing that lies off the
    // picture's centre on anisotropic voxels, dragged through an angle by mouse events: the
    // coronal plane turns by that angle and the axial picture stays where it was on screen.
    void firstTiltTurnsByTheAngleDragged()
    {
        QFETCH(double, degrees);
        fixtures::NarrowedVesselSeries vessel;
        WindowRig rig(vessel.plan(), 100, 600);
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        MprViewportWidget* axial = w.viewport(Axial);
        const QImage start = cutPicture(axial);
        shiftClick(*axial, at(*axial, QPointF(20.5 / 96 * start.width(), 16.5 / 64 * start.height())));
        QVERIFY(planesSettled(w));
        w.setMprMeasurementMode(AxesCapture);
        const QRect pictureBefore = axial->graphicsView()->mapFromScene(axial->picture().pictureItem()->sceneBoundingRect())
                                        .boundingRect();
        const QPointF pivot = axial->picture().crosshairPivot();
        const QPoint c = pivot.toPoint();
        const double t = degrees * M_PI / 180.0;
        const auto onCircle = [&](double a) {
            return c + QPoint(int(std::lround(150 * std::cos(a))), int(std::lround(150 * std::sin(a))));
        };
        press(*axial, onCircle(0.0));
        for (int i = 1; i <= 10; ++i) {
            moveTo(*axial, onCircle(t * i / 10));
            // Each step is drawn before the next, as a user's drag is.
            QCoreApplication::processEvents();
            QVERIFY(planesSettled(w));
        }
        release(*axial, onCircle(t));
        QVERIFY(w.isOblique());
        QVERIFY(planesSettled(w));
        const QVector3D u = w.planeAxisU(Coronal);
        const double turned = std::atan2(double(u.y()), double(u.x())) * 180.0 / M_PI;
        QVERIFY2(std::abs(turned - degrees) < 0.5, qPrintable(QStringLiteral("%1° for %2°").arg(turned).arg(degrees)));
        const QPointF after = axial->picture().crosshairPivot();
        QVERIFY2(std::hypot(after.x() - pivot.x(), after.y() - pivot.y()) < 1.0,
                 qPrintable(QStringLiteral("crossing %1,%2 → %3,%4").arg(pivot.x()).arg(pivot.y()).arg(after.x()).arg(after.y())));
        const QRect pictureAfter = axial->graphicsView()->mapFromScene(axial->picture().pictureItem()->sceneBoundingRect())
                                       .boundingRect();
        QVERIFY2((pictureAfter.topLeft() - pictureBefore.topLeft()).manhattanLength() <= 2
                     && std::abs(pictureAfter.width() - pictureBefore.width()) <= 2
                     && std::abs(pictureAfter.height() - pictureBefore.height()) <= 2,
                 qPrintable(QStringLiteral("picture %1,%2 %3×%4 → %5,%6 %7×%8")
                                .arg(pictureBefore.x()).arg(pictureBefore.y()).arg(pictureBefore.width()).arg(pictureBefore.height())
                                .arg(pictureAfter.x()).arg(pictureAfter.y()).arg(pictureAfter.width()).arg(pictureAfter.height())));
    }

    // A zoomed view whose crossing was moved away by a click in a turned view shows the crossing
    // again after «Сброс поворота».
    void resetKeepsTheCrossingInAZoomedView()
    {
        fixtures::NarrowedVesselSeries vessel;
        WindowRig rig(vessel.plan(), 100, 600);
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        MprViewportWidget* axial = w.viewport(Axial);
        MprViewportWidget* sagittal = w.viewport(Sagittal);
        QVERIFY(planesSettled(w));
        for (int i = 0; i < 12; ++i)
            wheel(axial->graphicsView()->viewport(), axial->picture().crosshairPivot().toPoint(), QPoint(0, 120),
                  Qt::ControlModifier);
        QMetaObject::invokeMethod(w.viewport(Coronal), "axesRotateDelta", Q_ARG(double, 15.0));
        QVERIFY(planesSettled(w));
        // Far along the sagittal picture: the crossing leaves the zoomed axial field.
        const QRectF r = sagittal->picture().pictureItem()->sceneBoundingRect();
        shiftClick(*sagittal, at(*sagittal, QPointF(r.left() + r.width() * 0.1, r.center().y())));
        QVERIFY(planesSettled(w));
        w.resetRotation();
        QVERIFY(!w.isOblique());
        QVERIFY(planesSettled(w));
        const QPointF pivot = axial->picture().crosshairPivot();
        QVERIFY2(axial->graphicsView()->viewport()->rect().contains(pivot.toPoint()),
                 qPrintable(QStringLiteral("%1,%2").arg(pivot.x()).arg(pivot.y())));
        QVERIFY(axial->picture().isManuallyZoomed());
    }
};

QW_TEST_CLASS(MprObliqueViewTest)
#include "tst_mpr_oblique_view.moc"
