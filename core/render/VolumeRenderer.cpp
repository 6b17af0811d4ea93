#include "render/VolumeRenderer.h"

#include "render/TransferFunctionCurve.h"
#include "render/render.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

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

namespace render {

namespace {

// Samples this close to the drawn border never decide what is skipped: every shortcut below is
// checked against boxes widened or shrunk by this much (in voxels), far above rounding error.
constexpr double kMargin = 1e-6;
// Edge of the empty-space blocks, in voxels.
constexpr int kBlock = 8;
// Largest Chebyshev radius (in blocks) of the empty neighbourhoods we look for.
constexpr int kMaxEmptyRadius = 6;
constexpr double kOpacityFloor = 0.003;
constexpr double kOpaqueEnough = 0.98;
constexpr int kMaxImageSize = 16384;

inline unsigned char toByte(double v)
{
    // NaN ends up 0, like an empty pixel.
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<unsigned char>(v);
}

// std::lround for coordinates known to lie in (-0.5, INT_MAX): half away from zero.
inline int roundInside(double v)
{
    const int t = static_cast<int>(v);
    return t + ((v - t) >= 0.5 ? 1 : 0);
}

bool spacingUsable(double s)
{
    return std::isfinite(s) && s > 0.0;
}

// A volume whose voxel array matches its size; anything else is drawn black.
bool volumeUsable(const MprVolume& v)
{
    if (!v.isValid())
        return false;
    const size_t n = size_t(v.width) * size_t(v.height) * size_t(v.depth);
    return v.voxels.size() == n;
}

// Same arithmetic as MprVolume::sampleTrilinear, for points whose eight corners lie inside.
inline float trilinearInside(const float* vox, size_t w, size_t wh, double x, double y, double z)
{
    const int x0 = int(std::floor(x));
    const int y0 = int(std::floor(y));
    const int z0 = int(std::floor(z));
    const float fx = float(x - x0);
    const float fy = float(y - y0);
    const float fz = float(z - z0);
    const float* p = vox + size_t(x0) + w * size_t(y0) + wh * size_t(z0);
    const float c000 = p[0], c100 = p[1];
    const float c010 = p[w], c110 = p[w + 1];
    const float c001 = p[wh], c101 = p[wh + 1];
    const float c011 = p[wh + w], c111 = p[wh + w + 1];
    const float a00 = c000 * (1.0f - fx) + c100 * fx;
    const float a10 = c010 * (1.0f - fx) + c110 * fx;
    const float a01 = c001 * (1.0f - fx) + c101 * fx;
    const float a11 = c011 * (1.0f - fx) + c111 * fx;
    const float b0 = a00 * (1.0f - fy) + a10 * fy;
    const float b1 = a01 * (1.0f - fy) + a11 * fy;
    return b0 * (1.0f - fz) + b1 * fz;
}

// The preset flattened into arrays; evaluates exactly as TransferFunctionPreset does.
struct Curve {
    std::vector<double> values;
    std::vector<double> opacities;
    std::vector<float> red, green, blue;

    explicit Curve(const TransferFunctionPreset& preset)
    {
        for (const TransferFunctionStop& s : preset.stops) {
            values.push_back(s.value);
            opacities.push_back(s.opacity);
            red.push_back(s.color.redF());
            green.push_back(s.color.greenF());
            blue.push_back(s.color.blueF());
        }
    }
    bool empty() const { return values.empty(); }
    int count() const { return int(values.size()); }

    transfer::Position locate(double v) const
    {
        const double* vals = values.data();
        return transfer::locate(count(), [vals](int i) { return vals[i]; }, v);
    }
    double opacity(const transfer::Position& p) const
    {
        return p.next < 0 ? opacities[size_t(p.index)]
                          : transfer::lerp(opacities[size_t(p.index)], opacities[size_t(p.next)], p.t);
    }
    double opacityAt(double v) const { return opacity(locate(v)); }
    void color(const transfer::Position& p, double rgb[3]) const
    {
        const size_t i = size_t(p.index);
        if (p.next < 0) {
            rgb[0] = red[i];
            rgb[1] = green[i];
            rgb[2] = blue[i];
            return;
        }
        const size_t j = size_t(p.next);
        rgb[0] = float(transfer::lerp(red[i], red[j], p.t));
        rgb[1] = float(transfer::lerp(green[i], green[j], p.t));
        rgb[2] = float(transfer::lerp(blue[i], blue[j], p.t));
    }

