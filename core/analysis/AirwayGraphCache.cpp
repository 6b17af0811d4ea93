#include "analysis/AirwayLumenGraph.h"

#include "render/FusionVolume.h"
#include "render/MprVolume.h"

#include <mutex>

// The process-wide cache of the last lumen graph built.

namespace render {

namespace {

struct CacheEntry {
    quint64 generation = 0;
    size_t voxelCount = 0;
    int width = 0, height = 0, depth = 0;
    std::shared_ptr<Graph> graph;

    bool matches(const LumenVolume& v) const
    {
        return graph && generation != 0 && generation == v.generation
            && voxelCount == v.voxelCount && width == v.width && height == v.height
            && depth == v.depth;
    }
};

// Never deleted: a path build the program's end gave up waiting for may still use them while the
// exit handlers run.
std::mutex& cacheMutex()
{
    static std::mutex* const m = new std::mutex;
    return *m;
}

CacheEntry& cacheEntry()
{
    static CacheEntry* const e = new CacheEntry;
    return *e;
}

} // namespace

std::shared_ptr<Graph> cachedAirwayGraph(const LumenVolume& volume)
{
    std::lock_guard<std::mutex> lock(cacheMutex());
    const CacheEntry& e = cacheEntry();
    return e.matches(volume) ? e.graph : std::shared_ptr<Graph>();
}

std::shared_ptr<Graph> cachedAirwayGraph(const MprVolume& volume)
{
    return cachedAirwayGraph(LumenVolume::fromMpr(volume));
}

std::shared_ptr<Graph> cachedAirwayGraph(const FusionVolume& volume)
{
    return cachedAirwayGraph(LumenVolume::fromFusion(volume));
}

std::shared_ptr<Graph> cachedAirwayGraphWithNode(const LumenVolume& volume, int x, int y, int z,
                                                 int& node)
{
    node = -1;
    std::lock_guard<std::mutex> lock(cacheMutex());
    const CacheEntry& e = cacheEntry();
    if (!e.matches(volume))
        return {};
    node = e.graph->findNearestNode(x, y, z);
    return node >= 0 ? e.graph : std::shared_ptr<Graph>();
}

void storeAirwayGraph(const LumenVolume& volume, std::shared_ptr<Graph> graph)
{
    std::shared_ptr<Graph> previous;
    {
        std::lock_guard<std::mutex> lock(cacheMutex());
        CacheEntry& e = cacheEntry();
        previous = std::move(e.graph);
        e.generation = volume.generation;
        e.voxelCount = volume.voxelCount;
        e.width = volume.width;
        e.height = volume.height;
        e.depth = volume.depth;
        e.graph = std::move(graph);
    }
    // The old graph may be large; free it outside the lock.
}

void clearAirwayGraphCache()
{
    std::shared_ptr<Graph> previous;
    std::lock_guard<std::mutex> lock(cacheMutex());
    CacheEntry& e = cacheEntry();
    previous = std::move(e.graph);
    e = CacheEntry();
}

} // namespace render