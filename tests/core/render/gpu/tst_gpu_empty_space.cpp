// Empty-space skipping of the volume pipeline: which blocks count as empty, and pictures drawn
// with the block grid equal those that walk every sample.
#include "GpuTestSupport.h"
#include "support/TestMain.h"

#include "render/TransferFunctionPreset.h"
#include "render/gpu/GpuEmptySpace.h"
#include "render/gpu/GpuTexture.h"
#include "render/gpu/GpuVolumeTexture.h"
#include "render/gpu/GpuVrtRenderer.h"

#include <QQuaternion>
#include <QTest>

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

    // A ramp preset over blobs and shells: the grid must leave some blocks empty and some full,
    // and the picture must not change by a single level, whatever the camera.
    void skippingKeepsThePicture_data()
    {
        QTest::addColumn<QQuaternion>("rotation");
        QTest::addColumn<bool>("perspective");
        QTest::addColumn<bool>("shading");
        QTest::newRow("front") << QQuaternion() << false << true;
        QTest::newRow("oblique") << QQuaternion::fromAxisAndAngle(1, 1, 0, 37) << false << true;
        QTest::newRow("steep, unshaded") << QQuaternion::fromAxisAndAngle(0, 1, 1, 71) << false << false;
        QTest::newRow("perspective inside") << QQuaternion::fromAxisAndAngle(0, 1, 0, 5) << true << true;
    }

    void skippingKeepsThePicture()
    {
        QFETCH(QQuaternion, rotation);
        QFETCH(bool, perspective);
        QFETCH(bool, shading);
        // Unequal sides that are not multiples of the block, two blobs and a thin shell.
        const render::MprVolume v = gputest::makeVolume(61, 70, 53, [](int x, int y, int z) {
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
        const GpuBlockRanges ranges = GpuBlockRanges::compute(v);
        const std::vector<std::uint8_t> bytes = ranges.occupancy(
            GpuTexture::bakeTransferFunction(preset, v.minValue, v.maxValue), float(v.minValue), float(v.maxValue));
        const auto full = std::count(bytes.begin(), bytes.end(), 255);
        QVERIFY2(full > 0 && full < qsizetype(bytes.size()) / 2, qPrintable(QString::number(full)));
        QVERIFY(grid.uploadMask(m_device->device(), ranges.bw, ranges.bh, ranges.bd, bytes.data(), &error));

        const QVector3D f = rotation.rotatedVector(QVector3D(0, 0, 1));
        const QVector3D r = QVector3D::crossProduct(f, rotation.rotatedVector(QVector3D(0, -1, 0))).normalized();
        const QVector3D u = QVector3D::crossProduct(r, f);
        const float dir[3] = {f.x(), f.y(), f.z()}, right[3] = {r.x(), r.y(), r.z()}, up[3] = {u.x(), u.y(), u.z()};
        const float extent[3] = {61, 70, 53}, voxel[3] = {1, 1, 1};
        PerspectiveCamera cam;
        cam.enabled = perspective;
        cam.surfaceMode = false;
        cam.cameraPosMm[2] = -24; // inside the volume near its front, both blobs ahead
        cam.fovDeg = 90;
        QImage frames[2];
        for (int pass = 0; pass < 2; ++pass) {
            m_vrt->setBlockOccupancy(pass == 0 ? 0 : grid.view());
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
