#include "render/VolumeRendererInternal.h"

#include "render/render.h"

#include <QByteArray>

#include <atomic>
#include <limits>
#include <memory>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Some vector conversions in GCC's own header start from a deliberately undefined register,
// which unoptimised builds report as possibly uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace render::raycast {

namespace {

// What the projection tiles read, fixed for one picture.
struct Projection {
    Frame fr;
    ProjectionMode mode = ProjectionMode::Maximum;
    double low = 0, scale = 1;
    const BlockRanges* blocks = nullptr; // for skipping what cannot change a maximum or minimum
};

// Projections go through the volume slab by slab: a tile of rays is taken one slab (a few voxel
// layers across the axis the rays follow most) at a time, every ray of the tile taking its own
// samples that fall in that slab before the next slab starts. The tile's share of a slab stays in
// the cache while all its rays pass through it, so each cache line is read about once per picture
// instead of once for every ray that crosses it. The slabs are visited in the rays' direction of
// travel and each ray keeps a cursor to its next sample, so every ray still takes exactly its own
// samples, each once and in ray order (which the average's running sum needs).
constexpr int kSlabTile = 32; // tiles of 32 x 32 rays
constexpr int kGroup = 8;     // neighbouring rays that enter and leave the slab walk together
// A maximum (minimum) projection passes over a slab for a group of rays when no voxel they could
// sample there is above (below) the lowest maximum (highest minimum) they hold already: the
// picture stays exactly as it is. Judged by the blocks' own ranges.
constexpr int kGroups = kSlabTile * kSlabTile / kGroup;

struct ProjectionTile {
    double ox[kSlabTile * kSlabTile], oy[kSlabTile * kSlabTile], oz[kSlabTile * kSlabTile];
    int next[kSlabTile * kSlabTile]; // the ray's next sample
    int kHi[kSlabTile * kSlabTile];  // its last sample inside the volume
    int count[kSlabTile * kSlabTile];
    float extreme[kSlabTile * kSlabTile]; // running maximum or minimum
    double sum[kSlabTile * kSlabTile];
    // For each run of kGroup rays, the first and last slab (in the order visited) they sample.
    int firstSlab[kSlabTile * kSlabTile / kGroup];
    int lastSlab[kSlabTile * kSlabTile / kGroup];
    // Per group, where its rays' samples in one slab can lie across it (for each of the two other
    // axes b, the lowest and highest o_b - o_axis dir_b / dir_axis), and whether the group passes
    // over the slab being walked.
    double interceptLo[kGroups][2], interceptHi[kGroups][2];
    bool hasRays[kGroups];
    bool skipped[kGroups];
};

// The slab geometry of one picture: which axis the slabs cut, their thickness and the order.
struct Slabs {
    int axis = 2;
    int thickness = 32;
    bool ascending = true; // rays advance towards higher indices along the axis (or not at all)
    int count = 1;
    int simd = 0; // widest vector walk to use: 0 none, 1 AVX2, 2 AVX-512
};

// Mode 0 keeps the maximum, 1 the minimum, 2 the sum. Takes the samples of rays [i0, i1) whose
// nearest voxel lies before the end of slab [lo, hi) in the direction of travel.
template <int Mode, int Axis, bool Ascending, typename V>
void projectSlab(const Frame& fr, const double dir[3], const V& vox, ProjectionTile& tile, int i0, int i1,
    int lo, int hi)
{
    const size_t w = size_t(fr.w), wh = w * size_t(fr.h);
    for (int i = i0; i < i1; ++i) {
        int k = tile.next[i];
        const int last = tile.kHi[i];
        if (k > last)
            continue;
        const double o[3] = {tile.ox[i], tile.oy[i], tile.oz[i]};
        float ext = tile.extreme[i];
        double sum = tile.sum[i];
        for (; k <= last; ++k) {
            const double t = fr.rayStart + k * fr.stepLength;
            const int im = roundInside(o[Axis] + t * dir[Axis]);
            if (Ascending ? im >= hi : im < lo)
                break;
            int idx[3];
            idx[Axis] = im;
            for (int a = 0; a < 3; ++a) {
                if (a != Axis)
                    idx[a] = roundInside(o[a] + t * dir[a]);
            }
            const float v = vox.at(size_t(idx[0]) + w * size_t(idx[1]) + wh * size_t(idx[2]));
            if (Mode == 0)
                ext = v > ext ? v : ext;
            else if (Mode == 1)
                ext = v < ext ? v : ext;
            else
                sum += v;
        }
        tile.next[i] = k;
        tile.extreme[i] = ext;
        tile.sum[i] = sum;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QW_HAVE_AVX2_PATH 1
// The same walk as projectSlab, four neighbouring rays at a time, each with its own cursor. Each
// multiply and add rounds on its own (this file is built without fused multiply-add), so every
// coordinate comes out bit for bit as in the scalar walk.
// Four 16-bit codes at the given voxel indices as floats, offset added; lanes not in mask keep
// the value in src. Each code is read as the aligned 32-bit word holding it (codes start 4-byte
// aligned), so no read reaches past the word of the array's last code.
__attribute__((target("avx2"))) inline __m128 gatherCodes(const CodeVoxels& vox, __m256i index64, __m128 mask,
    __m128 src)
{
    const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i pair = _mm256_srli_epi64(index64, 1);
    const __m128i odd = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_and_si256(index64, _mm256_set1_epi64x(1)), lowHalves));
    const __m128i words = _mm256_mask_i64gather_epi32(
        _mm_setzero_si128(), reinterpret_cast<const int*>(vox.data), pair, _mm_castps_si128(mask), 4);
    // The even code is the low half (little-endian): move it up, then shift down with its sign.
    const __m128i up = _mm_sub_epi32(_mm_set1_epi32(16), _mm_slli_epi32(odd, 4));
    const __m128i code = _mm_srai_epi32(_mm_sllv_epi32(words, up), 16);
    const __m128 v = _mm_add_ps(_mm_cvtepi32_ps(code), _mm_set1_ps(vox.offset));
    return _mm_blendv_ps(src, v, mask);
}

__attribute__((target("avx2"))) inline __m128 gatherValues(const FloatVoxels& vox, __m256i index64, __m128 mask,
    __m128 src)
{
    return _mm256_mask_i64gather_ps(src, vox.data, index64, mask, 4);
}

template <int Mode, int Axis, bool Ascending, typename V>
__attribute__((target("avx2"))) void projectSlabAvx2(const Frame& fr, const double dir[3], const V& vox,
    ProjectionTile& tile, int i0, int i1, int lo, int hi)
{
    const __m256d vStart = _mm256_set1_pd(fr.rayStart);
    const __m256d vStep = _mm256_set1_pd(fr.stepLength);
    const __m256d vDir[3] = {_mm256_set1_pd(dir[0]), _mm256_set1_pd(dir[1]), _mm256_set1_pd(dir[2])};
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d vw = _mm256_set1_pd(double(fr.w));
    const __m256d vwh = _mm256_set1_pd(double(fr.w) * double(fr.h));
    const __m256d magic = _mm256_set1_pd(4503599627370496.0); // 2^52: its low bits hold an integer added to it
    const __m256d bound = _mm256_set1_pd(double(Ascending ? hi : lo));
    const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    for (int i = i0; i < i1; i += 4) {
        const __m128i k32 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tile.next + i));
        const __m128i last32 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tile.kHi + i));
        if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(k32, last32))) == 0xF)
            continue; // all four rays are done
        const __m256d first = _mm256_cvtepi32_pd(k32);
        // The cursors advance together; a ray's samples in the slab are the leading ones, so
        // counting them gives its next cursor without making k wait for the comparisons.
        __m256d k = first;
        __m256d taken = _mm256_setzero_pd();
        const __m256d last = _mm256_cvtepi32_pd(last32);
        const __m256d o[3] = {_mm256_loadu_pd(tile.ox + i), _mm256_loadu_pd(tile.oy + i), _mm256_loadu_pd(tile.oz + i)};
        __m128 ext = _mm_loadu_ps(tile.extreme + i);
        __m256d sum = _mm256_loadu_pd(tile.sum + i);
        for (;;) {
            const __m256d t = _mm256_add_pd(vStart, _mm256_mul_pd(k, vStep));
            __m256d r[3];
            for (int a = 0; a < 3; ++a) {
                const __m256d c = _mm256_add_pd(o[a], _mm256_mul_pd(t, vDir[a]));
                const __m256d whole = _mm256_round_pd(c, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
                const __m256d up = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(c, whole), half, _CMP_GE_OQ), one);
                r[a] = _mm256_add_pd(whole, up);
            }
            const __m256d inSlab = Ascending ? _mm256_cmp_pd(r[Axis], bound, _CMP_LT_OQ)
                                             : _mm256_cmp_pd(r[Axis], bound, _CMP_GE_OQ);
            const __m256d active = _mm256_and_pd(_mm256_cmp_pd(k, last, _CMP_LE_OQ), inSlab);
            if (_mm256_movemask_pd(active) == 0)
                break;
            const __m256d index = _mm256_add_pd(_mm256_add_pd(r[0], _mm256_mul_pd(vw, r[1])), _mm256_mul_pd(vwh, r[2]));
            const __m256i index64 = _mm256_sub_epi64(
                _mm256_castpd_si256(_mm256_add_pd(index, magic)), _mm256_castpd_si256(magic));
            const __m128 mask = _mm256_castps256_ps128(
                _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(active), lowHalves)));
            __m128 v;
            if constexpr (std::is_same_v<V, CodeVoxels>)
                v = gatherCodes(vox, index64, mask, ext);
            else
                v = gatherValues(vox, index64, mask, ext);
            if (Mode == 0)
                ext = _mm_max_ps(v, ext); // v > ext ? v : ext, as in the scalar walk
            else if (Mode == 1)
                ext = _mm_min_ps(v, ext);
            else
                sum = _mm256_blendv_pd(sum, _mm256_add_pd(sum, _mm256_cvtps_pd(v)), active);
            taken = _mm256_add_pd(taken, _mm256_and_pd(active, one));
            k = _mm256_add_pd(k, one);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tile.next + i), _mm256_cvttpd_epi32(_mm256_add_pd(first, taken)));
        _mm_storeu_ps(tile.extreme + i, ext);
        _mm256_storeu_pd(tile.sum + i, sum);
    }
}

