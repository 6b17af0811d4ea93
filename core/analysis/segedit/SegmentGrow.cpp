#include "analysis/segedit/SegmentGrow.h"

#include "render/MprVolume.h"

#include <cmath>

namespace analysis::segedit {

namespace {

// The 26 neighbours' index offsets and step vectors.
struct Neighbours {
    std::array<ptrdiff_t, 26> offset{};
    std::array<std::array<int, 3>, 26> step{};
    explicit Neighbours(const SegmentGrid& g)
    {
        int k = 0;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy && !dz)
                        continue;
                    step[size_t(k)] = {dx, dy, dz};
                    offset[size_t(k)] = ptrdiff_t(dx) + ptrdiff_t(g.width) * (ptrdiff_t(dy) + ptrdiff_t(g.height) * dz);
                    ++k;
                }
    }
};

struct Coord {
    int x, y, z;
};

// Calls f(neighbourIndex, x, y, z) for the in-grid neighbours of (x, y, z); interior voxels skip the
// bounds checks.
template <typename F>
inline void forNeighbours(const SegmentGrid& g, const Neighbours& nb, int x, int y, int z, size_t i, F&& f)
{
    const bool interior = x > 0 && y > 0 && z > 0 && x + 1 < g.width && y + 1 < g.height && z + 1 < g.depth;
    for (size_t k = 0; k < 26; ++k) {
        const int nx = x + nb.step[k][0], ny = y + nb.step[k][1], nz = z + nb.step[k][2];
        if (!interior && !g.contains(nx, ny, nz))
            continue;
        f(size_t(ptrdiff_t(i) + nb.offset[k]), nx, ny, nz);
    }
}

} // namespace

VoxelBox growRegion(const render::MprVolume& volume, const std::vector<VoxelIndex3>& seeds, double low, double high,
                    SegmentMask& mask, const BeforeChange& beforeChange)
{
    const SegmentGrid& g = mask.grid();
    if (volume.voxelCount() != g.voxelCount())
        return {};
    // One bit per voxel: a CT's worth of bytes would take longer to clear than the growing.
    std::vector<uint64_t> reached((g.voxelCount() + 63) / 64, 0);
    auto isReached = [&](size_t i) { return (reached[i >> 6] >> (i & 63)) & 1u; };
    auto reach = [&](size_t i) { reached[i >> 6] |= uint64_t(1) << (i & 63); };
    std::vector<Coord> queue;
    auto inWindow = [&](size_t i) {
        const double v = volume.voxelAt(i);
        return v >= low && v <= high;
    };
    for (const VoxelIndex3& s : seeds) {
        if (!g.contains(s[0], s[1], s[2]))
            continue;
        const size_t i = g.index(s[0], s[1], s[2]);
        if (isReached(i) || !inWindow(i))
            continue;
        reach(i);
        queue.push_back({s[0], s[1], s[2]});
    }
    const Neighbours nb(g);
    VoxelBox box{g.width, g.height, g.depth, 0, 0, 0};
    // The queue is a growing vector read from the front: every voxel enters it once.
    volume.withStorage([&](const auto* values, int offset) {
        for (size_t head = 0; head < queue.size(); ++head) {
            const Coord c = queue[head];
            const size_t i = g.index(c.x, c.y, c.z);
            box.x0 = std::min(box.x0, c.x), box.x1 = std::max(box.x1, c.x + 1);
            box.y0 = std::min(box.y0, c.y), box.y1 = std::max(box.y1, c.y + 1);
            box.z0 = std::min(box.z0, c.z), box.z1 = std::max(box.z1, c.z + 1);
            forNeighbours(g, nb, c.x, c.y, c.z, i, [&](size_t n, int nx, int ny, int nz) {
                if (isReached(n))
                    return;
                const double v = double(render::voxelValue(values[n], offset));
                if (v < low || v > high)
                    return;
                reach(n);
                queue.push_back({nx, ny, nz});
            });
        }
        return 0;
    });
    if (queue.empty())
        return {};
    if (beforeChange)
        beforeChange(box);
    uint8_t* out = mask.data();
    for (const Coord& c : queue)
        out[g.index(c.x, c.y, c.z)] = 1;
    return box;
}

