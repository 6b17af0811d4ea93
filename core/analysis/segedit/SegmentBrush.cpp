#include "analysis/segedit/SegmentBrush.h"

#include "render/MprVolume.h"

#include <cmath>

namespace analysis::segedit {

namespace {

struct PlaneFrame {
    Vec3 origin, u, v, n;
    // Half the extent of a voxel across the plane: the slab that takes exactly one voxel layer.
    double halfThickness = 0.5;
};

PlaneFrame frameOf(const SegmentGrid& grid, const BrushPlane& plane)
{
    PlaneFrame f;
    f.origin = plane.origin;
    const double lu = length(plane.u);
    f.u = lu > 0 ? (1.0 / lu) * plane.u : Vec3{1.0, 0.0, 0.0};
    Vec3 v = plane.v - dot(plane.v, f.u) * f.u;
    const double lv = length(v);
    f.v = lv > 0 ? (1.0 / lv) * v : Vec3{0.0, 1.0, 0.0};
    f.n = cross(f.u, f.v);
    f.halfThickness = 0.5 * (std::abs(dot(f.n, grid.rowStep)) + std::abs(dot(f.n, grid.colStep))
                             + std::abs(dot(f.n, grid.sliceStep)));
    return f;
}

// Squared distance of p to the segment [a, b].
double segmentDistance2(const Vec3& p, const Vec3& a, const Vec3& b)
{
    const Vec3 ab = b - a;
    const double len2 = dot(ab, ab);
    double t = len2 > 0 ? dot(p - a, ab) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const Vec3 d = p - (a + t * ab);
    return dot(d, d);
}

} // namespace

VoxelBox brushStrokeBox(const SegmentGrid& grid, const BrushOptions& options, const BrushPlane& plane,
                        const Vec3& from, const Vec3& to)
{
    const double r = 0.5 * options.diameterMm;
    if (options.shape == BrushOptions::Shape::Sphere)
        return grid.boxAround({from, to}, r);
    const PlaneFrame f = frameOf(grid, plane);
    // Both ends projected on the plane, grown by the radius and the slab's half thickness.
    const Vec3 a = from - dot(from - f.origin, f.n) * f.n;
    const Vec3 b = to - dot(to - f.origin, f.n) * f.n;
    return grid.boxAround({a, b}, r + f.halfThickness);
}

VoxelBox paintStroke(SegmentMask& mask, const BrushOptions& options, const BrushPlane& plane, const Vec3& from,
                     const Vec3& to)
{
    const SegmentGrid& grid = mask.grid();
    const VoxelBox box = brushStrokeBox(grid, options, plane, from, to);
    if (box.isEmpty())
        return {};
    const render::MprVolume* volume = options.useRange ? options.volume : nullptr;
    if (volume && volume->voxelCount() != grid.voxelCount())
        return {};
    const double r = 0.5 * options.diameterMm;
    const double r2 = r * r;
    const bool disc = options.shape == BrushOptions::Shape::Disc;
    const PlaneFrame f = frameOf(grid, plane);
    Vec3 a = from, b = to;
    if (disc) {
        a = from - dot(from - f.origin, f.n) * f.n;
        b = to - dot(to - f.origin, f.n) * f.n;
    }
    const uint8_t value = options.erase ? 0 : 1;
    VoxelBox changed{grid.width, grid.height, grid.depth, 0, 0, 0};
    bool any = false;
    uint8_t* voxels = mask.data();
    for (int z = box.z0; z < box.z1; ++z)
        for (int y = box.y0; y < box.y1; ++y) {
            const Vec3 rowStart = grid.toPatient(0.0, y, z);
            for (int x = box.x0; x < box.x1; ++x) {
                Vec3 c = rowStart + double(x) * grid.rowStep;
                if (disc) {
                    const double d = dot(c - f.origin, f.n);
                    // Half-open so that a plane halfway between two layers takes one of them.
                    if (d < -f.halfThickness || d >= f.halfThickness)
                        continue;
                    c = c - d * f.n;
                }
                if (segmentDistance2(c, a, b) > r2)
                    continue;
                const size_t i = grid.index(x, y, z);
                if (voxels[i] == value)
                    continue;
                if (volume) {
                    const double hu = volume->voxelAt(i);
                    if (hu < options.low || hu > options.high)
                        continue;
                }
                voxels[i] = value;
                any = true;
                changed = changed.united({x, y, z, x + 1, y + 1, z + 1});
            }
        }
    return any ? changed : VoxelBox{};
}

} // namespace analysis::segedit
