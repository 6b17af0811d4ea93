#include "analysis/AirwayLumenGraph.h"

#include "render/render.h"
#include "render/voxel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

// The coarse lumen graph built from an air region, its distance transform to the lumen wall and
// the shortest-path searches on it.

namespace render {

namespace {

const QString kNoLumenNearClick = QStringLiteral("Не удалось найти просвет рядом с точкой клика.");

// Squared distance transform of one sampled line (lower envelope of parabolas); values are
// extended by a wall sample before the first and after the last element.
struct LineTransform {
    std::vector<double> f, d, zs;
    std::vector<int> v;

    void run(float* values, int n, size_t stride, double step)
    {
        const int m = n + 2;
        f.assign(size_t(m), 0.0);
        d.assign(size_t(m), 0.0);
        v.assign(size_t(m), 0);
        zs.assign(size_t(m) + 1, 0.0);
        for (int i = 0; i < n; ++i)
            f[size_t(i) + 1] = double(values[size_t(i) * stride]);
        const double inf = std::numeric_limits<double>::infinity();
        int k = 0;
        v[0] = 0;
        zs[0] = -inf;
        zs[1] = inf;
        const auto intersect = [&](int q, int p) {
            const double pq = q * step, pp = p * step;
            return ((f[size_t(q)] + pq * pq) - (f[size_t(p)] + pp * pp)) / (2.0 * (pq - pp));
        };
        for (int q = 1; q < m; ++q) {
            double s = intersect(q, v[size_t(k)]);
            while (k > 0 && s <= zs[size_t(k)]) {
                --k;
                s = intersect(q, v[size_t(k)]);
            }
            ++k;
            v[size_t(k)] = q;
            zs[size_t(k)] = s;
            zs[size_t(k) + 1] = inf;
        }
        k = 0;
        for (int q = 0; q < m; ++q) {
            const double pq = q * step;
            while (zs[size_t(k) + 1] < pq)
                ++k;
            const double diff = pq - v[size_t(k)] * step;
            d[size_t(q)] = diff * diff + f[size_t(v[size_t(k)])];
        }
        for (int i = 0; i < n; ++i)
            values[size_t(i) * stride] = float(d[size_t(i) + 1]);
    }
};

} // namespace

bool buildLumenGraph(const LumenVolume& volume, const std::vector<uint64_t>& regionVoxels,
                     uint64_t seedIndex, Graph& graph, int& startNode, QString* error)
{
    const auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!volume.hasVoxels() || regionVoxels.empty() || seedIndex >= volume.voxelCount)
        return fail(kNoLumenNearClick);
    const int W = volume.width;
    const size_t plane = size_t(W) * size_t(volume.height);
    int minX = std::numeric_limits<int>::max(), minY = minX, minZ = minX;
    int maxX = -1, maxY = -1, maxZ = -1;
    for (const uint64_t idx : regionVoxels) {
        if (idx >= volume.voxelCount)
            return fail(kNoLumenNearClick);
        const int z = int(idx / plane);
        const size_t rest = size_t(idx % plane);
        const int y = int(rest / size_t(W)), x = int(rest % size_t(W));
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
        minZ = std::min(minZ, z), maxZ = std::max(maxZ, z);
    }
    const double sx = volume.spacing[0], sy = volume.spacing[1], sz = volume.spacing[2];
    if (!voxel::spacingUsable(sx) || !voxel::spacingUsable(sy) || !voxel::spacingUsable(sz))
        return fail(kNoLumenNearClick);

    // Grow the cells until the graph stays small enough to search quickly.
    double h = std::min({sx, sy, sz});
    int cx = 1, cy = 1, cz = 1, nx = 0, ny = 0, nz = 0;
    for (int guard = 0; guard < 10000; ++guard) {
        // Rounded before the clamp: a ratio of tiny and huge spacings may exceed any integer.
        cx = int(std::clamp(std::round(h / sx), 1.0, 6.0));
        cy = int(std::clamp(std::round(h / sy), 1.0, 6.0));
        cz = int(std::clamp(std::round(h / sz), 1.0, 6.0));
        nx = (maxX - minX + cx) / cx;
        ny = (maxY - minY + cy) / cy;
        nz = (maxZ - minZ + cz) / cz;
        const uint64_t nodeEstimate = uint64_t(regionVoxels.size()) / uint64_t(cx * cy * cz);
        const uint64_t cells = uint64_t(nx) * uint64_t(ny) * uint64_t(nz);
        if ((nodeEstimate <= 1500000 && cells <= 24000000) || (cx == 6 && cy == 6 && cz == 6))
            break;
        h *= 1.15;
    }
    graph.originX = minX;
    graph.originY = minY;
    graph.originZ = minZ;
    graph.cellX = cx;
    graph.cellY = cy;
    graph.cellZ = cz;
    graph.countX = nx;
    graph.countY = ny;
    graph.countZ = nz;
    graph.cellMmX = cx * sx;
    graph.cellMmY = cy * sy;
    graph.cellMmZ = cz * sz;
    const size_t cellCount = size_t(nx) * size_t(ny) * size_t(nz);
    const auto cellIndex = [&](int i, int j, int k) {
        return size_t(i) + size_t(nx) * (size_t(j) + size_t(ny) * size_t(k));
    };

