#include "analysis/TaggedFluidCleansing.h"

#include "render/MprVolume.h"
#include "render/render.h"
#include "render/voxel.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace render {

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
    return voxel::radiusInVoxels(mm, spacing, axisLength, voxel::Rounding::Nearest, 1);
}

// Sets the target bit of each byte of row i from the window counts of dilateRows, clearing it
// where the count is 0.
inline void writeTarget(uint8_t* row, const int* count, int width, uint8_t target)
{
    const uint8_t keep = uint8_t(~target);
    for (int x = 0; x < width; ++x)
        row[x] = uint8_t((row[x] & keep) | (count[x] > 0 ? target : 0));
}

struct Flags {
    uint8_t* f;
    int W, H, D;
    double sx, sy, sz;

    size_t plane() const { return size_t(W) * size_t(H); }

    // Box dilation of `source` into `target`: a fixed number of passes whatever the radius.
    void dilate(uint8_t source, uint8_t target, double mm) const
    {
        const size_t pl = plane();
        const size_t w = size_t(W);
        const int rx = windowRadius(mm, sx, W), ry = windowRadius(mm, sy, H),
                  rz = windowRadius(mm, sz, D);
        const uint8_t keep = uint8_t(~target);
        // Along x, one image row at a time. The target starts as a copy of the source, so this
        // pass reads the source directly.
        parallelRows(H * D, [&](int lb, int le) {
            std::vector<uint8_t> line(w), widened(w);
            for (int l = lb; l < le; ++l) {
                uint8_t* row = f + size_t(l) * w;
                uint8_t any = 0;
                for (size_t x = 0; x < w; ++x) {
                    line[x] = (row[x] & source) ? 1 : 0;
                    any |= line[x];
                }
                if (!any) {
                    for (size_t x = 0; x < w; ++x)
                        row[x] &= keep;
                    continue;
                }
                voxel::dilateLine(line.data(), W, rx, widened.data());
                for (size_t x = 0; x < w; ++x)
                    row[x] = uint8_t((row[x] & keep) | (widened[x] ? target : 0));
            }
        });
        // Along y: all columns of a slice together, row by row.
        parallelRows(D, [&](int zb, int ze) {
            std::vector<uint8_t> copy(pl);
            std::vector<int> count(w);
            for (int z = zb; z < ze; ++z) {
                uint8_t* slice = f + size_t(z) * pl;
                for (size_t i = 0; i < pl; ++i)
                    copy[i] = (slice[i] & target) ? 1 : 0;
                voxel::dilateRows(H, ry, W, count, [&](int y) { return copy.data() + size_t(y) * w; },
                    [&](int y, const int* c) { writeTarget(slice + size_t(y) * w, c, W, target); });
            }
        });
        // Along z: for each image row index, the same row of every slice together.
        parallelRows(H, [&](int yb, int ye) {
            std::vector<uint8_t> copy(w * size_t(D));
            std::vector<int> count(w);
            for (int y = yb; y < ye; ++y) {
                for (int z = 0; z < D; ++z) {
                    const uint8_t* row = f + size_t(z) * pl + size_t(y) * w;
                    uint8_t* c = copy.data() + size_t(z) * w;
                    for (size_t x = 0; x < w; ++x)
                        c[x] = (row[x] & target) ? 1 : 0;
                }
                voxel::dilateRows(D, rz, W, count, [&](int z) { return copy.data() + size_t(z) * w; },
                    [&](int z, const int* c) { writeTarget(f + size_t(z) * pl + size_t(y) * w, c, W, target); });
            }
        });
    }
};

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

} // namespace

CleansingRecord cleanseTaggedFluid(float* voxels, int width, int height, int depth,
                                   double spacingX, double spacingY, double spacingZ)
{
    CleansingRecord record;
    if (!voxels || width < 1 || height < 1 || depth < 1 || !voxel::spacingUsable(spacingX)
        || !voxel::spacingUsable(spacingY) || !voxel::spacingUsable(spacingZ))
        return record;
    const int W = width, H = height, D = depth;
    const size_t plane = size_t(W) * size_t(H);
    const size_t N = plane * size_t(D);
    const FlagBuffer flagStore(N);
    if (!flagStore.data)
        return record;
    const Flags flags{flagStore.data, W, H, D, spacingX, spacingY, spacingZ};
    uint8_t* f = flagStore.data;

    parallelRows(D, [&](int zb, int ze) {
        for (size_t i = size_t(zb) * plane; i < size_t(ze) * plane; ++i)
            f[i] = voxels[i] < -600.0f ? FlagAir : 0;
    });
    flags.dilate(FlagAir, FlagNearAir3, 3.0);
    flags.dilate(FlagAir, FlagNearAir30, 30.0);

    // Seeds: dense content right next to air.
    std::vector<uint64_t> list;
    for (size_t i = 0; i < N; ++i) {
        // Most of the volume is far from air: skip eight voxels at a time while none is near.
        if ((i & 7) == 0 && i + 8 <= N && !anyFlag8(f + i, FlagNearAir3)) {
            i += 7;
            continue;
        }
        if (voxels[i] > 200.0f && (f[i] & FlagNearAir3) && (f[i] & FlagNearAir30)) {
            f[i] |= FlagTagged;
            list.push_back(i);
        }
    }
    if (list.empty())
        return record;

    // Growth through content above 150 HU that stays within about 30 mm of air.
    const auto consider = [&](size_t n) {
        if ((f[n] & FlagTagged) || !(f[n] & FlagNearAir30) || !(voxels[n] > 150.0f))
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

    flags.dilate(FlagTagged, FlagNearTagged, 2.0);
    flags.dilate(FlagAir, FlagNearAir2, 2.0);

    for (size_t i = 0; i < N; ++i) {
        if ((i & 7) == 0 && i + 8 <= N && !anyFlag8(f + i, FlagTagged | FlagNearTagged)) {
            i += 7;
            continue;
        }
        const uint8_t fl = f[i];
        const bool replace = (fl & FlagTagged)
            || ((fl & FlagNearTagged) && (fl & FlagNearAir2) && voxels[i] >= -600.0f);
        if (!replace)
            continue;
        record.indices.push_back(i);
        record.savedValues.push_back(voxels[i]);
        voxels[i] = -1000.0f;
    }
    return record;
}

void restoreCleansedVoxels(float* voxels, const CleansingRecord& record)
{
    if (!voxels)
        return;
    const size_t n = std::min(record.indices.size(), record.savedValues.size());
    for (size_t i = 0; i < n; ++i)
        voxels[record.indices[i]] = record.savedValues[i];
}

CleansingRecord cleanseTaggedFluid(MprVolume& volume)
{
    if (!volume.isValid()
        || volume.voxels.size()
            != size_t(volume.width) * size_t(volume.height) * size_t(volume.depth))
        return {};
    CleansingRecord record = cleanseTaggedFluid(volume.voxels.data(), volume.width, volume.height,
                                                volume.depth, volume.spacingX, volume.spacingY,
                                                volume.spacingZ);
    if (!record.indices.empty())
        volume.generation = MprVolume::nextGeneration();
    return record;
}

void restoreCleansedVoxels(MprVolume& volume, const CleansingRecord& record)
{
    const size_t n = std::min(record.indices.size(), record.savedValues.size());
    if (n == 0 || volume.voxels.empty())
        return;
    // A record from another array could point past this one; write nothing rather than overrun.
    for (size_t i = 0; i < n; ++i)
        if (record.indices[i] >= volume.voxels.size())
            return;
    restoreCleansedVoxels(volume.voxels.data(), record);
    volume.generation = MprVolume::nextGeneration();
}

} // namespace render
