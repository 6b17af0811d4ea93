#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>

namespace render {

struct MprVolume;

// A read-only view of a volume in Hounsfield units with its patient geometry, as the lumen search
// needs it. It borrows the voxels: the volume it was made from must outlive it and stay unchanged.
struct LumenVolume {
    const float* voxels = nullptr;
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

    // A volume without patient geometry gets axis-aligned steps of its spacing from the origin.
    static LumenVolume fromMpr(const MprVolume& volume);

    bool hasVoxels() const
    {
        return voxels && width > 0 && height > 0 && depth > 0
            && voxelCount == size_t(width) * size_t(height) * size_t(depth);
    }
    size_t index(int x, int y, int z) const
    {
        return size_t(x) + size_t(width) * (size_t(y) + size_t(height) * size_t(z));
    }
    float at(int x, int y, int z) const { return voxels[index(x, y, z)]; }

    // False, outputs untouched, when a spacing is not positive or the steps are degenerate.
    bool physicalToVoxel(double px, double py, double pz, double& x, double& y, double& z) const;
    std::array<double, 3> voxelToPhysical(double x, double y, double z) const;
};

} // namespace render
