#pragma once
// SUVmax, SUVmean, SUVpeak and volume of a region of a PET volume, in patient millimetres.
// SUVpeak as PERCIST defines it: the mean of a 1 cm³ sphere (radius 6.2 mm), placed where that
// mean is highest with its centre inside the region; the sphere itself may reach past it.

#include <cstdint>
#include <vector>

namespace analysis {

// Values already in SUV, x fastest: x + width * (y + height * z). Spacing may differ per axis.
struct SuvVolume {
    int width = 0;
    int height = 0;
    int depth = 0;
    double spacingX = 1.0; // mm
    double spacingY = 1.0;
    double spacingZ = 1.0;
    std::vector<float> values;
};

struct SuvRegionStats {
    int count = 0; // voxels of the region; 0 and all else 0 when it is empty
    double max = 0.0;
    double mean = 0.0;
    double peak = 0.0;
    double volumeMl = 0.0;
    int peakX = 0, peakY = 0, peakZ = 0; // the sphere's centre voxel
};

inline constexpr double kSuvPeakRadiusMm = 6.2;

// mask: one byte per voxel, non-zero inside the region. Voxels of the sphere are those whose
// centres lie within the radius of its centre voxel's centre and inside the volume.
SuvRegionStats suvRegionStats(const SuvVolume& volume, const std::vector<uint8_t>& mask,
                              double peakRadiusMm = kSuvPeakRadiusMm);

} // namespace analysis
