#include "analysis/LumenVolume.h"

#include "render/MprVolume.h"
#include "render/voxel.h"

#include <cmath>

namespace analysis {

LumenVolume LumenVolume::fromMpr(const render::MprVolume& volume)
{
    LumenVolume v;
    if (volume.isInteger()) {
        v.codes = volume.codes.data();
        v.codeOffset = volume.codeOffset;
        v.voxelCount = volume.codes.size();
    } else {
        v.voxels = volume.voxels.empty() ? nullptr : volume.voxels.data();
        v.voxelCount = volume.voxels.size();
    }
    v.width = volume.width;
    v.height = volume.height;
    v.depth = volume.depth;
    v.spacing = {volume.spacingX, volume.spacingY, volume.spacingZ};
    v.generation = volume.generation;
    if (volume.hasPatientGeometry) {
        const auto d3 = [](const QVector3D& q) {
            return std::array<double, 3>{double(q.x()), double(q.y()), double(q.z())};
        };
        v.origin = d3(volume.origin);
        v.rowStep = d3(volume.rowStep);
        v.colStep = d3(volume.colStep);
        v.sliceStep = d3(volume.sliceStep);
    } else {
        v.rowStep = {volume.spacingX, 0.0, 0.0};
        v.colStep = {0.0, volume.spacingY, 0.0};
        v.sliceStep = {0.0, 0.0, volume.spacingZ};
    }
    return v;
}

bool LumenVolume::physicalToVoxel(double px, double py, double pz, double& x, double& y,
                                  double& z) const
{
    using render::voxel::cross;
    using render::voxel::dot;
    using V3 = render::voxel::Vec3;
    if (!(spacing[0] > 0.0) || !(spacing[1] > 0.0) || !(spacing[2] > 0.0))
        return false;
    const V3 d{px - origin[0], py - origin[1], pz - origin[2]};
    if (projectOnAxes) {
        x = dot(d, rowStep) / (spacing[0] * spacing[0]);
        y = dot(d, colStep) / (spacing[1] * spacing[1]);
        z = dot(d, sliceStep) / (spacing[2] * spacing[2]);
        return true;
    }
    // Cramer's rule, so that non-orthogonal (tilted) stacks invert exactly as well.
    const V3 cs = cross(colStep, sliceStep);
    const double det = dot(rowStep, cs);
    if (!std::isfinite(det) || std::abs(det) < 1e-9)
        return false;
    const double rx = dot(cs, d) / det;
    const double ry = dot(rowStep, cross(d, sliceStep)) / det;
    const double rz = dot(rowStep, cross(colStep, d)) / det;
    x = rx;
    y = ry;
    z = rz;
    return true;
}

std::array<double, 3> LumenVolume::voxelToPhysical(double x, double y, double z) const
{
    return {origin[0] + x * rowStep[0] + y * colStep[0] + z * sliceStep[0],
            origin[1] + x * rowStep[1] + y * colStep[1] + z * sliceStep[1],
            origin[2] + x * rowStep[2] + y * colStep[2] + z * sliceStep[2]};
}

} // namespace analysis