bool haveAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Eight rays at a time where the processor has AVX-512; the same arithmetic as above.
// Eight codes, as gatherCodes reads four.
__attribute__((target("avx512f"))) inline __m256 gatherCodes512(const CodeVoxels& vox, __m512i index64,
    __mmask8 active, __m256 src)
{
    const __m512i pair = _mm512_srli_epi64(index64, 1);
    const __m256i odd = _mm512_cvtepi64_epi32(_mm512_and_si512(index64, _mm512_set1_epi64(1)));
    const __m256i words = _mm512_mask_i64gather_epi32(
        _mm256_setzero_si256(), active, pair, reinterpret_cast<const int*>(vox.data), 4);
    const __m256i up = _mm256_sub_epi32(_mm256_set1_epi32(16), _mm256_slli_epi32(odd, 4));
    const __m256i code = _mm256_srai_epi32(_mm256_sllv_epi32(words, up), 16);
    const __m256 v = _mm256_add_ps(_mm256_cvtepi32_ps(code), _mm256_set1_ps(vox.offset));
    return _mm512_castps512_ps256(_mm512_mask_blend_ps(active, _mm512_castps256_ps512(src), _mm512_castps256_ps512(v)));
}

template <int Mode, int Axis, bool Ascending, typename V>
__attribute__((target("avx512f"))) void projectSlabAvx512(const Frame& fr, const double dir[3], const V& vox,
    ProjectionTile& tile, int i0, int i1, int lo, int hi)
{
    const __m512d vStart = _mm512_set1_pd(fr.rayStart);
    const __m512d vStep = _mm512_set1_pd(fr.stepLength);
    const __m512d vDir[3] = {_mm512_set1_pd(dir[0]), _mm512_set1_pd(dir[1]), _mm512_set1_pd(dir[2])};
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d vw = _mm512_set1_pd(double(fr.w));
    const __m512d vwh = _mm512_set1_pd(double(fr.w) * double(fr.h));
    const __m512d magic = _mm512_set1_pd(4503599627370496.0);
    const __m512d bound = _mm512_set1_pd(double(Ascending ? hi : lo));
    for (int i = i0; i < i1; i += 8) {
        const __m256i k32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tile.next + i));
        const __m256i last32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tile.kHi + i));
        const __m512d first = _mm512_cvtepi32_pd(k32);
        const __m512d last = _mm512_cvtepi32_pd(last32);
        if (_mm512_cmp_pd_mask(first, last, _CMP_LE_OQ) == 0)
            continue; // all eight rays are done
        __m512d k = first;
        __m512d taken = _mm512_setzero_pd();
        const __m512d o[3] = {_mm512_loadu_pd(tile.ox + i), _mm512_loadu_pd(tile.oy + i), _mm512_loadu_pd(tile.oz + i)};
        __m256 ext = _mm256_loadu_ps(tile.extreme + i);
        __m512d sum = _mm512_loadu_pd(tile.sum + i);
        for (;;) {
            const __m512d t = _mm512_add_pd(vStart, _mm512_mul_pd(k, vStep));
            __m512d r[3];
            for (int a = 0; a < 3; ++a) {
                const __m512d c = _mm512_add_pd(o[a], _mm512_mul_pd(t, vDir[a]));
                const __m512d whole = _mm512_roundscale_pd(c, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
                const __mmask8 up = _mm512_cmp_pd_mask(_mm512_sub_pd(c, whole), half, _CMP_GE_OQ);
                r[a] = _mm512_mask_add_pd(whole, up, whole, one);
            }
            const __mmask8 inSlab = Ascending ? _mm512_cmp_pd_mask(r[Axis], bound, _CMP_LT_OQ)
                                              : _mm512_cmp_pd_mask(r[Axis], bound, _CMP_GE_OQ);
            const __mmask8 active = _mm512_mask_cmp_pd_mask(inSlab, k, last, _CMP_LE_OQ);
            if (active == 0)
                break;
            const __m512d index = _mm512_add_pd(_mm512_add_pd(r[0], _mm512_mul_pd(vw, r[1])), _mm512_mul_pd(vwh, r[2]));
            const __m512i index64 = _mm512_sub_epi64(
                _mm512_castpd_si512(_mm512_add_pd(index, magic)), _mm512_castpd_si512(magic));
            __m256 v;
            if constexpr (std::is_same_v<V, CodeVoxels>)
                v = gatherCodes512(vox, index64, active, ext);
            else
                v = _mm512_mask_i64gather_ps(ext, active, index64, vox.data, 4);
            if (Mode == 0)
                ext = _mm256_max_ps(v, ext); // v > ext ? v : ext, as in the scalar walk
            else if (Mode == 1)
                ext = _mm256_min_ps(v, ext);
            else
                sum = _mm512_mask_add_pd(sum, active, sum, _mm512_cvtps_pd(v));
            taken = _mm512_mask_add_pd(taken, active, taken, one);
            k = _mm512_add_pd(k, one);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tile.next + i), _mm512_cvttpd_epi32(_mm512_add_pd(first, taken)));
        _mm256_storeu_ps(tile.extreme + i, ext);
        _mm512_storeu_pd(tile.sum + i, sum);
    }
}

