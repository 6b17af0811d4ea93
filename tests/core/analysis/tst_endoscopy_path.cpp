#include "support/SyntheticAirways.h"
#include "support/TestMain.h"

#include "analysis/AirwayLumenGraph.h"
#include "analysis/EndoscopyPath.h"
#include "render/FusionVolume.h"
#include "render/render.h"

#include <QTest>
#include <QVector3D>
#include <QtNumeric>

#include <atomic>
#include <cmath>

using namespace testsupport;
using Point = std::array<double, 3>;
Q_DECLARE_METATYPE(Point)

namespace {

double distanceMm(const Point& a, const Point& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1])
                     + (a[2] - b[2]) * (a[2] - b[2]));
}

// Consecutive points of a result are at most 2 mm apart (a little slack for rounding).
bool evenlySpaced(const QList<Point>& points, double maxStep = 2.0 + 1e-6)
{
    for (int i = 1; i < points.size(); ++i)
        if (distanceMm(points[i - 1], points[i]) > maxStep)
            return false;
    return true;
}

// Shaped like the fusion volume: a patient-space grid with unit direction vectors.
struct FusionShapedGeometry {
    double origin[3] = {0, 0, 0};
    double rowDir[3] = {1, 0, 0};
    double colDir[3] = {0, 1, 0};
    double sliceDir[3] = {0, 0, 1};
    double spacing[3] = {1, 1, 1};
    int width = 0, height = 0, depth = 0;
};
struct FusionShapedVolume {
    FusionShapedGeometry geometry;
    std::vector<float> voxels;
};
struct StampedFusionShapedVolume : FusionShapedVolume {
    quint64 generation = 0;
};

} // namespace

class EndoscopyPathTest : public QObject {
    Q_OBJECT

private slots:
    void init() { analysis::clearAirwayGraphCache(); }

    void straightTubeRunsEndToEnd()
    {
        const render::MprVolume v = straightTubeVolume();
        const Point click{40, 20, 20};
        const analysis::AirwayPathResult r = analysis::traceAirwayPath(v, click, std::nullopt);
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(r.error.isEmpty());
        QVERIFY(!r.hasFork);
        QCOMPARE(r.bridgedSegments, 0);
        QVERIFY(r.path.size() > 10);
        QVERIFY(evenlySpaced(r.path));
        double minX = 1e9, maxX = -1e9;
        for (const Point& p : r.path) {
            // Inside the lumen everywhere, on the centre line away from the rounded ends (the far
            // ends may drift into the end caps).
            const double radial = std::hypot(p[1] - 20, p[2] - 20);
            QVERIFY2(radial < 4.0, "path leaves the lumen");
            if (p[0] > 22 && p[0] < 58)
                QVERIFY2(radial < 1.0, "path leaves the centre line");
            minX = std::min(minX, p[0]);
            maxX = std::max(maxX, p[0]);
        }
        // The tube's air runs from x = 10 to 70 mm; the path reaches close to both ends.
        QVERIFY2(minX < 18 && maxX > 62, qPrintable(QString("%1..%2").arg(minX).arg(maxX)));
        QVERIFY(r.startIndex > 0 && r.startIndex < r.path.size() - 1);
        QVERIFY2(distanceMm(r.path[r.startIndex], click) < 3.0,
                 qPrintable(QString::number(distanceMm(r.path[r.startIndex], click))));
    }

    void preferredDirectionChoosesTheFarEnd_data()
    {
        QTest::addColumn<double>("dirX");
        QTest::newRow("toward +x") << 1.0;
        QTest::newRow("toward -x") << -1.0;
    }
    void preferredDirectionChoosesTheFarEnd()
    {
        QFETCH(double, dirX);
        const render::MprVolume v = straightTubeVolume();
        const Point click{40, 20, 20};
        const auto r = analysis::traceAirwayPath(v, click, Point{dirX * 7.0, 0.2, 0});
        QVERIFY2(r.ok, qPrintable(r.error));
        // The path runs from the opposite end through the click toward the direction.
        QVERIFY(dirX > 0 ? r.path.last()[0] > 60 : r.path.last()[0] < 20);
        QVERIFY(dirX > 0 ? r.path.first()[0] < 20 : r.path.first()[0] > 60);
        QVERIFY(distanceMm(r.path[r.startIndex], click) < 3.0);
    }

