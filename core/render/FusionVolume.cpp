#include "render/FusionVolume.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace render {

bool FusionVolumeGeometry::physicalToVoxel(double px, double py, double pz, double& x, double& y,
                                           double& z) const
{
    if (spacing[0] <= 0.0 || spacing[1] <= 0.0 || spacing[2] <= 0.0)
        return false;
    const double dx = px - origin[0], dy = py - origin[1], dz = pz - origin[2];
    x = (dx * rowDir[0] + dy * rowDir[1] + dz * rowDir[2]) / spacing[0];
    y = (dx * colDir[0] + dy * colDir[1] + dz * colDir[2]) / spacing[1];
    z = (dx * sliceDir[0] + dy * sliceDir[1] + dz * sliceDir[2]) / spacing[2];
    return true;
}

void FusionVolumeGeometry::voxelToPhysical(double x, double y, double z, double& px, double& py,
                                           double& pz) const
{
    const double sx = x * spacing[0], sy = y * spacing[1], sz = z * spacing[2];
    px = origin[0] + sx * rowDir[0] + sy * colDir[0] + sz * sliceDir[0];
    py = origin[1] + sx * rowDir[1] + sy * colDir[1] + sz * sliceDir[1];
    pz = origin[2] + sx * rowDir[2] + sy * colDir[2] + sz * sliceDir[2];
}

float FusionVolume::samplePhysical(double px, double py, double pz) const
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (!isValid())
        return nan;
    double x = 0, y = 0, z = 0;
    if (!geometry.physicalToVoxel(px, py, pz, x, y, z))
        return nan;
    // Written so that NaN coordinates fail too.
    if (!(x >= -0.5 && y >= -0.5 && z >= -0.5 && x <= geometry.width - 0.5
          && y <= geometry.height - 0.5 && z <= geometry.depth - 0.5))
        return nan;
    return sampleTrilinear(x, y, z);
}

float FusionVolume::sampleTrilinear(double x, double y, double z) const
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int w = geometry.width, h = geometry.height, d = geometry.depth;
    if (w <= 0 || h <= 0 || d <= 0 || voxels.size() != size_t(w) * size_t(h) * size_t(d))
        return nan;
    const double fx0 = std::floor(x), fy0 = std::floor(y), fz0 = std::floor(z);
    // Range test in double before the integer conversion: far-away or NaN points must not overflow.
    if (!(fx0 >= -1.0 && fy0 >= -1.0 && fz0 >= -1.0 && fx0 <= w && fy0 <= h && fz0 <= d))
        return nan;
    const int x0 = int(fx0), y0 = int(fy0), z0 = int(fz0);
    const double fx = x - x0, fy = y - y0, fz = z - z0;
    const int xa = std::clamp(x0, 0, w - 1), xb = std::clamp(x0 + 1, 0, w - 1);
    const int ya = std::clamp(y0, 0, h - 1), yb = std::clamp(y0 + 1, 0, h - 1);
    const int za = std::clamp(z0, 0, d - 1), zb = std::clamp(z0 + 1, 0, d - 1);
    const size_t plane = size_t(w) * size_t(h);
    auto v = [&](int xi, int yi, int zi) -> double {
        return voxels[size_t(xi) + size_t(w) * size_t(yi) + plane * size_t(zi)];
    };
    const double s0 = (v(xa, yb, za) * (1 - fx) + v(xb, yb, za) * fx) * fy
        + (v(xa, ya, za) * (1 - fx) + v(xb, ya, za) * fx) * (1 - fy);
    const double s1 = (v(xa, yb, zb) * (1 - fx) + v(xb, yb, zb) * fx) * fy
        + (v(xa, ya, zb) * (1 - fx) + v(xb, ya, zb) * fx) * (1 - fy);
    return float(s0 * (1 - fz) + s1 * fz);
}

} // namespace render
