#include "analysis/AirwayLumenGraph.h"
#include "analysis/LumenWorkMemory.h"

#include "render/render.h"
#include "render/voxel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

// The coarse lumen graph built from an air region, its distance transform to the lumen wall and
// the shortest-path searches on it.

namespace analysis {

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

namespace {

const QString kNoMemoryForGraph = QStringLiteral("Недостаточно памяти для построения пути.");

struct RegionBox {
    int minX = std::numeric_limits<int>::max(), minY = minX, minZ = minX;
    int maxX = -1, maxY = -1, maxZ = -1;

    void add(int x, int y, int z)
    {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
        minZ = std::min(minZ, z), maxZ = std::max(maxZ, z);
    }
};

// Region voxels in blocks for the pool threads.
constexpr size_t kVoxelBlock = size_t(1) << 16;

int voxelBlocks(size_t count)
{
    return int((count + kVoxelBlock - 1) / kVoxelBlock);
}

// The box around the region's voxels; false when an index lies outside the volume.
bool regionBox(const LumenVolume& volume, const std::vector<uint64_t>& voxels, RegionBox& box)
{
    const int W = volume.width;
    const size_t plane = size_t(W) * size_t(volume.height);
    std::mutex mutex;
    bool inside = true;
    render::parallelRows(voxelBlocks(voxels.size()), [&](int first, int last) {
        RegionBox local;
        bool localInside = true;
        const size_t end = std::min(voxels.size(), size_t(last) * kVoxelBlock);
        for (size_t v = size_t(first) * kVoxelBlock; v < end; ++v) {
            const uint64_t idx = voxels[v];
            if (idx >= volume.voxelCount) {
                localInside = false;
                continue;
            }
            const size_t rest = size_t(idx % plane);
            local.add(int(rest % size_t(W)), int(rest / size_t(W)), int(idx / plane));
        }
        std::lock_guard<std::mutex> lock(mutex);
        inside = inside && localInside;
        if (local.maxX >= 0) {
            box.add(local.minX, local.minY, local.minZ);
            box.add(local.maxX, local.maxY, local.maxZ);
        }
    });
    return inside;
}

// Adds one to a cell's count unless it holds 255; other threads may count into the same cell.
inline void countUpTo255(uint8_t* count)
{
    uint8_t seen = __atomic_load_n(count, __ATOMIC_RELAXED);
    while (seen < 255
           && !__atomic_compare_exchange_n(count, &seen, uint8_t(seen + 1), true, __ATOMIC_RELAXED,
                                           __ATOMIC_RELAXED)) {
    }
}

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
    RegionBox box;
    if (!regionBox(volume, regionVoxels, box))
        return fail(kNoLumenNearClick);
    const int minX = box.minX, minY = box.minY, minZ = box.minZ;
    const int maxX = box.maxX, maxY = box.maxY, maxZ = box.maxZ;
    const double sx = volume.spacing[0], sy = volume.spacing[1], sz = volume.spacing[2];
    if (!render::voxel::spacingUsable(sx) || !render::voxel::spacingUsable(sy) || !render::voxel::spacingUsable(sz))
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
    // The cells with a frame of one empty cell around the grid, so that a neighbour never needs a
    // bounds test. A cell first holds its voxel count (stopping at 255), then 1 when occupied and
    // 2 once it is a node.
    const size_t px = size_t(nx) + 2, py = size_t(ny) + 2;
    const auto framed = [&](int i, int j, int k) {
        return size_t(i + 1) + px * (size_t(j + 1) + py * size_t(k + 1));
    };
    std::vector<uint8_t> cells;
    // Four bytes past the end: the numbering reads a neighbour row four bytes at a time.
    if (!fillFaultedIn(cells, px * py * (size_t(nz) + 2) + 4, uint8_t(0)))
        return fail(kNoMemoryForGraph);
    render::parallelRows(voxelBlocks(regionVoxels.size()), [&](int first, int last) {
        const size_t end = std::min(regionVoxels.size(), size_t(last) * kVoxelBlock);
        for (size_t v = size_t(first) * kVoxelBlock; v < end; ++v) {
            const uint64_t idx = regionVoxels[v];
            const int z = int(idx / plane);
            const size_t rest = size_t(idx % plane);
            const int y = int(rest / size_t(W)), x = int(rest % size_t(W));
            countUpTo255(&cells[framed((x - minX) / cx, (y - minY) / cy, (z - minZ) / cz)]);
        }
    });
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
                if (cells[framed(i, j, k)] < occupiedAt)
                    continue;
                const int d2 = dx * dx + dy * dy + dz * dz;
                if (d2 < bestD2) {
                    bestD2 = d2;
                    bestCell = int(cellIndex(i, j, k));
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

    const int planes = int(nz) + 2;
    const size_t framedPlane = px * py;
    render::parallelRows(planes, [&](int first, int last) {
        for (size_t c = size_t(first) * framedPlane; c < size_t(last) * framedPlane; ++c)
            cells[c] = cells[c] >= occupiedAt ? 1 : 0;
    });

    // Nodes: the occupied cells 26-connected to the start cell, numbered breadth-first. A node's
    // 26 neighbours lie in nine rows of three cells, each read at once: bit 0 of a cell says
    // "occupied, not yet a node", bit 0 or 1 "occupied"; the rows' bits in order are the
    // neighbour order.
    std::array<ptrdiff_t, 26> framedStep{}, cellStep{};
    for (size_t d = 0; d < graph.neighbours.size(); ++d) {
        const NeighbourOffset& o = graph.neighbours[d];
        framedStep[d] = ptrdiff_t(o.dx) + ptrdiff_t(px) * (ptrdiff_t(o.dy) + ptrdiff_t(py) * ptrdiff_t(o.dz));
        cellStep[d] = ptrdiff_t(o.dx) + ptrdiff_t(nx) * (ptrdiff_t(o.dy) + ptrdiff_t(ny) * ptrdiff_t(o.dz));
    }
    std::array<ptrdiff_t, 9> rowStart{};
    for (int r = 0; r < 9; ++r)
        rowStart[size_t(r)] = -1 + ptrdiff_t(px) * ((r % 3 - 1) + ptrdiff_t(py) * (r / 3 - 1));
    constexpr size_t kAhead = 16;
    const auto threeBits = [](uint32_t w) { return (w & 1u) | ((w >> 7) & 2u) | ((w >> 14) & 4u); };
    const auto sideBits = [](uint32_t w) { return (w & 1u) | ((w >> 15) & 2u); };
    graph.nodeToCell.clear();
    graph.links.clear();
    try {
        std::vector<size_t> framedOf;
        // Partly filled cells at the wall are nodes too: room for a quarter more than the full
        // cells, faulted in beforehand.
        const size_t full = regionVoxels.size() / size_t(cx * cy * cz);
        const size_t expected = std::min(cellCount, full + full / 4 + 1024);
        graph.nodeToCell.reserve(expected);
        graph.links.reserve(expected);
        framedOf.reserve(expected);
        render::SystemMemory::faultInPages(graph.nodeToCell.data(), expected * sizeof(int32_t));
        render::SystemMemory::faultInPages(graph.links.data(), expected * sizeof(uint32_t));
        render::SystemMemory::faultInPages(framedOf.data(), expected * sizeof(size_t));
        const int bi = bestCell % nx, bj = (bestCell / nx) % ny, bk = bestCell / (nx * ny);
        graph.nodeToCell.push_back(bestCell);
        framedOf.push_back(framed(bi, bj, bk));
        cells[framedOf[0]] = 2;
        for (size_t n = 0; n < graph.nodeToCell.size(); ++n) {
            const size_t f = framedOf[n];
            const int32_t c = graph.nodeToCell[n];
            // The walk is bound by fetching the cells: those of a node further on are asked for now.
            if (n + kAhead < framedOf.size())
                for (const ptrdiff_t row : rowStart)
                    __builtin_prefetch(cells.data() + ptrdiff_t(framedOf[n + kAhead]) + row);
            uint32_t links = 0, fresh = 0;
            int shift = 0;
            for (int r = 0; r < 9; ++r) {
                uint32_t w = 0;
                std::memcpy(&w, cells.data() + ptrdiff_t(f) + rowStart[size_t(r)], sizeof w);
                const uint32_t occupied = w | (w >> 1);
                if (r == 4) {
                    links |= sideBits(occupied) << shift;
                    fresh |= sideBits(w) << shift;
                    shift += 2;
                } else {
                    links |= threeBits(occupied) << shift;
                    fresh |= threeBits(w) << shift;
                    shift += 3;
                }
            }
            for (; fresh; fresh &= fresh - 1) {
                const int d = __builtin_ctz(fresh);
                const size_t g = size_t(ptrdiff_t(f) + framedStep[size_t(d)]);
                cells[g] = 2;
                graph.nodeToCell.push_back(int32_t(ptrdiff_t(c) + cellStep[size_t(d)]));
                framedOf.push_back(g);
            }
            graph.links.push_back(links);
        }
    } catch (const std::bad_alloc&) {
        return fail(kNoMemoryForGraph);
    }
    // Between the passes: the program's end need not wait for the distances and the lists.
    if (render::workStopped())
        return fail(render::stoppedWorkText());
    const size_t nodes = graph.nodeToCell.size();
    if (!fillFaultedIn(graph.cellToNode, cellCount, int32_t(-1)))
        return fail(kNoMemoryForGraph);
    render::parallelRows(voxelBlocks(nodes), [&](int first, int last) {
        for (size_t n = size_t(first) * kVoxelBlock; n < std::min(nodes, size_t(last) * kVoxelBlock); ++n)
            graph.cellToNode[size_t(graph.nodeToCell[n])] = int32_t(n);
    });

    // Squared distance in mm from every node cell to the nearest cell that is no node; the outside
    // of the grid counts as wall. The first pass sets the lines up from the cells (a node 1e30,
    // else 0), so every value is written by the pool threads.
    std::unique_ptr<float[]> distance(new (std::nothrow) float[cellCount]);
    if (!distance)
        return fail(kNoMemoryForGraph);
    float* const dist = distance.get();
    render::SystemMemory::faultInPages(dist, cellCount * sizeof(float));
    render::parallelRows(ny * nz, [&](int begin, int end) {
        LineTransform lt;
        for (int l = begin; l < end; ++l) {
            float* values = dist + size_t(l) * size_t(nx);
            const uint8_t* row = cells.data() + framed(0, l % ny, l / ny);
            bool any = false;
            for (int i = 0; i < nx; ++i) {
                const bool node = row[i] == 2;
                values[i] = node ? 1e30f : 0.0f;
                any = any || node;
            }
            if (any)
                lt.run(values, nx, 1, graph.cellMmX);
        }
    });
    cells = std::vector<uint8_t>();
    const auto pass = [&](int lines, int length, double step,
                          const std::function<size_t(int)>& lineStart, size_t stride) {
        render::parallelRows(lines, [&](int begin, int end) {
            LineTransform lt;
            for (int l = begin; l < end; ++l) {
                float* values = dist + lineStart(l);
                bool any = false;
                for (int p = 0; p < length && !any; ++p)
                    any = values[size_t(p) * stride] != 0.0f;
                if (any)
                    lt.run(values, length, stride, step);
            }
        });
    };
    pass(nx * nz, ny, graph.cellMmY,
         [&](int l) { return size_t(l % nx) + size_t(nx) * size_t(ny) * size_t(l / nx); },
         size_t(nx));
    pass(nx * ny, nz, graph.cellMmZ, [&](int l) { return size_t(l); }, size_t(nx) * size_t(ny));

    const double hMin = std::min({graph.cellMmX, graph.cellMmY, graph.cellMmZ});
    const double halfSq = (hMin / 2.0) * (hMin / 2.0);
    graph.radiusMm.resize(nodes);
    graph.weight.resize(nodes);
    render::parallelRows(voxelBlocks(nodes), [&](int first, int last) {
        for (size_t n = size_t(first) * kVoxelBlock; n < std::min(nodes, size_t(last) * kVoxelBlock); ++n) {
            const double value = double(dist[size_t(graph.nodeToCell[n])]);
            graph.radiusMm[n] = float(std::sqrt(value));
            graph.weight[n] = float(1.0 / (value + halfSq));
        }
    });
    graph.airVolumeMl = 0.0;
    startNode = 0;

    if (render::workStopped())
        return fail(render::stoppedWorkText());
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
} // namespace analysis
