#pragma once
// A segment's figures: its volume, the mean, standard deviation, minimum and maximum of the image
// values inside it (HU on CT, SUV on a PET volume of SUVs), and its largest diameter in 3D.

#include "analysis/segedit/SegmentMask.h"

namespace render {
struct MprVolume;
}

namespace analysis::segedit {

struct SegmentStatistics {
    size_t voxelCount = 0;
    double volumeMl = 0.0;
    // Over the voxels inside; all 0 without a volume or voxels.
    double mean = 0.0;
    double standardDeviation = 0.0; // of the population of voxels
    double minimum = 0.0;
    double maximum = 0.0;
    // The longest distance between two voxel centres of the segment (mm) and its ends (patient mm).
    double largestDiameterMm = 0.0;
    Vec3 diameterEnds[2]{};
};

// volume may be null (no value figures); it must lie on the mask's grid.
SegmentStatistics segmentStatistics(const SegmentMask& mask, const render::MprVolume* volume);

} // namespace analysis::segedit
