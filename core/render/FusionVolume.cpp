#include "render/FusionVolume.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace render {

namespace {
double dot(const double* a, const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
} // namespace

bool FusionVolumeGeometry::physicalToVoxel(double px, double py, double pz, double& x, double& y, double& z) const
{
    if (!(spacing[0] > 0.0) || !(spacing[1] > 0.0) || !(spacing[2] > 0.0))
        return false;
    const double d[3] = {px - origin[0], py - origin[1], pz - origin[2]};
    x = dot(d, rowDir) / spacing[0];
    y = dot(d, colDir) / spacing[1];
    z = dot(d, sliceDir) / spacing[2];
    return true;
}

void FusionVolumeGeometry::voxelToPhysical(double x, double y, double z, double& px, double& py, double& pz) const
{
    const double a = x * spacing[0], b = y * spacing[1], c = z * spacing[2];
    px = origin[0] + a * rowDir[0] + b * colDir[0] + c * sliceDir[0];
    py = origin[1] + a * rowDir[1] + b * colDir[1] + c * sliceDir[1];
    pz = origin[2] + a * rowDir[2] + b * colDir[2] + c * sliceDir[2];
}

float FusionVolume::samplePhysical(double px, double py, double pz) const
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (!isValid())
        return nan;
    double x = 0.0, y = 0.0, z = 0.0;
    if (!geometry.physicalToVoxel(px, py, pz, x, y, z))
        return nan;
    // Written so that NaN coordinates fail the test too.
    if (!(x >= -0.5 && y >= -0.5 && z >= -0.5 && x <= geometry.width - 0.5 && y <= geometry.height - 0.5
          && z <= geometry.depth - 0.5))
        return nan;
    return sampleTrilinear(x, y, z);
}

float FusionVolume::sampleTrilinear(double x, double y, double z) const
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int w = geometry.width, h = geometry.height, d = geometry.depth;
    if (!isValid() || voxels.size() < size_t(w) * size_t(h) * size_t(d))
        return nan;
    const double fx0 = std::floor(x), fy0 = std::floor(y), fz0 = std::floor(z);
    // Range test in double first, so that far-away or NaN positions never reach the int conversion.
    if (!(fx0 >= -1.0 && fy0 >= -1.0 && fz0 >= -1.0 && fx0 <= w && fy0 <= h && fz0 <= d))
        return nan;
    const int x0 = int(fx0), y0 = int(fy0), z0 = int(fz0);
    const int xa = std::clamp(x0, 0, w - 1), xb = std::clamp(x0 + 1, 0, w - 1);
    const int ya = std::clamp(y0, 0, h - 1), yb = std::clamp(y0 + 1, 0, h - 1);
    const int za = std::clamp(z0, 0, d - 1), zb = std::clamp(z0 + 1, 0, d - 1);
    const double fx = x - x0, fy = y - y0, fz = z - z0;
    auto v = [&](int xi, int yi, int zi) {
        return double(voxels[size_t(xi) + size_t(w) * (size_t(yi) + size_t(h) * size_t(zi))]);
    };
    auto plane = [&](int zi) {
        return (v(xa, yb, zi) * (1.0 - fx) + v(xb, yb, zi) * fx) * fy
            + (v(xa, ya, zi) * (1.0 - fx) + v(xb, ya, zi) * fx) * (1.0 - fy);
    };
    return float(plane(za) * (1.0 - fz) + plane(zb) * fz);
}

} // namespace render
