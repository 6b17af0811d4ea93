#include "analysis/AirwayLumenGraph.h"

#include "render/SystemMemory.h"
#include "render/render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

// The shortest-path searches on the lumen graph. They are bound by memory fetches: each node
// taken from the queue needs its record, its neighbour list and its neighbours' records, and the
// queue's order follows costs, not memory. So the neighbour lists are kept with the graph (no
// cell-grid lookups, whose lines are 30 times the nodes), the search is shared out over all cores
// where that gives the same tree, and otherwise the next nodes' lines are fetched while the
// current one is worked on.

namespace analysis {

namespace {

// A search asks whether to stop once every this many nodes taken from its queue: a few
// microseconds' work, against hundreds of milliseconds for a whole search on a large lumen.
constexpr uint32_t kStopCheckEvery = 4096;

std::atomic<uint64_t> stoppedSearches{0};

std::mutex& startHookMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& startHook()
{
    static std::function<void()> hook;
    return hook;
}

void searchStarting()
{
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> lock(startHookMutex());
        hook = startHook();
    }
    if (hook)
        hook();
}

// Min-queue of (cost, node) keys for the shortest-path searches: a radix heap. A non-negative
// float's bits order as the float does, so (cost bits, node) packed in 64 bits order as the pair;
// the keys of one search rarely fall below the last one taken (only when a step is lost to
// rounding), and those few wait in a small binary heap that is always served first.
class MonotoneQueue {
public:
    static uint64_t key(float cost, int32_t node)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &cost, sizeof bits);
        return (uint64_t(bits) << 32) | uint32_t(node);
    }
    static int32_t nodeOf(uint64_t key) { return int32_t(uint32_t(key)); }
    static float costOf(uint64_t key)
    {
        const uint32_t bits = uint32_t(key >> 32);
        float cost = 0.0f;
        std::memcpy(&cost, &bits, sizeof cost);
        return cost;
    }

    void push(uint64_t key)
    {
        if (key < m_last) {
            m_below.push_back(key);
            std::push_heap(m_below.begin(), m_below.end(), std::greater<uint64_t>());
            return;
        }
        m_buckets[bucketOf(key)].push_back(key);
        ++m_size;
    }

    bool pop(uint64_t& key)
    {
        if (!m_below.empty()) {
            std::pop_heap(m_below.begin(), m_below.end(), std::greater<uint64_t>());
            key = m_below.back();
            m_below.pop_back();
            return true;
        }
        if (m_size == 0)
            return false;
        if (m_buckets[0].empty()) {
            size_t b = 1;
            while (m_buckets[b].empty())
                ++b;
            std::vector<uint64_t>& from = m_buckets[b];
            m_last = *std::min_element(from.begin(), from.end());
            for (const uint64_t k : from)
                m_buckets[bucketOf(k)].push_back(k);
            from.clear();
        }
        key = m_buckets[0].back();
        m_buckets[0].pop_back();
        --m_size;
        return true;
    }

private:
    size_t bucketOf(uint64_t key) const { return key == m_last ? 0 : size_t(64 - __builtin_clzll(key ^ m_last)); }

    std::array<std::vector<uint64_t>, 65> m_buckets;
    std::vector<uint64_t> m_below;
    uint64_t m_last = 0;
    size_t m_size = 0;
};

// Empties v and refills it with n copies of value, its storage backed by 2 MB pages where the
// kernel gives them: the searches read these arrays in random order, and with 4 KB pages most
// reads would also miss the address translation cache (dearly, in a virtual machine).
template <typename T>
void assignLarge(std::vector<T>& v, size_t n, const T& value)
{
    std::vector<T>().swap(v);
    v.reserve(n);
    render::SystemMemory::faultInPages(v.data(), n * sizeof(T));
    v.resize(n, value);
}

bool gridUsable(const Graph& g)
{
    return g.neighbours.size() <= 32 && g.countX > 0 && g.countY > 0 && g.countZ > 0
        && g.cellToNode.size() == size_t(g.countX) * size_t(g.countY) * size_t(g.countZ);
}

