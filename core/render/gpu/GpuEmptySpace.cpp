#include "render/gpu/GpuEmptySpace.h"

#include "render/MprVolume.h"
#include "render/render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {

bool holdsVoxels(const render::MprVolume& v)
{
    const size_t n = size_t(v.width) * size_t(v.height) * size_t(v.depth);
    return v.width > 0 && v.height > 0 && v.depth > 0 && (v.isInteger() ? v.codes.size() : v.voxels.size()) >= n;
}

// One image row of the volume as floats: in place for a float volume, else converted into buf.
const float* rowValues(const render::MprVolume& v, int y, int z, std::vector<float>& buf)
{
    const size_t start = (size_t(z) * size_t(v.height) + size_t(y)) * size_t(v.width);
    if (!v.isInteger())
        return v.voxels.data() + start;
    buf.resize(size_t(v.width));
    const qint16* in = v.codes.data() + start;
    for (int x = 0; x < v.width; ++x)
        buf[size_t(x)] = float(int(in[x]) + v.codeOffset);
    return buf.data();
}

} // namespace

GpuBlockRanges GpuBlockRanges::compute(const render::MprVolume& v)
{
    GpuBlockRanges r;
    if (!holdsVoxels(v))
        return r;
    const int bw = (v.width + Block - 1) / Block, bh = (v.height + Block - 1) / Block,
              bd = (v.depth + Block - 1) / Block;
    const size_t blocks = size_t(bw) * size_t(bh) * size_t(bd);
    std::vector<float> ownLo(blocks), ownHi(blocks);
    const float inf = std::numeric_limits<float>::infinity();
    // Own voxels of each block first, one slab of blocks per task.
    render::parallelRows(bd, [&](int begin, int end) {
        std::vector<float> rowLo(static_cast<size_t>(bw)), rowHi(static_cast<size_t>(bw));
        std::vector<float> buf;
        for (int bz = begin; bz < end; ++bz)
            for (int by = 0; by < bh; ++by) {
                // The program's end need not wait for a whole volume's pass.
                if (render::workStopped())
                    return;
                std::fill(rowLo.begin(), rowLo.end(), inf);
                std::fill(rowHi.begin(), rowHi.end(), -inf);
                const int z1 = std::min(v.depth, (bz + 1) * Block), y1 = std::min(v.height, (by + 1) * Block);
                for (int z = bz * Block; z < z1; ++z)
                    for (int y = by * Block; y < y1; ++y) {
                        const float* line = rowValues(v, y, z, buf);
                        for (int bx = 0; bx < bw; ++bx) {
                            float lo = rowLo[size_t(bx)], hi = rowHi[size_t(bx)];
                            const int x1 = std::min(v.width, (bx + 1) * Block);
                            bool nan = false;
                            for (int x = bx * Block; x < x1; ++x) {
                                const float s = line[x];
                                nan |= s != s;
                                lo = std::min(lo, s);
                                hi = std::max(hi, s);
                            }
                            if (nan) {
                                lo = -inf;
                                hi = inf;
                            }
                            rowLo[size_t(bx)] = lo;
                            rowHi[size_t(bx)] = hi;
                        }
                    }
                const size_t base = (size_t(bz) * size_t(bh) + size_t(by)) * size_t(bw);
                std::copy(rowLo.begin(), rowLo.end(), ownLo.begin() + std::ptrdiff_t(base));
                std::copy(rowHi.begin(), rowHi.end(), ownHi.begin() + std::ptrdiff_t(base));
            }
    });
    // Stopped part way: no table, so nothing is skipped on half-filled ranges.
    if (render::workStopped())
        return GpuBlockRanges();
    // A linear sample reads the voxel after its position and rounding may put it a little
    // outside its block: the 26 neighbours count too.
    r.bw = bw;
    r.bh = bh;
    r.bd = bd;
    r.lo.assign(blocks, inf);
    r.hi.assign(blocks, -inf);
    render::parallelRows(bd, [&](int begin, int end) {
        for (int bz = begin; bz < end; ++bz)
            for (int by = 0; by < bh; ++by)
                for (int bx = 0; bx < bw; ++bx) {
                    float lo = inf, hi = -inf;
                    for (int z = std::max(bz - 1, 0); z <= std::min(bz + 1, bd - 1); ++z)
                        for (int y = std::max(by - 1, 0); y <= std::min(by + 1, bh - 1); ++y)
                            for (int x = std::max(bx - 1, 0); x <= std::min(bx + 1, bw - 1); ++x) {
                                const size_t i = (size_t(z) * size_t(bh) + size_t(y)) * size_t(bw) + size_t(x);
                                lo = std::min(lo, ownLo[i]);
                                hi = std::max(hi, ownHi[i]);
                            }
                    const size_t i = (size_t(bz) * size_t(bh) + size_t(by)) * size_t(bw) + size_t(bx);
                    r.lo[i] = lo;
                    r.hi[i] = hi;
                }
    });
    return r;
}

