#include "analysis/TaggedFluidCleansing.h"

#include "render/MprVolume.h"
#include "render/render.h"
#include "render/voxel.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace analysis {

namespace {

enum : uint8_t {
    FlagAir = 1,         // below -600 HU
    FlagNearAir3 = 2,    // within about 3 mm of air
    FlagNearAir30 = 4,   // within about 30 mm of air
    FlagTagged = 8,      // tagged content to remove
    FlagNearTagged = 16, // within about 2 mm of tagged content
    FlagNearAir2 = 32,   // within about 2 mm of air
};

// A window wider than the axis gives the same result as one exactly that wide.
int windowRadius(double mm, double spacing, int axisLength)
{
    return render::voxel::radiusInVoxels(mm, spacing, axisLength, render::voxel::Rounding::Nearest, 1);
}

// One flag byte per voxel, left uninitialised: the first pass writes every byte, spread over
// the worker threads (which also spreads the page faults). Large buffers ask for huge pages,
// which cuts the cost of first touching a volume-sized array several times over.
struct FlagBuffer {
    uint8_t* data = nullptr;
    explicit FlagBuffer(size_t n)
    {
        constexpr size_t huge = size_t(2) << 20;
        const size_t bytes = (n + huge - 1) / huge * huge;
        data = static_cast<uint8_t*>(std::aligned_alloc(huge, bytes));
#ifdef __linux__
        if (data && bytes >= 4 * huge)
            madvise(data, bytes, MADV_HUGEPAGE); // a hint; failure only costs speed
#endif
    }
    ~FlagBuffer() { std::free(data); }
    FlagBuffer(const FlagBuffer&) = delete;
    FlagBuffer& operator=(const FlagBuffer&) = delete;
};

// True when any of the eight flag bytes at p has one of the bits.
inline bool anyFlag8(const uint8_t* p, uint8_t bits)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & (uint64_t(0x0101010101010101ULL) * bits)) != 0;
}

// A binary volume packed 64 voxels to a word, each image row starting a new word. A box dilation
// of it is three one-sided sweeps per axis and direction, each doubling the reach (so a 30 mm box
// costs a few passes over an eighth of the flag bytes' size), instead of window counts per voxel.
struct BitVolume {
    int W = 0, H = 0, D = 0;
    size_t rowWords = 0;
    std::unique_ptr<FlagBuffer> store; // left uninitialised: whoever fills it writes every word
    uint64_t* words = nullptr;

    BitVolume(int w, int h, int d)
        : W(w), H(h), D(d), rowWords((size_t(w) + 63) / 64)
        , store(std::make_unique<FlagBuffer>(rowWords * size_t(h) * size_t(d) * sizeof(uint64_t)))
        , words(reinterpret_cast<uint64_t*>(store->data))
    {
    }
    size_t planeWords() const { return rowWords * size_t(H); }
    uint64_t* row(int y, int z) { return words + rowWords * (size_t(y) + size_t(H) * size_t(z)); }
    void copyFrom(const BitVolume& other)
    {
        const size_t plane = planeWords();
        render::parallelRows(D, [&](int zb, int ze) {
            std::memcpy(words + plane * size_t(zb), other.words + plane * size_t(zb),
                        plane * size_t(ze - zb) * sizeof(uint64_t));
        });
    }

    // Bits x of a row set where any bit x - r … x was set (up) or x … x + r (down), r >= 0.
    // Bits pushed past the row's end on the way up come back down only onto voxels their
    // source reaches anyway, and are never unpacked.
    static void reachAlongRow(uint64_t* a, size_t n, int r, bool up)
    {
        for (int covered = 1; covered <= r;) {
            const int s = std::min(covered, r + 1 - covered);
            const size_t q = size_t(s) / 64;
            const int b = s % 64;
            if (up) {
                for (size_t w = n; w-- > q;) {
                    uint64_t v = a[w - q] << b;
                    if (b != 0 && w > q)
                        v |= a[w - q - 1] >> (64 - b);
                    a[w] |= v;
                }
            } else {
                for (size_t w = 0; w + q < n; ++w) {
                    uint64_t v = a[w + q] >> b;
                    if (b != 0 && w + q + 1 < n)
                        v |= a[w + q + 1] << (64 - b);
                    a[w] |= v;
                }
            }
            covered += s;
        }
    }

