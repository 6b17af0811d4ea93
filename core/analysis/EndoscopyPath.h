#pragma once

#include "analysis/LumenVolume.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace render {
struct MprVolume;
struct FusionVolume;
}

namespace analysis {

// The camera path of virtual endoscopy through an air-filled lumen, in patient mm.
struct AirwayPathResult {
    bool ok = false;
    QString error;
    QList<std::array<double, 3>> path; // travel order, points at most 2 mm apart
    int startIndex = -1;               // where the camera starts, next to the click
    bool hasFork = false;              // path ends at a division; both branches then non-empty
    QList<std::array<double, 3>> leftBranch;  // continuation toward the patient's left (larger x)
    QList<std::array<double, 3>> rightBranch;
    int bridgedSegments = 0;           // further air segments joined across collapsed gaps
};

// Traces a smoothed centre line through the lumen around a clicked patient point. A preferred
// direction (any length above 1e-6) makes the path continue the way the camera looks.
AirwayPathResult traceAirwayPath(const LumenVolume& volume, const std::array<double, 3>& seed,
                                 const std::optional<std::array<double, 3>>& preferredDirection);
AirwayPathResult traceAirwayPath(const render::FusionVolume& volume, const std::array<double, 3>& seed,
                                 const std::optional<std::array<double, 3>>& preferredDirection);
AirwayPathResult traceAirwayPath(const render::MprVolume& volume, const std::array<double, 3>& seed,
                                 const std::optional<std::array<double, 3>>& preferredDirection);

// Traces from the click and, in a large undivided lumen (at least 80 mL of air), joins further
// air segments beyond both ends of the path across collapsed gaps.
AirwayPathResult buildEndoscopyPath(const LumenVolume& volume, const std::array<double, 3>& seed,
                                    const std::optional<std::array<double, 3>>& preferredDirection);
AirwayPathResult buildEndoscopyPath(const render::FusionVolume& volume, const std::array<double, 3>& seed,
                                    const std::optional<std::array<double, 3>>& preferredDirection);
AirwayPathResult buildEndoscopyPath(const render::MprVolume& volume, const std::array<double, 3>& seed,
                                    const std::optional<std::array<double, 3>>& preferredDirection);

} // namespace analysis
