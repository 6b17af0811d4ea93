#include "render/VolumeRendererInternal.h"

#include "render/render.h"

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace render::raycast {

// In place: each cell combined with its neighbours at distance 1 along x, y and z; cells
// outside the grid contribute `outside` when given, nothing otherwise.
template <typename T, typename Op>
void EmptySpace::neighbourhood(std::vector<T>& g, Op op, int outsideValue) const
{
    const size_t sx = 1, sy = size_t(bw), sz = size_t(bw) * size_t(bh);
    const size_t strides[3] = {sx, sy, sz};
    const int dims[3] = {bw, bh, bd};
    std::vector<T> src;
    for (int axis = 0; axis < 3; ++axis) {
        src = g;
        const size_t stride = strides[axis];
        const int n = dims[axis];
        parallelRows(bd, [&](int begin, int end) {
            for (int z = begin; z < end; ++z) {
                for (int y = 0; y < bh; ++y) {
                    for (int x = 0; x < bw; ++x) {
                        const size_t c = size_t(x) * sx + size_t(y) * sy + size_t(z) * sz;
                        const int pos = axis == 0 ? x : (axis == 1 ? y : z);
                        T v = src[c];
                        if (pos > 0)
                            v = op(v, src[c - stride]);
                        else if (outsideValue >= 0)
                            v = op(v, T(outsideValue));
                        if (pos + 1 < n)
                            v = op(v, src[c + stride]);
                        else if (outsideValue >= 0)
                            v = op(v, T(outsideValue));
                        g[c] = v;
                    }
                }
            }
        });
    }
}

namespace {

// Own block ranges of the last few volumes, keyed by their content stamp: they depend on the
// voxels only, and one pass over half a gigabyte per picture is a good part of a full render.
struct RangeEntry {
    quint64 generation = 0;
    const void* voxels = nullptr;
    size_t count = 0;
    std::shared_ptr<const BlockRanges> ranges;
};
std::mutex rangeMutex;
std::vector<RangeEntry> rangeEntries; // newest last
// The same widened by the 26 neighbours, as the empty-space test reads them.
std::vector<RangeEntry> widenedEntries; // newest last, under rangeMutex
constexpr size_t kRangeEntries = 3;

void floatRanges(const MprVolume& vol, int bw, int bh, int bd, std::vector<float>& lo, std::vector<float>& hi)
{
    const size_t nb = size_t(bw) * size_t(bh) * size_t(bd);
    lo.assign(nb, 0.0f);
    hi.assign(nb, 0.0f);
    const float inf = std::numeric_limits<float>::infinity();
    const size_t w = size_t(vol.width), wh = w * size_t(vol.height);
    const float* vox = vol.voxels.data();
    parallelRows(bd, [&](int begin, int end) {
        std::vector<float> rowLo(static_cast<size_t>(bw)), rowHi(static_cast<size_t>(bw));
#ifdef __SSE2__
        struct Lanes {
            __m128 v;
        };
        std::vector<Lanes> vecLo(static_cast<size_t>(bw)), vecHi(static_cast<size_t>(bw));
#endif
        for (int bz = begin; bz < end; ++bz) {
            for (int by = 0; by < bh; ++by) {
                std::fill(rowLo.begin(), rowLo.end(), inf);
                std::fill(rowHi.begin(), rowHi.end(), -inf);
                bool nan = false;
                const int z1 = std::min(vol.depth, (bz + 1) * kBlock);
                const int y1 = std::min(vol.height, (by + 1) * kBlock);
                int scalarFrom = 0; // blocks before this were done with SSE
#ifdef __SSE2__
                // Whole blocks four lanes at a time; minps/maxps skip NaN, which is caught
                // separately.
                const int full = vol.width / kBlock;
                std::fill(vecLo.begin(), vecLo.end(), Lanes{_mm_set1_ps(inf)});
                std::fill(vecHi.begin(), vecHi.end(), Lanes{_mm_set1_ps(-inf)});
                __m128 unordered = _mm_setzero_ps();
                for (int z = bz * kBlock; z < z1; ++z) {
                    for (int y = by * kBlock; y < y1; ++y) {
                        const float* line = vox + w * size_t(y) + wh * size_t(z);
                        for (int bx = 0; bx < full; ++bx) {
                            const float* p = line + bx * kBlock;
                            __m128 l = vecLo[size_t(bx)].v, u = vecHi[size_t(bx)].v;
                            for (int q = 0; q < kBlock; q += 4) {
                                const __m128 a = _mm_loadu_ps(p + q);
                                l = _mm_min_ps(l, a);
                                u = _mm_max_ps(u, a);
                                unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(a, a));
                            }
                            vecLo[size_t(bx)].v = l;
                            vecHi[size_t(bx)].v = u;
                        }
                    }
                }
                for (int bx = 0; bx < full; ++bx) {
                    float l4[4], u4[4];
                    _mm_storeu_ps(l4, vecLo[size_t(bx)].v);
                    _mm_storeu_ps(u4, vecHi[size_t(bx)].v);
                    rowLo[size_t(bx)] = std::min({l4[0], l4[1], l4[2], l4[3]});
                    rowHi[size_t(bx)] = std::max({u4[0], u4[1], u4[2], u4[3]});
                }
                nan = _mm_movemask_ps(unordered) != 0;
                scalarFrom = full;
#endif
                for (int z = bz * kBlock; z < z1; ++z) {
                    for (int y = by * kBlock; y < y1; ++y) {
                        const float* line = vox + w * size_t(y) + wh * size_t(z);
                        for (int bx = scalarFrom; bx < bw; ++bx) {
                            const int x0 = bx * kBlock;
                            const int x1 = std::min(vol.width, x0 + kBlock);
                            float l = rowLo[size_t(bx)], u = rowHi[size_t(bx)];
                            for (int x = x0; x < x1; ++x) {
                                const float v = line[x];
                                l = v < l ? v : l;
                                u = v > u ? v : u;
                                nan |= (v != v);
                            }
                            rowLo[size_t(bx)] = l;
                            rowHi[size_t(bx)] = u;
                        }
                    }
                }
                for (int bx = 0; bx < bw; ++bx) {
                    const size_t b = size_t(bx) + size_t(bw) * (size_t(by) + size_t(bh) * size_t(bz));
                    lo[b] = rowLo[size_t(bx)];
                    hi[b] = rowHi[size_t(bx)];
                }
                if (nan) {
                    // A NaN somewhere in this block row: never skip any of it.
                    for (int bx = 0; bx < bw; ++bx) {
                        const size_t b = size_t(bx) + size_t(bw) * (size_t(by) + size_t(bh) * size_t(bz));
                        lo[b] = -inf;
                        hi[b] = inf;
                    }
                }
            }
        }
    });
}

// The same for 16-bit codes: no NaN to look for, and eight codes to a vector.
void codeRanges(const MprVolume& vol, int bw, int bh, int bd, std::vector<float>& lo, std::vector<float>& hi)
{
    const size_t nb = size_t(bw) * size_t(bh) * size_t(bd);
    lo.assign(nb, 0.0f);
    hi.assign(nb, 0.0f);
    const size_t w = size_t(vol.width), wh = w * size_t(vol.height);
    const qint16* codes = vol.codes.data();
    const float offset = float(vol.codeOffset);
    parallelRows(bd, [&](int begin, int end) {
        std::vector<qint16> rowLo(static_cast<size_t>(bw)), rowHi(static_cast<size_t>(bw));
        for (int bz = begin; bz < end; ++bz) {
            for (int by = 0; by < bh; ++by) {
                std::fill(rowLo.begin(), rowLo.end(), std::numeric_limits<qint16>::max());
                std::fill(rowHi.begin(), rowHi.end(), std::numeric_limits<qint16>::min());
                const int z1 = std::min(vol.depth, (bz + 1) * kBlock);
                const int y1 = std::min(vol.height, (by + 1) * kBlock);
                int scalarFrom = 0;
#ifdef __SSE2__
                static_assert(kBlock == 8, "one block row is one vector of eight codes");
                const int full = vol.width / kBlock;
                for (int bx = 0; bx < full; ++bx) {
                    __m128i l = _mm_set1_epi16(std::numeric_limits<qint16>::max());
                    __m128i u = _mm_set1_epi16(std::numeric_limits<qint16>::min());
                    for (int z = bz * kBlock; z < z1; ++z) {
                        for (int y = by * kBlock; y < y1; ++y) {
                            const __m128i a = _mm_loadu_si128(
                                reinterpret_cast<const __m128i*>(codes + w * size_t(y) + wh * size_t(z) + size_t(bx) * kBlock));
                            l = _mm_min_epi16(l, a);
                            u = _mm_max_epi16(u, a);
                        }
                    }
                    qint16 l8[8], u8[8];
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(l8), l);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(u8), u);
                    rowLo[size_t(bx)] = *std::min_element(l8, l8 + 8);
                    rowHi[size_t(bx)] = *std::max_element(u8, u8 + 8);
                }
                scalarFrom = full;
#endif
                for (int z = bz * kBlock; z < z1; ++z) {
                    for (int y = by * kBlock; y < y1; ++y) {
                        const qint16* line = codes + w * size_t(y) + wh * size_t(z);
                        for (int bx = scalarFrom; bx < bw; ++bx) {
                            const int x0 = bx * kBlock;
                            const int x1 = std::min(vol.width, x0 + kBlock);
                            for (int x = x0; x < x1; ++x) {
                                rowLo[size_t(bx)] = std::min(rowLo[size_t(bx)], line[x]);
                                rowHi[size_t(bx)] = std::max(rowHi[size_t(bx)], line[x]);
                            }
                        }
                    }
                }
                for (int bx = 0; bx < bw; ++bx) {
                    const size_t b = size_t(bx) + size_t(bw) * (size_t(by) + size_t(bh) * size_t(bz));
                    lo[b] = float(int(rowLo[size_t(bx)])) + offset;
                    hi[b] = float(int(rowHi[size_t(bx)])) + offset;
                }
            }
        }
    });
}