    // Largest opacity anywhere in [lo, hi] (the curve is piecewise linear).
    double maxOpacity(double lo, double hi) const
    {
        double m = std::max(opacityAt(lo), opacityAt(hi));
        for (int i = 0; i < count(); ++i) {
            if (values[size_t(i)] > lo && values[size_t(i)] < hi)
                m = std::max(m, opacities[size_t(i)]);
        }
        return m;
    }
};

// Everything a ray worker needs, fixed for one picture.
struct Frame {
    int size = 0;
    int w = 0, h = 0, d = 0;
    double sx = 1, sy = 1, sz = 1;
    QVector3D forward, right, up, centre;
    double halfExtent = 0, rayStart = 0, rayLength = 0, stepLength = 0, opacityExponent = 0;
    int steps = 16;
};

// Ray in voxel coordinates: (ox, oy, oz) + t (dx, dy, dz), t in mm along the view direction.
struct Ray {
    double o[3];
    double dir[3];
};

Ray makeRay(const Frame& fr, int row, int col)
{
    const double x = ((col + 0.5) / fr.size - 0.5) * 2.0 * fr.halfExtent;
    const double y = -((row + 0.5) / fr.size - 0.5) * 2.0 * fr.halfExtent;
    const QVector3D p = fr.centre + float(x) * fr.right + float(y) * fr.up;
    Ray r;
    r.o[0] = double(p.x()) / fr.sx;
    r.o[1] = double(p.y()) / fr.sy;
    r.o[2] = double(p.z()) / fr.sz;
    r.dir[0] = double(fr.forward.x()) / fr.sx;
    r.dir[1] = double(fr.forward.y()) / fr.sy;
    r.dir[2] = double(fr.forward.z()) / fr.sz;
    return r;
}

bool rayFinite(const Ray& r)
{
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(r.o[a]) || !std::isfinite(r.dir[a]))
            return false;
    }
    return true;
}

// Narrows [t0, t1] to where the ray's coordinates lie in [lo[a], hi[a]]; false when empty.
bool clipToBox(const Ray& r, const double lo[3], const double hi[3], double& t0, double& t1)
{
    for (int a = 0; a < 3; ++a) {
        if (r.dir[a] == 0.0) {
            if (r.o[a] < lo[a] || r.o[a] > hi[a])
                return false;
            continue;
        }
        double ta = (lo[a] - r.o[a]) / r.dir[a];
        double tb = (hi[a] - r.o[a]) / r.dir[a];
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    return t0 <= t1;
}

// Sample indices k (t = rayStart + (k + jitter) step) that may fall in [t0, t1], padded by two
// samples so that rounding can never drop one; false when none.
bool sampleRange(const Frame& fr, double jitter, double t0, double t1, int& kLo, int& kHi)
{
    const double a = std::ceil((t0 - fr.rayStart) / fr.stepLength - jitter) - 2.0;
    const double b = std::floor((t1 - fr.rayStart) / fr.stepLength - jitter) + 2.0;
    const double last = fr.steps - 1;
    const double lo = std::clamp(a, 0.0, last);
    const double hi = std::clamp(b, -1.0, last);
    if (!(lo <= hi))
        return false;
    kLo = int(lo);
    kHi = int(hi);
    return true;
}

// Empty-space blocks: for each kBlock^3 block, the Chebyshev radius (in blocks) of the cube of
// blocks around it in which every sample is sure to be skipped, or -1. A sample whose floor
// coordinates fall in a block reads (for its value) only voxels of that block and its direct
// neighbours, so a block counts as transparent when the preset is transparent over the value
// range of itself and its 26 neighbours.
struct EmptySpace {
    int bw = 0, bh = 0, bd = 0;
    std::vector<signed char> radius;

    bool build(const MprVolume& vol, const Curve& curve)
    {
        bw = (vol.width + kBlock - 1) / kBlock;
        bh = (vol.height + kBlock - 1) / kBlock;
        bd = (vol.depth + kBlock - 1) / kBlock;
        const size_t nb = size_t(bw) * size_t(bh) * size_t(bd);
        std::vector<float> lo(nb), hi(nb);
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
        // Widen each range by the 26 neighbours, one axis at a time.
        neighbourhood(lo, [](float a, float b) { return std::min(a, b); });
        neighbourhood(hi, [](float a, float b) { return std::max(a, b); });

        std::vector<unsigned char> empty(nb);
        for (size_t b = 0; b < nb; ++b)
            empty[b] = transparent(curve, lo[b], hi[b]) ? 1 : 0;
        radius.assign(nb, -1);
        for (size_t b = 0; b < nb; ++b) {
            if (empty[b])
                radius[b] = 0;
        }
        // Blocks outside the grid count as empty: no sample there is drawn.
        for (int r = 1; r <= kMaxEmptyRadius; ++r) {
            neighbourhood(empty, [](unsigned char a, unsigned char b) { return std::min(a, b); }, 1);
            bool any = false;
            for (size_t b = 0; b < nb; ++b) {
                if (empty[b]) {
                    radius[b] = static_cast<signed char>(r);
                    any = true;
                }
            }
            if (!any)
                break;
        }
        return true;
    }

    static bool transparent(const Curve& curve, float lo, float hi)
    {
        if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi))
            return false;
        // Interpolated sample values may stray from the corner values by float rounding.
        const double slack = 1e-4 * (1.0 + std::max(std::abs(double(lo)), std::abs(double(hi))));
        return curve.maxOpacity(double(lo) - slack, double(hi) + slack) <= kOpacityFloor - 1e-9;
    }

    // In place: each cell combined with its neighbours at distance 1 along x, y and z; cells
    // outside the grid contribute `outside` when given, nothing otherwise.
    template <typename T, typename Op>
    void neighbourhood(std::vector<T>& g, Op op, int outsideValue = -1) const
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

    int radiusAt(int bx, int by, int bz) const
    {
        return radius[size_t(bx) + size_t(bw) * (size_t(by) + size_t(bh) * size_t(bz))];
    }
};

