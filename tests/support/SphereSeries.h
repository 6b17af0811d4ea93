#pragma once
// A CT series of one sphere of known size on an anisotropic grid (0.9 mm between columns, 0.7 mm
// between rows, 1.25 mm slices), in the ways a scanner or an archive spoils a stack: slices
// written twice at one position (as they were, or from another pass), a slice missing, and a
// gantry tilt that moves each slice sideways while the orientation stays axial.

#include "DicomFixtures.h"

namespace fixtures {

struct SphereSeries {
    int columns = 64;
    int rows = 80;
    int slices = 45; // of the full stack, before repeats and the missing slice
    double columnSpacing = 0.9;
    double rowSpacing = 0.7;
    double sliceSpacing = 1.25;
    double radius = 20.0;
    double tiltDeg = 0.0;       // slice k sits k * sliceSpacing * tan(tilt) further along +y
    QList<int> repeated;        // slices written a second time, right after the first
    int repeatOffsetHu = 0;     // what the second copy adds: another pass rather than a copy
    int missing = -1;           // a slice of the full stack left out
    int backgroundHu = -1000;
    int sphereHu = 100;

    // Where slice k of the full stack starts (its first pixel), mm.
    Vec3 position(int slice) const;
    // The sphere's centre: in the middle of the central slice's picture.
    Vec3 centre() const;
    // Hounsfield value of pixel (column, row) of slice k of the full stack, partial volume included.
    int value(int x, int y, int slice) const;
    // The files to write: the full stack with the repeats and without the missing slice, numbered
    // in that order.
    SeriesPlan plan() const;
};

} // namespace fixtures
