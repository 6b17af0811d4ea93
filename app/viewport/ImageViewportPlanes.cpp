// The panel's side of its reconstruction planes: the one rule that every slice request goes to
// whatever the panel shows, source slices or the presenter's plane; and where the picture on
// screen lies in patient space, for the segmentation drawn over it.
#include "viewport/ImageViewportWidget.h"

#include "render/ImageSlicePlane.h"
#include "viewport/ReconstructionPresenter.h"

#include <QGraphicsPixmapItem>

#include <algorithm>
#include <cmath>

int ImageViewportWidget::currentSliceIndex() const
{
    return planes->plane() != 0 ? planes->slice() : parts.shown.sliceIndex;
}

int ImageViewportWidget::shownSliceCount() const
{
    return planes->plane() != 0 ? planes->axisSize() : int(parts.instances.size());
}

void ImageViewportWidget::stepShownSlice(int delta)
{
    if (!parts.instances.isEmpty())
        showSlice(currentSliceIndex() + delta);
}

bool ImageViewportWidget::showSliceThrough(const QVector3D& point)
{
    if (parts.instances.isEmpty())
        return false;
    if (planes->plane() != 0) {
        const std::optional<int> k = planes->sliceThrough(point);
        if (!k)
            return false;
        showSlice(*k);
        return true;
    }
    int best = -1;
    double bestDistance = 0.0;
    double tolerance = 0.0;
    for (int i = 0; i < parts.instances.size(); ++i) {
        const db::InstanceRow& row = parts.instances.at(i);
        const ImageSlicePlane plane = slicePlaneFromInstance(row, 1, 1);
        if (!row.hasSpatialInfo || !plane.valid)
            continue;
        const double d = std::abs(double(QVector3D::dotProduct(plane.normal, point - plane.origin)));
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
            tolerance = std::max(row.sliceThickness, 1.0);
        }
    }
    if (best < 0 || bestDistance > tolerance)
        return false;
    showSlice(best);
    return true;
}

std::optional<ImageSlicePlane> ImageViewportWidget::shownSlicePlane() const
{
    const int w = imageWidth();
    const int h = imageHeight();
    if (parts.instances.isEmpty() || w <= 0 || h <= 0)
        return std::nullopt;
    if (planes->plane() == 0) {
        const ImageSlicePlane plane = slicePlaneFromInstance(parts.instances.at(parts.shown.sliceIndex), w, h);
        return plane.valid ? std::optional<ImageSlicePlane>(plane) : std::nullopt;
    }
    // A plane's picture is the volume resampled to physical aspect: its axes come from the same
    // mapping the panel uses for every pixel.
    const auto o = imagePixelToPhysical(QPointF(0, 0));
    const auto x = imagePixelToPhysical(QPointF(1, 0));
    const auto y = imagePixelToPhysical(QPointF(0, 1));
    if (!o || !x || !y)
        return std::nullopt;
    ImageSlicePlane plane;
    plane.origin = *o;
    plane.rowDirection = (*x - *o).normalized();
    plane.columnDirection = (*y - *o).normalized();
    plane.normal = QVector3D::crossProduct(plane.rowDirection, plane.columnDirection).normalized();
    plane.spacingX = (*x - *o).length();
    plane.spacingY = (*y - *o).length();
    plane.width = w;
    plane.height = h;
    plane.valid = plane.spacingX > 0 && plane.spacingY > 0 && !plane.normal.isNull();
    return plane.valid ? std::optional<ImageSlicePlane>(plane) : std::nullopt;
}

SegmentationOverlayItem::Shown ImageViewportWidget::segmentationShown() const
{
    SegmentationOverlayItem::Shown shown;
    const db::InstanceRow* row = parts.shownRow();
    if (!row || parts.imageItem->pixmap().isNull())
        return shown;
    shown.frameOfReferenceUid = row->frameOfReferenceUid;
    shown.seriesUid = parts.overlayInfo.seriesInstanceUid;
    if (planes->plane() == 0) {
        render::PlaneSampling plane;
        if (render::planeOfRow(*row, imageWidth(), imageHeight(), &plane))
            shown.plane = plane;
        return shown;
    }
    // A reconstruction plane: its pixels' places from the same mapping the panel's tools use.
    const std::optional<ImageSlicePlane> p = shownSlicePlane();
    if (!p)
        return shown;
    render::PlaneSampling plane;
    const QVector3D across = p->rowDirection * float(p->spacingX);
    const QVector3D down = p->columnDirection * float(p->spacingY);
    for (int k = 0; k < 3; ++k) {
        plane.origin[k] = double(p->origin[k]);
        plane.rowStep[k] = double(across[k]);
        plane.columnStep[k] = double(down[k]);
    }
    plane.width = p->width;
    plane.height = p->height;
    shown.plane = plane;
    return shown;
}
