#pragma once

#include "analysis/CurvedMprRenderer.h"

#include <QList>
#include <QString>

#include <array>

namespace render {
struct FusionVolume;
}

namespace analysis {

struct VesselProfileParams {
    // Side of each cross-section, also the straightened width; 0 or less in compute: sized from
    // the vessel, twice its largest diameter (at least 20 mm).
    double crossSectionSizeMm = 0.0;
    double stepMm = 0.0;
    double lumenMinHu = 0.0; // inclusive
    double lumenMaxHu = 0.0; // inclusive
    // Wall pixels (within 2 mm of the lumen) count as calcium at or above this value, and never
    // below the lumen's edge plus a margin, so the lumen's own rim is no calcium.
    double calciumThresholdHu = 0.0;
    double referenceLengthMm = 0.0; // healthy reference at each end of the curve
    // When set, lumenMinHu only finds the lumen; its edge is taken in each section halfway
    // between the lumen's value and the wall's, where a blurred edge truly lies.
    bool lumenEdgeAtHalfMaximum = false;
};

struct VesselProfileSample {
    double distanceMm = 0.0;
    double diameterMm = 0.0; // equivalent: 2 * sqrt(area / pi)
    double areaMm2 = 0.0;
    bool valid = false;
    bool calcified = false;
    bool clipped = false; // the lumen touched the border of the cross-section
};

struct VesselProfile {
    QList<VesselProfileSample> samples;
    double minDiameterMm = 0.0;
    double minDiameterAtMm = 0.0;
    double minAreaMm2 = 0.0;
    double referenceDiameterMm = 0.0;
    double referenceAreaMm2 = 0.0;
    double diameterStenosisPercent = 0.0;
    double areaStenosisPercent = 0.0;
    int clippedCount = 0;
    QString error;
    CurvedMprResult curvedMpr;
    double crossSectionSizeMm = 0.0; // the side the sections were cut with (sized or given)
};

struct VesselCrossSection {
    bool found = false;
    double areaMm2 = 0.0;
    double diameterMm = 0.0;
    double maxCaliperMm = 0.0;
    double minCaliperMm = 0.0;
    bool clipped = false;
};

// Lumen area and diameter along a centreline, reference calibre and stenosis; single-section
// calipers. Pure and reentrant.
class VesselProfileCalculator {
public:
    static VesselProfile compute(const render::FusionVolume& volume,
                                 const QList<std::array<double, 3>>& controlPoints,
                                 double windowCenter, double windowWidth,
                                 const VesselProfileParams& params);

    static VesselCrossSection measureCrossSection(const render::FusionVolume& volume,
                                                  const std::array<double, 3>& center,
                                                  const std::array<double, 3>& lateralAxis,
                                                  const std::array<double, 3>& depthAxis,
                                                  double windowCenter, double windowWidth,
                                                  const VesselProfileParams& params);
};

} // namespace analysis
