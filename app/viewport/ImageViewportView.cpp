// The panel's frame, corner-text mode and pixel/patient mapping; the transform itself is
// PanelViewTransform's, the corner texts PanelCaptions'.
#include "viewport/ImageViewportWidget.h"

#include "render/MprVolume.h"
#include "viewport/PanelCaptions.h"
#include "viewport/PanelGeometry.h"
#include "viewport/ReconstructionPresenter.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsView>

namespace {

const char* const kFrameIdle = "background: transparent; border: 3px solid transparent;";
const char* const kFrameActive = "background: transparent; border: 3px solid #33aaff;";

} // namespace

void ImageViewportWidget::setActive(bool active)
{
    frameOverlay->raise();
    frameOverlay->setStyleSheet(QString::fromLatin1(active ? kFrameActive : kFrameIdle));
    if (active)
        setFocus();
}

int ImageViewportWidget::imageWidth() const
{
    return parts.imageItem->pixmap().isNull() ? 0 : parts.imageItem->pixmap().width();
}

int ImageViewportWidget::imageHeight() const
{
    return parts.imageItem->pixmap().isNull() ? 0 : parts.imageItem->pixmap().height();
}

void ImageViewportWidget::setTagsDisplayMode(ImageViewportWidget::TagsDisplayMode mode)
{
    parts.tagsHidden = mode == TagsHidden;
    captions->update();
}

std::optional<QVector3D> ImageViewportWidget::imagePixelToPhysical(const QPointF& pixel) const
{
    const panelgeometry::Shown picture{&parts.instances, parts.shown.sliceIndex, imageWidth(), imageHeight(),
                                       planes->plane(), planes->slice(), planes->volume()};
    return panelgeometry::imagePixelToPhysical(picture, pixel);
}

std::optional<QPointF> ImageViewportWidget::physicalToImagePixel(const QVector3D& point, double toleranceMm) const
{
    const panelgeometry::Shown picture{&parts.instances, parts.shown.sliceIndex, imageWidth(), imageHeight(),
                                       planes->plane(), planes->slice(), planes->volume()};
    return panelgeometry::physicalToImagePixel(picture, point, toleranceMm);
}
