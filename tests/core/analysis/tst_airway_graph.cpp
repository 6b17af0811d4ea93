#include "support/SyntheticAirways.h"
#include "support/TestMain.h"

#include "analysis/AirwayLumenGraph.h"
#include "render/render.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>
#include <queue>

using namespace testsupport;

namespace {

analysis::AirRegion grow(const render::MprVolume& v, int x, int y, int z)
{
    const analysis::LumenVolume lv = analysis::LumenVolume::fromMpr(v);
    std::vector<uint8_t> mask(lv.voxelCount, 0);
    analysis::markOutsideBodyAir(lv, mask);
    return analysis::growAirRegion(lv, lv.index(x, y, z), mask);
}

// Dijkstra as plainly as it can be written: a binary heap of (cost, node) pairs, equal costs
// leaving in node order, and every neighbour cell looked up in the grid.
analysis::PathTree plainTree(const analysis::Graph& g, const std::vector<int32_t>& sources)
{
    const size_t n = size_t(g.nodeCount());
    analysis::PathTree t;
    t.cost.assign(n, std::numeric_limits<float>::infinity());
    t.distanceMm.assign(n, 0.0f);
    t.parent.assign(n, -1);
    t.sourceIndex.assign(n, -1);
    using Item = std::pair<float, int32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (size_t s = 0; s < sources.size(); ++s) {
        const int32_t src = sources[s];
        if (src < 0 || size_t(src) >= n || t.cost[size_t(src)] == 0.0f)
            continue;
        t.cost[size_t(src)] = 0.0f;
        t.sourceIndex[size_t(src)] = int32_t(s);
        queue.push({0.0f, src});
    }
    while (!queue.empty()) {
        const auto [c, u] = queue.top();
        queue.pop();
        if (c > t.cost[size_t(u)])
            continue;
        const int cell = g.nodeToCell[size_t(u)];
        const int i = cell % g.countX, j = cell / g.countX % g.countY, k = cell / (g.countX * g.countY);
        for (const analysis::NeighbourOffset& o : g.neighbours) {
            const int ii = i + o.dx, jj = j + o.dy, kk = k + o.dz;
            if (ii < 0 || jj < 0 || kk < 0 || ii >= g.countX || jj >= g.countY || kk >= g.countZ)
                continue;
            const int32_t w = g.cellToNode[size_t(ii + g.countX * (jj + g.countY * kk))];
            if (w < 0)
                continue;
            const float candidate = c + o.stepMm * 0.5f * (g.weight[size_t(u)] + g.weight[size_t(w)]);
            if (t.cost[size_t(w)] > candidate) {
                t.cost[size_t(w)] = candidate;
                t.distanceMm[size_t(w)] = t.distanceMm[size_t(u)] + o.stepMm;
                t.parent[size_t(w)] = u;
                t.sourceIndex[size_t(w)] = t.sourceIndex[size_t(u)];
                queue.push({candidate, w});
            }
        }
    }
    return t;
}

} // namespace

