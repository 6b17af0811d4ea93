#pragma once
// In-memory CT-like volumes with known vessel geometry: contrast tubes, a Y-shaped branching,
// a narrowing, and a value ramp. Voxels are binary (lumen or background) unless stated.

#include "render/FusionVolume.h"

#include <array>
#include <functional>

namespace fixtures {

using Point3 = std::array<double, 3>;

struct VesselVolumePlan {
    int width = 40;
    int height = 40;
    int depth = 60;
    Point3 spacing{1.0, 1.0, 1.0};
    Point3 origin{0.0, 0.0, 0.0}; // patient mm of voxel (0, 0, 0); axes are the patient axes
    float background = -1000.0f;
};

constexpr float kContrastHu = 300.0f;

// A volume of the plan's size filled with its background value.
render::FusionVolume vesselBaseVolume(const VesselVolumePlan& plan);

// Sets every voxel whose centre lies within the cylinder from..to (flat ends) to value.
// radiusAt gives the radius in mm at a distance along the axis from `from`.
void paintVesselTube(render::FusionVolume& volume, const Point3& from, const Point3& to,
                     const std::function<double(double)>& radiusAt, float value = kContrastHu);

// Sets every voxel whose centre lies in the axis-aligned box [low, high] (mm) to value.
void paintVesselBox(render::FusionVolume& volume, const Point3& low, const Point3& high, float value);

// A straight contrast tube of constant radius.
render::FusionVolume vesselTubeVolume(const VesselVolumePlan& plan, const Point3& from,
                                      const Point3& to, double radiusMm);

// A trunk along +z from trunkStart to the fork at forkZ, splitting into two thinner arms that
// start at ±armOffsetMm in x beside the axis and diverge by ±armAngleDeg in the x-z plane.
render::FusionVolume vesselYVolume(const VesselVolumePlan& plan, const Point3& trunkStart, double forkZ,
                                   double trunkRadiusMm, double armRadiusMm, double armOffsetMm,
                                   double armAngleDeg, double armLengthMm);

// A straight tube whose radius dips smoothly (cosine) to narrowRadiusMm at narrowAtMm along the axis,
// over narrowLengthMm in total.
render::FusionVolume vesselNarrowedVolume(const VesselVolumePlan& plan, const Point3& from, const Point3& to,
                                          double radiusMm, double narrowRadiusMm, double narrowAtMm,
                                          double narrowLengthMm);

// Values that grow linearly with the voxel indices: perX * x + perY * y + perZ * z.
render::FusionVolume vesselRampVolume(const VesselVolumePlan& plan, double perX, double perY, double perZ);

// Voxel centre (x, y, z) in patient mm.
Point3 vesselVoxelCentre(const render::FusionVolume& volume, double x, double y, double z);

} // namespace fixtures
