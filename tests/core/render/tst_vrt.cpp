// CPU ray caster: known pictures, a straightforward per-sample reference for exactness of the
// renderer's shortcuts, thread independence, the outside-body mask and bad input.
#include "support/TestMain.h"

#include "support/ImageDifference.h"
#include "VrtReference.h"
#include "render/ImageStretch.h"
#include "render/VolumeRenderer.h"
#include "render/VolumeRendererInternal.h"
#include "render/render.h"

#include <QtTest>

#include <array>
#include <cmath>

using render::MprVolume;
using render::ProjectionMode;
using render::VolumeRenderer;
using render::VolumeRenderParams;

Q_DECLARE_METATYPE(VolumeRenderParams)

using namespace vrttest;

class RenderVrtTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { render::setParallelThreadOverride(0); }

    void sizesAndStepCounts()
    {
        MprVolume v = filledVolume(16, 16, 16, 0.0f);
        VolumeRenderParams p;
        p.imageSize = 10;
        const QImage img = VolumeRenderer::render(v, p);
        QCOMPARE(img.size(), QSize(32, 32));
        QCOMPARE(img.format(), QImage::Format_RGB888);

        // Only the geometry matters for the step count; no voxels needed.
        struct Row {
            int w, h, d;
            double spacing;
            int steps;
            bool hq;
            int expected;
        };
        const Row rows[] = {
            {16, 16, 16, 1.0, 5, false, 16},
            {512, 512, 400, 0.7, 220, false, 220},
            {512, 512, 400, 0.7, 220, true, 450},  // automatic 1419, limited
            {512, 512, 400, 0.7, 500, true, 500},  // only ever raises
            {64, 64, 64, 1.0, 70, true, 191},      // ceil(2.4 r / 0.7)
            {64, 64, 64, 0.1, 20, true, 67},       // step floor of 0.2 mm
        };
        for (const Row& r : rows) {
            MprVolume g;
            g.width = r.w;
            g.height = r.h;
            g.depth = r.d;
            g.spacingX = g.spacingY = g.spacingZ = r.spacing;
            VolumeRenderParams q;
            q.steps = r.steps;
            q.highQuality = r.hq;
            QCOMPARE(VolumeRenderer::effectiveSteps(g, q), r.expected);
        }
    }

    void mipOfBlock_data()
    {
        QTest::addColumn<QQuaternion>("rotation");
        QTest::addColumn<QRect>("expected");
        // Block x 20…25, y 8…11, z 6…12 in a 32³ volume; the picture spans one half diagonal
        // (27.7 mm) to each side of the centre, 64 pixels.
        QTest::newRow("identity") << QQuaternion() << QRect(QPoint(36, 22), QPoint(42, 26));
        // Turned 90° about y the rays run along +x and the picture's right is -z.
        QTest::newRow("turned") << QQuaternion::fromAxisAndAngle(0, 1, 0, 90) << QRect(QPoint(36, 22), QPoint(43, 26));
    }

    void mipOfBlock()
    {
        QFETCH(QQuaternion, rotation);
        QFETCH(QRect, expected);
        MprVolume v = filledVolume(32, 32, 32, 0.0f);
        for (int z = 6; z < 13; ++z)
            for (int y = 8; y < 12; ++y)
                for (int x = 20; x < 26; ++x)
                    at(v, x, y, z) = 1000.0f;
        updateRange(v);
        VolumeRenderParams p = mipParams(64, 200);
        p.rotation = rotation;
        const QImage img = VolumeRenderer::render(v, p);
        QCOMPARE(litBox(img), expected);
        const QPoint c = expected.center();
        QCOMPARE(img.pixelColor(c), QColor(255, 255, 255));
    }

    void thinVolumeAndProjectionValues()
    {
        MprVolume thin = filledVolume(64, 64, 8, 1200.0f);
        VolumeRenderParams p;
        p.preset = presetNamed("Кости");
        p.imageSize = 32;
        p.steps = 64;
        QVERIFY(!allBlack(VolumeRenderer::render(thin, p)));
        p.highQuality = true;
        QVERIFY(!allBlack(VolumeRenderer::render(thin, p)));
        for (ProjectionMode m : {ProjectionMode::Maximum, ProjectionMode::Minimum, ProjectionMode::Average}) {
            VolumeRenderParams q = mipParams(32, 64);
            q.projection = m;
            QVERIFY(!allBlack(VolumeRenderer::render(thin, q)));
        }

        // Average through air: (-1000 - low) x scale; rays that miss stay black.
        MprVolume air = filledVolume(20, 20, 20, -1000.0f);
        VolumeRenderParams avg = mipParams(32, 40);
        avg.projection = ProjectionMode::Average;
        avg.windowCenter = -900;
        avg.windowWidth = 400;
        QImage img = VolumeRenderer::render(air, avg);
        QCOMPARE(img.pixelColor(16, 16), QColor(63, 63, 63));
        QCOMPARE(img.pixelColor(0, 0), QColor(0, 0, 0));
        avg.projection = ProjectionMode(7);
        QVERIFY(allBlack(VolumeRenderer::render(air, avg)));
    }

    // The renderer's shortcuts (skipped rays, border clipping, empty blocks, lookup tables) must
    // leave every byte as the plain per-sample loop gives it, on one thread and on all of them.
    void matchesPlainLoop_data()
    {
        QTest::addColumn<VolumeRenderParams>("params");
        QTest::addColumn<bool>("withMask");
        auto composite = [](const char* preset, bool hq, QQuaternion rot, double zoom, int size, int steps) {
            VolumeRenderParams p;
            p.preset = presetNamed(preset);
            p.highQuality = hq;
            p.rotation = rot;
            p.zoom = zoom;
            p.imageSize = size;
            p.steps = steps;
            return p;
        };
        const QQuaternion oblique = QQuaternion::fromAxisAndAngle(1, 1, 0, 35);
        const QQuaternion side = QQuaternion::fromAxisAndAngle(0, 1, 1, 120);
        QTest::newRow("bone fast") << composite("Кости", false, QQuaternion(), 0.6, 48, 70) << false;
        QTest::newRow("bone quality") << composite("Кости", true, oblique, 0.8, 48, 40) << false;
        QTest::newRow("lungs fast masked") << composite("Воздух/лёгкие", false, side, 0.6, 48, 90) << true;
        QTest::newRow("lungs quality masked") << composite("Воздух/лёгкие", true, oblique, 0.6, 40, 60) << true;
        // Few samples per voxel: no empty-space blocks, the chunked nearest-voxel loop.
        QTest::newRow("soft tissue few samples") << composite("Мягкие ткани", false, side, 1.0, 32, 16) << false;
        QTest::newRow("lungs few samples masked") << composite("Воздух/лёгкие", false, oblique, 0.9, 32, 24) << true;
        QTest::newRow("skin quality wide") << composite("Кожа", true, side, 1.3, 40, 30) << false;
        QTest::newRow("endoscopy fast") << composite("Эндоскопия (внутренняя поверхность просвета)", false, oblique,
            0.5, 48, 120) << false;
        VolumeRenderParams panned = composite("Кальцинаты", true, QQuaternion(), 0.4, 40, 50);
        panned.panX = 4;
        panned.panY = -3;
        QTest::newRow("calcium panned") << panned << false;
        // A band no stored value falls in: only interpolated samples at tissue edges show it, so
        // the empty-space test must bound both ends of each block's value range.
        VolumeRenderParams edges = composite("Кости", true, side, 0.7, 40, 40);
        edges.preset.stops = {{-600, QColor(255, 200, 0), 0.0}, {-500, QColor(255, 255, 255), 0.8},
            {-400, QColor(0, 200, 255), 0.0}};
        QTest::newRow("edge band quality") << edges << false;
        for (ProjectionMode m : {ProjectionMode::Maximum, ProjectionMode::Minimum, ProjectionMode::Average}) {
            VolumeRenderParams p = mipParams(48, 120);
            p.rotation = oblique;
            p.projection = m;
            p.windowCenter = 0;
            p.windowWidth = 2400;
            p.zoom = 0.7;
            QTest::newRow(qPrintable(QStringLiteral("projection %1").arg(int(m)))) << p << false;
        }
        // Oblique views whose rays follow each axis most, both ways, through all three modes.
        const struct {
            const char* name;
            QQuaternion rotation;
        } axes[] = {
            {"+x", QQuaternion::fromAxisAndAngle(0.2f, 1, 0, 62)},
            {"-x", QQuaternion::fromAxisAndAngle(0, 1, 0.3f, -65)},
            {"+y", QQuaternion::fromAxisAndAngle(1, 0.25f, 0, -58)},
            {"-y", QQuaternion::fromAxisAndAngle(1, 0, 0.2f, 63)},
            {"-z", QQuaternion::fromAxisAndAngle(1, 0.4f, 0, 150)},
            {"+z steep", QQuaternion::fromAxisAndAngle(0.3f, 1, 0, 40)},
        };
        int mode = 0;
        for (const auto& a : axes) {
            VolumeRenderParams p = mipParams(44, 150);
            p.rotation = a.rotation;
            p.projection = ProjectionMode(mode++ % 3);
            p.windowCenter = 0;
            p.windowWidth = 2400;
            p.zoom = 0.8;
            QTest::newRow(qPrintable(QStringLiteral("projection %1 along %2").arg(int(p.projection)).arg(a.name)))
                << p << false;
        }
        // Picture rows running along the volume's y: the tiles stand upright.
        VolumeRenderParams upright = mipParams(40, 100);
        upright.rotation = QQuaternion::fromAxisAndAngle(0, 0, 1, 80) * QQuaternion::fromAxisAndAngle(1, 0, 0, 20);
        upright.projection = ProjectionMode::Average;
        upright.windowCenter = -200;
        upright.windowWidth = 1600;
        QTest::newRow("projection upright tiles") << upright << false;
    }

    void matchesPlainLoop()
    {
        QFETCH(VolumeRenderParams, params);
        QFETCH(bool, withMask);
        const MprVolume v = torso(63, 60, 40, 0.8, 0.8, 1.5); // 63: a partial block at the high x face
        render::VoxelMask mask;
        if (withMask) {
            mask = render::computeOutsideBodyMask(v, 3.0);
            params.outsideMask = &mask;
        }
        const QImage expected = referenceRender(v, params);
        QVERIFY(!allBlack(expected));
        render::setParallelThreadOverride(1);
        const QImage single = VolumeRenderer::render(v, params);
        render::setParallelThreadOverride(0);
        const QImage all = VolumeRenderer::render(v, params);
        QCOMPARE(single, expected);
        QCOMPARE(all, expected);
        if (params.compositeMode != 1) {
            // The narrower vector walks and the plain one, where the processor offers wider.
            for (const char* limit : {"avx2", "none"}) {
                qputenv("QW_RENDER_SIMD", limit);
                const QImage narrower = VolumeRenderer::render(v, params);
                qunsetenv("QW_RENDER_SIMD");
                QCOMPARE(narrower, expected);
            }
        }
        if (withMask) {
            // The same preset without the flag ignores the mask.
            VolumeRenderParams unflagged = params;
            unflagged.preset.masksOutsideAir = false;
            VolumeRenderParams unmasked = params;
            unmasked.outsideMask = nullptr;
            const QImage a = VolumeRenderer::render(v, unflagged);
            QCOMPARE(a, VolumeRenderer::render(v, unmasked));
            QVERIFY(a != all);
        }
    }

    // A mask that ends at a block edge: the samples just short of it read their mask byte from
    // the next, uncovered block, so the covered block must not be skipped whole.
    void maskEndingAtABlockEdge_data()
    {
        QTest::addColumn<int>("axis");
        QTest::addColumn<bool>("quality");
        QTest::newRow("x fast") << 0 << false;
        QTest::newRow("y quality") << 1 << true;
        QTest::newRow("z fast") << 2 << false;
        QTest::newRow("z quality") << 2 << true;
    }

    void maskEndingAtABlockEdge()
    {
        QFETCH(int, axis);
        QFETCH(bool, quality);
        const MprVolume v = torso(63, 60, 40, 0.8, 0.8, 1.5);
        render::VoxelMask mask(v.voxels.size());
        for (int z = 0; z < v.depth; ++z)
            for (int y = 0; y < v.height; ++y)
                for (int x = 0; x < v.width; ++x)
                    if ((axis == 0 ? x : axis == 1 ? y : z) < 16)
                        mask.set(size_t(x + v.width * (y + v.height * z)));
        VolumeRenderParams p;
        p.preset = presetNamed("Воздух/лёгкие");
        p.highQuality = quality;
        // Rays mostly along the cut axis, so that they cross the edge at every fraction of a voxel.
        p.rotation = axis == 0 ? QQuaternion::fromAxisAndAngle(0.2f, 1, 0, 62)
            : axis == 1        ? QQuaternion::fromAxisAndAngle(1, 0.25f, 0, -58)
                               : QQuaternion::fromAxisAndAngle(0.3f, 1, 0, 40);
        p.zoom = 0.7;
        p.imageSize = 48;
        p.steps = 120;
        p.outsideMask = &mask;
        const QImage expected = referenceRender(v, p);
        QVERIFY(!allBlack(expected));
        // Skipping a block wrongly costs whole colour steps over many pixels; an optimised build may
        // round a single sample's last bit the other way.
        const QImage got = VolumeRenderer::render(v, p);
        QCOMPARE(got.size(), expected.size());
        const int largest = testsupport::largestChannelDifference(got, expected);
        QVERIFY2(largest <= 1, qPrintable(QStringLiteral("a channel differs by %1").arg(largest)));
    }

    void outsideBodyMask_data()
    {
        QTest::addColumn<double>("margin");
        QTest::addColumn<int>("rx");
        QTest::addColumn<int>("ry");
        QTest::addColumn<int>("rz");
        QTest::newRow("no margin") << 0.0 << 0 << 0 << 0;
        QTest::newRow("3 mm") << 3.0 << 3 << 3 << 2; // spacing 1 x 1 x 2 mm
        // As if the file declared a spacing of almost nothing: the whole axis, no overflow.
        QTest::newRow("margin beyond the volume") << 1e300 << 24 << 20 << 6;
        QTest::newRow("NaN margin") << std::nan("") << 0 << 0 << 0;
    }

    void outsideBodyMask()
    {
        QFETCH(double, margin);
        QFETCH(int, rx);
        QFETCH(int, ry);
        QFETCH(int, rz);
        // Body x 6…17, y 5…14 with an air pocket x 10…12, y 8…10; the last slice is all body
        // (with the pocket), so it has no air at its border.
        const int w = 24, h = 20, d = 6;
        MprVolume v = filledVolume(w, h, d, -1000.0f, 1.0, 1.0, 2.0);
        auto inBody = [](int x, int y, int z) { return z == 5 || (x >= 6 && x < 18 && y >= 5 && y < 15); };
        auto inPocket = [](int x, int y) { return x >= 10 && x < 13 && y >= 8 && y < 11; };
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    at(v, x, y, z) = inBody(x, y, z) && !inPocket(x, y) ? 20.0f : -1000.0f;
        at(v, 0, 0, 1) = -400.0f; // not below -400: not air
        auto outer = [&](int x, int y, int z) {
            return !inBody(x, y, z) && !(x == 0 && y == 0 && z == 1);
        };
        const render::VoxelMask mask = render::computeOutsideBodyMask(v, margin);
        QCOMPARE(mask.size(), v.voxels.size());
        for (int z = 0; z < d; ++z) {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    bool expected = false;
                    for (int dz = -rz; dz <= rz && !expected; ++dz)
                        for (int dy = -ry; dy <= ry && !expected; ++dy)
                            for (int dx = -rx; dx <= rx && !expected; ++dx) {
                                const int X = x + dx, Y = y + dy, Z = z + dz;
                                expected = X >= 0 && Y >= 0 && Z >= 0 && X < w && Y < h && Z < d && outer(X, Y, Z);
                            }
                    QVERIFY2(mask.test(size_t(x + w * (y + h * z))) == expected,
                        qPrintable(QStringLiteral("voxel %1,%2,%3").arg(x).arg(y).arg(z)));
                }
            }
        }
    }

    // The settled picture's stretch to the screen against Qt's own smooth scaling, enlarging by
    // odd factors and shrinking, on a picture of smooth shading with sharp edges in it. The two
    // place an enlarged pixel's centre a little apart: 4 levels across a 210-level edge.
    void stretchedPictureMatchesQtSmoothScaling()
    {
        QImage picture(420, 420, QImage::Format_RGB888);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const bool edge = (x / 30 + y / 45) % 2 == 0;
                picture.setPixelColor(x, y, QColor((x * 255) / 419, edge ? 230 : 20, (y * 255) / 419));
            }
        for (const int side : {421, 848, 1337, 300}) {
            const QImage ours = render::stretchSmooth(picture, side);
            QCOMPARE(ours.size(), QSize(side, side));
            QCOMPARE(ours.format(), QImage::Format_RGB32);
            const QImage qt = picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGB32);
            const int largest = testsupport::largestChannelDifference(ours, qt);
            QVERIFY2(largest <= 4, qPrintable(QStringLiteral("side %1: %2").arg(side).arg(largest)));
        }
        QImage flat(64, 64, QImage::Format_RGB888);
        flat.fill(QColor(17, 130, 250));
        const QImage stretched = render::stretchSmooth(flat, 999);
        for (int y = 0; y < stretched.height(); y += 37)
            for (int x = 0; x < stretched.width(); ++x)
                QCOMPARE(stretched.pixel(x, y), qRgb(17, 130, 250));
        QVERIFY(render::stretchSmooth(QImage(), 100).isNull());
        QVERIFY(render::stretchSmooth(flat, 0).isNull());
    }

    void badInput()
    {
        VolumeRenderParams composite;
        composite.preset = presetNamed("Кости");
        composite.imageSize = 0;
        composite.steps = 20;
        VolumeRenderParams quality = composite;
        quality.highQuality = true;
        const VolumeRenderParams mip = mipParams(0, 20);
        const VolumeRenderParams all[] = {composite, quality, mip};

        MprVolume zeroSpacing = filledVolume(16, 16, 16, 1500.0f, 0.0, 1.0, 1.0);
        MprVolume negativeSpacing = filledVolume(16, 16, 16, 1500.0f, 1.0, -1.0, 1.0);
        MprVolume nanSpacing = filledVolume(16, 16, 16, 1500.0f, 1.0, 1.0, std::nan(""));
        MprVolume shortArray = filledVolume(16, 16, 16, 1500.0f);
        shortArray.voxels.resize(100);
        const MprVolume blanks[] = {MprVolume(), filledVolume(1, 1, 1, 1500.0f, 0, 0, 0), zeroSpacing,
            negativeSpacing, nanSpacing, shortArray};
        for (const MprVolume& v : blanks) {
            for (const VolumeRenderParams& p : all) {
                const QImage img = VolumeRenderer::render(v, p);
                QCOMPARE(img.size(), QSize(32, 32));
                QVERIFY(allBlack(img));
            }
        }
        QVERIFY(render::computeOutsideBodyMask(MprVolume(), 3).empty());
        QVERIFY(render::computeOutsideBodyMask(shortArray, 3).empty());
        QCOMPARE(render::computeOutsideBodyMask(zeroSpacing, 3).size(), zeroSpacing.voxels.size());

        // One voxel, NaN voxels, odd parameters: a picture of the right size, no fault.
        MprVolume nanVolume = torso(20, 20, 20, 1, 1, 1);
        for (int i = 0; i < 400; i += 7)
            nanVolume.voxels[size_t(i) * 17] = std::nanf("");
        VolumeRenderParams odd = quality;
        odd.zoom = std::nan("");
        odd.windowWidth = std::nan("");
        VolumeRenderParams noStops = composite;
        noStops.preset.stops.clear();
        VolumeRenderParams nanMip = mip;
        nanMip.windowCenter = std::nan("");
        for (const MprVolume& v : {filledVolume(1, 1, 1, 1500.0f), nanVolume}) {
            for (const VolumeRenderParams& p : {composite, quality, mip, odd, noStops, nanMip}) {
                const QImage img = VolumeRenderer::render(v, p);
                QCOMPARE(img.size(), QSize(32, 32));
            }
            QCOMPARE(render::computeOutsideBodyMask(v, 3).size(), v.voxels.size());
        }
        QVERIFY(allBlack(VolumeRenderer::render(nanVolume, noStops)));
        VolumeRenderParams huge = mip;
        huge.imageSize = 1 << 20;
        QVERIFY(VolumeRenderer::render(nanVolume, huge).isNull());
        QVERIFY(allBlack(VolumeRenderer::render(nanVolume, odd)));
    }
};

QW_TEST_CLASS(RenderVrtTest)
#include "tst_vrt.moc"
