#include "analysis/AirwayLumenGraph.h"

#include "render/BorderRunFill.h"
#include "render/render.h"
#include "render/voxel.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

// The air region of a lumen search: the outside-body air, the 3x3x3 neighbourhood means and the
// region grown from a click.

namespace render {

namespace {

// The interior of one row (x = 1 … W-2) below the row at r0; the compiler may run the lanes side by
// side, each pixel's sum keeping its order.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
void darkInterior(const float* __restrict r0, int W, uint8_t* __restrict out)
{
    const float* r1 = r0 + W;
    const float* r2 = r1 + W;
    for (int x = 1; x < W - 1; ++x) {
        const double sum = double(r0[x - 1]) + r0[x] + r0[x + 1] + r1[x - 1] + r1[x] + r1[x + 1]
            + r2[x - 1] + r2[x] + r2[x + 1];
        out[x] = sum / 9.0 < -950.0 ? 1 : 0;
    }
}

// 1 where a pixel's in-slice 3x3 mean (the part inside the slice at its edges) is below -950 HU,
// else 0. The sums run in the same order for every pixel, so a pixel's verdict never depends on
// how the slice is visited.
void markDarkPixels(const float* slice, int W, int H, uint8_t* dark)
{
    const auto clipped = [&](int x, int y) {
        double sum = 0.0;
        int count = 0;
        for (int yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy) {
            const float* row = slice + size_t(W) * size_t(yy);
            for (int xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx) {
                sum += double(row[xx]);
                ++count;
            }
        }
        return uint8_t(sum / count < -950.0 ? 1 : 0);
    };
    for (int y = 0; y < H; ++y) {
        uint8_t* out = dark + size_t(W) * size_t(y);
        if (y == 0 || y == H - 1 || W < 3) {
            for (int x = 0; x < W; ++x)
                out[x] = clipped(x, y);
            continue;
        }
        out[0] = clipped(0, y);
        out[W - 1] = clipped(W - 1, y);
        darkInterior(slice + size_t(W) * size_t(y - 1), W, out);
    }
}

} // namespace

float neighbourhoodMean(const LumenVolume& volume, int x, int y, int z)
{
    const int W = volume.width, H = volume.height, D = volume.depth;
    if (x >= 1 && y >= 1 && z >= 1 && x < W - 1 && y < H - 1 && z < D - 1) {
        double sum = 0.0;
        const size_t sx = 1, sy = size_t(W), sz = size_t(W) * size_t(H);
        const float* base = volume.voxels + volume.index(x, y, z) - sx - sy - sz;
        for (int dz = 0; dz < 3; ++dz)
            for (int dy = 0; dy < 3; ++dy) {
                const float* row = base + size_t(dz) * sz + size_t(dy) * sy;
                sum += double(row[0]) + double(row[1]) + double(row[2]);
            }
        return float(sum / 27.0);
    }
    double sum = 0.0;
    int count = 0;
    for (int dz = -1; dz <= 1; ++dz) {
        const int zz = z + dz;
        if (zz < 0 || zz >= D)
            continue;
        for (int dy = -1; dy <= 1; ++dy) {
            const int yy = y + dy;
            if (yy < 0 || yy >= H)
                continue;
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = x + dx;
                if (xx < 0 || xx >= W)
                    continue;
                sum += double(volume.at(xx, yy, zz));
                ++count;
            }
        }
    }
    return count ? float(sum / count) : 0.0f;
}

std::vector<uint8_t> makeLumenMask(const LumenVolume& volume)
{
    std::vector<uint8_t> mask;
    if (!volume.hasVoxels())
        return mask;
    const size_t bytes = size_t(volume.voxelCount);
    try {
        mask.reserve(bytes);
        // Advice and page faults only: no element lives in the storage before the resize below.
        const size_t hugePage = size_t(2) << 20;
        if (bytes >= 4 * hugePage) {
            const uintptr_t begin = reinterpret_cast<uintptr_t>(mask.data());
            const uintptr_t alignedBegin = (begin + hugePage - 1) & ~uintptr_t(hugePage - 1);
            const uintptr_t alignedEnd = (begin + bytes) & ~uintptr_t(hugePage - 1);
            if (alignedEnd > alignedBegin) {
#ifdef __linux__
                madvise(reinterpret_cast<void*>(alignedBegin), alignedEnd - alignedBegin, MADV_HUGEPAGE);
#endif
                const size_t page = 4096;
                parallelRows(int((alignedEnd - alignedBegin) / hugePage), [&](int first, int last) {
                    for (uintptr_t at = alignedBegin + size_t(first) * hugePage;
                         at < alignedBegin + size_t(last) * hugePage; at += page)
                        *reinterpret_cast<volatile unsigned char*>(at) = 0;
                });
            }
        }
        mask.resize(bytes, MaskUnvisited);
    } catch (const std::bad_alloc&) {
        return std::vector<uint8_t>();
    }
    return mask;
}

