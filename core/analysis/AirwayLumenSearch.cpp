#include "analysis/AirwayLumenGraph.h"

#include "render/render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>

#ifdef __linux__
#include <sys/mman.h>
#endif

// The shortest-path searches on the lumen graph. They are bound by memory fetches: each node
// taken from the queue needs its record, its neighbour list and its neighbours' records, and the
// queue's order follows costs, not memory. So the neighbour lists are kept with the graph (no
// cell-grid lookups, whose lines are 30 times the nodes), and the next nodes' lines are fetched
// while the current one is worked on.

namespace render {

namespace {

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
        if (key < last_) {
            below_.push_back(key);
            std::push_heap(below_.begin(), below_.end(), std::greater<uint64_t>());
            return;
        }
        buckets_[bucketOf(key)].push_back(key);
        ++size_;
    }

    bool pop(uint64_t& key)
    {
        if (!below_.empty()) {
            std::pop_heap(below_.begin(), below_.end(), std::greater<uint64_t>());
            key = below_.back();
            below_.pop_back();
            return true;
        }
        if (size_ == 0)
            return false;
        if (buckets_[0].empty()) {
            size_t b = 1;
            while (buckets_[b].empty())
                ++b;
            std::vector<uint64_t>& from = buckets_[b];
            last_ = *std::min_element(from.begin(), from.end());
            for (const uint64_t k : from)
                buckets_[bucketOf(k)].push_back(k);
            from.clear();
        }
        key = buckets_[0].back();
        buckets_[0].pop_back();
        --size_;
        return true;
    }

private:
    size_t bucketOf(uint64_t key) const { return key == last_ ? 0 : size_t(64 - __builtin_clzll(key ^ last_)); }

    std::array<std::vector<uint64_t>, 65> buckets_;
    std::vector<uint64_t> below_;
    uint64_t last_ = 0;
    size_t size_ = 0;
};

// Empties v and refills it with n copies of value, its storage backed by 2 MB pages where the
// kernel gives them: the searches read these arrays in random order, and with 4 KB pages most
// reads would also miss the address translation cache (dearly, in a virtual machine).
template <typename T>
void assignLarge(std::vector<T>& v, size_t n, const T& value)
{
    std::vector<T>().swap(v);
    v.reserve(n);
#ifdef __linux__
    const size_t hugePage = size_t(2) << 20, bytes = n * sizeof(T);
    if (bytes >= 2 * hugePage) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(v.data());
        const uintptr_t alignedBegin = (begin + hugePage - 1) & ~uintptr_t(hugePage - 1);
        const uintptr_t alignedEnd = (begin + bytes) & ~uintptr_t(hugePage - 1);
        if (alignedEnd > alignedBegin)
            madvise(reinterpret_cast<void*>(alignedBegin), alignedEnd - alignedBegin, MADV_HUGEPAGE);
    }
#endif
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
    const int pieces = int(std::min<size_t>(n, 64));
    const auto range = [&](int piece, size_t& begin, size_t& end) {
        begin = n * size_t(piece) / size_t(pieces);
        end = n * size_t(piece + 1) / size_t(pieces);
    };
    assignLarge(adjacency, n, Graph::Adjacency());
    parallelRows(pieces, [&](int first, int last) {
        for (int piece = first; piece < last; ++piece) {
            size_t begin = 0, end = 0;
            range(piece, begin, end);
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
    parallelRows(pieces, [&](int first, int last) {
        for (int piece = first; piece < last; ++piece) {
            size_t begin = 0, end = 0;
            range(piece, begin, end);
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

} // namespace

void Graph::listAdjacentNodes()
{
    listNeighbours(*this, adjacency, adjacentNodes);
}

void Graph::shortestPathTree(const std::vector<int32_t>& sources, PathTree& tree) const
{
    const size_t n = nodeToCell.size();
    tree.cost.assign(n, std::numeric_limits<float>::infinity());
    tree.distanceMm.assign(n, 0.0f);
    tree.parent.assign(n, -1);
    tree.sourceIndex.assign(n, -1);
    if (n == 0 || weight.size() != n || !gridUsable(*this))
        return;

    // The neighbour lists from the build, or worked out here once.
    std::vector<Adjacency> ownAdjacency;
    std::vector<int32_t> ownNodes;
    const Adjacency* runs = adjacency.data();
    const int32_t* adjacent = adjacentNodes.data();
    if (!listsMatch(*this)) {
        listNeighbours(*this, ownAdjacency, ownNodes);
        if (ownAdjacency.size() != n)
            return;
        runs = ownAdjacency.data();
        adjacent = ownNodes.data();
    }
    std::array<float, 32> stepMm{};
    for (size_t d = 0; d < neighbours.size(); ++d)
        stepMm[d] = neighbours[d].stepMm;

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
    while (pop(key)) {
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
}

} // namespace render
