#pragma once
// A CT-like contrast-filled vessel with known truth: its centreline is a circular arc in a plane
// turned off the patient axes, its diameter narrows over a short stretch, and a vertebra-like
// bone block lies beside it. Edges carry partial-volume values, voxels are anisotropic.

#include "render/FusionVolume.h"

#include <QList>

#include <array>

namespace fixtures {

struct StenosedVesselPlan {
    std::array<double, 3> spacing{0.7, 0.9, 1.25};
    double tiltFromZDeg = 52.0;     // angle between the vessel's middle and the patient z axis
    double bendRadiusMm = 90.0;     // radius of the arc the centreline follows
    double lengthMm = 110.0;        // arc length of the vessel
    double diameterMm = 25.0;
    double narrowFraction = 0.5;    // diameter in the narrowing as a fraction of diameterMm
    double narrowAtMm = 55.0;       // arc length of the narrowing's middle
    double narrowPlateauMm = 4.0;   // full narrowing; cosine shoulders bring the total to:
    double narrowLengthMm = 10.0;
    float lumenHu = 350.0f;
    float tissueHu = 40.0f;
    float boneHu = 900.0f;
    bool bone = true;
    double boneGapMm = 4.0;         // soft tissue between the wall and the block
    double calciumAtMm = -1.0;      // arc length of a wall calcification, none when negative
    double calciumRadiusMm = 1.5;
    float calciumHu = 900.0f;
};

struct StenosedVessel {
    render::FusionVolume volume;
    StenosedVesselPlan plan;
    std::array<double, 3> arcCentre{};
    std::array<double, 3> toMiddle{}; // unit: from the arc's centre to the vessel's middle
    std::array<double, 3> along{};    // unit: the vessel's direction at its middle
    std::array<double, 3> boneSide{}; // unit: from the vessel towards the bone, off the arc's plane

    // The centreline point and unit direction at an arc length (0 … lengthMm).
    std::array<double, 3> pointAt(double s) const;
    std::array<double, 3> directionAt(double s) const;
    // The true lumen diameter at an arc length.
    double diameterAt(double s) const;
    // The arc length of the centreline point nearest to p, and p's distance from the centreline.
    double arcLengthOf(const std::array<double, 3>& p, double* offAxisMm = nullptr) const;
    // Centreline points from arc length `from` to `to`, every `step` mm (both ends included).
    QList<std::array<double, 3>> centreline(double from, double to, double step) const;
};

StenosedVessel stenosedVessel(const StenosedVesselPlan& plan = StenosedVesselPlan());

} // namespace fixtures
