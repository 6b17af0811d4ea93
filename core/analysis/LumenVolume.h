#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace render {
struct MprVolume;
}

namespace analysis {

// A read-only view of a volume in Hounsfield units with its patient geometry, as the lumen search
// needs it. It borrows the voxels: the volume it was made from must outlive it and stay unchanged.
struct LumenVolume {
    // Exactly one of the two holds the values: float voxels, or 16-bit codes (value = code +
    // codeOffset) of a whole-number volume.
    const float* voxels = nullptr;
    const qint16* codes = nullptr;
    int codeOffset = 0;
    size_t voxelCount = 0;
    int width = 0;
    int height = 0;
    int depth = 0;
    std::array<double, 3> spacing{1.0, 1.0, 1.0};   // mm along x, y, z
    std::array<double, 3> origin{0.0, 0.0, 0.0};    // patient mm of the centre of voxel (0, 0, 0)
    std::array<double, 3> rowStep{1.0, 0.0, 0.0};   // patient displacement of one step in +x
    std::array<double, 3> colStep{0.0, 1.0, 0.0};   // one step in +y
    std::array<double, 3> sliceStep{0.0, 0.0, 1.0}; // one step in +z
    // Identity of the voxel content (see MprVolume::generation); 0 = unknown, never cached.
    quint64 generation = 0;
    // The steps are orthogonal directions times the spacing (fusion grids): patient points are
    // then projected on each axis, as the fusion geometry itself does.
    bool projectOnAxes = false;

    // A volume without patient geometry gets axis-aligned steps of its spacing from the origin.
    static LumenVolume fromMpr(const render::MprVolume& volume);

    // From a fusion volume (a `geometry` with origin, unit rowDir/colDir/sliceDir, spacing and
    // size, and `voxels`). Its `generation`, when it has one, becomes the identity; without one
    // the view is never served from a cache.
    template <typename Fusion>
    static LumenVolume fromFusion(const Fusion& volume);

    bool hasVoxels() const
    {
        return (voxels || codes) && width > 0 && height > 0 && depth > 0
            && voxelCount == size_t(width) * size_t(height) * size_t(depth);
    }
    size_t index(int x, int y, int z) const
    {
        return size_t(x) + size_t(width) * (size_t(y) + size_t(height) * size_t(z));
    }
    float at(int x, int y, int z) const
    {
        const size_t i = index(x, y, z);
        return codes ? float(int(codes[i]) + codeOffset) : voxels[i];
    }
    // Calls f(data, offset) with the array that holds the values (see MprVolume::withStorage).
    template <typename F>
    decltype(auto) withStorage(F&& f) const
    {
        if (codes)
            return f(codes, codeOffset);
        return f(voxels, 0);
    }

    // False, outputs untouched, when a spacing is not positive or the steps are degenerate.
    bool physicalToVoxel(double px, double py, double pz, double& x, double& y, double& z) const;
    std::array<double, 3> voxelToPhysical(double x, double y, double z) const;
};

namespace detail {
template <typename T, typename = void>
struct HasGeneration : std::false_type {};
template <typename T>
struct HasGeneration<T, std::void_t<decltype(std::declval<const T&>().generation)>> : std::true_type {};
} // namespace detail

template <typename Fusion>
LumenVolume LumenVolume::fromFusion(const Fusion& volume)
{
    const auto& g = volume.geometry;
    LumenVolume v;
    v.voxels = volume.voxels.empty() ? nullptr : volume.voxels.data();
    v.voxelCount = volume.voxels.size();
    v.width = g.width;
    v.height = g.height;
    v.depth = g.depth;
    for (int a = 0; a < 3; ++a) {
        v.spacing[size_t(a)] = g.spacing[a];
        v.origin[size_t(a)] = g.origin[a];
        v.rowStep[size_t(a)] = g.rowDir[a] * g.spacing[0];
        v.colStep[size_t(a)] = g.colDir[a] * g.spacing[1];
        v.sliceStep[size_t(a)] = g.sliceDir[a] * g.spacing[2];
    }
    v.projectOnAxes = true;
    if constexpr (detail::HasGeneration<Fusion>::value)
        v.generation = quint64(volume.generation);
    return v;
}

} // namespace analysis
