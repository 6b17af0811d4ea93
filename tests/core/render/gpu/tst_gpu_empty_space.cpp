// Empty-space skipping of the volume pipeline: which blocks count as empty, how far the open
// space around the endoscopic surface's blocks goes, and pictures drawn with the block grid equal
// those that walk every sample.
#include "GpuTestSupport.h"
#include "support/TestMain.h"

#include "render/TransferFunctionPreset.h"
#include "render/render.h"
#include "render/gpu/GpuEmptySpace.h"
#include "render/gpu/GpuTexture.h"
#include "render/gpu/GpuVolumeTexture.h"
#include "render/gpu/GpuVrtRenderer.h"

#include <QQuaternion>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

render::TransferFunctionPreset ramp(double from, double to)
{
    render::TransferFunctionPreset p;
    p.name = QStringLiteral("ramp");
    p.stops = {{from, QColor(250, 200, 150), 0.0}, {to, QColor(255, 255, 255), 0.8}};
    return p;
}

// Air with one value at voxel (x, y, z); 32^3 voxels, so 4^3 blocks.
render::MprVolume oneVoxel(int x, int y, int z, float value)
{
    return gputest::makeVolume(32, 32, 32, [=](int i, int j, int k) {
        return i == x && j == y && k == z ? value : -1000.0f;
    });
}

} // namespace

class GpuEmptySpaceTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        m_device = gputest::makeDevice(96, 96, &error);
        QVERIFY2(m_device, qPrintable(error));
        m_vrt = std::make_unique<GpuVrtRenderer>();
        QVERIFY2(m_vrt->initialize(m_device->device(), &error), qPrintable(error));
    }

    // The program's end: the passes over the volume give up and leave no table (every sample is
    // then walked), never a half-filled one.
    void tablesGiveUpWhenTheProgramEnds()
    {
        const render::MprVolume v = oneVoxel(5, 6, 7, 500.0f);
        render::stopAllWork();
        const GpuBlockRanges ranges = GpuBlockRanges::compute(v);
        const GpuSurfaceBlocks surface = GpuSurfaceBlocks::compute(v);
        render::resumeWorkForTesting();
        QVERIFY(ranges.isEmpty());
        QVERIFY(surface.isEmpty());
        QVERIFY(!GpuBlockRanges::compute(v).isEmpty());
        QVERIFY(!GpuSurfaceBlocks::compute(v).isEmpty());
    }

    // The block of the voxel, its neighbour across the near border and a far block; the preset
    // is transparent below 200 and opaque from 400 on, the window [huMin, huMax].
    void occupancy_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<float>("value");
        QTest::addColumn<float>("huMin");
        QTest::addColumn<float>("huMax");
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("neighbour");
        QTest::addColumn<bool>("far");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("bright voxel") << 9 << 1000.0f << -1000.0f << 1000.0f << true << true << false;
        QTest::newRow("transparent value") << 9 << 100.0f << -1000.0f << 1000.0f << false << false << false;
        QTest::newRow("just above the ramp's start") << 9 << 230.0f << -1000.0f << 1000.0f << true << true << false;
        QTest::newRow("on the block's last voxel") << 15 << 1000.0f << -1000.0f << 1000.0f << true << true << false;
        QTest::newRow("window below: clamped to the opaque end") << 9 << -900.0f << -1000.0f << -950.0f << true
                                                                 << true << false;
        QTest::newRow("window above: all at the clear start") << 9 << 1000.0f << 1500.0f << 2500.0f << false
                                                              << false << false;
        QTest::newRow("not a number") << 9 << nan << -1000.0f << 1000.0f << true << true << false;
    }

    void occupancy()
    {
        QFETCH(int, x);
        QFETCH(float, value);
        QFETCH(float, huMin);
        QFETCH(float, huMax);
        QFETCH(bool, own);
        QFETCH(bool, neighbour);
        QFETCH(bool, far);
        const render::MprVolume v = oneVoxel(x, 12, 12, value);
        const GpuBlockRanges ranges = GpuBlockRanges::compute(v);
        QCOMPARE(ranges.bw, 4);
        QCOMPARE(ranges.bd, 4);
        const auto texels = GpuTexture::bakeTransferFunction(ramp(200, 400), -1000, 1000);
        const std::vector<std::uint8_t> grid = ranges.occupancy(texels, huMin, huMax);
        QCOMPARE(grid.size(), size_t(64));
        const auto at = [&](int bx, int by, int bz) { return grid[size_t(bx + 4 * (by + 4 * bz))] != 0; };
        const int bx = x / 8;
        QCOMPARE(at(bx, 1, 1), own);
        QCOMPARE(at(x % 8 < 4 ? bx - 1 : bx + 1, 1, 1), neighbour);
        QCOMPARE(at(3, 3, 3), far);
    }

    // The endoscopic surface's blocks against their definition, computed the plain way: the
    // highest value a sample in block b can read is the maximum over voxels 4b - 1 .. 4b + 5 on
    // each axis (clamped; NaN counts as above everything); a block is reached when that is not
    // below iso less its slack, and any other block's distance is at least 1 and at most the
    // chessboard distance to the nearest reached block, exactly that up to 32 blocks.
    void surfaceBlocksFollowTheirDefinition_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("d");
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("bright"); // voxels at the wall's value or a hair below, the first at
                                         // the volume's first voxel when the row says "corner"
        QTest::addColumn<bool>("withNaN");
        QTest::newRow("sides not multiples of the block") << 29 << 18 << 23 << 1 << 3 << false;
        QTest::newRow("one block") << 3 << 4 << 2 << 2 << 1 << false;
        QTest::newRow("nothing reaches the wall") << 20 << 17 << 9 << 3 << 0 << false;
        QTest::newRow("a NaN voxel") << 21 << 21 << 21 << 4 << 0 << true;
        QTest::newRow("corner: beyond the rounds' reach") << 150 << 5 << 6 << 5 << 1 << false;
        QTest::newRow("many walls") << 33 << 31 << 12 << 6 << 40 << false;
    }

    void surfaceBlocksFollowTheirDefinition()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, d);
        QFETCH(int, seed);
        QFETCH(int, bright);
        QFETCH(bool, withNaN);
        const float iso = -500.0f;
        quint32 state = quint32(seed) * 2654435761u;
        const auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return state >> 8;
        };
        render::MprVolume v = gputest::makeVolume(w, h, d, [&](int, int, int) {
            // Air up to just under the slack below iso.
            return -1000.0f + float(next() % 498);
        });
        const bool corner = QByteArray(QTest::currentDataTag()).startsWith("corner");
        for (int i = 0; i < bright; ++i) {
            // At the wall's value or up to 2 below it (2 is beyond the slack); the corner's at it.
            const bool first = corner && i == 0;
            const size_t at = first ? 0 : next() % v.voxels.size();
            v.voxels[at] = first ? iso : iso - float(next() % 3);
        }
        if (withNaN)
            v.voxels[v.voxels.size() / 3] = std::numeric_limits<float>::quiet_NaN();
        const GpuSurfaceBlocks blocks = GpuSurfaceBlocks::compute(v);
        const int bw = (w + 3) / 4, bh = (h + 3) / 4, bd = (d + 3) / 4;
        QCOMPARE(blocks.bw, bw);
        QCOMPARE(blocks.bh, bh);
        QCOMPARE(blocks.bd, bd);
        std::vector<bool> reached(size_t(bw * bh * bd));
        for (int bz = 0; bz < bd; ++bz)
            for (int by = 0; by < bh; ++by)
                for (int bx = 0; bx < bw; ++bx) {
                    float hi = -std::numeric_limits<float>::infinity();
                    for (int z = std::max(4 * bz - 1, 0); z <= std::min(4 * bz + 5, d - 1); ++z)
                        for (int y = std::max(4 * by - 1, 0); y <= std::min(4 * by + 5, h - 1); ++y)
                            for (int x = std::max(4 * bx - 1, 0); x <= std::min(4 * bx + 5, w - 1); ++x) {
                                const float s = v.valueAt(x, y, z);
                                hi = std::max(hi, s == s ? s : std::numeric_limits<float>::infinity());
                            }
                    const size_t i = size_t(bx + bw * (by + bh * bz));
                    QCOMPARE(blocks.hi[i], hi);
                    reached[i] = hi >= iso - 1.0f;
                }
        const std::vector<std::uint8_t> codes = blocks.distances(iso);
        QCOMPARE(codes.size(), reached.size());
        int farthest = 0;
        for (int bz = 0; bz < bd; ++bz)
            for (int by = 0; by < bh; ++by)
                for (int bx = 0; bx < bw; ++bx) {
                    const size_t i = size_t(bx + bw * (by + bh * bz));
                    int distance = 1000;
                    for (size_t j = 0; j < reached.size(); ++j)
                        if (reached[j]) {
                            const int jx = int(j) % bw, jy = int(j) / bw % bh, jz = int(j) / (bw * bh);
                            const int chessboard = std::max({std::abs(jx - bx), std::abs(jy - by), std::abs(jz - bz)});
                            distance = std::min(distance, chessboard);
                        }
                    const int code = codes[i];
                    if (distance == 0) {
                        QCOMPARE(code, 255);
                        continue;
                    }
                    QVERIFY2(code >= 1 && code <= std::min(distance, 254),
                             qPrintable(QStringLiteral("block %1: %2 for %3").arg(i).arg(code).arg(distance)));
                    if (distance <= 32)
                        QCOMPARE(code, distance);
                    farthest = std::max(farthest, distance);
                }
        if (bright == 0 && !withNaN)
            QCOMPARE(std::count(codes.begin(), codes.end(), std::uint8_t(254)), qsizetype(codes.size()));
        if (corner)
            QVERIFY(farthest > 32); // the capped distances were checked
    }

    // A ramp preset over blobs and shells: the grid must leave some blocks empty and some full,
    // and the picture must not change by a single level, whatever the camera.
    void skippingKeepsThePicture_data()
    {
        QTest::addColumn<QQuaternion>("rotation");
        QTest::addColumn<bool>("perspective");
        QTest::addColumn<bool>("shading");
        QTest::addColumn<bool>("surface"); // the endoscopic wall search with its distance grid
        QTest::newRow("front") << QQuaternion() << false << true << false;
        QTest::newRow("oblique") << QQuaternion::fromAxisAndAngle(1, 1, 0, 37) << false << true << false;
        QTest::newRow("steep, unshaded") << QQuaternion::fromAxisAndAngle(0, 1, 1, 71) << false << false << false;
        QTest::newRow("perspective inside") << QQuaternion::fromAxisAndAngle(0, 1, 0, 5) << true << true << false;
        QTest::newRow("surface ahead") << QQuaternion::fromAxisAndAngle(0, 1, 0, 5) << true << true << true;
        QTest::newRow("surface oblique") << QQuaternion::fromAxisAndAngle(1, 2, 0, 23) << true << true << true;
        QTest::newRow("surface, tube") << QQuaternion::fromAxisAndAngle(0, 1, 0, 90) << true << true << true;
        QTest::newRow("surface, tube oblique")
            << QQuaternion::fromAxisAndAngle(0.2f, 1, 0.1f, 70) << true << true << true;
    }

    void skippingKeepsThePicture()
    {
        QFETCH(QQuaternion, rotation);
        QFETCH(bool, perspective);
        QFETCH(bool, shading);
        QFETCH(bool, surface);
        // "tube": a wide air tube in a block of tissue with walls two voxels thin, in air, seen
        // from inside. Otherwise unequal sides that are not multiples of the block, two blobs and
        // a thin shell.
        const bool tube = QByteArray(QTest::currentDataTag()).contains("tube");
        const render::MprVolume v = tube ? gputest::makeVolume(80, 40, 40, [](int x, int y, int z) {
            const double along = std::clamp(double(x), 15.0, 65.0);
            if (std::hypot(x - along, y - 20.0, z - 20.0) <= 14.0)
                return -1000.0f;
            return x >= 4 && x <= 75 && y >= 4 && y <= 35 ? 40.0f : -1000.0f;
        }) : gputest::makeVolume(61, 70, 53, [](int x, int y, int z) {
            const double a = std::hypot(x - 20.0, y - 26.0, z - 21.0), b = std::hypot(x - 40.0, y - 44.0, z - 30.0);
            if (a < 6.0)
                return float(300.0 + 70.0 * a);
            if (std::abs(b - 7.0) < 1.0)
                return 700.0f;
            return -1000.0f + float((x * 7 + y * 3 + z) % 50);
        });
        GpuVolumeTexture volume, grid;
        GpuTexture tf;
        QString error;
        QVERIFY2(volume.uploadVolume(m_device->device(), &v, &error), qPrintable(error));
        const render::TransferFunctionPreset preset = ramp(250, 800);
        QVERIFY(tf.uploadTransferFunction(m_device->device(), preset, v.minValue, v.maxValue, &error));
        const float iso = tube ? -500.0f : 250.0f;
        int blockVoxels = GpuBlockRanges::Block;
        if (surface) {
            const GpuSurfaceBlocks blocks = GpuSurfaceBlocks::compute(v);
            const std::vector<std::uint8_t> bytes = blocks.distances(iso);
            const auto full = std::count(bytes.begin(), bytes.end(), 255);
            QVERIFY2(full > 0 && full < qsizetype(bytes.size()), qPrintable(QString::number(full)));
            QVERIFY(*std::max_element(bytes.begin(), bytes.end()) == 255
                    && std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t c) { return c >= 2 && c < 255; }) > 0);
            QVERIFY(grid.uploadBytes(m_device->device(), blocks.bw, blocks.bh, blocks.bd, bytes.data(), &error));
            blockVoxels = GpuSurfaceBlocks::Block;
        } else {
            const GpuBlockRanges ranges = GpuBlockRanges::compute(v);
            const std::vector<std::uint8_t> bytes = ranges.occupancy(
                GpuTexture::bakeTransferFunction(preset, v.minValue, v.maxValue), float(v.minValue), float(v.maxValue));
            const auto full = std::count(bytes.begin(), bytes.end(), 255);
            QVERIFY2(full > 0 && full < qsizetype(bytes.size()) / 2, qPrintable(QString::number(full)));
            QVERIFY(grid.uploadMask(m_device->device(), ranges.bw, ranges.bh, ranges.bd, bytes.data(), &error));
        }

        const QVector3D f = rotation.rotatedVector(QVector3D(0, 0, 1));
        const QVector3D r = QVector3D::crossProduct(f, rotation.rotatedVector(QVector3D(0, -1, 0))).normalized();
        const QVector3D u = QVector3D::crossProduct(r, f);
        const float dir[3] = {f.x(), f.y(), f.z()}, right[3] = {r.x(), r.y(), r.z()}, up[3] = {u.x(), u.y(), u.z()};
        const float extent[3] = {float(v.width), float(v.height), float(v.depth)}, voxel[3] = {1, 1, 1};
        PerspectiveCamera cam;
        cam.enabled = perspective;
        cam.surfaceMode = surface;
        cam.surfaceHu = iso;
        cam.cameraPosMm[2] = tube ? 0 : -24; // inside the volume near its front, both blobs ahead
        cam.fovDeg = 90;
        QImage frames[2];
        for (int pass = 0; pass < 2; ++pass) {
            m_vrt->setBlockOccupancy(pass == 0 ? 0 : grid.view(), blockVoxels);
            m_device->setCaptureRequested(true);
            m_device->beginFrame(0, 0, 0, 1);
            m_vrt->draw(m_device->context(), volume.view(), tf.view(), dir, right, up, extent, voxel, 54.0f, 0.7f, 1.5f,
                        -2.0f, float(v.minValue), float(v.maxValue), shading, 300, nullptr, 0, &cam, 0);
            m_device->present();
            frames[pass] = m_device->takeCapturedFrame();
        }
        m_vrt->setBlockOccupancy(0);
        int lit = 0, differing = 0;
        for (int y = 0; y < frames[0].height(); ++y)
            for (int x = 0; x < frames[0].width(); ++x) {
                lit += qGray(frames[0].pixel(x, y)) > 30;
                differing += frames[0].pixel(x, y) != frames[1].pixel(x, y);
            }
        QVERIFY2(lit > 300, qPrintable(QString::number(lit)));
        QCOMPARE(differing, 0);
    }

private:
    std::unique_ptr<GpuDevice> m_device;
    std::unique_ptr<GpuVrtRenderer> m_vrt;
};

QW_TEST_CLASS(GpuEmptySpaceTest)
#include "tst_gpu_empty_space.moc"
