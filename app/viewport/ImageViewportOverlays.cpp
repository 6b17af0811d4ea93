// The panel's fusion and curtain overlays, magnifier lens and the marks the viewer sets.
#include "viewport/ImageViewportWidget.h"

#include "viewport/CurtainOverlay.h"
#include "viewport/FusionOverlay.h"
#include "viewport/Magnifier.h"
#include "viewport/ReconstructionControls.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QMouseEvent>

QImage ImageViewportWidget::applyFusion(const QImage& image) const
{
    if (!fusion->isValid() || instances.isEmpty())
        return image;
    return fusion->apply(image, instances.at(shown.sliceIndex));
}

void ImageViewportWidget::setFusionOverlay(std::shared_ptr<render::FusionVolume> volume, double centre, double width,
                                           const QString& caption)
{
    fusion->set(std::move(volume), centre, width, caption);
    redrawCurrent();
}

void ImageViewportWidget::setFusionOpacity(double opacity)
{
    fusion->setOpacity(opacity);
    if (fusion->isHeld())
        redrawCurrent();
}

void ImageViewportWidget::clearFusionOverlay()
{
    fusion->clear();
    redrawCurrent();
}

double ImageViewportWidget::fusionOpacity() const
{
    return fusion->opacity();
}

QString ImageViewportWidget::fusionCaption() const
{
    return fusion->caption();
}

void ImageViewportWidget::setCurtainOverlay(std::shared_ptr<render::FusionVolume> volume, const QString& caption)
{
    curtain->set(std::move(volume), caption, shown.windowCentre, shown.windowWidth);
    rebuildCurtainImage();
    updateCurtainOverlay();
}

void ImageViewportWidget::clearCurtainOverlay()
{
    curtain->clear();
    if (view->viewport()->cursor().shape() == Qt::SplitHCursor)
        view->viewport()->setCursor(curtain->savedCursorShape);
    updateCurtainOverlay();
}

namespace {

CurtainOverlay::Shown curtainView(const QList<db::InstanceRow>& rows, int index, const QGraphicsPixmapItem* image,
                                  int plane, bool inverted, const QString& description, double centre, double width)
{
    CurtainOverlay::Shown shown;
    shown.row = rows.isEmpty() ? nullptr : &rows.at(index);
    shown.sliceIndex = index;
    shown.pixmapSize = image->pixmap().isNull() ? QSize() : image->pixmap().size();
    shown.planeShown = plane != 0;
    shown.inverted = inverted;
    shown.seriesDescription = description;
    shown.windowCentre = centre;
    shown.windowWidth = width;
    return shown;
}

} // namespace

void ImageViewportWidget::rebuildCurtainImage()
{
    curtain->rebuild(curtainView(instances, shown.sliceIndex, imageItem, reconstructionPlane, inverted,
                                 overlayInfo.seriesDescription, shown.windowCentre, shown.windowWidth));
}

void ImageViewportWidget::updateCurtainOverlay()
{
    CurtainOverlay::Shown now = curtainView(instances, shown.sliceIndex, imageItem, reconstructionPlane, inverted,
                                            overlayInfo.seriesDescription, shown.windowCentre, shown.windowWidth);
    now.captionTop = view->mapToScene(view->viewport()->mapFrom(view, QPoint(0, reconControls->bottom() + 2))).y();
    curtain->update(now);
}

bool ImageViewportWidget::isCurtainActive() const
{
    return curtain->isActive(reconstructionPlane != 0);
}

bool ImageViewportWidget::hasFusionOverlay() const
{
    return fusion->isValid();
}

bool ImageViewportWidget::curtainApplies() const
{
    return curtain->applies(reconstructionPlane != 0);
}

bool ImageViewportWidget::handleCurtainMouse(QEvent* event)
{
    // The divider can be dragged whatever tool is active; any other press picks the side whose
    // window the window tools change, then goes on to the tool.
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = mouse->position().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        if (!isCurtainActive())
            return false;
        if (mouse->button() == Qt::LeftButton && curtain->nearDivider(view, pos)) {
            curtain->dragActive = true;
            curtain->savedCursorShape = view->viewport()->cursor().shape();
            view->viewport()->setCursor(Qt::SplitHCursor);
            return true;
        }
        if (curtain->chooseSide(view->mapToScene(pos).x()))
            updateCurtainOverlay();
        return false;
    }
    case QEvent::MouseMove:
        if (!curtain->dragActive)
            return false;
        curtain->dragTo(view->mapToScene(pos).x());
        updateCurtainOverlay();
        return true;
    case QEvent::MouseButtonRelease:
        if (!curtain->dragActive || mouse->button() != Qt::LeftButton)
            return false;
        curtain->dragActive = false;
        view->viewport()->setCursor(curtain->savedCursorShape);
        return true;
    default:
        return false;
    }
}

void ImageViewportWidget::startMagnifier(const QPoint& viewportPos)
{
    updateMagnifier(viewportPos);
}

void ImageViewportWidget::updateMagnifier(const QPoint& viewportPos)
{
    if (instances.isEmpty())
        return;
    lens->showAt(viewportPos);
}

void ImageViewportWidget::stopMagnifier()
{
    lens->hide();
}

void ImageViewportWidget::turnMagnifier(int wheelDelta)
{
    lens->turn(wheelDelta);
}

void ImageViewportWidget::setReferenceLines(const QList<QLineF>& lines)
{
    markers->setReferenceLines(lines);
}

void ImageViewportWidget::setCursor3DMarker(const std::optional<QPointF>& point)
{
    markers->setCursor3DMarker(point);
}

void ImageViewportWidget::setVertebraLabels(const QList<LabelledPoint>& labels)
{
    markers->setVertebraLabels(labels);
}

void ImageViewportWidget::setMsLesionMarkers(const QList<MsLesionMarker>& lesionMarkers)
{
    markers->setMsLesionMarkers(lesionMarkers);
}

void ImageViewportWidget::setSchemeOverlay(const QList<QLineF>& lines, const QList<LabelledPoint>& labels,
                                           const QList<QPointF>& points)
{
    markers->setSchemeOverlay(lines, labels, points);
}

void ImageViewportWidget::setAutoDetectedContours(const QList<QPolygonF>& polygons, const QList<QColor>& colours)
{
    markers->setAutoDetectedContours(polygons, colours);
}

void ImageViewportWidget::clearAutoDetectedContours()
{
    markers->clearAutoDetectedContours();
}

const QList<ImageViewportWidget::MsLesionMarker>& ImageViewportWidget::msLesionMarkers() const
{
    return markers->msLesionMarkers();
}
