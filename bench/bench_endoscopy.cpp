// Virtual-endoscopy figures on synthetic volumes: lumen graph + path in a chest-like volume,
// and tagged-fluid cleansing of a colon-like volume.
// Usage: bench_endoscopy [chest W H D] [colon W H D]   (defaults 512 512 400 and 512 512 500;
// a width of 0 skips that part). QW_TREE_REPEAT=N takes the best of N searches (default 3);
// QW_BENCH_DUMP=<file> writes the paths and tree fingerprints there for comparing builds.
#include "BenchMachine.h"
#include "support/SyntheticAirways.h"

#include "analysis/AirwayLumenGraph.h"
#include "analysis/EndoscopyPath.h"
#include "analysis/TaggedFluidCleansing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// With QW_BENCH_DUMP set, the paths and trees are written to that file bit for bit, so two builds
// can be compared with cmp.
FILE* dumpFile()
{
    static FILE* file = std::getenv("QW_BENCH_DUMP") ? std::fopen(std::getenv("QW_BENCH_DUMP"), "w") : nullptr;
    return file;
}

void dumpPath(const char* name, const analysis::AirwayPathResult& r)
{
    if (!dumpFile())
        return;
    std::fprintf(dumpFile(), "%s ok=%d start=%d fork=%d bridged=%d\n", name, r.ok ? 1 : 0, r.startIndex,
                 r.hasFork ? 1 : 0, r.bridgedSegments);
    for (const auto* list : {&r.path, &r.leftBranch, &r.rightBranch}) {
        for (const auto& p : *list)
            std::fprintf(dumpFile(), "%a %a %a\n", p[0], p[1], p[2]);
        std::fprintf(dumpFile(), "--\n");
    }
}

void dumpTree(const char* name, const analysis::PathTree& tree)
{
    if (!dumpFile())
        return;
    uint64_t hash = 1469598103934665603ull;
    const auto mix = [&](const void* data, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i)
            hash = (hash ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
    };
    mix(tree.cost.data(), tree.cost.size() * sizeof(float));
    mix(tree.distanceMm.data(), tree.distanceMm.size() * sizeof(float));
    mix(tree.parent.data(), tree.parent.size() * sizeof(int32_t));
    mix(tree.sourceIndex.data(), tree.sourceIndex.size() * sizeof(int32_t));
    std::fprintf(dumpFile(), "%s %zu %016llx\n", name, tree.cost.size(), static_cast<unsigned long long>(hash));
}

