// The core's shared helpers: millimetre radii from file spacings, mask dilation and the in-slice
// flood fill against brute force, and the data-parallel loop under nesting and concurrent callers.
#include "support/TestMain.h"

#include "render/render.h"
#include "render/voxel.h"

#include <QRandomGenerator>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using render::voxel::Rounding;

Q_DECLARE_METATYPE(Rounding)

namespace {

// Every index of [0, n) must be handed out exactly once.
bool coveredOnce(const std::vector<std::atomic<int>>& hits)
{
    for (const std::atomic<int>& h : hits)
        if (h.load() != 1)
            return false;
    return true;
}

std::vector<std::uint8_t> randomMask(int size, quint32 seed, int percentSet)
{
    QRandomGenerator random(seed);
    std::vector<std::uint8_t> mask(static_cast<size_t>(size));
    for (std::uint8_t& m : mask)
        m = int(random.bounded(100)) < percentSet ? std::uint8_t(1 + random.bounded(200)) : 0;
    return mask;
}

} // namespace

class VoxelHelpersTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { render::setParallelThreadOverride(0); }

    void radiusInVoxels_data()
    {
        QTest::addColumn<double>("mm");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<int>("axis");
        QTest::addColumn<Rounding>("rounding");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("expected");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("nearest") << 4.0 << 0.7 << 512 << Rounding::Nearest << 1 << 6;
        QTest::newRow("up") << 3.0 << 0.7 << 512 << Rounding::Up << 0 << 5;
        QTest::newRow("down") << 6.0 << 0.7 << 512 << Rounding::Down << 1 << 8;
        QTest::newRow("below the minimum") << 0.2 << 1.0 << 512 << Rounding::Nearest << 1 << 1;
        QTest::newRow("negative distance") << -3.0 << 1.0 << 80 << Rounding::Up << 0 << 0;
        // Spacings a file may declare: the radius stays within the axis instead of overflowing.
        QTest::newRow("tiny spacing") << 6.0 << 1e-10 << 400 << Rounding::Down << 1 << 400;
        QTest::newRow("denormal spacing") << 6.0 << 1e-310 << 400 << Rounding::Nearest << 1 << 400;
        QTest::newRow("huge spacing") << 6.0 << 1e300 << 400 << Rounding::Down << 1 << 1;
        QTest::newRow("huge spacing, up") << 3.0 << 1e300 << 400 << Rounding::Up << 0 << 1;
        QTest::newRow("zero spacing") << 4.0 << 0.0 << 80 << Rounding::Nearest << 1 << 80;
        QTest::newRow("NaN spacing") << 4.0 << nan << 80 << Rounding::Nearest << 1 << 1;
        QTest::newRow("infinite distance") << inf << 1.0 << 80 << Rounding::Up << 0 << 80;
        QTest::newRow("empty axis") << 4.0 << 1e-10 << 0 << Rounding::Nearest << 1 << 1;
    }
    void radiusInVoxels()
    {
        QFETCH(double, mm);
        QFETCH(double, spacing);
        QFETCH(int, axis);
        QFETCH(Rounding, rounding);
        QFETCH(int, minimum);
        QFETCH(int, expected);
        QCOMPARE(render::voxel::radiusInVoxels(mm, spacing, axis, rounding, minimum), expected);
    }

    void dilationMatchesBruteForce_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("radius");
        QTest::addColumn<int>("percentSet");
        QTest::newRow("no widening") << 17 << 5 << 0 << 20;
        QTest::newRow("radius 2") << 31 << 7 << 2 << 8;
        QTest::newRow("sparse, radius 5") << 40 << 3 << 5 << 2;
        QTest::newRow("radius beyond the line") << 9 << 4 << 50 << 5;
        QTest::newRow("one row") << 1 << 6 << 3 << 50;
        QTest::newRow("nothing set") << 12 << 4 << 3 << 0;
    }
    void dilationMatchesBruteForce()
    {
        QFETCH(int, rows);
        QFETCH(int, width);
        QFETCH(int, radius);
        QFETCH(int, percentSet);
        const std::vector<std::uint8_t> in = randomMask(rows * width, quint32(rows * 131 + radius), percentSet);
        auto expected = [&](int row, int lane) {
            for (int j = std::max(0, row - radius); j <= std::min(rows - 1, row + radius); ++j)
                if (in[size_t(j) * size_t(width) + size_t(lane)])
                    return true;
            return false;
        };

        std::vector<int> count;
        std::vector<std::uint8_t> rowsOut(in.size(), 7);
        render::voxel::dilateRows(rows, radius, width, count,
            [&](int i) { return in.data() + size_t(i) * size_t(width); },
            [&](int i, const int* c) {
                for (int x = 0; x < width; ++x)
                    rowsOut[size_t(i) * size_t(width) + size_t(x)] = c[x] > 0 ? 1 : 0;
            });
        for (int i = 0; i < rows; ++i)
            for (int x = 0; x < width; ++x)
                QVERIFY2(rowsOut[size_t(i) * size_t(width) + size_t(x)] == (expected(i, x) ? 1 : 0),
                    qPrintable(QStringLiteral("row %1 lane %2").arg(i).arg(x)));

        // A single lane is a line: the one-dimensional form agrees with the same brute force.
        for (int lane = 0; lane < width; ++lane) {
            std::vector<std::uint8_t> line(static_cast<size_t>(rows)), out(static_cast<size_t>(rows), 7);
            for (int i = 0; i < rows; ++i)
                line[size_t(i)] = in[size_t(i) * size_t(width) + size_t(lane)];
            render::voxel::dilateLine(line.data(), rows, radius, out.data());
            for (int i = 0; i < rows; ++i)
                QCOMPARE(out[size_t(i)], std::uint8_t(expected(i, lane) ? 1 : 0));
        }
    }

    void borderAirFill()
    {
        // '#' body, '.' air. The pocket inside the ring and the pixel touching the border air
        // only across a corner stay unmarked (4-connected fill).
        const char* picture[] = {
            "..........",
            ".#######..",
            ".#.....#..",
            ".#.###.#..",
            ".#.#.#.#..",
            ".#.###.#..",
            ".#.....#.#",
            ".#######.#",
            "#.######.#",
            "##.#####.#",
        };
        const int w = 10, h = 10;
        std::vector<std::uint8_t> marks(size_t(w * h), 0);
        std::vector<int> stack;
        render::voxel::fillBorderAir(w, h, marks.data(), stack,
            [&](int x, int y) { return picture[y][x] == '.'; });
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool inside = (x >= 2 && x <= 6 && y >= 2 && y <= 6) || (x == 1 && y == 8);
                const bool expected = picture[y][x] == '.' && !inside;
                QVERIFY2(marks[size_t(x + w * y)] == (expected ? 1 : 0),
                    qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }

        // From a seed inside the ring the fill never reaches the border; from outside it does,
        // and stops there.
        auto reachesBorder = [&](int x, int y) {
            std::vector<std::uint8_t> taken(size_t(w * h), 0);
            std::vector<int> seeds{x + w * y};
            taken[size_t(x + w * y)] = 1;
            return render::voxel::floodSlice(w, h, taken.data(), seeds,
                [&](int px, int py) { return picture[py][px] == '.'; },
                [&](int px, int py) { return px == 0 || py == 0 || px == w - 1 || py == h - 1; });
        };
        QVERIFY(!reachesBorder(2, 2));
        QVERIFY(reachesBorder(8, 5));
    }

    void parallelRowsCoversEveryRowOnce_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("threads");
        QTest::newRow("serial below two threads") << 1000 << 1;
        QTest::newRow("serial below twice the threads") << 15 << 8;
        QTest::newRow("exactly twice the threads") << 16 << 8;
        QTest::newRow("uneven chunks") << 1001 << 7;
        QTest::newRow("sixteen threads at most") << 5000 << 64;
        QTest::newRow("automatic") << 777 << 0;
    }
    void parallelRowsCoversEveryRowOnce()
    {
        QFETCH(int, rows);
        QFETCH(int, threads);
        render::setParallelThreadOverride(threads);
        QVERIFY(render::parallelThreadCount() >= 1 && render::parallelThreadCount() <= 16);
        std::vector<std::atomic<int>> hits(static_cast<size_t>(rows));
        std::atomic<int> calls{0};
        std::atomic<bool> calledOffThread{false};
        const std::thread::id caller = std::this_thread::get_id();
        render::parallelRows(rows, [&](int begin, int end) {
            ++calls;
            if (std::this_thread::get_id() != caller)
                calledOffThread.store(true);
            for (int i = begin; i < end; ++i)
                ++hits[size_t(i)];
        });
        QVERIFY(coveredOnce(hits));
        const int count = render::parallelThreadCount();
        if (count < 2 || rows < 2 * count) {
            QCOMPARE(calls.load(), 1); // serial on the calling thread
            QVERIFY(!calledOffThread.load());
        } else {
            QVERIFY(calls.load() <= count);
        }
    }

    void parallelRowsNestsAndSharesItsThreads()
    {
        render::setParallelThreadOverride(8);
        // Loops inside loops, started from several threads at once and from pool tasks that
        // fill the global pool: every call returns with every row done.
        constexpr int outer = 40, inner = 64;
        auto nested = [&] {
            std::vector<std::atomic<int>> hits(size_t(outer) * inner);
            render::parallelRows(outer, [&](int begin, int end) {
                for (int o = begin; o < end; ++o)
                    render::parallelRows(inner, [&](int b, int e) {
                        for (int i = b; i < e; ++i)
                            ++hits[size_t(o) * inner + size_t(i)];
                    });
            });
            return coveredOnce(hits);
        };
        std::atomic<int> good{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 6; ++t)
            callers.emplace_back([&] { good += nested() ? 1 : 0; });
        QList<QFuture<bool>> tasks;
        const int poolTasks = std::max(4, QThreadPool::globalInstance()->maxThreadCount() + 2);
        for (int t = 0; t < poolTasks; ++t)
            tasks.append(QtConcurrent::run(nested));
        for (std::thread& t : callers)
            t.join();
        QCOMPARE(good.load(), 6);
        for (QFuture<bool>& f : tasks)
            QVERIFY(f.result());
    }
};

QW_TEST_CLASS(VoxelHelpersTest)
#include "tst_voxel_helpers.moc"