    // Runs of `count` word groups `stride` apart (rows of a slice, or planes): group i becomes
    // the OR of groups i - r … i + r, over the `span` words starting at `first`.
    static void reachAcross(uint64_t* first, size_t stride, int count, size_t span, int r)
    {
        for (const bool up : {true, false}) {
            for (int covered = 1; covered <= r && covered < count;) {
                const int s = std::min(covered, r + 1 - covered);
                if (up) {
                    for (int i = count - 1; i >= s; --i) {
                        uint64_t* dst = first + size_t(i) * stride;
                        const uint64_t* src = first + size_t(i - s) * stride;
                        for (size_t w = 0; w < span; ++w)
                            dst[w] |= src[w];
                    }
                } else {
                    for (int i = 0; i + s < count; ++i) {
                        uint64_t* dst = first + size_t(i) * stride;
                        const uint64_t* src = first + size_t(i + s) * stride;
                        for (size_t w = 0; w < span; ++w)
                            dst[w] |= src[w];
                    }
                }
                covered += s;
            }
        }
    }

    void dilate(int rx, int ry, int rz)
    {
        rx = std::clamp(rx, 0, W);
        ry = std::clamp(ry, 0, H);
        rz = std::clamp(rz, 0, D);
        render::parallelRows(D, [&](int zb, int ze) {
            for (int z = zb; z < ze; ++z) {
                for (int y = 0; y < H; ++y) {
                    reachAlongRow(row(y, z), rowWords, rx, true);
                    reachAlongRow(row(y, z), rowWords, rx, false);
                }
                reachAcross(row(0, z), rowWords, H, rowWords, ry);
            }
        });
        // Along z in strips of the plane, so that each thread's strips stay in its cache.
        constexpr size_t kStrip = 256;
        const size_t strips = (planeWords() + kStrip - 1) / kStrip;
        render::parallelRows(int(strips), [&](int sb, int se) {
            for (int strip = sb; strip < se; ++strip) {
                const size_t begin = size_t(strip) * kStrip;
                const size_t span = std::min(kStrip, planeWords() - begin);
                reachAcross(words + begin, planeWords(), D, span, rz);
            }
        });
    }
};

} // namespace

bool dilateFlagBox(uint8_t* f, int W, int H, int D, uint8_t source, const std::vector<FlagDilation>& targets)
{
    if (!f || W < 1 || H < 1 || D < 1 || targets.empty())
        return true;
    std::vector<BitVolume> dilated;
    dilated.reserve(targets.size());
    for (size_t t = 0; t < targets.size(); ++t) {
        dilated.emplace_back(W, H, D);
        if (!dilated.back().words)
            return false;
    }
    BitVolume& packed = dilated.back();
    // Eight flag bytes at a time: the source bit of each moved to the byte's lowest bit, then
    // gathered into eight bits by one multiplication.
    int shift = 0;
    while (shift < 7 && !((source >> shift) & 1))
        ++shift;
    const uint64_t only = 0x0101010101010101ULL;
    const bool single = (source >> shift) == 1;
    render::parallelRows(D, [&](int zb, int ze) {
        for (int z = zb; z < ze; ++z)
            for (int y = 0; y < H; ++y) {
                const uint8_t* line = f + size_t(W) * (size_t(y) + size_t(H) * size_t(z));
                uint64_t* bits = packed.row(y, z);
                for (size_t wi = 0; wi < packed.rowWords; ++wi) {
                    uint64_t word = 0;
                    const int x0 = int(wi) * 64;
                    int x = x0;
                    for (; single && x + 8 <= std::min(W, x0 + 64); x += 8) {
                        uint64_t v;
                        std::memcpy(&v, line + x, sizeof v);
                        word |= ((((v >> shift) & only) * 0x0102040810204080ULL) >> 56) << (x - x0);
                    }
                    for (; x < std::min(W, x0 + 64); ++x)
                        word |= uint64_t((line[x] & source) != 0) << (x - x0);
                    bits[wi] = word;
                }
            }
    });
    uint8_t targetBits = 0;
    for (size_t t = 0; t < targets.size(); ++t) {
        if (t + 1 < targets.size())
            dilated[t].copyFrom(packed);
        dilated[t].dilate(targets[t].rx, targets[t].ry, targets[t].rz);
        targetBits |= targets[t].target;
    }
    // Back eight voxels at a time: each byte of a word spread to eight bytes by a table.
    static const std::array<uint64_t, 256> spread = [] {
        std::array<uint64_t, 256> t{};
        for (int m = 0; m < 256; ++m)
            for (int i = 0; i < 8; ++i)
                if ((m >> i) & 1)
                    t[size_t(m)] |= uint64_t(1) << (8 * i);
        return t;
    }();
    const uint8_t keep = uint8_t(~targetBits);
    const uint64_t keep8 = 0x0101010101010101ULL * keep;
    render::parallelRows(D, [&](int zb, int ze) {
        for (int z = zb; z < ze; ++z)
            for (int y = 0; y < H; ++y) {
                uint8_t* line = f + size_t(W) * (size_t(y) + size_t(H) * size_t(z));
                int x = 0;
                for (; x + 8 <= W; x += 8) {
                    uint64_t v;
                    std::memcpy(&v, line + x, sizeof v);
                    v &= keep8;
                    for (size_t t = 0; t < targets.size(); ++t) {
                        const unsigned byte = unsigned(dilated[t].row(y, z)[size_t(x) / 64] >> (x % 64)) & 0xFFu;
                        v |= spread[byte] * targets[t].target;
                    }
                    std::memcpy(line + x, &v, sizeof v);
                }
                for (; x < W; ++x) {
                    uint8_t v = uint8_t(line[x] & keep);
                    for (size_t t = 0; t < targets.size(); ++t)
                        if ((dilated[t].row(y, z)[size_t(x) / 64] >> (x % 64)) & 1)
                            v |= targets[t].target;
                    line[x] = v;
                }
            }
    });
    return true;
}

