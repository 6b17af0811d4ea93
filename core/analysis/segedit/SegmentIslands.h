#pragma once
// Islands of a segment (its 26-connected parts): keep the largest, remove the small ones, or split
// them into segments of their own.

#include "analysis/segedit/SegmentMask.h"

#include <vector>

namespace analysis::segedit {

// Voxels of `ml` millilitres on the grid (rounded up, at least 1).
size_t voxelsOfMl(const SegmentGrid& grid, double ml);

// Sizes of the islands, largest first.
std::vector<size_t> islandSizes(const SegmentMask& mask);
// Each returns the box of the voxels removed (empty when none were).
VoxelBox keepLargestIsland(SegmentMask& mask, const BeforeChange& beforeChange = {});
VoxelBox removeSmallIslands(SegmentMask& mask, size_t minVoxels, const BeforeChange& beforeChange = {});
// One mask per island of at least minVoxels voxels, largest first.
std::vector<SegmentMask> splitIslands(const SegmentMask& mask, size_t minVoxels = 1);

} // namespace analysis::segedit