    void yTubeGivesAForkWithLeftAtLargerX()
    {
        const render::MprVolume v = yTubeVolume();
        const Point click{50, 20, 68};
        const auto r = analysis::traceAirwayPath(v, click, std::nullopt);
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(r.hasFork);
        QVERIFY(!r.leftBranch.isEmpty() && !r.rightBranch.isEmpty());
        QVERIFY(evenlySpaced(r.path) && evenlySpaced(r.leftBranch) && evenlySpaced(r.rightBranch));
        // The path comes down the trunk from its top to the division.
        QVERIFY(r.path.first()[2] > 75);
        QVERIFY2(std::abs(r.path.last()[2] - 45) < 8 && std::abs(r.path.last()[0] - 50) < 8,
                 qPrintable(QString("%1 %2").arg(r.path.last()[0]).arg(r.path.last()[2])));
        QVERIFY(distanceMm(r.path[r.startIndex], click) < 3.0);
        QVERIFY(r.leftBranch.last()[0] > 70 && r.leftBranch.last()[2] < 25);
        QVERIFY(r.rightBranch.last()[0] < 30 && r.rightBranch.last()[2] < 25);
        // Each branch starts about 2 mm after the last trunk point.
        QVERIFY(distanceMm(r.leftBranch.first(), r.path.last()) < 2.5);
        QVERIFY(distanceMm(r.rightBranch.first(), r.path.last()) < 2.5);
    }

    void graphRadiusIsTheTubeRadius()
    {
        const render::MprVolume v = straightTubeVolume();
        QVERIFY(analysis::traceAirwayPath(v, {40, 20, 20}, std::nullopt).ok);
        const auto g = analysis::cachedAirwayGraph(v);
        QVERIFY(g);
        const int node = g->findNearestNode(40, 20, 20);
        QVERIFY(node >= 0);
        QVERIFY2(std::abs(g->radiusMm[size_t(node)] - 5.0) <= 1.0,
                 qPrintable(QString::number(g->radiusMm[size_t(node)])));
        // The tube holds about pi * 25 * 50 + 4/3 pi * 125 mm^3 of air; the region keeps the core.
        QVERIFY2(g->airVolumeMl > 2.0 && g->airVolumeMl < 5.0, qPrintable(QString::number(g->airVolumeMl)));
    }

    void badClicksGiveTheirMessages_data()
    {
        QTest::addColumn<int>("scene");
        QTest::addColumn<QVector3D>("click");
        QTest::addColumn<QString>("error");
        const QString outside = "Точка снаружи тела. Кликните внутри просвета кишки или бронха.";
        const QString noAir = "Кликните внутри воздушного просвета (толстая кишка или бронх) — в этой "
                              "точке плотность не соответствует воздуху";
        QTest::newRow("outside the body") << 0 << QVector3D(1.5, 1.5, 20) << outside;
        QTest::newRow("in tissue far from air") << 0 << QVector3D(40, 31, 20) << noAir;
        QTest::newRow("outside the volume") << 0 << QVector3D(-40, 20, 20) << QString("Точка вне объёма");
        QTest::newRow("just past the last column") << 0 << QVector3D(79.6, 20, 20) << QString("Точка вне объёма");
        QTest::newRow("NaN click") << 0 << QVector3D(qQNaN(), 20, 20) << QString("Точка вне объёма");
        QTest::newRow("air leaking to the border")
            << 1 << QVector3D(30, 20, 20)
            << QString("Воздух в этой точке соединён с воздухом вокруг тела. Кликните внутри "
                       "просвета кишки или бронха.");
        QTest::newRow("volume without air") << 2 << QVector3D(20, 20, 10) << noAir;
        QTest::newRow("volume of air only") << 3 << QVector3D(20, 20, 10) << outside;
        QTest::newRow("default volume") << 4 << QVector3D(0, 0, 0) << QString("Объём не построен");
        QTest::newRow("zero spacing")
            << 5 << QVector3D(20, 20, 10) << QString("Не удалось определить положение точки в объёме");
    }
    void badClicksGiveTheirMessages()
    {
        QFETCH(int, scene);
        QFETCH(QVector3D, click);
        QFETCH(QString, error);
        render::MprVolume v;
        switch (scene) {
        case 0:
            v = straightTubeVolume();
            break;
        case 1:
            // A faint (-940 HU) channel running out through the cut edge of the body: not dark
            // enough to count as outside air, so the growth itself meets the border.
            v = makeHuVolume(80, 40, 40, {1, 1, 1}, kAirHu);
            paintBox(v, {0, 4, 0}, {75, 35, 39}, kTissueHu);
            paintCapsule(v, {-5, 20, 20}, {45, 20, 20}, 5.0, -940.0f);
            break;
        case 2:
            v = makeHuVolume(40, 40, 20, {1, 1, 1}, kTissueHu);
            break;
        case 3:
            v = makeHuVolume(40, 40, 20, {1, 1, 1}, kAirHu);
            break;
        case 4:
            break;
        case 5:
            v = straightTubeVolume();
            v.spacingX = 0;
            v.rowStep = QVector3D(0, 0, 0);
            break;
        }
        const Point at{click.x(), click.y(), click.z()};
        const auto r = analysis::buildEndoscopyPath(v, at, std::nullopt);
        QVERIFY(!r.ok);
        QCOMPARE(r.error, error);
        QVERIFY(r.path.isEmpty() && r.leftBranch.isEmpty() && r.rightBranch.isEmpty());
    }

