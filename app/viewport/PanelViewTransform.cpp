#include "viewport/PanelViewTransform.h"

#include "viewport/MeasurementGeometry.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsView>

#include <algorithm>
#include <cmath>

PanelViewTransform::PanelViewTransform(PanelParts& panelParts, std::function<bool()> planeIsShown)
    : parts(panelParts), planeShown(std::move(planeIsShown))
{
}

double PanelViewTransform::fitWithPixelAspect()
{
    parts.view->resetTransform();
    const double aspect = !planeShown() && !parts.instances.isEmpty()
        ? measuregeom::pixelAspect(parts.instances.at(std::clamp(parts.shown.sliceIndex, 0, int(parts.instances.size()) - 1)))
        : 1.0;
    const QRectF picture = parts.imageItem->sceneBoundingRect();
    if (std::abs(aspect - 1.0) < 1e-6 || picture.isEmpty()) {
        parts.view->fitInView(parts.imageItem, Qt::KeepAspectRatio);
        return 1.0;
    }
    // As fitInView, with the picture's height taken at its physical size.
    const QRectF room = QRectF(parts.view->viewport()->rect()).adjusted(2, 2, -2, -2);
    if (room.isEmpty())
        return aspect;
    const double k = std::min(room.width() / picture.width(), room.height() / (picture.height() * aspect));
    parts.view->setTransform(QTransform::fromScale(k, k));
    return aspect;
}

void PanelViewTransform::fitImageOnly()
{
    const double aspect = fitWithPixelAspect();
    if (aspect != 1.0) {
        parts.view->scale(1.0, aspect);
        parts.view->centerOn(parts.imageItem);
    }
    parts.shown.userViewChanged = false;
    keepScrollBarsOff();
}

void PanelViewTransform::fit()
{
    if (parts.imageItem->pixmap().isNull())
        return;
    const double aspect = fitWithPixelAspect();
    // The image is stretched to physical aspect, flipped, and the flipped image rotated: the view
    // applies the last call first, so the rotation is set before the flip and the stretch.
    if (parts.shown.rotationDegrees != 0)
        parts.view->rotate(parts.shown.rotationDegrees);
    if (parts.shown.flipHorizontal || parts.shown.flipVertical)
        parts.view->scale(parts.shown.flipHorizontal ? -1.0 : 1.0, parts.shown.flipVertical ? -1.0 : 1.0);
    if (aspect != 1.0)
        parts.view->scale(1.0, aspect);
    parts.view->centerOn(parts.imageItem);
    parts.shown.userViewChanged = false;
    keepScrollBarsOff();
}

void PanelViewTransform::clear()
{
    parts.shown.rotationDegrees = 0;
    parts.shown.flipHorizontal = false;
    parts.shown.flipVertical = false;
    fit();
}

void PanelViewTransform::rotate(int degrees)
{
    parts.shown.rotationDegrees = ((parts.shown.rotationDegrees + degrees) % 360 + 360) % 360;
    fit();
    if (userChanged)
        userChanged();
}

void PanelViewTransform::flipHorizontal()
{
    parts.shown.flipHorizontal = !parts.shown.flipHorizontal;
    fit();
    if (userChanged)
        userChanged();
}

void PanelViewTransform::flipVertical()
{
    parts.shown.flipVertical = !parts.shown.flipVertical;
    fit();
    if (userChanged)
        userChanged();
}

void PanelViewTransform::zoomBy(double factor)
{
    parts.view->scale(factor, factor);
    parts.shown.userViewChanged = true;
    keepScrollBarsOff();
    if (userChanged)
        userChanged();
}

void PanelViewTransform::keepScrollBarsOff()
{
    parts.view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    parts.view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QRectF PanelViewTransform::visibleImageRectNorm() const
{
    const QRectF whole(0, 0, 1, 1);
    const QPixmap picture = parts.imageItem->pixmap();
    const int w = picture.isNull() ? 0 : picture.width();
    const int h = picture.isNull() ? 0 : picture.height();
    if (!parts.shown.userViewChanged || w <= 0 || h <= 0)
        return whole;
    const QRectF visible = parts.view->mapToScene(parts.view->viewport()->rect()).boundingRect().intersected(QRectF(0, 0, w, h));
    if (visible.isEmpty())
        return whole;
    return QRectF(visible.left() / w, visible.top() / h, visible.width() / w, visible.height() / h);
}
