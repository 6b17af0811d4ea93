#pragma once

#include "render/VoxelMask.h"

namespace render {

struct MprVolume;

// Marks the air around the patient (below -400 HU and connected to a slice's border within that
// slice), grown by marginMm along each axis. Empty for an invalid volume.
VoxelMask computeOutsideBodyMask(const MprVolume& volume, double marginMm);

} // namespace render
