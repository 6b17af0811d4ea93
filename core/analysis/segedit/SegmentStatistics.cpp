#include "analysis/segedit/SegmentStatistics.h"

#include "render/MprVolume.h"

#include <cmath>
#include <limits>

namespace analysis::segedit {

namespace {

// The farthest pair among the surface voxels' centres. Every pair is compared when there are few;
// otherwise only the points extreme along many directions (spread over the sphere) take part: the
// ends of the longest chord are extreme along the chord itself, and a direction within a degree or
// two of it finds them or a pair as long to within a fraction of a per cent.
void largestDiameter(const std::vector<Vec3>& points, SegmentStatistics& s)
{
    std::vector<Vec3> candidates;
    if (points.size() <= 4000) {
        candidates = points;
    } else {
        constexpr int kDirections = 2000;
        const double golden = M_PI * (3.0 - std::sqrt(5.0));
        std::vector<char> taken(points.size(), 0);
        for (int k = 0; k < kDirections; ++k) {
            // A half sphere suffices: each direction gives both its extremes.
            const double z = 1.0 - (k + 0.5) / kDirections;
            const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
            const Vec3 d{r * std::cos(golden * k), r * std::sin(golden * k), z};
            size_t lo = 0, hi = 0;
            double vlo = std::numeric_limits<double>::max(), vhi = -vlo;
            for (size_t i = 0; i < points.size(); ++i) {
                const double v = dot(points[i], d);
                if (v < vlo)
                    vlo = v, lo = i;
                if (v > vhi)
                    vhi = v, hi = i;
            }
            for (size_t i : {lo, hi})
                if (!taken[i]) {
                    taken[i] = 1;
                    candidates.push_back(points[i]);
                }
        }
    }
    double best = -1.0;
    for (size_t i = 0; i < candidates.size(); ++i)
        for (size_t j = i + 1; j < candidates.size(); ++j) {
            const Vec3 d = candidates[i] - candidates[j];
            const double l2 = dot(d, d);
            if (l2 > best) {
                best = l2;
                s.diameterEnds[0] = candidates[i];
                s.diameterEnds[1] = candidates[j];
            }
        }
    s.largestDiameterMm = best > 0 ? std::sqrt(best) : 0.0;
}

} // namespace

SegmentStatistics segmentStatistics(const SegmentMask& mask, const render::MprVolume* volume)
{
    SegmentStatistics s;
    const SegmentGrid& g = mask.grid();
    const VoxelBox box = mask.bounds();
    if (box.isEmpty())
        return s;
    if (volume && volume->voxelCount() != g.voxelCount())
        volume = nullptr;
    double sum = 0.0, sum2 = 0.0;
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    std::vector<Vec3> surface;
    const uint8_t* m = mask.data();
    auto outsideAt = [&](int x, int y, int z) { return !g.contains(x, y, z) || !m[g.index(x, y, z)]; };
    for (int z = box.z0; z < box.z1; ++z)
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                const size_t i = g.index(x, y, z);
                if (!m[i])
                    continue;
                ++s.voxelCount;
                if (volume) {
                    const double v = volume->voxelAt(i);
                    sum += v;
                    sum2 += v * v;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                // Only voxels on the surface can end the longest chord.
                if (outsideAt(x - 1, y, z) || outsideAt(x + 1, y, z) || outsideAt(x, y - 1, z)
                    || outsideAt(x, y + 1, z) || outsideAt(x, y, z - 1) || outsideAt(x, y, z + 1))
                    surface.push_back(g.toPatient(x, y, z));
            }
    s.volumeMl = double(s.voxelCount) * g.voxelVolumeMm3() / 1000.0;
    if (volume) {
        const double n = double(s.voxelCount);
        s.mean = sum / n;
        s.standardDeviation = std::sqrt(std::max(0.0, sum2 / n - s.mean * s.mean));
        s.minimum = lo;
        s.maximum = hi;
    }
    largestDiameter(surface, s);
    return s;
}

} // namespace analysis::segedit
