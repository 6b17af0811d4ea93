#include "analysis/EndoscopyPath.h"

#include "analysis/AirwayJunctions.h"
#include "analysis/AirwayLumenGraph.h"
#include "render/FusionVolume.h"
#include "render/MprVolume.h"
#include "render/render.h"
#include "render/voxel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace analysis {

namespace {

using Point = std::array<double, 3>;
using Polyline = QList<Point>;

const QString kTooShort =
    QStringLiteral("Не удалось построить путь — просвет слишком короткий в этой точке");

using render::voxel::distance;

// The longest path kept: far beyond any body (400 m of 2 mm steps), so that a volume whose file
// declares absurd spacings cannot ask for an unbounded point list.
constexpr double kMaxPathPoints = 200000.0;

double polylineLength(const Polyline& points)
{
    double length = 0.0;
    for (int i = 1; i < points.size(); ++i)
        length += distance(points[i - 1], points[i]);
    return length;
}

Polyline reversed(const Polyline& points)
{
    Polyline out;
    out.reserve(points.size());
    for (int i = points.size() - 1; i >= 0; --i)
        out.append(points[i]);
    return out;
}

// Moving average over 2 halfWindow + 1 points, four passes; points before `first` and the last
// one stay.
Polyline smoothPolyline(const Polyline& points, int halfWindow, int first)
{
    const int n = points.size();
    if (n < 3 || halfWindow < 1)
        return points;
    Polyline current = points;
    for (int pass = 0; pass < 4; ++pass) {
        Polyline next = current;
        for (int i = std::max(first, 1); i <= n - 2; ++i) {
            const int lo = std::max(i - halfWindow, 0), hi = std::min(i + halfWindow, n - 1);
            Point sum{0.0, 0.0, 0.0};
            for (int j = lo; j <= hi; ++j)
                for (int c = 0; c < 3; ++c)
                    sum[c] += current[j][c];
            const double count = hi - lo + 1;
            next[i] = {sum[0] / count, sum[1] / count, sum[2] / count};
        }
        current = std::move(next);
    }
    return current;
}

// Even spacing of at most `step` mm; `index` is carried over to the new point list.
Polyline resamplePolyline(const Polyline& points, double step, int index, int& mappedIndex)
{
    const int n = points.size();
    if (n == 0) {
        mappedIndex = -1;
        return points;
    }
    if (n == 1) {
        mappedIndex = 0;
        return points;
    }
    std::vector<double> arcLength(size_t(n), 0.0);
    for (int i = 1; i < n; ++i)
        arcLength[size_t(i)] = arcLength[size_t(i) - 1] + distance(points[i - 1], points[i]);
    const double total = arcLength[size_t(n) - 1];
    if (total < 1e-6) {
        mappedIndex = 0;
        return Polyline{points.first()};
    }
    if (!std::isfinite(total)) {
        mappedIndex = -1;
        return {};
    }
    const double steps = std::min(std::ceil(total / step), kMaxPathPoints);
    const long intervals = steps >= 2.0 ? long(steps) : 1;
    Polyline out;
    out.reserve(int(intervals + 1));
    int segment = 0;
    for (long q = 0; q <= intervals; ++q) {
        const double at = double(q) * total / double(intervals);
        while (segment + 2 < n && at > arcLength[size_t(segment) + 1])
            ++segment;
        const double segmentLength = arcLength[size_t(segment) + 1] - arcLength[size_t(segment)];
        const double t = segmentLength > 1e-9
            ? std::clamp((at - arcLength[size_t(segment)]) / segmentLength, 0.0, 1.0)
            : 0.0;
        const Point& from = points[segment];
        const Point& to = points[segment + 1];
        out.append({from[0] + t * (to[0] - from[0]), from[1] + t * (to[1] - from[1]),
                    from[2] + t * (to[2] - from[2])});
    }
    const double indexAt = arcLength[size_t(std::clamp(index, 0, n - 1))];
    mappedIndex = int(std::clamp<long>(std::lround(indexAt / total * double(intervals)), 0, intervals));
    return out;
}

struct TraceContext {
    const LumenVolume& volume;
    const Graph& graph;
    int smoothingWindow = 1; // half width of the moving average, in nodes
};

// A branch beyond the division: smoothed with its window reaching back into the trunk, then
// resampled from the division on; the division point itself is dropped.
Polyline buildBranchPolyline(const TraceContext& ctx, const Polyline& trunk,
                             const std::vector<int32_t>& nodes)
{
    if (trunk.isEmpty())
        return {};
    const int overlap = std::min(2 * ctx.smoothingWindow, int(trunk.size()) - 1);
    Polyline joined = trunk.mid(trunk.size() - (overlap + 1));
    joined.append(nodesToPoints(ctx.graph, ctx.volume, nodes, 1));
    joined = smoothPolyline(joined, ctx.smoothingWindow, overlap + 1);
    Polyline tail{trunk.last()};
    tail.append(joined.mid(overlap + 1));
    int unused = 0;
    Polyline branch = resamplePolyline(tail, 2.0, 0, unused);
    if (!branch.isEmpty())
        branch.removeFirst();
    return branch;
}

AirwayPathResult failed(const QString& text)
{
    AirwayPathResult r;
    r.error = text;
    return r;
}

// The trace proper; `usedGraph` receives the graph the path was found on (also when the cache
// could not keep it, e.g. for an unstamped volume).
AirwayPathResult traceWithGraph(const LumenVolume& volume, const Point& seed,
                                const std::optional<Point>& preferredDirection,
                                std::shared_ptr<Graph>* usedGraph, const PathBuildStop& stop)
{
    if (usedGraph)
        usedGraph->reset();
    // The program's end: each stage below gives up between its pieces. A stop of the caller's
    // own (its window closed) is asked between the stages and during the searches.
    const auto stopped = [&stop] { return render::workStopped() || (stop && stop()); };
    if (stopped())
        return failed(render::stoppedWorkText());
    if (volume.width < 1 || volume.height < 1 || volume.depth < 1 || !volume.hasVoxels())
        return failed(QStringLiteral("Объём не построен"));
    const int width = volume.width, height = volume.height, depth = volume.depth;
    double seedVoxelX = 0.0, seedVoxelY = 0.0, seedVoxelZ = 0.0;
    if (!volume.physicalToVoxel(seed[0], seed[1], seed[2], seedVoxelX, seedVoxelY, seedVoxelZ))
        return failed(QStringLiteral("Не удалось определить положение точки в объёме"));
    const auto inRange = [](double v, int size) { return v > -0.5 && v < double(size) - 0.5; };
    if (!inRange(seedVoxelX, width) || !inRange(seedVoxelY, height) || !inRange(seedVoxelZ, depth))
        return failed(QStringLiteral("Точка вне объёма"));
    const int seedX = int(std::lround(seedVoxelX)), seedY = int(std::lround(seedVoxelY)),
              seedZ = int(std::lround(seedVoxelZ));
    if (seedX < 0 || seedY < 0 || seedZ < 0 || seedX >= width || seedY >= height || seedZ >= depth)
        return failed(QStringLiteral("Точка вне объёма"));
    const double spacingX = volume.spacing[0], spacingY = volume.spacing[1], spacingZ = volume.spacing[2];

    int startNode = -1;
    std::shared_ptr<Graph> graph = cachedAirwayGraphWithNode(volume, seedX, seedY, seedZ, startNode);
    if (!graph) {
        std::vector<uint8_t> mask = makeLumenMask(volume);
        if (mask.size() != volume.voxelCount)
            return failed(QStringLiteral("Недостаточно памяти для построения пути."));
        markOutsideBodyAir(volume, mask);
        if (stopped())
            return failed(render::stoppedWorkText());

        // The darkest air within 6 mm of the click starts the region. The search box is at most
        // the volume, whatever spacing the file declares.
        const auto searchRadius = [](double spacing, int axisLength) {
            return render::voxel::radiusInVoxels(6.0, spacing, axisLength, render::voxel::Rounding::Down, 1);
        };
        const int searchX = searchRadius(spacingX, width), searchY = searchRadius(spacingY, height),
                  searchZ = searchRadius(spacingZ, depth);
        bool found = false;
        float bestScore = 0.0f;
        size_t bestIndex = 0;
        for (int dz = -searchZ; dz <= searchZ; ++dz)
            for (int dy = -searchY; dy <= searchY; ++dy)
                for (int dx = -searchX; dx <= searchX; ++dx) {
                    const int x = seedX + dx, y = seedY + dy, z = seedZ + dz;
                    if (x < 1 || x > width - 2 || y < 1 || y > height - 2 || z < 0 || z > depth - 1)
                        continue;
                    const double offsetMm = std::sqrt((dx * spacingX) * (dx * spacingX)
                                                      + (dy * spacingY) * (dy * spacingY)
                                                      + (dz * spacingZ) * (dz * spacingZ));
                    if (offsetMm > 6.0)
                        continue;
                    const size_t index = volume.index(x, y, z);
                    if (mask[index] == MaskOutsideBody)
                        continue;
                    const float mean = neighbourhoodMean(volume, x, y, z);
                    if (!(mean < -650.0f))
                        continue;
                    const float score = mean + 10.0f * float(offsetMm);
                    if (!found || score < bestScore) {
                        found = true;
                        bestScore = score;
                        bestIndex = index;
                    }
                }
        if (!found) {
            if (mask[volume.index(seedX, seedY, seedZ)] == MaskOutsideBody)
                return failed(QStringLiteral(
                    "Точка снаружи тела. Кликните внутри просвета кишки или бронха."));
            return failed(QStringLiteral("Кликните внутри воздушного просвета (толстая кишка или "
                                         "бронх) — в этой точке плотность не соответствует воздуху"));
        }

        AirRegion region = growAirRegion(volume, bestIndex, mask);
        mask = std::vector<uint8_t>();
        if (stopped())
            return failed(render::stoppedWorkText());
        if (!region.ok)
            return failed(region.error);

        auto built = std::make_shared<Graph>();
        QString error;
        if (!buildLumenGraph(volume, region.voxelIndices, bestIndex, *built, startNode, &error))
            return failed(stopped() ? render::stoppedWorkText() : error);
        built->airVolumeMl = double(region.voxelIndices.size()) * spacingX * spacingY * spacingZ / 1000.0;
        region = AirRegion();
        if (built->nodeCount() < 4)
            return failed(QStringLiteral(
                "Воздушный просвет в этой точке слишком мал, чтобы построить путь."));
        storeAirwayGraph(volume, built);
        graph = std::move(built);
        startNode = 0;
    }
    if (usedGraph)
        *usedGraph = graph;
    const Graph& lumen = *graph;
    const int nodeCount = lumen.nodeCount();

    if (stopped())
        return failed(render::stoppedWorkText());
    PathTree fromSeed;
    if (!lumen.shortestPathTree({startNode}, fromSeed, stop))
        return failed(render::stoppedWorkText());
    const float seedRadius = lumen.radiusMm[size_t(startNode)];

    // The far end: the node farthest along the lumen, in the preferred direction when one is given.
    int farEnd = -1;
    bool directionUsed = false;
    if (preferredDirection) {
        const Point& direction = *preferredDirection;
        const double directionLength = render::voxel::length(direction);
        if (directionLength > 1e-6) {
            const Point unit{direction[0] / directionLength, direction[1] / directionLength,
                             direction[2] / directionLength};
            const Point seedPosition = lumen.nodePosition(startNode, volume);
            const double nearZone = std::max(1.5 * double(seedRadius), 6.0);
            // Every node belongs to the group of its ancestor just outside the near zone. The group
            // is a function of the tree alone: walk up to the first node whose group is known (or
            // that starts one) and hand it down the walked chain, so each node is visited once.
            std::vector<int32_t> group(size_t(nodeCount), -1);
            std::vector<int32_t> chain;
            for (int32_t n = 0; n < nodeCount; ++n) {
                int32_t at = n;
                while (group[size_t(at)] < 0) {
                    const int32_t parent = fromSeed.parent[size_t(at)];
                    if (parent < 0 || double(fromSeed.distanceMm[size_t(at)]) <= nearZone) {
                        group[size_t(at)] = at;
                        break;
                    }
                    chain.push_back(at);
                    at = parent;
                }
                for (const int32_t walked : chain)
                    group[size_t(walked)] = group[size_t(at)];
                chain.clear();
            }
            // 0 unjudged, 1 qualifies, 2 does not.
            std::vector<uint8_t> verdict(size_t(nodeCount), 0);
            const auto qualifies = [&](int32_t groupNode) {
                if (groupNode < 0)
                    return false;
                uint8_t& v = verdict[size_t(groupNode)];
                if (v == 0) {
                    const Point offset = render::voxel::sub(lumen.nodePosition(groupNode, volume), seedPosition);
                    const double offsetLength = render::voxel::length(offset);
                    const double along = render::voxel::dot(unit, offset);
                    v = (offsetLength > 0.001 && along >= 0.5 * offsetLength) ? 1 : 2;
                }
                return v == 1;
            };
            for (int n = 0; n < nodeCount; ++n) {
                if (fromSeed.parent[size_t(n)] < 0 || !qualifies(group[size_t(n)]))
                    continue;
                if (farEnd < 0 || fromSeed.distanceMm[size_t(n)] > fromSeed.distanceMm[size_t(farEnd)])
                    farEnd = n;
            }
            directionUsed = farEnd >= 0;
        }
    }
    if (farEnd < 0) {
        farEnd = startNode;
        for (int n = 0; n < nodeCount; ++n)
            if (fromSeed.parent[size_t(n)] >= 0
                && fromSeed.distanceMm[size_t(n)] > fromSeed.distanceMm[size_t(farEnd)])
                farEnd = n;
    }
    const std::vector<int32_t> towardFarEnd = extractPath(fromSeed, farEnd);

    // The other direction through the seed: the node farthest from that path among those whose
    // nearest path node lies close to the seed.
    if (stopped())
        return failed(render::stoppedWorkText());
    PathTree fromPath;
    if (!lumen.shortestPathTree(towardFarEnd, fromPath, stop))
        return failed(render::stoppedWorkText());
    int otherEnd = -1;
    for (int n = 0; n < nodeCount; ++n) {
        const int j = fromPath.sourceIndex[size_t(n)];
        if (j < 0 || double(fromSeed.distanceMm[size_t(towardFarEnd[size_t(j)])]) > double(seedRadius) + 5.0)
            continue;
        if (otherEnd < 0 || fromPath.distanceMm[size_t(n)] > fromPath.distanceMm[size_t(otherEnd)])
            otherEnd = n;
    }
    // The whole centre line, end to end, and where the seed sits on it.
    std::vector<int32_t> centreLine;
    int seedPosition = 0;
    if (otherEnd >= 0 && double(fromPath.distanceMm[size_t(otherEnd)]) >= std::max(double(seedRadius), 10.0)) {
        const std::vector<int32_t> backPath = extractPath(fromPath, otherEnd);
        const int joinAt = fromPath.sourceIndex[size_t(otherEnd)];
        for (size_t i = backPath.size(); i-- > 1;)
            centreLine.push_back(backPath[i]);
        centreLine.insert(centreLine.end(), towardFarEnd.begin() + joinAt, towardFarEnd.end());
        seedPosition = int(backPath.size()) - 1;
    } else {
        centreLine = towardFarEnd;
        seedPosition = 0;
    }
    if (centreLine.size() < 2)
        return failed(kTooShort);

    // Division search: for each centre-line node, the deepest node whose nearest centre-line node
    // it is; a side branch starts where that node lies far from the whole line.
    const int lineLength = int(centreLine.size());
    PathTree fromLine;
    if (!lumen.shortestPathTree(centreLine, fromLine, stop))
        return failed(render::stoppedWorkText());
    std::vector<int32_t> deepest(size_t(lineLength), -1);
    for (int n = 0; n < nodeCount; ++n) {
        const int j = fromLine.sourceIndex[size_t(n)];
        if (j < 0)
            continue;
        int32_t& deepestOfJ = deepest[size_t(j)];
        if (deepestOfJ < 0 || fromLine.distanceMm[size_t(n)] > fromLine.distanceMm[size_t(deepestOfJ)])
            deepestOfJ = n;
    }
    std::vector<Point> linePoints(static_cast<size_t>(lineLength));
    for (int j = 0; j < lineLength; ++j)
        linePoints[size_t(j)] = lumen.nodePosition(centreLine[size_t(j)], volume);
    const auto sideBranch = [&](int j) {
        const int32_t deepNode = deepest[size_t(j)];
        if (deepNode < 0)
            return false;
        const double radius = lumen.radiusMm[size_t(centreLine[size_t(j)])];
        const double reach = radius + std::max(1.5 * radius, 15.0);
        if (double(fromLine.distanceMm[size_t(deepNode)]) < reach)
            return false;
        const Point deepPosition = lumen.nodePosition(deepNode, volume);
        for (const Point& q : linePoints)
            if (distance(deepPosition, q) < reach)
                return false;
        return true;
    };
    int division = -1;
    for (int j = std::max(seedPosition, 1); j <= lineLength - 2 && division < 0; ++j)
        if (sideBranch(j))
            division = j;
    if (division < 0 && !directionUsed)
        for (int j = std::min(lineLength - 2, seedPosition - 1); j >= 1 && division < 0; --j)
            if (sideBranch(j))
                division = j;
    if (division >= 0 && lineLength > 2) {
        // Near the first division found, the one with the deepest side branch wins.
        std::vector<double> arcLength(size_t(lineLength), 0.0);
        for (int j = 1; j < lineLength; ++j)
            arcLength[size_t(j)] = arcLength[size_t(j) - 1] + distance(linePoints[size_t(j)], linePoints[size_t(j) - 1]);
        const int firstDivision = division;
        const double window = std::max(double(lumen.radiusMm[size_t(centreLine[size_t(firstDivision)])]), 5.0) + 5.0;
        for (int j = 1; j <= lineLength - 2; ++j) {
            if (std::abs(arcLength[size_t(j)] - arcLength[size_t(firstDivision)]) > window || !sideBranch(j))
                continue;
            if (fromLine.distanceMm[size_t(deepest[size_t(j)])]
                > fromLine.distanceMm[size_t(deepest[size_t(division)])])
                division = j;
        }
    }

    // About 4 mm of smoothing. Cells are as small as the file's spacing makes them: the bound only
    // keeps the window count representable, far beyond any path's length.
    TraceContext ctx{volume, lumen, 1};
    const double largestCell = std::max({lumen.cellMmX, lumen.cellMmY, lumen.cellMmZ});
    const double window = std::round(4.0 / largestCell);
    ctx.smoothingWindow = window >= 1.0 ? int(std::min(window, 1e8)) : 1;

    AirwayPathResult result;
    const auto wholePath = [&]() {
        result.path = resamplePolyline(
            smoothPolyline(nodesToPoints(lumen, volume, centreLine, 0), ctx.smoothingWindow, 1), 2.0,
            seedPosition, result.startIndex);
    };
    if (division < 0) {
        wholePath();
        // Behind a seed clicked looking along the lumen the line may still divide.
        std::vector<int> line(static_cast<size_t>(lineLength));
        for (int j = 0; j < lineLength; ++j)
            line[size_t(j)] = j;
        result.junctions = placeJunctions(findLineJunctions(lumen, volume, fromLine, centreLine, line), 0,
                                          lineLength - 1, result.path);
    } else {
        const int32_t sideEnd = deepest[size_t(division)];
        if (division < seedPosition) {
            std::reverse(centreLine.begin(), centreLine.end());
            division = lineLength - 1 - division;
            seedPosition = lineLength - 1 - seedPosition;
        }
        const std::vector<int32_t> trunk(centreLine.begin(), centreLine.begin() + division + 1);
        const std::vector<int32_t> continuation(centreLine.begin() + division, centreLine.end());
        const std::vector<int32_t> side = extractPath(fromLine, sideEnd);
        const Polyline trunkLine = smoothPolyline(nodesToPoints(lumen, volume, trunk, 0), ctx.smoothingWindow, 1);
        result.path = resamplePolyline(trunkLine, 2.0, seedPosition, result.startIndex);
        const Polyline ahead = buildBranchPolyline(ctx, trunkLine, continuation);
        const Polyline aside = buildBranchPolyline(ctx, trunkLine, side);
        if (!ahead.isEmpty() && !aside.isEmpty()) {
            result.hasFork = true;
            const Point& aheadProbe = ahead[std::min<int>(ahead.size() - 1, 7)];
            const Point& asideProbe = aside[std::min<int>(aside.size() - 1, 7)];
            // Patient x grows toward the patient's left.
            const bool aheadIsLeft = aheadProbe[0] >= asideProbe[0];
            result.leftBranch = aheadIsLeft ? ahead : aside;
            result.rightBranch = aheadIsLeft ? aside : ahead;
            // Further divisions on either branch (and on the trunk behind the seed): the whole of
            // what may be flown claims its own air, so the fork itself is no division here.
            std::vector<int32_t> sources = centreLine;
            sources.insert(sources.end(), side.begin() + 1, side.end());
            PathTree fromBoth;
            if (!lumen.shortestPathTree(sources, fromBoth, stop))
                return failed(render::stoppedWorkText());
            std::vector<int> line(static_cast<size_t>(lineLength)), sideLine{division};
            for (int j = 0; j < lineLength; ++j)
                line[size_t(j)] = j;
            for (int j = lineLength; j < int(sources.size()); ++j)
                sideLine.push_back(j);
            const std::vector<LineJunction> onLine = findLineJunctions(lumen, volume, fromBoth, sources, line);
            const std::vector<LineJunction> onSide = findLineJunctions(lumen, volume, fromBoth, sources, sideLine);
            result.junctions = placeJunctions(onLine, 0, division - 1, result.path);
            const QList<AirwayJunction> aheadJunctions = placeJunctions(onLine, division + 1, lineLength - 1, ahead);
            const QList<AirwayJunction> asideJunctions = placeJunctions(onSide, 1, int(sideLine.size()) - 1, aside);
            result.leftJunctions = aheadIsLeft ? aheadJunctions : asideJunctions;
            result.rightJunctions = aheadIsLeft ? asideJunctions : aheadJunctions;
        } else {
            wholePath();
        }
    }
    if (result.path.size() > 1) {
        result.ok = true;
    } else {
        result.ok = false;
        result.error = kTooShort;
        result.hasFork = false;
        result.leftBranch.clear();
        result.rightBranch.clear();
        result.junctions.clear();
        result.leftJunctions.clear();
        result.rightJunctions.clear();
    }
    return result;
}

// Flood within slice z through voxels below -500 HU; true when it touches the slice border.
bool airReachesSliceBorder(const LumenVolume& volume, int x, int y, int z)
{
    const int width = volume.width, height = volume.height;
    if (x < 0 || y < 0 || z < 0 || x >= width || y >= height || z >= volume.depth)
        return false;
    const auto onBorder = [&](int px, int py) {
        return px == 0 || py == 0 || px == width - 1 || py == height - 1;
    };
    if (onBorder(x, y))
        return true;
    std::vector<uint8_t> taken(size_t(width) * size_t(height), 0);
    std::vector<int> stack{x + width * y};
    taken[size_t(x + width * y)] = 1;
    return volume.withStorage([&](const auto* data, int offset) {
        const auto* slice = data + size_t(width) * size_t(height) * size_t(z);
        return render::voxel::floodSlice(width, height, taken.data(), stack,
            [&](int px, int py) {
                return render::voxelValue(slice[size_t(px) + size_t(width) * size_t(py)], offset) < -500.0f;
            },
            onBorder);
    });
}

struct SeedCandidate {
    Point position;
    double score;
};

// Air beyond the tip: rays in a cone of up to 80 degrees around `heading`, 4 to 50 mm long,
// each giving its first air voxel that belongs to no graph used so far.
std::vector<Point> findExtensionSeeds(const LumenVolume& volume,
                                      const std::vector<std::shared_ptr<Graph>>& usedGraphs,
                                      const Point& tip, const Point& heading, int maxCount)
{
    using render::voxel::cross;
    const Point helper = std::abs(heading[0]) < 0.9 ? Point{1.0, 0.0, 0.0} : Point{0.0, 1.0, 0.0};
    Point across = cross(heading, helper);
    const double acrossLength = render::voxel::length(across);
    if (acrossLength < 1e-9)
        return {};
    across = {across[0] / acrossLength, across[1] / acrossLength, across[2] / acrossLength};
    const Point acrossToo = cross(heading, across);

    struct Direction {
        Point dir;
        double cosine;
    };
    std::vector<Direction> directions{{heading, 1.0}};
    const double pi = std::acos(-1.0);
    for (int deg = 10; deg <= 80; deg += 10) {
        const double theta = deg * pi / 180.0;
        const int n = std::max(6, int(deg / 2.5));
        for (int i = 0; i < n; ++i) {
            const double phi = i * 2.0 * pi / n;
            const double sine = std::sin(theta), cosine = std::cos(theta);
            Point dir;
            for (int a = 0; a < 3; ++a)
                dir[size_t(a)] = (std::sin(phi) * acrossToo[size_t(a)] + std::cos(phi) * across[size_t(a)]) * sine
                    + cosine * heading[size_t(a)];
            directions.push_back({dir, cosine});
        }
    }

    const int width = volume.width, height = volume.height, depth = volume.depth;
    std::vector<SeedCandidate> candidates;
    for (const Direction& ray : directions) {
        for (double along = 4.0; along <= 50.0; along += 1.5) {
            const Point q{tip[0] + along * ray.dir[0], tip[1] + along * ray.dir[1], tip[2] + along * ray.dir[2]};
            double vx, vy, vz;
            if (!volume.physicalToVoxel(q[0], q[1], q[2], vx, vy, vz))
                break;
            if (!(std::abs(vx) < 1e9 && std::abs(vy) < 1e9 && std::abs(vz) < 1e9))
                break;
            const long x = std::lround(vx), y = std::lround(vy), z = std::lround(vz);
            if (x < 1 || x > width - 2 || y < 1 || y > height - 2 || z < 1 || z > depth - 2)
                break;
            if (!(neighbourhoodMean(volume, int(x), int(y), int(z)) < -900.0f))
                continue;
            bool inUsed = false;
            for (const auto& used : usedGraphs)
                if (used && used->containsVoxel(int(x), int(y), int(z))) {
                    inUsed = true;
                    break;
                }
            if (inUsed)
                continue;
            candidates.push_back({q, ((1.0 - ray.cosine) * 1.5 + 1.0) * along});
            break;
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const SeedCandidate& l, const SeedCandidate& r) { return l.score < r.score; });

    std::vector<Point> kept, refused;
    const auto near = [](const std::vector<Point>& list, const Point& p) {
        for (const Point& q : list)
            if (distance(p, q) < 10.0)
                return true;
        return false;
    };
    for (const SeedCandidate& candidate : candidates) {
        if (int(kept.size()) >= maxCount)
            break;
        if (near(kept, candidate.position) || near(refused, candidate.position))
            continue;
        double vx, vy, vz;
        if (!volume.physicalToVoxel(candidate.position[0], candidate.position[1], candidate.position[2], vx, vy, vz))
            continue;
        if (airReachesSliceBorder(volume, int(std::lround(vx)), int(std::lround(vy)),
                                  int(std::lround(vz))))
            refused.push_back(candidate.position); // its air belongs to the outside of the body
        else
            kept.push_back(candidate.position);
    }
    return kept;
}

// Joins further air segments beyond one end of the path; returns how many were joined.
int extendPathEnd(const LumenVolume& volume, Polyline& path, bool atEnd,
                  std::vector<std::shared_ptr<Graph>>& usedGraphs, const PathBuildStop& stop)
{
    int joined = 0;
    while (joined < 6 && !render::workStopped() && !(stop && stop())) {
        const int n = path.size();
        if (n < 2)
            break;
        const Point tip = atEnd ? path.last() : path.first();
        // Points counted from the tip inwards.
        const auto pointAt = [&](int i) { return atEnd ? path[n - 1 - i] : path[i]; };
        // The heading at the tip: from the point about 25 mm in to the one about 8 mm in.
        int nearIndex = n - 1, farIndex = n - 1;
        bool haveNear = false;
        double walked = 0.0;
        for (int i = 1; i < n; ++i) {
            walked += distance(pointAt(i - 1), pointAt(i));
            if (!haveNear && walked >= 8.0) {
                nearIndex = i;
                haveNear = true;
            }
            if (walked >= 25.0) {
                farIndex = i;
                break;
            }
        }
        const Point nearPoint = pointAt(nearIndex), farPoint = pointAt(farIndex);
        const double span = distance(nearPoint, farPoint);
        if (span < 1e-6)
            break;
        const Point heading{(nearPoint[0] - farPoint[0]) / span, (nearPoint[1] - farPoint[1]) / span,
                            (nearPoint[2] - farPoint[2]) / span};

        const std::vector<Point> candidates = findExtensionSeeds(volume, usedGraphs, tip, heading, 6);
        AirwayPathResult accepted;
        std::shared_ptr<Graph> acceptedGraph;
        for (const Point& candidate : candidates) {
            std::shared_ptr<Graph> candidateGraph;
            AirwayPathResult trace = traceWithGraph(volume, candidate, std::nullopt, &candidateGraph, stop);
            if (trace.ok && trace.path.size() > 1 && candidateGraph && candidateGraph->airVolumeMl >= 2.0) {
                accepted = std::move(trace);
                acceptedGraph = std::move(candidateGraph);
                break;
            }
        }
        if (!acceptedGraph)
            break;
        // The new segment, running away from the tip.
        Polyline segment = accepted.path;
        if (distance(segment.first(), tip) > distance(segment.last(), tip))
            segment = reversed(segment);
        if (segment.size() < 2 || polylineLength(segment) < 20.0)
            break;
        bool turnsBack = false;
        for (const Point& p : path)
            if (distance(p, segment.last()) < 30.0) {
                turnsBack = true;
                break;
            }
        if (turnsBack)
            break;

        // Straight bridge points about 2 mm apart across the collapsed gap; the gap is bounded by
        // the volume, but a file's spacing may make that any number of millimetres.
        Polyline bridge;
        const Point& entry = segment.first();
        const double gap = distance(entry, tip);
        const double pieces = std::min(std::floor(0.5 * gap), kMaxPathPoints);
        const long bridgePieces = pieces >= 2.0 ? long(pieces) : 0;
        for (long i = 1; i <= bridgePieces - 1; ++i) {
            const double t = double(i) / double(bridgePieces);
            bridge.append({tip[0] + (entry[0] - tip[0]) * t, tip[1] + (entry[1] - tip[1]) * t,
                           tip[2] + (entry[2] - tip[2]) * t});
        }
        if (atEnd) {
            path.append(bridge);
            path.append(segment);
        } else {
            Polyline joinedPath = reversed(segment);
            joinedPath.append(reversed(bridge));
            joinedPath.append(path);
            path = std::move(joinedPath);
        }
        usedGraphs.push_back(std::move(acceptedGraph));
        ++joined;
    }
    return joined;
}

} // namespace