bool haveAvx512()
{
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}
#endif

Slabs chooseSlabs(const Frame& fr, ProjectionMode mode)
{
    Slabs sl;
    // Cut across the axis the view direction follows most: the tile's footprint in each slab is
    // then smallest.
    const double f[3] = {std::abs(double(fr.forward.x())), std::abs(double(fr.forward.y())),
        std::abs(double(fr.forward.z()))};
    sl.axis = (f[0] >= f[1] && f[0] >= f[2]) ? 0 : (f[1] >= f[2] ? 1 : 2);
    const double dirs[3] = {double(fr.forward.x()) / fr.sx, double(fr.forward.y()) / fr.sy,
        double(fr.forward.z()) / fr.sz};
    sl.ascending = !(dirs[sl.axis] < 0.0);
    const int dims[3] = {fr.w, fr.h, fr.d};
    // Thick enough that each ray takes several samples per slab, thin enough that a tile's share
    // of one slab stays in the core's own cache. The average takes every sample, so its slabs are
    // thinner: the next one then fits in the cache beside the one being walked. The maximum and
    // minimum pass over much of the volume and gain more from fewer, thicker slabs.
    sl.thickness = std::clamp(dims[sl.axis] / 8, 4, mode == ProjectionMode::Average ? 16 : 32);
    sl.count = (dims[sl.axis] + sl.thickness - 1) / sl.thickness;
#ifdef QW_HAVE_AVX2_PATH
    sl.simd = haveAvx512() ? 2 : (haveAvx2() ? 1 : 0);
    // QW_RENDER_SIMD=avx2 or none narrows the choice, to compare the walks on one machine.
    const QByteArray limit = qgetenv("QW_RENDER_SIMD");
    if (limit == "avx2")
        sl.simd = std::min(sl.simd, 1);
    else if (limit == "none")
        sl.simd = 0;
#endif
    return sl;
}

