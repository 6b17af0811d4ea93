#pragma once
// Empty-space skipping for the GPU volume renderer: the value range of every 8^3 block of the
// volume, computed once per volume, and from it one byte per block telling the shader whether
// any sample there can add colour under the current transfer function and window. A block is
// only marked empty when that is certain, so the picture does not change.

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace render {
struct MprVolume;
}

struct GpuBlockRanges {
    static constexpr int Block = 8;

    int bw = 0, bh = 0, bd = 0; // blocks per axis
    // Per block (x fastest): lowest and highest value a linear sample whose position falls in the
    // block can read, its neighbours included. A block holding NaN spans everything.
    std::vector<float> lo, hi;

    bool isEmpty() const { return lo.empty(); }

    static GpuBlockRanges compute(const render::MprVolume& volume);

    // 255 where a sample may show, 0 where every sample is transparent; bw x bh x bd bytes.
    // texels: the baked transfer function (RGBA, 16 bits each) spanning [valueMin, valueMax];
    // huMin/huMax: the window the shader maps densities through.
    std::vector<std::uint8_t> occupancy(const std::vector<quint16>& texels, float huMin, float huMax) const;
};

// The first-wall search of the endoscopic surface: finer blocks whose ranges take only the voxels
// a linear sample inside the block can read (one voxel of slack each side for rounding), so the
// walk reaches the wall with fewer samples; and per block how far the open space around it goes,
// so a ray in a wide lumen crosses many blocks in one go.
struct GpuSurfaceBlocks {
    static constexpr int Block = 4;
    static constexpr std::uint8_t Reached = 255;

    int bw = 0, bh = 0, bd = 0; // blocks per axis
    // Per block (x fastest): the highest value a sample there can read; +inf where a voxel is NaN.
    std::vector<float> hi;

    bool isEmpty() const { return hi.empty(); }

    static GpuSurfaceBlocks compute(const render::MprVolume& volume);

    // Reached (255) where a sample may reach iso; elsewhere d in 1..254 such that every block
    // within d - 1 blocks along each axis stays below iso (the chessboard distance to the nearest
    // Reached block, or less).
    std::vector<std::uint8_t> distances(float iso) const;
};
