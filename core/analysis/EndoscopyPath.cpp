#include "analysis/EndoscopyPath.h"

#include "analysis/AirwayLumenGraph.h"
#include "render/FusionVolume.h"
#include "render/MprVolume.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace render {

namespace {

using Point = std::array<double, 3>;
using Polyline = QList<Point>;

const QString kTooShort =
    QStringLiteral("Не удалось построить путь — просвет слишком короткий в этой точке");

double distance(const Point& a, const Point& b)
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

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

// Moving average over 2X+1 points, four passes; points before `first` and the last one stay.
Polyline smoothPolyline(const Polyline& points, int X, int first)
{
    const int n = points.size();
    if (n < 3 || X < 1)
        return points;
    Polyline current = points;
    for (int pass = 0; pass < 4; ++pass) {
        Polyline next = current;
        for (int i = std::max(first, 1); i <= n - 2; ++i) {
            const int lo = std::max(i - X, 0), hi = std::min(i + X, n - 1);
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
    std::vector<double> a(size_t(n), 0.0);
    for (int i = 1; i < n; ++i)
        a[size_t(i)] = a[size_t(i) - 1] + distance(points[i - 1], points[i]);
    const double total = a[size_t(n) - 1];
    if (total < 1e-6) {
        mappedIndex = 0;
        return Polyline{points.first()};
    }
    const long m = long(std::ceil(total / step));
    const long intervals = m + 1 > 2 ? m : 1;
    Polyline out;
    out.reserve(int(intervals + 1));
    int j = 0;
    for (long q = 0; q <= intervals; ++q) {
        const double e = double(q) * total / double(intervals);
        while (j + 2 < n && e > a[size_t(j) + 1])
            ++j;
        const double len = a[size_t(j) + 1] - a[size_t(j)];
        const double t = len > 1e-9 ? std::clamp((e - a[size_t(j)]) / len, 0.0, 1.0) : 0.0;
        const Point& p = points[j];
        const Point& r = points[j + 1];
        out.append({p[0] + t * (r[0] - p[0]), p[1] + t * (r[1] - p[1]), p[2] + t * (r[2] - p[2])});
    }
    const double at = a[size_t(std::clamp(index, 0, n - 1))];
    mappedIndex = int(std::clamp<long>(std::lround(at / total * double(intervals)), 0, intervals));
    return out;
}

struct TraceContext {
    const LumenVolume& volume;
    const Graph& graph;
    int X = 1;
};

// A branch beyond the division: smoothed with its window reaching back into the trunk, then
// resampled from the division on; the division point itself is dropped.
Polyline buildBranchPolyline(const TraceContext& ctx, const Polyline& trunk,
                             const std::vector<int32_t>& nodes)
{
    if (trunk.isEmpty())
        return {};
    const int a = std::min(2 * ctx.X, int(trunk.size()) - 1);
    Polyline q = trunk.mid(trunk.size() - (a + 1));
    q.append(nodesToPoints(ctx.graph, ctx.volume, nodes, 1));
    q = smoothPolyline(q, ctx.X, a + 1);
    Polyline tail{trunk.last()};
    tail.append(q.mid(a + 1));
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
                                std::shared_ptr<Graph>* usedGraph)
{
    if (usedGraph)
        usedGraph->reset();
    if (volume.width < 1 || volume.height < 1 || volume.depth < 1 || !volume.hasVoxels())
        return failed(QStringLiteral("Объём не построен"));
    const int W = volume.width, H = volume.height, D = volume.depth;
    double fx = 0.0, fy = 0.0, fz = 0.0;
    if (!volume.physicalToVoxel(seed[0], seed[1], seed[2], fx, fy, fz))
        return failed(QStringLiteral("Не удалось определить положение точки в объёме"));
    const auto inRange = [](double v, int size) { return v > -0.5 && v < double(size) - 0.5; };
    if (!inRange(fx, W) || !inRange(fy, H) || !inRange(fz, D))
        return failed(QStringLiteral("Точка вне объёма"));
    const int x0 = int(std::lround(fx)), y0 = int(std::lround(fy)), z0 = int(std::lround(fz));
    if (x0 < 0 || y0 < 0 || z0 < 0 || x0 >= W || y0 >= H || z0 >= D)
        return failed(QStringLiteral("Точка вне объёма"));
    const double sx = volume.spacing[0], sy = volume.spacing[1], sz = volume.spacing[2];

    int start = -1;
    std::shared_ptr<Graph> graph = cachedAirwayGraphWithNode(volume, x0, y0, z0, start);
    if (!graph) {
        std::vector<uint8_t> mask(volume.voxelCount, MaskUnvisited);
        markOutsideBodyAir(volume, mask);

        const int ex = std::max(1, int(6.0 / sx)), ey = std::max(1, int(6.0 / sy)),
                  ez = std::max(1, int(6.0 / sz));
        bool found = false;
        float bestScore = 0.0f;
        size_t bestIndex = 0;
        for (int dz = -ez; dz <= ez; ++dz)
            for (int dy = -ey; dy <= ey; ++dy)
                for (int dx = -ex; dx <= ex; ++dx) {
                    const int x = x0 + dx, y = y0 + dy, z = z0 + dz;
                    if (x < 1 || x > W - 2 || y < 1 || y > H - 2 || z < 0 || z > D - 1)
                        continue;
                    const double d = std::sqrt((dx * sx) * (dx * sx) + (dy * sy) * (dy * sy)
                                               + (dz * sz) * (dz * sz));
                    if (d > 6.0)
                        continue;
                    const size_t idx = volume.index(x, y, z);
                    if (mask[idx] == MaskOutsideBody)
                        continue;
                    const float m = neighbourhoodMean(volume, x, y, z);
                    if (!(m < -650.0f))
                        continue;
                    const float score = m + 10.0f * float(d);
                    if (!found || score < bestScore) {
                        found = true;
                        bestScore = score;
                        bestIndex = idx;
                    }
                }
        if (!found) {
            if (mask[volume.index(x0, y0, z0)] == MaskOutsideBody)
                return failed(QStringLiteral(
                    "Точка снаружи тела. Кликните внутри просвета кишки или бронха."));
            return failed(QStringLiteral("Кликните внутри воздушного просвета (толстая кишка или "
                                         "бронх) — в этой точке плотность не соответствует воздуху"));
        }

        AirRegion region = growAirRegion(volume, bestIndex, mask);
        mask = std::vector<uint8_t>();
        if (!region.ok)
            return failed(region.error);

        auto built = std::make_shared<Graph>();
        QString error;
        if (!buildLumenGraph(volume, region.voxelIndices, bestIndex, *built, start, &error))
            return failed(error);
        built->airVolumeMl = double(region.voxelIndices.size()) * sx * sy * sz / 1000.0;
        region = AirRegion();
        if (built->nodeCount() < 4)
            return failed(QStringLiteral(
                "Воздушный просвет в этой точке слишком мал, чтобы построить путь."));
        storeAirwayGraph(volume, built);
        graph = std::move(built);
        start = 0;
    }
    if (usedGraph)
        *usedGraph = graph;
    const Graph& g = *graph;
    const int nodeCount = g.nodeCount();

    PathTree t1;
    g.shortestPathTree({start}, t1);
    const float r0 = g.radiusMm[size_t(start)];

    // Far end b.
    int b = -1;
    bool directionUsed = false;
    if (preferredDirection) {
        const Point& dir = *preferredDirection;
        const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        if (len > 1e-6) {
            const Point u{dir[0] / len, dir[1] / len, dir[2] / len};
            const Point p0 = g.nodePosition(start, volume);
            const double nearZone = std::max(1.5 * double(r0), 6.0);
            std::vector<int32_t> order(static_cast<size_t>(nodeCount));
            for (int n = 0; n < nodeCount; ++n)
                order[size_t(n)] = n;
            std::stable_sort(order.begin(), order.end(), [&](int32_t l, int32_t r) {
                return t1.distanceMm[size_t(l)] < t1.distanceMm[size_t(r)];
            });
            std::vector<int32_t> group(size_t(nodeCount), -1);
            for (const int32_t n : order) {
                const int32_t parent = t1.parent[size_t(n)];
                if (parent < 0 || double(t1.distanceMm[size_t(n)]) <= nearZone)
                    group[size_t(n)] = n;
                else
                    group[size_t(n)] = group[size_t(parent)];
            }
            // 0 unjudged, 1 qualifies, 2 does not.
            std::vector<uint8_t> verdict(size_t(nodeCount), 0);
            const auto qualifies = [&](int32_t grp) {
                if (grp < 0)
                    return false;
                uint8_t& v = verdict[size_t(grp)];
                if (v == 0) {
                    const Point p = g.nodePosition(grp, volume);
                    const Point d{p[0] - p0[0], p[1] - p0[1], p[2] - p0[2]};
                    const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                    const double along = u[0] * d[0] + u[1] * d[1] + u[2] * d[2];
                    v = (dl > 0.001 && along >= 0.5 * dl) ? 1 : 2;
                }
                return v == 1;
            };
            for (int n = 0; n < nodeCount; ++n) {
                if (t1.parent[size_t(n)] < 0 || !qualifies(group[size_t(n)]))
                    continue;
                if (b < 0 || t1.distanceMm[size_t(n)] > t1.distanceMm[size_t(b)])
                    b = n;
            }
            directionUsed = b >= 0;
        }
    }
    if (b < 0) {
        b = start;
        for (int n = 0; n < nodeCount; ++n)
            if (t1.parent[size_t(n)] >= 0 && t1.distanceMm[size_t(n)] > t1.distanceMm[size_t(b)])
                b = n;
    }
    const std::vector<int32_t> P = extractPath(t1, b);

    // The other direction through the seed.
    PathTree t2;
    g.shortestPathTree(P, t2);
    int a = -1;
    for (int n = 0; n < nodeCount; ++n) {
        const int j = t2.sourceIndex[size_t(n)];
        if (j < 0 || double(t1.distanceMm[size_t(P[size_t(j)])]) > double(r0) + 5.0)
            continue;
        if (a < 0 || t2.distanceMm[size_t(n)] > t2.distanceMm[size_t(a)])
            a = n;
    }
    std::vector<int32_t> V;
    int k = 0;
    if (a >= 0 && double(t2.distanceMm[size_t(a)]) >= std::max(double(r0), 10.0)) {
        const std::vector<int32_t> Q = extractPath(t2, a);
        const int j = t2.sourceIndex[size_t(a)];
        for (size_t i = Q.size(); i-- > 1;)
            V.push_back(Q[i]);
        V.insert(V.end(), P.begin() + j, P.end());
        k = int(Q.size()) - 1;
    } else {
        V = P;
        k = 0;
    }
    if (V.size() < 2)
        return failed(kTooShort);

    // Division search.
    const int nV = int(V.size());
    PathTree t3;
    g.shortestPathTree(V, t3);
    std::vector<int32_t> deepest(size_t(nV), -1);
    for (int n = 0; n < nodeCount; ++n) {
        const int j = t3.sourceIndex[size_t(n)];
        if (j < 0)
            continue;
        int32_t& dj = deepest[size_t(j)];
        if (dj < 0 || t3.distanceMm[size_t(n)] > t3.distanceMm[size_t(dj)])
            dj = n;
    }
    std::vector<Point> pts(static_cast<size_t>(nV));
    for (int j = 0; j < nV; ++j)
        pts[size_t(j)] = g.nodePosition(V[size_t(j)], volume);
    const auto sideBranch = [&](int j) {
        const int32_t dn = deepest[size_t(j)];
        if (dn < 0)
            return false;
        const double r = g.radiusMm[size_t(V[size_t(j)])];
        const double c = r + std::max(1.5 * r, 15.0);
        if (double(t3.distanceMm[size_t(dn)]) < c)
            return false;
        const Point p = g.nodePosition(dn, volume);
        for (const Point& q : pts)
            if (distance(p, q) < c)
                return false;
        return true;
    };
    int f = -1;
    for (int j = std::max(k, 1); j <= nV - 2 && f < 0; ++j)
        if (sideBranch(j))
            f = j;
    if (f < 0 && !directionUsed)
        for (int j = std::min(nV - 2, k - 1); j >= 1 && f < 0; --j)
            if (sideBranch(j))
                f = j;
    if (f >= 0 && nV > 2) {
        std::vector<double> S(size_t(nV), 0.0);
        for (int j = 1; j < nV; ++j)
            S[size_t(j)] = S[size_t(j) - 1] + distance(pts[size_t(j)], pts[size_t(j) - 1]);
        const int f0 = f;
        const double w = std::max(double(g.radiusMm[size_t(V[size_t(f0)])]), 5.0) + 5.0;
        for (int j = 1; j <= nV - 2; ++j) {
            if (std::abs(S[size_t(j)] - S[size_t(f0)]) > w || !sideBranch(j))
                continue;
            if (t3.distanceMm[size_t(deepest[size_t(j)])] > t3.distanceMm[size_t(deepest[size_t(f)])])
                f = j;
        }
    }

    TraceContext ctx{volume, g, 1};
    ctx.X = std::max(1, int(std::lround(4.0 / std::max({g.cellMmX, g.cellMmY, g.cellMmZ}))));

    AirwayPathResult result;
    const auto wholePath = [&]() {
        result.path = resamplePolyline(smoothPolyline(nodesToPoints(g, volume, V, 0), ctx.X, 1),
                                       2.0, k, result.startIndex);
    };
    if (f < 0) {
        wholePath();
    } else {
        const int32_t sideEnd = deepest[size_t(f)];
        if (f < k) {
            std::reverse(V.begin(), V.end());
            f = nV - 1 - f;
            k = nV - 1 - k;
        }
        const std::vector<int32_t> trunk(V.begin(), V.begin() + f + 1);
        const std::vector<int32_t> continuation(V.begin() + f, V.end());
        const std::vector<int32_t> side = extractPath(t3, sideEnd);
        const Polyline T = smoothPolyline(nodesToPoints(g, volume, trunk, 0), ctx.X, 1);
        result.path = resamplePolyline(T, 2.0, k, result.startIndex);
        const Polyline L1 = buildBranchPolyline(ctx, T, continuation);
        const Polyline L2 = buildBranchPolyline(ctx, T, side);
        if (!L1.isEmpty() && !L2.isEmpty()) {
            result.hasFork = true;
            const Point& c1 = L1[std::min<int>(L1.size() - 1, 7)];
            const Point& c2 = L2[std::min<int>(L2.size() - 1, 7)];
            // Patient x grows toward the patient's left.
            result.leftBranch = c1[0] >= c2[0] ? L1 : L2;
            result.rightBranch = c1[0] >= c2[0] ? L2 : L1;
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
    }
    return result;
}

// Flood within slice z through voxels below -500 HU; true when it touches the slice border.
bool airReachesSliceBorder(const LumenVolume& volume, int x, int y, int z)
{
    const int W = volume.width, H = volume.height;
    if (x < 0 || y < 0 || z < 0 || x >= W || y >= H || z >= volume.depth)
        return false;
    const auto onBorder = [&](int px, int py) {
        return px == 0 || py == 0 || px == W - 1 || py == H - 1;
    };
    if (onBorder(x, y))
        return true;
    std::vector<uint8_t> taken(size_t(W) * size_t(H), 0);
    std::vector<int> stack{x + W * y};
    taken[size_t(x + W * y)] = 1;
    const float* slice = volume.voxels + size_t(W) * size_t(H) * size_t(z);
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int px = p % W, py = p / W;
        const int nbrs[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
        for (const auto& nb : nbrs) {
            const size_t i = size_t(nb[0]) + size_t(W) * size_t(nb[1]);
            if (taken[i] || !(slice[i] < -500.0f))
                continue;
            taken[i] = 1;
            if (onBorder(nb[0], nb[1]))
                return true;
            stack.push_back(int(i));
        }
    }
    return false;
}

struct SeedCandidate {
    Point position;
    double score;
};

std::vector<Point> findExtensionSeeds(const LumenVolume& volume,
                                      const std::vector<std::shared_ptr<Graph>>& usedGraphs,
                                      const Point& tip, const Point& d, int maxCount)
{
    const auto cross = [](const Point& a, const Point& b) {
        return Point{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const Point h = std::abs(d[0]) < 0.9 ? Point{1.0, 0.0, 0.0} : Point{0.0, 1.0, 0.0};
    Point e1 = cross(d, h);
    const double e1l = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    if (e1l < 1e-9)
        return {};
    e1 = {e1[0] / e1l, e1[1] / e1l, e1[2] / e1l};
    const Point e2 = cross(d, e1);

    struct Direction {
        Point dir;
        double cosine;
    };
    std::vector<Direction> directions{{d, 1.0}};
    const double pi = std::acos(-1.0);
    for (int deg = 10; deg <= 80; deg += 10) {
        const double theta = deg * pi / 180.0;
        const int n = std::max(6, int(deg / 2.5));
        for (int i = 0; i < n; ++i) {
            const double phi = i * 2.0 * pi / n;
            const double s = std::sin(theta), c = std::cos(theta);
            Point dir;
            for (int a = 0; a < 3; ++a)
                dir[size_t(a)] = (std::sin(phi) * e2[size_t(a)] + std::cos(phi) * e1[size_t(a)]) * s
                    + c * d[size_t(a)];
            directions.push_back({dir, c});
        }
    }

    const int W = volume.width, H = volume.height, D = volume.depth;
    std::vector<SeedCandidate> candidates;
    for (const Direction& ray : directions) {
        for (double s = 4.0; s <= 50.0; s += 1.5) {
            const Point q{tip[0] + s * ray.dir[0], tip[1] + s * ray.dir[1], tip[2] + s * ray.dir[2]};
            double vx, vy, vz;
            if (!volume.physicalToVoxel(q[0], q[1], q[2], vx, vy, vz))
                break;
            if (!(std::abs(vx) < 1e9 && std::abs(vy) < 1e9 && std::abs(vz) < 1e9))
                break;
            const long x = std::lround(vx), y = std::lround(vy), z = std::lround(vz);
            if (x < 1 || x > W - 2 || y < 1 || y > H - 2 || z < 1 || z > D - 2)
                break;
            if (!(neighbourhoodMean(volume, int(x), int(y), int(z)) < -900.0f))
                continue;
            bool inUsed = false;
            for (const auto& g : usedGraphs)
                if (g && g->containsVoxel(int(x), int(y), int(z))) {
                    inUsed = true;
                    break;
                }
            if (inUsed)
                continue;
            candidates.push_back({q, ((1.0 - ray.cosine) * 1.5 + 1.0) * s});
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
    for (const SeedCandidate& c : candidates) {
        if (int(kept.size()) >= maxCount)
            break;
        if (near(kept, c.position) || near(refused, c.position))
            continue;
        double vx, vy, vz;
        if (!volume.physicalToVoxel(c.position[0], c.position[1], c.position[2], vx, vy, vz))
            continue;
        if (airReachesSliceBorder(volume, int(std::lround(vx)), int(std::lround(vy)),
                                  int(std::lround(vz))))
            refused.push_back(c.position); // its air belongs to the outside of the body
        else
            kept.push_back(c.position);
    }
    return kept;
}

// Joins further air segments beyond one end of the path; returns how many were joined.
int extendPathEnd(const LumenVolume& volume, Polyline& path, bool atEnd,
                  std::vector<std::shared_ptr<Graph>>& usedGraphs)
{
    int joined = 0;
    while (joined < 6) {
        const int n = path.size();
        if (n < 2)
            break;
        const Point tip = atEnd ? path.last() : path.first();
        const auto pointAt = [&](int i) { return atEnd ? path[n - 1 - i] : path[i]; };
        int ia = n - 1, ib = n - 1;
        bool haveA = false;
        double sum = 0.0;
        for (int i = 1; i < n; ++i) {
            sum += distance(pointAt(i - 1), pointAt(i));
            if (!haveA && sum >= 8.0) {
                ia = i;
                haveA = true;
            }
            if (sum >= 25.0) {
                ib = i;
                break;
            }
        }
        const Point A = pointAt(ia), B = pointAt(ib);
        const double ab = distance(A, B);
        if (ab < 1e-6)
            break;
        const Point dir{(A[0] - B[0]) / ab, (A[1] - B[1]) / ab, (A[2] - B[2]) / ab};

        const std::vector<Point> candidates = findExtensionSeeds(volume, usedGraphs, tip, dir, 6);
        AirwayPathResult accepted;
        std::shared_ptr<Graph> acceptedGraph;
        for (const Point& c : candidates) {
            std::shared_ptr<Graph> g;
            AirwayPathResult r = traceWithGraph(volume, c, std::nullopt, &g);
            if (r.ok && r.path.size() > 1 && g && g->airVolumeMl >= 2.0) {
                accepted = std::move(r);
                acceptedGraph = std::move(g);
                break;
            }
        }
        if (!acceptedGraph)
            break;
        Polyline N = accepted.path;
        if (distance(N.first(), tip) > distance(N.last(), tip))
            N = reversed(N);
        if (N.size() < 2 || polylineLength(N) < 20.0)
            break;
        bool turnsBack = false;
        for (const Point& p : path)
            if (distance(p, N.last()) < 30.0) {
                turnsBack = true;
                break;
            }
        if (turnsBack)
            break;

        Polyline bridge;
        const double gap = distance(N.first(), tip);
        const long m = long(0.5 * gap);
        if (m >= 2)
            for (long i = 1; i <= m - 1; ++i) {
                const double t = double(i) / double(m);
                bridge.append({tip[0] + (N.first()[0] - tip[0]) * t,
                               tip[1] + (N.first()[1] - tip[1]) * t,
                               tip[2] + (N.first()[2] - tip[2]) * t});
            }
        if (atEnd) {
            path.append(bridge);
            path.append(N);
        } else {
            Polyline joinedPath = reversed(N);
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
                                 const std::optional<std::array<double, 3>>& preferredDirection)
{
    return traceWithGraph(volume, seed, preferredDirection, nullptr);
}

AirwayPathResult traceAirwayPath(const FusionVolume& volume, const std::array<double, 3>& seed,
                                 const std::optional<std::array<double, 3>>& preferredDirection)
{
    return traceWithGraph(LumenVolume::fromFusion(volume), seed, preferredDirection, nullptr);
}

AirwayPathResult traceAirwayPath(const MprVolume& volume, const std::array<double, 3>& seed,
                                 const std::optional<std::array<double, 3>>& preferredDirection)
{
    return traceWithGraph(LumenVolume::fromMpr(volume), seed, preferredDirection, nullptr);
}

AirwayPathResult buildEndoscopyPath(const LumenVolume& volume, const std::array<double, 3>& seed,
                                    const std::optional<std::array<double, 3>>& preferredDirection)
{
    std::shared_ptr<Graph> g;
    AirwayPathResult result = traceWithGraph(volume, seed, preferredDirection, &g);
    if (!result.ok || result.hasFork)
        return result;
    if (!g || g->airVolumeMl < 80.0)
        return result;
    std::vector<std::shared_ptr<Graph>> usedGraphs{g};
    Polyline P = result.path;
    const int e1 = extendPathEnd(volume, P, true, usedGraphs);
    const int size1 = P.size();
    const int e2 = extendPathEnd(volume, P, false, usedGraphs);
    const int addedAtStart = P.size() - size1;
    // The traces of the extension left other graphs in the cache; a following click in the
    // clicked segment should find its own graph again.
    storeAirwayGraph(volume, g);
    if (e1 + e2 > 0) {
        result.path = std::move(P);
        result.startIndex += addedAtStart;
        result.bridgedSegments = e1 + e2;
    }
    return result;
}

AirwayPathResult buildEndoscopyPath(const FusionVolume& volume, const std::array<double, 3>& seed,
                                    const std::optional<std::array<double, 3>>& preferredDirection)
{
    return buildEndoscopyPath(LumenVolume::fromFusion(volume), seed, preferredDirection);
}

AirwayPathResult buildEndoscopyPath(const MprVolume& volume, const std::array<double, 3>& seed,
                                    const std::optional<std::array<double, 3>>& preferredDirection)
{
    return buildEndoscopyPath(LumenVolume::fromMpr(volume), seed, preferredDirection);
}

} // namespace render
