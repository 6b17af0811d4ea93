// The panel's overlay operations that other windows call: the stack owns the overlays.
#include "viewport/ImageViewportWidget.h"

#include "viewport/OverlayStack.h"

// Hands the panel's overlay calls on to the stack and keeps no overlay state here. Fusion and
// curtain calls go to the stack itself, while lines, labels, contours and lesion marks go one step
// further, to the object its markers() returns. Neither pointer is tested, so both must exist
// before a call that uses them.
void ImageViewportWidget::setFusionOverlay(std::shared_ptr<render::FusionVolume> volume, double centre, double width,
                                           const QString& caption)
{
    overlayStack->setFusion(std::move(volume), centre, width, caption);
}

void ImageViewportWidget::clearFusionOverlay()
{
    overlayStack->clearFusion();
}

bool ImageViewportWidget::hasFusionOverlay() const
{
    return overlayStack->hasFusion();
}

void ImageViewportWidget::setCurtainOverlay(std::shared_ptr<render::FusionVolume> volume, const QString& caption)
{
    // The by-value pointer is handed on with std::move, so volume must not be read after this
    // line.
    overlayStack->setCurtain(std::move(volume), caption);
}

void ImageViewportWidget::clearCurtainOverlay()
{
    overlayStack->clearCurtain();
}

CurtainOverlay* ImageViewportWidget::curtainOverlay() const
{
    return overlayStack->curtain();
}

ViewerMarkers* ImageViewportWidget::viewerMarkers() const
{
    return overlayStack->markers();
}

void ImageViewportWidget::setReferenceLines(const QList<QLineF>& lines)
{
    overlayStack->markers()->setReferenceLines(lines);
}

void ImageViewportWidget::setCursor3DMarker(const std::optional<QPointF>& point)
{
    overlayStack->markers()->setCursor3DMarker(point);
}

void ImageViewportWidget::setVertebraLabels(const QList<LabelledPoint>& labels)
{
    overlayStack->markers()->setVertebraLabels(labels);
}

void ImageViewportWidget::setMsLesionMarkers(const QList<MsLesionMarker>& lesionMarkers)
{
    overlayStack->markers()->setMsLesionMarkers(lesionMarkers);
}

void ImageViewportWidget::setSchemeOverlay(const QList<QLineF>& lines, const QList<LabelledPoint>& labels,
                                           const QList<QPointF>& points)
{
    overlayStack->markers()->setSchemeOverlay(lines, labels, points);
}

void ImageViewportWidget::setAutoDetectedContours(const QList<QPolygonF>& polygons, const QList<QColor>& colours)
{
    overlayStack->markers()->setAutoDetectedContours(polygons, colours);
}

void ImageViewportWidget::clearAutoDetectedContours()
{
    overlayStack->markers()->clearAutoDetectedContours();
}

// Returns a reference, not a copy. lesionMarkerAt walks this list and takes the first hit, so list
// order decides between overlapping marks: at scale 2 a radius of 20 gives a reach of max(4.5, 7)
// = 7.
const QList<ImageViewportWidget::MsLesionMarker>& ImageViewportWidget::msLesionMarkers() const
{
    return overlayStack->markers()->msLesionMarkers();
}