    std::vector<uint8_t> occupancy(cellCount, 0);
    for (const uint64_t idx : regionVoxels) {
        const int z = int(idx / plane);
        const size_t rest = size_t(idx % plane);
        const int y = int(rest / size_t(W)), x = int(rest % size_t(W));
        uint8_t& c = occupancy[cellIndex((x - minX) / cx, (y - minY) / cy, (z - minZ) / cz)];
        if (c < 255)
            ++c;
    }
    const int occupiedAt = std::max(1, (cx * cy * cz + 3) / 4);

    const int seedZ = int(seedIndex / plane);
    const size_t seedRest = size_t(seedIndex % plane);
    const int seedY = int(seedRest / size_t(W)), seedX = int(seedRest % size_t(W));
    const int si = (seedX - minX) / cx, sj = (seedY - minY) / cy, sk = (seedZ - minZ) / cz;
    int bestCell = -1, bestD2 = std::numeric_limits<int>::max();
    for (int dz = -3; dz <= 3; ++dz)
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const int i = si + dx, j = sj + dy, k = sk + dz;
                if (i < 0 || j < 0 || k < 0 || i >= nx || j >= ny || k >= nz)
                    continue;
                const size_t c = cellIndex(i, j, k);
                if (occupancy[c] < occupiedAt)
                    continue;
                const int d2 = dx * dx + dy * dy + dz * dz;
                if (d2 < bestD2) {
                    bestD2 = d2;
                    bestCell = int(c);
                }
            }
    if (bestCell < 0)
        return fail(kNoLumenNearClick);

    graph.neighbours.clear();
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0 && dz == 0)
                    continue;
                NeighbourOffset o;
                o.dx = dx;
                o.dy = dy;
                o.dz = dz;
                o.stepMm = float(std::sqrt(std::pow(dx * graph.cellMmX, 2)
                                           + std::pow(dy * graph.cellMmY, 2)
                                           + std::pow(dz * graph.cellMmZ, 2)));
                graph.neighbours.push_back(o);
            }

    // Nodes: the occupied cells 26-connected to the start cell, numbered breadth-first.
    graph.cellToNode.assign(cellCount, -1);
    graph.nodeToCell.clear();
    graph.links.clear();
    graph.cellToNode[size_t(bestCell)] = 0;
    graph.nodeToCell.push_back(bestCell);
    for (size_t n = 0; n < graph.nodeToCell.size(); ++n) {
        const int c = graph.nodeToCell[n];
        const int i = c % nx, j = (c / nx) % ny, k = c / (nx * ny);
        uint32_t links = 0;
        for (size_t d = 0; d < graph.neighbours.size(); ++d) {
            const NeighbourOffset& o = graph.neighbours[d];
            const int ii = i + o.dx, jj = j + o.dy, kk = k + o.dz;
            if (ii < 0 || jj < 0 || kk < 0 || ii >= nx || jj >= ny || kk >= nz)
                continue;
            const size_t nc = cellIndex(ii, jj, kk);
            if (occupancy[nc] < occupiedAt)
                continue;
            links |= uint32_t(1) << d;
            if (graph.cellToNode[nc] >= 0)
                continue;
            graph.cellToNode[nc] = int32_t(graph.nodeToCell.size());
            graph.nodeToCell.push_back(int32_t(nc));
        }
        graph.links.push_back(links);
    }
    occupancy = std::vector<uint8_t>();

    // Squared distance in mm from every node cell to the nearest cell that is no node; the outside
    // of the grid counts as wall.
    std::vector<float> dist(cellCount, 0.0f);
    for (const int32_t c : graph.nodeToCell)
        dist[size_t(c)] = 1e30f;
    const auto pass = [&](int lines, int length, double step,
                          const std::function<size_t(int)>& lineStart, size_t stride) {
        parallelRows(lines, [&](int begin, int end) {
            LineTransform lt;
            for (int l = begin; l < end; ++l) {
                float* values = dist.data() + lineStart(l);
                bool any = false;
                for (int p = 0; p < length && !any; ++p)
                    any = values[size_t(p) * stride] != 0.0f;
                if (any)
                    lt.run(values, length, stride, step);
            }
        });
    };
    pass(ny * nz, nx, graph.cellMmX, [&](int l) { return size_t(l) * size_t(nx); }, 1);
    pass(nx * nz, ny, graph.cellMmY,
         [&](int l) { return size_t(l % nx) + size_t(nx) * size_t(ny) * size_t(l / nx); },
         size_t(nx));
    pass(nx * ny, nz, graph.cellMmZ, [&](int l) { return size_t(l); }, size_t(nx) * size_t(ny));

    const double hMin = std::min({graph.cellMmX, graph.cellMmY, graph.cellMmZ});
    const double halfSq = (hMin / 2.0) * (hMin / 2.0);
    const size_t nodes = graph.nodeToCell.size();
    graph.radiusMm.resize(nodes);
    graph.weight.resize(nodes);
    for (size_t n = 0; n < nodes; ++n) {
        const double value = double(dist[size_t(graph.nodeToCell[n])]);
        graph.radiusMm[n] = float(std::sqrt(value));
        graph.weight[n] = float(1.0 / (value + halfSq));
    }
    graph.airVolumeMl = 0.0;
    startNode = 0;

    // The neighbour lists, kept with the graph for every later search.
    graph.listAdjacentNodes();
    return true;
}

