#pragma once

#include <cstdint>
#include <vector>

namespace render {

struct MprVolume;

// Marks the air around the patient (below -400 HU and connected to a slice's border within that
// slice), grown by marginMm along each axis. Empty for an invalid volume.
std::vector<std::uint8_t> computeOutsideBodyMask(const MprVolume& volume, double marginMm);

} // namespace render