    void thinVolumesNeverCrash_data()
    {
        QTest::addColumn<int>("depth");
        QTest::newRow("one slice") << 1;
        QTest::newRow("two slices") << 2;
        QTest::newRow("three slices") << 3;
    }
    void thinVolumesNeverCrash()
    {
        QFETCH(int, depth);
        const render::MprVolume v = straightTubeVolume(depth);
        const auto r = analysis::buildEndoscopyPath(v, {40, 20, (depth - 1) / 2.0}, std::nullopt);
        QVERIFY(r.ok ? r.path.size() > 1 : !r.error.isEmpty());
        QVERIFY(evenlySpaced(r.path));
    }

    void fileSpacingsStayWithinTheVolume_data()
    {
        QTest::addColumn<double>("sliceSpacing");
        QTest::addColumn<int>("clickSlice");
        QTest::addColumn<QString>("error");
        // With slices 1e-10 mm apart every slice lies within 6 mm of the click, so the air eighteen
        // slices away is found (and then judged too small) rather than the search overflowing.
        QTest::newRow("tiny slice spacing") << 1e-10 << 10
            << QStringLiteral("Воздушный просвет в этой точке слишком мал, чтобы построить путь.");
        // One voxel of air already holds more than any lumen.
        QTest::newRow("huge slice spacing") << 1e30 << 33
            << QStringLiteral("Слишком большая воздушная область — похоже, клик попал в лёгкое, а не в "
                              "просвет бронха или кишки.");
    }
    void fileSpacingsStayWithinTheVolume()
    {
        QFETCH(double, sliceSpacing);
        QFETCH(int, clickSlice);
        QFETCH(QString, error);
        // Tissue with an air column (radius 2 voxels) in slices 28 to 39.
        const double pixelSpacing = sliceSpacing < 1.0 ? 1000.0 : 1.0;
        render::MprVolume v = makeHuVolume(24, 24, 40, {pixelSpacing, pixelSpacing, sliceSpacing}, kTissueHu);
        for (int z = 28; z < 40; ++z)
            for (int y = 10; y <= 14; ++y)
                for (int x = 10; x <= 14; ++x)
                    v.voxels[size_t(x) + 24 * (size_t(y) + 24 * size_t(z))] = kAirHu;
        const Point click{12 * pixelSpacing, 12 * pixelSpacing, clickSlice * sliceSpacing};
        const auto r = analysis::buildEndoscopyPath(v, click, std::nullopt);
        QVERIFY(!r.ok);
        QCOMPARE(r.error, error);
        QVERIFY(r.path.isEmpty());
    }

