#pragma once

#include "analysis/LumenVolume.h"

#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace render {
struct MprVolume;
struct FusionVolume;
}

namespace analysis {

// A division of the lumen on a path's polyline, beyond the fork the path may end at: the path
// follows one of its arms without a choice.
struct AirwayJunction {
    int index = 0;                 // the polyline's point nearest to the division
    bool branchLeft = false;       // the path's own arm lies toward the patient's left (larger x)
    bool forwardIntoBranch = true; // forward the path leaves the common trunk for its arm; false:
                                   // it comes out of its arm into the trunk
};

// Asked between the stages of a path build and during its searches: true gives the build up.
using PathBuildStop = std::function<bool()>;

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
    QList<AirwayJunction> junctions;      // on path
    QList<AirwayJunction> leftJunctions;  // on leftBranch
    QList<AirwayJunction> rightJunctions; // on rightBranch
};

// Traces a smoothed centre line through the lumen around a clicked patient point. A preferred
// direction (any length above 1e-6) makes the path continue the way the camera looks. A raised
// stop (or the program's end) gives up with render::stoppedWorkText().
AirwayPathResult traceAirwayPath(const LumenVolume& volume, const std::array<double, 3>& seed,
                                 const std::optional<std::array<double, 3>>& preferredDirection,
                                 const PathBuildStop& stop = {});
AirwayPathResult traceAirwayPath(const render::FusionVolume& volume, const std::array<double, 3>& seed,
                                 const std::optional<std::array<double, 3>>& preferredDirection,
                                 const PathBuildStop& stop = {});
AirwayPathResult traceAirwayPath(const render::MprVolume& volume, const std::array<double, 3>& seed,
                                 const std::optional<std::array<double, 3>>& preferredDirection,
                                 const PathBuildStop& stop = {});

// Traces from the click and, in a large undivided lumen (at least 80 mL of air), joins further
// air segments beyond both ends of the path across collapsed gaps.
AirwayPathResult buildEndoscopyPath(const LumenVolume& volume, const std::array<double, 3>& seed,
                                    const std::optional<std::array<double, 3>>& preferredDirection,
                                    const PathBuildStop& stop = {});
AirwayPathResult buildEndoscopyPath(const render::FusionVolume& volume, const std::array<double, 3>& seed,
                                    const std::optional<std::array<double, 3>>& preferredDirection,
                                    const PathBuildStop& stop = {});
AirwayPathResult buildEndoscopyPath(const render::MprVolume& volume, const std::array<double, 3>& seed,
                                    const std::optional<std::array<double, 3>>& preferredDirection,
                                    const PathBuildStop& stop = {});

} // namespace analysis