// The first sample from k on whose nearest voxel along Axis lies past the slab [lo, hi) in the
// direction of travel (last + 1 when none), by the walk's own arithmetic.
template <int Axis, bool Ascending>
int firstPastSlab(const Frame& fr, double o, double d, double invD, double invStep, int k, int last, int lo, int hi)
{
    const auto past = [&](int j) {
        const double t = fr.rayStart + j * fr.stepLength;
        const int im = roundInside(o + t * d);
        return Ascending ? im >= hi : im < lo;
    };
    const double edge = Ascending ? hi - 0.5 : lo - 0.5;
    // Reciprocals are close enough for the first guess; the walk's own test settles it.
    const double guess = std::ceil(((edge - o) * invD - fr.rayStart) * invStep);
    int j = int(std::clamp(guess, double(k), double(last) + 1.0));
    while (j > k && past(j - 1))
        --j;
    while (j <= last && !past(j))
        ++j;
    return j;
}

// The box of voxels that the samples in slab [lo, hi) of rays with these intercepts may read, a
// voxel wider on each side across the slab for rounding; false when the slab lies outside.
template <int Axis>
bool slabRegion(const Frame& fr, const double dir[3], const double interceptLo[2], const double interceptHi[2],
    int lo, int hi, int vlo[3], int vhi[3])
{
    constexpr int B1 = Axis == 0 ? 1 : 0;
    constexpr int B2 = Axis == 2 ? 1 : 2;
    const int dims[3] = {fr.w, fr.h, fr.d};
    // Nearest voxels along the axis in the slab, and the coordinates that round to them.
    vlo[Axis] = std::max(lo, 0);
    vhi[Axis] = std::min(hi, dims[Axis]) - 1;
    if (vlo[Axis] > vhi[Axis])
        return false;
    const double c0 = vlo[Axis] - 0.5, c1 = vhi[Axis] + 0.5;
    const int across[2] = {B1, B2};
    for (int c = 0; c < 2; ++c) {
        const int b = across[c];
        const double ratio = dir[b] / dir[Axis];
        const double from = interceptLo[c] + std::min(ratio * c0, ratio * c1) - 1.0;
        const double to = interceptHi[c] + std::max(ratio * c0, ratio * c1) + 1.0;
        if (!(from <= to))
            return false;
        vlo[b] = int(std::clamp(std::floor(from), 0.0, double(dims[b] - 1)));
        vhi[b] = int(std::clamp(std::ceil(to), 0.0, double(dims[b] - 1)));
    }
    return true;
}

