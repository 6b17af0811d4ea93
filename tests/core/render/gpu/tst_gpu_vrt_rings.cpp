// The GL volume view through a thin band of the transfer function: an air sphere in soft tissue
// seen through the lung preset from outside, and from inside through the endoscopy preset and as
// the endoscopic wall, keeps a smooth picture instead of the rings of fixed-step sampling.
#include "GpuTestSupport.h"
#include "support/RingArtefacts.h"
#include "support/TestMain.h"

#include "render/TransferFunctionPreset.h"
#include "render/gpu/GpuTexture.h"
#include "render/gpu/GpuVolumeTexture.h"
#include "render/gpu/GpuVrtRenderer.h"

#include <QQuaternion>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSide = 160;

render::TransferFunctionPreset presetNamed(const QString& name)
{
    for (const render::TransferFunctionPreset& p : render::vrtPresets())
        if (p.name == name)
            return p;
    return {};
}

} // namespace

class GpuVrtRingsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        m_device = gputest::makeDevice(kSide, kSide, &error);
        QVERIFY2(m_device, qPrintable(error));
        m_vrt = std::make_unique<GpuVrtRenderer>();
        QVERIFY2(m_vrt->initialize(m_device->device(), &error), qPrintable(error));
        m_volume = testsupport::airCavityPhantom();
        QVERIFY2(m_texture.uploadVolume(m_device->device(), &m_volume, &error), qPrintable(error));
    }

    void curvedWallIsSmooth_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QQuaternion>("rotation");
        QTest::addColumn<int>("camera"); // 0 outside, 1 inside the sphere, 2 inside as a wall
        QTest::addColumn<bool>("moving");
        QTest::addColumn<double>("limit");
        const QString lungs = QStringLiteral("Воздух/лёгкие");
        const QString lumen = QStringLiteral("Эндоскопия (внутренняя поверхность просвета)");
        const QQuaternion turned = QQuaternion::fromEulerAngles(25, 35, 0);
        QTest::newRow("lungs, from the feet") << lungs << QQuaternion() << 0 << false << 1.5;
        QTest::newRow("lungs, turned") << lungs << turned << 0 << false << 1.5;
        QTest::newRow("lungs, turned, moving") << lungs << turned << 0 << true << 2.5;
        QTest::newRow("endoscopy, inside") << lumen << turned << 1 << false << 1.05;
        QTest::newRow("endoscopy wall, inside") << lumen << turned << 2 << false << 0.5;
    }

    void curvedWallIsSmooth()
    {
        QFETCH(QString, preset);
        QFETCH(QQuaternion, rotation);
        QFETCH(int, camera);
        QFETCH(bool, moving);
        QFETCH(double, limit);
        const render::MprVolume& v = m_volume;
        GpuTexture tf;
        QString error;
        QVERIFY2(tf.uploadTransferFunction(m_device->device(), presetNamed(preset), v.minValue, v.maxValue, &error),
                 qPrintable(error));
        // The CPU ray caster's camera for the rotation.
        const QVector3D f = rotation.rotatedVector(QVector3D(0, 0, 1)).normalized();
        const QVector3D r = QVector3D::crossProduct(f, rotation.rotatedVector(QVector3D(0, -1, 0))).normalized();
        const QVector3D u = QVector3D::crossProduct(r, f).normalized();
        const float dir[3] = {f.x(), f.y(), f.z()}, right[3] = {r.x(), r.y(), r.z()}, up[3] = {u.x(), u.y(), u.z()};
        const float extent[3] = {float(v.width * v.spacingX), float(v.height * v.spacingY),
                                 float(v.depth * v.spacingZ)};
        const float voxel[3] = {float(v.spacingX), float(v.spacingY), float(v.spacingZ)};
        const float radius = 0.5f * std::sqrt(extent[0] * extent[0] + extent[1] * extent[1] + extent[2] * extent[2]);
        // The 3D window's sample count for this volume, still and while the camera moves.
        int steps = std::clamp(int(std::ceil(radius * 2.4f / 0.35f)), 220, 800);
        if (moving)
            steps = std::max(steps / 4, 160);
        PerspectiveCamera cam;
        cam.enabled = camera > 0;
        cam.surfaceMode = camera == 2;
        cam.surfaceHu = -500.0f;
        cam.fovDeg = 90.0f;
        // Off the sphere's centre (the volume's centre), backwards: the wall ahead is met at
        // distances and slants that change across the picture.
        const QVector3D eye = -8.0f * f;
        cam.cameraPosMm[0] = eye.x();
        cam.cameraPosMm[1] = eye.y();
        cam.cameraPosMm[2] = eye.z();
        const float zoom = 0.5f;
        const auto picture = [&](int n) {
            m_device->setCaptureRequested(true);
            m_device->beginFrame(0, 0, 0, 1);
            m_vrt->draw(m_device->context(), m_texture.view(), tf.view(), dir, right, up, extent, voxel, radius, zoom,
                        0.0f, 0.0f, float(v.minValue), float(v.maxValue), true, n, nullptr, 0, &cam, 0);
            m_device->present();
            return m_device->takeCapturedFrame();
        };
        const QImage frame = picture(steps);
        // Four times the samples: what the voxel grid draws on the wall is in both pictures, what
        // the sampling draws is not.
        const QImage reference = picture(4 * steps);
        QCOMPARE(frame.size(), QSize(kSide, kSide));
        if (qEnvironmentVariableIsSet("QW_SAVE_RING_PICTURES"))
            frame.save(QStringLiteral("/tmp/rings_gl_%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
        const double sphere = testsupport::kRingSphereRadiusMm * kSide / (2.0 * double(radius * zoom));
        const double disc = camera == 0 ? 0.8 * sphere : 0.45 * kSide;
        const QPointF centre(kSide / 2.0, kSide / 2.0);
        const double ripple = testsupport::fineRipple(frame, centre, disc, &reference);
        QVERIFY2(ripple < limit, qPrintable(QStringLiteral("fine ripple of %1 grey levels").arg(ripple)));
        QVERIFY2(qGray(frame.pixel(kSide / 2, kSide / 2)) > 30, "the wall is drawn");
    }

    void cleanupTestCase()
    {
        m_device->makeCurrent();
        m_texture.release();
        m_vrt.reset();
        m_device.reset();
    }

private:
    std::unique_ptr<GpuDevice> m_device;
    std::unique_ptr<GpuVrtRenderer> m_vrt;
    render::MprVolume m_volume;
    GpuVolumeTexture m_texture;
};

QW_TEST_CLASS(GpuVrtRingsTest)
#include "tst_gpu_vrt_rings.moc"