// The radii of the last few pictures' volumes, presets and masks: a picture after a drag has the
// same ones as the one before it. A mask is known by its address only: the views hand in masks
// made from the volume and never change one in place, so one address with one volume stamp is
// one mask.
struct RadiusEntry {
    quint64 generation = 0;
    const void* voxels = nullptr;
    size_t count = 0;
    const VoxelMask* mask = nullptr;
    std::vector<double> values, opacities;
    std::shared_ptr<const std::vector<signed char>> radii;
};
std::vector<RadiusEntry> radiusEntries; // newest last, under rangeMutex
constexpr size_t kRadiusEntries = 4;

std::shared_ptr<const BlockRanges> findRanges(const std::vector<RangeEntry>& entries, const MprVolume& vol)
{
    if (vol.generation == 0)
        return nullptr;
    const std::lock_guard<std::mutex> lock(rangeMutex);
    for (const RangeEntry& e : entries)
        if (e.generation == vol.generation && e.voxels == storedData(vol) && e.count == storedCount(vol))
            return e.ranges;
    return nullptr;
}

// Keeps `ranges` and returns them, or the ranges kept meanwhile by another picture of the volume
// that made them at the same time: one copy stays, not two.
std::shared_ptr<const BlockRanges> keepRanges(std::vector<RangeEntry>& entries, const MprVolume& vol,
                                              std::shared_ptr<const BlockRanges> ranges)
{
    if (vol.generation == 0)
        return ranges;
    const std::lock_guard<std::mutex> lock(rangeMutex);
    for (const RangeEntry& e : entries)
        if (e.generation == vol.generation && e.voxels == storedData(vol) && e.count == storedCount(vol))
            return e.ranges;
    if (entries.size() >= kRangeEntries)
        entries.erase(entries.begin());
    entries.push_back({vol.generation, storedData(vol), storedCount(vol), ranges});
    return ranges;
}

} // namespace