// The voxel rows a tile's samples in the next slab may read, fetched into the core's cache a part
// at a time while the slab before is walked: the walk then finds its lines there instead of
// waiting on memory at every new one.
struct SlabFetch {
    const char* base = nullptr;
    size_t elementSize = 1, w = 0, wh = 0;
    int vlo[3] = {0, 0, 0}, vhi[3] = {-1, -1, -1};
    int rows = 0, done = 0, perStep = 0;

    void start(const int from[3], const int to[3], int steps)
    {
        for (int a = 0; a < 3; ++a) {
            vlo[a] = from[a];
            vhi[a] = to[a];
        }
        rows = (vhi[1] - vlo[1] + 1) * (vhi[2] - vlo[2] + 1);
        done = 0;
        perStep = (rows + steps - 1) / steps;
    }
    void stop() { rows = done = 0; }
    void step(int count)
    {
        const int until = std::min(rows, done + count * perStep);
        const int ny = vhi[1] - vlo[1] + 1;
        const size_t first = size_t(vlo[0]) * elementSize, last = size_t(vhi[0]) * elementSize;
        for (; done < until; ++done) {
            const int y = vlo[1] + done % ny, z = vlo[2] + done / ny;
            const char* row = base + (size_t(y) * w + size_t(z) * wh) * elementSize;
            for (size_t b = first; b <= last + 63; b += 64)
                __builtin_prefetch(row + std::min(b, last), 0, 2);
        }
    }
};

// Marks the groups of rays that pass over slab [lo, hi) and moves their cursors past it.
template <int Mode, int Axis, bool Ascending>
void skipSlab(const Frame& fr, const double dir[3], const BlockRanges& blocks, ProjectionTile& tile, int lo, int hi)
{
    const int bdims[3] = {blocks.bw, blocks.bh, blocks.bd};
    const double* origin[3] = {tile.ox, tile.oy, tile.oz};
    const std::vector<float>& bound = Mode == 0 ? blocks.hi : blocks.lo;
    const double invD = 1.0 / dir[Axis], invStep = 1.0 / fr.stepLength;
    for (int g = 0; g < kGroups; ++g) {
        tile.skipped[g] = false;
        if (!tile.hasRays[g])
            continue;
        // What the group's rays hold: the lowest maximum (highest minimum) of those still going.
        float held = Mode == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        bool going = false;
        for (int i = g * kGroup; i < (g + 1) * kGroup; ++i)
            if (tile.next[i] <= tile.kHi[i]) {
                going = true;
                held = Mode == 0 ? std::min(held, tile.extreme[i]) : std::max(held, tile.extreme[i]);
            }
        if (!going || !(std::abs(held) < std::numeric_limits<float>::infinity()))
            continue;
        int blo[3], bhi[3];
        if (!slabRegion<Axis>(fr, dir, tile.interceptLo[g], tile.interceptHi[g], lo, hi, blo, bhi))
            continue;
        for (int a = 0; a < 3; ++a) {
            blo[a] /= kBlock;
            bhi[a] /= kBlock;
        }
        bool passes = true;
        for (int bz = blo[2]; bz <= bhi[2] && passes; ++bz)
            for (int by = blo[1]; by <= bhi[1] && passes; ++by) {
                const float* row = bound.data() + size_t(bdims[0]) * (size_t(by) + size_t(bdims[1]) * size_t(bz));
                for (int bx = blo[0]; bx <= bhi[0]; ++bx) {
                    // NaN ranges fail both comparisons: such blocks are always walked.
                    if (Mode == 0 ? !(row[bx] <= held) : !(row[bx] >= held)) {
                        passes = false;
                        break;
                    }
                }
            }
        if (!passes)
            continue;
        tile.skipped[g] = true;
        for (int i = g * kGroup; i < (g + 1) * kGroup; ++i)
            if (tile.next[i] <= tile.kHi[i])
                tile.next[i] = firstPastSlab<Axis, Ascending>(fr, origin[Axis][i], dir[Axis], invD, invStep,
                    tile.next[i], tile.kHi[i], lo, hi);
    }
}