namespace {

float valueOf(const float* voxels, size_t i, int) { return voxels[i]; }
float valueOf(const qint16* voxels, size_t i, int offset) { return render::voxelValue(voxels[i], offset); }
void setAir(float* voxels, size_t i, int) { voxels[i] = -1000.0f; }
void setAir(qint16* voxels, size_t i, int offset) { voxels[i] = qint16(-1000 - offset); }

// Over float voxels or over codes (the caller has checked that air has a code).
template <typename T>
CleansingRecord cleanse(T* voxels, int offset, int width, int height, int depth, double spacingX, double spacingY,
                        double spacingZ)
{
    const auto value = [voxels, offset](size_t i) { return valueOf(voxels, i, offset); };
    CleansingRecord record;
    if (!voxels || width < 1 || height < 1 || depth < 1 || !render::voxel::spacingUsable(spacingX)
        || !render::voxel::spacingUsable(spacingY) || !render::voxel::spacingUsable(spacingZ))
        return record;
    const int W = width, H = height, D = depth;
    const size_t plane = size_t(W) * size_t(H);
    const size_t N = plane * size_t(D);
    const FlagBuffer flagStore(N);
    if (!flagStore.data)
        return record;
    const auto box = [&](uint8_t target, double mm) {
        return FlagDilation{target, windowRadius(mm, spacingX, W), windowRadius(mm, spacingY, H),
                            windowRadius(mm, spacingZ, D)};
    };
    uint8_t* f = flagStore.data;

    render::parallelRows(D, [&](int zb, int ze) {
        for (size_t i = size_t(zb) * plane; i < size_t(ze) * plane; ++i)
            f[i] = value(i) < -600.0f ? FlagAir : 0;
    });
    // The air's three neighbourhoods in one go (the 2 mm one is used only at the end).
    if (!dilateFlagBox(f, W, H, D, FlagAir, {box(FlagNearAir3, 3.0), box(FlagNearAir30, 30.0), box(FlagNearAir2, 2.0)}))
        return record;

    // The volume in pieces (multiples of eight voxels) that threads scan on their own; `visit`
    // gets every voxel that has one of `bits`, skipping eight at a time where none has, and the
    // pieces' lists of the voxels it took are joined in ascending order.
    const auto scan = [&](uint8_t bits, const auto& visit) {
        constexpr size_t kPieceCount = 256;
        const size_t pieceSize = (N / kPieceCount + 8) & ~size_t(7);
        std::vector<std::vector<uint64_t>> taken(kPieceCount);
        render::parallelRows(int(kPieceCount), [&](int first, int last) {
            for (int p = first; p < last; ++p) {
                const size_t begin = std::min(N, size_t(p) * pieceSize);
                const size_t end = std::min(N, begin + pieceSize);
                for (size_t i = begin; i < end; ++i) {
                    if ((i & 7) == 0 && i + 8 <= end && !anyFlag8(f + i, bits)) {
                        i += 7;
                        continue;
                    }
                    if (f[i] & bits)
                        visit(i, taken[size_t(p)]);
                }
            }
        });
        std::vector<uint64_t> all;
        size_t total = 0;
        for (const std::vector<uint64_t>& t : taken)
            total += t.size();
        all.reserve(total);
        for (const std::vector<uint64_t>& t : taken)
            all.insert(all.end(), t.begin(), t.end());
        return all;
    };

    // Seeds: dense content right next to air.
    std::vector<uint64_t> list = scan(FlagNearAir3, [&](size_t i, std::vector<uint64_t>& out) {
        if (value(i) > 200.0f && (f[i] & FlagNearAir30)) {
            f[i] |= FlagTagged;
            out.push_back(i);
        }
    });
    if (list.empty())
        return record;

    // Growth through content above 150 HU that stays within about 30 mm of air.
    const auto consider = [&](size_t n) {
        if ((f[n] & FlagTagged) || !(f[n] & FlagNearAir30) || !(value(n) > 150.0f))
            return;
        f[n] |= FlagTagged;
        list.push_back(n);
    };
    for (size_t q = 0; q < list.size(); ++q) {
        const size_t i = size_t(list[q]);
        const int z = int(i / plane);
        const size_t rest = i % plane;
        const int y = int(rest / size_t(W)), x = int(rest % size_t(W));
        if (x > 0)
            consider(i - 1);
        if (x < W - 1)
            consider(i + 1);
        if (y > 0)
            consider(i - size_t(W));
        if (y < H - 1)
            consider(i + size_t(W));
        if (z > 0)
            consider(i - plane);
        if (z < D - 1)
            consider(i + plane);
    }
    list = std::vector<uint64_t>();
    if (!dilateFlagBox(f, W, H, D, FlagTagged, {box(FlagNearTagged, 2.0)}))
        return record; // nothing replaced yet

    record.indices = scan(FlagTagged | FlagNearTagged, [&](size_t i, std::vector<uint64_t>& out) {
        const uint8_t fl = f[i];
        if ((fl & FlagTagged) || ((fl & FlagNearTagged) && (fl & FlagNearAir2) && value(i) >= -600.0f))
            out.push_back(i);
    });
    record.savedValues.resize(record.indices.size());
    render::parallelRows(int(std::min<size_t>(record.indices.size(), 1024)), [&](int first, int last) {
        const size_t n = record.indices.size(), pieces = std::min<size_t>(n, 1024);
        for (size_t i = n * size_t(first) / pieces; i < n * size_t(last) / pieces; ++i) {
            const size_t at = size_t(record.indices[i]);
            record.savedValues[i] = value(at);
            setAir(voxels, at, offset);
        }
    });
    return record;
}

} // namespace

