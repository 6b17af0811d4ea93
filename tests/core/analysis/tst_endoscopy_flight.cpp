// Flight frames, slice pixel rules, flight speed and the video plan; wall coverage on hand-made
// grids and on the synthetic tube.
#include "support/SyntheticAirways.h"
#include "support/TestMain.h"

#include "analysis/EndoscopyFlight.h"
#include "analysis/WallCoverage.h"
#include "render/MprVolume.h"

#include <QProcess>
#include <QTest>

#include <cmath>

using namespace render;
using namespace analysis;

namespace {

MprVolume geometryOnly(int w, int h, int d, double sx, double sy, double sz)
{
    MprVolume v;
    v.width = w;
    v.height = h;
    v.depth = d;
    v.spacingX = sx;
    v.spacingY = sy;
    v.spacingZ = sz;
    return v;
}

QList<QVector3D> helix(int n)
{
    QList<QVector3D> out;
    for (int i = 0; i < n; ++i) {
        const double t = i * 0.05;
        out.append(QVector3D(float(20 * std::cos(t)), float(20 * std::sin(t)), float(3.0 * t)));
    }
    return out;
}

// The look-ahead, smoothing and up transport written again in numpy, independently.
const char* kNumpyFrames = R"PY(
import sys, numpy as np
P = np.loadtxt(sys.stdin).reshape(-1, 3)
n = len(P)
d = np.concatenate([[0.0], np.cumsum(np.linalg.norm(np.diff(P, axis=0), axis=1))])
raw = np.zeros((n, 3)); ahead = 0
for j in range(n):
    ahead = max(ahead, j)
    while d[ahead] - d[j] < 12 and ahead + 1 < n: ahead += 1
    v = P[ahead] - P[max(j - 2, 0)]
    if v @ v < 1e-6 and j > 0: v = raw[j - 1]
    raw[j] = v / np.linalg.norm(v) if v @ v > 1e-6 else np.array([0, 0, 1.0])
up = np.array([0, 1.0, 0])
for i in range(n):
    s = raw[max(i - 4, 0):min(i + 4, n - 1) + 1].sum(axis=0)
    F = s / np.linalg.norm(s) if s @ s > 1e-6 else raw[i]
    up = up - F * (up @ F)
    up = up / np.linalg.norm(up)
    print(*F, *up)
)PY";

} // namespace