void markOutsideBodyAir(const LumenVolume& volume, std::vector<uint8_t>& mask)
{
    if (!volume.hasVoxels() || mask.size() != volume.voxelCount)
        return;
    const int W = volume.width, H = volume.height, D = volume.depth;
    // About 4 mm, the whole axis for an unusable spacing.
    const auto radius = [](double spacing, int axisLength) {
        return voxel::spacingUsable(spacing)
            ? voxel::radiusInVoxels(4.0, spacing, axisLength, voxel::Rounding::Nearest, 1)
            : std::max(1, axisLength);
    };
    const int rx = radius(volume.spacing[0], W);
    const int ry = radius(volume.spacing[1], H);
    parallelRows(D, [&](int zBegin, int zEnd) {
        std::vector<uint8_t> flags(static_cast<size_t>(W) * size_t(H));
        std::vector<uint8_t> widened(static_cast<size_t>(W) * size_t(H));
        std::vector<uint8_t> dark(static_cast<size_t>(W) * size_t(H));
        std::vector<int> count(static_cast<size_t>(W));
        std::vector<std::pair<int, int>> seeds;
        for (int z = zBegin; z < zEnd; ++z) {
            const float* slice = volume.voxels + size_t(W) * size_t(H) * size_t(z);
            markDarkPixels(slice, W, H, dark.data());
            std::fill(flags.begin(), flags.end(), uint8_t(0));
            fillFromBorderByRuns(W, H, flags.data(), [&dark](size_t i) { return dark[i] != 0; }, seeds);
            for (int y = 0; y < H; ++y)
                voxel::dilateLine(flags.data() + size_t(W) * size_t(y), W, rx,
                                  widened.data() + size_t(W) * size_t(y));
            // Down the columns, all columns at once, so the slice is read row by row.
            uint8_t* maskSlice = mask.data() + size_t(W) * size_t(H) * size_t(z);
            voxel::dilateRows(H, ry, W, count,
                [&](int y) { return widened.data() + size_t(W) * size_t(y); },
                [&](int y, const int* c) {
                    uint8_t* out = maskSlice + size_t(W) * size_t(y);
                    for (int x = 0; x < W; ++x)
                        if (c[x] > 0)
                            out[x] = MaskOutsideBody;
                });
        }
    });
}

