// CPU ray caster at the faces of the volume: the composite walk draws every voxel up to them.
#include "support/TestMain.h"

#include "render/TransferFunctionPreset.h"
#include "render/VolumeRenderer.h"
#include "render/VolumeViewPreset.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

using render::MprVolume;
using render::VolumeRenderer;
using render::VolumeRenderParams;

namespace {

// The lit pixels' bounding box.
QRect litBox(const QImage& img)
{
    int l = img.width(), t = img.height(), r = -1, b = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != qRgb(0, 0, 0)) {
                l = std::min(l, x);
                t = std::min(t, y);
                r = std::max(r, x);
                b = std::max(b, y);
            }
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

// Air with a rod of bone along z, 12 mm in radius and off the volume's axes, through every slice.
MprVolume shortStackWithRod()
{
    MprVolume v;
    v.width = 72;
    v.height = 90;
    v.depth = 16;
    v.spacingX = 0.9;
    v.spacingY = 0.7;
    v.spacingZ = 1.25;
    v.voxels.assign(size_t(v.width) * v.height * v.depth, -1000.0f);
    for (int z = 0; z < v.depth; ++z)
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x) {
                const double dx = (x - 44) * 0.9, dy = (y - 30) * 0.7;
                if (dx * dx + dy * dy < 12.0 * 12.0)
                    v.voxels[size_t(x) + size_t(v.width) * (size_t(y) + size_t(v.height) * size_t(z))] = 1200.0f;
            }
    v.minValue = -1000.0;
    v.maxValue = 1200.0;
    v.generation = MprVolume::nextGeneration();
    return v;
}

} // namespace

class RenderVrtFacesTest : public QObject {
    Q_OBJECT
private slots:
    // A short stack of 0.9 x 0.7 mm pixels and 1.25 mm slices (a rod off the axes, through every
    // slice) seen from the side: the composite picture is as tall as the projection's, which draws
    // every voxel, and neither is cut at the first or last slices.
    void thinStackKeepsItsHeight_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<bool>("highQuality");
        QTest::newRow("front, fast") << int(render::ViewFront) << false;
        QTest::newRow("front, quality") << int(render::ViewFront) << true;
        QTest::newRow("left, fast") << int(render::ViewLeft) << false;
        QTest::newRow("left, quality") << int(render::ViewLeft) << true;
    }
    void thinStackKeepsItsHeight()
    {
        QFETCH(int, view);
        QFETCH(bool, highQuality);
        const MprVolume v = shortStackWithRod();
        VolumeRenderParams mip;
        mip.compositeMode = 0;
        mip.projection = render::ProjectionMode::Maximum;
        mip.imageSize = 120;
        mip.steps = 200;
        QVERIFY(render::viewPresetRotation(view, &mip.rotation));
        mip.windowCenter = 0;
        mip.windowWidth = 200;
        const QRect projected = litBox(VolumeRenderer::render(v, mip));
        VolumeRenderParams p;
        for (const render::TransferFunctionPreset& tf : render::vrtPresets())
            if (tf.name == QStringLiteral("Кости"))
                p.preset = tf;
        QVERIFY(!p.preset.stops.isEmpty());
        p.rotation = mip.rotation;
        p.imageSize = 120;
        p.steps = 200;
        p.highQuality = highQuality;
        const QRect composite = litBox(VolumeRenderer::render(v, p));
        // The composite walk stops at the outer voxel centres, the projection half a voxel further
        // out: about 1.5 pixels apart here, where a lost slice costs 1.6.
        QVERIFY2(std::abs(composite.height() - projected.height()) <= 3 && projected.height() > 20,
                 qPrintable(QStringLiteral("%1 vs %2 rows").arg(composite.height()).arg(projected.height())));
        QVERIFY2(std::abs(composite.width() - projected.width()) <= 3,
                 qPrintable(QStringLiteral("%1 vs %2 columns").arg(composite.width()).arg(projected.width())));
    }
};

QW_TEST_CLASS(RenderVrtFacesTest)
#include "tst_vrt_faces.moc"
