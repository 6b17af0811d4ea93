/*
 * Tests the removal of tagged fluid from a volume, its exact reversal, and the box dilation over
 * flag bits. referenceCleanse applies the rules voxel by voxel; cleanseTaggedFluid must produce
 * the same bits, and restoreCleansedVoxels must bring back the original from the record it
 * returned. Further cases cover scenes with nothing to remove, unusable arguments, and the effect
 * on path tracing, where a changed generation must keep a graph of the old voxels from being found
 * again.
 */
#include "support/SyntheticAirways.h"
#include "support/TestMain.h"

#include "analysis/AirwayLumenGraph.h"
#include "analysis/EndoscopyPath.h"
#include "analysis/TaggedFluidCleansing.h"
#include "render/render.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <deque>

using namespace testsupport;

namespace {

// Straightforward reading of the cleansing rules: box neighbourhoods checked voxel by voxel.
std::vector<float> referenceCleanse(std::vector<float> v, int W, int H, int D, double sx, double sy,
                                    double sz)
{
    const size_t N = v.size();
    const auto idx = [&](int x, int y, int z) { return size_t(x) + size_t(W) * (size_t(y) + size_t(H) * size_t(z)); };
    // Distances become whole voxels, at least one: 3 mm at 0.8 mm spacing gives 4, and 2 mm at 5
    // mm spacing rounds to 0 and is raised to 1.
    const auto radius = [](double mm, double s) { return std::max(1L, std::lround(mm / s)); };
    // All of these masks are filled from the input values before any voxel is rewritten, so newly
    // made air cannot pull in further voxels.
    std::vector<char> air(N), near3(N), near30(N), tagged(N, 0), nearTagged(N), near2(N);
    for (size_t i = 0; i < N; ++i)
        air[i] = v[i] < -600.0f;
    // The neighbourhood is a box, not a ball: a voxel counts as near if the offset fits on each
    // axis separately.
    const auto dilate = [&](const std::vector<char>& src, std::vector<char>& dst, double mm) {
        const long rx = radius(mm, sx), ry = radius(mm, sy), rz = radius(mm, sz);
        for (int z = 0; z < D; ++z)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    bool any = false;
                    // The box is clipped to the volume, and the test of any ends all three loops
                    // at the first hit.
                    for (long c = std::max(0L, z - rz); c <= std::min<long>(D - 1, z + rz) && !any; ++c)
                        for (long b = std::max(0L, y - ry); b <= std::min<long>(H - 1, y + ry) && !any; ++b)
                            for (long a = std::max(0L, x - rx); a <= std::min<long>(W - 1, x + rx) && !any; ++a)
                                any = src[idx(int(a), int(b), int(c))];
                    dst[idx(x, y, z)] = any;
                }
    };
    dilate(air, near3, 3.0);
    dilate(air, near30, 30.0);
    std::deque<size_t> queue;
    // Seeds must be above 200 and close to air. Being within 3 mm already implies being within 30
    // mm, so near30 really acts in the flood below.
    for (size_t i = 0; i < N; ++i)
        if (v[i] > 200.0f && near3[i] && near30[i]) {
            tagged[i] = 1;
            queue.push_back(i);
        }
    while (!queue.empty()) {
        const size_t i = queue.front();
        queue.pop_front();
        const int z = int(i / (size_t(W) * H)), y = int(i / W % H), x = int(i % W);
        const int nb[6][3] = {{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z}, {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}};
        for (const auto& n : nb) {
            if (n[0] < 0 || n[1] < 0 || n[2] < 0 || n[0] >= W || n[1] >= H || n[2] >= D)
                continue;
            const size_t j = idx(n[0], n[1], n[2]);
            // The flood accepts values down to 150, lower than a seed needs, but stays within 30
            // mm of air. Dense material at 180 is thus taken if it touches fluid and left alone
            // otherwise.
            if (!tagged[j] && near30[j] && v[j] > 150.0f) {
                tagged[j] = 1;
                queue.push_back(j);
            }
        }
    }
    dilate(tagged, nearTagged, 2.0);
    dilate(air, near2, 2.0);
    // Besides the tagged voxels this takes the thin layer between fluid and air, which has
    // intermediate values and must be near both. Voxels that are air already keep their value.
    for (size_t i = 0; i < N; ++i)
        if (tagged[i] || (nearTagged[i] && near2[i] && v[i] >= -600.0f))
            v[i] = -1000.0f;
    return v;
}