// Graph::adjacency and adjacentNodes worked out from the cells; the links bits are taken when they
// match the nodes. Empty lists when the graph's grid is unusable or the list would not fit.
void listNeighbours(const Graph& g, std::vector<Graph::Adjacency>& adjacency, std::vector<int32_t>& nodes)
{
    adjacency.clear();
    nodes.clear();
    const size_t n = g.nodeToCell.size();
    if (n == 0 || !gridUsable(g))
        return;
    const int countX = g.countX, countY = g.countY, plane = countX * countY;
    std::array<ptrdiff_t, 32> cellStep{};
    for (size_t d = 0; d < g.neighbours.size(); ++d) {
        const NeighbourOffset& o = g.neighbours[d];
        cellStep[d] = ptrdiff_t(o.dx) + ptrdiff_t(countX) * (ptrdiff_t(o.dy) + ptrdiff_t(countY) * ptrdiff_t(o.dz));
    }
    const bool haveLinks = g.links.size() == n;
    const int chunks = int(std::min<size_t>(n, 64));
    const auto range = [&](int chunk, size_t& begin, size_t& end) {
        begin = n * size_t(chunk) / size_t(chunks);
        end = n * size_t(chunk + 1) / size_t(chunks);
    };
    assignLarge(adjacency, n, Graph::Adjacency());
    render::parallelRows(chunks, [&](int first, int last) {
        for (int chunk = first; chunk < last; ++chunk) {
            size_t begin = 0, end = 0;
            range(chunk, begin, end);
            for (size_t u = begin; u < end; ++u) {
                if (haveLinks) {
                    adjacency[u].links = g.links[u];
                    continue;
                }
                const int cell = g.nodeToCell[u];
                const int i = cell % countX, j = (cell / countX) % countY, k = cell / plane;
                uint32_t bits = 0;
                for (size_t d = 0; d < g.neighbours.size(); ++d) {
                    const NeighbourOffset& o = g.neighbours[d];
                    const int ii = i + o.dx, jj = j + o.dy, kk = k + o.dz;
                    if (ii < 0 || jj < 0 || kk < 0 || ii >= countX || jj >= countY || kk >= g.countZ)
                        continue;
                    if (g.cellToNode[size_t(cell + cellStep[d])] >= 0)
                        bits |= uint32_t(1) << d;
                }
                adjacency[u].links = bits;
            }
        }
    });
    size_t total = 0;
    for (Graph::Adjacency& run : adjacency) {
        run.first = uint32_t(total);
        total += size_t(__builtin_popcount(run.links));
        if (total > size_t(std::numeric_limits<uint32_t>::max())) {
            adjacency.clear();
            return;
        }
    }
    assignLarge(nodes, total, int32_t(-1));
    render::parallelRows(chunks, [&](int first, int last) {
        for (int chunk = first; chunk < last; ++chunk) {
            size_t begin = 0, end = 0;
            range(chunk, begin, end);
            for (size_t u = begin; u < end; ++u) {
                const int32_t* around = g.cellToNode.data() + g.nodeToCell[u];
                int32_t* next = nodes.data() + adjacency[u].first;
                for (uint32_t bits = adjacency[u].links; bits != 0; bits &= bits - 1)
                    *next++ = around[cellStep[size_t(__builtin_ctz(bits))]];
            }
        }
    });
}

bool listsMatch(const Graph& g)
{
    const size_t n = g.nodeToCell.size();
    if (n == 0 || g.adjacency.size() != n)
        return false;
    const Graph::Adjacency& last = g.adjacency.back();
    return size_t(last.first) + size_t(__builtin_popcount(last.links)) == g.adjacentNodes.size();
}


// The search shared out over all cores, to the same tree as the sequential
// search. The nodes are split into ranges, one worker each; a worker takes its range's cheapest
// node first and lowers its own nodes' costs, and sends what a step would cost to other ranges'
// nodes as messages read in the next round, until no message is left. Whatever the order, that
// ends at the least costs with cost[w] <= cost[u] + step for every step (the sequential search's
// costs). While every step raises the cost (none lost to rounding) the sequential search takes
// nodes in strict (cost, node) order, so a node's parent is, of the neighbours whose step gives
// its cost, the one with the smallest (cost, node), and distance and source follow the parent.
// From one source the ranges would take turns (its front crosses them one after another), so it
// stays sequential, as it does when a step is lost to rounding; false is returned then and the
// tree is left to the sequential search.
enum class SharedSearch { Done, Sequential, Stopped };

