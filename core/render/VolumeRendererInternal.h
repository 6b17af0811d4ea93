#pragma once
// Pieces of the CPU ray caster shared by its units (frame set-up, composite walk, projection walks,
// transfer lookup and empty-space skipping). Every unit that includes this is built without fused
// multiply-add, so that vector and scalar walks round alike.

#include "render/MprVolume.h"
#include "render/TransferFunctionCurve.h"
#include "render/TransferFunctionPreset.h"
#include "render/VolumeRenderer.h"

#include <QImage>
#include <QVector3D>
#include <QtGlobal>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace render::raycast {

// Samples this close to the drawn border never decide what is skipped: every shortcut below is
// checked against boxes widened or shrunk by this much (in voxels), far above rounding error.
constexpr double kMargin = 1e-6;
// Edge of the empty-space blocks, in voxels.
constexpr int kBlock = 8;
// Largest Chebyshev radius (in blocks) of the empty neighbourhoods we look for: wide enough for a
// ray to cross the air around a body, or a transparent organ, in a few jumps.
constexpr int kMaxEmptyRadius = 32;
constexpr double kOpacityFloor = 0.003;
constexpr double kOpaqueEnough = 0.98;

inline unsigned char toByte(double v)
{
    // NaN ends up 0, like an empty pixel.
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<unsigned char>(v);
}

// The volume's values as the walks read them: float voxels as they are, 16-bit codes with their
// offset added. Integer volumes are read in place (half the memory traffic, no float copy); the
// sum of a code and its offset is a whole number far below 2^24, so each reads as the same float
// its float twin holds and both pictures come out alike.
struct FloatVoxels {
    using Stored = float;
    const float* data = nullptr;
    float at(size_t i) const { return data[i]; }
    const void* address(size_t i) const { return data + i; }
};

struct CodeVoxels {
    using Stored = qint16;
    const qint16* data = nullptr;
    float offset = 0.0f;
    float at(size_t i) const { return float(int(data[i])) + offset; }
    const void* address(size_t i) const { return data + i; }
};

// The stored array of a volume, whichever form it has (null for neither).
inline const void* storedData(const MprVolume& v)
{
    return v.isInteger() ? static_cast<const void*>(v.codes.data()) : static_cast<const void*>(v.voxels.data());
}
inline size_t storedCount(const MprVolume& v) { return v.isInteger() ? v.codes.size() : v.voxels.size(); }

// Calls fn with the reader that fits the volume.
template <typename Fn>
inline void withVoxels(const MprVolume& v, Fn&& fn)
{
    if (v.isInteger())
        fn(CodeVoxels{v.codes.data(), float(v.codeOffset)});
    else
        fn(FloatVoxels{v.voxels.data()});
}

// std::lround for coordinates known to lie in (-0.5, INT_MAX): half away from zero.
inline int roundInside(double v)
{
    const int t = static_cast<int>(v);
    return t + ((v - t) >= 0.5 ? 1 : 0);
}

// Same arithmetic as MprVolume::sampleTrilinear, for points whose eight corners lie inside.
template <typename V>
inline float trilinearInside(const V& vox, size_t w, size_t wh, double x, double y, double z)
{
    const int x0 = int(std::floor(x));
    const int y0 = int(std::floor(y));
    const int z0 = int(std::floor(z));
    const float fx = float(x - x0);
    const float fy = float(y - y0);
    const float fz = float(z - z0);
    const size_t p = size_t(x0) + w * size_t(y0) + wh * size_t(z0);
    const float c000 = vox.at(p), c100 = vox.at(p + 1);
    const float c010 = vox.at(p + w), c110 = vox.at(p + w + 1);
    const float c001 = vox.at(p + wh), c101 = vox.at(p + wh + 1);
    const float c011 = vox.at(p + wh + w), c111 = vox.at(p + wh + w + 1);
    const float a00 = c000 * (1.0f - fx) + c100 * fx;
    const float a10 = c010 * (1.0f - fx) + c110 * fx;
    const float a01 = c001 * (1.0f - fx) + c101 * fx;
    const float a11 = c011 * (1.0f - fx) + c111 * fx;
    const float b0 = a00 * (1.0f - fy) + a10 * fy;
    const float b1 = a01 * (1.0f - fy) + a11 * fy;
    return b0 * (1.0f - fz) + b1 * fz;
}