VoxelBox growCompeting(const render::MprVolume& volume, const std::vector<VoxelIndex3>& firstSeeds,
                       const std::vector<VoxelIndex3>& secondSeeds, double low, double high, SegmentMask& first,
                       SegmentMask& second, const BeforeChange& beforeChange)
{
    const SegmentGrid& g = first.grid();
    if (volume.voxelCount() != g.voxelCount() || second.size() != first.size())
        return {};
    auto inWindow = [&](size_t i) {
        const double v = volume.voxelAt(i);
        return v >= low && v <= high;
    };
    // Each set's mean value over its seeds in the window.
    double mean[2] = {0.0, 0.0};
    const std::vector<VoxelIndex3>* sets[2] = {&firstSeeds, &secondSeeds};
    for (int s = 0; s < 2; ++s) {
        double sum = 0.0;
        int n = 0;
        for (const VoxelIndex3& p : *sets[s])
            if (g.contains(p[0], p[1], p[2]) && inWindow(g.index(p[0], p[1], p[2]))) {
                sum += volume.voxelAt(g.index(p[0], p[1], p[2]));
                ++n;
            }
        mean[s] = n ? sum / n : 0.0;
    }
    // A bucket queue on whole-unit distances from the mean: voxels leave it in order of cost.
    constexpr int kBuckets = 4096;
    std::vector<std::vector<Coord>> buckets(size_t(kBuckets) * 2);
    auto bucketOf = [&](int label, double v) {
        return std::min(kBuckets - 1, int(std::abs(v - mean[label]))) * 2 + label;
    };
    // Bit s: queued by set s; a voxel is queued at most once by each set and taken by the first
    // set that pops it (bit 2 marks it taken).
    std::vector<uint8_t> queued(g.voxelCount(), 0);
    for (int s = 0; s < 2; ++s)
        for (const VoxelIndex3& p : *sets[s]) {
            if (!g.contains(p[0], p[1], p[2]))
                continue;
            const size_t i = g.index(p[0], p[1], p[2]);
            if ((queued[i] & (1 << s)) || !inWindow(i))
                continue;
            queued[i] = uint8_t(queued[i] | (1 << s));
            buckets[size_t(s)].push_back({p[0], p[1], p[2]});
        }
    const Neighbours nb(g);
    VoxelBox box{g.width, g.height, g.depth, 0, 0, 0};
    bool any = false;
    SegmentMask* outs[2] = {&first, &second};
    std::vector<std::pair<size_t, int>> taken; // voxel, set
    int current = 0;
    while (current < int(buckets.size())) {
        if (buckets[size_t(current)].empty()) {
            ++current;
            continue;
        }
        const Coord c = buckets[size_t(current)].back();
        buckets[size_t(current)].pop_back();
        const size_t i = g.index(c.x, c.y, c.z);
        if (queued[i] & 4)
            continue;
        queued[i] = uint8_t(queued[i] | 4);
        const int s = current & 1;
        taken.emplace_back(i, s);
        any = true;
        box.x0 = std::min(box.x0, c.x), box.x1 = std::max(box.x1, c.x + 1);
        box.y0 = std::min(box.y0, c.y), box.y1 = std::max(box.y1, c.y + 1);
        box.z0 = std::min(box.z0, c.z), box.z1 = std::max(box.z1, c.z + 1);
        forNeighbours(g, nb, c.x, c.y, c.z, i, [&](size_t n, int nx, int ny, int nz) {
            if (queued[n] & (4 | (1 << s)))
                return;
            const double v = volume.voxelAt(n);
            if (v < low || v > high)
                return;
            queued[n] = uint8_t(queued[n] | (1 << s));
            // A voxel never costs less than the one it was reached from: regions grow outwards.
            const int b = std::max(current & ~1, bucketOf(s, v) & ~1) + s;
            buckets[size_t(b)].push_back({nx, ny, nz});
            if (b < current)
                current = b;
        });
    }
    if (!any)
        return {};
    if (beforeChange)
        beforeChange(box);
    for (const auto& [i, s] : taken)
        outs[s]->data()[i] = 1;
    return box;
}

} // namespace analysis::segedit
