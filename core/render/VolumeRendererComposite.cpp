#include "render/VolumeRendererInternal.h"

#include "render/render.h"

#include <atomic>
#include <limits>
#include <numeric>

namespace render::raycast {

namespace {

// What every composite ray reads, fixed for one picture.
struct Shared {
    const std::uint64_t* mask = nullptr; // outside-air bits, or null
    Frame fr;
    const Curve* curve = nullptr;
    const EmptySpace* space = nullptr;
    const FastTable* table = nullptr;
    const FastTable* ranges = nullptr; // the same table, for its visible ranges (both walks)
    const CropSet* crops = nullptr; // null without crops
    bool highQuality = false;
    double offRight[3] = {0, 0, 0}; // 0.6 x right, in voxel units
    double offUp[3] = {0, 0, 0};
    double gradStep[3] = {1, 1, 1};
    // Where the shaded reads around a sample (smoothing, gradient, the far trilinear corner) stay
    // inside the grid, in voxels; outside it, next to a face, they are clamped.
    double innerLo[3] = {0, 0, 0};
    double innerHi[3] = {0, 0, 0};
    double light[3] = {0, 0, 1};
    double half[3] = {0, 0, 1};
};

// Opacity-weighted colour of one value for a sample covering `exponent` reference steps, or false
// when the sample adds nothing.
inline bool classify(const Shared& s, double v, double exponent, double& alpha, double rgb[3])
{
    const FastTable* tb = s.table;
    if (tb && exponent == s.fr.opacityExponent && v >= tb->lo && v <= tb->hi) {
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
    alpha = 1.0 - std::pow(1.0 - std::min(o, 1.0), exponent);
    s.curve->color(pos, rgb);
    return true;
}

inline bool classify(const Shared& s, double v, double& alpha, double rgb[3])
{
    return classify(s, v, s.fr.opacityExponent, alpha, rgb);
}

// Gradient lighting with the light at the viewer (high quality only): the diffuse factor and the
// specular term; where the field is flat the colour stays as it is.
struct Light {
    double kd = 1.0;
    double specular = 0.0;
    bool lit = false;

    void apply(double rgb[3]) const
    {
        if (!lit)
            return;
        rgb[0] = kd * rgb[0] + specular;
        rgb[1] = kd * rgb[1] + 0.95 * specular;
        rgb[2] = kd * rgb[2] + 0.85 * specular;
    }
};

// `read` is trilinearInside's arithmetic; next to a face, the clamped variant.
template <typename Read>
inline Light lightAt(const Shared& s, double X, double Y, double Z, Read read)
{
    const double gx = double(read(X + s.gradStep[0], Y, Z)) - double(read(X - s.gradStep[0], Y, Z));
    const double gy = double(read(X, Y + s.gradStep[1], Z)) - double(read(X, Y - s.gradStep[1], Z));
    const double gz = double(read(X, Y, Z + s.gradStep[2])) - double(read(X, Y, Z - s.gradStep[2]));
    const double g2 = gx * gx + gy * gy + gz * gz;
    Light l;
    if (!(g2 > 1e-6))
        return l;
    const double len = std::sqrt(g2);
    const double nx = -gx / len, ny = -gy / len, nz = -gz / len;
    const double diffuse = std::max(0.0, nx * s.light[0] + ny * s.light[1] + nz * s.light[2]);
    const double nh = std::max(0.0, nx * s.half[0] + ny * s.half[1] + nz * s.half[2]);
    const double n2 = nh * nh, n4 = n2 * n2, n8 = n4 * n4, n16 = n8 * n8;
    l.specular = n16 * n8 * 0.18; // (n.h)^24
    l.kd = std::min(0.35 + 0.65 * diffuse, 1.15);
    l.lit = true;
    return l;
}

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

// Between two samples whose values differ by more than this, both walks also classify the values
// interpolated between them. At a sharp edge (tissue to lung) a thin band of the transfer
// function (the lung preset's peak) is otherwise met by one ray and missed by its neighbour,
// depending on where their samples fall: moiré rings over every such edge.
constexpr double kRefineHu = 60.0;
constexpr int kMaxRefine = 24;

// One step from the value before (`dv` below `v`) to `v`: across an edge the values between are
// classified too, each for its share of the step. False once the ray is opaque enough.
template <typename Shade>
inline bool addStep(const Shared& s, Accumulator& acc, double v, double dv, Shade shade, int maxParts = kMaxRefine)
{
    double alpha;
    double rgb[3];
    if (!(std::abs(dv) > kRefineHu)) {
        if (!classify(s, v, alpha, rgb))
            return true;
        shade(rgb);
        return acc.add(alpha, rgb);
    }
    // The quick walk splits only the steps whose own sample shows nothing: the thin band that
    // both samples miss; a step into shown tissue costs one sample, as it did.
    if (maxParts == kQuickRefine && classify(s, v, alpha, rgb))
        return acc.add(alpha, rgb);
    // Most edges join values the preset leaves out (air and soft tissue for bone): nothing to add.
    if (s.ranges && !s.ranges->anyVisible(std::min(v, v - dv), std::max(v, v - dv)))
        return true;
    const int m = std::min(int(std::abs(dv) / kRefineHu) + 1, maxParts);
    const FastTable* tb = s.table;
    if (maxParts == kQuickRefine && tb && std::min(v, v - dv) >= tb->lo && std::max(v, v - dv) <= tb->hi) {
        // The quick picture's steps are long and its values the nearest voxels': a few parts,
        // each at the nearest whole value, from the table, keep a thin band from flickering in
        // and out while the camera moves, at a fraction of the cost.
        for (int i = 1; i <= m; ++i) {
            const FastTable::Entry& e = tb->entries[size_t(std::lround(v - dv + dv * double(i) / m) - tb->lo)];
            if (!e.visible)
                continue;
            rgb[0] = e.rgb[0];
            rgb[1] = e.rgb[1];
            rgb[2] = e.rgb[2];
            if (!acc.add(e.split[m - 2], rgb))
                return false;
        }
        return true;
    }
    const double exponent = s.fr.opacityExponent / m;
    for (int i = 1; i <= m; ++i) {
        if (!classify(s, v - dv + dv * double(i) / m, exponent, alpha, rgb))
            continue;
        shade(rgb);
        if (!acc.add(alpha, rgb))
            return false;
    }
    return true;
}

// The picture's rows are handed out in bands of a few rows, in a scattered order, so that the
// rays that miss the volume (cheap) and those through its middle (dear) are mixed all along the
// order: the last bands taken are not all from one edge of the picture.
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
// How many samples ahead the shaded walk fetches its cells.
constexpr int kAhead = 2;
// The index of a sample that a crop removes.
constexpr size_t kCut = ~size_t(0);

template <typename V>
void compositeRay(const Shared& s, const V& vox, int row, int col, unsigned char* px)
{
    const Frame& fr = s.fr;
    const size_t w = size_t(fr.w), wh = w * size_t(fr.h);
    // Every voxel centre is drawn, up to the faces: a thin stack keeps its height. Inside the
    // inner box the shaded walk's reads (smoothing, gradient) need no clamping.
    const double boxHi[3] = {double(fr.w - 1), double(fr.h - 1), double(fr.d - 1)};
    const double* innerLo = s.innerLo;
    const double* innerHi = s.innerHi;
    const double clipLo[3] = {-kMargin, -kMargin, -kMargin};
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
        return X >= 0.0 && X <= boxHi[0] && Y >= 0.0 && Y <= boxHi[1] && Z >= 0.0 && Z <= boxHi[2];
    });
    if (!found)
        return;

