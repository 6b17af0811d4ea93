// CPU ray caster: at a sharp edge a thin band of the transfer function (the lung preset's peak
// between lung and soft tissue) draws the same picture wherever the samples of the rays fall,
// instead of moiré rings that move with the sampling, and a smooth curved wall is drawn smooth.
#include "support/RingArtefacts.h"
#include "support/SyntheticAirways.h"
#include "support/TestMain.h"

#include "render/TransferFunctionPreset.h"
#include "render/VolumeRenderer.h"

#include <QtTest>

#include <cmath>

using render::VolumeRenderer;
using render::VolumeRenderParams;

namespace {

// The lung preset, composited into a 200-pixel picture, with the outside air left in.
VolumeRenderParams lungPicture(const QQuaternion& rotation, double zoom)
{
    VolumeRenderParams p;
    for (const render::TransferFunctionPreset& preset : render::vrtPresets())
        if (preset.name == QStringLiteral("Воздух/лёгкие"))
            p.preset = preset;
    p.preset.masksOutsideAir = false;
    p.rotation = rotation;
    p.zoom = zoom;
    p.imageSize = 200;
    p.compositeMode = 1;
    return p;
}

} // namespace

class RenderRingsTest : public QObject {
    Q_OBJECT
private slots:
    void lungPresetPictureDoesNotDependOnTheSamplePhase_data()
    {
        QTest::addColumn<QQuaternion>("rotation");
        QTest::addColumn<double>("limit");
        // Seen from the front the lungs' long sides face the viewer: the rings were strongest.
        QTest::newRow("front") << QQuaternion::fromEulerAngles(-90, 0, 0) << 1.2;
        QTest::newRow("from the feet") << QQuaternion() << 0.5;
    }

    void lungPresetPictureDoesNotDependOnTheSamplePhase()
    {
        QFETCH(QQuaternion, rotation);
        QFETCH(double, limit);
        // A chest of sharp-edged lungs, trachea and bronchi (0.7 x 0.7 x 1 mm voxels).
        const render::MprVolume v = testsupport::chestLikeVolume(96, 96, 80);
        VolumeRenderParams p = lungPicture(rotation, 0.6);
        QVERIFY(!p.preset.stops.isEmpty());
        p.highQuality = true;
        // Two sample counts above the automatic one put the samples at other depths along every
        // ray; the picture is the same but for fine noise.
        p.steps = 331;
        QVERIFY(VolumeRenderer::effectiveSteps(v, p) == 331);
        const QImage a = VolumeRenderer::render(v, p);
        p.steps = 347;
        const QImage b = VolumeRenderer::render(v, p);
        // The difference averaged over 4 x 4 pixel blocks: moiré bands are several pixels wide and
        // stay, noise averages out. Its spread over the picture in grey levels:
        double sum = 0.0, squares = 0.0;
        int n = 0;
        for (int by = 0; by + 4 <= a.height(); by += 4)
            for (int bx = 0; bx + 4 <= a.width(); bx += 4) {
                double d = 0.0;
                for (int y = by; y < by + 4; ++y)
                    for (int x = bx; x < bx + 4; ++x)
                        d += qGray(a.pixel(x, y)) - qGray(b.pixel(x, y));
                d /= 16.0;
                sum += d;
                squares += d * d;
                ++n;
            }
        const double spread = std::sqrt(squares / n - (sum / n) * (sum / n));
        QVERIFY2(spread < limit, qPrintable(QStringLiteral("the pictures differ by %1 grey levels").arg(spread)));
        int lit = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                lit += qGray(a.pixel(x, y)) > 40 ? 1 : 0;
        QVERIFY2(lit > a.width() * a.height() / 10, "the lungs are drawn");
    }

    // An air sphere in soft tissue through the lung preset: its wall is the preset's thin peak,
    // crossed by every ray at a slant that changes over the picture. Stepping through it at a
    // fixed phase draws concentric rings; the picture over the sphere must stay smooth.
    void lungPresetDrawsACurvedWallSmooth_data()
    {
        QTest::addColumn<QQuaternion>("rotation");
        QTest::addColumn<bool>("highQuality");
        QTest::addColumn<int>("steps");
        QTest::addColumn<double>("limit");
        // The settled picture and the quick one drawn while the camera moves (nearest voxels,
        // few samples: coarse, but without the rings that ran across the whole sphere).
        QTest::newRow("still, from the feet") << QQuaternion() << true << 220 << 1.5;
        QTest::newRow("still, turned") << QQuaternion::fromEulerAngles(25, 35, 0) << true << 220 << 1.5;
        QTest::newRow("moving, turned") << QQuaternion::fromEulerAngles(25, 35, 0) << false << 70 << 45.0;
    }

    void lungPresetDrawsACurvedWallSmooth()
    {
        QFETCH(QQuaternion, rotation);
        QFETCH(bool, highQuality);
        QFETCH(int, steps);
        QFETCH(double, limit);
        const render::MprVolume v = testsupport::airCavityPhantom();
        VolumeRenderParams p = lungPicture(rotation, 0.5);
        QVERIFY(!p.preset.stops.isEmpty());
        p.highQuality = highQuality;
        p.steps = steps;
        // The sphere's centre in the middle of the picture.
        const QVector3D forward = rotation.rotatedVector(QVector3D(0, 0, 1)).normalized();
        const QVector3D right =
            QVector3D::crossProduct(forward, rotation.rotatedVector(QVector3D(0, -1, 0))).normalized();
        const QVector3D up = QVector3D::crossProduct(right, forward).normalized();
        const QVector3D extent(float(v.width * v.spacingX), float(v.height * v.spacingY), float(v.depth * v.spacingZ));
        const QVector3D offset = testsupport::airCavityCentreMm(v) - extent / 2;
        p.panX = QVector3D::dotProduct(offset, right);
        p.panY = QVector3D::dotProduct(offset, up);
        const QImage image = VolumeRenderer::render(v, p);
        // The same view with four times the samples: what the voxel grid draws on the wall is in
        // both pictures, what the sampling draws is not.
        p.steps = 4 * VolumeRenderer::effectiveSteps(v, p);
        const QImage reference = VolumeRenderer::render(v, p);
        const double pixelsPerMm = p.imageSize / (2.0 * p.zoom * 0.5 * double(extent.length()));
        const double radius = testsupport::kRingSphereRadiusMm * pixelsPerMm;
        const QPointF centre(p.imageSize / 2.0, p.imageSize / 2.0);
        if (qEnvironmentVariableIsSet("QW_SAVE_RING_PICTURES"))
            image.save(QStringLiteral("/tmp/rings_cpu_%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
        const double ripple = testsupport::fineRipple(image, centre, 0.8 * radius, &reference);
        QVERIFY2(ripple < limit, qPrintable(QStringLiteral("fine ripple of %1 grey levels").arg(ripple)));
        // The wall is drawn: the disc is brighter than the tissue around it.
        QVERIFY2(qGray(image.pixel(int(centre.x()), int(centre.y()))) > 30, "the sphere is drawn");
    }
};

QW_TEST_CLASS(RenderRingsTest)
#include "tst_vrt_rings.moc"