class EndoscopyFlightTest : public QObject {
    Q_OBJECT

private slots:
    void straightLineKeepsItsFrame()
    {
        QList<QVector3D> line;
        for (int i = 0; i < 40; ++i)
            line.append(QVector3D(3.0f + i, -2.0f, 5.0f));
        const QList<EndoscopyPathSample> s = buildFlightSamples(line, QVector3D(0, 0.3f, 1));
        QCOMPARE(s.size(), 40);
        for (const EndoscopyPathSample& f : s) {
            QVERIFY(qFuzzyCompare(f.forward, QVector3D(1, 0, 0)));
            QVERIFY(qFuzzyCompare(f.up, s[0].up));
            QVERIFY(std::abs(QVector3D::dotProduct(f.up, f.forward)) < 1e-6f);
        }
        QVERIFY((s[0].up - QVector3D(0, 0.3f, 1).normalized()).length() < 1e-6f);
        // Shorter than the 12 mm look-ahead: every direction points at the last position.
        const QList<EndoscopyPathSample> shortPath = buildFlightSamples(line.mid(0, 6), QVector3D(0, 1, 0));
        for (const EndoscopyPathSample& f : shortPath)
            QVERIFY(qFuzzyCompare(f.forward, QVector3D(1, 0, 0)));
        // Up along the way: rebuilt from x, or from y when forward runs along x.
        QList<QVector3D> alongZ{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}};
        QVERIFY(qFuzzyCompare(buildFlightSamples(alongZ, QVector3D(0, 0, 1))[0].up, QVector3D(0, 1, 0)));
        QVERIFY(qFuzzyCompare(buildFlightSamples(line.mid(0, 3), QVector3D(1, 0, 0))[0].up, QVector3D(0, 0, 1)));
    }

    void helixMatchesNumpyReference()
    {
        const QList<QVector3D> points = helix(300);
        QByteArray input;
        for (const QVector3D& p : points)
            input += QByteArray::number(p.x(), 'g', 9) + ' ' + QByteArray::number(p.y(), 'g', 9) + ' '
                     + QByteArray::number(p.z(), 'g', 9) + '\n';
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kNumpyFrames)});
        QVERIFY(py.waitForStarted(10000));
        py.write(input);
        py.closeWriteChannel();
        QVERIFY(py.waitForFinished(60000));
        const QList<QByteArray> lines = py.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 300);
        const QList<EndoscopyPathSample> s = buildFlightSamples(points, QVector3D(0, 1, 0));
        double worst = 0;
        for (int i = 0; i < 300; ++i) {
            const QList<QByteArray> v = lines[i].split(' ');
            const QVector3D f(v[0].toFloat(), v[1].toFloat(), v[2].toFloat());
            const QVector3D u(v[3].toFloat(), v[4].toFloat(), v[5].toFloat());
            worst = std::max({worst, double((s[i].forward - f).length()), double((s[i].up - u).length())});
        }
        QVERIFY2(worst < 1e-4, qPrintable(QString::number(worst)));
    }

    void polylineLengthToIndex()
    {
        const QList<std::array<double, 3>> pts{{0, 0, 0}, {3, 4, 0}, {3, 4, 2}, {3, 4, 7}};
        const double expected[] = {0, 5, 7, 12, 0};
        for (int k = 0; k < 5; ++k)
            QCOMPARE(polylineLengthTo(pts, k), expected[k]);
        QCOMPARE(polylineLengthTo(pts, -1), 0.0);
    }

    void slicePixelsFollowTheDrawnPicture_data()
    {
        QTest::addColumn<double>("sx");
        QTest::addColumn<double>("sy");
        QTest::addColumn<double>("sz");
        QTest::newRow("square pixels") << 1.0 << 1.0 << 1.0;
        QTest::newRow("0.6 x 0.8 pixels") << 0.6 << 0.8 << 1.0;
        QTest::newRow("thick slices") << 0.7 << 0.7 << 2.5;
    }
    void slicePixelsFollowTheDrawnPicture()
    {
        QFETCH(double, sx);
        QFETCH(double, sy);
        QFETCH(double, sz);
        MprVolume v = testsupport::makeHuVolume(40, 30, 20, {sx, sy, sz}, -1000.0f);
        // A single bright voxel: its pixel in the drawn picture is where the rule says.
        const int bx = 27, by = 9, bz = 13;
        v.voxels[size_t(bx) + 40 * (size_t(by) + 30 * size_t(bz))] = 1000.0f;
        const QVector3D model = voxelToModel(v, QVector3D(bx, by, bz));
        const struct {
            int plane;
            QImage picture;
            int index;
        } planes[] = {{PlaneAxial, v.axialSlice(bz, 0, 2000), bz},
                      {PlaneCoronal, v.coronalSlice(by, 0, 2000), by},
                      {PlaneSagittal, v.sagittalSlice(bx, 0, 2000), bx}};
        for (const auto& c : planes) {
            // Centroid of the stretched bright spot (the background windows to 0).
            double s2 = 0, x2 = 0, y2 = 0;
            for (int y = 0; y < c.picture.height(); ++y)
                for (int x = 0; x < c.picture.width(); ++x) {
                    const double g = qGray(c.picture.pixel(x, y));
                    s2 += g;
                    x2 += g * x;
                    y2 += g * y;
                }
            QVERIFY(s2 > 0);
            const QPointF p = slicePixel(v, c.plane, model);
            QVERIFY2(std::abs(x2 / s2 - p.x()) < 0.35 && std::abs(y2 / s2 - p.y()) < 0.35,
                     qPrintable(QStringLiteral("plane %1: %2,%3 vs %4,%5")
                                    .arg(c.plane).arg(x2 / s2).arg(y2 / s2).arg(p.x()).arg(p.y())));
            // And back: the clicked pixel names the voxel.
            const QVector3D back = sliceVoxel(v, c.plane, c.index, p);
            QVERIFY((back - QVector3D(bx, by, bz)).length() < 1e-3f);
        }
    }

    void flightSpeedAndSteps()
    {
        const struct {
            int index;
            double speed;
        } speeds[] = {{0, 4}, {1, 4}, {3, 9}, {6, 25}, {10, 100}, {11, 100}};
        for (const auto& c : speeds)
            QCOMPARE(flightSpeedMmPerSecond(c.index), c.speed);
        const struct {
            double step;
            int units;
        } steps[] = {{1.0, 5}, {0.5, 10}, {2.0, 3}, {10.5, 1}, {40.0, 1}};
        for (const auto& c : steps)
            QCOMPARE(stepSliderUnits(c.step), c.units);
        // A tick half a second late travels only a tenth of a second: 9 mm/s -> 0.9 mm.
        QCOMPARE(advanceFlight(10.0, 1, 3, 500, 1.0), 10.9);
        QCOMPARE(advanceFlight(10.0, -1, 3, 30, 1.0), 10.0 - 0.27);
        QCOMPARE(advanceFlight(10.0, 1, 10, 50, 2.0), 12.5);
    }

    void flythroughPlan()
    {
        const struct {
            int samples, sliderMax, sliderValue;
            bool fromCurrent;
            double speed, step;
            double q;
            int frames;
        } cases[] = {
            {101, 100, 0, false, 25, 1.0, 1.0, 101},
            {101, 100, 0, false, 2, 1.0, 0.08, 1251},
            {101, 100, 100, true, 25, 1.0, 1.0, 1},
            {101, 100, 50, true, 25, 1.0, 1.0, 51},
            {101, 100, 0, false, 25, 0.01, 10.0, 11}, // step length floored at 0.1 mm
            {2, 1, 0, false, 100, 1.0, 4.0, 1},
        };
        for (const auto& c : cases) {
            const FlythroughPlan p =
                planFlythrough(c.samples, c.sliderMax, c.sliderValue, c.fromCurrent, c.speed, c.step);
            QVERIFY(std::abs(p.step - c.q) < 1e-12);
            QCOMPARE(p.frames, c.frames);
            QCOMPARE(p.sliderValueOf(p.frames - 1, c.samples), c.fromCurrent || c.frames > 1 ? c.sliderMax : 0);
        }
        const int sides[][2] = {{900, 720}, {641, 640}, {640, 640}, {1, 0}, {0, 0}};
        for (const auto& s : sides)
            QCOMPARE(flythroughSide(s[0]), s[1]);
    }

    void probeDirectionsCoverTheSphere()
    {
        const QList<QVector3D> d = fibonacciSphereDirections();
        QCOMPARE(d.size(), 260);
        QVector3D sum;
        for (const QVector3D& v : d) {
            QVERIFY(std::abs(v.length() - 1.0f) < 1e-5f);
            sum += v;
        }
        QVERIFY(sum.length() < 1.0f); // evenly spread: they nearly cancel
    }

    void unseenCellsOnHandMadeGrid()
    {
        WallCoverageGrid g;
        g.reset(geometryOnly(4, 2, 2, 2.5, 2.5, 2.5)); // 4 x 2 x 2 cells
        QCOMPARE(g.flags.size(), size_t(16));
        // Row y = 0, z = 0: cells 0..3 visible; cell 8 (x 0, y 0, z 1) visible; cell 3 seen.
        g.addVisible({0, 1, 2, 3, 8, 2, 99, -4});
        QCOMPARE(g.visibleCount, quint64(5));
        g.flags[3] |= WallCoverageGrid::Seen;
        // Cell 0 has neighbours 1 and 8; cell 1 has 0 and 2; cell 2 only 1; 8 only 0.
        QCOMPARE(g.unseenCells(), (std::vector<int>{0, 1}));
        // Seen before visible counts once it becomes visible.
        g.flags[5] |= WallCoverageGrid::Seen;
        g.addVisible({5});
        QCOMPARE(g.visibleSeenCount, quint64(1));
        // A point in view marks its 3 x 3 x 3 block.
        g.markSeen({g.cellCentre(0)});
        QCOMPARE(g.unseenCells(), std::vector<int>{});
        QCOMPARE(g.visibleSeenCount, quint64(4)); // 0, 1, 8 newly, and 5 before
        QCOMPARE(g.seenPercent(), 4 * 100.0 / 6);
        QCOMPARE(g.cellOf(QVector3D(-5.01f, 0, 0)), -1);
        QCOMPARE(g.cellOf(QVector3D(4.9f, 2.4f, 2.4f)), 3 + 4 + 8);
    }

    void tubeWallIsFoundAndCovered()
    {
        const MprVolume v = testsupport::straightTubeVolume(); // tube along x at y = z = 20 mm, r 5
        const QVector3D axis = voxelToModel(v, QVector3D(40, 20, 20));
        QVector3D hit;
        QVERIFY(marchToWall(v, axis, QVector3D(0, 1, 0), 70, &hit));
        QVERIFY(std::abs(hit.y() - axis.y() - 5.0f) <= 1.0f);
        QVERIFY(!marchToWall(v, axis, QVector3D(0, 1, 0), 3, &hit)); // too short a reach
        // Along the axis from inside, the march leaves through the tube's open far end.
        WallCoverageGrid g;
        g.reset(v);
        QList<QVector3D> origins;
        for (int x = 20; x <= 60; x += 5)
            origins.append(voxelToModel(v, QVector3D(x, 20, 20)));
        const std::vector<int> cells = computeVisibleWallCells(v, origins, fibonacciSphereDirections(), g);
        QVERIFY(cells.size() > 1000);
        g.addVisible(cells);
        QVERIFY(g.visibleCount > 100);
        QVERIFY(!g.unseenCells().empty());
        // Every hit beside the cylinder part lies on its wall, about 5 mm from the axis (the
        // rounded ends hold the rest).
        for (int c : cells) {
            const QVector3D centre = g.cellCentre(c);
            if (std::abs(centre.x() - axis.x()) > 20.0f)
                continue;
            const float r = std::hypot(centre.y() - axis.y(), centre.z() - axis.z());
            QVERIFY2(r > 2.0f && r < 8.5f, qPrintable(QString::number(r)));
        }
    }
};

QW_TEST_CLASS(EndoscopyFlightTest)
#include "tst_endoscopy_flight.moc"
