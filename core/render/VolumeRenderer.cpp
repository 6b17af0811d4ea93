#include "render/VolumeRenderer.h"

#include "render/TransferFunctionCurve.h"
#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

#ifdef __SSE2__
#include <emmintrin.h>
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

// Projections take a tile of rays in lockstep: at each step the tile's samples lie on a small
// patch of a plane, so they share cache lines and pages instead of each ray walking its own
// line through memory. Every ray still visits its samples in ray order.
constexpr int kTileRays = 256;
constexpr int kWideTile = 32; // tiles of 32 x 8 rays or 8 x 32

// The rays of one projection tile, as arrays (the lockstep loop runs over rays innermost).
struct ProjectionTile {
    double ox[kTileRays], oy[kTileRays], oz[kTileRays];
    double dx[kTileRays], dy[kTileRays], dz[kTileRays];
    int kLo[kTileRays], kHi[kTileRays];
    float extreme[kTileRays]; // running maximum or minimum
    double sum[kTileRays];
    uchar* px[kTileRays];
    int n = 0;
};

// Mode 0 keeps the maximum, 1 the minimum, 2 the sum; every ray visits its samples in order.
template <int Mode>
void projectTile(const Frame& fr, const float* vox, ProjectionTile& tile, int kFirst, int kLast)
{
    const size_t w = size_t(fr.w), wh = w * size_t(fr.h);
    const int n = tile.n;
    for (int k = kFirst; k <= kLast; ++k) {
        const double t = fr.rayStart + k * fr.stepLength;
        for (int i = 0; i < n; ++i) {
            if (k < tile.kLo[i] || k > tile.kHi[i])
                continue;
            const double X = tile.ox[i] + t * tile.dx[i];
            const double Y = tile.oy[i] + t * tile.dy[i];
            const double Z = tile.oz[i] + t * tile.dz[i];
            const float v = vox[size_t(roundInside(X)) + w * size_t(roundInside(Y)) + wh * size_t(roundInside(Z))];
            if (Mode == 0)
                tile.extreme[i] = v > tile.extreme[i] ? v : tile.extreme[i];
            else if (Mode == 1)
                tile.extreme[i] = v < tile.extreme[i] ? v : tile.extreme[i];
            else
                tile.sum[i] += v;
        }
    }
}

void projectionTile(const Shared& s, ProjectionTile& tile, int r0, int r1, int c0, int c1, uchar* bits,
    qsizetype bpl)
{
    const Frame& fr = s.fr;
    const double inHi[3] = {fr.w - 0.5, fr.h - 0.5, fr.d - 0.5};
    const double clipLo[3] = {-0.5 - kMargin, -0.5 - kMargin, -0.5 - kMargin};
    const double clipHi[3] = {inHi[0] + kMargin, inHi[1] + kMargin, inHi[2] + kMargin};
    const bool maxMode = s.projection == ProjectionMode::Maximum;
    const float start = maxMode ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    int n = 0;
    int kFirst = std::numeric_limits<int>::max(), kLast = -1;
    for (int row = r0; row < r1; ++row) {
        for (int col = c0; col < c1; ++col) {
            const int i = n++;
            const Ray ray = makeRay(fr, row, col);
            tile.ox[i] = ray.o[0];
            tile.oy[i] = ray.o[1];
            tile.oz[i] = ray.o[2];
            tile.dx[i] = ray.dir[0];
            tile.dy[i] = ray.dir[1];
            tile.dz[i] = ray.dir[2];
            tile.extreme[i] = start;
            tile.sum[i] = 0.0;
            tile.px[i] = bits + row * bpl + 3 * col;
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
            if (rayFinite(ray) && clipToBox(ray, clipLo, clipHi, t0, t1) && sampleRange(fr, 0.0, t0, t1, kLo, kHi)
                && exactRange(kLo, kHi, inside)) {
                kFirst = std::min(kFirst, kLo);
                kLast = std::max(kLast, kHi);
            } else {
                kLo = 0;
                kHi = -1;
            }
            tile.kLo[i] = kLo;
            tile.kHi[i] = kHi;
        }
    }
    tile.n = n;
    // A projection code outside 0 … 2 draws the window's low end whatever the samples are.
    switch (s.projection) {
    case ProjectionMode::Maximum: projectTile<0>(fr, s.vox, tile, kFirst, kLast); break;
    case ProjectionMode::Minimum: projectTile<1>(fr, s.vox, tile, kFirst, kLast); break;
    case ProjectionMode::Average: projectTile<2>(fr, s.vox, tile, kFirst, kLast); break;
    default: break;
    }
    for (int i = 0; i < n; ++i) {
        const int count = tile.kHi[i] - tile.kLo[i] + 1;
        double value = s.low;
        if (count > 0) {
            switch (s.projection) {
            case ProjectionMode::Maximum:
            case ProjectionMode::Minimum: value = tile.extreme[i]; break;
            case ProjectionMode::Average: value = tile.sum[i] / count; break;
            default: value = s.low; break;
            }
        }
        const unsigned char g = toByte((value - s.low) * s.scale);
        tile.px[i][0] = tile.px[i][1] = tile.px[i][2] = g;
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
        // A cache line holds neighbouring voxels along x: make the tiles long along the picture
        // axis that follows x most, so that more of the tile's rays share each line.
        const double rightX = std::abs(double(fr.right.x()) / fr.sx);
        const double upX = std::abs(double(fr.up.x()) / fr.sx);
        const int tileW = rightX >= upX ? kWideTile : kTileRays / kWideTile;
        const int tileH = kTileRays / tileW;
        const BandOrder bands(size, tileH);
        parallelRows(bands.count, [&](int begin, int end) {
            auto tile = std::make_unique<ProjectionTile>();
            for (int item = begin; item < end; ++item) {
                const int r0 = bands.firstRow(item);
                const int r1 = std::min(size, r0 + tileH);
                for (int c0 = 0; c0 < size; c0 += tileW)
                    projectionTile(s, *tile, r0, r1, c0, std::min(size, c0 + tileW), bits, bpl);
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
