#include "analysis/SuvRegionStats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace analysis {

SuvRegionStats suvRegionStats(const SuvVolume& v, const std::vector<uint8_t>& mask, double radius)
{
    SuvRegionStats stats;
    const size_t total = size_t(v.width) * size_t(v.height) * size_t(v.depth);
    if (total == 0 || v.values.size() != total || mask.size() != total || !(v.spacingX > 0 && v.spacingY > 0 && v.spacingZ > 0))
        return stats;

    // The sphere's voxel offsets once, from the anisotropic spacing.
    struct Offset {
        int dx, dy, dz;
    };
    std::vector<Offset> sphere;
    const int rx = int(std::floor(radius / v.spacingX)), ry = int(std::floor(radius / v.spacingY)),
              rz = int(std::floor(radius / v.spacingZ));
    for (int dz = -rz; dz <= rz; ++dz)
        for (int dy = -ry; dy <= ry; ++dy)
            for (int dx = -rx; dx <= rx; ++dx) {
                const double x = dx * v.spacingX, y = dy * v.spacingY, z = dz * v.spacingZ;
                if (x * x + y * y + z * z <= radius * radius + 1e-9)
                    sphere.push_back({dx, dy, dz});
            }

    double sum = 0.0;
    stats.max = -std::numeric_limits<double>::infinity();
    stats.peak = -std::numeric_limits<double>::infinity();
    for (int z = 0; z < v.depth; ++z)
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x) {
                const size_t at = size_t(x) + size_t(v.width) * (size_t(y) + size_t(v.height) * size_t(z));
                if (!mask[at])
                    continue;
                const double value = v.values[at];
                ++stats.count;
                sum += value;
                stats.max = std::max(stats.max, value);
                double sphereSum = 0.0;
                int inside = 0;
                for (const Offset& o : sphere) {
                    const int sx = x + o.dx, sy = y + o.dy, sz = z + o.dz;
                    if (sx < 0 || sy < 0 || sz < 0 || sx >= v.width || sy >= v.height || sz >= v.depth)
                        continue;
                    sphereSum += v.values[size_t(sx) + size_t(v.width) * (size_t(sy) + size_t(v.height) * size_t(sz))];
                    ++inside;
                }
                const double mean = sphereSum / inside; // the centre itself is always inside
                if (mean > stats.peak) {
                    stats.peak = mean;
                    stats.peakX = x;
                    stats.peakY = y;
                    stats.peakZ = z;
                }
            }
    if (stats.count == 0)
        return SuvRegionStats();
    stats.mean = sum / stats.count;
    stats.volumeMl = stats.count * v.spacingX * v.spacingY * v.spacingZ / 1000.0;
    return stats;
}

} // namespace analysis