class AirwayGraphTest : public QObject {
    Q_OBJECT

private slots:
    void regionOutcomes_data()
    {
        QTest::addColumn<int>("scene");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("seed in tissue") << 0 << false
            << QString("Кликните внутри воздушного просвета (толстая кишка или бронх) — в этой точке нет воздуха.");
        QTest::newRow("larger than 4000 mL at the first threshold") << 1 << false
            << QString("Слишком большая воздушная область — похоже, клик попал в лёгкое, а не в просвет бронха или кишки.");
        QTest::newRow("small bubble in lung") << 2 << false
            << QString("Похоже, клик попал в лёгочную ткань, а не в просвет бронха. Кликните внутри трахеи или бронха.");
        QTest::newRow("small bubble in tissue") << 3 << false
            << QString("Воздушный просвет в этой точке слишком мал, чтобы построить путь.");
        QTest::newRow("tube touching the first and last slice") << 4 << true << QString();
    }
    void regionOutcomes()
    {
        QFETCH(int, scene);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        render::MprVolume v;
        int sx = 20, sy = 20, sz = 20;
        switch (scene) {
        case 0:
            v = straightTubeVolume();
            sx = 40, sy = 30, sz = 20;
            break;
        case 1:
            // 5 mm voxels: an air box of 40 x 40 x 30 voxels holds 6000 mL.
            v = makeHuVolume(46, 46, 34, {5, 5, 5}, kAirHu);
            paintBox(v, {5, 5, 0}, {220, 220, 165}, kTissueHu);
            paintBox(v, {15, 15, 10}, {210, 210, 160}, kAirHu);
            sx = 23, sy = 23, sz = 17;
            break;
        case 2:
            // A 2 mm bubble in lung-like tissue (-920 HU) of far more than 20 mL: the growth at
            // -900 HU is too large and the bubble alone is under 0.3 mL.
            v = makeHuVolume(44, 44, 40, {1, 1, 1}, kAirHu);
            paintBox(v, {3, 3, 0}, {40, 40, 39}, kTissueHu);
            paintBox(v, {6, 6, 3}, {37, 37, 36}, -920.0f);
            paintCapsule(v, {22, 22, 20}, {22, 22, 20}, 2.0, kAirHu);
            sx = 22, sy = 22, sz = 20;
            break;
        case 3:
            v = makeHuVolume(44, 44, 40, {1, 1, 1}, kAirHu);
            paintBox(v, {3, 3, 0}, {40, 40, 39}, kTissueHu);
            paintCapsule(v, {22, 22, 20}, {22, 22, 20}, 2.5, kAirHu);
            sx = 22, sy = 22, sz = 20;
            break;
        case 4:
            v = makeHuVolume(40, 40, 20, {1, 1, 1}, kAirHu);
            paintBox(v, {4, 4, 0}, {35, 35, 19}, kTissueHu);
            paintCylinder(v, {20, 20, -5}, {20, 20, 25}, 5.0, kAirHu);
            sx = 20, sy = 20, sz = 10;
            break;
        }
        const analysis::AirRegion r = grow(v, sx, sy, sz);
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.error, error);
        if (ok)
            QVERIFY(!r.voxelIndices.empty());
    }

    void growthStaysAtTheDarkerThresholdWhenTheNextOneExplodes()
    {
        // A -1000 HU tube wrapped in a wide -920 HU sleeve: at -950 HU the tube alone, at
        // -900 HU the sleeve would multiply the region beyond three times plus 20 mL.
        render::MprVolume v = makeHuVolume(64, 64, 40, {1, 1, 1}, kAirHu);
        paintBox(v, {3, 3, 0}, {60, 60, 39}, kTissueHu);
        paintBox(v, {6, 6, 2}, {57, 57, 37}, -920.0f);
        paintCylinder(v, {32, 32, 5}, {32, 32, 34}, 4.0, kAirHu);
        const analysis::AirRegion r = grow(v, 32, 32, 20);
        QVERIFY2(r.ok, qPrintable(r.error));
        const analysis::LumenVolume lv = analysis::LumenVolume::fromMpr(v);
        for (const uint64_t idx : r.voxelIndices) {
            const int z = int(idx / (64 * 64)), y = int(idx / 64 % 64), x = int(idx % 64);
            QVERIFY(analysis::neighbourhoodMean(lv, x, y, z) < -950.0f);
            QVERIFY(std::hypot(x - 32, y - 32) <= 6.0);
        }
    }

    void outsideAirIsMarkedAndWidened()
    {
        const render::MprVolume v = straightTubeVolume();
        const analysis::LumenVolume lv = analysis::LumenVolume::fromMpr(v);
        std::vector<uint8_t> mask(lv.voxelCount, 0);
        analysis::markOutsideBodyAir(lv, mask);
        QCOMPARE(int(mask[lv.index(0, 0, 5)]), 3);
        // Air pixels count as outside up to x = 2 (the in-slice mean at x = 3 already sees tissue);
        // 4 mm of widening reaches x = 6.
        QCOMPARE(int(mask[lv.index(6, 20, 5)]), 3);
        QCOMPARE(int(mask[lv.index(7, 20, 5)]), 0);
        QCOMPARE(int(mask[lv.index(40, 20, 20)]), 0); // the tube is inside the body
    }

    void outsideAirMatchesItsDefinition_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<double>("airShare");
        QTest::addColumn<bool>("atThreshold"); // values around -950 HU to the last bit, a few NaN
        QTest::newRow("mostly air: one large outside region") << 21u << 0.97 << false;
        QTest::newRow("patchy: many pockets, some reaching the border") << 22u << 0.92 << false;
        QTest::newRow("mostly tissue") << 23u << 0.8 << false;
        QTest::newRow("means a rounding away from -950 HU") << 24u << 0.9 << true;
    }
    void outsideAirMatchesItsDefinition()
    {
        // Per slice: pixels whose in-slice 3x3 mean (clipped at the edges) is below -950 HU and
        // that are 4-connected through such pixels to the border, widened by 4 mm on x and y
        // (5 pixels at 0.8 mm, 3 at 1.3 mm). Other mask values stay as they were.
        QFETCH(quint32, seed);
        QFETCH(double, airShare);
        QFETCH(bool, atThreshold);
        QRandomGenerator random(seed);
        const int W = 41, H = 33, D = 4;
        render::MprVolume v = makeHuVolume(W, H, D, {0.8, 1.3, 2.0}, kTissueHu);
        const float below = std::nextafter(-950.0f, -2000.0f), above = std::nextafter(-950.0f, 0.0f);
        const float near[] = {below, below, below, -950.0f, above, std::numeric_limits<float>::quiet_NaN()};
        for (float& voxel : v.voxels)
            voxel = atThreshold ? (random.generateDouble() < airShare ? near[random.bounded(5)] : near[random.bounded(6)])
                                : random.generateDouble() < airShare ? -1000.0f : -400.0f;
        // At the threshold: a band along the left border of exactly -950 HU, whose mean is not below.
        for (int z = 0; z < D && atThreshold; ++z)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < 6; ++x)
                    v.voxels[size_t(x + W * (y + H * z))] = -950.0f;
        const analysis::LumenVolume lv = analysis::LumenVolume::fromMpr(v);
        std::vector<uint8_t> mask(lv.voxelCount);
        for (uint8_t& m : mask)
            m = uint8_t(random.bounded(2));
        const std::vector<uint8_t> before = mask;
        analysis::markOutsideBodyAir(lv, mask);
        for (int z = 0; z < D; ++z) {
            std::vector<uint8_t> dark(size_t(W * H)), outside(size_t(W * H), 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    double sum = 0.0;
                    int count = 0;
                    for (int yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy)
                        for (int xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx, ++count)
                            sum += v.voxels[size_t(lv.index(xx, yy, z))];
                    dark[size_t(x + W * y)] = sum / count < -950.0;
                }
            std::vector<int> stack;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    if ((x == 0 || y == 0 || x == W - 1 || y == H - 1) && dark[size_t(x + W * y)]) {
                        outside[size_t(x + W * y)] = 1;
                        stack.push_back(x + W * y);
                    }
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                const int px = p % W, py = p / W;
                for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    const int qx = px + dx, qy = py + dy;
                    if (qx < 0 || qy < 0 || qx >= W || qy >= H)
                        continue;
                    const size_t q = size_t(qx + W * qy);
                    if (dark[q] && !outside[q]) {
                        outside[q] = 1;
                        stack.push_back(int(q));
                    }
                }
            }
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    bool near = false;
                    for (int yy = std::max(0, y - 3); yy <= std::min(H - 1, y + 3) && !near; ++yy)
                        for (int xx = std::max(0, x - 5); xx <= std::min(W - 1, x + 5) && !near; ++xx)
                            near = outside[size_t(xx + W * yy)];
                    const size_t i = size_t(lv.index(x, y, z));
                    QCOMPARE(int(mask[i]), near ? 3 : int(before[i]));
                }
        }
    }

    void distanceToWallMatchesBruteForce()
    {
        // An irregular region: two overlapping balls and a rod, on anisotropic voxels.
        render::MprVolume v = makeHuVolume(30, 26, 14, {0.8, 0.9, 2.0}, kTissueHu);
        paintCapsule(v, {8, 10, 10}, {8, 10, 10}, 4.5, kAirHu);
        paintCapsule(v, {13, 12, 14}, {13, 12, 14}, 3.5, kAirHu);
        paintCapsule(v, {8, 10, 10}, {20, 16, 18}, 1.6, kAirHu);
        const analysis::LumenVolume lv = analysis::LumenVolume::fromMpr(v);
        std::vector<uint64_t> region;
        uint64_t seed = 0;
        for (size_t i = 0; i < lv.voxelCount; ++i)
            if (v.voxels[i] < -500) {
                if (region.empty())
                    seed = i;
                region.push_back(i);
            }
        render::setParallelThreadOverride(3);
        analysis::Graph g;
        int start = -1;
        QString error;
        QVERIFY(analysis::buildLumenGraph(lv, region, seed, g, start, &error));
        render::setParallelThreadOverride(0);
        QCOMPARE(start, 0);
        QVERIFY(g.nodeCount() > 20);
        QCOMPARE(g.cellX, 1);
        QCOMPARE(g.cellZ, 1);
        const int nx = g.countX, ny = g.countY, nz = g.countZ;
        for (int n = 0; n < g.nodeCount(); ++n) {
            const int c = g.nodeToCell[size_t(n)];
            const int i = c % nx, j = c / nx % ny, k = c / (nx * ny);
            // The nearest wall: a cell that is no node, or the outside of the grid.
            double best = std::min({(i + 1) * g.cellMmX, (nx - i) * g.cellMmX, (j + 1) * g.cellMmY,
                                    (ny - j) * g.cellMmY, (k + 1) * g.cellMmZ, (nz - k) * g.cellMmZ});
            best *= best;
            for (int cc = 0; cc < nx * ny * nz; ++cc) {
                if (g.cellToNode[size_t(cc)] >= 0)
                    continue;
                const double dx = (cc % nx - i) * g.cellMmX, dy = (cc / nx % ny - j) * g.cellMmY,
                             dz = (cc / (nx * ny) - k) * g.cellMmZ;
                best = std::min(best, dx * dx + dy * dy + dz * dz);
            }
            QVERIFY2(std::abs(g.radiusMm[size_t(n)] - std::sqrt(best)) < 1e-3,
                     qPrintable(QString("node %1: %2 vs %3").arg(n).arg(g.radiusMm[size_t(n)]).arg(std::sqrt(best))));
            const double h = std::min({g.cellMmX, g.cellMmY, g.cellMmZ});
            QVERIFY(std::abs(g.weight[size_t(n)] - 1.0 / (best + h * h / 4)) < 1e-4 * g.weight[size_t(n)]);
        }
        // Nodes are numbered breadth-first from the seed's cell and every node is 26-connected.
        PathTreeCheck(g);
    }

    void lonelyNodeAndNearestNode()
    {
        render::MprVolume v = makeHuVolume(20, 20, 10, {0.7, 0.7, 2.0}, kTissueHu);
        const analysis::LumenVolume lv = analysis::LumenVolume::fromMpr(v);
        analysis::Graph g;
        int start = -1;
        QVERIFY(analysis::buildLumenGraph(lv, {lv.index(10, 10, 5)}, lv.index(10, 10, 5), g, start, nullptr));
        QCOMPARE(g.nodeCount(), 1);
        QCOMPARE(g.radiusMm[0], 0.7f);
        QCOMPARE(g.findNearestNode(10, 10, 5), 0);
        QCOMPARE(g.findNearestNode(13, 7, 8), 0);
        QCOMPARE(g.findNearestNode(14, 10, 5), -1);
        QVERIFY(g.containsVoxel(11, 9, 6));
        QVERIFY(!g.containsVoxel(12, 10, 5));

        // A seed whose cell has no occupied cell within three cells fails the build.
        analysis::Graph far;
        QString error;
        QVERIFY(!analysis::buildLumenGraph(lv, {lv.index(2, 2, 1), lv.index(3, 2, 1)}, lv.index(15, 15, 8),
                                         far, start, &error));
        QCOMPARE(error, QString("Не удалось найти просвет рядом с точкой клика."));
    }

    void cellsGrowForLargeRegions()
    {
        // 2 000 000 region voxels in a 200^3 box: cells must grow until at most 1 500 000 nodes.
        const int n = 200;
        render::MprVolume v = makeHuVolume(n, n, 60, {1, 1, 1}, kAirHu);
        const analysis::LumenVolume lv = analysis::LumenVolume::fromMpr(v);
        std::vector<uint64_t> region;
        region.reserve(size_t(n) * n * 50);
        for (int z = 5; z < 55; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    region.push_back(lv.index(x, y, z));
        analysis::Graph g;
        int start = -1;
        QVERIFY(analysis::buildLumenGraph(lv, region, region.front(), g, start, nullptr));
        QVERIFY(g.cellX * g.cellY * g.cellZ >= 2);
        QVERIFY(region.size() / size_t(g.cellX * g.cellY * g.cellZ) <= 1500000);
        QCOMPARE(g.cellMmX, double(g.cellX));
    }

    void shortestPathTreeFollowsTheCentre()
    {
        const render::MprVolume v = straightTubeVolume();
        const analysis::LumenVolume lv = analysis::LumenVolume::fromMpr(v);
        std::vector<uint8_t> mask(lv.voxelCount, 0);
        analysis::markOutsideBodyAir(lv, mask);
        const uint64_t seed = lv.index(20, 20, 20);
        const analysis::AirRegion r = analysis::growAirRegion(lv, seed, mask);
        QVERIFY(r.ok);
        analysis::Graph g;
        int start = -1;
        QVERIFY(analysis::buildLumenGraph(lv, r.voxelIndices, seed, g, start, nullptr));
        analysis::PathTree t;
        g.shortestPathTree({start, start}, t);
        QCOMPARE(t.cost[size_t(start)], 0.0f);
        QCOMPARE(t.sourceIndex[size_t(start)], 0);
        const int target = g.findNearestNode(60, 20, 20);
        QVERIFY(target >= 0);
        const std::vector<int32_t> path = analysis::extractPath(t, target);
        QCOMPARE(path.front(), start);
        QCOMPARE(path.back(), target);
        for (const int32_t node : path) {
            const auto p = g.nodePosition(node, lv);
            QVERIFY(std::abs(p[1] - 20) <= 1.0 && std::abs(p[2] - 20) <= 1.0);
        }
        QVERIFY(std::abs(t.distanceMm[size_t(target)] - 40.0f) < 1.0f);
    }

    void treeMatchesThePlainSearch_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<double>("density");
        QTest::addColumn<int>("weights"); // 0 from the build, 1 all equal, 2 mixed 1e-12 / 1 / 1000
        QTest::addColumn<int>("sources");
        QTest::addColumn<int>("kept"); // 2 all the build gives, 1 neighbour bits only, 0 neither
        QTest::newRow("sparse, built weights") << 11u << 0.45 << 0 << 1 << 2;
        QTest::newRow("dense, built weights, 3 sources") << 12u << 0.8 << 0 << 3 << 2;
        QTest::newRow("equal weights: ties everywhere") << 13u << 0.7 << 1 << 1 << 2;
        QTest::newRow("equal weights, 5 sources with repeats") << 14u << 0.7 << 1 << 5 << 2;
        QTest::newRow("steps lost to rounding behind heavy nodes") << 15u << 0.75 << 2 << 2 << 2;
        QTest::newRow("no neighbour lists: made from the bits") << 17u << 0.7 << 1 << 3 << 1;
        QTest::newRow("no neighbour bits or lists: cells looked up") << 16u << 0.6 << 2 << 4 << 0;
    }
    void treeMatchesThePlainSearch()
    {
        QFETCH(quint32, seed);
        QFETCH(double, density);
        QFETCH(int, weights);
        QFETCH(int, sources);
        QFETCH(int, kept);
        QRandomGenerator random(seed);
        render::MprVolume v = makeHuVolume(22, 18, 14, {0.7, 0.7, 0.7}, kTissueHu);
        const analysis::LumenVolume lv = analysis::LumenVolume::fromMpr(v);
        std::vector<uint64_t> region;
        for (int z = 1; z < 13; ++z)
            for (int y = 1; y < 17; ++y)
                for (int x = 1; x < 21; ++x)
                    if (random.generateDouble() < density)
                        region.push_back(lv.index(x, y, z));
        analysis::Graph g;
        int start = -1;
        QVERIFY(analysis::buildLumenGraph(lv, region, region.front(), g, start, nullptr));
        QVERIFY(g.nodeCount() > 300);
        const float mixed[] = {1e-12f, 1.0f, 1000.0f};
        for (float& w : g.weight)
            w = weights == 1 ? 0.25f : weights == 2 ? mixed[random.bounded(3)] : w;
        if (kept < 2) {
            g.adjacency.clear();
            g.adjacentNodes.clear();
        }
        if (kept < 1)
            g.links.clear();
        std::vector<int32_t> from;
        for (int s = 0; s < sources; ++s)
            from.push_back(int32_t(random.bounded(g.nodeCount())));
        if (sources > 3)
            from.push_back(from.front());
        const analysis::PathTree expected = plainTree(g, from);
        // One thread searches in order; more share the search out (steps lost to rounding send
        // it back to the one-thread search).
        for (const int threads : {1, 4}) {
            render::setParallelThreadOverride(threads);
            analysis::PathTree tree;
            g.shortestPathTree(from, tree);
            render::setParallelThreadOverride(0);
            QVERIFY2(tree.parent == expected.parent, qPrintable(QString("%1 threads").arg(threads)));
            QVERIFY(tree.sourceIndex == expected.sourceIndex);
            QVERIFY(tree.distanceMm == expected.distanceMm);
            QVERIFY(tree.cost == expected.cost);
        }
    }

private:
    static void PathTreeCheck(const analysis::Graph& g)
    {
        analysis::PathTree t;
        g.shortestPathTree({0}, t);
        for (int n = 0; n < g.nodeCount(); ++n)
            QVERIFY(std::isfinite(t.cost[size_t(n)]));
    }
};

QW_TEST_CLASS(AirwayGraphTest)
#include "tst_airway_graph.moc"
