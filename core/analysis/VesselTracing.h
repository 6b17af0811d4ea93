#pragma once

#include <QList>
#include <QString>

#include <array>

namespace render {
struct FusionVolume;
}

namespace analysis {

// A traced vessel centreline in patient mm with a suggested window and a status text for the user.
struct VesselTraceResult {
    QList<std::array<double, 3>> points;
    bool ok = false;
    QString message; // status on success, the reason on failure
    bool stoppedAtBranch = false;
    double windowCenter = 0.0;
    double windowWidth = 0.0;
};

// From one click inside a contrast-filled lumen: finds the lumen and its direction and traces
// the centre both ways until the lumen is lost, leaves the volume or splits.
VesselTraceResult traceVesselFromClick(const render::FusionVolume& volume, const std::array<double, 3>& clickPoint);

// Traces through start towards directionPoint and back, with the lumen range derived from the
// reference value.
VesselTraceResult traceVesselPath(const render::FusionVolume& volume, const std::array<double, 3>& startPoint,
                                  const std::array<double, 3>& directionPoint, double referenceValue);

} // namespace analysis
