#pragma once
// Divisions of the lumen that a traced path passes: where an air branch at least as deep as a
// lobar bronchus leaves the path and the path silently follows one of the children.

#include "analysis/AirwayLumenGraph.h"
#include "analysis/EndoscopyPath.h"

#include <cstdint>
#include <vector>

namespace analysis {

struct LineJunction {
    int position = 0;              // in the line given to findLineJunctions
    std::array<double, 3> point{}; // patient mm of the path's node there
    bool branchLeft = false;       // the path's own arm lies toward the patient's left (larger x)
    bool forwardIntoBranch = true; // forward along the line the path leaves the common trunk
};

// The tree's source nodes (in source order) are the whole path the window may fly, a line of
// them in travel order; a division is where a branch leaves the line that no source claims and
// that reaches well beyond the lumen's width from every source. One per division, the line's
// ends excluded.
std::vector<LineJunction> findLineJunctions(const Graph& graph, const LumenVolume& volume, const PathTree& tree,
                                            const std::vector<int32_t>& sources, const std::vector<int>& line);

// The junctions at line positions [first, last] placed on a polyline drawn along them: each at
// the polyline's point nearest to it.
QList<AirwayJunction> placeJunctions(const std::vector<LineJunction>& found, int first, int last,
                                     const QList<std::array<double, 3>>& polyline);

} // namespace analysis