#ifdef __SSE2__
// The same for codes: the four pairs of neighbours along x come in as four 32-bit words and are
// widened and offset four at a time; each lane then rounds exactly as the scalar arithmetic does.
inline float trilinearInside(const CodeVoxels& vox, size_t w, size_t wh, double x, double y, double z)
{
    const int x0 = int(std::floor(x));
    const int y0 = int(std::floor(y));
    const int z0 = int(std::floor(z));
    const float fx = float(x - x0);
    const float fy = float(y - y0);
    const float fz = float(z - z0);
    const qint16* p = vox.data + size_t(x0) + w * size_t(y0) + wh * size_t(z0);
    const auto pair = [](const qint16* q) {
        qint32 word;
        std::memcpy(&word, q, sizeof(word));
        return word;
    };
    // Lanes: (y0, z0), (y1, z0), (y0, z1), (y1, z1).
    const __m128i words = _mm_setr_epi32(pair(p), pair(p + w), pair(p + wh), pair(p + wh + w));
    const __m128 offset = _mm_set1_ps(vox.offset);
    const __m128 lower = _mm_add_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(words, 16), 16)), offset);
    const __m128 upper = _mm_add_ps(_mm_cvtepi32_ps(_mm_srai_epi32(words, 16)), offset);
    const __m128 a = _mm_add_ps(_mm_mul_ps(lower, _mm_set1_ps(1.0f - fx)), _mm_mul_ps(upper, _mm_set1_ps(fx)));
    float lane[4];
    _mm_storeu_ps(lane, a);
    const float b0 = lane[0] * (1.0f - fy) + lane[1] * fy;
    const float b1 = lane[2] * (1.0f - fy) + lane[3] * fy;
    return b0 * (1.0f - fz) + b1 * fz;
}
#endif

// The same for points near or beyond the faces: each corner is clamped into the grid, so the edge
// voxels repeat outwards. Slower; only samples next to a face take it.
template <typename V>
inline float trilinearClamped(const V& vox, int w, int h, int d, double x, double y, double z)
{
    x = std::clamp(x, 0.0, double(w - 1));
    y = std::clamp(y, 0.0, double(h - 1));
    z = std::clamp(z, 0.0, double(d - 1));
    const int x0 = int(x), y0 = int(y), z0 = int(z);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1), z1 = std::min(z0 + 1, d - 1);
    const float fx = float(x - x0), fy = float(y - y0), fz = float(z - z0);
    const size_t W = size_t(w), WH = W * size_t(h);
    const auto at = [&](int i, int j, int k) { return vox.at(size_t(i) + W * size_t(j) + WH * size_t(k)); };
    const float a00 = at(x0, y0, z0) * (1.0f - fx) + at(x1, y0, z0) * fx;
    const float a10 = at(x0, y1, z0) * (1.0f - fx) + at(x1, y1, z0) * fx;
    const float a01 = at(x0, y0, z1) * (1.0f - fx) + at(x1, y0, z1) * fx;
    const float a11 = at(x0, y1, z1) * (1.0f - fx) + at(x1, y1, z1) * fx;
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

inline Ray makeRay(const Frame& fr, int row, int col)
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

inline bool rayFinite(const Ray& r)
{
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(r.o[a]) || !std::isfinite(r.dir[a]))
            return false;
    }
    return true;
}

// Narrows [t0, t1] to where the ray's coordinates lie in [lo[a], hi[a]]; false when empty.
inline bool clipToBox(const Ray& r, const double lo[3], const double hi[3], double& t0, double& t1)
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
inline bool sampleRange(const Frame& fr, double jitter, double t0, double t1, int& kLo, int& kHi)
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

// Walks the padded candidate range inwards to the samples that pass `inside`. The samples of a
// ray that lie inside a box form one run, since the computed coordinates are monotonic in k.
template <typename Inside>
inline bool exactRange(int& kLo, int& kHi, Inside inside)
{
    while (kLo <= kHi && !inside(kLo))
        ++kLo;
    while (kHi >= kLo && !inside(kHi))
        --kHi;
    return kLo <= kHi;
}

// Each kBlock^3 block's own lowest and highest value, x fastest; a block holding NaN spans
// everything.
struct BlockRanges {
    int bw = 0, bh = 0, bd = 0;
    std::vector<float> lo, hi;
};

// The ranges of a volume, kept for the last few stamped volumes: one pass over the voxels serves
// every picture of a volume.
std::shared_ptr<const BlockRanges> blockRanges(const MprVolume& vol);

// Empty-space blocks: for each kBlock^3 block, the Chebyshev radius (in blocks) of the cube of
// blocks around it in which every sample is sure to be skipped, or -1. A sample whose floor
// coordinates fall in a block reads (for its value and its mask byte) only voxels of that block
// and its direct neighbours, so a block counts as empty when the preset is transparent over the
// value range of itself and its 26 neighbours, or when the mask (non-zero = skipped, may be
// null) covers every voxel of them.
struct EmptySpace {
    int bw = 0, bh = 0, bd = 0;
    std::shared_ptr<const std::vector<signed char>> radii;
    const signed char* radius = nullptr;

    bool build(const MprVolume& vol, const Curve& curve, const VoxelMask* mask = nullptr);
    static bool transparent(const Curve& curve, float lo, float hi);
    // The radii of a bw x bh x bd grid of blocks (x fastest) from its empty ones (non-zero):
    // -1 for a block that is not empty, else the Chebyshev distance to the nearest one that is
    // not, less one, at most kMaxEmptyRadius.
    static std::vector<signed char> emptyRadii(int bw, int bh, int bd, const std::vector<unsigned char>& empty);

