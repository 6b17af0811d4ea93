#include "render/FusionVolume.h"

#include <cmath>

// Nearest-voxel look-ups of the vessel tracer, kept apart from the sampling code.
namespace render {

float FusionVolume::nearestVoxelValue(double x, double y, double z) const
{
    const double rx = std::round(x), ry = std::round(y), rz = std::round(z);
    if (!(rx >= 0.0 && ry >= 0.0 && rz >= 0.0 && rx < geometry.width && ry < geometry.height
          && rz < geometry.depth))
        return -3000.0f;
    const size_t index = size_t(rx) + size_t(geometry.width) * (size_t(ry) + size_t(geometry.height) * size_t(rz));
    return index < voxels.size() ? voxels[index] : -3000.0f;
}

float FusionVolume::nearestVoxelValueAt(const std::array<double, 3>& point) const
{
    double x = 0, y = 0, z = 0;
    if (!geometry.physicalToVoxel(point[0], point[1], point[2], x, y, z))
        return -3000.0f;
    return nearestVoxelValue(x, y, z);
}

} // namespace render