// Colour and weight of a stored voxel value, precomputed for the integers of the volume's range
// (nearest-neighbour sampling reads stored values, which CT data holds as whole numbers).
struct FastTable {
    int lo = 0;
    int hi = -1;
    struct Entry {
        double alpha;
        float rgb[3];
        bool visible;
    };
    std::vector<Entry> entries;
};

struct Shared {
    const float* vox = nullptr;
    const unsigned char* mask = nullptr;
    Frame fr;
    const Curve* curve = nullptr;
    const EmptySpace* space = nullptr;
    const FastTable* table = nullptr;
    bool highQuality = false;
    double offRight[3] = {0, 0, 0}; // 0.6 x right, in voxel units
    double offUp[3] = {0, 0, 0};
    double gradStep[3] = {1, 1, 1};
    double light[3] = {0, 0, 1};
    double half[3] = {0, 0, 1};
    // projection
    ProjectionMode projection = ProjectionMode::Maximum;
    double low = 0, scale = 1;
};

// Opacity-weighted colour of one value, or false when the sample adds nothing.
inline bool classify(const Shared& s, double v, double& alpha, double rgb[3])
{
    const FastTable* tb = s.table;
    if (tb && v >= tb->lo && v <= tb->hi) {
        const int iv = int(v);
        if (double(iv) == v) {
            const FastTable::Entry& e = tb->entries[size_t(iv - tb->lo)];
            if (!e.visible)
                return false;
            alpha = e.alpha;
            rgb[0] = e.rgb[0];
            rgb[1] = e.rgb[1];
            rgb[2] = e.rgb[2];
            return true;
        }
    }
    const transfer::Position pos = s.curve->locate(v);
    const double o = s.curve->opacity(pos);
    if (o <= kOpacityFloor)
        return false;
    alpha = 1.0 - std::pow(1.0 - std::min(o, 1.0), s.fr.opacityExponent);
    s.curve->color(pos, rgb);
    return true;
}

// Gradient shading with the light at the viewer (high quality only).
inline void shade(const Shared& s, double X, double Y, double Z, double rgb[3])
{
    const Frame& fr = s.fr;
    const size_t w = size_t(fr.w), wh = w * size_t(fr.h);
    const float* vox = s.vox;
    const double gx = double(trilinearInside(vox, w, wh, X + s.gradStep[0], Y, Z))
        - double(trilinearInside(vox, w, wh, X - s.gradStep[0], Y, Z));
    const double gy = double(trilinearInside(vox, w, wh, X, Y + s.gradStep[1], Z))
        - double(trilinearInside(vox, w, wh, X, Y - s.gradStep[1], Z));
    const double gz = double(trilinearInside(vox, w, wh, X, Y, Z + s.gradStep[2]))
        - double(trilinearInside(vox, w, wh, X, Y, Z - s.gradStep[2]));
    const double g2 = gx * gx + gy * gy + gz * gz;
    if (!(g2 > 1e-6))
        return;
    const double len = std::sqrt(g2);
    const double nx = -gx / len, ny = -gy / len, nz = -gz / len;
    const double diffuse = std::max(0.0, nx * s.light[0] + ny * s.light[1] + nz * s.light[2]);
    const double nh = std::max(0.0, nx * s.half[0] + ny * s.half[1] + nz * s.half[2]);
    const double n2 = nh * nh, n4 = n2 * n2, n8 = n4 * n4, n16 = n8 * n8;
    const double specular = n16 * n8 * 0.18; // (n.h)^24
    const double kd = std::min(0.35 + 0.65 * diffuse, 1.15);
    rgb[0] = kd * rgb[0] + specular;
    rgb[1] = kd * rgb[1] + 0.95 * specular;
    rgb[2] = kd * rgb[2] + 0.85 * specular;
}

// Walks the padded candidate range inwards to the samples that pass `inside`. The samples of a
// ray that lie inside a box form one run, since the computed coordinates are monotonic in k.
template <typename Inside>
bool exactRange(int& kLo, int& kHi, Inside inside)
{
    while (kLo <= kHi && !inside(kLo))
        ++kLo;
    while (kHi >= kLo && !inside(kHi))
        --kHi;
    return kLo <= kHi;
}