std::shared_ptr<const BlockRanges> blockRanges(const MprVolume& vol)
{
    if (std::shared_ptr<const BlockRanges> known = findRanges(rangeEntries, vol))
        return known;
    auto made = std::make_shared<BlockRanges>();
    made->bw = (vol.width + kBlock - 1) / kBlock;
    made->bh = (vol.height + kBlock - 1) / kBlock;
    made->bd = (vol.depth + kBlock - 1) / kBlock;
    if (vol.isInteger())
        codeRanges(vol, made->bw, made->bh, made->bd, made->lo, made->hi);
    else
        floatRanges(vol, made->bw, made->bh, made->bd, made->lo, made->hi);
    return keepRanges(rangeEntries, vol, std::move(made));
}

bool EmptySpace::build(const MprVolume& vol, const Curve& curve, const VoxelMask* mask)
{
    bw = (vol.width + kBlock - 1) / kBlock;
    bh = (vol.height + kBlock - 1) / kBlock;
    bd = (vol.depth + kBlock - 1) / kBlock;
    const size_t nb = size_t(bw) * size_t(bh) * size_t(bd);
    std::shared_ptr<const BlockRanges> cached = findRanges(widenedEntries, vol);
    if (!cached) {
        auto made = std::make_shared<BlockRanges>(*blockRanges(vol));
        // Widen each range by the 26 neighbours, one axis at a time.
        neighbourhood(made->lo, [](float a, float b) { return std::min(a, b); });
        neighbourhood(made->hi, [](float a, float b) { return std::max(a, b); });
        cached = keepRanges(widenedEntries, vol, std::move(made));
    }
    const auto sameKey = [&](const RadiusEntry& e) {
        return e.generation == vol.generation && e.voxels == storedData(vol) && e.count == storedCount(vol)
            && e.mask == mask && e.values == curve.values && e.opacities == curve.opacities
            && e.radii->size() == nb;
    };
    if (vol.generation != 0) {
        const std::lock_guard<std::mutex> lock(rangeMutex);
        for (const RadiusEntry& e : radiusEntries)
            if (sameKey(e))
                radii = e.radii;
    }
    if (!radii) {
        const std::vector<float>& lo = cached->lo;
        const std::vector<float>& hi = cached->hi;
        std::vector<unsigned char> empty = mask ? maskedBlocks(vol, *mask) : std::vector<unsigned char>(nb, 0);
        parallelRows(bd, [&](int begin, int end) {
            const size_t plane = size_t(bw) * size_t(bh);
            for (size_t b = size_t(begin) * plane; b < size_t(end) * plane; ++b)
                empty[b] = empty[b] || transparent(curve, lo[b], hi[b]) ? 1 : 0;
        });
        radii = std::make_shared<const std::vector<signed char>>(emptyRadii(bw, bh, bd, empty));
        if (vol.generation != 0) {
            const std::lock_guard<std::mutex> lock(rangeMutex);
            if (radiusEntries.size() >= kRadiusEntries)
                radiusEntries.erase(radiusEntries.begin());
            radiusEntries.push_back(
                {vol.generation, storedData(vol), storedCount(vol), mask, curve.values, curve.opacities, radii});
        }
    }
    radius = radii->data();
    return true;
}