std::vector<std::uint8_t> GpuBlockRanges::occupancy(const std::vector<quint16>& texels, float huMin,
                                                    float huMax) const
{
    const size_t blocks = lo.size();
    std::vector<std::uint8_t> out(blocks, 255);
    const int count = int(texels.size() / 4);
    const double span = double(huMax) - double(huMin);
    if (count < 2 || !std::isfinite(span) || !std::isfinite(huMin))
        return out;
    // visibleBefore[i]: texels below i whose opacity passes the shader's 0.003 floor (with room
    // for the conversion to float). Linear filtering never exceeds the larger of two texels.
    std::vector<int> visibleBefore(size_t(count) + 1, 0);
    for (int i = 0; i < count; ++i)
        visibleBefore[size_t(i) + 1] = visibleBefore[size_t(i)] + (texels[size_t(i) * 4 + 3] > 190 ? 1 : 0);
    if (visibleBefore.back() == 0) {
        std::fill(out.begin(), out.end(), 0);
        return out;
    }
    const double scale = 1.0 / std::max(span, 1e-6);
    const auto texel = [&](double value) {
        const double n = std::clamp((value - double(huMin)) * scale, 0.0, 1.0);
        return n * count - 0.5;
    };
    for (size_t b = 0; b < blocks; ++b) {
        if (!(lo[b] <= hi[b]) || !std::isfinite(lo[b]) || !std::isfinite(hi[b]))
            continue; // NaN or infinite values: drawn as they come
        // Two texels of slack on each side cover the shader's single-precision mapping.
        const int a = std::clamp(int(std::floor(texel(lo[b]))) - 2, 0, count - 1);
        const int z = std::clamp(int(std::floor(texel(hi[b]))) + 3, 0, count - 1);
        if (visibleBefore[size_t(z) + 1] - visibleBefore[size_t(a)] == 0)
            out[b] = 0;
    }
    return out;
}

GpuSurfaceBlocks GpuSurfaceBlocks::compute(const render::MprVolume& v)
{
    GpuSurfaceBlocks r;
    if (!holdsVoxels(v))
        return r;
    const int bw = (v.width + Block - 1) / Block, bh = (v.height + Block - 1) / Block,
              bd = (v.depth + Block - 1) / Block;
    r.bw = bw;
    r.bh = bh;
    r.bd = bd;
    r.hi.assign(size_t(bw) * size_t(bh) * size_t(bd), 0.0f);
    const float inf = std::numeric_limits<float>::infinity();
    // A sample whose position falls in block b reads voxels Block*b .. Block*(b+1) along each
    // axis; the shader's and the texture unit's rounding may differ by a hair, so one more on
    // each side: Block*b - 1 .. Block*(b+1) + 1, clamped like the texture's edge.
    const auto window = [](int b, int size, int* from, int* to) {
        *from = std::max(b * Block - 1, 0);
        *to = std::min((b + 1) * Block + 1, size - 1);
    };
    render::parallelRows(bd, [&](int begin, int end) {
        std::vector<float> lineMax(size_t(v.height) * size_t(bw)); // per voxel row, per block column
        std::vector<float> plane(size_t(bh) * size_t(bw));
        std::vector<float> buf;
        for (int bz = begin; bz < end; ++bz) {
            std::fill(plane.begin(), plane.end(), -inf);
            int z0, z1;
            window(bz, v.depth, &z0, &z1);
            for (int z = z0; z <= z1; ++z) {
                if (render::workStopped())
                    return;
                for (int y = 0; y < v.height; ++y) {
                    const float* line = rowValues(v, y, z, buf);
                    float* out = lineMax.data() + size_t(y) * size_t(bw);
                    for (int bx = 0; bx < bw; ++bx) {
                        int x0, x1;
                        window(bx, v.width, &x0, &x1);
                        float m = -inf;
                        for (int x = x0; x <= x1; ++x) {
                            const float s = line[x];
                            m = std::max(m, s == s ? s : inf);
                        }
                        out[bx] = m;
                    }
                }
                for (int by = 0; by < bh; ++by) {
                    int y0, y1;
                    window(by, v.height, &y0, &y1);
                    float* row = plane.data() + size_t(by) * size_t(bw);
                    for (int y = y0; y <= y1; ++y) {
                        const float* in = lineMax.data() + size_t(y) * size_t(bw);
                        for (int bx = 0; bx < bw; ++bx)
                            row[bx] = std::max(row[bx], in[bx]);
                    }
                }
            }
            std::copy(plane.begin(), plane.end(), r.hi.begin() + std::ptrdiff_t(size_t(bz) * plane.size()));
        }
    });
    if (render::workStopped())
        return GpuSurfaceBlocks();
    return r;
}

