// Where tool input reaches the curtain, magnifier, marker and reconstruction concerns of the
// panel. The curtain's divider drag and side choice run before the tools (handleCurtainMouse),
// so the curtain seams of the tool routing only carry the window drag on the curtain's side.
#include "viewport/ImageViewportWidget.h"

#include "viewport/CurtainOverlay.h"
#include "viewport/Magnifier.h"

#include <QGraphicsView>

#include <algorithm>
#include <cmath>

std::optional<QLineF> ImageViewportWidget::curtainDividerInView() const
{
    return std::nullopt;
}

double ImageViewportWidget::curtainImageWidth() const
{
    return 0.0;
}

void ImageViewportWidget::chooseCurtainSide(const QPointF& scenePos)
{
    Q_UNUSED(scenePos);
}

void ImageViewportWidget::moveCurtainSplit(double fraction)
{
    Q_UNUSED(fraction);
}

// A window drag on the curtain's side changes the curtain's window instead of the panel's.
bool ImageViewportWidget::curtainWindowDrag(int dx, int dy)
{
    if (!curtainApplies())
        return false;
    curtain->addToWindow(2.0 * dx, 2.0 * dy);
    rebuildCurtainImage();
    updateCurtainOverlay();
    return true;
}

bool ImageViewportWidget::magnifierHeld() const
{
    return lens->isActive();
}

void ImageViewportWidget::wheelMagnifier(int delta)
{
    turnMagnifier(delta);
}

// The first lesion marker within grab reach: 9 screen pixels, or 0.35 of the marker's radius
// when that is larger.
std::optional<int> ImageViewportWidget::lesionMarkerAt(const QPointF& scenePos) const
{
    const QTransform t = view->transform();
    const double scale = std::max(std::hypot(t.m11(), t.m12()), 1e-6);
    for (const MsLesionMarker& marker : msLesionMarkers()) {
        const double reach = std::max(9.0 / scale, 0.35 * marker.radius);
        if (std::hypot(marker.center.x() - scenePos.x(), marker.center.y() - scenePos.y()) <= reach)
            return marker.lesionId;
    }
    return std::nullopt;
}

bool ImageViewportWidget::stepReconstruction(int step)
{
    if (reconstructionPlane == 0)
        return false;
    stepShownSlice(step);
    return true;
}
