#include "analysis/segedit/SliceInterpolation.h"

#include "analysis/segedit/DistanceTransform.h"

#include <cmath>

namespace analysis::segedit {

namespace {

// The in-plane layout of slices across `axis`: a (fastest) and b index the plane.
struct SliceAxes {
    int axis, a, b;
    int dim[3];
    Vec3 spacing;
    size_t stride[3];

    SliceAxes(const SegmentGrid& g, int across)
        : axis(across), a(across == 0 ? 1 : 0), b(across == 2 ? 1 : 2), dim{g.width, g.height, g.depth},
          spacing(g.spacing()), stride{1, size_t(g.width), size_t(g.width) * size_t(g.height)}
    {
    }
    size_t index(int slice, int i, int j) const
    {
        return size_t(slice) * stride[axis] + size_t(i) * stride[a] + size_t(j) * stride[b];
    }
};

struct Rect {
    int i0 = 0, j0 = 0, i1 = 0, j1 = 0; // [i0, i1) x [j0, j1)
    bool empty() const { return i1 <= i0 || j1 <= j0; }
};

// A slice's in-plane bounds (empty when the slice has nothing).
Rect sliceBounds(const SegmentMask& mask, const SliceAxes& ax, int slice)
{
    Rect r{ax.dim[ax.a], ax.dim[ax.b], 0, 0};
    const uint8_t* v = mask.data();
    for (int j = 0; j < ax.dim[ax.b]; ++j)
        for (int i = 0; i < ax.dim[ax.a]; ++i)
            if (v[ax.index(slice, i, j)]) {
                r.i0 = std::min(r.i0, i), r.i1 = std::max(r.i1, i + 1);
                r.j0 = std::min(r.j0, j), r.j1 = std::max(r.j1, j + 1);
            }
    return r.empty() ? Rect{} : r;
}

// Signed distance (mm, negative inside) of a slice over the rectangle, which reaches at least one
// voxel past the drawn shape so that the outside is present.
std::vector<float> signedDistance(const SegmentMask& mask, const SliceAxes& ax, int slice, const Rect& r,
                                  const Rect& padded)
{
    const int w = padded.i1 - padded.i0, h = padded.j1 - padded.j0;
    std::vector<uint8_t> plane(size_t(w) * size_t(h), 0);
    for (int j = std::max(r.j0, padded.j0); j < std::min(r.j1, padded.j1); ++j)
        for (int i = std::max(r.i0, padded.i0); i < std::min(r.i1, padded.i1); ++i)
            plane[size_t(i - padded.i0) + size_t(w) * size_t(j - padded.j0)] = mask.data()[ax.index(slice, i, j)];
    const std::array<int, 3> dims{w, h, 1};
    const std::array<double, 3> sp{ax.spacing[size_t(ax.a)], ax.spacing[size_t(ax.b)], 1.0};
    const std::vector<float> toInside = squaredDistanceTo(plane.data(), dims, sp, 1);
    const std::vector<float> toOutside = squaredDistanceTo(plane.data(), dims, sp, 0);
    std::vector<float> d(plane.size());
    for (size_t k = 0; k < d.size(); ++k)
        d[k] = std::sqrt(toInside[k]) - std::sqrt(toOutside[k]);
    return d;
}

} // namespace

VoxelBox fillBetweenSlices(SegmentMask& mask, int axis, const BeforeChange& beforeChange)
{
    if (axis < 0 || axis > 2 || !mask.grid().isValid())
        return {};
    const SliceAxes ax(mask.grid(), axis);
    const int slices = ax.dim[axis];
    std::vector<Rect> bounds(static_cast<size_t>(slices));
    std::vector<int> drawn;
    for (int s = 0; s < slices; ++s) {
        bounds[size_t(s)] = sliceBounds(mask, ax, s);
        if (!bounds[size_t(s)].empty())
            drawn.push_back(s);
    }
    if (drawn.size() < 2)
        return {};
    if (beforeChange) {
        // Filled voxels lie between the first and last drawn slices, within their joint bounds.
        Rect all = bounds[size_t(drawn.front())];
        for (int s : drawn) {
            const Rect& r = bounds[size_t(s)];
            all = {std::min(all.i0, r.i0), std::min(all.j0, r.j0), std::max(all.i1, r.i1), std::max(all.j1, r.j1)};
        }
        int lo[3], hi[3];
        lo[axis] = drawn.front(), hi[axis] = drawn.back() + 1;
        lo[ax.a] = all.i0, hi[ax.a] = all.i1;
        lo[ax.b] = all.j0, hi[ax.b] = all.j1;
        beforeChange({lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]});
    }
    VoxelBox changed{};
    for (size_t k = 0; k + 1 < drawn.size(); ++k) {
        const int s0 = drawn[k], s1 = drawn[k + 1];
        if (s1 - s0 < 2)
            continue;
        const Rect& r0 = bounds[size_t(s0)];
        const Rect& r1 = bounds[size_t(s1)];
        // Inside a mix needs inside one of the two: their joint bounds, one voxel wider.
        const Rect padded{std::min(r0.i0, r1.i0) - 1, std::min(r0.j0, r1.j0) - 1, std::max(r0.i1, r1.i1) + 1,
                          std::max(r0.j1, r1.j1) + 1};
        const std::vector<float> d0 = signedDistance(mask, ax, s0, r0, padded);
        const std::vector<float> d1 = signedDistance(mask, ax, s1, r1, padded);
        const int w = padded.i1 - padded.i0;
        for (int s = s0 + 1; s < s1; ++s) {
            const float t = float(s - s0) / float(s1 - s0);
            for (int j = std::max(0, padded.j0); j < std::min(ax.dim[ax.b], padded.j1); ++j)
                for (int i = std::max(0, padded.i0); i < std::min(ax.dim[ax.a], padded.i1); ++i) {
                    const size_t l = size_t(i - padded.i0) + size_t(w) * size_t(j - padded.j0);
                    if ((1.0f - t) * d0[l] + t * d1[l] >= 0.0f)
                        continue;
                    mask.data()[ax.index(s, i, j)] = 1;
                    int c[3];
                    c[axis] = s, c[ax.a] = i, c[ax.b] = j;
                    changed = changed.united({c[0], c[1], c[2], c[0] + 1, c[1] + 1, c[2] + 1});
                }
        }
    }
    return changed;
}

} // namespace analysis::segedit
