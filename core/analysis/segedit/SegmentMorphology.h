#pragma once
// Shape tools measured in mm on the anisotropic grid: margin (grow or shrink), hollow (a wall of a
// given thickness) and smoothing (median, opening, closing). Distances are exact Euclidean ones
// between voxel centres, so a margin of r mm takes every voxel within r mm of the segment, not r
// repeated one-voxel steps.

#include "analysis/segedit/SegmentMask.h"

namespace analysis::segedit {

// Grows (mm > 0: voxels within mm of the segment join it) or shrinks (mm < 0: voxels within |mm|
// of the outside leave it). Returns the box of voxels that may have changed.
VoxelBox applyMargin(SegmentMask& mask, double mm, const BeforeChange& beforeChange = {});

enum class HollowWall {
    Inside,  // the wall lies inside the old surface
    Medial,  // half inside, half outside
    Outside, // the wall lies outside it
};
// Keeps only a shell of the given thickness around the segment's surface.
VoxelBox applyHollow(SegmentMask& mask, double thicknessMm, HollowWall wall,
                     const BeforeChange& beforeChange = {});

enum class SmoothMethod {
    Median,  // majority of the box kernel: removes small bumps and dents
    Opening, // shrink then grow: removes thin spikes and islands thinner than the kernel
    Closing, // grow then shrink: fills holes and gaps narrower than the kernel
};
// kernelMm: the kernel's width (median) or diameter (opening, closing).
VoxelBox applySmoothing(SegmentMask& mask, SmoothMethod method, double kernelMm,
                        const BeforeChange& beforeChange = {});

} // namespace analysis::segedit