// The stages of a fresh trace on their own: the outside-air mask, the region grown from the
// click, the graph and one shortest-path tree from the click (a trace searches three).
void printStages(const analysis::LumenVolume& lv, const std::array<double, 3>& click, const char* prefix)
{
    double x, y, z;
    lv.physicalToVoxel(click[0], click[1], click[2], x, y, z);
    const uint64_t seed = lv.index(int(x + 0.5), int(y + 0.5), int(z + 0.5));
    QElapsedTimer t;
    t.start();
    std::vector<uint8_t> mask = analysis::makeLumenMask(lv);
    analysis::markOutsideBodyAir(lv, mask);
    std::printf("%soutside_mask: %.3f s\n", prefix, t.nsecsElapsed() / 1e9);
    t.restart();
    const analysis::AirRegion region = analysis::growAirRegion(lv, seed, mask);
    std::printf("%sregion_growth: %.3f s\n", prefix, t.nsecsElapsed() / 1e9);
    t.restart();
    analysis::Graph graph;
    int start = 0;
    analysis::buildLumenGraph(lv, region.voxelIndices, seed, graph, start, nullptr);
    std::printf("%sgraph_build: %.3f s\n", prefix, t.nsecsElapsed() / 1e9);
    std::printf("%sneighbour_lists: %.1f MB (%zu links)\n", prefix,
                double(graph.adjacency.size() * sizeof(analysis::Graph::Adjacency) + graph.adjacentNodes.size() * sizeof(int32_t)) / 1e6,
                graph.adjacentNodes.size());
    // The best of three: a single search is short enough for the other jobs on the machine to
    // swamp it.
    double best = 1e30;
    const int repeats = std::getenv("QW_TREE_REPEAT") ? std::atoi(std::getenv("QW_TREE_REPEAT")) : 3;
    for (int run = 0; run < repeats; ++run) {
        t.restart();
        analysis::PathTree tree;
        graph.shortestPathTree({start}, tree);
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    std::printf("%spath_tree: %.3f s (%d nodes)\n", prefix, best, graph.nodeCount());
    if (dumpFile()) {
        analysis::PathTree tree;
        graph.shortestPathTree({start}, tree);
        dumpTree(prefix, tree);
        const int32_t n = graph.nodeCount();
        graph.shortestPathTree({n - 1, start, n / 2, n / 3, n - 1}, tree);
        dumpTree(prefix, tree);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    QCoreApplication app(argc, argv);
    int chest[3] = {512, 512, 400}, colon[3] = {512, 512, 500};
    if (argc >= 4)
        for (int i = 0; i < 3; ++i)
            chest[i] = std::atoi(argv[1 + i]);
    if (argc >= 7)
        for (int i = 0; i < 3; ++i)
            colon[i] = std::atoi(argv[4 + i]);

    if (chest[0] > 0) {
        const render::MprVolume v = testsupport::chestLikeVolume(chest[0], chest[1], chest[2]);
        const double cx = chest[0] * v.spacingX / 2, cy = chest[1] * v.spacingY / 2;
        const double top = (chest[2] - 1) * v.spacingZ;
        const std::array<double, 3> click{cx, cy - 24, top * 0.8};
        analysis::clearAirwayGraphCache();
        QElapsedTimer t;
        t.start();
        const analysis::AirwayPathResult r = analysis::buildEndoscopyPath(v, click, std::nullopt);
        const double seconds = t.nsecsElapsed() / 1e9;
        if (!r.ok) {
            std::fprintf(stderr, "path failed: %s\n", qPrintable(r.error));
            return 1;
        }
        const auto g = analysis::cachedAirwayGraph(v);
        std::printf("airway_path: %.3f s\n", seconds);
        std::printf("airway_nodes: %d nodes\n", g ? g->nodeCount() : 0);
        std::printf("airway_air: %.1f mL\n", g ? g->airVolumeMl : 0.0);
        std::printf("airway_path_points: %d points\n", int(r.path.size()));
        std::printf("airway_fork: %d\n", r.hasFork ? 1 : 0);
        dumpPath("chest", r);
        printStages(analysis::LumenVolume::fromMpr(v), click, "");
        t.restart();
        const analysis::AirwayPathResult again = analysis::buildEndoscopyPath(v, click, std::nullopt);
        std::printf("airway_path_cached: %.3f s\n", t.nsecsElapsed() / 1e9);
        if (!again.ok)
            return 1;
    }
    analysis::clearAirwayGraphCache();
    if (colon[0] > 0) {
        render::MprVolume v = testsupport::colonLikeVolume(colon[0], colon[1], colon[2]);
        // Kept as a built CT volume is: 16-bit codes when the values are whole numbers.
        std::printf("colon_volume_codes: %s\n", v.packToInteger() ? "yes" : "no");
        const double cx = colon[0] * v.spacingX / 2, rx = colon[0] * v.spacingX * 0.45;
        const std::array<double, 3> seed{cx - rx * 0.6, colon[1] * v.spacingY / 2 - 10, (colon[2] - 1) * v.spacingZ * 0.5};
        // The window's first trace: the uncleansed lumen from the same seed, with the further
        // segments joined across the fluid.
        QElapsedTimer t;
        t.start();
        {
            const analysis::AirwayPathResult first = analysis::buildEndoscopyPath(v, seed, std::nullopt);
            std::printf("colon_path: %.3f s (%d points, %d joined%s)\n", t.nsecsElapsed() / 1e9, int(first.path.size()),
                        first.bridgedSegments, first.ok ? "" : ", failed");
            dumpPath("colon_uncleansed", first);
        }
        analysis::clearAirwayGraphCache();
        t.restart();
        const analysis::CleansingRecord record = analysis::cleanseTaggedFluid(v);
        const double seconds = t.nsecsElapsed() / 1e9;
        std::printf("cleansing: %.3f s\n", seconds);
        std::printf("cleansed_voxels: %zu voxels\n", record.indices.size());
        // The path the endoscopy window traces next, through the cleansed lumen: a seed in the
        // ascending segment's air, above its fluid (as the window bench clicks).
        v.generation = render::MprVolume::nextGeneration();
        analysis::clearAirwayGraphCache();
        t.restart();
        const analysis::AirwayPathResult path = analysis::buildEndoscopyPath(v, seed, std::nullopt);
        std::printf("colon_path_cleansed: %.3f s (%d points%s)\n", t.nsecsElapsed() / 1e9, int(path.path.size()),
                    path.ok ? "" : ", failed");
        dumpPath("colon", path);
        // A click on the cached graph (the window's navigation): three searches and the line.
        double cached = 1e30;
        for (int run = 0; run < 3; ++run) {
            t.restart();
            const analysis::AirwayPathResult again = analysis::buildEndoscopyPath(v, seed, std::array<double, 3>{0.0, 0.3, 1.0});
            cached = std::min(cached, t.nsecsElapsed() / 1e9);
            if (run == 0)
                dumpPath("colon_cached", again);
        }
        std::printf("colon_path_cached: %.3f s\n", cached);
        printStages(analysis::LumenVolume::fromMpr(v), seed, "colon_");
        analysis::clearAirwayGraphCache();
        t.restart();
        analysis::restoreCleansedVoxels(v, record);
        std::printf("cleansing_undo: %.3f s\n", t.nsecsElapsed() / 1e9);
    }
    return 0;
}