std::vector<std::uint8_t> GpuSurfaceBlocks::distances(float iso) const
{
    const size_t blocks = hi.size();
    std::vector<std::uint8_t> d(blocks, Reached);
    if (!std::isfinite(iso) || blocks == 0)
        return d;
    // A unit of slack covers the rounding of linear filtering; NaN was made +inf and stays.
    const float below = iso - std::max(1.0f, std::abs(iso) * 1e-4f);
    bool any = false;
    for (size_t b = 0; b < blocks; ++b) {
        const bool reached = !(hi[b] < below);
        d[b] = reached ? 0 : 254;
        any |= reached;
    }
    if (any) {
        // Chessboard distance by repeated 3x3x3 minimum filters (separable: x, then y, then z),
        // one ring of blocks per round. Rounds stop when nothing changes or at MaxRounds: farther
        // blocks keep MaxRounds + 1, less than their distance, which only shortens their jumps.
        constexpr int MaxRounds = 32;
        const int w = bw, h = bh;
        const size_t plane = size_t(w) * size_t(h);
        std::vector<std::uint8_t> a(blocks), b(blocks);
        for (size_t i = 0; i < blocks; ++i)
            d[i] = std::min<std::uint8_t>(d[i], MaxRounds + 1);
        for (int round = 0; round < MaxRounds; ++round) {
            render::parallelRows(bd, [&](int z0, int z1) { // along x into a, then along y into b
                for (int z = z0; z < z1; ++z)
                    for (int y = 0; y < h; ++y) {
                        const std::uint8_t* in = d.data() + size_t(z) * plane + size_t(y) * size_t(w);
                        std::uint8_t* out = a.data() + size_t(z) * plane + size_t(y) * size_t(w);
                        out[0] = std::min(in[0], w > 1 ? in[1] : in[0]);
                        for (int x = 1; x + 1 < w; ++x)
                            out[x] = std::min(in[x], std::min(in[x - 1], in[x + 1]));
                        if (w > 1)
                            out[w - 1] = std::min(in[w - 1], in[w - 2]);
                    }
                for (int z = z0; z < z1; ++z)
                    for (int y = 0; y < h; ++y) {
                        const std::uint8_t* mid = a.data() + size_t(z) * plane + size_t(y) * size_t(w);
                        const std::uint8_t* lo = y > 0 ? mid - w : mid;
                        const std::uint8_t* up = y + 1 < h ? mid + w : mid;
                        std::uint8_t* out = b.data() + size_t(z) * plane + size_t(y) * size_t(w);
                        for (int x = 0; x < w; ++x)
                            out[x] = std::min(mid[x], std::min(lo[x], up[x]));
                    }
            });
            std::atomic<bool> changed{false};
            render::parallelRows(bd, [&](int z0, int z1) { // along z, one more ring, into d
                bool mine = false;
                for (int z = z0; z < z1; ++z) {
                    const std::uint8_t* mid = b.data() + size_t(z) * plane;
                    const std::uint8_t* lo = z > 0 ? mid - plane : mid;
                    const std::uint8_t* up = z + 1 < bd ? mid + plane : mid;
                    std::uint8_t* out = d.data() + size_t(z) * plane;
                    for (size_t i = 0; i < plane; ++i) {
                        const std::uint8_t next = std::uint8_t(std::min(mid[i], std::min(lo[i], up[i])) + 1);
                        if (next < out[i]) {
                            out[i] = next;
                            mine = true;
                        }
                    }
                }
                if (mine)
                    changed = true;
            });
            if (!changed)
                break;
        }
    } else {
        std::fill(d.begin(), d.end(), std::uint8_t(254));
    }
    for (std::uint8_t& x : d)
        x = x == 0 ? Reached : x;
    return d;
}
