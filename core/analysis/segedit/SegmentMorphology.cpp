#include "analysis/segedit/SegmentMorphology.h"

#include "analysis/segedit/DistanceTransform.h"

#include <cmath>

namespace analysis::segedit {

namespace {

// A copy of the segment's bounds grown by a padding (reaching past the grid: voxels beyond it
// are outside), worked on and written back.
struct Block {
    VoxelBox box; // in grid indices, may reach outside the grid
    std::array<int, 3> dims{};
    std::array<double, 3> spacing{};
    std::vector<uint8_t> voxels;

    size_t size() const { return voxels.size(); }
};

Block blockAround(const SegmentMask& mask, double reachMm)
{
    Block b;
    const VoxelBox bounds = mask.bounds();
    if (bounds.isEmpty())
        return b;
    const Vec3 s = mask.grid().spacing();
    b.spacing = {s[0], s[1], s[2]};
    int pad[3];
    for (int a = 0; a < 3; ++a)
        pad[a] = int(std::ceil(std::max(0.0, reachMm) / std::max(1e-6, s[size_t(a)]))) + 2;
    b.box = bounds.padded(pad[0], pad[1], pad[2]);
    b.dims = {b.box.x1 - b.box.x0, b.box.y1 - b.box.y0, b.box.z1 - b.box.z0};
    b.voxels.assign(b.box.voxelCount(), 0);
    const SegmentGrid& g = mask.grid();
    for (int z = bounds.z0; z < bounds.z1; ++z)
        for (int y = bounds.y0; y < bounds.y1; ++y)
            for (int x = bounds.x0; x < bounds.x1; ++x)
                b.voxels[size_t(x - b.box.x0) + size_t(b.dims[0]) * (size_t(y - b.box.y0) + size_t(b.dims[1]) * size_t(z - b.box.z0))] =
                    mask.data()[g.index(x, y, z)];
    return b;
}

VoxelBox writeBack(SegmentMask& mask, const Block& b, const BeforeChange& beforeChange)
{
    const SegmentGrid& g = mask.grid();
    const VoxelBox inside = g.clamp(b.box);
    if (beforeChange)
        beforeChange(inside);
    for (int z = inside.z0; z < inside.z1; ++z)
        for (int y = inside.y0; y < inside.y1; ++y)
            for (int x = inside.x0; x < inside.x1; ++x)
                mask.data()[g.index(x, y, z)] =
                    b.voxels[size_t(x - b.box.x0) + size_t(b.dims[0]) * (size_t(y - b.box.y0) + size_t(b.dims[1]) * size_t(z - b.box.z0))];
    return inside;
}

// Distances run between voxel centres, while the surface a voxel set stands for lies between its
// outermost centres and the first centres outside. Measured on balls, the nearest centre on either
// side lies about a quarter of a voxel from that surface: a margin reaches that much further, so
// that growing or shrinking a ball by r mm gives the ball of radius R +- r.
double centreToSurface(const Block& b)
{
    return 0.25 * std::cbrt(b.spacing[0] * b.spacing[1] * b.spacing[2]);
}

void grow(std::vector<uint8_t>& v, const Block& b, double mm)
{
    const std::vector<float> d = squaredDistanceTo(v.data(), b.dims, b.spacing, 1);
    const double reach = mm + centreToSurface(b);
    const float r2 = float(reach * reach);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = d[i] <= r2 ? 1 : 0;
}

void shrink(std::vector<uint8_t>& v, const Block& b, double mm)
{
    const std::vector<float> d = squaredDistanceTo(v.data(), b.dims, b.spacing, 0);
    const double reach = mm + centreToSurface(b);
    const float r2 = float(reach * reach);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = d[i] > r2 ? 1 : 0;
}

void median(std::vector<uint8_t>& v, const Block& b, double kernelMm)
{
    int half[3];
    for (int a = 0; a < 3; ++a)
        half[a] = std::max(0, int(std::lround(kernelMm / b.spacing[size_t(a)] / 2.0 - 0.5)));
    // Box sums along x, then y, then z (separable), then the majority of the kernel.
    std::vector<int32_t> sum(v.begin(), v.end()), tmp(v.size());
    const size_t stride[3] = {1, size_t(b.dims[0]), size_t(b.dims[0]) * size_t(b.dims[1])};
    for (int axis = 0; axis < 3; ++axis) {
        const int len = b.dims[size_t(axis)], h = half[axis];
        const int a = axis == 0 ? 1 : 0, c = axis == 2 ? 1 : 2;
        if (h == 0)
            continue;
        for (int j = 0; j < b.dims[size_t(c)]; ++j)
            for (int i = 0; i < b.dims[size_t(a)]; ++i) {
                const size_t start = size_t(i) * stride[a] + size_t(j) * stride[c];
                const size_t st = stride[axis];
                int32_t run = 0;
                for (int p = 0; p < std::min(h, len); ++p)
                    run += sum[start + size_t(p) * st];
                for (int p = 0; p < len; ++p) {
                    if (p + h < len)
                        run += sum[start + size_t(p + h) * st];
                    if (p - h - 1 >= 0)
                        run -= sum[start + size_t(p - h - 1) * st];
                    tmp[start + size_t(p) * st] = run;
                }
            }
        sum.swap(tmp);
    }
    const int32_t kernel = (2 * half[0] + 1) * (2 * half[1] + 1) * (2 * half[2] + 1);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 2 * sum[i] > kernel ? 1 : 0;
}

} // namespace

VoxelBox applyMargin(SegmentMask& mask, double mm, const BeforeChange& beforeChange)
{
    if (mm == 0.0)
        return {};
    Block b = blockAround(mask, std::abs(mm));
    if (b.box.isEmpty())
        return {};
    if (mm > 0)
        grow(b.voxels, b, mm);
    else
        shrink(b.voxels, b, -mm);
    return writeBack(mask, b, beforeChange);
}

VoxelBox applyHollow(SegmentMask& mask, double thicknessMm, HollowWall wall, const BeforeChange& beforeChange)
{
    if (thicknessMm <= 0.0)
        return {};
    Block b = blockAround(mask, thicknessMm);
    if (b.box.isEmpty())
        return {};
    const double outer = wall == HollowWall::Inside ? 0.0 : wall == HollowWall::Medial ? thicknessMm / 2 : thicknessMm;
    const double inner = thicknessMm - outer;
    std::vector<uint8_t> out = b.voxels, in = b.voxels;
    if (outer > 0)
        grow(out, b, outer);
    if (inner > 0)
        shrink(in, b, inner);
    else
        in.assign(in.size(), 0);
    // Outside wall: the old segment is the hollow.
    if (wall == HollowWall::Outside)
        in = b.voxels;
    for (size_t i = 0; i < b.size(); ++i)
        b.voxels[i] = uint8_t(out[i] & (in[i] ^ 1));
    return writeBack(mask, b, beforeChange);
}

VoxelBox applySmoothing(SegmentMask& mask, SmoothMethod method, double kernelMm, const BeforeChange& beforeChange)
{
    if (kernelMm <= 0.0)
        return {};
    Block b = blockAround(mask, kernelMm);
    if (b.box.isEmpty())
        return {};
    const double r = kernelMm / 2.0;
    switch (method) {
    case SmoothMethod::Median:
        median(b.voxels, b, kernelMm);
        break;
    case SmoothMethod::Opening:
        shrink(b.voxels, b, r);
        grow(b.voxels, b, r);
        break;
    case SmoothMethod::Closing:
        grow(b.voxels, b, r);
        shrink(b.voxels, b, r);
        break;
    }
    return writeBack(mask, b, beforeChange);
}

} // namespace analysis::segedit