CleansingRecord cleanseTaggedFluid(float* voxels, int width, int height, int depth, double spacingX, double spacingY,
                                   double spacingZ)
{
    return cleanse(voxels, 0, width, height, depth, spacingX, spacingY, spacingZ);
}

void restoreCleansedVoxels(float* voxels, const CleansingRecord& record)
{
    if (!voxels)
        return;
    const size_t n = std::min(record.indices.size(), record.savedValues.size());
    for (size_t i = 0; i < n; ++i)
        voxels[record.indices[i]] = record.savedValues[i];
}

CleansingRecord cleanseTaggedFluid(render::MprVolume& volume)
{
    if (!volume.isValid() || std::max(volume.voxels.size(), volume.codes.size()) != volume.voxelCount())
        return {};
    // Codes whose reach ends short of air (a volume of high values only) turn into floats first.
    const int airCode = -1000 - volume.codeOffset;
    if (volume.isInteger() && (airCode < -32768 || airCode > 32767))
        volume.unpackToFloat();
    CleansingRecord record = volume.isInteger()
        ? cleanse(volume.codes.data(), volume.codeOffset, volume.width, volume.height, volume.depth, volume.spacingX,
                  volume.spacingY, volume.spacingZ)
        : cleanse(volume.voxels.data(), 0, volume.width, volume.height, volume.depth, volume.spacingX,
                  volume.spacingY, volume.spacingZ);
    if (!record.indices.empty())
        volume.generation = render::MprVolume::nextGeneration();
    return record;
}

void restoreCleansedVoxels(render::MprVolume& volume, const CleansingRecord& record)
{
    const size_t n = std::min(record.indices.size(), record.savedValues.size());
    const size_t count = std::max(volume.voxels.size(), volume.codes.size());
    if (n == 0 || count == 0)
        return;
    // A record from another array could point past this one; write nothing rather than overrun.
    for (size_t i = 0; i < n; ++i)
        if (record.indices[i] >= count)
            return;
    if (volume.isInteger()) {
        // The saved values came from these codes, so they have codes of their own; a value that
        // has none (a record of another volume) turns the volume into floats rather than wrap.
        const bool fits = std::all_of(record.savedValues.begin(), record.savedValues.begin() + std::ptrdiff_t(n),
                                      [offset = volume.codeOffset](float v) {
                                          return v == std::floor(v) && v - offset >= -32768.0f && v - offset <= 32767.0f;
                                      });
        if (!fits)
            volume.unpackToFloat();
    }
    if (volume.isInteger()) {
        for (size_t i = 0; i < n; ++i)
            volume.codes[size_t(record.indices[i])] = qint16(int(record.savedValues[i]) - volume.codeOffset);
    } else {
        restoreCleansedVoxels(volume.voxels.data(), record);
    }
    volume.generation = render::MprVolume::nextGeneration();
}

} // namespace analysis
