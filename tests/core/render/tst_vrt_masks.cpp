// CPU ray caster masks: the outside-body air mask, the voxel mask's byte ranges and the empty-space
// radii the walk skips by, against plain definitions and the sample-by-sample reference.
#include "support/TestMain.h"

#include "VrtReference.h"

#include <QtTest>

#include <cmath>
#include <vector>

using namespace vrttest;

class RenderVrtMasksTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { render::setParallelThreadOverride(0); }

    // Ranges that start and end inside words, span several, or fill one exactly, against a byte
    // per voxel.
    void voxelMaskRangesMatchBytes()
    {
        const size_t count = 300;
        std::vector<std::uint8_t> bytes(count, 0);
        render::VoxelMask mask(count);
        unsigned hash = 12345;
        const std::pair<size_t, size_t> ranges[] = {{0, 64}, {64, 1}, {70, 100}, {190, 66}, {256, 44}, {3, 0}};
        for (const auto& [first, n] : ranges) {
            std::vector<std::uint8_t> in(n);
            for (std::uint8_t& b : in) {
                hash = hash * 1103515245u + 12345u;
                b = (hash >> 16) % 3 == 0 ? std::uint8_t(hash >> 8) | 1 : 0;
            }
            mask.setFrom(first, n, in.data());
            for (size_t k = 0; k < n; ++k)
                bytes[first + k] |= in[k] ? 1 : 0;
        }
        QCOMPARE(mask.countSet(), size_t(std::count(bytes.begin(), bytes.end(), 1)));
        for (const auto& [first, n] : ranges) {
            std::vector<std::uint8_t> out(n + 1, 7);
            mask.unpack(first, n, out.data(), 1);
            QCOMPARE(out.back(), std::uint8_t(7)); // nothing written past the range
            out.pop_back();
            QCOMPARE(out, std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(first),
                                                    bytes.begin() + std::ptrdiff_t(first + n)));
        }
        render::VoxelMask full(count);
        std::vector<std::uint8_t> ones(count, 1);
        full.setFrom(0, count, ones.data());
        QVERIFY(full.allSet(0, count));
        QVERIFY(full.allSet(5, 0));
        for (const auto& [first, n] : {std::pair<size_t, size_t>{60, 8}, {129, 3}, {100, 150}}) {
            std::vector<std::uint8_t> many(n, 1);
            render::VoxelMask some(count);
            some.setFrom(first, n, many.data());
            QVERIFY(some.allSet(first, n));
            QVERIFY(!some.allSet(first, n + 1));
            QVERIFY(!some.allSet(first - 1, n));
        }
    }

    // Air that reaches the border only through winding passages (runs that must be followed up
    // and back down again), and air walled in: a plain 4-connected flood from the border.
    void outsideAirFollowsWindingPassages()
    {
        const int w = 41, h = 37, d = 3;
        MprVolume v = filledVolume(w, h, d, 30.0f);
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    unsigned hash = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u ^ unsigned(z) * 97u;
                    hash ^= hash >> 15;
                    // A comb of walls open at alternate ends, with scattered body voxels in it.
                    const bool wall = (x % 4 == 2) && (x % 8 == 2 ? y > 2 : y < h - 3);
                    at(v, x, y, z) = wall || hash % (5 + z) == 0 ? 30.0f : -900.0f;
                }
        updateRange(v);
        const render::VoxelMask mask = render::computeOutsideBodyMask(v, 0.0);
        for (int z = 0; z < d; ++z) {
            std::vector<std::uint8_t> expected(size_t(w) * size_t(h), 0);
            std::vector<std::pair<int, int>> todo;
            const auto reach = [&](int x, int y) {
                if (x < 0 || y < 0 || x >= w || y >= h || expected[size_t(x + w * y)] || at(v, x, y, z) >= -400.0f)
                    return;
                expected[size_t(x + w * y)] = 1;
                todo.emplace_back(x, y);
            };
            for (int x = 0; x < w; ++x) {
                reach(x, 0);
                reach(x, h - 1);
            }
            for (int y = 0; y < h; ++y) {
                reach(0, y);
                reach(w - 1, y);
            }
            while (!todo.empty()) {
                const auto [x, y] = todo.back();
                todo.pop_back();
                reach(x - 1, y);
                reach(x + 1, y);
                reach(x, y - 1);
                reach(x, y + 1);
            }
            std::vector<std::uint8_t> got(size_t(w) * size_t(h));
            mask.unpack(size_t(w * h * z), got.size(), got.data());
            QVERIFY(std::count(expected.begin(), expected.end(), 1) > w * h / 3);
            QVERIFY(std::count(expected.begin(), expected.end(), 0) > w * h / 5);
            QCOMPARE(got, expected);
        }
    }

    // Small objects far apart along the rays: the walk crosses long empty stretches in wide jumps
    // and must land before each object as the plain loop does. The radii kept for a stamped volume
    // follow its preset.
    void longEmptyStretchesAndKeptRadii()
    {
        MprVolume v = filledVolume(232, 24, 24, -1000.0f);
        const auto cube = [&](int x0, float value) {
            for (int z = 10; z < 14; ++z)
                for (int y = 10; y < 14; ++y)
                    for (int x = x0; x < x0 + 4; ++x)
                        at(v, x, y, z) = value;
        };
        cube(10, 1000.0f);
        cube(110, 60.0f); // soft tissue: seen by its preset only
        cube(214, 1000.0f);
        updateRange(v);
        MprVolume stamped = v;
        stamped.generation = MprVolume::nextGeneration();
        const struct {
            const char* preset;
            bool highQuality;
        } runs[] = {{"Кости", true}, {"Мягкие ткани", true}, {"Кости", false}, {"Кости", true}, {"Мягкие ткани", true}};
        for (const auto& r : runs) {
            VolumeRenderParams p;
            p.preset = presetNamed(r.preset);
            p.highQuality = r.highQuality;
            p.rotation = QQuaternion::fromAxisAndAngle(0.1f, 1, 0.05f, 84); // looking along +x, a little askew
            p.zoom = 0.15;
            p.imageSize = 32;
            p.steps = 300;
            const QImage expected = referenceRender(v, p);
            QVERIFY(!allBlack(expected));
            QCOMPARE(VolumeRenderer::render(stamped, p), expected);
        }
    }

    // The empty-space radii against their definition: the Chebyshev distance from each empty
    // block to the nearest filled one, less one, capped; nothing beyond the grid is filled.
    void emptyRadiiMatchTheirDefinition_data()
    {
        QTest::addColumn<QVector<int>>("dims");
        QTest::addColumn<double>("density");
        QTest::addColumn<QVector<int>>("filled"); // x, y, z triples, besides the random ones
        QTest::newRow("one block, empty") << QVector<int>{1, 1, 1} << 0.0 << QVector<int>{};
        QTest::newRow("one block, filled") << QVector<int>{1, 1, 1} << 0.0 << QVector<int>{0, 0, 0};
        QTest::newRow("all empty") << QVector<int>{7, 5, 3} << 0.0 << QVector<int>{};
        QTest::newRow("far corners") << QVector<int>{23, 17, 19} << 0.0 << QVector<int>{0, 0, 0, 22, 16, 18};
        QTest::newRow("middle and an edge") << QVector<int>{21, 26, 15} << 0.0 << QVector<int>{10, 13, 7, 0, 25, 3};
        QTest::newRow("beyond the cap") << QVector<int>{230, 3, 2} << 0.0 << QVector<int>{0, 1, 0};
        QTest::newRow("sparse") << QVector<int>{31, 22, 27} << 0.004 << QVector<int>{};
        QTest::newRow("dense") << QVector<int>{19, 24, 13} << 0.3 << QVector<int>{};
    }

    void emptyRadiiMatchTheirDefinition()
    {
        QFETCH(QVector<int>, dims);
        QFETCH(double, density);
        QFETCH(QVector<int>, filled);
        const int w = dims[0], h = dims[1], d = dims[2];
        const auto index = [&](int x, int y, int z) { return size_t(x) + size_t(w) * (size_t(y) + size_t(h) * size_t(z)); };
        std::vector<unsigned char> empty(size_t(w) * size_t(h) * size_t(d), 1);
        unsigned state = 12345u;
        for (unsigned char& e : empty) {
            state = state * 1664525u + 1013904223u;
            if (double(state >> 8) / double(1u << 24) < density)
                e = 0;
        }
        for (int i = 0; i + 2 < filled.size(); i += 3)
            empty[index(filled[i], filled[i + 1], filled[i + 2])] = 0;
        const std::vector<signed char> radii = render::raycast::EmptySpace::emptyRadii(w, h, d, empty);
        QCOMPARE(radii.size(), empty.size());
        std::vector<std::array<int, 3>> solid;
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (!empty[index(x, y, z)])
                        solid.push_back({x, y, z});
        const int cap = render::raycast::kMaxEmptyRadius;
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int expected = -1;
                    if (empty[index(x, y, z)]) {
                        int nearest = cap + 1;
                        for (const auto& q : solid)
                            nearest = std::min(nearest, std::max({std::abs(q[0] - x), std::abs(q[1] - y), std::abs(q[2] - z)}));
                        expected = nearest - 1;
                    }
                    if (int(radii[index(x, y, z)]) != expected)
                        QFAIL(qPrintable(QStringLiteral("block (%1, %2, %3): %4, expected %5")
                                             .arg(x).arg(y).arg(z).arg(int(radii[index(x, y, z)])).arg(expected)));
                }
    }
};

QW_TEST_CLASS(RenderVrtMasksTest)
#include "tst_vrt_masks.moc"
