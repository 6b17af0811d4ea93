#pragma once
// Exact Euclidean distances on an anisotropic voxel grid (separable lower envelopes of parabolas,
// one pass per axis), so that margins and interpolation are measured in mm whatever the spacing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace analysis::segedit {

// Squared mm from each voxel centre of a dims[0] x dims[1] x dims[2] block (x fastest) to the
// nearest voxel centre whose byte equals `target`; a very large value when none does. A
// dimension of 1 makes a plane (or a line).
std::vector<float> squaredDistanceTo(const uint8_t* voxels, const std::array<int, 3>& dims,
                                     const std::array<double, 3>& spacing, uint8_t target);

} // namespace analysis::segedit
