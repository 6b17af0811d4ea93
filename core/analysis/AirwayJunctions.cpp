#include "analysis/AirwayJunctions.h"

#include "render/voxel.h"

#include <algorithm>
#include <cmath>

namespace analysis {

namespace {

using Point = std::array<double, 3>;
using render::voxel::distance;

// Where an arm leaving the division is judged: its side by the point about 12 mm out, its width
// by the nodes from 4 to 14 mm out (the division itself is wider than any of its arms).
struct Arm {
    Point probe{};
    double radiusMm = 0.0;
};

Arm armOf(const Graph& graph, const LumenVolume& volume, const std::vector<int32_t>& nodes)
{
    Arm arm;
    if (nodes.empty())
        return arm;
    const Point origin = graph.nodePosition(nodes.front(), volume);
    arm.probe = origin;
    double walked = 0.0, radiusSum = 0.0, allSum = 0.0;
    int counted = 0, all = 0;
    Point previous = origin;
    bool probed = false;
    for (const int32_t node : nodes) {
        const Point at = graph.nodePosition(node, volume);
        walked += distance(previous, at);
        previous = at;
        if (!probed) {
            arm.probe = at;
            probed = walked >= 12.0;
        }
        const double radius = graph.radiusMm[size_t(node)];
        allSum += radius;
        ++all;
        if (walked >= 4.0 && walked <= 14.0) {
            radiusSum += radius;
            ++counted;
        }
        if (walked > 14.0 && probed)
            break;
    }
    arm.radiusMm = counted > 0 ? radiusSum / counted : allSum / std::max(all, 1);
    return arm;
}

} // namespace

std::vector<LineJunction> findLineJunctions(const Graph& graph, const LumenVolume& volume, const PathTree& tree,
                                            const std::vector<int32_t>& sources, const std::vector<int>& line)
{
    std::vector<LineJunction> out;
    const int lineLength = int(line.size());
    const int sourceCount = int(sources.size());
    const int nodeCount = graph.nodeCount();
    if (lineLength < 3 || sourceCount == 0 || tree.sourceIndex.size() != size_t(nodeCount))
        return out;

    // For each source, the deepest node it claims.
    std::vector<int32_t> deepest(static_cast<size_t>(sourceCount), -1);
    for (int n = 0; n < nodeCount; ++n) {
        const int s = tree.sourceIndex[size_t(n)];
        if (s < 0 || s >= sourceCount)
            continue;
        int32_t& d = deepest[size_t(s)];
        if (d < 0 || tree.distanceMm[size_t(n)] > tree.distanceMm[size_t(d)])
            d = n;
    }
    std::vector<Point> sourcePoints(static_cast<size_t>(sourceCount));
    for (int s = 0; s < sourceCount; ++s)
        sourcePoints[size_t(s)] = graph.nodePosition(sources[size_t(s)], volume);

    // The same test as the trace's own division search: a branch deeper than the lumen's width
    // plus 15 mm (a lobar bronchus), away from every point of the path.
    const auto sideDepth = [&](int s) -> double {
        const int32_t deepNode = deepest[size_t(s)];
        if (deepNode < 0)
            return -1.0;
        const double radius = graph.radiusMm[size_t(sources[size_t(s)])];
        const double reach = radius + std::max(1.5 * radius, 15.0);
        const double depth = tree.distanceMm[size_t(deepNode)];
        if (depth < reach)
            return -1.0;
        const Point deepPosition = graph.nodePosition(deepNode, volume);
        for (const Point& q : sourcePoints)
            if (distance(deepPosition, q) < reach)
                return -1.0;
        return depth;
    };

    std::vector<double> arcLength(static_cast<size_t>(lineLength), 0.0);
    for (int p = 1; p < lineLength; ++p)
        arcLength[size_t(p)] = arcLength[size_t(p) - 1]
                               + distance(sourcePoints[size_t(line[size_t(p)])], sourcePoints[size_t(line[size_t(p) - 1])]);

    // Neighbouring line nodes may share one branch between them: hits closer than the lumen's
    // width plus 5 mm are one division, placed where its branch is deepest.
    std::vector<int> chosen;
    int best = -1;
    double bestDepth = 0.0, lastHitArc = 0.0;
    for (int p = 1; p <= lineLength - 2; ++p) {
        const int s = line[size_t(p)];
        if (s < 0 || s >= sourceCount)
            continue;
        const double depth = sideDepth(s);
        if (depth < 0.0)
            continue;
        const double window = std::max(double(graph.radiusMm[size_t(sources[size_t(s)])]), 5.0) + 5.0;
        if (best >= 0 && arcLength[size_t(p)] - lastHitArc > window) {
            chosen.push_back(best);
            best = -1;
        }
        if (best < 0 || depth > bestDepth) {
            best = p;
            bestDepth = depth;
        }
        lastHitArc = arcLength[size_t(p)];
    }
    if (best >= 0)
        chosen.push_back(best);

    for (const int p : chosen) {
        std::vector<int32_t> incoming, outgoing;
        for (int q = p; q >= 0; --q)
            incoming.push_back(sources[size_t(line[size_t(q)])]);
        for (int q = p; q < lineLength; ++q)
            outgoing.push_back(sources[size_t(line[size_t(q)])]);
        const Arm before = armOf(graph, volume, incoming);
        const Arm after = armOf(graph, volume, outgoing);
        const Arm side = armOf(graph, volume, extractPath(tree, deepest[size_t(line[size_t(p)])]));
        LineJunction j;
        j.position = p;
        j.point = sourcePoints[size_t(line[size_t(p)])];
        // Forward, the path leaves the common trunk unless it comes out of a narrower arm into
        // the widest one (flown back toward the trachea).
        j.forwardIntoBranch = !(after.radiusMm > 1.15 * before.radiusMm && after.radiusMm >= side.radiusMm);
        const Arm& own = j.forwardIntoBranch ? after : before;
        j.branchLeft = own.probe[0] >= side.probe[0];
        out.push_back(j);
    }
    return out;
}

QList<AirwayJunction> placeJunctions(const std::vector<LineJunction>& found, int first, int last,
                                     const QList<std::array<double, 3>>& polyline)
{
    QList<AirwayJunction> out;
    if (polyline.isEmpty())
        return out;
    for (const LineJunction& j : found) {
        if (j.position < first || j.position > last)
            continue;
        int nearest = 0;
        for (int i = 1; i < polyline.size(); ++i)
            if (distance(polyline[i], j.point) < distance(polyline[nearest], j.point))
                nearest = i;
        out.append({nearest, j.branchLeft, j.forwardIntoBranch});
    }
    return out;
}

} // namespace analysis
