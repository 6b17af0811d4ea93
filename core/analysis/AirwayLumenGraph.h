#pragma once

#include "analysis/LumenVolume.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace render {
struct MprVolume;
struct FusionVolume;
}

namespace analysis {

// Work-mask values of one lumen search (one byte per voxel).
enum : uint8_t { MaskUnvisited = 0, MaskAir = 1, MaskBoundary = 2, MaskOutsideBody = 3 };

// The connected air region grown from a click.
struct AirRegion {
    std::vector<uint64_t> voxelIndices; // ascending
    bool ok = false;
    QString error;
};

// One of the 26 grid directions with its length in mm.
struct NeighbourOffset {
    int dx = 0;
    int dy = 0;
    int dz = 0;
    float stepMm = 0.0f;
};

// Result of a shortest-path search on a lumen graph, one entry per node.
struct PathTree {
    std::vector<float> cost;        // +inf where never reached
    std::vector<float> distanceMm;  // geometric length of the tree path from its source
    std::vector<int32_t> parent;    // -1 for sources and unreached nodes
    std::vector<int32_t> sourceIndex; // position of the node's source in the source list, or -1
};

// A coarse grid graph of an air lumen whose nodes know their distance to the lumen wall.
struct Graph {
    int originX = 0, originY = 0, originZ = 0; // voxel corner of the first cell
    int cellX = 1, cellY = 1, cellZ = 1;       // cell edge in voxels
    int countX = 0, countY = 0, countZ = 0;    // cells per axis
    double cellMmX = 1.0, cellMmY = 1.0, cellMmZ = 1.0;
    std::vector<int32_t> cellToNode; // -1 where a cell is no node
    std::vector<int32_t> nodeToCell;
    std::vector<float> radiusMm;     // distance from the node's cell centre to the lumen wall
    std::vector<float> weight;       // 1 / (radius^2 + (h/2)^2): cheap in wide lumen
    std::vector<NeighbourOffset> neighbours;
    // Per node, bit d set when neighbours[d] leads to another node; filled by buildLumenGraph (a
    // graph put together otherwise may leave it empty: the searches then look the cells up).
    std::vector<uint32_t> links;
    // Every node's neighbour nodes in one list, so that the searches never touch the cell grid:
    // node n's run starts at adjacency[n].first in adjacentNodes and holds one node for each bit
    // of adjacency[n].links, in bit order. Filled by buildLumenGraph (8 bytes a node, 4 a link);
    // a search works them out for itself when they do not match the nodes.
    struct Adjacency {
        uint32_t first = 0;
        uint32_t links = 0;
    };
    std::vector<Adjacency> adjacency;
    std::vector<int32_t> adjacentNodes;
    double airVolumeMl = 0.0;

    int nodeCount() const { return int(nodeToCell.size()); }
    // The node nearest to a voxel within 3 cells on every axis, -1 when there is none.
    int findNearestNode(int x, int y, int z) const;
    // True when a node lies in the voxel's cell or in one next to it.
    bool containsVoxel(int x, int y, int z) const;
    // Patient mm of the node's cell centre.
    std::array<double, 3> nodePosition(int node, const LumenVolume& volume) const;
    // False when the search gave up part way (on `stop`, asked every few thousand nodes from any
    // of the searching threads, or on the program's end); the tree is then incomplete.
    bool shortestPathTree(const std::vector<int32_t>& sources, PathTree& tree,
                          const std::function<bool()>& stop = {}) const;
    // Fills adjacency and adjacentNodes from the cells (and links, when they match the nodes).
    void listAdjacentNodes();

private:
    bool cellOf(int x, int y, int z, int& i, int& j, int& k) const;
};

// Shortest-path searches that gave up part way since the program started.
uint64_t stoppedPathSearchCount();
// Called on the searching thread as each shortest-path search starts, before it first asks
// whether to stop: tests hold a search there to act while it runs. Empty for none.
void setPathSearchStartHook(std::function<void()> hook);

// Mean of the voxels of the 3x3x3 block around (x, y, z) that lie inside the volume; 0 when none.
float neighbourhoodMean(const LumenVolume& volume, int x, int y, int z);

// A work mask of zeros, one byte per voxel of the volume; empty when there is no memory for it.
// The fresh pages are faulted in by the pool threads (as huge pages where the kernel gives them):
// the kernel's clearing of a volume's worth of pages is slow on one core.
std::vector<uint8_t> makeLumenMask(const LumenVolume& volume);

// Marks (value 3) every voxel whose air is connected to the image border within its slice,
// widened by about 4 mm. The mask holds one byte per voxel.
void markOutsideBodyAir(const LumenVolume& volume, std::vector<uint8_t>& mask);

// Grows the air region around a seed with rising thresholds; the mask holds only 0 and 3 on entry.
// Each threshold's growth runs on the pool threads.
AirRegion growAirRegion(const LumenVolume& volume, uint64_t seedIndex, std::vector<uint8_t>& mask);

// Builds a default-constructed graph from an air region; startNode is 0 on success.
bool buildLumenGraph(const LumenVolume& volume, const std::vector<uint64_t>& regionVoxels,
                     uint64_t seedIndex, Graph& graph, int& startNode, QString* error);

// The tree path from the node's source to the node (source first).
std::vector<int32_t> extractPath(const PathTree& tree, int node);

QList<std::array<double, 3>> nodesToPoints(const Graph& graph, const LumenVolume& volume,
                                           const std::vector<int32_t>& nodes, int first);

// The graph cache of an owner (the application's context, a test's); the newest owner alive is
// the one the calls below use, else the process's own.
class AirwayGraphCacheStore {
public:
    AirwayGraphCacheStore();
    ~AirwayGraphCacheStore();
    AirwayGraphCacheStore(const AirwayGraphCacheStore&) = delete;
    AirwayGraphCacheStore& operator=(const AirwayGraphCacheStore&) = delete;

    struct Data; // defined with the cache

private:
    std::shared_ptr<Data> m_data;
};

// The graph cache holds the last graph built, keyed by the volume's identity
// (its generation stamp and size), never by the address of its voxels: a freed array's address
// may be reused by another volume. Unstamped volumes (generation 0) never match.
std::shared_ptr<Graph> cachedAirwayGraph(const LumenVolume& volume);
void storeAirwayGraph(const LumenVolume& volume, std::shared_ptr<Graph> graph);
std::shared_ptr<Graph> cachedAirwayGraph(const render::MprVolume& volume);
std::shared_ptr<Graph> cachedAirwayGraph(const render::FusionVolume& volume);
void clearAirwayGraphCache();

// Under the cache mutex: the cached graph when it matches the volume and has a node near the
// voxel (that node in `node`), else null.
std::shared_ptr<Graph> cachedAirwayGraphWithNode(const LumenVolume& volume, int x, int y, int z,
                                                 int& node);

} // namespace analysis
