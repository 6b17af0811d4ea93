#include "analysis/AirwayLumenGraph.h"

#include "render/FusionVolume.h"
#include "render/MprVolume.h"

#include "render/OwnerStack.h"

#include <mutex>

// The cache of the last lumen graph built, of the current owner (see OwnerStack).

namespace analysis {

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

} // namespace

struct AirwayGraphCacheStore::Data {
    std::mutex mutex;
    CacheEntry entry;
};

AirwayGraphCacheStore::AirwayGraphCacheStore() : m_data(std::make_shared<Data>())
{
    render::OwnerStack<Data>::push(m_data);
}

AirwayGraphCacheStore::~AirwayGraphCacheStore()
{
    render::OwnerStack<Data>::remove(m_data);
}

namespace {
// Held by the caller for the whole call: a path build its owner's end gave up waiting for may
// still use it.
std::shared_ptr<AirwayGraphCacheStore::Data> cache()
{
    return render::OwnerStack<AirwayGraphCacheStore::Data>::current();
}
} // namespace

std::shared_ptr<Graph> cachedAirwayGraph(const LumenVolume& volume)
{
    const auto c = cache();
    std::lock_guard<std::mutex> lock(c->mutex);
    const CacheEntry& e = c->entry;
    return e.matches(volume) ? e.graph : std::shared_ptr<Graph>();
}

std::shared_ptr<Graph> cachedAirwayGraph(const render::MprVolume& volume)
{
    return cachedAirwayGraph(LumenVolume::fromMpr(volume));
}

std::shared_ptr<Graph> cachedAirwayGraph(const render::FusionVolume& volume)
{
    return cachedAirwayGraph(LumenVolume::fromFusion(volume));
}

std::shared_ptr<Graph> cachedAirwayGraphWithNode(const LumenVolume& volume, int x, int y, int z,
                                                 int& node)
{
    node = -1;
    const auto c = cache();
    std::lock_guard<std::mutex> lock(c->mutex);
    const CacheEntry& e = c->entry;
    if (!e.matches(volume))
        return {};
    node = e.graph->findNearestNode(x, y, z);
    return node >= 0 ? e.graph : std::shared_ptr<Graph>();
}

void storeAirwayGraph(const LumenVolume& volume, std::shared_ptr<Graph> graph)
{
    std::shared_ptr<Graph> previous;
    const auto c = cache();
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        CacheEntry& e = c->entry;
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
    const auto c = cache();
    std::shared_ptr<Graph> previous;
    std::lock_guard<std::mutex> lock(c->mutex);
    CacheEntry& e = c->entry;
    previous = std::move(e.graph);
    e = CacheEntry();
}

} // namespace analysis