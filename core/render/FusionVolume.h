#pragma once

#include <QtGlobal>

#include <array>
#include <cstdint>
#include <vector>

namespace render {

// A regular grid in patient space: voxel (x, y, z) sits at
// origin + x * spacing[0] * rowDir + y * spacing[1] * colDir + z * spacing[2] * sliceDir.
struct FusionVolumeGeometry {
    double origin[3] = {0.0, 0.0, 0.0};
    double rowDir[3] = {1.0, 0.0, 0.0};
    double colDir[3] = {0.0, 1.0, 0.0};
    double sliceDir[3] = {0.0, 0.0, 1.0};
    double spacing[3] = {1.0, 1.0, 1.0};
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;

    // False (outputs untouched) when a spacing is not positive. No range check.
    bool physicalToVoxel(double px, double py, double pz, double& x, double& y, double& z) const;
    void voxelToPhysical(double x, double y, double z, double& px, double& py, double& pz) const;
};

// A series resampled into a float grid in modality units, x fastest, then y, then z. Built once,
// then shared read-only.
struct FusionVolume {
    FusionVolumeGeometry geometry;
    std::vector<float> voxels;
    double minValue = 0.0;
    double maxValue = 0.0;
    // Identity of the voxel content, as MprVolume::generation: stamped when built, re-stamped by
    // whoever edits voxels in place; 0 is never served from a content-keyed cache.
    quint64 generation = 0;

    bool isValid() const { return geometry.width > 0 && geometry.height > 0 && geometry.depth > 0; }

    // The value at a patient position; NaN outside the grid (its outer half voxel still samples).
    float samplePhysical(double px, double py, double pz) const;
    // The value at a fractional voxel index, edge voxels repeated up to one voxel beyond the grid;
    // NaN further out. Requires a valid volume.
    float sampleTrilinear(double x, double y, double z) const;

    // Value of the voxel nearest to fractional voxel coordinates (halves round away from zero);
    // -3000 outside the grid. Used for the point tests of vessel tracing.
    float nearestVoxelValue(double x, double y, double z) const;
    // The same at a patient point; -3000 when the point cannot be converted.
    float nearestVoxelValueAt(const std::array<double, 3>& point) const;
};

} // namespace render
