#include "render/MprVolume.h"

#include <atomic>

namespace render {

// One counter for every volume kind, so that no two volumes (of any kind) share a stamp.
quint64 MprVolume::nextGeneration()
{
    static std::atomic<quint64> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace render