// The picture's rows are handed out in bands of a few rows, in a scattered order, so that each
// thread's contiguous share of items covers bands from all over the picture: the rays that miss
// the volume (cheap) and those through its middle (dear) are spread evenly over the threads.
struct BandOrder {
    int count = 0;
    int rows = 1;
    int stride = 1;

    BandOrder(int size, int bandRows)
        : count((size + bandRows - 1) / bandRows)
        , rows(bandRows)
    {
        // A step near the golden section of the band count, coprime to it: a permutation.
        stride = std::max(1, int(count * 0.618));
        while (std::gcd(stride, count) != 1)
            ++stride;
    }
    int firstRow(int item) const { return int((long long)item * stride % count) * rows; }
};

// Rays are taken in small square tiles so that neighbouring rays find each other's voxels in
// the cache.
constexpr int kTile = 8;

template <typename RayFn>
void forEachRayInTiles(int rowBegin, int rowEnd, int size, RayFn fn)
{
    for (int r0 = rowBegin; r0 < rowEnd; r0 += kTile) {
        const int r1 = std::min(rowEnd, r0 + kTile);
        for (int c0 = 0; c0 < size; c0 += kTile) {
            const int c1 = std::min(size, c0 + kTile);
            for (int row = r0; row < r1; ++row)
                for (int col = c0; col < c1; ++col)
                    fn(row, col);
        }
    }
}

// Nearest-voxel indices are computed a chunk ahead and prefetched, so that the cache misses of
// a chunk overlap instead of being waited for one at a time.
constexpr int kChunk = 16;

struct Accumulator {
    double rgb[3] = {0, 0, 0};
    double A = 0.0;

    // False once the ray is opaque enough to stop.
    bool add(double alpha, const double c[3])
    {
        const double wgt = (1.0 - A) * alpha;
        A += wgt;
        rgb[0] += wgt * c[0];
        rgb[1] += wgt * c[1];
        rgb[2] += wgt * c[2];
        return !(A > kOpaqueEnough);
    }
};

void compositeRay(const Shared& s, int row, int col, unsigned char* px)
{
    const Frame& fr = s.fr;
    const size_t w = size_t(fr.w), wh = w * size_t(fr.h);
    const float* vox = s.vox;
    const double boxHi[3] = {double(fr.w - 5), double(fr.h - 5), double(fr.d - 5)};
    const double clipLo[3] = {4.0 - kMargin, 4.0 - kMargin, 4.0 - kMargin};
    const double clipHi[3] = {boxHi[0] + kMargin, boxHi[1] + kMargin, boxHi[2] + kMargin};
    const Ray ray = makeRay(fr, row, col);
    if (!rayFinite(ray))
        return;
    double t0 = fr.rayStart - fr.stepLength;
    double t1 = fr.rayStart + fr.rayLength + 2 * fr.stepLength;
    if (!clipToBox(ray, clipLo, clipHi, t0, t1))
        return;
    const double jitter = std::fmod(52.9829189 * std::fmod(0.06711056 * col + 0.00583715 * row, 1.0), 1.0);
    int kLo = 0, kHi = -1;
    if (!sampleRange(fr, jitter, t0, t1, kLo, kHi))
        return;
    auto position = [&](int k, double& X, double& Y, double& Z) {
        const double t = fr.rayStart + (k + jitter) * fr.stepLength;
        X = ray.o[0] + t * ray.dir[0];
        Y = ray.o[1] + t * ray.dir[1];
        Z = ray.o[2] + t * ray.dir[2];
    };
    const bool found = exactRange(kLo, kHi, [&](int k) {
        double X, Y, Z;
        position(k, X, Y, Z);
        return X >= 4.0 && X < boxHi[0] && Y >= 4.0 && Y < boxHi[1] && Z >= 4.0 && Z < boxHi[2];
    });
    if (!found)
        return;

    Accumulator acc;
    double alpha;
    double rgb[3];
    if (!s.space && !s.highQuality) {
        size_t idx[2][kChunk];
        auto fill = [&](size_t* dst, int k0, int n) {
            for (int q = 0; q < n; ++q) {
                double X, Y, Z;
                position(k0 + q, X, Y, Z);
                dst[q] = size_t(roundInside(X)) + w * size_t(roundInside(Y)) + wh * size_t(roundInside(Z));
                __builtin_prefetch(vox + dst[q]);
                if (s.mask)
                    __builtin_prefetch(s.mask + dst[q]);
            }
        };
        int k0 = kLo;
        int n = std::min(kChunk, kHi - k0 + 1);
        fill(idx[0], k0, n);
        bool going = true;
        for (int c = 0; n > 0 && going; c ^= 1) {
            const int nextK = k0 + n;
            const int nextN = std::min(kChunk, kHi - nextK + 1);
            if (nextN > 0)
                fill(idx[c ^ 1], nextK, nextN);
            for (int q = 0; q < n && going; ++q) {
                const size_t i = idx[c][q];
                if (s.mask && s.mask[i])
                    continue;
                if (classify(s, double(vox[i]), alpha, rgb))
                    going = acc.add(alpha, rgb);
            }
            k0 = nextK;
            n = nextN;
        }
    } else {
        for (int k = kLo; k <= kHi; ++k) {
            double X, Y, Z;
            position(k, X, Y, Z);
            if (s.space) {
                const int bx = int(X) / kBlock, by = int(Y) / kBlock, bz = int(Z) / kBlock;
                const int e = s.space->radiusAt(bx, by, bz);
                if (e >= 0) {
                    // Jump to the last sample surely inside the empty cube around this block.
                    const int cb[3] = {bx, by, bz};
                    double tExit = std::numeric_limits<double>::infinity();
                    for (int a = 0; a < 3; ++a) {
                        const double lo = double(cb[a] - e) * kBlock + kMargin;
                        const double hi = double(cb[a] + 1 + e) * kBlock - kMargin;
                        if (ray.dir[a] > 0.0)
                            tExit = std::min(tExit, (hi - ray.o[a]) / ray.dir[a]);
                        else if (ray.dir[a] < 0.0)
                            tExit = std::min(tExit, (lo - ray.o[a]) / ray.dir[a]);
                    }
                    const double kExit = std::floor((tExit - fr.rayStart) / fr.stepLength - jitter) - 1.0;
                    if (kExit > k)
                        k = int(std::min(kExit, double(kHi)));
                    continue;
                }
            }
            const size_t nearest = size_t(roundInside(X)) + w * size_t(roundInside(Y)) + wh * size_t(roundInside(Z));
            if (s.mask && s.mask[nearest])
                continue;
            double v;
            if (s.highQuality) {
                const float a = trilinearInside(vox, w, wh, X + s.offRight[0], Y + s.offRight[1], Z + s.offRight[2]);
                const float b = trilinearInside(vox, w, wh, X, Y, Z);
                const float c = trilinearInside(vox, w, wh, X + s.offUp[0], Y + s.offUp[1], Z + s.offUp[2]);
                v = (double(a) + 2.0 * double(b) + double(c)) * 0.25;
            } else {
                v = double(vox[nearest]);
            }
            if (!classify(s, v, alpha, rgb))
                continue;
            if (s.highQuality)
                shade(s, X, Y, Z, rgb);
            if (!acc.add(alpha, rgb))
                break;
        }
    }
    px[0] = toByte(acc.rgb[0] * 255.0);
    px[1] = toByte(acc.rgb[1] * 255.0);
    px[2] = toByte(acc.rgb[2] * 255.0);
}