AirRegion growAirRegion(const LumenVolume& volume, uint64_t seedIndex, std::vector<uint8_t>& mask)
{
    AirRegion region;
    const QString noAir = QStringLiteral(
        "Кликните внутри воздушного просвета (толстая кишка или бронх) — в этой точке нет воздуха.");
    if (!volume.hasVoxels() || mask.size() != volume.voxelCount || seedIndex >= volume.voxelCount) {
        region.error = noAir;
        return region;
    }
    const int W = volume.width, H = volume.height, D = volume.depth;
    const double mlPerVoxel = volume.spacing[0] * volume.spacing[1] * volume.spacing[2] / 1000.0;
    if (!(mlPerVoxel > 0.0) || !std::isfinite(mlPerVoxel)) {
        region.error = noAir;
        return region;
    }
    const uint64_t maxVoxels = uint64_t(std::min(4000.0 / mlPerVoxel, 1e18));
    const uint64_t extraVoxels = uint64_t(std::min(20.0 / mlPerVoxel, 1e18));
    const size_t plane = size_t(W) * size_t(H);
    const auto coords = [&](uint64_t idx, int& x, int& y, int& z) {
        z = int(idx / plane);
        const size_t rest = size_t(idx % plane);
        y = int(rest / size_t(W));
        x = int(rest % size_t(W));
    };
    const auto meanAt = [&](uint64_t idx) {
        int x, y, z;
        coords(idx, x, y, z);
        return neighbourhoodMean(volume, x, y, z);
    };
    const float m0 = meanAt(seedIndex);

    enum Failure { None, Leak, TooLarge };
    Failure emptyFailure = None;
    bool lungFlag = false;
    std::vector<uint64_t>& voxels = region.voxelIndices;
    std::vector<uint64_t> boundary; // remembered boundary (marked 2)
    std::vector<uint64_t> stageBoundary;
    static const float thresholds[] = {-950.f, -900.f, -850.f, -800.f, -750.f, -700.f, -650.f};
    for (const float t : thresholds) {
        if (voxels.empty() && m0 >= t)
            continue;
        const size_t before = voxels.size();
        const uint64_t limit = voxels.empty()
            ? maxVoxels
            : std::min(uint64_t(3.0 * double(before)) + extraVoxels, maxVoxels);
        stageBoundary.clear();
        if (voxels.empty()) {
            mask[seedIndex] = MaskAir;
            voxels.push_back(seedIndex);
        } else {
            for (const uint64_t b : boundary)
                if (mask[b] == MaskBoundary && meanAt(b) < t) {
                    mask[b] = MaskAir;
                    voxels.push_back(b);
                }
        }
        Failure failed = None;
        for (size_t q = before; q < voxels.size(); ++q) {
            const uint64_t idx = voxels[q];
            int x, y, z;
            coords(idx, x, y, z);
            if (x == 0 || x == W - 1 || y == 0 || y == H - 1) {
                failed = Leak;
                break;
            }
            const auto visit = [&](uint64_t n, int nx, int ny, int nz) {
                if (mask[n] != MaskUnvisited)
                    return;
                if (neighbourhoodMean(volume, nx, ny, nz) < t) {
                    mask[n] = MaskAir;
                    voxels.push_back(n);
                } else {
                    mask[n] = MaskBoundary;
                    stageBoundary.push_back(n);
                }
            };
            visit(idx - 1, x - 1, y, z);
            visit(idx + 1, x + 1, y, z);
            visit(idx - size_t(W), x, y - 1, z);
            visit(idx + size_t(W), x, y + 1, z);
            if (z > 0)
                visit(idx - plane, x, y, z - 1);
            if (z < D - 1)
                visit(idx + plane, x, y, z + 1);
            if (voxels.size() > limit) {
                failed = TooLarge;
                break;
            }
        }
        if (failed != None) {
            for (size_t q = before; q < voxels.size(); ++q)
                mask[voxels[q]] = MaskUnvisited;
            for (const uint64_t b : stageBoundary)
                mask[b] = MaskUnvisited;
            for (const uint64_t b : boundary)
                mask[b] = MaskBoundary;
            voxels.resize(before);
            if (before == 0)
                emptyFailure = failed;
            else if (failed == TooLarge)
                lungFlag = true;
            break;
        }
        std::vector<uint64_t> next;
        next.reserve(boundary.size() + stageBoundary.size());
        for (const uint64_t b : boundary)
            if (mask[b] == MaskBoundary)
                next.push_back(b);
        next.insert(next.end(), stageBoundary.begin(), stageBoundary.end());
        boundary.swap(next);
    }

    if (voxels.empty()) {
        if (emptyFailure == Leak)
            region.error = QStringLiteral("Воздух в этой точке соединён с воздухом вокруг тела. "
                                          "Кликните внутри просвета кишки или бронха.");
        else if (emptyFailure == TooLarge)
            region.error = QStringLiteral("Слишком большая воздушная область — похоже, клик попал "
                                          "в лёгкое, а не в просвет бронха или кишки.");
        else
            region.error = noAir;
        return region;
    }
    if (double(voxels.size()) * mlPerVoxel < 0.3) {
        region.error = lungFlag
            ? QStringLiteral("Похоже, клик попал в лёгочную ткань, а не в просвет бронха. "
                             "Кликните внутри трахеи или бронха.")
            : QStringLiteral("Воздушный просвет в этой точке слишком мал, чтобы построить путь.");
        return region;
    }
    region.ok = true;
    return region;
}
} // namespace render