// The radius of the largest all-empty cube of blocks around each empty block is one less than
// its Chebyshev distance to the nearest block that is not empty (blocks beyond the grid count as
// empty: no sample is taken there). Two raster sweeps over the 26 neighbours give that distance
// exactly; the grid is padded by one far block on every side so that no neighbour needs a check.
std::vector<signed char> EmptySpace::emptyRadii(int bw, int bh, int bd, const std::vector<unsigned char>& empty)
{
    constexpr int kFar = kMaxEmptyRadius + 1; // any distance beyond the largest radius kept
    const int pw = bw + 2, ph = bh + 2, pd = bd + 2;
    const std::ptrdiff_t py = pw, pz = std::ptrdiff_t(pw) * ph;
    std::vector<unsigned char> dist(size_t(pw) * size_t(ph) * size_t(pd), static_cast<unsigned char>(kFar));
    const auto at = [&](int x, int y, int z) { return std::ptrdiff_t(x + 1) + (y + 1) * py + (z + 1) * pz; };
    for (int z = 0; z < bd; ++z)
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x)
                if (!empty[size_t(x) + size_t(bw) * (size_t(y) + size_t(bh) * size_t(z))])
                    dist[size_t(at(x, y, z))] = 0;
    // The 13 neighbours that come before a cell in raster order (the other 13 come after it).
    std::ptrdiff_t before[13];
    int n = 0;
    for (int dz = -1; dz <= 0; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const std::ptrdiff_t off = dx + dy * py + dz * pz;
                if (off < 0)
                    before[n++] = off;
            }
    unsigned char* d = dist.data();
    const auto sweep = [&](int sign) {
        for (int zi = 0; zi < bd; ++zi) {
            const int z = sign > 0 ? zi : bd - 1 - zi;
            for (int yi = 0; yi < bh; ++yi) {
                const int y = sign > 0 ? yi : bh - 1 - yi;
                for (int xi = 0; xi < bw; ++xi) {
                    const int x = sign > 0 ? xi : bw - 1 - xi;
                    unsigned char* c = d + at(x, y, z);
                    if (*c == 0)
                        continue;
                    int m = *c - 1;
                    for (const std::ptrdiff_t off : before)
                        m = std::min(m, int(c[sign * off]));
                    *c = static_cast<unsigned char>(m + 1);
                }
            }
        }
    };
    sweep(+1);
    sweep(-1);
    std::vector<signed char> radius(empty.size());
    for (int z = 0; z < bd; ++z)
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x)
                radius[size_t(x) + size_t(bw) * (size_t(y) + size_t(bh) * size_t(z))]
                    = static_cast<signed char>(std::min(int(d[at(x, y, z)]), kFar) - 1);
    return radius;
}

