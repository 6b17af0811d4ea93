#include "render/VolumeRenderer.h"

#include "render/VolumeRendererInternal.h"
#include "render/voxel.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

// The ray caster's units: this one sets up the camera and picks the walk; the composite walk,
// the projection walks and the transfer lookup with its empty-space skipping live beside it
// (VolumeRenderer*.cpp), and the outside-body mask with the other segmentation in analysis/.

namespace render {

QImage VolumeCrop::maskFromOutline(const QPolygonF& outline, int side)
{
    QImage mask(side, side, QImage::Format_Grayscale8);
    mask.fill(Qt::white);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPolygon(outline, Qt::OddEvenFill);
    return mask;
}

namespace raycast {

namespace {

constexpr int kMaxImageSize = 16384;

// A volume whose voxel array matches its size; anything else is drawn black.
bool volumeUsable(const MprVolume& v)
{
    if (!v.isValid())
        return false;
    const size_t n = size_t(v.width) * size_t(v.height) * size_t(v.depth);
    return v.isInteger() ? v.codes.size() == n && v.voxels.empty() : v.voxels.size() == n;
}

} // namespace

// Camera, extents and step length; false when nothing can be drawn.
bool setUpFrame(const MprVolume& vol, const VolumeRenderParams& params, Frame& fr)
{
    fr.size = std::max(params.imageSize, 32);
    if (!vol.isValid() || !voxel::spacingUsable(vol.spacingX) || !voxel::spacingUsable(vol.spacingY)
        || !voxel::spacingUsable(vol.spacingZ))
        return false;
    fr.w = vol.width;
    fr.h = vol.height;
    fr.d = vol.depth;
    fr.sx = vol.spacingX;
    fr.sy = vol.spacingY;
    fr.sz = vol.spacingZ;
    const double ex = vol.width * vol.spacingX;
    const double ey = vol.height * vol.spacingY;
    const double ez = vol.depth * vol.spacingZ;
    const double r = 0.5 * std::sqrt(ex * ex + ey * ey + ez * ez);
    if (!(r > 0.0) || !std::isfinite(r))
        return false;
    fr.forward = params.rotation.rotatedVector(QVector3D(0, 0, 1)).normalized();
    const QVector3D u0 = params.rotation.rotatedVector(QVector3D(0, -1, 0));
    fr.right = QVector3D::crossProduct(fr.forward, u0).normalized();
    fr.up = QVector3D::crossProduct(fr.right, fr.forward).normalized();
    fr.centre = QVector3D(float(ex / 2), float(ey / 2), float(ez / 2)) + float(params.panX) * fr.right
        + float(params.panY) * fr.up;
    fr.halfExtent = std::max(params.zoom, 0.1) * r;
    fr.rayStart = -1.2 * r;
    fr.rayLength = 2.4 * r;
    int steps = std::max(params.steps, 16);
    if (params.highQuality) {
        const double smallest = std::min({vol.spacingX, vol.spacingY, vol.spacingZ});
        const double autoSteps = std::min(std::ceil(fr.rayLength / std::max(0.7 * smallest, 0.2)), 450.0);
        steps = std::max(steps, int(autoSteps));
    }
    fr.steps = steps;
    fr.stepLength = fr.rayLength / std::max(steps - 1, 1);
    fr.opacityExponent = 2.0 * fr.stepLength;
    return true;
}

} // namespace raycast

int VolumeRenderer::effectiveSteps(const MprVolume& volume, const VolumeRenderParams& params)
{
    raycast::Frame fr;
    if (!raycast::setUpFrame(volume, params, fr))
        return std::max(params.steps, 16);
    return fr.steps;
}

QImage VolumeRenderer::render(const MprVolume& volume, const VolumeRenderParams& params)
{
    using namespace raycast;
    const int size = std::max(params.imageSize, 32);
    if (size > kMaxImageSize)
        return QImage(); // refused rather than committing gigabytes to one picture
    QImage image(size, size, QImage::Format_RGB888);
    if (image.isNull())
        return image; // could not be allocated: nothing is drawn into it
    image.fill(Qt::black);

    Frame fr;
    if (!volumeUsable(volume) || !setUpFrame(volume, params, fr))
        return image;
    uchar* bits = image.bits();
    const qsizetype bpl = image.bytesPerLine();
    if (params.compositeMode != 1)
        renderProjection(volume, fr, params, bits, bpl);
    else
        renderComposite(volume, fr, params, bits, bpl);
    return image;
}

} // namespace render