// Compares bytes because == treats 0.0 and -0.0 as equal, and a lost sign would go unnoticed.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

// Tests that set a thread override put it back to 0 after the call under test, since it is not a
// setting of one call.
class CleansingTest : public QObject {
    Q_OBJECT

private slots:
    void fluidUnderAirBecomesAirAndRestoresBitForBit()
    {
        render::MprVolume v = fluidPocketVolume(300.0f);
        v.voxels[v.voxels.size() / 3] = -0.0f; // a signed zero must come back as it was
        const std::vector<float> before = v.voxels;
        const quint64 generation = v.generation;
        const analysis::CleansingRecord record = analysis::cleanseTaggedFluid(v);
        QVERIFY(!record.indices.empty());
        QCOMPARE(record.indices.size(), record.savedValues.size());
        // The reference works in index order; the record has to come out ascending too, and
        // without the order in which the fluid was found.
        QVERIFY(std::is_sorted(record.indices.begin(), record.indices.end()));
        // The generation identifies the voxel contents, so rewriting them must change it.
        QVERIFY(v.generation != generation);
        // Two claims at once: all fluid becomes -1000, and no voxel changes to anything else.
        for (size_t i = 0; i < before.size(); ++i) {
            if (before[i] == 300.0f)
                QCOMPARE(v.voxels[i], -1000.0f);
            if (v.voxels[i] != before[i])
                QCOMPARE(v.voxels[i], -1000.0f);
        }
        for (size_t k = 0; k < record.indices.size(); ++k)
            QCOMPARE(record.savedValues[k], before[size_t(record.indices[k])]);
        // The wall next to the air-fluid boundary is taken with it; the far wall is not.
        const auto at = [&](int x, int y, int z) { return v.voxels[size_t(x) + 40 * (size_t(y) + 40 * size_t(z))]; };
        // These three points lie in the wall: the first beside the line where air meets fluid, the
        // others away from it, where only one of the two is near.
        QCOMPARE(at(9, 20, 15), -1000.0f);
        QCOMPARE(at(20, 33, 15), kTissueHu);
        QCOMPARE(at(20, 5, 15), kTissueHu);

        const quint64 cleansed = v.generation;
        analysis::restoreCleansedVoxels(v, record);
        QVERIFY(sameBits(v.voxels, before));
        // Restoring rewrites voxels as well, so anything tied to the cleansed state has to become
        // outdated again.
        QVERIFY(v.generation != cleansed);
    }