template <int Mode, int Axis, bool Ascending, typename V>
void projectTileSlabs(const Frame& fr, const Slabs& sl, const double dir[3], const V& vox,
    ProjectionTile& tile, int n, const BlockRanges* blocks)
{
    SlabFetch fetch;
    fetch.base = static_cast<const char*>(vox.address(0));
    fetch.elementSize = sizeof(typename V::Stored);
    fetch.w = size_t(fr.w);
    fetch.wh = size_t(fr.w) * size_t(fr.h);
    double interceptLo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    double interceptHi[2] = {-interceptLo[0], -interceptLo[1]};
    int firstSlab = std::numeric_limits<int>::max(), lastSlab = -1;
    for (int g = 0; g < n / kGroup; ++g) {
        if (!tile.hasRays[g])
            continue;
        firstSlab = std::min(firstSlab, tile.firstSlab[g]);
        lastSlab = std::max(lastSlab, tile.lastSlab[g]);
        for (int c = 0; c < 2; ++c) {
            interceptLo[c] = std::min(interceptLo[c], tile.interceptLo[g][c]);
            interceptHi[c] = std::max(interceptHi[c], tile.interceptHi[g][c]);
        }
    }
    const auto slabLow = [&](int q) { return (Ascending ? q : sl.count - 1 - q) * sl.thickness; };
    for (int q = std::max(firstSlab, 0); q <= lastSlab; ++q) {
        const int lo = slabLow(q);
        const int hi = lo + sl.thickness;
        int vlo[3], vhi[3];
        if (q < lastSlab && slabRegion<Axis>(fr, dir, interceptLo, interceptHi, slabLow(q + 1),
                slabLow(q + 1) + sl.thickness, vlo, vhi))
            fetch.start(vlo, vhi, n / kGroup);
        else
            fetch.stop();
        if (Mode != 2 && blocks)
            skipSlab<Mode, Axis, Ascending>(fr, dir, *blocks, tile, lo, hi);
        const auto walked = [&](int g) {
            return q >= tile.firstSlab[g] && q <= tile.lastSlab[g] && !(blocks && tile.skipped[g]);
        };
        // Runs of groups that have samples in this slab.
        for (int g = 0; g < n / kGroup;) {
            if (!walked(g)) {
                fetch.step(1);
                ++g;
                continue;
            }
            int end = g + 1;
            while (end < n / kGroup && walked(end))
                ++end;
            fetch.step(end - g);
#ifdef QW_HAVE_AVX2_PATH
            if (sl.simd >= 2)
                projectSlabAvx512<Mode, Axis, Ascending>(fr, dir, vox, tile, g * kGroup, end * kGroup, lo, hi);
            else if (sl.simd == 1)
                projectSlabAvx2<Mode, Axis, Ascending>(fr, dir, vox, tile, g * kGroup, end * kGroup, lo, hi);
            else
#endif
                projectSlab<Mode, Axis, Ascending>(fr, dir, vox, tile, g * kGroup, end * kGroup, lo, hi);
            g = end;
        }
    }
}

template <int Mode, typename V>
void projectTileAny(const Frame& fr, const Slabs& sl, const double dir[3], const V& vox, ProjectionTile& tile,
    int n, const BlockRanges* blocks)
{
    switch (sl.axis * 2 + (sl.ascending ? 1 : 0)) {
    case 0: projectTileSlabs<Mode, 0, false>(fr, sl, dir, vox, tile, n, blocks); break;
    case 1: projectTileSlabs<Mode, 0, true>(fr, sl, dir, vox, tile, n, blocks); break;
    case 2: projectTileSlabs<Mode, 1, false>(fr, sl, dir, vox, tile, n, blocks); break;
    case 3: projectTileSlabs<Mode, 1, true>(fr, sl, dir, vox, tile, n, blocks); break;
    case 4: projectTileSlabs<Mode, 2, false>(fr, sl, dir, vox, tile, n, blocks); break;
    default: projectTileSlabs<Mode, 2, true>(fr, sl, dir, vox, tile, n, blocks); break;
    }
}