bool Graph::cellOf(int x, int y, int z, int& i, int& j, int& k) const
{
    if (cellX < 1 || cellY < 1 || cellZ < 1 || countX < 1 || countY < 1 || countZ < 1)
        return false;
    // Truncation toward zero, as the cell search around a voxel expects.
    i = (x - originX) / cellX;
    j = (y - originY) / cellY;
    k = (z - originZ) / cellZ;
    return true;
}

int Graph::findNearestNode(int x, int y, int z) const
{
    int i, j, k;
    if (!cellOf(x, y, z, i, j, k) || cellToNode.empty())
        return -1;
    int best = -1, bestD2 = std::numeric_limits<int>::max();
    for (int dz = -3; dz <= 3; ++dz)
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const int ii = i + dx, jj = j + dy, kk = k + dz;
                if (ii < 0 || jj < 0 || kk < 0 || ii >= countX || jj >= countY || kk >= countZ)
                    continue;
                const int node = cellToNode[size_t(ii) + size_t(countX) * (size_t(jj) + size_t(countY) * size_t(kk))];
                if (node < 0)
                    continue;
                const int d2 = dx * dx + dy * dy + dz * dz;
                if (d2 < bestD2) {
                    bestD2 = d2;
                    best = node;
                }
            }
    return best;
}

bool Graph::containsVoxel(int x, int y, int z) const
{
    int i, j, k;
    if (!cellOf(x, y, z, i, j, k) || cellToNode.empty())
        return false;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int ii = i + dx, jj = j + dy, kk = k + dz;
                if (ii < 0 || jj < 0 || kk < 0 || ii >= countX || jj >= countY || kk >= countZ)
                    continue;
                if (cellToNode[size_t(ii) + size_t(countX) * (size_t(jj) + size_t(countY) * size_t(kk))] >= 0)
                    return true;
            }
    return false;
}

std::array<double, 3> Graph::nodePosition(int node, const LumenVolume& volume) const
{
    if (node < 0 || node >= nodeCount())
        return {0.0, 0.0, 0.0};
    const int c = nodeToCell[size_t(node)];
    const int i = c % countX, j = (c / countX) % countY, k = c / (countX * countY);
    const double x = originX + double(cellX) * i + (cellX - 1) / 2.0;
    const double y = originY + double(cellY) * j + (cellY - 1) / 2.0;
    const double z = originZ + double(cellZ) * k + (cellZ - 1) / 2.0;
    return volume.voxelToPhysical(x, y, z);
}

std::vector<int32_t> extractPath(const PathTree& tree, int node)
{
    std::vector<int32_t> path;
    const size_t n = tree.parent.size();
    while (node >= 0 && size_t(node) < n && path.size() <= n) {
        path.push_back(node);
        node = tree.parent[size_t(node)];
    }
    std::reverse(path.begin(), path.end());
    return path;
}

QList<std::array<double, 3>> nodesToPoints(const Graph& graph, const LumenVolume& volume,
                                           const std::vector<int32_t>& nodes, int first)
{
    QList<std::array<double, 3>> points;
    for (size_t i = size_t(std::max(first, 0)); i < nodes.size(); ++i)
        points.append(graph.nodePosition(nodes[i], volume));
    return points;
}
} // namespace render
