#include "render/MprVolume.h"

#include <cmath>
#include <limits>

namespace render {

float MprVolume::sampleTrilinear(double x, double y, double z) const
{
    const int x0 = int(std::floor(x));
    const int y0 = int(std::floor(y));
    const int z0 = int(std::floor(z));
    const float fx = float(x - x0);
    const float fy = float(y - y0);
    const float fz = float(z - z0);
    const float c000 = valueAt(x0, y0, z0), c100 = valueAt(x0 + 1, y0, z0);
    const float c010 = valueAt(x0, y0 + 1, z0), c110 = valueAt(x0 + 1, y0 + 1, z0);
    const float c001 = valueAt(x0, y0, z0 + 1), c101 = valueAt(x0 + 1, y0, z0 + 1);
    const float c011 = valueAt(x0, y0 + 1, z0 + 1), c111 = valueAt(x0 + 1, y0 + 1, z0 + 1);
    const float a00 = c000 * (1.0f - fx) + c100 * fx;
    const float a10 = c010 * (1.0f - fx) + c110 * fx;
    const float a01 = c001 * (1.0f - fx) + c101 * fx;
    const float a11 = c011 * (1.0f - fx) + c111 * fx;
    const float b0 = a00 * (1.0f - fy) + a10 * fy;
    const float b1 = a01 * (1.0f - fy) + a11 * fy;
    return b0 * (1.0f - fz) + b1 * fz;
}

QVector3D MprVolume::voxelToPatient(double x, double y, double z) const
{
    return origin + float(x) * rowStep + float(y) * colStep + float(z) * sliceStep;
}

std::optional<QVector3D> MprVolume::patientToVoxel(const QVector3D& point) const
{
    if (!hasPatientGeometry)
        return std::nullopt;
    const QVector3D d = point - origin;
    const QVector3D& r = rowStep;
    const QVector3D& c = colStep;
    const QVector3D& s = sliceStep;
    const QVector3D cs = QVector3D::crossProduct(c, s);
    const double det = double(QVector3D::dotProduct(r, cs));
    if (std::abs(det) < 1e-9)
        return std::nullopt;
    const float vx = float(double(QVector3D::dotProduct(cs, d)) / det);
    const float vy = float(double(QVector3D::dotProduct(r, QVector3D::crossProduct(d, s))) / det);
    const float vz = float(double(QVector3D::dotProduct(r, QVector3D::crossProduct(c, d))) / det);
    return QVector3D(vx, vy, vz);
}

MprVolume MprVolume::fromComputedVoxels(const MprVolume& source, std::vector<float> voxels)
{
    const size_t expected = size_t(std::max(source.width, 0)) * size_t(std::max(source.height, 0))
        * size_t(std::max(source.depth, 0));
    if (voxels.size() != expected)
        return MprVolume();
    MprVolume v;
    v.width = source.width;
    v.height = source.height;
    v.depth = source.depth;
    v.spacingX = source.spacingX;
    v.spacingY = source.spacingY;
    v.spacingZ = source.spacingZ;
    v.hasPatientGeometry = source.hasPatientGeometry;
    v.origin = source.origin;
    v.rowStep = source.rowStep;
    v.colStep = source.colStep;
    v.sliceStep = source.sliceStep;
    float lo = std::numeric_limits<float>::max();
    float hi = -std::numeric_limits<float>::max();
    for (float f : voxels) {
        lo = std::min(lo, f);
        hi = std::max(hi, f);
    }
    v.minValue = lo;
    v.maxValue = hi;
    v.generation = nextGeneration();
    v.voxels = std::move(voxels);
    return v;
}

} // namespace render