template <typename V>
void projectionTile(const Projection& s, const V& vox, const Slabs& sl, ProjectionTile& tile, int r0, int r1, int c0,
    int c1, uchar* bits, qsizetype bpl)
{
    const Frame& fr = s.fr;
    const double inHi[3] = {fr.w - 0.5, fr.h - 0.5, fr.d - 0.5};
    const double clipLo[3] = {-0.5 - kMargin, -0.5 - kMargin, -0.5 - kMargin};
    const double clipHi[3] = {inHi[0] + kMargin, inHi[1] + kMargin, inHi[2] + kMargin};
    const bool maxMode = s.mode == ProjectionMode::Maximum;
    const float start = maxMode ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    double dir[3] = {0, 0, 0};
    // Rays sit at (row - r0) x kSlabTile + (col - c0); places beyond the picture hold empty rays.
    const int n = kSlabTile * kSlabTile;
    for (int i = 0; i < n; ++i) {
        tile.ox[i] = tile.oy[i] = tile.oz[i] = 0.0;
        tile.next[i] = 0;
        tile.kHi[i] = -1;
        tile.count[i] = 0;
        tile.extreme[i] = start;
        tile.sum[i] = 0.0;
    }
    bool any = false;
    for (int row = r0; row < r1; ++row) {
        for (int col = c0; col < c1; ++col) {
            const int i = (row - r0) * kSlabTile + (col - c0);
            const Ray ray = makeRay(fr, row, col);
            for (int a = 0; a < 3; ++a)
                dir[a] = ray.dir[a]; // the same for every ray
            tile.ox[i] = ray.o[0];
            tile.oy[i] = ray.o[1];
            tile.oz[i] = ray.o[2];
            tile.extreme[i] = start;
            tile.sum[i] = 0.0;
            int kLo = 0, kHi = -1;
            double t0 = fr.rayStart - fr.stepLength;
            double t1 = fr.rayStart + fr.rayLength + 2 * fr.stepLength;
            auto inside = [&](int k) {
                const double t = fr.rayStart + k * fr.stepLength;
                const double X = ray.o[0] + t * ray.dir[0];
                const double Y = ray.o[1] + t * ray.dir[1];
                const double Z = ray.o[2] + t * ray.dir[2];
                return X > -0.5 && X < inHi[0] && Y > -0.5 && Y < inHi[1] && Z > -0.5 && Z < inHi[2];
            };
            if (!(rayFinite(ray) && clipToBox(ray, clipLo, clipHi, t0, t1) && sampleRange(fr, 0.0, t0, t1, kLo, kHi)
                    && exactRange(kLo, kHi, inside))) {
                kLo = 0;
                kHi = -1;
            }
            any = any || kLo <= kHi;
            tile.next[i] = kLo;
            tile.kHi[i] = kHi;
            tile.count[i] = kHi - kLo + 1;
        }
    }
    for (int g = 0; g < n / kGroup; ++g) {
        int first = std::numeric_limits<int>::max(), last = -1;
        for (int i = g * kGroup; i < (g + 1) * kGroup; ++i) {
            if (tile.next[i] > tile.kHi[i])
                continue;
            const double o[3] = {tile.ox[i], tile.oy[i], tile.oz[i]};
            for (int k : {tile.next[i], tile.kHi[i]}) {
                const double t = fr.rayStart + k * fr.stepLength;
                const int slab = roundInside(o[sl.axis] + t * dir[sl.axis]) / sl.thickness;
                const int q = sl.ascending ? slab : sl.count - 1 - slab;
                first = std::min(first, q);
                last = std::max(last, q);
            }
        }
        tile.firstSlab[g] = first;
        tile.lastSlab[g] = last;
    }
    {
        const int b1 = sl.axis == 0 ? 1 : 0, b2 = sl.axis == 2 ? 1 : 2;
        const double ratio[2] = {dir[b1] / dir[sl.axis], dir[b2] / dir[sl.axis]};
        const double* origin[3] = {tile.ox, tile.oy, tile.oz};
        for (int u = 0; u < kGroups; ++u) {
            tile.hasRays[u] = false;
            tile.skipped[u] = false;
            for (int c = 0; c < 2; ++c) {
                tile.interceptLo[u][c] = std::numeric_limits<double>::infinity();
                tile.interceptHi[u][c] = -std::numeric_limits<double>::infinity();
            }
        }
        for (int i = 0; i < n; ++i) {
            if (tile.next[i] > tile.kHi[i])
                continue;
            const int u = i / kGroup;
            tile.hasRays[u] = true;
            const int across[2] = {b1, b2};
            for (int c = 0; c < 2; ++c) {
                const double q = origin[across[c]][i] - origin[sl.axis][i] * ratio[c];
                tile.interceptLo[u][c] = std::min(tile.interceptLo[u][c], q);
                tile.interceptHi[u][c] = std::max(tile.interceptHi[u][c], q);
            }
        }
    }
    // A projection code outside 0 … 2 draws the window's low end whatever the samples are.
    if (any) {
        switch (s.mode) {
        case ProjectionMode::Maximum: projectTileAny<0>(fr, sl, dir, vox, tile, n, s.blocks); break;
        case ProjectionMode::Minimum: projectTileAny<1>(fr, sl, dir, vox, tile, n, s.blocks); break;
        case ProjectionMode::Average: projectTileAny<2>(fr, sl, dir, vox, tile, n, s.blocks); break;
        default: break;
        }
    }
    for (int row = r0; row < r1; ++row) {
        for (int col = c0; col < c1; ++col) {
            const int i = (row - r0) * kSlabTile + (col - c0);
            const int count = tile.count[i];
            double value = s.low;
            if (count > 0) {
                switch (s.mode) {
                case ProjectionMode::Maximum:
                case ProjectionMode::Minimum: value = tile.extreme[i]; break;
                case ProjectionMode::Average: value = tile.sum[i] / count; break;
                default: value = s.low; break;
                }
            }
            uchar* px = bits + row * bpl + 3 * col;
            px[0] = px[1] = px[2] = toByte((value - s.low) * s.scale);
        }
    }
}

