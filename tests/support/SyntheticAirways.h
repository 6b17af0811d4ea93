#pragma once
// Synthetic CT volumes with known air lumens for the endoscopy tests and benchmarks. Patient
// coordinates are voxel index times spacing (origin 0, axis-aligned), so a point given in mm
// lands at voxel (x / sx, y / sy, z / sz).

#include "render/MprVolume.h"
#include "support/DicomFixtures.h"

#include <array>

namespace testsupport {

using Mm = std::array<double, 3>;

constexpr float kAirHu = -1000.0f;
constexpr float kTissueHu = 40.0f;

// A stamped volume of the given size and spacing filled with one value.
render::MprVolume makeHuVolume(int width, int height, int depth, Mm spacing, float fill);

// Voxels whose centres lie inside the shape get the value.
void paintBox(render::MprVolume& v, Mm lo, Mm hi, float value);
void paintCapsule(render::MprVolume& v, Mm a, Mm b, double radius, float value);
void paintCylinder(render::MprVolume& v, Mm a, Mm b, double radius, float value); // flat ends
void paintEllipticBody(render::MprVolume& v, double centreX, double centreY, double radiusX,
                       double radiusY, float value); // in every slice

// An x-running air tube (radius 5 mm, from x = 15 to 65 mm at y = z = 20 mm) in a box of soft
// tissue surrounded by air; 80 x 40 x 40 voxels of 1 mm.
render::MprVolume straightTubeVolume(int depth = 40);

// A trunk running down z (x = 50, y = 20, from z = 80 to 45 mm, radius 4 mm) that divides into
// a branch toward +x (ending at x = 80, z = 15) and one toward -x (x = 20, z = 15); 1 mm voxels.
render::MprVolume yTubeVolume();

// A trunk down z (x = 60, y = 20, from z = 100 to 75 mm, radius 4 mm) dividing at (60, 20, 75)
// into a right branch toward -x (ending at x = 30, z = 45) and a left one toward +x that divides
// again at kSecondDivision into a child further toward +x (ending at x = 105, z = 45) and a
// longer one going down (ending at x = 88, z = 25); 1 mm voxels.
constexpr Mm kSecondDivision{82, 20, 55};
render::MprVolume twoLevelAirwayVolume();

// Two colinear air cylinders along z (centre x = y = 48 mm), 200 mm long each, separated by a
// 10 mm collapsed gap (tissue) from z = 220 to 230 mm; 2 mm voxels.
render::MprVolume colonSegmentsVolume(double radiusMm);

// A cavity whose upper half (smaller y) is air and lower half tagged fluid of `fluidHu`.
render::MprVolume fluidPocketVolume(float fluidHu = 300.0f);

// Benchmark scenes: a chest with lungs, trachea and main and lobar bronchi; a body with a
// colon-like loop of air segments and tagged-fluid pools.
render::MprVolume chestLikeVolume(int width, int height, int depth);
render::MprVolume colonLikeVolume(int width, int height, int depth);

// A series plan that writes the volume as it is: its size, spacings and values (HU), axial.
fixtures::SeriesPlan seriesPlanOf(const render::MprVolume& v);

} // namespace testsupport
