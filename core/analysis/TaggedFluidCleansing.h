#pragma once

#include <cstdint>
#include <vector>

namespace render {

struct MprVolume;

// The voxels that cleansing replaced, with their previous values, for undoing it exactly.
struct CleansingRecord {
    std::vector<uint64_t> indices; // x + width * (y + height * z), ascending
    std::vector<float> savedValues;
};

// Replaces tagged fluid and stool next to lumen air, and the partial-volume layer between them,
// by air (-1000 HU), in place. Voxels are x fastest, then y, then z, in HU. Does nothing (empty
// record) for a null array, a dimension below 1 or a spacing that is not positive.
CleansingRecord cleanseTaggedFluid(float* voxels, int width, int height, int depth,
                                   double spacingX, double spacingY, double spacingZ);

// Writes the saved values back. The record must come from the same voxel array.
void restoreCleansedVoxels(float* voxels, const CleansingRecord& record);

// The same on a volume; both stamp a fresh generation when they change voxels, so that caches
// keyed by the volume's identity (the airway graph) see it as a different volume.
CleansingRecord cleanseTaggedFluid(MprVolume& volume);
void restoreCleansedVoxels(MprVolume& volume, const CleansingRecord& record);

} // namespace render
