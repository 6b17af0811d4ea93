/*
 * Converts between pixels of the picture on screen and patient millimetres, for source slices and
 * for reconstruction planes. Both mappings first need a current row, then branch on the plane: a
 * source slice uses the plane derived from its row, a reconstruction goes through the voxel
 * coordinates of the volume. The two directions undo each other, so a change to one formula needs
 * the matching change in the other. Nothing is kept between calls, and a missing row, geometry or
 * volume makes these mappings return empty.
 */
#include "viewport/PanelGeometry.h"

#include "render/ImageSlicePlane.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace panelgeometry {

namespace {

const db::InstanceRow* currentRow(const Shown& shown)
{
    if (!shown.rows || shown.rows->isEmpty() || shown.currentIndex < 0 || shown.currentIndex >= shown.rows->size())
        return nullptr;
    return &shown.rows->at(shown.currentIndex);
}

// The plane of the source slice on screen, when its file gives one.
std::optional<ImageSlicePlane> sourcePlane(const db::InstanceRow& row, const Shown& shown)
{
    if (!row.hasSpatialInfo)
        return std::nullopt;
    const ImageSlicePlane s = slicePlaneFromInstance(row, shown.imageWidth, shown.imageHeight);
    if (!s.valid)
        return std::nullopt;
    return s;
}

} // namespace

// Position plus spacing times cosines: with position (10, 20, 30), spacing 0.5 both ways, row
// cosines (1, 0, 0) and column cosines (0, 1, 0), pixel (4, 6) gives (12, 23, 30). hasSpatialInfo
// is not looked at here.
std::array<double, 3> rowPixelToPatient(const db::InstanceRow& r, const QPointF& pixel)
{
    const double a = (r.pixelSpacingX > 0.0 ? r.pixelSpacingX : 1.0) * pixel.x();
    const double b = (r.pixelSpacingY > 0.0 ? r.pixelSpacingY : 1.0) * pixel.y();
    return {r.imagePositionX + a * r.orientationRowX + b * r.orientationColX,
            r.imagePositionY + a * r.orientationRowY + b * r.orientationColY,
            r.imagePositionZ + a * r.orientationRowZ + b * r.orientationColZ};
}

std::optional<QVector3D> imagePixelToPhysical(const Shown& shown, const QPointF& p)
{
    // A current row is needed even for a reconstruction, whose mapping then reads only the volume.
    const db::InstanceRow* row = currentRow(shown);
    if (!row)
        return std::nullopt;
    if (shown.plane == 0) {
        const std::optional<ImageSlicePlane> plane = sourcePlane(*row, shown);
        if (!plane)
            return std::nullopt;
        const ImageSlicePlane& s = *plane;
        return s.origin + s.rowDirection * float(s.spacingX * p.x()) + s.columnDirection * float(s.spacingY * p.y());
    }
    const render::MprVolume* v = shown.volume;
    if (!v || !v->hasPatientGeometry)
        return std::nullopt;
    const double W = std::max(1, shown.imageWidth);
    const double H = std::max(1, shown.imageHeight);
    const double k = shown.reconstructionSlice;
    // Example for the z formula with 4 voxels in depth on 8 picture rows: row 0 gives z = 3.25 and
    // row 7 gives z = -0.25, so the highest slices are at the top and edge pixels can fall just
    // outside the voxel centres.
    const double w = v->width, h = v->height, d = v->depth;
    // Pixel centres sit on voxel centres whatever the picture's scale; higher z is higher up.
    const double zFromRow = (d - 1) - (d * (p.y() + 0.5) / H - 0.5);
    switch (shown.plane) {
    case 1:
        return v->voxelToPatient(k, h * (p.x() + 0.5) / W - 0.5, zFromRow);
    case 2:
        return v->voxelToPatient(w * (p.x() + 0.5) / W - 0.5, k, zFromRow);
    case 3:
        return v->voxelToPatient(w * (p.x() + 0.5) / W - 0.5, h * (p.y() + 0.5) / H - 0.5, k);
    default:
        return std::nullopt;
    }
}

std::optional<QPointF> physicalToImagePixel(const Shown& shown, const QVector3D& point, double tolerance)
{
    const db::InstanceRow* row = currentRow(shown);
    if (!row)
        return std::nullopt;
    if (shown.plane == 0) {
        const std::optional<ImageSlicePlane> plane = sourcePlane(*row, shown);
        if (!plane)
            return std::nullopt;
        const ImageSlicePlane& s = *plane;
        const QVector3D d = point - s.origin;
        // Distance from the slice along its normal. The pixel returned is not clamped, so it may
        // lie outside the picture.
        if (std::abs(double(QVector3D::dotProduct(s.normal, d))) > tolerance)
            return std::nullopt;
        return QPointF(QVector3D::dotProduct(s.rowDirection, d) / s.spacingX,
                       QVector3D::dotProduct(s.columnDirection, d) / s.spacingY);
    }
    const render::MprVolume* vol = shown.volume;
    if (!vol)
        return std::nullopt;
    const auto voxel = vol->patientToVoxel(point);
    if (!voxel)
        return std::nullopt;
    const QVector3D v = *voxel;
    const double W = shown.imageWidth, H = shown.imageHeight;
    const double k = shown.reconstructionSlice;
    // The volume sizes are the divisors in this direction, so they are kept at 1 or more; the
    // picture size only multiplies.
    const double w = std::max(1, vol->width), h = std::max(1, vol->height), d = std::max(1, vol->depth);
    const double yFromZ = ((vol->depth - 1) - v.z() + 0.5) * H / d - 0.5;
    switch (shown.plane) {
    case 1:
        // Voxels off the shown slice times the voxel step give millimetres: 2 voxels at a 0.5 mm
        // step are 1 mm, which is compared with tolerance.
        if (std::abs(v.x() - k) * vol->rowStep.length() > tolerance)
            return std::nullopt;
        return QPointF((v.y() + 0.5) * W / h - 0.5, yFromZ);
    case 2:
        if (std::abs(v.y() - k) * vol->colStep.length() > tolerance)
            return std::nullopt;
        return QPointF((v.x() + 0.5) * W / w - 0.5, yFromZ);
    case 3:
        if (std::abs(v.z() - k) * vol->sliceStep.length() > tolerance)
            return std::nullopt;
        return QPointF((v.x() + 0.5) * W / w - 0.5, (v.y() + 0.5) * H / h - 0.5);
    default:
        return std::nullopt;
    }
}

int reconstructionAxisSize(int plane, const render::MprVolume* volume)
{
    if (!volume)
        return 0;
    switch (plane) {
    case 1: return volume->width;
    case 2: return volume->height;
    case 3: return volume->depth;
    default: return 0;
    }
}

} // namespace panelgeometry
