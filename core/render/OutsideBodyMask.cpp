#include "render/OutsideBodyMask.h"

#include "render/BorderRunFill.h"
#include "render/MprVolume.h"
#include "render/render.h"
#include "render/voxel.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace render {

std::vector<std::uint8_t> computeOutsideBodyMask(const MprVolume& volume, double marginMm)
{
    if (!volume.isValid())
        return {};
    const int w = volume.width, h = volume.height, d = volume.depth;
    const size_t sliceSize = size_t(w) * size_t(h);
    const bool integer = volume.isInteger();
    if ((integer ? volume.codes.size() : volume.voxels.size()) != sliceSize * size_t(d))
        return {};
    std::vector<std::uint8_t> mask(sliceSize * size_t(d), 0);
    std::uint8_t* m = mask.data();

    // Air connected to the border of each slice. Codes are compared as codes: value < -400 is
    // code < -400 - offset, and since both are whole numbers, code <= -401 - offset.
    const auto fillSlices = [&](const auto* vox, auto isAir) {
        parallelRows(d, [&](int begin, int end) {
            std::vector<std::pair<int, int>> seeds;
            for (int z = begin; z < end; ++z) {
                const auto* slice = vox + sliceSize * size_t(z);
                fillFromBorderByRuns(w, h, m + sliceSize * size_t(z), [slice, isAir](size_t i) { return isAir(slice[i]); },
                                     seeds);
            }
        });
    };
    if (integer) {
        const int airCode = -401 - volume.codeOffset; // largest code still air
        fillSlices(volume.codes.data(), [airCode](qint16 c) { return int(c) <= airCode; });
    } else {
        fillSlices(volume.voxels.data(), [](float v) { return v < -400.0f; });
    }

    const auto radiusFor = [marginMm](double spacing, int length) {
        if (!voxel::spacingUsable(spacing) || !std::isfinite(marginMm))
            return 0;
        return voxel::radiusInVoxels(marginMm, spacing, length, voxel::Rounding::Up, 0);
    };
    // Each pass reads a copy of the lines it rewrites, so that a widened byte never widens again.
    const int rx = radiusFor(volume.spacingX, w);
    if (rx > 0) {
        parallelRows(h * d, [&](int begin, int end) {
            std::vector<std::uint8_t> copy(static_cast<size_t>(w));
            for (int line = begin; line < end; ++line) {
                std::uint8_t* base = m + size_t(line) * size_t(w);
                std::memcpy(copy.data(), base, size_t(w));
                voxel::dilateLine(copy.data(), w, rx, base);
            }
        });
    }
    // Along y and z the lines of one slice (or one image row at all depths) go side by side: w
    // lanes, each position of the lines one row of the window.
    const auto dilateAcross = [w](std::uint8_t* base, int length, size_t step, int r, std::vector<std::uint8_t>& copy,
                                  std::vector<int>& count) {
        copy.resize(size_t(length) * size_t(w));
        for (int k = 0; k < length; ++k)
            std::memcpy(copy.data() + size_t(k) * size_t(w), base + size_t(k) * step, size_t(w));
        voxel::dilateRows(length, r, w, count,
            [&](int k) { return copy.data() + size_t(k) * size_t(w); },
            [&](int k, const int* c) {
                std::uint8_t* out = base + size_t(k) * step;
                for (int x = 0; x < w; ++x)
                    out[x] = c[x] > 0 ? 1 : 0;
            });
    };
    const int ry = radiusFor(volume.spacingY, h);
    if (ry > 0) {
        parallelRows(d, [&](int begin, int end) {
            std::vector<std::uint8_t> copy;
            std::vector<int> count;
            for (int z = begin; z < end; ++z)
                dilateAcross(m + sliceSize * size_t(z), h, size_t(w), ry, copy, count);
        });
    }
    const int rz = radiusFor(volume.spacingZ, d);
    if (rz > 0) {
        parallelRows(h, [&](int begin, int end) {
            std::vector<std::uint8_t> copy;
            std::vector<int> count;
            for (int y = begin; y < end; ++y)
                dilateAcross(m + size_t(w) * size_t(y), d, sliceSize, rz, copy, count);
        });
    }
    return mask;
}

} // namespace render
