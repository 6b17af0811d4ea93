#pragma once

#include "analysis/CurvedMprRenderer.h"

#include <QList>
#include <QString>

#include <array>

namespace render {

struct FusionVolume;

struct VesselProfileParams {
    double crossSectionSizeMm = 0.0; // side of each cross-section, also the straightened width
    double stepMm = 0.0;
    double lumenMinHu = 0.0; // inclusive
    double lumenMaxHu = 0.0; // inclusive
    double calciumThresholdHu = 0.0; // pixels outside the lumen at or above count as calcium
    double referenceLengthMm = 0.0; // healthy reference at each end of the curve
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
    static VesselProfile compute(const FusionVolume& volume,
                                 const QList<std::array<double, 3>>& controlPoints,
                                 double windowCenter, double windowWidth,
                                 const VesselProfileParams& params);

    static VesselCrossSection measureCrossSection(const FusionVolume& volume,
                                                  const std::array<double, 3>& center,
                                                  const std::array<double, 3>& lateralAxis,
                                                  const std::array<double, 3>& depthAxis,
                                                  double windowCenter, double windowWidth,
                                                  const VesselProfileParams& params);
};

} // namespace render
