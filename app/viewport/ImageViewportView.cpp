// The panel's view operations, print selection and geometry; the transform itself is
// PanelViewTransform's, the corner texts PanelCaptions'.
#include "viewport/ImageViewportWidget.h"

#include "render/MprVolume.h"
#include "viewport/PanelCaptions.h"
#include "viewport/PanelGeometry.h"
#include "viewport/PanelViewTransform.h"
#include "viewport/ReconstructionPresenter.h"

#include <QCheckBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>

namespace {

const char* const kFrameIdle = "background: transparent; border: 3px solid transparent;";
const char* const kFrameActive = "background: transparent; border: 3px solid #33aaff;";

} // namespace

void ImageViewportWidget::fitToView()
{
    viewTransform->fit();
}

void ImageViewportWidget::resetZoomToFit()
{
    viewTransform->fit();
}

void ImageViewportWidget::clearViewTransform()
{
    viewTransform->clear();
}

void ImageViewportWidget::rotateView(int degrees)
{
    viewTransform->rotate(degrees);
}

void ImageViewportWidget::flipViewHorizontal()
{
    viewTransform->flipHorizontal();
}

void ImageViewportWidget::flipViewVertical()
{
    viewTransform->flipVertical();
}

void ImageViewportWidget::setActive(bool active)
{
    frameOverlay->raise();
    frameOverlay->setStyleSheet(QString::fromLatin1(active ? kFrameActive : kFrameIdle));
    if (active)
        setFocus();
}

QRectF ImageViewportWidget::visibleImageRectNorm() const
{
    return viewTransform->visibleImageRectNorm();
}

int ImageViewportWidget::imageWidth() const
{
    return parts.imageItem->pixmap().isNull() ? 0 : parts.imageItem->pixmap().width();
}

int ImageViewportWidget::imageHeight() const
{
    return parts.imageItem->pixmap().isNull() ? 0 : parts.imageItem->pixmap().height();
}

void ImageViewportWidget::selectAllInSeries()
{
    for (const db::InstanceRow& r : std::as_const(parts.instances))
        selectedFilePaths.insert(r.filePath);
    if (!parts.instances.isEmpty()) {
        const QSignalBlocker block(parts.selectCheckBox);
        parts.selectCheckBox->setChecked(true);
    }
}

void ImageViewportWidget::deselectAllInSeries()
{
    selectedFilePaths.clear();
    const QSignalBlocker block(parts.selectCheckBox);
    parts.selectCheckBox->setChecked(false);
}

void ImageViewportWidget::setCurrentSliceSelected(bool on)
{
    if (!parts.instances.isEmpty()) {
        const QString path = parts.instances.at(parts.shown.sliceIndex).filePath;
        if (on)
            selectedFilePaths.insert(path);
        else
            selectedFilePaths.remove(path);
    }
    const QSignalBlocker block(parts.selectCheckBox);
    parts.selectCheckBox->setChecked(on);
}

QList<db::InstanceRow> ImageViewportWidget::selectedInstances() const
{
    QList<db::InstanceRow> out;
    for (const db::InstanceRow& r : parts.instances) {
        if (selectedFilePaths.contains(r.filePath))
            out << r;
    }
    return out;
}

void ImageViewportWidget::setTagsDisplayMode(ImageViewportWidget::TagsDisplayMode mode)
{
    parts.tagsHidden = mode == TagsHidden;
    captions->update();
}

std::array<double, 3> ImageViewportWidget::scenePosToPhysical(const QPointF& pixel) const
{
    // Callers check that a row with geometry is shown; an empty panel answers the origin.
    if (parts.instances.isEmpty())
        return {0.0, 0.0, 0.0};
    return panelgeometry::rowPixelToPatient(parts.instances.at(parts.shown.sliceIndex), pixel);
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
