#pragma once
// Fill between slices: a segment drawn on some slices (every N-th, or wherever the user drew) is
// filled on the empty slices between them. Each empty slice takes the shape whose signed
// distance map is the mix of the two nearest drawn slices' maps, weighted by how near each is:
// outlines morph from one drawn shape to the next, in mm on the anisotropic grid.

#include "analysis/segedit/SegmentMask.h"

namespace analysis::segedit {

// axis: the index axis the slices are stacked along (2: z, the source slices; 0 and 1 for
// sagittal and coronal reconstructions). Slices before the first and after the last drawn one stay
// empty. Returns the box of the voxels filled.
VoxelBox fillBetweenSlices(SegmentMask& mask, int axis = 2, const BeforeChange& beforeChange = {});

} // namespace analysis::segedit