    void matchesTheRulesVoxelByVoxel_data()
    {
        QTest::addColumn<double>("sx");
        QTest::addColumn<double>("sy");
        QTest::addColumn<double>("sz");
        QTest::addColumn<int>("threads");
        QTest::newRow("isotropic, serial") << 1.0 << 1.0 << 1.0 << 1;
        QTest::newRow("anisotropic, 3 threads") << 0.8 << 1.3 << 2.5 << 3;
        // In z, 3 mm is 0.43 of a voxel and rounds to 0, so the minimum of one voxel applies. In
        // y, 30 mm makes 43 voxels, more than the 22 rows there are.
        QTest::newRow("spacing beyond twice the distance") << 5.0 << 0.7 << 7.0 << 4;
    }
    void matchesTheRulesVoxelByVoxel()
    {
        QFETCH(double, sx);
        QFETCH(double, sy);
        QFETCH(double, sz);
        QFETCH(int, threads);
        // A small irregular scene: air pockets, fluid, a dense blob far from air, a bridge of
        // dense material, partial-volume values in between.
        const int W = 26, H = 22, D = 14;
        std::vector<float> v(size_t(W) * H * D);
        uint32_t state = 12345;
        // Background values run from 20 to 59, too low to be fluid and too high to be air.
        for (float& f : v) {
            state = state * 1664525u + 1013904223u;
            f = 40.0f + float(int(state >> 24) % 40) - 20.0f;
        }
        // Bounds are inclusive and later boxes overwrite earlier ones. That is how the -300 layer
        // replaces the top row of the fluid: neither air nor dense, it can be removed only by the
        // rule for voxels near both.
        const auto set = [&](int x0, int x1, int y0, int y1, int z0, int z1, float value) {
            for (int z = z0; z <= z1; ++z)
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x)
                        v[size_t(x) + size_t(W) * (size_t(y) + size_t(H) * size_t(z))] = value;
        };
        set(4, 12, 4, 8, 3, 9, -1000);
        set(4, 12, 9, 12, 3, 9, 320);
        set(5, 11, 9, 9, 4, 8, -300);  // partial-volume layer
        set(13, 20, 11, 12, 5, 6, 180); // dense bridge reaching away
        set(20, 23, 16, 19, 10, 12, 500); // dense blob far from air
        set(18, 22, 2, 4, 1, 2, -800);
        set(19, 21, 5, 5, 1, 2, 260);
        // The reference takes its argument by value, so v stays as the original for the
        // comparisons below.
        const std::vector<float> expected = referenceCleanse(v, W, H, D, sx, sy, sz);
        std::vector<float> actual = v;
        render::setParallelThreadOverride(threads);
        const analysis::CleansingRecord record = analysis::cleanseTaggedFluid(actual.data(), W, H, D, sx, sy, sz);
        render::setParallelThreadOverride(0);
        QVERIFY(sameBits(actual, expected));
        // Without this check a scene in which nothing is removed would pass unnoticed.
        QVERIFY(!sameBits(actual, v));
        QCOMPARE(record.indices.size(), record.savedValues.size());
        analysis::restoreCleansedVoxels(actual.data(), record);
        QVERIFY(sameBits(actual, v));
    }

    // The box dilation on random flag volumes against its definition: rows of one word, of
    // several, ending inside a word, radii across word boundaries and beyond the axis, several
    // targets at once; the other bits stay as they were.
    void boxDilationMatchesItsDefinition_data()
    {
        QTest::addColumn<QVector<int>>("dims");
        // Three radii make one target. A radius of 0 on all axes copies the source bit unchanged.
        QTest::addColumn<QVector<int>>("radii"); // rx, ry, rz per target
        QTest::addColumn<double>("density");
        QTest::addColumn<int>("threads");
        QTest::newRow("single voxel") << QVector<int>{1, 1, 1} << QVector<int>{1, 1, 1} << 1.0 << 1;
        QTest::newRow("one word, sparse") << QVector<int>{20, 9, 7} << QVector<int>{1, 2, 1} << 0.02 << 2;
        QTest::newRow("exactly a word") << QVector<int>{64, 5, 4} << QVector<int>{3, 1, 2, 0, 0, 0} << 0.03 << 3;
        // A radius of 64 in a row of 65 voxels moves flags by a whole 64-bit word, and the row
        // ends one bit into the second word.
        QTest::newRow("word and a bit") << QVector<int>{65, 4, 5} << QVector<int>{64, 1, 1, 1, 3, 0} << 0.01 << 4;
        QTest::newRow("three words, wide reach")
            << QVector<int>{150, 6, 5} << QVector<int>{70, 2, 9, 5, 0, 1, 1, 1, 1} << 0.005 << 8;
        QTest::newRow("reach beyond every axis") << QVector<int>{131, 3, 4} << QVector<int>{400, 9, 9} << 0.002 << 2;
        QTest::newRow("dense") << QVector<int>{97, 7, 6} << QVector<int>{2, 2, 2, 33, 1, 3} << 0.3 << 1;
        // With no source at all, the dilation still has work to do: the stray target bits must be
        // cleared.
        QTest::newRow("empty") << QVector<int>{70, 4, 3} << QVector<int>{5, 5, 5} << 0.0 << 3;
    }
    void boxDilationMatchesItsDefinition()
    {
        QFETCH(QVector<int>, dims);
        QFETCH(QVector<int>, radii);
        QFETCH(double, density);
        QFETCH(int, threads);
        const int W = dims[0], H = dims[1], D = dims[2];
        const auto idx = [&](int x, int y, int z) { return size_t(x) + size_t(W) * (size_t(y) + size_t(H) * size_t(z)); };
        constexpr uint8_t source = 8;
        std::vector<uint8_t> flags(size_t(W) * H * D);
        uint32_t state = 777;
        // Two draws per voxel: one for the stray bits, one to decide on the source bit. The second
        // is scaled to 0 up to but not including 1, so density 1.0 sets it everywhere and 0.0
        // nowhere.
        for (uint8_t& f : flags) {
            state = state * 1664525u + 1013904223u;
            f = uint8_t((state >> 16) & 0xF7); // stray bits everywhere but the source's
            state = state * 1664525u + 1013904223u;
            if (double(state >> 8) / double(1u << 24) < density)
                f |= source;
        }
        std::vector<analysis::FlagDilation> targets;
        // Targets get bits 1, 2 and 4. A fourth would land on 8, the source bit, and is moved to
        // 16 instead.
        for (int t = 0; t + 2 < radii.size(); t += 3)
            targets.push_back({uint8_t(1 << (t / 3 == 3 ? 4 : t / 3)), radii[t], radii[t + 1], radii[t + 2]});
        std::vector<uint8_t> actual = flags;
        render::setParallelThreadOverride(threads);
        QVERIFY(analysis::dilateFlagBox(actual.data(), W, H, D, source, targets));
        render::setParallelThreadOverride(0);
        for (int z = 0; z < D; ++z)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // Starts from the flags before dilation, since the call works in place on its
                    // own copy.
                    uint8_t expected = flags[idx(x, y, z)];
                    for (const analysis::FlagDilation& t : targets) {
                        bool any = false;
                        for (int c = std::max(0, z - t.rz); c <= std::min(D - 1, z + t.rz) && !any; ++c)
                            for (int b = std::max(0, y - t.ry); b <= std::min(H - 1, y + t.ry) && !any; ++b)
                                for (int a = std::max(0, x - t.rx); a <= std::min(W - 1, x + t.rx) && !any; ++a)
                                    any = flags[idx(a, b, c)] & source;
                        // The target bit is replaced, not merely added to: a stray one with no
                        // source in reach must disappear, and all other bits pass through.
                        expected = uint8_t((expected & ~t.target) | (any ? t.target : 0));
                    }
                    if (actual[idx(x, y, z)] != expected)
                        QFAIL(qPrintable(QStringLiteral("voxel (%1, %2, %3): %4, expected %5")
                                             .arg(x).arg(y).arg(z).arg(actual[idx(x, y, z)]).arg(expected)));
                }
    }

    void nothingToRemove_data()
    {
        QTest::addColumn<int>("scene");
        QTest::newRow("no dense voxel near air") << 0;
        QTest::newRow("fluid 4 mm away from air") << 1;
    }
    void nothingToRemove()
    {
        QFETCH(int, scene);
        render::MprVolume v = makeHuVolume(30, 30, 20, {1, 1, 1}, kTissueHu);
        paintBox(v, {5, 5, 5}, {12, 12, 12}, kAirHu);
        // Air ends at x = 12 and the fluid starts at x = 17. That is more than the 3 voxels
        // allowed for a seed, so the fluid is never tagged although it lies well within 30 mm.
        if (scene == 1)
            paintBox(v, {17, 5, 5}, {24, 12, 12}, 300.0f); // 5 voxels from the nearest air
        const std::vector<float> before = v.voxels;
        const quint64 generation = v.generation;
        const analysis::CleansingRecord record = analysis::cleanseTaggedFluid(v);
        QVERIFY(record.indices.empty() && record.savedValues.empty());
        QVERIFY(sameBits(v.voxels, before));
        // An unchanged volume keeps its generation, so results already worked out for it stay
        // usable.
        QCOMPARE(v.generation, generation);
    }

    void badInputLeavesEverythingAlone()
    {
        // As a 4x4x4 volume this holds one air voxel surrounded by dense ones, so there would be
        // something to remove. An untouched array therefore shows that the arguments were refused.
        std::vector<float> v(64, 500.0f);
        v[0] = -1000.0f;
        const std::vector<float> before = v;
        QVERIFY(analysis::cleanseTaggedFluid(nullptr, 4, 4, 4, 1, 1, 1).indices.empty());
        QVERIFY(analysis::cleanseTaggedFluid(v.data(), 0, 4, 4, 1, 1, 1).indices.empty());
        QVERIFY(analysis::cleanseTaggedFluid(v.data(), 4, 4, 0, 1, 1, 1).indices.empty());
        QVERIFY(analysis::cleanseTaggedFluid(v.data(), 4, 4, 4, 0, 1, 1).indices.empty());
        QVERIFY(sameBits(v, before));
        // One call has a record but no data, the next has data but an empty record; both must do
        // nothing.
        analysis::restoreCleansedVoxels(nullptr, analysis::CleansingRecord{{1}, {2.0f}});
        analysis::restoreCleansedVoxels(v.data(), analysis::CleansingRecord{});
        QVERIFY(sameBits(v, before));
        render::MprVolume empty;
        QVERIFY(analysis::cleanseTaggedFluid(empty).indices.empty());
        // A record from a larger array is refused rather than written past the end.
        render::MprVolume small = makeHuVolume(2, 2, 2, {1, 1, 1}, 0.0f);
        // Index 0 would fit in the eight voxels, index 100 would not. The check on voxel 0 shows
        // that the record is refused as a whole and not applied as far as it goes.
        analysis::restoreCleansedVoxels(small, analysis::CleansingRecord{{0, 100}, {1.0f, 2.0f}});
        QCOMPARE(small.voxels[0], 0.0f);
    }

    void cleansedFluidOpensTheLumenForThePath()
    {
        // The air of a pocket half filled with tagged fluid is traced again after cleansing:
        // the new identity keeps the old graph from being reused.
        render::MprVolume v = fluidPocketVolume(300.0f);
        // The first trace runs from the air part and leaves a graph for this generation of the
        // volume in the cache.
        const auto before = analysis::traceAirwayPath(v, {20, 15, 15}, std::nullopt);
        QVERIFY2(before.ok, qPrintable(before.error));
        const auto oldGraph = analysis::cachedAirwayGraph(v);
        QVERIFY(oldGraph);
        analysis::cleanseTaggedFluid(v);
        // Has to be checked before the second trace, which fills the cache again.
        QVERIFY(!analysis::cachedAirwayGraph(v));
        // This start lies 10 voxels further along y than the first one.
        const auto after = analysis::traceAirwayPath(v, {20, 25, 15}, std::nullopt);
        QVERIFY2(after.ok, qPrintable(after.error));
        const auto newGraph = analysis::cachedAirwayGraph(v);
        QVERIFY(newGraph && newGraph != oldGraph);
        // Opening a half filled pocket should come close to doubling its air, so a factor of 1.5
        // leaves room for the uneven boundary.
        QVERIFY(newGraph->airVolumeMl > oldGraph->airVolumeMl * 1.5);
    }
};

// The moc include must follow the class, whose Q_OBJECT sits in a .cpp file.
QW_TEST_CLASS(CleansingTest)
#include "tst_cleansing.moc"