AirwayPathResult traceAirwayPath(const LumenVolume& volume, const std::array<double, 3>& seed,
                                 const std::optional<std::array<double, 3>>& preferredDirection,
                                 const PathBuildStop& stop)
{
    return traceWithGraph(volume, seed, preferredDirection, nullptr, stop);
}

AirwayPathResult traceAirwayPath(const render::FusionVolume& volume, const std::array<double, 3>& seed,
                                 const std::optional<std::array<double, 3>>& preferredDirection,
                                 const PathBuildStop& stop)
{
    return traceWithGraph(LumenVolume::fromFusion(volume), seed, preferredDirection, nullptr, stop);
}

AirwayPathResult traceAirwayPath(const render::MprVolume& volume, const std::array<double, 3>& seed,
                                 const std::optional<std::array<double, 3>>& preferredDirection,
                                 const PathBuildStop& stop)
{
    return traceWithGraph(LumenVolume::fromMpr(volume), seed, preferredDirection, nullptr, stop);
}

AirwayPathResult buildEndoscopyPath(const LumenVolume& volume, const std::array<double, 3>& seed,
                                    const std::optional<std::array<double, 3>>& preferredDirection,
                                    const PathBuildStop& stop)
{
    std::shared_ptr<Graph> clickedGraph;
    AirwayPathResult result = traceWithGraph(volume, seed, preferredDirection, &clickedGraph, stop);
    if (!result.ok || result.hasFork)
        return result;
    if (!clickedGraph || clickedGraph->airVolumeMl < 80.0)
        return result;
    std::vector<std::shared_ptr<Graph>> usedGraphs{clickedGraph};
    Polyline extended = result.path;
    const int joinedAtEnd = extendPathEnd(volume, extended, true, usedGraphs, stop);
    const int sizeBeforeStart = extended.size();
    const int joinedAtStart = extendPathEnd(volume, extended, false, usedGraphs, stop);
    if (render::workStopped() || (stop && stop()))
        return failed(render::stoppedWorkText());
    const int addedAtStart = extended.size() - sizeBeforeStart;
    // The traces of the extension left other graphs in the cache; a following click in the
    // clicked segment should find its own graph again.
    storeAirwayGraph(volume, clickedGraph);
    if (joinedAtEnd + joinedAtStart > 0) {
        result.path = std::move(extended);
        result.startIndex += addedAtStart;
        for (AirwayJunction& j : result.junctions)
            j.index += addedAtStart;
        result.bridgedSegments = joinedAtEnd + joinedAtStart;
    }
    return result;
}

AirwayPathResult buildEndoscopyPath(const render::FusionVolume& volume, const std::array<double, 3>& seed,
                                    const std::optional<std::array<double, 3>>& preferredDirection,
                                    const PathBuildStop& stop)
{
    return buildEndoscopyPath(LumenVolume::fromFusion(volume), seed, preferredDirection, stop);
}

AirwayPathResult buildEndoscopyPath(const render::MprVolume& volume, const std::array<double, 3>& seed,
                                    const std::optional<std::array<double, 3>>& preferredDirection,
                                    const PathBuildStop& stop)
{
    return buildEndoscopyPath(LumenVolume::fromMpr(volume), seed, preferredDirection, stop);
}

} // namespace analysis
