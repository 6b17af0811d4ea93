/*
 * Builds synthetic volumes by filling a grid with background and then setting the voxels whose
 * centres fall inside a tube or a box. Both painters limit the work to an index range around the
 * shape, test each centre in patient mm, and refresh the volume's minimum and maximum at the end.
 * The tube, Y and narrowed builders combine vesselBaseVolume with paintVesselTube and differ in
 * the axes and the radius function they pass. Where shapes overlap, the later paint wins.
 */
#include "VesselVolumes.h"

#include <algorithm>
#include <cmath>

namespace fixtures {

namespace {

void updateRange(render::FusionVolume& volume)
{
    const auto [lo, hi] = std::minmax_element(volume.voxels.begin(), volume.voxels.end());
    // For an empty volume both iterators are the end iterator and must not be read, so the range
    // becomes 0 to 0.
    volume.minValue = volume.voxels.empty() ? 0.0 : *lo;
    volume.maxValue = volume.voxels.empty() ? 0.0 : *hi;
}

size_t voxelIndex(const render::FusionVolume& v, int x, int y, int z)
{
    // x runs fastest, then y, then z: in a 40 x 40 x 60 grid, voxel (1, 2, 3) is at 1 + 40 * (2 +
    // 40 * 3) = 4881.
    return size_t(x) + size_t(v.geometry.width) * (size_t(y) + size_t(v.geometry.height) * size_t(z));
}

// Voxel index range covering [lowMm, highMm] along one axis, clamped to the grid.
void indexSpan(const render::FusionVolume& v, int axis, double lowMm, double highMm, int& first, int& last)
{
    const auto& g = v.geometry;
    const int size = axis == 0 ? g.width : axis == 1 ? g.height : g.depth;
    // Rounding goes outwards, so that no voxel at the rim is lost before the exact test. With
    // origin 0, spacing 1 and size 40, -2.5 to 6.2 mm gives 0 to 7. A range wholly outside the
    // grid gives first > last, and the callers' loops do not run. Direction vectors are not
    // considered, so the grid must lie along the patient axes.
    first = std::max(0, int(std::floor((lowMm - g.origin[size_t(axis)]) / g.spacing[size_t(axis)])));
    last = std::min(size - 1, int(std::ceil((highMm - g.origin[size_t(axis)]) / g.spacing[size_t(axis)])));
}

} // namespace

render::FusionVolume vesselBaseVolume(const VesselVolumePlan& plan)
{
    render::FusionVolume v;
    v.geometry.width = plan.width;
    v.geometry.height = plan.height;
    v.geometry.depth = plan.depth;
    // Only size, spacing and origin are taken from the plan; the direction vectors keep the
    // defaults of the geometry type.
    for (size_t a = 0; a < 3; ++a) {
        v.geometry.spacing[a] = plan.spacing[a];
        v.geometry.origin[a] = plan.origin[a];
    }
    v.voxels.assign(size_t(plan.width) * size_t(plan.height) * size_t(plan.depth), plan.background);
    updateRange(v);
    return v;
}

Point3 vesselVoxelCentre(const render::FusionVolume& volume, double x, double y, double z)
{
    Point3 p;
    volume.geometry.voxelToPhysical(x, y, z, p[0], p[1], p[2]);
    return p;
}

void paintVesselTube(render::FusionVolume& volume, const Point3& from, const Point3& to,
                     const std::function<double(double)>& radiusAt, float value)
{
    const Point3 axis{to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // Coinciding end points give no direction, and the division below would be by zero; the volume
    // stays as it was.
    if (len <= 0.0)
        return;
    const Point3 dir{axis[0] / len, axis[1] / len, axis[2] / len};
    double maxRadius = 0.0;
    // The search box needs the widest radius, which is estimated from 201 samples along the axis;
    // the 1 mm added below leaves some room for a peak between samples.
    for (int i = 0; i <= 200; ++i)
        maxRadius = std::max(maxRadius, radiusAt(len * i / 200.0));
    int span[3][2];
    for (int a = 0; a < 3; ++a)
        indexSpan(volume, a, std::min(from[size_t(a)], to[size_t(a)]) - maxRadius - 1.0,
                  std::max(from[size_t(a)], to[size_t(a)]) + maxRadius + 1.0, span[a][0], span[a][1]);
    for (int z = span[2][0]; z <= span[2][1]; ++z) {
        for (int y = span[1][0]; y <= span[1][1]; ++y) {
            for (int x = span[0][0]; x <= span[0][1]; ++x) {
                const Point3 p = vesselVoxelCentre(volume, x, y, z);
                const Point3 d{p[0] - from[0], p[1] - from[1], p[2] - from[2]};
                // t is the distance along the axis, and off is what remains at right angles to it.
                // For a tube from (0, 0, 0) to (0, 0, 10), the centre (3, 4, 5) has t = 5 and off
                // = (3, 4, 0), so it is painted if the radius there is at least 5.
                const double t = d[0] * dir[0] + d[1] * dir[1] + d[2] * dir[2];
                if (t < 0.0 || t > len)
                    continue;
                const Point3 off{d[0] - t * dir[0], d[1] - t * dir[1], d[2] - t * dir[2]};
                const double r = radiusAt(t);
                if (off[0] * off[0] + off[1] * off[1] + off[2] * off[2] <= r * r)
                    volume.voxels[voxelIndex(volume, x, y, z)] = value;
            }
        }
    }
    updateRange(volume);
}

void paintVesselBox(render::FusionVolume& volume, const Point3& low, const Point3& high, float value)
{
    int span[3][2];
    for (int a = 0; a < 3; ++a)
        indexSpan(volume, a, low[size_t(a)], high[size_t(a)], span[a][0], span[a][1]);
    for (int z = span[2][0]; z <= span[2][1]; ++z) {
        for (int y = span[1][0]; y <= span[1][1]; ++y) {
            for (int x = span[0][0]; x <= span[0][1]; ++x) {
                const Point3 p = vesselVoxelCentre(volume, x, y, z);
                bool inside = true;
                // Both bounds are inclusive: with whole-mm centres, 2 to 4 mm covers three voxels
                // along that axis.
                for (int a = 0; a < 3; ++a)
                    inside = inside && p[size_t(a)] >= low[size_t(a)] && p[size_t(a)] <= high[size_t(a)];
                if (inside)
                    volume.voxels[voxelIndex(volume, x, y, z)] = value;
            }
        }
    }
    updateRange(volume);
}

render::FusionVolume vesselTubeVolume(const VesselVolumePlan& plan, const Point3& from,
                                      const Point3& to, double radiusMm)
{
    render::FusionVolume v = vesselBaseVolume(plan);
    paintVesselTube(v, from, to, [radiusMm](double) { return radiusMm; });
    return v;
}

render::FusionVolume vesselYVolume(const VesselVolumePlan& plan, const Point3& trunkStart, double forkZ,
                                   double trunkRadiusMm, double armRadiusMm, double armOffsetMm,
                                   double armAngleDeg, double armLengthMm)
{
    render::FusionVolume v = vesselBaseVolume(plan);
    const Point3 fork{trunkStart[0], trunkStart[1], forkZ};
    paintVesselTube(v, trunkStart, fork, [trunkRadiusMm](double) { return trunkRadiusMm; });
    const double angle = armAngleDeg * 3.14159265358979323846 / 180.0;
    // The arm at lower x comes first, then its mirror image. With an offset of 3, an angle of 30
    // degrees and a length of 20, the second arm starts 3 mm beside the fork and ends 13 mm beside
    // it, about 17.3 mm higher.
    for (double side : {-1.0, 1.0}) {
        const Point3 start{fork[0] + side * armOffsetMm, fork[1], fork[2]};
        const Point3 end{start[0] + side * std::sin(angle) * armLengthMm, start[1],
                         start[2] + std::cos(angle) * armLengthMm};
        paintVesselTube(v, start, end, [armRadiusMm](double) { return armRadiusMm; });
    }
    return v;
}

render::FusionVolume vesselNarrowedVolume(const VesselVolumePlan& plan, const Point3& from, const Point3& to,
                                          double radiusMm, double narrowRadiusMm, double narrowAtMm,
                                          double narrowLengthMm)
{
    render::FusionVolume v = vesselBaseVolume(plan);
    paintVesselTube(v, from, to, [=](double t) {
        // u runs from -1 to 1 across the narrowing, and the radius meets radiusMm at both ends
        // without a step. For radius 4 narrowing to 2 at 30 mm over 20 mm: t = 20 gives 4, t = 25
        // gives u = -0.5, dip 0.5 and radius 3, and t = 30 gives 2.
        const double u = (t - narrowAtMm) / (narrowLengthMm / 2.0);
        if (std::abs(u) >= 1.0)
            return radiusMm;
        const double dip = 0.5 * (1.0 + std::cos(u * 3.14159265358979323846)); // 1 at the centre
        return radiusMm - (radiusMm - narrowRadiusMm) * dip;
    });
    return v;
}

render::FusionVolume vesselRampVolume(const VesselVolumePlan& plan, double perX, double perY, double perZ)
{
    render::FusionVolume v = vesselBaseVolume(plan);
    for (int z = 0; z < plan.depth; ++z)
        for (int y = 0; y < plan.height; ++y)
            for (int x = 0; x < plan.width; ++x)
                v.voxels[voxelIndex(v, x, y, z)] = float(perX * x + perY * y + perZ * z);
    // The range still describes the background fill, since the loop wrote the voxels directly.
    updateRange(v);
    return v;
}

} // namespace fixtures