    void cacheIsKeyedByVolumeIdentity()
    {
        render::MprVolume a = straightTubeVolume();
        QVERIFY(analysis::traceAirwayPath(a, {40, 20, 20}, std::nullopt).ok);
        const auto g = analysis::cachedAirwayGraph(a);
        QVERIFY(g);
        // A second click in the same lumen reuses the graph, even on a tissue voxel next to it.
        QVERIFY(analysis::traceAirwayPath(a, {30, 20, 26}, std::nullopt).ok);
        QCOMPARE(analysis::cachedAirwayGraph(a), g);

        // A copy carries the same content and identity.
        const render::MprVolume copy = a;
        QCOMPARE(analysis::cachedAirwayGraph(copy), g);

        // A new volume that takes over the very same voxel array (same address, same size) but
        // other content: the graph of the old one must not be handed out.
        render::MprVolume b = makeHuVolume(80, 40, 40, {1, 1, 1}, kAirHu);
        const float* address = a.voxels.data();
        b.voxels = std::move(a.voxels);
        QCOMPARE(b.voxels.data(), address);
        std::fill(b.voxels.begin(), b.voxels.end(), kAirHu);
        paintBox(b, {4, 4, 0}, {75, 35, 39}, kTissueHu);
        paintCapsule(b, {40, 8, 8}, {40, 32, 8}, 3.0, kAirHu); // a y-running tube elsewhere
        QVERIFY(!analysis::cachedAirwayGraph(b));
        const auto rb = analysis::traceAirwayPath(b, {40, 20, 20}, std::nullopt);
        QVERIFY(!rb.ok); // (40, 20, 20) is tissue in b, 12 mm from its tube
        const auto rb2 = analysis::traceAirwayPath(b, {40, 20, 8}, std::nullopt);
        QVERIFY2(rb2.ok, qPrintable(rb2.error));
        for (const Point& p : rb2.path)
            QVERIFY(std::abs(p[0] - 40) < 1.5);

        // An unstamped volume is never served from the cache.
        render::MprVolume unstamped = straightTubeVolume();
        unstamped.generation = 0;
        QVERIFY(analysis::traceAirwayPath(unstamped, {40, 20, 20}, std::nullopt).ok);
        QVERIFY(!analysis::cachedAirwayGraph(unstamped));

        analysis::clearAirwayGraphCache();
        QVERIFY(!analysis::cachedAirwayGraph(copy));
    }

    void tracesInARotatedPatientFrame()
    {
        // The straight tube's voxels as a fusion volume under a rotated, shifted frame with 0.8 mm
        // voxels: voxel x runs along patient -y, voxel y along patient +z, voxel z along -x.
        const render::MprVolume tube = straightTubeVolume();
        render::FusionVolume f;
        const double origin[3] = {100, -50, 30}, row[3] = {0, -1, 0}, col[3] = {0, 0, 1},
                     slice[3] = {-1, 0, 0};
        for (int a = 0; a < 3; ++a) {
            f.geometry.origin[a] = origin[a];
            f.geometry.rowDir[a] = row[a];
            f.geometry.colDir[a] = col[a];
            f.geometry.sliceDir[a] = slice[a];
            f.geometry.spacing[a] = 0.8;
        }
        f.geometry.width = tube.width;
        f.geometry.height = tube.height;
        f.geometry.depth = tube.depth;
        f.voxels = tube.voxels;
        const auto toPatient = [&](double x, double y, double z) {
            double p[3];
            f.geometry.voxelToPhysical(x, y, z, p[0], p[1], p[2]);
            return Point{p[0], p[1], p[2]};
        };
        const auto r = analysis::buildEndoscopyPath(f, toPatient(40, 20, 20), std::nullopt);
        QVERIFY2(r.ok, qPrintable(r.error));
        const Point axis = toPatient(0, 20, 20); // the tube runs along patient y at this x and z
        for (const Point& p : r.path)
            QVERIFY(std::hypot(p[0] - axis[0], p[2] - axis[2]) < 4.0 * 0.8 + 0.5);
        QVERIFY(std::abs(r.path.first()[1] - r.path.last()[1]) > 40 * 0.8);
        QVERIFY(distanceMm(r.path[r.startIndex], toPatient(40, 20, 20)) < 3.0);
        // The fusion volume carries no identity yet, so its graph is never served again.
        QVERIFY(!analysis::cachedAirwayGraph(f));

        // A fusion-shaped volume with a generation is cached under it.
        StampedFusionShapedVolume stamped;
        for (int a = 0; a < 3; ++a) {
            stamped.geometry.origin[a] = origin[a];
            stamped.geometry.rowDir[a] = row[a];
            stamped.geometry.colDir[a] = col[a];
            stamped.geometry.sliceDir[a] = slice[a];
            stamped.geometry.spacing[a] = 0.8;
        }
        stamped.geometry.width = tube.width;
        stamped.geometry.height = tube.height;
        stamped.geometry.depth = tube.depth;
        stamped.voxels = tube.voxels;
        stamped.generation = render::MprVolume::nextGeneration();
        const analysis::LumenVolume view = analysis::LumenVolume::fromFusion(stamped);
        QCOMPARE(view.generation, stamped.generation);
        const auto again = analysis::traceAirwayPath(view, toPatient(40, 20, 20), std::nullopt);
        QVERIFY(again.ok);
        QCOMPARE(again.path, r.path);
        QVERIFY(analysis::cachedAirwayGraph(view));
    }

