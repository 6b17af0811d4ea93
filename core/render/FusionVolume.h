#pragma once

#include <array>
#include <vector>

namespace render {

// Patient-space geometry of a regular voxel grid: voxel (0, 0, 0) sits at origin, the three unit
// directions follow increasing x, y and z, spacing is the mm between neighbours along each.
struct FusionVolumeGeometry {
    std::array<double, 3> origin{0.0, 0.0, 0.0};
    std::array<double, 3> rowDir{1.0, 0.0, 0.0};
    std::array<double, 3> colDir{0.0, 1.0, 0.0};
    std::array<double, 3> sliceDir{0.0, 0.0, 1.0};
    std::array<double, 3> spacing{1.0, 1.0, 1.0};
    int width = 0;
    int height = 0;
    int depth = 0;

    // False, outputs untouched, when a spacing is not positive. No range check.
    bool physicalToVoxel(double px, double py, double pz, double& x, double& y, double& z) const;
    void voxelToPhysical(double x, double y, double z, double& px, double& py, double& pz) const;
};

// A series resampled to a regular float grid in modality units, x fastest, then y, then z.
struct FusionVolume {
    FusionVolumeGeometry geometry;
    std::vector<float> voxels;
    double minValue = 0.0;
    double maxValue = 0.0;

    bool isValid() const { return geometry.width > 0 && geometry.height > 0 && geometry.depth > 0; }

    // NaN outside the grid (beyond the outer half voxel) or on an invalid volume.
    float samplePhysical(double px, double py, double pz) const;
    // Corners are clamped to the grid, so the edge voxel repeats; NaN far outside.
    float sampleTrilinear(double x, double y, double z) const;

    // Value of the voxel nearest to fractional voxel coordinates; -3000 outside the grid.
    float nearestVoxelValue(double x, double y, double z) const;
    // The same at a patient point; -3000 when the point cannot be converted.
    float nearestVoxelValueAt(const std::array<double, 3>& point) const;
};

} // namespace render