SharedSearch sharedTree(const Graph& g, const Graph::Adjacency* runs, const int32_t* adjacent,
                        const std::array<float, 32>& stepMm, const std::vector<int32_t>& sources, PathTree& tree,
                        const std::function<bool()>& stopRequested)
{
    const size_t n = g.nodeToCell.size();
    const int parts = 2 * std::min(render::parallelThreadCount(), 16); // parallelRows shares out only twice its thread count or more
    if (parts < 4 || n < 256 || n > size_t(std::numeric_limits<int32_t>::max()) || sources.size() < 2)
        return SharedSearch::Sequential;
    // Each direction needs its reverse (a parent is found from the node's side); steps and
    // weights must be numbers >= 0, or costs could fall along a path.
    const size_t directions = g.neighbours.size();
    std::array<uint8_t, 32> reverse{};
    for (size_t d = 0; d < directions; ++d) {
        const NeighbourOffset& o = g.neighbours[d];
        if (!(o.stepMm >= 0.0f) || std::isinf(o.stepMm))
            return SharedSearch::Sequential;
        int found = -1;
        for (size_t e = 0; e < directions; ++e) {
            const NeighbourOffset& r = g.neighbours[e];
            if (e != d && r.dx == o.dx && r.dy == o.dy && r.dz == o.dz)
                return SharedSearch::Sequential;
            if (r.dx == -o.dx && r.dy == -o.dy && r.dz == -o.dz)
                found = int(e);
        }
        if (found < 0)
            return SharedSearch::Sequential;
        reverse[d] = uint8_t(found);
    }
    const float* weight = g.weight.data();
    for (size_t u = 0; u < n; ++u)
        if (!(weight[u] >= 0.0f))
            return SharedSearch::Sequential;

    std::vector<size_t> partBegin(size_t(parts) + 1);
    for (int p = 0; p <= parts; ++p)
        partBegin[size_t(p)] = n * size_t(p) / size_t(parts);
    const auto ownerOf = [&](int32_t w) {
        int p = int(uint64_t(uint32_t(w)) * uint64_t(parts) / uint64_t(n));
        while (size_t(w) < partBegin[size_t(p)])
            --p;
        while (size_t(w) >= partBegin[size_t(p) + 1])
            ++p;
        return p;
    };
    std::vector<float> cost(n, std::numeric_limits<float>::infinity());
    int32_t* sourceIndex = tree.sourceIndex.data();
    std::vector<std::vector<int32_t>> partSources(static_cast<size_t>(parts));
    for (size_t i = 0; i < sources.size(); ++i) {
        const int32_t src = sources[i];
        if (src < 0 || size_t(src) >= n || cost[size_t(src)] == 0.0f)
            continue;
        cost[size_t(src)] = 0.0f;
        sourceIndex[src] = int32_t(i);
        partSources[size_t(ownerOf(src))].push_back(src);
    }

    // Messages from range p to range q in round parity b: outbox[(b * parts + p) * parts + q].
    struct Message {
        int32_t node;
        float cost;
    };
    struct alignas(64) Box {
        std::vector<Message> messages;
    };
    std::vector<Box> outbox(size_t(2 * parts * parts));
    std::vector<uint8_t> sent(size_t(parts), 0);
    std::atomic<bool> gaveUp{false};
    for (int round = 0;; ++round) {
        const int in = (round + 1) % 2, out = round % 2;
        render::parallelRows(parts, [&](int first, int last) {
            for (int p = first; p < last; ++p) {
                const size_t lo = partBegin[size_t(p)], hi = partBegin[size_t(p) + 1];
                MonotoneQueue queue;
                if (round == 0)
                    for (const int32_t src : partSources[size_t(p)])
                        queue.push(MonotoneQueue::key(0.0f, src));
                for (int q = 0; q < parts && round > 0; ++q)
                    for (const Message& m : outbox[size_t((in * parts + q) * parts + p)].messages)
                        if (cost[size_t(m.node)] > m.cost) {
                            cost[size_t(m.node)] = m.cost;
                            queue.push(MonotoneQueue::key(m.cost, m.node));
                        }
                for (int q = 0; q < parts; ++q)
                    outbox[size_t((out * parts + p) * parts + q)].messages.clear();
                bool any = false;
                uint64_t key = 0;
                uint32_t taken = 0;
                while (queue.pop(key)) {
                    if (taken++ % kStopCheckEvery == 0
                        && (gaveUp.load(std::memory_order_relaxed) || stopRequested())) {
                        gaveUp.store(true, std::memory_order_relaxed);
                        break;
                    }
                    const int32_t u = MonotoneQueue::nodeOf(key);
                    const float c = MonotoneQueue::costOf(key);
                    if (c > cost[size_t(u)])
                        continue;
                    const float wu = weight[u];
                    const int32_t* next = adjacent + runs[u].first;
                    for (uint32_t bits = runs[u].links; bits != 0; bits &= bits - 1, ++next) {
                        const int32_t w = *next;
                        if (w < 0)
                            continue;
                        const float candidate = c + stepMm[size_t(__builtin_ctz(bits))] * 0.5f * (wu + weight[w]);
                        if (size_t(w) >= lo && size_t(w) < hi) {
                            if (cost[size_t(w)] > candidate) {
                                cost[size_t(w)] = candidate;
                                queue.push(MonotoneQueue::key(candidate, w));
                            }
                        } else {
                            outbox[size_t((out * parts + p) * parts + ownerOf(w))].messages.push_back({w, candidate});
                            any = true;
                        }
                    }
                }
                sent[size_t(p)] = any ? 1 : 0;
            }
        });
        if (gaveUp.load())
            return SharedSearch::Stopped;
        if (std::find(sent.begin(), sent.end(), uint8_t(1)) == sent.end())
            break;
    }
    outbox = std::vector<Box>();

    // Parents, from each node's side; a step lost to rounding anywhere gives up.
    std::atomic<bool> unusable{false};
    int32_t* parent = tree.parent.data();
    std::vector<uint8_t> via(n, 0);   // direction from the parent
    std::vector<uint8_t> known(n, 0); // distance and source worked out
    const int chunks = int(std::min<size_t>(n / 64, size_t(parts) * 8));
    const auto chunkRange = [&](int first, int last, size_t& begin, size_t& end) {
        begin = n * size_t(first) / size_t(chunks);
        end = n * size_t(last) / size_t(chunks);
    };
    render::parallelRows(chunks, [&](int first, int last) {
        size_t begin = 0, end = 0;
        chunkRange(first, last, begin, end);
        for (size_t w = begin; w < end && !unusable.load(std::memory_order_relaxed); ++w) {
            const float own = cost[w];
            if (std::isinf(own) || sourceIndex[w] >= 0)
                known[w] = 1;
            int32_t best = -1;
            float bestCost = 0.0f;
            const int32_t* next = adjacent + runs[w].first;
            for (uint32_t bits = runs[w].links; bits != 0; bits &= bits - 1, ++next) {
                const int32_t u = *next;
                if (u < 0 || std::isinf(cost[size_t(u)]))
                    continue;
                const uint8_t d = reverse[size_t(__builtin_ctz(bits))];
                const float from = cost[size_t(u)];
                const float candidate = from + stepMm[d] * 0.5f * (weight[u] + weight[w]);
                if (!(candidate > from)) {
                    unusable = true;
                    break;
                }
                if (candidate == own && (best < 0 || from < bestCost || (from == bestCost && u < best))) {
                    best = u;
                    bestCost = from;
                    via[w] = d;
                }
            }
            if (known[w])
                continue;
            if (best < 0)
                unusable = true;
            parent[w] = best;
        }
    });
    if (unusable)
        return SharedSearch::Sequential;

    // Distances and sources down the tree: a node climbs to its nearest ancestor already worked
    // out and fills in the nodes on the way. Two threads may fill the same node with the same values.
    std::vector<uint32_t> distance(n, 0u);
    render::parallelRows(chunks, [&](int first, int last) {
        size_t begin = 0, end = 0;
        chunkRange(first, last, begin, end);
        std::vector<int32_t> climb;
        for (size_t w = begin; w < end; ++w) {
            climb.clear();
            for (int32_t x = int32_t(w); !__atomic_load_n(&known[size_t(x)], __ATOMIC_ACQUIRE); x = parent[x])
                climb.push_back(x);
            for (size_t k = climb.size(); k-- > 0;) {
                const int32_t y = climb[k], p = parent[y];
                uint32_t bits = 0;
                const uint32_t above = __atomic_load_n(&distance[size_t(p)], __ATOMIC_RELAXED);
                float along = 0.0f;
                std::memcpy(&along, &above, sizeof along);
                along += stepMm[via[size_t(y)]];
                std::memcpy(&bits, &along, sizeof bits);
                __atomic_store_n(&distance[size_t(y)], bits, __ATOMIC_RELAXED);
                __atomic_store_n(&sourceIndex[y], __atomic_load_n(&sourceIndex[p], __ATOMIC_RELAXED), __ATOMIC_RELAXED);
                __atomic_store_n(&known[size_t(y)], uint8_t(1), __ATOMIC_RELEASE);
            }
        }
    });
    for (size_t u = 0; u < n; ++u) {
        tree.cost[u] = cost[u];
        std::memcpy(&tree.distanceMm[u], &distance[u], sizeof(float));
    }
    return SharedSearch::Done;
}

} // namespace

