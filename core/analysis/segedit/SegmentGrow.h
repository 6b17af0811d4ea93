#pragma once
// Growing from seeds: the voxels 26-connected to the seeds whose values lie in an intensity window
// (HU on CT), and competitive growing where two seed sets race for the voxels of the window, each
// voxel going to the one whose seeds' mean value it is closer to.

#include "analysis/segedit/SegmentMask.h"

#include <array>
#include <functional>
#include <vector>

namespace render {
struct MprVolume;
}

namespace analysis::segedit {

using VoxelIndex3 = std::array<int, 3>;

// Adds to `mask` the voxels connected to the seeds through voxels with low <= value <= high (seeds
// outside the window or the grid are ignored). Returns the box of the voxels reached.
VoxelBox growRegion(const render::MprVolume& volume, const std::vector<VoxelIndex3>& seeds, double low, double high,
                    SegmentMask& mask, const BeforeChange& beforeChange = {});

// Splits the window's voxels connected to either seed set between the two: voxels are taken in
// order of their value's distance from each set's seed mean, so that each region keeps to its own
// tissue where the two touch. `first` and `second` receive their regions (added to what they hold).
// Returns the box of the voxels reached.
VoxelBox growCompeting(const render::MprVolume& volume, const std::vector<VoxelIndex3>& firstSeeds,
                       const std::vector<VoxelIndex3>& secondSeeds, double low, double high, SegmentMask& first,
                       SegmentMask& second, const BeforeChange& beforeChange = {});

} // namespace analysis::segedit