// A row of a projection with crops, ray by ray: the samples a crop removes are left out (a ray
// left with none draws the window's low end). Pictures with crops are rare and drawn only when
// the user has traced one, so the plain walk serves.
template <typename V>
void croppedProjectionRow(const Projection& s, const V& vox, const CropSet& crops, int row, uchar* bits,
    qsizetype bpl)
{
    const Frame& fr = s.fr;
    const size_t w = size_t(fr.w), wh = w * size_t(fr.h);
    const double inHi[3] = {fr.w - 0.5, fr.h - 0.5, fr.d - 0.5};
    const double clipLo[3] = {-0.5 - kMargin, -0.5 - kMargin, -0.5 - kMargin};
    const double clipHi[3] = {inHi[0] + kMargin, inHi[1] + kMargin, inHi[2] + kMargin};
    for (int col = 0; col < fr.size; ++col) {
        const Ray ray = makeRay(fr, row, col);
        auto position = [&](int k, double& X, double& Y, double& Z) {
            const double t = fr.rayStart + k * fr.stepLength;
            X = ray.o[0] + t * ray.dir[0];
            Y = ray.o[1] + t * ray.dir[1];
            Z = ray.o[2] + t * ray.dir[2];
        };
        int kLo = 0, kHi = -1;
        double t0 = fr.rayStart - fr.stepLength;
        double t1 = fr.rayStart + fr.rayLength + 2 * fr.stepLength;
        const bool found = rayFinite(ray) && clipToBox(ray, clipLo, clipHi, t0, t1)
            && sampleRange(fr, 0.0, t0, t1, kLo, kHi) && exactRange(kLo, kHi, [&](int k) {
                   double X, Y, Z;
                   position(k, X, Y, Z);
                   return X > -0.5 && X < inHi[0] && Y > -0.5 && Y < inHi[1] && Z > -0.5 && Z < inHi[2];
               });
        float extreme = s.mode == ProjectionMode::Maximum ? -std::numeric_limits<float>::infinity()
                                                          : std::numeric_limits<float>::infinity();
        double sum = 0.0;
        int count = 0;
        for (int k = kLo; found && k <= kHi; ++k) {
            double X, Y, Z;
            position(k, X, Y, Z);
            if (!crops.keeps(X, Y, Z))
                continue;
            const float v = vox.at(size_t(roundInside(X)) + w * size_t(roundInside(Y)) + wh * size_t(roundInside(Z)));
            extreme = s.mode == ProjectionMode::Maximum ? std::max(extreme, v) : std::min(extreme, v);
            sum += double(v);
            ++count;
        }
        double value = s.low;
        if (count > 0) {
            switch (s.mode) {
            case ProjectionMode::Maximum:
            case ProjectionMode::Minimum: value = extreme; break;
            case ProjectionMode::Average: value = sum / count; break;
            default: value = s.low; break;
            }
        }
        uchar* px = bits + row * bpl + 3 * col;
        px[0] = px[1] = px[2] = toByte((value - s.low) * s.scale);
    }
}

} // namespace

void renderProjection(const MprVolume& volume, const Frame& frame, const VolumeRenderParams& params, uchar* bits,
    qsizetype bpl)
{
    const int size = frame.size;
    Projection s;
    s.fr = frame;
    s.mode = params.projection;
    s.low = params.windowCenter - 0.5 * params.windowWidth;
    s.scale = params.windowWidth > 0.0 ? 255.0 / params.windowWidth : 1.0;
    const CropSet crops(s.fr, params.crops, kMaxVolumeCrops);
    if (!crops.empty()) {
        withVoxels(volume, [&](const auto vox) {
            parallelRows(size, [&](int begin, int end) {
                for (int row = begin; row < end; ++row)
                    croppedProjectionRow(s, vox, crops, row, bits, bpl);
            });
        });
        return;
    }
    const Slabs slabs = chooseSlabs(s.fr, s.mode);
    // Block ranges cost one pass over the volume, kept for a stamped volume: worth it when the
    // rays take many samples, or for every later picture of the volume.
    std::shared_ptr<const BlockRanges> blocks;
    const double samples = double(size) * size * s.fr.steps;
    if (s.mode != ProjectionMode::Average && (volume.generation != 0 || samples > 0.5 * double(volume.voxelCount()))) {
        blocks = blockRanges(volume);
        s.blocks = blocks.get();
    }
    // Tiles are handed out in picture order as threads come free, so that the threads work on
    // neighbouring tiles at the same time and share the cache lines at their edges.
    const int tilesAcross = (size + kSlabTile - 1) / kSlabTile;
    const int tileCount = tilesAcross * tilesAcross;
    std::atomic<int> nextTile{0};
    withVoxels(volume, [&](const auto vox) {
        parallelRows(2 * parallelThreadCount(), [&](int, int) {
            auto tile = std::make_unique<ProjectionTile>();
            for (int item = nextTile++; item < tileCount; item = nextTile++) {
                const int r0 = (item / tilesAcross) * kSlabTile;
                const int c0 = (item % tilesAcross) * kSlabTile;
                projectionTile(s, vox, slabs, *tile, r0, std::min(size, r0 + kSlabTile), c0,
                    std::min(size, c0 + kSlabTile), bits, bpl);
            }
        });
    });
}

} // namespace render::raycast
