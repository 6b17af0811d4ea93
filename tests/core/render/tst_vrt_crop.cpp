// CPU ray caster: crops remove what lies inside a traced outline along the view of that moment,
// and stay with the volume when the camera turns.
#include "support/TestMain.h"

#include "render/TransferFunctionPreset.h"
#include "render/VolumeRenderer.h"

#include <QPainter>
#include <QtTest>

#include <cmath>

using render::MprVolume;
using render::VolumeRenderer;
using render::VolumeRenderParams;

namespace {

// A lung ball (-850 HU, 22 mm radius) in soft tissue (40 HU), 0.7 x 0.9 x 1.25 mm voxels.
MprVolume lungBall()
{
    MprVolume v;
    v.width = 96;
    v.height = 80;
    v.depth = 60;
    v.spacingX = 0.7;
    v.spacingY = 0.9;
    v.spacingZ = 1.25;
    v.voxels.resize(size_t(v.width) * size_t(v.height) * size_t(v.depth));
    const double cx = v.width * v.spacingX / 2, cy = v.height * v.spacingY / 2, cz = v.depth * v.spacingZ / 2;
    size_t i = 0;
    for (int z = 0; z < v.depth; ++z)
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x, ++i) {
                const double r = std::hypot(x * v.spacingX - cx, y * v.spacingY - cy, z * v.spacingZ - cz);
                const double t = std::clamp((r - 22.0) / 0.5 + 0.5, 0.0, 1.0); // 0 inside, 1 outside
                v.voxels[i] = float(-850.0 + 890.0 * t);
            }
    v.minValue = -850;
    v.maxValue = 40;
    v.generation = MprVolume::nextGeneration();
    return v;
}

render::TransferFunctionPreset lungPreset()
{
    for (const render::TransferFunctionPreset& p : render::vrtPresets())
        if (p.name == QStringLiteral("Воздух/лёгкие")) {
            render::TransferFunctionPreset q = p;
            q.masksOutsideAir = false; // the ball's tissue reaches the border: nothing is outside air
            return q;
        }
    return {};
}

VolumeRenderParams frontView()
{
    VolumeRenderParams p;
    p.rotation = QQuaternion(); // looking along +z
    p.zoom = 0.45;
    p.imageSize = 240;
    p.steps = 220;
    p.compositeMode = 1;
    p.highQuality = true;
    p.preset = lungPreset();
    return p;
}

int brightPixels(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += qGray(image.pixel(x, y)) > 20 ? 1 : 0;
    return n;
}

} // namespace

class RenderCropTest : public QObject {
    Q_OBJECT
private slots:
    void cropRemovesWhatLiesInsideItsOutline()
    {
        const MprVolume v = lungBall();
        VolumeRenderParams p = frontView();
        const QImage whole = VolumeRenderer::render(v, p);
        // An outline over the left half of the picture, traced looking along +z; then the camera
        // turns a quarter about the vertical: the cut stays with the volume (its left half along x).
        render::VolumeCrop crop;
        crop.forward = QVector3D(0, 0, 1);
        crop.right = QVector3D(1, 0, 0);
        crop.up = QVector3D(0, -1, 0);
        const double r = 0.5 * std::hypot(v.width * v.spacingX, v.height * v.spacingY, v.depth * v.spacingZ);
        crop.halfExtentMm = p.zoom * r;
        crop.mask = QImage(200, 200, QImage::Format_Grayscale8);
        crop.mask.fill(Qt::white);
        {
            QPainter painter(&crop.mask);
            painter.fillRect(0, 0, 100, 200, Qt::black);
        }
        p.crops = {crop};
        const QImage cut = VolumeRenderer::render(v, p);
        const QRect left(0, 0, 120, 240), right(120, 0, 120, 240);
        QVERIFY(brightPixels(whole, left) > 2000);
        QCOMPARE(brightPixels(cut, left), 0);
        QCOMPARE(brightPixels(cut, right), brightPixels(whole, right));
        // Seen from the side (looking along -x), the cut half lies nearer the viewer: the picture
        // changes, but the far half is still drawn.
        p.rotation = QQuaternion::fromAxisAndAngle(0, 1, 0, -90);
        VolumeRenderParams sideWhole = p;
        sideWhole.crops.clear();
        const QImage side = VolumeRenderer::render(v, p), sideFull = VolumeRenderer::render(v, sideWhole);
        QVERIFY(brightPixels(side, QRect(0, 0, 240, 240)) > 2000);
        QVERIFY(side != sideFull);

        // The projections leave the cut part out too: a ray left without samples draws black.
        p.rotation = QQuaternion();
        p.compositeMode = 0;
        p.projection = render::ProjectionMode::Maximum;
        p.windowCenter = 0;
        p.windowWidth = 200;
        const QImage mip = VolumeRenderer::render(v, p);
        QCOMPARE(brightPixels(mip, left), 0);
        QVERIFY(brightPixels(mip, right) > 20000);
    }
};

QW_TEST_CLASS(RenderCropTest)
#include "tst_vrt_crop.moc"
