// The volume pipeline and the transfer-function texture: the baked texels read back from GL,
// GPU pictures against the CPU ray caster, the outside-body mask and the endoscopy surface mode.
#include "GpuTestSupport.h"
#include "support/TestMain.h"

#include "render/TransferFunctionPreset.h"
#include "render/VolumeRenderer.h"
#include "render/gpu/GpuMipRenderer.h"
#include "render/gpu/GpuTexture.h"
#include "render/gpu/GpuVolumeTexture.h"
#include "render/gpu/GpuVrtRenderer.h"

#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

render::TransferFunctionPreset makePreset(std::initializer_list<render::TransferFunctionStop> stops)
{
    render::TransferFunctionPreset p;
    p.name = QStringLiteral("test");
    p.stops = QList<render::TransferFunctionStop>(stops);
    return p;
}

// Two soft blobs, off-centre and of different brightness, so that a flipped axis shows.
render::MprVolume blobs(int n)
{
    auto blob = [n](int x, int y, int z, double cx, double cy, double cz, double sigma) {
        const double dx = x - cx * n, dy = y - cy * n, dz = z - cz * n;
        return std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * sigma * sigma));
    };
    return gputest::makeVolume(n, n, n, [&](int x, int y, int z) {
        return float(-1000.0 + 1900.0 * blob(x, y, z, 0.4, 0.5, 0.5, n / 9.0) + 1400.0 * blob(x, y, z, 0.65, 0.35, 0.6, n / 14.0));
    });
}

struct Basis {
    float dir[3], right[3], up[3];
};

// The CPU ray caster's camera for a rotation.
Basis basisFor(const QQuaternion& rotation)
{
    const QVector3D f = rotation.rotatedVector(QVector3D(0, 0, 1)).normalized();
    const QVector3D u0 = rotation.rotatedVector(QVector3D(0, -1, 0));
    const QVector3D r = QVector3D::crossProduct(f, u0).normalized();
    const QVector3D u = QVector3D::crossProduct(r, f).normalized();
    return {{f.x(), f.y(), f.z()}, {r.x(), r.y(), r.z()}, {u.x(), u.y(), u.z()}};
}

struct Difference {
    double mean = 0;
    double within12 = 0; // share of channel values that differ by at most 12 levels
};

Difference compare(const QImage& a, const QImage& b)
{
    Difference d;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    long long sum = 0, close = 0, count = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            for (int diff : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                sum += std::abs(diff);
                close += std::abs(diff) <= 12;
                ++count;
            }
        }
    d.mean = double(sum) / double(count);
    d.within12 = double(close) / double(count);
    return d;
}

} // namespace

class GpuVrtTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        m_device = gputest::makeDevice(64, 64, &error);
        QVERIFY2(m_device, qPrintable(error));
        m_vrt = std::make_unique<GpuVrtRenderer>();
        m_mip = std::make_unique<GpuMipRenderer>();
        QVERIFY2(m_vrt->initialize(m_device->device(), &error), qPrintable(error));
        QVERIFY2(m_mip->initialize(m_device->device(), &error), qPrintable(error));
    }

    void transferFunctionTexture_data()
    {
        QTest::addColumn<int>("preset"); // index into vrtPresets, -1 no stops, -2 one stop
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::newRow("bone") << 0 << -200.0 << 1300.0;
        QTest::newRow("air over a CT range") << 3 << -1024.0 << 3071.0;
        QTest::newRow("no stops") << -1 << 0.0 << 100.0;
        QTest::newRow("one stop") << -2 << -50.0 << 50.0;
        QTest::newRow("empty range") << 0 << 500.0 << 500.0;
    }

    void transferFunctionTexture()
    {
        QFETCH(int, preset);
        QFETCH(double, lo);
        QFETCH(double, hi);
        const render::TransferFunctionPreset p =
            preset >= 0 ? render::vrtPresets().at(preset)
            : preset == -1 ? makePreset({})
                           : makePreset({{10.0, QColor(10, 20, 30), 0.5}});
        GpuTexture texture;
        QString error;
        QVERIFY2(texture.uploadTransferFunction(m_device->device(), p, lo, hi, &error), qPrintable(error));
        QCOMPARE(texture.target(), GLenum(GL_TEXTURE_1D));
        const auto bytes =
            gputest::readTexture(*m_device, GL_TEXTURE_1D, texture.view(), GL_RGBA, GL_UNSIGNED_SHORT, 4096 * 8);
        std::vector<quint16> read(4096 * 4);
        std::memcpy(read.data(), bytes.data(), bytes.size());
        QCOMPARE(read, GpuTexture::bakeTransferFunction(p, lo, hi));

        // Spot values straight from the stops (colour bytes × 257 = 16-bit).
        auto texel = [&](int i) { return std::vector<int>(read.begin() + i * 4, read.begin() + i * 4 + 4); };
        if (preset == 0 && hi > lo) {
            QCOMPARE(texel(0), (std::vector<int>{233 * 257, 189 * 257, 152 * 257, 0}));
            QCOMPARE(texel(4095), (std::vector<int>{245 * 257, 214 * 257, 165 * 257, int(std::lround(0.97 * 65535))}));
        } else if (preset == 0) {
            // valueMin = valueMax: every texel within 1e-6 of 500 HU (between the 226 and 900 stops).
            for (int i : {1, 2048, 4095})
                QCOMPARE(texel(i), texel(0));
            QCOMPARE(texel(0)[3], int(std::lround((0.55 + (0.85 - 0.55) * (500.0 - 500.0) / 400.0) * 65535)));
        } else if (preset == -1) {
            for (int i : {0, 1000, 4095})
                QCOMPARE(texel(i), (std::vector<int>{65535, 65535, 65535, 0}));
        } else if (preset == -2) {
            for (int i : {0, 2048, 4095})
                QCOMPARE(texel(i), (std::vector<int>{10 * 257, 20 * 257, 30 * 257, 32768}));
        }
    }

    // The same volume, camera and preset through both ray casters: pictures agree within a small
    // tolerance (the CPU samples nearest voxels, the GPU filters; their jitters differ).
    void matchesCpuRayCaster_data()
    {
        QTest::addColumn<bool>("composite");
        QTest::addColumn<QQuaternion>("rotation");
        QTest::addColumn<double>("zoom");
        QTest::newRow("composite, front") << true << QQuaternion() << 0.6;
        QTest::newRow("composite, turned") << true << QQuaternion::fromAxisAndAngle(1, 1, 0, 40) << 0.7;
        QTest::newRow("mip, front") << false << QQuaternion() << 0.6;
        QTest::newRow("mip, turned") << false << QQuaternion::fromAxisAndAngle(0, 1, 1, 70) << 0.8;
    }

    void matchesCpuRayCaster()
    {
        QFETCH(bool, composite);
        QFETCH(QQuaternion, rotation);
        QFETCH(double, zoom);
        const render::MprVolume v = blobs(48);
        const render::TransferFunctionPreset preset =
            makePreset({{-300, QColor(200, 120, 90), 0.0}, {200, QColor(220, 160, 120), 0.15}, {800, QColor(250, 240, 220), 0.6}});
        render::VolumeRenderParams params;
        params.rotation = rotation;
        params.zoom = zoom;
        params.imageSize = 64;
        params.steps = 160;
        params.compositeMode = composite ? 1 : 0;
        params.projection = render::ProjectionMode::Maximum;
        params.windowCenter = 0;
        params.windowWidth = 1800;
        params.preset = preset;
        const QImage cpu = render::VolumeRenderer::render(v, params);

        GpuVolumeTexture volume;
        GpuTexture tf;
        QString error;
        QVERIFY2(volume.uploadVolume(m_device->device(), &v, &error), qPrintable(error));
        QVERIFY2(tf.uploadTransferFunction(m_device->device(), preset, v.minValue, v.maxValue, &error), qPrintable(error));
        const Basis b = basisFor(rotation);
        const float extent[3] = {48, 48, 48};
        const float voxel[3] = {1, 1, 1};
        const float radius = 0.5f * std::sqrt(3.0f * 48 * 48);
        // The CPU caster puts the volume's centre at voxel coordinate n / 2, the texture at
        // (n - 1) / 2: pan the GPU view by that half voxel so that both sample the same places.
        const QVector3D half(0.5f, 0.5f, 0.5f);
        const float panU = QVector3D::dotProduct(half, QVector3D(b.right[0], b.right[1], b.right[2]));
        const float panV = QVector3D::dotProduct(half, QVector3D(b.up[0], b.up[1], b.up[2]));
        m_device->setCaptureRequested(true);
        m_device->beginFrame(0, 0, 0, 1);
        if (composite)
            m_vrt->draw(m_device->context(), volume.view(), tf.view(), b.dir, b.right, b.up, extent, voxel, radius,
                        float(zoom), panU, panV, float(v.minValue), float(v.maxValue), false, 160, nullptr, 0, nullptr,
                        0);
        else
            m_mip->draw(m_device->context(), volume.view(), b.dir, b.right, b.up, extent, radius, float(zoom), panU,
                        panV, 0.0f, 1800.0f, 160, 0, nullptr, 0);
        if (qEnvironmentVariableIsSet("QW_SAVE_GPU_PICTURES"))
            cpu.save(QStringLiteral("/tmp/cpu_%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
        m_device->present();
        const QImage gpu = m_device->takeCapturedFrame();
        if (qEnvironmentVariableIsSet("QW_SAVE_GPU_PICTURES"))
            gpu.save(QStringLiteral("/tmp/gpu_%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
        QCOMPARE(gpu.size(), cpu.size());
        const Difference d = compare(gpu, cpu);
        QVERIFY2(d.mean < 3.0 && d.within12 > 0.97,
                 qPrintable(QStringLiteral("mean %1, within 12: %2").arg(d.mean).arg(d.within12)));
        // Not trivially equal: the pictures show something.
        int lit = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                lit += qGray(gpu.pixel(x, y)) > 40;
        QVERIFY2(lit > 200, qPrintable(QString::number(lit)));
    }

    // A mask that covers everything hides everything; without a mask view nothing is hidden.
    void outsideBodyMaskHides()
    {
        const render::MprVolume v = blobs(24);
        const std::vector<unsigned char> all(size_t(24) * 24 * 24, 1);
        GpuVolumeTexture volume, mask;
        GpuTexture tf;
        QVERIFY(volume.uploadVolume(m_device->device(), &v, nullptr));
        QVERIFY(mask.uploadMask(m_device->device(), 24, 24, 24, all.data(), nullptr));
        QVERIFY(tf.uploadTransferFunction(m_device->device(), render::vrtPresets().at(4), v.minValue, v.maxValue, nullptr));
        const Basis b = basisFor(QQuaternion());
        const float extent[3] = {24, 24, 24}, voxel[3] = {1, 1, 1};
        for (const bool masked : {false, true}) {
            m_device->setCaptureRequested(true);
            m_device->beginFrame(0, 0, 0, 1);
            m_vrt->draw(m_device->context(), volume.view(), tf.view(), b.dir, b.right, b.up, extent, voxel, 20.8f, 0.6f,
                        0, 0, float(v.minValue), float(v.maxValue), true, 100, nullptr, 0, nullptr,
                        masked ? mask.view() : 0);
            m_device->present();
            const QImage frame = m_device->takeCapturedFrame();
            QCOMPARE(qGray(frame.pixel(26, 32)) > 20, !masked);
        }
    }

    // The volume pipeline's own crop units: a disc cut through a bright block leaves the clear
    // black behind it; outside the disc the block shows.
    void cropCutsTheComposite()
    {
        const render::MprVolume v = gputest::makeVolume(24, 24, 24, [](int, int, int) { return 1000.0f; });
        GpuVolumeTexture volume;
        GpuTexture tf, crop;
        QVERIFY(volume.uploadVolume(m_device->device(), &v, nullptr));
        const render::TransferFunctionPreset white = makePreset({{0, QColor(255, 255, 255), 1.0}});
        QVERIFY(tf.uploadTransferFunction(m_device->device(), white, 0, 1000, nullptr));
        QImage mask(64, 64, QImage::Format_Grayscale8);
        mask.fill(255);
        for (int y = 24; y < 40; ++y)
            for (int x = 40; x < 56; ++x)
                mask.setPixel(x, y, qRgb(0, 0, 0)); // a black square right of the centre
        QVERIFY(crop.uploadCropMask(m_device->device(), mask, nullptr));
        const Basis b = basisFor(QQuaternion());
        const float extent[3] = {24, 24, 24}, voxel[3] = {1, 1, 1};
        const float radius = 0.5f * std::sqrt(3.0f * 24 * 24);
        GpuCropParams crops[6];
        crops[0].view = crop.view();
        std::copy(b.dir, b.dir + 3, crops[0].dir);
        std::copy(b.right, b.right + 3, crops[0].right);
        std::copy(b.up, b.up + 3, crops[0].up);
        crops[0].halfExtentMm = radius * 0.4f;
        m_device->setCaptureRequested(true);
        m_device->beginFrame(0, 0, 0, 1);
        m_vrt->draw(m_device->context(), volume.view(), tf.view(), b.dir, b.right, b.up, extent, voxel, radius, 0.4f, 0,
                    0, 0, 1000, false, 120, crops, 1, nullptr, 0);
        m_device->present();
        const QImage frame = m_device->takeCapturedFrame();
        QCOMPARE(gputest::greyAt(frame, 48, 32), 0);
        QCOMPARE(gputest::greyAt(frame, 16, 32), 255);
        QCOMPARE(gputest::greyAt(frame, 32, 32), 255);
    }

    // Endoscopy: from the centre of a hollow sphere every ray meets the wall; a wall already at
    // the eye is hit at once; a ray that leaves the volume without a wall is black.
    void surfaceMode_data()
    {
        QTest::addColumn<float>("wallHu");
        QTest::addColumn<bool>("lit");
        QTest::newRow("wall ahead") << 500.0f << true;
        QTest::newRow("no wall") << 5000.0f << false;
        QTest::newRow("threshold at the eye") << -2000.0f << true;
    }

    void surfaceMode()
    {
        QFETCH(float, wallHu);
        QFETCH(bool, lit);
        const render::MprVolume v = gputest::makeVolume(32, 32, 32, [](int x, int y, int z) {
            const double r = std::sqrt((x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5) + (z - 15.5) * (z - 15.5));
            return r < 11 ? -1000.0f : 1000.0f;
        });
        GpuVolumeTexture volume;
        GpuTexture tf;
        QVERIFY(volume.uploadVolume(m_device->device(), &v, nullptr));
        QVERIFY(tf.uploadTransferFunction(m_device->device(), render::vrtPresets().at(8), v.minValue, v.maxValue, nullptr));
        const Basis b = basisFor(QQuaternion());
        const float extent[3] = {32, 32, 32}, voxel[3] = {1, 1, 1};
        PerspectiveCamera cam;
        cam.enabled = true;
        cam.surfaceMode = true;
        cam.surfaceHu = wallHu == -2000.0f ? -1500.0f : (wallHu > 2000 ? 2000.0f : 0.0f);
        cam.fovDeg = 90;
        m_device->setCaptureRequested(true);
        m_device->beginFrame(0.2f, 0.2f, 0.2f, 1);
        m_vrt->draw(m_device->context(), volume.view(), tf.view(), b.dir, b.right, b.up, extent, voxel, 27.7f, 1.0f, 0,
                    0, float(v.minValue), float(v.maxValue), true, 200, nullptr, 0, &cam, 0);
        m_device->present();
        const QImage frame = m_device->takeCapturedFrame();
        const QRgb centre = frame.pixel(32, 32);
        QCOMPARE(qGray(centre) > 10, lit);
        QCOMPARE(frame.pixel(1, 1) == qRgb(0, 0, 0), !lit);
    }

    // Endoscopy on a voxelised wall: from the centre of a hollow ball (a lumen whose wall steps
    // from voxel to voxel, 0.7 x 0.9 x 1.25 mm voxels) every ray meets the wall head-on at the same
    // distance, so the lit wall is one even shade; the voxel steps must not draw rings of light
    // and shadow on it.
    void surfaceWallHasNoVoxelSteps()
    {
        const double sx = 0.7, sy = 0.9, sz = 1.25;
        const render::MprVolume v = gputest::makeVolume(64, 50, 36, [&](int x, int y, int z) {
            const double r = std::hypot((x - 31.5) * sx, (y - 24.5) * sy, (z - 17.5) * sz);
            return r < 16 ? -1000.0f : 40.0f;
        });
        GpuVolumeTexture volume;
        GpuTexture tf;
        QVERIFY(volume.uploadVolume(m_device->device(), &v, nullptr));
        QVERIFY(tf.uploadTransferFunction(m_device->device(), render::vrtPresets().at(8), v.minValue, v.maxValue, nullptr));
        const Basis b = basisFor(QQuaternion());
        const float extent[3] = {float(64 * sx), float(50 * sy), float(36 * sz)}, voxel[3] = {float(sx), float(sy), float(sz)};
        PerspectiveCamera cam;
        cam.enabled = true;
        cam.surfaceMode = true;
        cam.surfaceHu = -500.0f;
        cam.lightRangeMm = 60.0f;
        cam.fovDeg = 90;
        m_device->setCaptureRequested(true);
        m_device->beginFrame(0.2f, 0.2f, 0.2f, 1);
        m_vrt->draw(m_device->context(), volume.view(), tf.view(), b.dir, b.right, b.up, extent, voxel, 30.0f, 1.0f, 0,
                    0, float(v.minValue), float(v.maxValue), true, 400, nullptr, 0, &cam, 0);
        m_device->present();
        const QImage frame = m_device->takeCapturedFrame();
        double sum = 0.0, squares = 0.0;
        int n = 0;
        for (int y = 8; y < frame.height() - 8; ++y)
            for (int x = 8; x < frame.width() - 8; ++x) {
                const double g = qGray(frame.pixel(x, y));
                sum += g;
                squares += g * g;
                ++n;
            }
        const double mean = sum / n, spread = std::sqrt(std::max(squares / n - mean * mean, 0.0));
        QVERIFY2(mean > 40, qPrintable(QString::number(mean)));
        QVERIFY2(spread < mean * 0.08, qPrintable(QStringLiteral("grey %1 ± %2").arg(mean).arg(spread)));
    }

    void hostParameterBlock()
    {
        const Basis b = basisFor(QQuaternion());
        const float extent[3] = {10, 20, 30}, voxel[3] = {0.5f, 0.7f, 1.0f};
        PerspectiveCamera cam;
        cam.cameraPosMm[0] = 4;
        cam.surfaceHu = -400;
        VrtParams p = GpuVrtRenderer::makeParams(b.dir, b.right, b.up, extent, voxel, 10, 0.5f, 0, 0, -100, 300, true, 1,
                                                 nullptr, 3, &cam, false);
        QCOMPARE(p.RayStartMm, -12.0f); // perspective off: orthographic start
        QCOMPARE(p.PerspectiveEnabled, 0.0f);
        QCOMPARE(p.SurfaceMode, 0.0f);
        QCOMPARE(p.SurfaceHu, -400.0f); // written in every mode
        QCOMPARE(p.CameraPosMm[0], 4.0f);
        QCOMPARE(p.NumSteps, 2);
        QCOMPARE(p.CropCount, 0);
        QCOMPARE(p.JitterEnabled, 1.0f);
        QCOMPARE(p.OpacityRefStepMm, 0.5f);
        QCOMPARE(p.VoxelSizeMm[1], 0.7f);
        cam.enabled = true;
        p = GpuVrtRenderer::makeParams(b.dir, b.right, b.up, extent, voxel, 10, 0.5f, 0, 0, -100, 300, false, 50,
                                       nullptr, 0, &cam, true);
        QCOMPARE(p.RayStartMm, 0.0f);
        QCOMPARE(p.RayLengthMm, 24.0f);
        QCOMPARE(p.SurfaceMode, 1.0f);
        QCOMPARE(p.HideOutsideBody, 1.0f);
        QCOMPARE(p.EnableShading, 0.0f);
    }

    void cleanupTestCase()
    {
        m_device->makeCurrent();
        m_vrt.reset();
        m_mip.reset();
        m_device.reset();
    }

private:
    std::unique_ptr<GpuDevice> m_device;
    std::unique_ptr<GpuVrtRenderer> m_vrt;
    std::unique_ptr<GpuMipRenderer> m_mip;
};

QW_TEST_CLASS(GpuVrtTest)
#include "tst_gpu_vrt.moc"
