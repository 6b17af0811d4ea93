#pragma once
// Phantoms for the lesion windows: a round stone voxelised as a scanner sees it (each voxel holds
// the stone's share of its box, so its edges blur into the tissue round it), and series whose
// geometry gives no length (Pixel Spacing NaN\NaN or 0\0, every slice at one place with Slice
// Thickness 0).

#include "support/DicomFixtures.h"

namespace fixtures {

struct StonePhantom {
    double diameterMm = 7.0;
    double stoneHu = 1000.0;
    double tissueHu = 40.0;
    double stepMm = 3.0;    // slices apart, and their thickness
    double shiftMm = 0.0;   // of the stone's centre along the normal, from 15 mm
    int size = 64;          // rows and columns; 0.9 mm between rows, 0.7 mm between columns
};
// A body disc of tissue 20 mm across (air outside) holding the stone, centred right of the
// disc's centre at column 44, row 32 (off the pixel grid by a fraction), over 30 mm of slices.
// Each voxel holds tissue + (stone − tissue) × the share of its box (pixel × slab, sampled 8
// points a side) inside the sphere.
SeriesPlan stonePhantomPlan(const StonePhantom& phantom);
// The stone's centre in pixels (column, row) and the slices it reaches.
double stonePhantomColumn();
double stonePhantomRow();

enum class UnusableGeometry { NanSpacing, ZeroSpacing, OnePlaceNoThickness };
// The plan as written, then made unusable: the pixel spacing written as NaN\NaN or 0\0, or every
// slice at the first one's place with Slice Thickness 0.
void makeGeometryUnusable(SeriesPlan& plan, UnusableGeometry how);

} // namespace fixtures