// Projections go through the volume slab by slab: a tile of rays is taken one slab (a few voxel
// layers across the axis the rays follow most) at a time, every ray of the tile taking its own
// samples that fall in that slab before the next slab starts. The tile's share of a slab stays in
// the cache while all its rays pass through it, so each cache line is read about once per picture
// instead of once for every ray that crosses it. The slabs are visited in the rays' direction of
// travel and each ray keeps a cursor to its next sample, so every ray still takes exactly its own
// samples, each once and in ray order (which the average's running sum needs).
constexpr int kSlabTile = 32; // tiles of 32 x 32 rays
constexpr int kGroup = 8;     // neighbouring rays that enter and leave the slab walk together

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
template <int Mode, int Axis, bool Ascending>
void projectSlab(const Frame& fr, const double dir[3], const float* vox, ProjectionTile& tile, int i0, int i1,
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
            const float v = vox[size_t(idx[0]) + w * size_t(idx[1]) + wh * size_t(idx[2])];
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
template <int Mode, int Axis, bool Ascending>
__attribute__((target("avx2"))) void projectSlabAvx2(const Frame& fr, const double dir[3], const float* vox,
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
            const __m128 v = _mm256_mask_i64gather_ps(ext, vox, index64, mask, 4);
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
template <int Mode, int Axis, bool Ascending>
__attribute__((target("avx512f"))) void projectSlabAvx512(const Frame& fr, const double dir[3], const float* vox,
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
            const __m256 v = _mm512_mask_i64gather_ps(ext, active, index64, vox, 4);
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

Slabs chooseSlabs(const Frame& fr)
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
    // of one slab stays in the core's own cache.
    sl.thickness = std::clamp(dims[sl.axis] / 8, 4, 32);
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

template <int Mode, int Axis, bool Ascending>
void projectTileSlabs(const Frame& fr, const Slabs& sl, const double dir[3], const float* vox,
    ProjectionTile& tile, int n)
{
    for (int q = 0; q < sl.count; ++q) {
        const int s = Ascending ? q : sl.count - 1 - q;
        const int lo = s * sl.thickness;
        const int hi = lo + sl.thickness;
        // Runs of groups that have samples in this slab.
        for (int g = 0; g < n / kGroup;) {
            if (q < tile.firstSlab[g] || q > tile.lastSlab[g]) {
                ++g;
                continue;
            }
            int end = g + 1;
            while (end < n / kGroup && q >= tile.firstSlab[end] && q <= tile.lastSlab[end])
                ++end;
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

template <int Mode>
void projectTileAny(const Frame& fr, const Slabs& sl, const double dir[3], const float* vox, ProjectionTile& tile,
    int n)
{
    switch (sl.axis * 2 + (sl.ascending ? 1 : 0)) {
    case 0: projectTileSlabs<Mode, 0, false>(fr, sl, dir, vox, tile, n); break;
    case 1: projectTileSlabs<Mode, 0, true>(fr, sl, dir, vox, tile, n); break;
    case 2: projectTileSlabs<Mode, 1, false>(fr, sl, dir, vox, tile, n); break;
    case 3: projectTileSlabs<Mode, 1, true>(fr, sl, dir, vox, tile, n); break;
    case 4: projectTileSlabs<Mode, 2, false>(fr, sl, dir, vox, tile, n); break;
    default: projectTileSlabs<Mode, 2, true>(fr, sl, dir, vox, tile, n); break;
    }
}

void projectionTile(const Shared& s, const Slabs& sl, ProjectionTile& tile, int r0, int r1, int c0, int c1,
    uchar* bits, qsizetype bpl)
{
    const Frame& fr = s.fr;
    const double inHi[3] = {fr.w - 0.5, fr.h - 0.5, fr.d - 0.5};
    const double clipLo[3] = {-0.5 - kMargin, -0.5 - kMargin, -0.5 - kMargin};
    const double clipHi[3] = {inHi[0] + kMargin, inHi[1] + kMargin, inHi[2] + kMargin};
    const bool maxMode = s.projection == ProjectionMode::Maximum;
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
    // A projection code outside 0 … 2 draws the window's low end whatever the samples are.
    if (any) {
        switch (s.projection) {
        case ProjectionMode::Maximum: projectTileAny<0>(fr, sl, dir, s.vox, tile, n); break;
        case ProjectionMode::Minimum: projectTileAny<1>(fr, sl, dir, s.vox, tile, n); break;
        case ProjectionMode::Average: projectTileAny<2>(fr, sl, dir, s.vox, tile, n); break;
        default: break;
        }
    }
    for (int row = r0; row < r1; ++row) {
        for (int col = c0; col < c1; ++col) {
            const int i = (row - r0) * kSlabTile + (col - c0);
            const int count = tile.count[i];
            double value = s.low;
            if (count > 0) {
                switch (s.projection) {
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

// Camera, extents and step length; false when nothing can be drawn.
bool setUpFrame(const MprVolume& vol, const VolumeRenderParams& params, Frame& fr)
{
    fr.size = std::max(params.imageSize, 32);
    if (!vol.isValid() || !spacingUsable(vol.spacingX) || !spacingUsable(vol.spacingY)
        || !spacingUsable(vol.spacingZ))
        return false;
    fr.w = vol.width;
    fr.h = vol.height;
    fr.d = vol.depth;
    fr.sx = vol.spacingX;
    fr.sy = vol.spacingY;
    fr.sz = vol.spacingZ;
    const double ex = vol.width * vol.spacingX;
    const double ey = vol.height * vol.spacingY;
    const double ez = vol.depth * vol.spacingZ;
    const double r = 0.5 * std::sqrt(ex * ex + ey * ey + ez * ez);
    if (!(r > 0.0) || !std::isfinite(r))
        return false;
    fr.forward = params.rotation.rotatedVector(QVector3D(0, 0, 1)).normalized();
    const QVector3D u0 = params.rotation.rotatedVector(QVector3D(0, -1, 0));
    fr.right = QVector3D::crossProduct(fr.forward, u0).normalized();
    fr.up = QVector3D::crossProduct(fr.right, fr.forward).normalized();
    fr.centre = QVector3D(float(ex / 2), float(ey / 2), float(ez / 2)) + float(params.panX) * fr.right
        + float(params.panY) * fr.up;
    fr.halfExtent = std::max(params.zoom, 0.1) * r;
    fr.rayStart = -1.2 * r;
    fr.rayLength = 2.4 * r;
    int steps = std::max(params.steps, 16);
    if (params.highQuality) {
        const double smallest = std::min({vol.spacingX, vol.spacingY, vol.spacingZ});
        const double autoSteps = std::min(std::ceil(fr.rayLength / std::max(0.7 * smallest, 0.2)), 450.0);
        steps = std::max(steps, int(autoSteps));
    }
    fr.steps = steps;
    fr.stepLength = fr.rayLength / std::max(steps - 1, 1);
    fr.opacityExponent = 2.0 * fr.stepLength;
    return true;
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
        e.rgb[0] = e.rgb[1] = e.rgb[2] = 0.0f;
        if (!e.visible)
            continue;
        e.alpha = 1.0 - std::pow(1.0 - std::min(o, 1.0), exponent);
        double rgb[3];
        curve.color(pos, rgb);
        e.rgb[0] = float(rgb[0]);
        e.rgb[1] = float(rgb[1]);
        e.rgb[2] = float(rgb[2]);
    }
    return tb;
}

} // namespace

int VolumeRenderer::effectiveSteps(const MprVolume& volume, const VolumeRenderParams& params)
{
    Frame fr;
    if (!setUpFrame(volume, params, fr))
        return std::max(params.steps, 16);
    return fr.steps;
}

QImage VolumeRenderer::render(const MprVolume& volume, const VolumeRenderParams& params)
{
    const int size = std::max(params.imageSize, 32);
    if (size > kMaxImageSize)
        return QImage(); // refused rather than committing gigabytes to one picture
    QImage image(size, size, QImage::Format_RGB888);
    if (image.isNull())
        return image; // could not be allocated
    image.fill(Qt::black);

    Shared s;
    if (!volumeUsable(volume) || !setUpFrame(volume, params, s.fr))
        return image;
    Frame& fr = s.fr;
    s.vox = volume.voxels.data();
    uchar* bits = image.bits();
    const qsizetype bpl = image.bytesPerLine();

    if (params.compositeMode != 1) {
        s.projection = params.projection;
        s.low = params.windowCenter - 0.5 * params.windowWidth;
        s.scale = params.windowWidth > 0.0 ? 255.0 / params.windowWidth : 1.0;
        const Slabs slabs = chooseSlabs(fr);
        // Tiles are handed out in picture order as threads come free, so that the threads work
        // on neighbouring tiles at the same time and share the cache lines at their edges.
        const int tilesAcross = (size + kSlabTile - 1) / kSlabTile;
        const int tileCount = tilesAcross * tilesAcross;
        std::atomic<int> nextTile{0};
        parallelRows(2 * parallelThreadCount(), [&](int, int) {
            auto tile = std::make_unique<ProjectionTile>();
            for (int item = nextTile++; item < tileCount; item = nextTile++) {
                const int r0 = (item / tilesAcross) * kSlabTile;
                const int c0 = (item % tilesAcross) * kSlabTile;
                projectionTile(s, slabs, *tile, r0, std::min(size, r0 + kSlabTile), c0,
                    std::min(size, c0 + kSlabTile), bits, bpl);
            }
        });
        return image;
    }

    // Composite: the four low and five high border voxels are never drawn.
    if (fr.w <= 9 || fr.h <= 9 || fr.d <= 9 || params.preset.stops.isEmpty())
        return image;
    const Curve curve(params.preset);
    s.curve = &curve;
    const size_t voxelCount = volume.voxels.size();
    if (params.preset.masksOutsideAir && params.outsideMask && params.outsideMask->size() == voxelCount)
        s.mask = params.outsideMask->data();
    s.highQuality = params.highQuality;

    const QVector3D& f = fr.forward;
    for (int a = 0; a < 3; ++a) {
        s.offRight[a] = 0.6 * double(fr.right[a]);
        s.offUp[a] = 0.6 * double(fr.up[a]);
        s.light[a] = -double(f[a]);
    }
    const double spacing[3] = {fr.sx, fr.sy, fr.sz};
    for (int a = 0; a < 3; ++a)
        s.gradStep[a] = std::clamp(1.0 / std::max(spacing[a], 0.001), 0.5, 3.5);
    {
        // Half vector between the light (from the viewer) and the view direction.
        double h[3] = {s.light[0] - double(f[0]), s.light[1] - double(f[1]), s.light[2] - double(f[2])};
        const double len = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        for (int a = 0; a < 3; ++a)
            s.half[a] = len > 0.0 ? h[a] / len : 0.0;
    }

    FastTable table;
    if (!params.highQuality) {
        table = buildFastTable(volume, curve, fr.opacityExponent);
        s.table = &table;
    }
    // Block ranges cost one pass over the volume; worth it when the rays take many more samples.
    EmptySpace space;
    const double samples = double(size) * size * fr.steps * (params.highQuality ? 4.0 : 1.0);
    if (samples > double(voxelCount) * 0.5) {
        space.build(volume, curve);
        s.space = &space;
    }

    const BandOrder bands(size, kTile);
    parallelRows(bands.count, [&](int begin, int end) {
        for (int item = begin; item < end; ++item) {
            const int r0 = bands.firstRow(item);
            forEachRayInTiles(r0, std::min(size, r0 + kTile), size,
                [&](int row, int col) { compositeRay(s, row, col, bits + row * bpl + 3 * col); });
        }
    });
    return image;
}

std::vector<std::uint8_t> computeOutsideBodyMask(const MprVolume& volume, double marginMm)
{
    if (!volumeUsable(volume))
        return {};
    const int w = volume.width, h = volume.height, d = volume.depth;
    const size_t sliceSize = size_t(w) * size_t(h);
    std::vector<std::uint8_t> mask(sliceSize * size_t(d), 0);
    const float* vox = volume.voxels.data();
    std::uint8_t* m = mask.data();

    // Air connected to the border of each slice, by a 4-connected flood fill.
    parallelRows(d, [&](int begin, int end) {
        std::vector<int> stack;
        for (int z = begin; z < end; ++z) {
            const float* sv = vox + sliceSize * size_t(z);
            std::uint8_t* sm = m + sliceSize * size_t(z);
            stack.clear();
            auto seed = [&](int x, int y) {
                const int i = x + w * y;
                if (!sm[i] && sv[i] < -400.0f) {
                    sm[i] = 1;
                    stack.push_back(i);
                }
            };
            for (int x = 0; x < w; ++x) {
                seed(x, 0);
                seed(x, h - 1);
            }
            for (int y = 0; y < h; ++y) {
                seed(0, y);
                seed(w - 1, y);
            }
            while (!stack.empty()) {
                const int i = stack.back();
                stack.pop_back();
                const int x = i % w, y = i / w;
                if (x > 0)
                    seed(x - 1, y);
                if (x + 1 < w)
                    seed(x + 1, y);
                if (y > 0)
                    seed(x, y - 1);
                if (y + 1 < h)
                    seed(x, y + 1);
            }
        }
    });

    auto radiusFor = [marginMm](double spacing, int length) {
        if (!(spacing > 0.0) || !std::isfinite(spacing) || !std::isfinite(marginMm))
            return 0;
        const double r = std::ceil(marginMm / spacing);
        if (!(r > 0.0))
            return 0;
        return int(std::min(r, double(length))); // a wider window changes nothing
    };

    // Dilation along one axis: position k becomes 1 when any byte in k - r … k + r of the line was
    // non-zero. Lines are processed a row of them at a time (n lines of `length` bytes, the lines
    // `lineStride` apart, their positions `step` apart) with one running count per line.
    auto dilateRows = [](std::uint8_t* base, int n, size_t lineStride, int length, size_t step, int r,
                          std::vector<std::uint8_t>& copy, std::vector<int>& count) {
        copy.resize(size_t(n) * size_t(length));
        count.assign(size_t(n), 0);
        for (int k = 0; k < length; ++k)
            for (int l = 0; l < n; ++l)
                copy[size_t(k) * size_t(n) + size_t(l)] = base[size_t(l) * lineStride + size_t(k) * step];
        for (int k = 0; k <= std::min(r, length - 1); ++k)
            for (int l = 0; l < n; ++l)
                count[size_t(l)] += copy[size_t(k) * size_t(n) + size_t(l)] ? 1 : 0;
        for (int k = 0; k < length; ++k) {
            for (int l = 0; l < n; ++l)
                base[size_t(l) * lineStride + size_t(k) * step] = count[size_t(l)] > 0 ? 1 : 0;
            const int add = k + r + 1, drop = k - r;
            if (add < length)
                for (int l = 0; l < n; ++l)
                    count[size_t(l)] += copy[size_t(add) * size_t(n) + size_t(l)] ? 1 : 0;
            if (drop >= 0)
                for (int l = 0; l < n; ++l)
                    count[size_t(l)] -= copy[size_t(drop) * size_t(n) + size_t(l)] ? 1 : 0;
        }
    };

    const int rx = radiusFor(volume.spacingX, w);
    if (rx > 0) {
        parallelRows(h * d, [&](int begin, int end) {
            std::vector<std::uint8_t> copy;
            std::vector<int> count;
            for (int line = begin; line < end; ++line)
                dilateRows(m + size_t(line) * size_t(w), 1, 0, w, 1, rx, copy, count);
        });
    }
    const int ry = radiusFor(volume.spacingY, h);
    if (ry > 0) {
        // The x-lines of one slice side by side: w lines along y.
        parallelRows(d, [&](int begin, int end) {
            std::vector<std::uint8_t> copy;
            std::vector<int> count;
            for (int z = begin; z < end; ++z)
                dilateRows(m + sliceSize * size_t(z), w, 1, h, size_t(w), ry, copy, count);
        });
    }
    const int rz = radiusFor(volume.spacingZ, d);
    if (rz > 0) {
        // One image row at all depths: w lines along z.
        parallelRows(h, [&](int begin, int end) {
            std::vector<std::uint8_t> copy;
            std::vector<int> count;
            for (int y = begin; y < end; ++y)
                dilateRows(m + size_t(w) * size_t(y), w, 1, d, sliceSize, rz, copy, count);
        });
    }
    return mask;
}

} // namespace render