    Accumulator acc;
    const auto unshaded = [](double*) {};
    // The quick walk's nearest value of sample k, or false where a crop or the mask removes it.
    const auto nearestValue = [&](int k, double& v) {
        double X, Y, Z;
        position(k, X, Y, Z);
        const size_t i = size_t(roundInside(X)) + w * size_t(roundInside(Y)) + wh * size_t(roundInside(Z));
        if ((s.mask && maskBit(s.mask, i)) || (s.crops && !s.crops->keeps(X, Y, Z)))
            return false;
        v = double(vox.at(i));
        return true;
    };
    if (!s.space && !s.highQuality) {
        size_t idx[2][kChunk];
        auto fill = [&](size_t* dst, int k0, int n) {
            for (int q = 0; q < n; ++q) {
                double X, Y, Z;
                position(k0 + q, X, Y, Z);
                dst[q] = size_t(roundInside(X)) + w * size_t(roundInside(Y)) + wh * size_t(roundInside(Z));
                if (s.crops && !s.crops->keeps(X, Y, Z)) {
                    dst[q] = kCut;
                    continue;
                }
                __builtin_prefetch(vox.address(dst[q]));
                if (s.mask)
                    __builtin_prefetch(s.mask + (dst[q] >> 6));
            }
        };
        int k0 = kLo;
        int n = std::min(kChunk, kHi - k0 + 1);
        fill(idx[0], k0, n);
        bool going = true;
        // The value of the sample before, unless a crop or the mask removed it: the step from it
        // is classified through the values between (addStep).
        bool before = false;
        double vBefore = 0.0;
        for (int c = 0; n > 0 && going; c ^= 1) {
            const int nextK = k0 + n;
            const int nextN = std::min(kChunk, kHi - nextK + 1);
            if (nextN > 0)
                fill(idx[c ^ 1], nextK, nextN);
            for (int q = 0; q < n && going; ++q) {
                const size_t i = idx[c][q];
                if (i == kCut || (s.mask && maskBit(s.mask, i))) {
                    before = false;
                    continue;
                }
                const double v = double(vox.at(i));
                going = addStep(s, acc, v, before ? v - vBefore : 0.0, unshaded, kQuickRefine);
                vBefore = v;
                before = true;
            }
            k0 = nextK;
            n = nextN;
        }
    } else {
        // The cells a sample reads (its own, the rows and slices around it that the smoothing and
        // the gradient reach) are fetched a few samples ahead: the walk otherwise waits on memory
        // at every sample.
        const auto prefetchCell = [&](int k) {
            if (k > kHi)
                return;
            double X, Y, Z;
            position(k, X, Y, Z);
            const auto* p = static_cast<const typename V::Stored*>(vox.address(size_t(X) + w * size_t(Y) + wh * size_t(Z)));
            __builtin_prefetch(p);
            __builtin_prefetch(p + w);
            __builtin_prefetch(p + wh);
            __builtin_prefetch(p + wh + w);
            if (s.highQuality) {
                __builtin_prefetch(p - w);
                __builtin_prefetch(p + 2 * w);
                __builtin_prefetch(p + wh - w);
                __builtin_prefetch(p + wh + 2 * w);
                __builtin_prefetch(p - wh);
                __builtin_prefetch(p - wh + w);
                __builtin_prefetch(p + 2 * wh);
                __builtin_prefetch(p + 2 * wh + w);
            }
        };
        const auto inner = [&](double X, double Y, double Z) {
            return X >= innerLo[0] && X < innerHi[0] && Y >= innerLo[1] && Y < innerHi[1] && Z >= innerLo[2]
                && Z < innerHi[2];
        };
        const auto readInside = [&](double x, double y, double z) { return trilinearInside(vox, w, wh, x, y, z); };
        const auto readClamped = [&](double x, double y, double z) {
            return trilinearClamped(vox, fr.w, fr.h, fr.d, x, y, z);
        };
        // In-plane smoothing of the high-quality walk: three trilinear reads across the ray.
        const auto smoothed = [&](double X, double Y, double Z, auto read) {
            const float a = read(X + s.offRight[0], Y + s.offRight[1], Z + s.offRight[2]);
            const float b = read(X, Y, Z);
            const float c = read(X + s.offUp[0], Y + s.offUp[1], Z + s.offUp[2]);
            return (double(a) + 2.0 * double(b) + double(c)) * 0.25;
        };
        const auto smoothedValue = [&](double X, double Y, double Z) {
            return inner(X, Y, Z) ? smoothed(X, Y, Z, readInside) : smoothed(X, Y, Z, readClamped);
        };
        const auto lightHere = [&](double X, double Y, double Z) {
            return inner(X, Y, Z) ? lightAt(s, X, Y, Z, readInside) : lightAt(s, X, Y, Z, readClamped);
        };
        int kPrev = kLo - 2; // the sample whose value vPrev holds
        double vPrev = 0.0;
        const double invDir[3] = {1.0 / ray.dir[0], 1.0 / ray.dir[1], 1.0 / ray.dir[2]};
        const double invStep = 1.0 / fr.stepLength;
        for (int k = kLo; k <= kHi; ++k) {
            double X, Y, Z;
            position(k, X, Y, Z);
            if (s.space) {
                const int bx = int(X) / kBlock, by = int(Y) / kBlock, bz = int(Z) / kBlock;
                const int e = s.space->radiusAt(bx, by, bz);
                if (e >= 0) {
                    // Jump to the last sample surely inside the empty cube around this block.
                    // (Reciprocals instead of divisions: their rounding is far inside the margins.)
                    const int cb[3] = {bx, by, bz};
                    double tExit = std::numeric_limits<double>::infinity();
                    for (int a = 0; a < 3; ++a) {
                        if (ray.dir[a] > 0.0)
                            tExit = std::min(tExit, (double(cb[a] + 1 + e) * kBlock - kMargin - ray.o[a]) * invDir[a]);
                        else if (ray.dir[a] < 0.0)
                            tExit = std::min(tExit, (double(cb[a] - e) * kBlock + kMargin - ray.o[a]) * invDir[a]);
                    }
                    const double kExit = std::floor((tExit - fr.rayStart) * invStep - jitter) - 1.0;
                    if (kExit > k)
                        k = int(std::min(kExit, double(kHi)));
                    continue;
                }
            }
            prefetchCell(k + kAhead);
            const size_t nearest = size_t(roundInside(X)) + w * size_t(roundInside(Y)) + wh * size_t(roundInside(Z));
            if (s.mask && maskBit(s.mask, nearest))
                continue;
            if (s.crops && !s.crops->keeps(X, Y, Z))
                continue;
            if (!s.highQuality) {
                // As the walk without block ranges: the sample before counts unless removed.
                const double v = double(vox.at(nearest));
                double vBefore = vPrev;
                const bool before = k > kLo && (kPrev == k - 1 || nearestValue(k - 1, vBefore));
                vPrev = v;
                kPrev = k;
                if (!addStep(s, acc, v, before ? v - vBefore : 0.0, unshaded, kQuickRefine))
                    break;
                continue;
            }
            const double v = smoothedValue(X, Y, Z);
            if (k > kLo && k - 1 != kPrev) {
                // The sample before was jumped over, masked or cut: its value is read here.
                double pX, pY, pZ;
                position(k - 1, pX, pY, pZ);
                vPrev = smoothedValue(pX, pY, pZ);
                kPrev = k - 1;
            }
            const double dv = kPrev == k - 1 ? v - vPrev : 0.0;
            vPrev = v;
            kPrev = k;
            // One light for the whole step, found where the sample is and only if something shows.
            bool lit = false;
            Light light;
            const auto shade = [&](double* rgb) {
                if (!lit) {
                    light = lightHere(X, Y, Z);
                    lit = true;
                }
                light.apply(rgb);
            };
            if (!addStep(s, acc, v, dv, shade))
                break;
        }
    }
    px[0] = toByte(acc.rgb[0] * 255.0);
    px[1] = toByte(acc.rgb[1] * 255.0);
    px[2] = toByte(acc.rgb[2] * 255.0);
}

} // namespace