    void largeColonSegmentsAreBridgedOnce()
    {
        const render::MprVolume v = colonSegmentsVolume(14.0);
        const Point click{48, 48, 120};
        const auto r = analysis::buildEndoscopyPath(v, click, std::nullopt);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.bridgedSegments, 1);
        QVERIFY(!r.hasFork);
        double minZ = 1e9, maxZ = -1e9;
        for (const Point& p : r.path) {
            const double radial = std::hypot(p[0] - 48, p[1] - 48);
            QVERIFY(radial < 14.0);
            if ((p[2] > 60 && p[2] < 180) || (p[2] > 270 && p[2] < 390))
                QVERIFY(radial < 1.0);
            minZ = std::min(minZ, p[2]);
            maxZ = std::max(maxZ, p[2]);
        }
        QVERIFY2(minZ < 40 && maxZ > 410, qPrintable(QString("%1..%2").arg(minZ).arg(maxZ)));
        QVERIFY(evenlySpaced(r.path, 2.5));
        QVERIFY(distanceMm(r.path[r.startIndex], click) < 3.0);
        // The clicked segment's graph is back in the cache.
        const auto g = analysis::cachedAirwayGraph(v);
        QVERIFY(g && g->airVolumeMl >= 80.0);
        QVERIFY(g->findNearestNode(24, 24, 60) >= 0);
    }

    // The program's end raised: every way into the path build gives up with the stop's text and
    // leaves no graph behind, also when the clicked segment's graph is cached already (the path
    // searches on it stop too); lowered again, the same click builds its path.
    void aStopEndsTheBuild_data()
    {
        QTest::addColumn<bool>("cachedFirst");
        QTest::addColumn<bool>("extending"); // the joining of further segments, or the trace alone
        QTest::newRow("build") << false << true;
        QTest::newRow("build, graph cached") << true << true;
        QTest::newRow("trace") << false << false;
        QTest::newRow("trace, graph cached") << true << false;
    }
    void aStopEndsTheBuild()
    {
        QFETCH(bool, cachedFirst);
        QFETCH(bool, extending);
        render::MprVolume v = colonSegmentsVolume(14.0);
        const Point click{48, 48, 120};
        const auto build = [&] {
            return extending ? analysis::buildEndoscopyPath(v, click, std::nullopt)
                             : analysis::traceAirwayPath(v, click, std::nullopt);
        };
        if (cachedFirst) {
            QVERIFY(build().ok);
            QVERIFY(analysis::cachedAirwayGraph(v));
        }
        render::stopAllWork();
        const auto stopped = build();
        render::resumeWorkForTesting();
        QVERIFY(!stopped.ok);
        QCOMPARE(stopped.error, render::stoppedWorkText());
        QVERIFY(stopped.path.isEmpty());
        QCOMPARE(bool(analysis::cachedAirwayGraph(v)), cachedFirst);
        const auto again = build();
        QVERIFY2(again.ok, qPrintable(again.error));
        QCOMPARE(again.bridgedSegments, extending ? 1 : 0);
    }

    // A stop of the caller's own, raised once a path search has started: the search gives up
    // part way and the trace with it, with the stop's text. From the seed the search runs in
    // order; from the path it is shared out over the cores.
    void aCallersStopEndsTheSearch_data()
    {
        QTest::addColumn<int>("search"); // the search that sees the stop, counted from 1
        QTest::addColumn<int>("threads");
        QTest::newRow("from the seed") << 1 << 1;
        QTest::newRow("from the path, shared out") << 2 << 4;
    }
    void aCallersStopEndsTheSearch()
    {
        QFETCH(int, search);
        QFETCH(int, threads);
        const render::MprVolume v = straightTubeVolume();
        std::atomic<int> started{0};
        analysis::setPathSearchStartHook([&] { ++started; });
        render::setParallelThreadOverride(threads);
        const uint64_t stoppedBefore = analysis::stoppedPathSearchCount();
        const auto r = analysis::traceAirwayPath(v, {40, 20, 20}, std::nullopt, [&] { return started >= search; });
        render::setParallelThreadOverride(0);
        analysis::setPathSearchStartHook({});
        QVERIFY(!r.ok);
        QCOMPARE(r.error, render::stoppedWorkText());
        QCOMPARE(started.load(), search);
        QCOMPARE(analysis::stoppedPathSearchCount(), stoppedBefore + 1);
        QVERIFY(analysis::traceAirwayPath(v, {40, 20, 20}, std::nullopt).ok);
    }

    // Divisions the path passes beyond its fork. The two-level tree's left branch divides again
    // and follows its longer child, which lies to the right of the other; a straight tube, the
    // Y's branches and every trunk pass none.
    void divisionsAlongThePath_data()
    {
        QTest::addColumn<int>("scene"); // 0 straight tube, 1 Y, 2 two-level tree
        QTest::addColumn<Point>("click");
        QTest::addColumn<bool>("fork");
        QTest::addColumn<int>("onLeft");
        QTest::newRow("straight tube") << 0 << Point{40, 20, 20} << false << 0;
        QTest::newRow("straight tube, clicked near its end") << 0 << Point{20, 20, 20} << false << 0;
        QTest::newRow("Y") << 1 << Point{50, 20, 72} << true << 0;
        QTest::newRow("two levels") << 2 << Point{60, 20, 92} << true << 1;
    }
    void divisionsAlongThePath()
    {
        QFETCH(int, scene);
        QFETCH(Point, click);
        QFETCH(bool, fork);
        QFETCH(int, onLeft);
        const render::MprVolume v = scene == 0 ? straightTubeVolume() : scene == 1 ? yTubeVolume() : twoLevelAirwayVolume();
        const auto r = analysis::traceAirwayPath(v, click, std::nullopt);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.hasFork, fork);
        QVERIFY(r.junctions.isEmpty());
        QVERIFY(r.rightJunctions.isEmpty());
        QCOMPARE(r.leftJunctions.size(), onLeft);
        if (onLeft == 0)
            return;
        const analysis::AirwayJunction& j = r.leftJunctions.first();
        QVERIFY(j.index >= 0 && j.index < r.leftBranch.size());
        const double off = distanceMm(r.leftBranch[j.index], kSecondDivision);
        QVERIFY2(off < 5.0, qPrintable(QString::number(off)));
        QVERIFY(!j.branchLeft);
        QVERIFY(j.forwardIntoBranch);
        // The branch follows the longer child down to its end.
        QVERIFY(r.leftBranch.last()[2] < 32 && std::abs(r.leftBranch.last()[0] - 88) < 6);
    }

    void smallColonSegmentIsNeverExtended()
    {
        const render::MprVolume v = colonSegmentsVolume(6.0);
        const auto r = analysis::buildEndoscopyPath(v, {48, 48, 120}, std::nullopt);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.bridgedSegments, 0);
        for (const Point& p : r.path)
            QVERIFY(p[2] < 222);
    }
};

QW_TEST_CLASS(EndoscopyPathTest)
#include "tst_endoscopy_path.moc"