std::vector<unsigned char> EmptySpace::maskedBlocks(const MprVolume& vol, const VoxelMask& mask) const
{
    const size_t nb = size_t(bw) * size_t(bh) * size_t(bd);
    std::vector<unsigned char> covered(nb, 0);
    const size_t w = size_t(vol.width), wh = w * size_t(vol.height);
    parallelRows(bd, [&](int begin, int end) {
        std::vector<unsigned char> row(static_cast<size_t>(bw));
        for (int bz = begin; bz < end; ++bz) {
            const int z1 = std::min(vol.depth, (bz + 1) * kBlock);
            for (int by = 0; by < bh; ++by) {
                std::fill(row.begin(), row.end(), 1);
                const int yEnd = std::min(vol.height, (by + 1) * kBlock);
                for (int z = bz * kBlock; z < z1; ++z) {
                    for (int y = by * kBlock; y < yEnd; ++y) {
                        const size_t line = w * size_t(y) + wh * size_t(z);
                        for (int bx = 0; bx < bw; ++bx) {
                            if (!row[size_t(bx)])
                                continue; // a voxel of it is already known to show
                            const int x0 = bx * kBlock;
                            const int x1 = std::min(vol.width, x0 + kBlock);
                            row[size_t(bx)] = mask.allSet(line + size_t(x0), size_t(x1 - x0)) ? 1 : 0;
                        }
                    }
                }
                for (int bx = 0; bx < bw; ++bx)
                    covered[size_t(bx) + size_t(bw) * (size_t(by) + size_t(bh) * size_t(bz))] = row[size_t(bx)];
            }
        }
    });
    // A sample's mask byte may come from the next block along any axis; beyond the grid no sample
    // is taken.
    neighbourhood(covered, [](unsigned char a, unsigned char b) { return std::min(a, b); }, 1);
    return covered;
}

bool EmptySpace::transparent(const Curve& curve, float lo, float hi)
{
    if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi))
        return false;
    // Interpolated sample values may stray from the corner values by float rounding.
    const double slack = 1e-4 * (1.0 + std::max(std::abs(double(lo)), std::abs(double(hi))));
    return curve.maxOpacity(double(lo) - slack, double(hi) + slack) <= kOpacityFloor - 1e-9;
}

FastTable buildFastTable(const MprVolume& vol, const Curve& curve, double exponent)
{
    FastTable tb;
    if (!std::isfinite(vol.minValue) || !std::isfinite(vol.maxValue) || vol.minValue > vol.maxValue)
        return tb;
    const double lo = std::max(std::floor(vol.minValue), -65536.0);
    const double hi = std::min(std::ceil(vol.maxValue), lo + 131071.0);
    if (hi < lo)
        return tb;
    tb.lo = int(lo);
    tb.hi = int(hi);
    tb.entries.resize(size_t(tb.hi - tb.lo + 1));
    for (int v = tb.lo; v <= tb.hi; ++v) {
        FastTable::Entry& e = tb.entries[size_t(v - tb.lo)];
        const transfer::Position pos = curve.locate(double(v));
        const double o = curve.opacity(pos);
        e.visible = o > kOpacityFloor;
        e.alpha = 0.0;
        std::fill(std::begin(e.split), std::end(e.split), 0.0);
        e.rgb[0] = e.rgb[1] = e.rgb[2] = 0.0f;
        if (!e.visible)
            continue;
        e.alpha = 1.0 - std::pow(1.0 - std::min(o, 1.0), exponent);
        for (int m = 2; m <= kQuickRefine; ++m)
            e.split[m - 2] = 1.0 - std::pow(1.0 - std::min(o, 1.0), exponent / m);
        double rgb[3];
        curve.color(pos, rgb);
        e.rgb[0] = float(rgb[0]);
        e.rgb[1] = float(rgb[1]);
        e.rgb[2] = float(rgb[2]);
    }
    tb.visibleBelow.resize(tb.entries.size() + 1);
    tb.visibleBelow[0] = 0;
    for (size_t i = 0; i < tb.entries.size(); ++i)
        tb.visibleBelow[i + 1] = tb.visibleBelow[i] + (tb.entries[i].visible ? 1 : 0);
    return tb;
}

} // namespace render::raycast
