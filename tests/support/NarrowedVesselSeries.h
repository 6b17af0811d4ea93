#pragma once
// A CT series of one straight contrast-filled vessel turned off the axes, with a flat narrowing of
// known size, on an anisotropic grid: 0.7 mm between columns, 0.9 mm between rows, 1.25 mm slices.
// Positions are in millimetres from the centre of voxel (0, 0, 0), as the MPR volume counts them.

#include "DicomFixtures.h"

namespace fixtures {

struct NarrowedVesselSeries {
    int columns = 96;
    int rows = 64;
    int slices = 64;
    double columnSpacing = 0.7;
    double rowSpacing = 0.9;
    double sliceSpacing = 1.25;
    // The narrowing's centre on the vessel's axis: voxel (44, 26, 28), away from the volume's centre.
    Vec3 narrowing{0.7 * 44, 0.9 * 26, 1.25 * 28};
    // The axis lies in the x-z (coronal) plane, this many degrees from z towards +x.
    double tiltDeg = 40.0;
    // Outer diameter 20 mm everywhere; inside the narrowing, 10 mm long, soft plaque leaves a
    // lumen of 10 mm: 50 % by diameter, 75 % by area.
    double vesselRadius = 10.0;
    double narrowLumenRadius = 5.0;
    double narrowLength = 10.0;
    int lumenHu = 300;
    int plaqueHu = 60;
    int fatHu = -100;

    Vec3 axis() const;
    // Hounsfield value of voxel (column, row, slice).
    int value(int x, int y, int slice) const;
    // The series plan (window 100 / 600), its pixels from value().
    SeriesPlan plan() const;
};

} // namespace fixtures
