#include "render/OutsideBodyMask.h"

#include "render/BorderRunFill.h"
#include "render/MprVolume.h"
#include "render/render.h"
#include "render/voxel.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace render {

VoxelMask computeOutsideBodyMask(const MprVolume& volume, double marginMm)
{
    if (!volume.isValid())
        return {};
    const int w = volume.width, h = volume.height, d = volume.depth;
    const size_t sliceSize = size_t(w) * size_t(h);
    const bool integer = volume.isInteger();
    if ((integer ? volume.codes.size() : volume.voxels.size()) != sliceSize * size_t(d))
        return {};
    VoxelMask mask(sliceSize * size_t(d));

    const auto radiusFor = [marginMm](double spacing, int length) {
        if (!voxel::spacingUsable(spacing) || !std::isfinite(marginMm))
            return 0;
        return voxel::radiusInVoxels(marginMm, spacing, length, voxel::Rounding::Up, 0);
    };
    const int rx = radiusFor(volume.spacingX, w);
    const int ry = radiusFor(volume.spacingY, h);
    const int rz = radiusFor(volume.spacingZ, d);

    // Along y (and z below) the lines go side by side: w lanes, each position of the lines one row
    // of the window. Reads `length` rows of w bytes, writes 0/1 bytes into out.
    const auto dilateAcross = [w](const std::uint8_t* in, int length, int r, std::uint8_t* out,
                                  std::vector<int>& count) {
        voxel::dilateRows(length, r, w, count,
            [&](int k) { return in + size_t(k) * size_t(w); },
            [&](int k, const int* c) {
                std::uint8_t* row = out + size_t(k) * size_t(w);
                for (int x = 0; x < w; ++x)
                    row[x] = c[x] > 0 ? 1 : 0;
            });
    };

    // Each slice in bytes on its own thread: the air connected to its border, widened along x and
    // y, then packed into the mask. Codes are compared as codes: value < -400 is code < -400 -
    // offset, and since both are whole numbers, code <= -401 - offset.
    const int airCode = -401 - volume.codeOffset; // largest code still air
    parallelRows(d, [&](int begin, int end) {
        std::vector<std::pair<int, int>> seeds;
        std::vector<std::uint8_t> marks(sliceSize), copy(sliceSize);
        std::vector<int> count;
        for (int z = begin; z < end; ++z) {
            std::fill(marks.begin(), marks.end(), std::uint8_t(0));
            if (integer) {
                const qint16* slice = volume.codes.data() + sliceSize * size_t(z);
                fillFromBorderByRuns(w, h, marks.data(), [slice, airCode](size_t i) { return int(slice[i]) <= airCode; },
                                     seeds);
            } else {
                const float* slice = volume.voxels.data() + sliceSize * size_t(z);
                fillFromBorderByRuns(w, h, marks.data(), [slice](size_t i) { return slice[i] < -400.0f; }, seeds);
            }
            // Each pass reads a copy of what it rewrites, so that a widened byte never widens again.
            if (rx > 0) {
                std::memcpy(copy.data(), marks.data(), sliceSize);
                for (int y = 0; y < h; ++y)
                    voxel::dilateLine(copy.data() + size_t(y) * size_t(w), w, rx, marks.data() + size_t(y) * size_t(w));
            }
            if (ry > 0) {
                std::memcpy(copy.data(), marks.data(), sliceSize);
                dilateAcross(copy.data(), h, ry, marks.data(), count);
            }
            mask.setFrom(sliceSize * size_t(z), sliceSize, marks.data());
        }
    });

    // Along z, one image row at all depths at a time. Widening only adds voxels, so a row is set
    // into the mask it was read from: no other row's voxels change, and shared words are set
    // atomically.
    if (rz > 0) {
        parallelRows(h, [&](int begin, int end) {
            std::vector<std::uint8_t> rows(size_t(d) * size_t(w)), out(size_t(d) * size_t(w));
            std::vector<int> count;
            for (int y = begin; y < end; ++y) {
                for (int z = 0; z < d; ++z)
                    mask.unpack(sliceSize * size_t(z) + size_t(w) * size_t(y), size_t(w), rows.data() + size_t(z) * size_t(w));
                dilateAcross(rows.data(), d, rz, out.data(), count);
                for (int z = 0; z < d; ++z)
                    mask.setFrom(sliceSize * size_t(z) + size_t(w) * size_t(y), size_t(w), out.data() + size_t(z) * size_t(w));
            }
        });
    }
    return mask;
}

} // namespace render
