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
    // As a presentation state composes them: the image is stretched to physical aspect, rotated,
    // and the rotated image flipped left to right. The view applies the last call first, so the
    // flip is set before the rotation and the stretch.
    if (parts.shown.flipHorizontal)
        parts.view->scale(-1.0, 1.0);
    if (parts.shown.rotationDegrees != 0)
        parts.view->rotate(parts.shown.rotationDegrees);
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
    fit();
    if (turned)
        turned();
}

void PanelViewTransform::rotate(int degrees)
{
    // The picture turns as seen on screen: behind the flip, a clockwise turn of the screen is a
    // counter-clockwise turn of the image.
    const int turn = parts.shown.flipHorizontal ? -degrees : degrees;
    parts.shown.rotationDegrees = ((parts.shown.rotationDegrees + turn) % 360 + 360) % 360;
    fit();
    if (turned)
        turned();
    if (userChanged)
        userChanged();
}

void PanelViewTransform::flipHorizontal()
{
    parts.shown.flipHorizontal = !parts.shown.flipHorizontal;
    fit();
    if (turned)
        turned();
    if (userChanged)
        userChanged();
}

void PanelViewTransform::flipVertical()
{
    // Top to bottom on screen is left to right after a half turn: the state keeps one flip.
    parts.shown.flipHorizontal = !parts.shown.flipHorizontal;
    parts.shown.rotationDegrees = (parts.shown.rotationDegrees + 180) % 360;
    fit();
    if (turned)
        turned();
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