    int radiusAt(int bx, int by, int bz) const
    {
        return radius[size_t(bx) + size_t(bw) * (size_t(by) + size_t(bh) * size_t(bz))];
    }

private:
    // 1 for the blocks whose voxels the mask covers, with all their 26 neighbours.
    std::vector<unsigned char> maskedBlocks(const MprVolume& vol, const VoxelMask& mask) const;
    template <typename T, typename Op>
    void neighbourhood(std::vector<T>& g, Op op, int outsideValue = -1) const;
};

// The crops of a picture, turned into affine maps from voxel coordinates to their mask pixels.
struct CropSet {
    struct One {
        double u[4]; // mask column = u[0] X + u[1] Y + u[2] Z + u[3]
        double v[4]; // mask row, likewise
        int width = 0;
        int height = 0;
        qsizetype bytesPerLine = 0;
        const uchar* bits = nullptr;
    };
    std::vector<One> crops;
    std::vector<QImage> masks; // Grayscale8 copies the maps read

    // Points are millimetres about the volume's centre (voxel X at X sx - width sx / 2).
    CropSet(const Frame& fr, const QList<VolumeCrop>& list, int maxCrops)
    {
        const double spacing[3] = {fr.sx, fr.sy, fr.sz};
        const double extent[3] = {fr.w * fr.sx, fr.h * fr.sy, fr.d * fr.sz};
        for (const VolumeCrop& c : list) {
            if (int(crops.size()) >= maxCrops)
                break;
            if (c.mask.isNull() || !(c.halfExtentMm > 0.0))
                continue;
            masks.push_back(c.mask.convertToFormat(QImage::Format_Grayscale8));
            const QImage& m = masks.back();
            One o;
            o.width = m.width();
            o.height = m.height();
            o.bytesPerLine = m.bytesPerLine();
            o.bits = m.constBits();
            const double ku = o.width / (2.0 * c.halfExtentMm), kv = o.height / (2.0 * c.halfExtentMm);
            double ru = 0.0, rv = 0.0;
            for (int a = 0; a < 3; ++a) {
                o.u[a] = ku * double(c.right[a]) * spacing[a];
                o.v[a] = -kv * double(c.up[a]) * spacing[a];
                ru += double(c.right[a]) * extent[a] / 2.0;
                rv += double(c.up[a]) * extent[a] / 2.0;
            }
            o.u[3] = o.width / 2.0 - ku * (ru + c.panU);
            o.v[3] = o.height / 2.0 + kv * (rv + c.panV);
            crops.push_back(o);
        }
    }
    bool empty() const { return crops.empty(); }

    // False when a crop removes the point.
    bool keeps(double X, double Y, double Z) const
    {
        for (const One& o : crops) {
            const double u = o.u[0] * X + o.u[1] * Y + o.u[2] * Z + o.u[3];
            const double v = o.v[0] * X + o.v[1] * Y + o.v[2] * Z + o.v[3];
            if (!(u >= 0.0 && u < o.width && v >= 0.0 && v < o.height))
                continue; // outside the picture it was traced on: not covered by it
            if (o.bits[qsizetype(v) * o.bytesPerLine + qsizetype(u)] < 128)
                return false;
        }
        return true;
    }
};

// Colour and weight of a stored voxel value, precomputed for the integers of the volume's range
// (nearest-neighbour sampling reads stored values, which CT data holds as whole numbers).
// The quick walk splits a step across a sharp edge into at most this many parts.
constexpr int kQuickRefine = 6;

struct FastTable {
    int lo = 0;
    int hi = -1;
    struct Entry {
        double alpha;
        double split[kQuickRefine - 1]; // the alpha of a part of a step split in 2, 3, ... parts
        float rgb[3];
        bool visible;
    };
    std::vector<Entry> entries;
    // visibleBelow[i]: how many of the first i entries are visible.
    std::vector<int> visibleBelow;

    // False only when no integer from floor(a) to ceil(b) is visible: with the stops at whole
    // values the curve shows nothing between them either. Outside the table: true.
    bool anyVisible(double a, double b) const
    {
        if (!(a >= double(lo) && b <= double(hi)) || visibleBelow.empty())
            return true;
        const int ia = int(std::floor(a)) - lo, ib = std::min(int(std::ceil(b)), hi) - lo;
        return visibleBelow[size_t(ib) + 1] > visibleBelow[size_t(ia)];
    }
};

// The table for the integers of the volume's value range; empty when the range is unusable.
FastTable buildFastTable(const MprVolume& vol, const Curve& curve, double exponent);

// Camera, extents and step length; false when nothing can be drawn.
bool setUpFrame(const MprVolume& vol, const VolumeRenderParams& params, Frame& fr);

// The two walks, each filling the rows of an RGB888 picture of fr.size x fr.size pixels that
// starts black.
void renderComposite(const MprVolume& volume, const Frame& fr, const VolumeRenderParams& params, uchar* bits,
    qsizetype bytesPerLine);
void renderProjection(const MprVolume& volume, const Frame& fr, const VolumeRenderParams& params, uchar* bits,
    qsizetype bytesPerLine);

} // namespace render::raycast
