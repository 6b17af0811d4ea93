#include "analysis/segedit/SegmentIslands.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace analysis::segedit {

namespace {

// Island labels (1-based, 0 outside) over the mask's bounds.
struct Labels {
    VoxelBox box;
    int w = 0, h = 0, d = 0;
    std::vector<int32_t> label;
    std::vector<size_t> size; // size[k - 1]: voxels of island k
    size_t local(int x, int y, int z) const { return size_t(x) + size_t(w) * (size_t(y) + size_t(h) * size_t(z)); }
};

Labels labelIslands(const SegmentMask& mask)
{
    Labels L;
    L.box = mask.bounds();
    if (L.box.isEmpty())
        return L;
    L.w = L.box.x1 - L.box.x0, L.h = L.box.y1 - L.box.y0, L.d = L.box.z1 - L.box.z0;
    const std::vector<uint8_t> in = mask.copyBox(L.box);
    L.label.assign(in.size(), 0);
    std::vector<std::array<int, 3>> stack;
    for (int z = 0; z < L.d; ++z)
        for (int y = 0; y < L.h; ++y)
            for (int x = 0; x < L.w; ++x) {
                const size_t i = L.local(x, y, z);
                if (!in[i] || L.label[i])
                    continue;
                const int32_t id = int32_t(L.size.size()) + 1;
                size_t count = 0;
                L.label[i] = id;
                stack.push_back({x, y, z});
                while (!stack.empty()) {
                    const auto c = stack.back();
                    stack.pop_back();
                    ++count;
                    for (int dz = -1; dz <= 1; ++dz)
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                const int nx = c[0] + dx, ny = c[1] + dy, nz = c[2] + dz;
                                if (nx < 0 || ny < 0 || nz < 0 || nx >= L.w || ny >= L.h || nz >= L.d)
                                    continue;
                                const size_t n = L.local(nx, ny, nz);
                                if (in[n] && !L.label[n]) {
                                    L.label[n] = id;
                                    stack.push_back({nx, ny, nz});
                                }
                            }
                }
                L.size.push_back(count);
            }
    return L;
}

// Clears the voxels of the islands `drop` marks; returns the box of those cleared.
VoxelBox clearIslands(SegmentMask& mask, const Labels& L, const std::vector<char>& drop, const BeforeChange& beforeChange)
{
    if (beforeChange)
        beforeChange(L.box);
    VoxelBox changed{};
    const SegmentGrid& g = mask.grid();
    for (int z = 0; z < L.d; ++z)
        for (int y = 0; y < L.h; ++y)
            for (int x = 0; x < L.w; ++x) {
                const int32_t id = L.label[L.local(x, y, z)];
                if (!id || !drop[size_t(id - 1)])
                    continue;
                const int gx = x + L.box.x0, gy = y + L.box.y0, gz = z + L.box.z0;
                mask.data()[g.index(gx, gy, gz)] = 0;
                changed = changed.united({gx, gy, gz, gx + 1, gy + 1, gz + 1});
            }
    return changed;
}

} // namespace

size_t voxelsOfMl(const SegmentGrid& grid, double ml)
{
    const double v = grid.voxelVolumeMm3();
    if (v <= 0)
        return 1;
    return std::max<size_t>(1, size_t(std::ceil(ml * 1000.0 / v - 1e-9)));
}

std::vector<size_t> islandSizes(const SegmentMask& mask)
{
    std::vector<size_t> sizes = labelIslands(mask).size;
    std::sort(sizes.begin(), sizes.end(), std::greater<size_t>());
    return sizes;
}

VoxelBox keepLargestIsland(SegmentMask& mask, const BeforeChange& beforeChange)
{
    const Labels L = labelIslands(mask);
    if (L.size.size() < 2)
        return {};
    const size_t largest = size_t(std::max_element(L.size.begin(), L.size.end()) - L.size.begin());
    std::vector<char> drop(L.size.size(), 1);
    drop[largest] = 0;
    return clearIslands(mask, L, drop, beforeChange);
}

VoxelBox removeSmallIslands(SegmentMask& mask, size_t minVoxels, const BeforeChange& beforeChange)
{
    const Labels L = labelIslands(mask);
    std::vector<char> drop(L.size.size(), 0);
    bool any = false;
    for (size_t k = 0; k < L.size.size(); ++k)
        if (L.size[k] < minVoxels)
            drop[k] = 1, any = true;
    return any ? clearIslands(mask, L, drop, beforeChange) : VoxelBox{};
}

std::vector<SegmentMask> splitIslands(const SegmentMask& mask, size_t minVoxels)
{
    const Labels L = labelIslands(mask);
    std::vector<size_t> order(L.size.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Largest first; equal sizes keep the order they were found in, so the split is repeatable.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return L.size[a] > L.size[b]; });
    std::vector<int> slot(L.size.size(), -1);
    std::vector<SegmentMask> out;
    for (size_t k : order)
        if (L.size[k] >= minVoxels) {
            slot[k] = int(out.size());
            out.emplace_back(mask.grid());
        }
    const SegmentGrid& g = mask.grid();
    for (int z = 0; z < L.d; ++z)
        for (int y = 0; y < L.h; ++y)
            for (int x = 0; x < L.w; ++x) {
                const int32_t id = L.label[L.local(x, y, z)];
                if (id && slot[size_t(id - 1)] >= 0)
                    out[size_t(slot[size_t(id - 1)])].data()[g.index(x + L.box.x0, y + L.box.y0, z + L.box.z0)] = 1;
            }
    return out;
}

} // namespace analysis::segedit
