#pragma once
// A freehand ROI drawn on a real image panel with the mouse, and the check that a picture made
// from the panel's slice shows it: the whole closed contour and the panel's own label, glyph for
// glyph as the export paints that text. Shared by the export and print tests.

#include "output/exportframe.h"
#include "viewport/ImageViewportWidget.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGraphicsView>
#include <QLineF>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <functional>

namespace panelroi {

// A dark square image of side kSide is shown at one screen pixel per image pixel.
constexpr int kSide = 100;

inline void mouse(QWidget* viewport, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
}

// Draws a box-shaped freehand ROI on the panel's current slice, released at its lower left so that
// the label starts inside the box, clear of the contour.
inline void drawRoi(ImageViewportWidget& panel)
{
    QGraphicsView* view = panel.graphicsView();
    view->setTransform(QTransform());
    view->centerOn(kSide / 2.0, kSide / 2.0);
    panel.setMeasurementMode(MeasureFreehandRoi);
    const auto at = [view](double x, double y) { return view->mapFromScene(QPointF(x, y)); };
    QWidget* viewport = view->viewport();
    mouse(viewport, QEvent::MouseButtonPress, at(15, 30), Qt::LeftButton, Qt::LeftButton);
    mouse(viewport, QEvent::MouseMove, at(85, 30), Qt::NoButton, Qt::LeftButton);
    mouse(viewport, QEvent::MouseMove, at(85, 70), Qt::NoButton, Qt::LeftButton);
    mouse(viewport, QEvent::MouseButtonRelease, at(15, 70), Qt::LeftButton, Qt::NoButton);
}

inline bool roiColoured(QRgb p)
{
    return qBlue(p) > 90 && qRed(p) < 70;
}

using Ink = std::function<bool(QRgb)>;

// Whether the picture shows ink (by default the ROI's colour) within `reach` pixels of `at`.
inline bool colouredNear(const QImage& picture, QPointF at, int reach, const Ink& ink = roiColoured)
{
    const QPoint c(int(std::floor(at.x())), int(std::floor(at.y())));
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const QPoint p = c + QPoint(dx, dy);
            if (picture.rect().contains(p) && ink(picture.pixel(p)))
                return true;
        }
    return false;
}

// Where image pixel coordinates land on a picture.
using Mapping = std::function<QPointF(QPointF)>;

// Samples along every edge of the ROI's contour, the closing one included.
inline void verifyContour(const QImage& picture, const Mapping& toPicture, int reach, const PanelExportableMeasurement& roi,
                          const Ink& ink = roiColoured)
{
    const QList<QPointF>& p = roi.points;
    QVERIFY(p.size() >= 4);
    for (int i = 0; i < p.size(); ++i) {
        const QLineF edge(p[i], p[(i + 1) % p.size()]);
        if (edge.length() < 1.0)
            continue;
        for (double t : {0.2, 0.5, 0.8})
            QVERIFY2(colouredNear(picture, toPicture(edge.pointAt(t)), reach, ink),
                     qPrintable(QStringLiteral("edge %1 at %2").arg(i).arg(t)));
    }
}

// Every solid pixel of the ROI's label text, as exportframe paints that text alone on a dark
// image of the decoded size with its top at the release point (where the panel hangs it), is
// coloured on the picture too.
inline void verifyLabel(const QImage& picture, const Mapping& toPicture, int reach, const PanelExportableMeasurement& roi)
{
    QVERIFY(!roi.labelText.isEmpty() && !roi.points.isEmpty());
    QImage alone(kSide, kSide, QImage::Format_RGB32);
    alone.fill(Qt::black);
    PanelExportableMeasurement text = roi;
    text.mode = MeasureText;
    QFont font;
    font.setPointSizeF(8.0); // the labels' size on an image this small
    text.points = {roi.points.last() + QPointF(0.0, QFontMetrics(font, &alone).ascent())};
    exportframe::drawMeasurements(alone, {text});
    int glyphPixels = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            if (qBlue(alone.pixel(x, y)) < 200)
                continue; // only the solid strokes of the glyphs
            ++glyphPixels;
            QVERIFY2(colouredNear(picture, toPicture(QPointF(x + 0.5, y + 0.5)), reach),
                     qPrintable(QStringLiteral("label pixel %1, %2").arg(x).arg(y)));
        }
    QVERIFY(glyphPixels > 20);
}

} // namespace panelroi