void renderComposite(const MprVolume& volume, const Frame& frame, const VolumeRenderParams& params, uchar* bits,
    qsizetype bpl)
{
    const int size = frame.size;
    Shared s;
    s.fr = frame;
    const Frame& fr = s.fr;
    if (fr.w < 2 || fr.h < 2 || fr.d < 2 || params.preset.stops.isEmpty())
        return;
    const Curve curve(params.preset);
    s.curve = &curve;
    const size_t voxelCount = volume.voxelCount();
    if (params.preset.masksOutsideAir && params.outsideMask && params.outsideMask->size() == voxelCount)
        s.mask = params.outsideMask->words();
    s.highQuality = params.highQuality;

    const QVector3D& f = fr.forward;
    for (int a = 0; a < 3; ++a) {
        s.offRight[a] = 0.6 * double(fr.right[a]);
        s.offUp[a] = 0.6 * double(fr.up[a]);
        s.light[a] = -double(f[a]);
    }
    const double spacing[3] = {fr.sx, fr.sy, fr.sz};
    const int counts[3] = {fr.w, fr.h, fr.d};
    for (int a = 0; a < 3; ++a) {
        s.gradStep[a] = std::clamp(1.0 / std::max(spacing[a], 0.001), 0.5, 3.5);
        const double reach = std::max(s.gradStep[a], 0.6) + 0.01;
        s.innerLo[a] = reach;
        s.innerHi[a] = double(counts[a] - 1) - reach - 0.01; // the corner above is read too
    }
    {
        // Half vector between the light (from the viewer) and the view direction.
        double h[3] = {s.light[0] - double(f[0]), s.light[1] - double(f[1]), s.light[2] - double(f[2])};
        const double len = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        for (int a = 0; a < 3; ++a)
            s.half[a] = len > 0.0 ? h[a] / len : 0.0;
    }

    const CropSet crops(fr, params.crops, kMaxVolumeCrops);
    if (!crops.empty())
        s.crops = &crops;

    const FastTable table = buildFastTable(volume, curve, fr.opacityExponent);
    if (!params.highQuality)
        s.table = &table;
    s.ranges = &table;
    // Block ranges cost one pass over the volume; worth it when the rays take many more samples.
    EmptySpace space;
    const double samples = double(size) * size * fr.steps * (params.highQuality ? 4.0 : 1.0);
    if (samples > double(voxelCount) * 0.5) {
        space.build(volume, curve, s.mask ? params.outsideMask : nullptr);
        s.space = &space;
    }

    // Each thread takes the next band when it is done with one: on a busy machine a thread that
    // gets less of a core takes fewer bands instead of holding up the picture.
    const BandOrder bands(size, kTile);
    std::atomic<int> nextBand{0};
    withVoxels(volume, [&](const auto vox) {
        parallelRows(bands.count, [&](int, int) {
            for (int item = nextBand.fetch_add(1); item < bands.count; item = nextBand.fetch_add(1)) {
                const int r0 = bands.firstRow(item);
                forEachRayInTiles(r0, std::min(size, r0 + kTile), size,
                    [&](int row, int col) { compositeRay(s, vox, row, col, bits + row * bpl + 3 * col); });
            }
        });
    });
}

} // namespace render::raycast
