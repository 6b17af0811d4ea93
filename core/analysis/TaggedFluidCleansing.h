#pragma once

#include <cstdint>
#include <vector>

namespace render {
struct MprVolume;
}

namespace analysis {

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

// Box dilation of one bit of a flag volume (x fastest, then y, then z) into other bits: a
// target's bit is set in each voxel that has the source bit set in some voxel of the volume
// within ±rx, ±ry, ±rz of it, and cleared in every other voxel. Other bits stay as they are.
// Radii below 0 count as 0; the targets must not include the source. False, with the flags as
// they were, when memory for the work is short.
struct FlagDilation {
    uint8_t target = 0;
    int rx = 0, ry = 0, rz = 0;
};
bool dilateFlagBox(uint8_t* flags, int width, int height, int depth, uint8_t source,
                   const std::vector<FlagDilation>& targets);

// Writes the saved values back. The record must come from the same voxel array.
void restoreCleansedVoxels(float* voxels, const CleansingRecord& record);

// The same on a volume; both stamp a fresh generation when they change voxels, so that caches
// keyed by the volume's identity (the airway graph) see it as a different volume.
CleansingRecord cleanseTaggedFluid(render::MprVolume& volume);
void restoreCleansedVoxels(render::MprVolume& volume, const CleansingRecord& record);

} // namespace analysis