void Graph::listAdjacentNodes()
{
    listNeighbours(*this, adjacency, adjacentNodes);
}

uint64_t stoppedPathSearchCount()
{
    return stoppedSearches.load();
}

void setPathSearchStartHook(std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock(startHookMutex());
    startHook() = std::move(hook);
}

bool Graph::shortestPathTree(const std::vector<int32_t>& sources, PathTree& tree,
                             const std::function<bool()>& stop) const
{
    const size_t n = nodeToCell.size();
    tree.cost.assign(n, std::numeric_limits<float>::infinity());
    tree.distanceMm.assign(n, 0.0f);
    tree.parent.assign(n, -1);
    tree.sourceIndex.assign(n, -1);
    if (n == 0 || weight.size() != n || !gridUsable(*this))
        return true;
    searchStarting();
    // A closed window's path or the program's end: nobody waits for the tree any more.
    const auto stopRequested = [&stop] { return render::workStopped() || (stop && stop()); };
    const auto gaveUp = [] {
        stoppedSearches.fetch_add(1);
        return false;
    };

    // The neighbour lists from the build, or worked out here once.
    std::vector<Adjacency> ownAdjacency;
    std::vector<int32_t> ownNodes;
    const Adjacency* runs = adjacency.data();
    const int32_t* adjacent = adjacentNodes.data();
    if (!listsMatch(*this)) {
        listNeighbours(*this, ownAdjacency, ownNodes);
        if (ownAdjacency.size() != n)
            return true;
        runs = ownAdjacency.data();
        adjacent = ownNodes.data();
    }
    std::array<float, 32> stepMm{};
    for (size_t d = 0; d < neighbours.size(); ++d)
        stepMm[d] = neighbours[d].stepMm;
    switch (sharedTree(*this, runs, adjacent, stepMm, sources, tree, stopRequested)) {
    case SharedSearch::Done:
        return true;
    case SharedSearch::Stopped:
        return gaveUp();
    case SharedSearch::Sequential:
        break;
    }
    tree.parent.assign(n, -1);
    tree.sourceIndex.assign(n, -1);

    // What the search reads and writes of a node shares one 16-byte record.
    struct alignas(16) NodeState {
        float cost;
        float weight;
        float distanceMm;
        int32_t source;
    };
    std::vector<NodeState> state;
    assignLarge(state, n, NodeState{std::numeric_limits<float>::infinity(), 0.0f, 0.0f, -1});
    for (size_t u = 0; u < n; ++u)
        state[u].weight = weight[u];
    int32_t* parent = tree.parent.data();
    MonotoneQueue queue;
    for (size_t s = 0; s < sources.size(); ++s) {
        const int32_t src = sources[s];
        if (src < 0 || size_t(src) >= n || state[size_t(src)].cost == 0.0f)
            continue;
        state[size_t(src)].cost = 0.0f;
        state[size_t(src)].source = int32_t(s);
        queue.push(MonotoneQueue::key(0.0f, src));
    }

    // The next keys to leave are taken from the queue a few steps early and their lines fetched
    // meanwhile: record and list position first, then the list, then the neighbours' records.
    // `ahead` holds the smallest keys in order (the queue's are all larger); a key pushed below
    // its last one takes its place there, so keys still leave in exactly the queue's order.
    constexpr size_t kAhead = 16, kListAt = 8, kNeighboursAt = 3;
    std::array<uint64_t, kAhead> ahead{};
    size_t aheadBegin = 0, aheadEnd = 0;
    const auto fetchRecord = [&](uint64_t k) {
        const int32_t u = MonotoneQueue::nodeOf(k);
        __builtin_prefetch(&state[size_t(u)]);
        __builtin_prefetch(&runs[u]);
    };
    const auto compact = [&]() {
        std::copy(ahead.begin() + ptrdiff_t(aheadBegin), ahead.begin() + ptrdiff_t(aheadEnd), ahead.begin());
        aheadEnd -= aheadBegin;
        aheadBegin = 0;
    };
    const auto push = [&](uint64_t k) {
        if (aheadEnd == aheadBegin || k > ahead[aheadEnd - 1]) {
            queue.push(k);
            return;
        }
        if (aheadEnd == kAhead) {
            if (aheadBegin > 0)
                compact();
            else
                queue.push(ahead[--aheadEnd]);
        }
        size_t at = aheadEnd++;
        for (; at > aheadBegin && ahead[at - 1] > k; --at)
            ahead[at] = ahead[at - 1];
        ahead[at] = k;
        fetchRecord(k);
    };
    const auto pop = [&](uint64_t& k) {
        if (aheadBegin > 0 && aheadEnd == kAhead)
            compact();
        uint64_t next = 0;
        while (aheadEnd < kAhead && queue.pop(next)) {
            ahead[aheadEnd++] = next;
            fetchRecord(next);
        }
        if (aheadBegin == aheadEnd)
            return false;
        k = ahead[aheadBegin++];
        const size_t waiting = aheadEnd - aheadBegin;
        if (waiting > kListAt) {
            const int32_t* list = adjacent + runs[MonotoneQueue::nodeOf(ahead[aheadBegin + kListAt])].first;
            __builtin_prefetch(list);
            __builtin_prefetch(list + 16);
        }
        if (waiting > kNeighboursAt) {
            const Adjacency run = runs[MonotoneQueue::nodeOf(ahead[aheadBegin + kNeighboursAt])];
            const int32_t* list = adjacent + run.first;
            for (int i = __builtin_popcount(run.links); i-- > 0;)
                __builtin_prefetch(&state[size_t(std::max(list[i], 0))]);
        }
        return true;
    };

    uint64_t key = 0;
    uint32_t taken = 0;
    bool stopped = false;
    while (pop(key)) {
        if (taken++ % kStopCheckEvery == 0 && stopRequested()) {
            stopped = true;
            break;
        }
        const int32_t u = MonotoneQueue::nodeOf(key);
        const float c = MonotoneQueue::costOf(key);
        const NodeState& from = state[size_t(u)];
        if (c > from.cost)
            continue;
        const float wu = from.weight;
        const float du = from.distanceMm;
        const int32_t su = from.source;
        const Adjacency run = runs[u];
        const int32_t* next = adjacent + run.first;
        for (uint32_t bits = run.links; bits != 0; bits &= bits - 1, ++next) {
            const int d = __builtin_ctz(bits);
            const int32_t w = *next;
            if (w < 0)
                continue;
            NodeState& to = state[size_t(w)];
            const float candidate = c + stepMm[size_t(d)] * 0.5f * (wu + to.weight);
            if (to.cost > candidate) {
                to.cost = candidate;
                to.distanceMm = du + stepMm[size_t(d)];
                to.source = su;
                parent[w] = u;
                push(MonotoneQueue::key(candidate, w));
            }
        }
    }
    for (size_t u = 0; u < n; ++u) {
        tree.cost[u] = state[u].cost;
        tree.distanceMm[u] = state[u].distanceMm;
        tree.sourceIndex[u] = state[u].source;
    }
    return stopped ? gaveUp() : true;
}

} // namespace analysis
