#include "analysis/AirwayLumenGraph.h"
#include "analysis/LumenWorkMemory.h"

#include "render/BorderRunFill.h"
#include "render/MprVolume.h"
#include "render/render.h"
#include "render/voxel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// The lumen search's work mask and the outside-body air marked in it.

namespace analysis {

namespace {

// The interior of one row (x = 1 … W-2) below the row at r0; the compiler may run the lanes side by
// side. Most pixels lie in plain air or plain tissue: when all nine values are below -950 HU, or
// none is, so is the mean, since rounding never carries a sum past a bound that all its terms
// respect (nine copies of a float add up exactly in double). Only the others (and NaN) are summed,
// each sum keeping its order.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
void darkInterior(const float* __restrict r0, int W, int, uint8_t* __restrict out)
{
    const float* r1 = r0 + W;
    const float* r2 = r1 + W;
    const float t = -950.0f;
    for (int x = 1; x < W - 1; ++x) {
        const int below = (r0[x - 1] < t) & (r0[x] < t) & (r0[x + 1] < t) & (r1[x - 1] < t) & (r1[x] < t)
            & (r1[x + 1] < t) & (r2[x - 1] < t) & (r2[x] < t) & (r2[x + 1] < t);
        const int above = (r0[x - 1] >= t) & (r0[x] >= t) & (r0[x + 1] >= t) & (r1[x - 1] >= t)
            & (r1[x] >= t) & (r1[x + 1] >= t) & (r2[x - 1] >= t) & (r2[x] >= t) & (r2[x + 1] >= t);
        out[x] = uint8_t(below | ((1 - (below | above)) << 1)); // 2: not settled
    }
    for (int x = 1; x < W - 1; ++x) {
        if (out[x] != 2)
            continue;
        const double sum = double(r0[x - 1]) + r0[x] + r0[x + 1] + r1[x - 1] + r1[x] + r1[x + 1]
            + r2[x - 1] + r2[x] + r2[x + 1];
        out[x] = sum / 9.0 < -950.0 ? 1 : 0;
    }
}

// The same for codes: the nine values are whole, so their mean is below -950 exactly when their
// sum is below -8550, and that is decided in integers.
void darkInterior(const qint16* __restrict r0, int W, int offset, uint8_t* __restrict out)
{
    const qint16* r1 = r0 + W;
    const qint16* r2 = r1 + W;
    const int limit = -8550 - 9 * offset;
    for (int x = 1; x < W - 1; ++x) {
        const int sum = int(r0[x - 1]) + r0[x] + r0[x + 1] + r1[x - 1] + r1[x] + r1[x + 1] + r2[x - 1] + r2[x] + r2[x + 1];
        out[x] = uint8_t(sum < limit ? 1 : 0);
    }
}

// 1 where a pixel's in-slice 3x3 mean (the part inside the slice at its edges) is below -950 HU,
// else 0. The sums run in the same order for every pixel, so a pixel's verdict never depends on
// how the slice is visited.
template <typename T>
void markDarkPixels(const T* slice, int W, int H, int offset, uint8_t* dark)
{
    const auto clipped = [&](int x, int y) {
        double sum = 0.0;
        int count = 0;
        for (int yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy) {
            const T* row = slice + size_t(W) * size_t(yy);
            for (int xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx) {
                sum += double(render::voxelValue(row[xx], offset));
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
        darkInterior(slice + size_t(W) * size_t(y - 1), W, offset, out);
    }
}

// Grows the ones of `line` (n bytes of 0 or 1, neighbours `step` bytes apart) into windows:
// afterwards byte j is the OR of the old bytes j, j - step, ..., j - (window - 1) step that
// exist. By doubling the window: each pass is a plain OR of two shifted copies, run lane by lane.
// `line` and `scratch` (n bytes) take turns; the result is in the one returned.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
uint8_t* growWindows(uint8_t* line, uint8_t* scratch, size_t n, size_t step, size_t window)
{
    for (size_t covered = 1; covered < window;) {
        const size_t shift = std::min(covered, window - covered);
        const size_t by = std::min(n, shift * step);
        std::memcpy(scratch, line, by);
        const uint8_t* __restrict from = line;
        uint8_t* __restrict to = scratch;
        for (size_t j = by; j < n; ++j)
            to[j] = from[j] | from[j - by];
        std::swap(line, scratch);
        covered += shift;
    }
    return line;
}

// Marks as outside body the voxels of a slice whose grown flag is set.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
void markGrown(const uint8_t* __restrict grown, uint8_t* __restrict mask, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        mask[i] = grown[i] ? uint8_t(MaskOutsideBody) : mask[i];
}

} // namespace

std::vector<uint8_t> makeLumenMask(const LumenVolume& volume)
{
    std::vector<uint8_t> mask;
    if (volume.hasVoxels())
        fillFaultedIn(mask, size_t(volume.voxelCount), uint8_t(MaskUnvisited));
    return mask;
}

void markOutsideBodyAir(const LumenVolume& volume, std::vector<uint8_t>& mask)
{
    if (!volume.hasVoxels() || mask.size() != volume.voxelCount)
        return;
    const int W = volume.width, H = volume.height, D = volume.depth;
    // About 4 mm, the whole axis for an unusable spacing.
    const auto radius = [](double spacing, int axisLength) {
        return render::voxel::spacingUsable(spacing)
            ? render::voxel::radiusInVoxels(4.0, spacing, axisLength, render::voxel::Rounding::Nearest, 1)
            : std::max(1, axisLength);
    };
    const int rx = radius(volume.spacing[0], W);
    const int ry = radius(volume.spacing[1], H);
    // The flags widen along the rows in a plane whose rows have rx empty bytes on both sides, then
    // down the columns in a plane with ry empty rows above and below.
    const size_t paddedW = size_t(W) + 2 * size_t(rx), paddedH = size_t(H) + 2 * size_t(ry);
    render::parallelRows(D, [&](int zBegin, int zEnd) {
        std::vector<uint8_t> flags(static_cast<size_t>(W) * size_t(H));
        std::vector<uint8_t> dark(static_cast<size_t>(W) * size_t(H));
        std::vector<uint8_t> rows(paddedW * size_t(H)), columns(paddedH * size_t(W));
        std::vector<uint8_t> scratch(std::max(rows.size(), columns.size()));
        std::vector<std::pair<int, int>> seeds;
        for (int z = zBegin; z < zEnd; ++z) {
            // The program's end: the caller sees the flag too and gives the trace up.
            if (render::workStopped())
                return;
            volume.withStorage([&](const auto* data, int offset) {
                markDarkPixels(data + size_t(W) * size_t(H) * size_t(z), W, H, offset, dark.data());
            });
            std::fill(flags.begin(), flags.end(), uint8_t(0));
            render::fillFromBorderByRuns(W, H, flags.data(), [&dark](size_t i) { return dark[i] != 0; }, seeds);
            // The margins are empty (the passes of the slice before wrote there too).
            std::fill(rows.begin(), rows.end(), uint8_t(0));
            std::fill_n(columns.begin(), size_t(W) * size_t(ry), uint8_t(0));
            std::fill(columns.end() - std::ptrdiff_t(size_t(W) * size_t(ry)), columns.end(), uint8_t(0));
            for (int y = 0; y < H; ++y)
                std::memcpy(rows.data() + paddedW * size_t(y) + size_t(rx), flags.data() + size_t(W) * size_t(y),
                            size_t(W));
            const uint8_t* widened = growWindows(rows.data(), scratch.data(), rows.size(), 1, 2 * size_t(rx) + 1);
            for (int y = 0; y < H; ++y)
                std::memcpy(columns.data() + size_t(W) * (size_t(ry) + size_t(y)),
                            widened + paddedW * size_t(y) + 2 * size_t(rx), size_t(W));
            const uint8_t* grown = growWindows(columns.data(), scratch.data(), columns.size(), size_t(W),
                                               2 * size_t(ry) + 1);
            markGrown(grown + size_t(W) * 2 * size_t(ry), mask.data() + size_t(W) * size_t(H) * size_t(z),
                      size_t(W) * size_t(H));
        }
    });
}

} // namespace analysis
