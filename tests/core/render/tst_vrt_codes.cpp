// CPU ray caster on volumes of 16-bit codes: every walk reads the codes in place and draws what it
// draws for the float twin of the same values.
#include "support/TestMain.h"

#include "support/ImageDifference.h"
#include "render/OutsideBodyMask.h"
#include "render/TransferFunctionPreset.h"
#include "render/VolumeRenderer.h"
#include "render/render.h"

#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <cmath>

using render::MprVolume;
using render::ProjectionMode;
using render::VolumeRenderer;
using render::VolumeRenderParams;

Q_DECLARE_METATYPE(VolumeRenderParams)

namespace {

// A CT-like torso of whole numbers: air with noise, skin, lungs, a spine whose value steps from
// slice to slice, ribs; `shift` is added to every value and `peak` (if not 0) put in one corner,
// so that a range beyond 16 bits' signed reach needs a code offset.
MprVolume torso(int w, int h, int d, double sx, double sy, double sz, int shift = 0, int peak = 0)
{
    MprVolume v;
    v.width = w;
    v.height = h;
    v.depth = d;
    v.spacingX = sx;
    v.spacingY = sy;
    v.spacingZ = sz;
    v.voxels.resize(v.voxelCount());
    size_t i = 0;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, ++i) {
                const double nx = (x - w / 2.0) / (w * 0.42);
                const double ny = (y - h / 2.0) / (h * 0.38);
                const double rr = nx * nx + ny * ny;
                const unsigned hash = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u;
                int value = -1000 + int(hash % 17);
                if (rr >= 1.0 && rr < 1.2)
                    value = -720;
                if (rr < 1.0) {
                    value = rr > 0.8 ? -90 : 45;
                    const double lx = std::abs(nx) - 0.45;
                    if (lx * lx + ny * ny < 0.09)
                        value = -840;
                    const double sy2 = ny - 0.55;
                    if (nx * nx + sy2 * sy2 < 0.03)
                        value = 950 + 250 * (z % 3);
                    if (rr > 0.6 && rr < 0.7 && (x + 2 * z) % 5 == 0)
                        value = 650;
                    value += int(hash % 41) - 20;
                }
                v.voxels[i] = float(value + shift);
            }
    if (peak != 0)
        v.voxels[0] = float(peak);
    const auto mm = std::minmax_element(v.voxels.begin(), v.voxels.end());
    v.minValue = *mm.first;
    v.maxValue = *mm.second;
    v.generation = MprVolume::nextGeneration();
    return v;
}

render::TransferFunctionPreset presetNamed(const char* name)
{
    for (const render::TransferFunctionPreset& p : render::vrtPresets())
        if (p.name == QString::fromUtf8(name))
            return p;
    return {};
}

bool allBlack(const QImage& img)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != qRgb(0, 0, 0))
                return false;
    return true;
}

// A crop over the left third of a picture traced looking along +z.
render::VolumeCrop leftThird(const MprVolume& v, double zoom)
{
    render::VolumeCrop crop;
    crop.forward = QVector3D(0, 0, 1);
    crop.right = QVector3D(1, 0, 0);
    crop.up = QVector3D(0, -1, 0);
    crop.halfExtentMm = zoom * 0.5 * std::hypot(v.width * v.spacingX, v.height * v.spacingY, v.depth * v.spacingZ);
    crop.mask = QImage(90, 90, QImage::Format_Grayscale8);
    crop.mask.fill(Qt::white);
    QPainter painter(&crop.mask);
    painter.fillRect(0, 0, 30, 90, Qt::black);
    return crop;
}

} // namespace

class RenderVrtCodesTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { render::setParallelThreadOverride(0); }

    void codesDrawAsTheirFloatTwin_data()
    {
        QTest::addColumn<QString>("volume");
        QTest::addColumn<VolumeRenderParams>("params");
        QTest::addColumn<bool>("withMask");
        const QQuaternion oblique = QQuaternion::fromAxisAndAngle(1, 1, 0, 35);
        const QQuaternion side = QQuaternion::fromAxisAndAngle(0, 1, 1, 120);
        const auto composite = [](const char* preset, bool hq, QQuaternion rot, double zoom) {
            VolumeRenderParams p;
            p.preset = presetNamed(preset);
            p.highQuality = hq;
            p.rotation = rot;
            p.zoom = zoom;
            p.imageSize = 44;
            p.steps = 90;
            return p;
        };
        const auto projection = [](ProjectionMode m, QQuaternion rot, double centre, double width) {
            VolumeRenderParams p;
            p.compositeMode = 0;
            p.projection = m;
            p.rotation = rot;
            p.zoom = 0.8;
            p.imageSize = 44;
            p.steps = 150;
            p.windowCenter = centre;
            p.windowWidth = width;
            return p;
        };
        // "signed": CT values as they are; "offset": shifted up and reaching 40000, stored with a
        // code offset; "anisotropic": 0.7 x 0.9 x 1.25 mm; "thin": eight slices seen from the side,
        // the walks reaching the first and last slices.
        for (const char* volume : {"signed", "offset", "anisotropic", "thin"}) {
            const bool shifted = QByteArray(volume) == "offset";
            const double low = shifted ? 1024.0 : 0.0;
            const QQuaternion view = QByteArray(volume) == "thin" ? QQuaternion::fromAxisAndAngle(1, 0, 0, 88) : oblique;
            const auto row = [&](const char* what) { return QByteArray(volume) + ", " + what; };
            for (ProjectionMode m : {ProjectionMode::Maximum, ProjectionMode::Minimum, ProjectionMode::Average})
                QTest::newRow(row(m == ProjectionMode::Maximum ? "maximum" : m == ProjectionMode::Minimum ? "minimum" : "average").constData())
                    << QString(volume) << projection(m, view, low, 2400.0) << false;
            if (shifted)
                continue; // the presets are made for CT values
            QTest::newRow(row("bone fast").constData()) << QString(volume) << composite("Кости", false, view, 0.7) << false;
            QTest::newRow(row("bone quality").constData()) << QString(volume) << composite("Кости", true, side, 0.8) << false;
            QTest::newRow(row("lungs fast masked").constData())
                << QString(volume) << composite("Воздух/лёгкие", false, side, 0.6) << true;
            QTest::newRow(row("lungs quality masked").constData())
                << QString(volume) << composite("Воздух/лёгкие", true, view, 0.7) << true;
        }
        // Crops, through the composite and the projection walks.
        VolumeRenderParams cropped = composite("Кости", true, QQuaternion(), 0.7);
        cropped.crops = {render::VolumeCrop()}; // filled in below, once the volume is known
        QTest::newRow("signed, bone quality cropped") << QString("signed") << cropped << false;
        VolumeRenderParams croppedMip = projection(ProjectionMode::Maximum, QQuaternion(), 0.0, 2400.0);
        croppedMip.crops = {render::VolumeCrop()};
        QTest::newRow("signed, maximum cropped") << QString("signed") << croppedMip << false;
        VolumeRenderParams croppedAverage = projection(ProjectionMode::Average, side, 0.0, 2400.0);
        croppedAverage.crops = {render::VolumeCrop()};
        QTest::newRow("offset, average cropped") << QString("offset") << croppedAverage << false;
    }

    void codesDrawAsTheirFloatTwin()
    {
        QFETCH(QString, volume);
        QFETCH(VolumeRenderParams, params);
        QFETCH(bool, withMask);
        MprVolume twin;
        if (volume == QLatin1String("offset"))
            twin = torso(61, 52, 36, 0.8, 0.8, 1.5, 1024, 40000);
        else if (volume == QLatin1String("anisotropic"))
            twin = torso(57, 48, 30, 0.7, 0.9, 1.25);
        else if (volume == QLatin1String("thin"))
            twin = torso(60, 50, 8, 0.9, 0.7, 1.25);
        else
            twin = torso(63, 60, 40, 0.8, 0.8, 1.5); // 63: a partial block at the high x face
        MprVolume codes = twin;
        QVERIFY(codes.packToInteger());
        QVERIFY(codes.isInteger() && codes.voxels.empty());
        QCOMPARE(codes.codeOffset != 0, volume == QLatin1String("offset"));
        codes.generation = MprVolume::nextGeneration();
        if (!params.crops.isEmpty())
            params.crops = {leftThird(twin, params.zoom)};

        render::VoxelMask mask, codesMask;
        VolumeRenderParams codeParams = params;
        if (withMask) {
            mask = render::computeOutsideBodyMask(twin, 3.0);
            codesMask = render::computeOutsideBodyMask(codes, 3.0);
            QVERIFY(mask.countSet() > 0);
            QVERIFY(codesMask == mask);
            params.outsideMask = &mask;
            codeParams.outsideMask = &codesMask;
        }
        const QImage expected = VolumeRenderer::render(twin, params);
        QVERIFY(!allBlack(expected));
        const QImage all = VolumeRenderer::render(codes, codeParams);
        const int largest = testsupport::largestChannelDifference(all, expected);
        QVERIFY2(largest <= 1, qPrintable(QString::number(largest)));
        render::setParallelThreadOverride(1);
        QVERIFY(testsupport::largestChannelDifference(VolumeRenderer::render(codes, codeParams), expected) <= 1);
        render::setParallelThreadOverride(0);
        if (params.compositeMode != 1) {
            // The narrower vector walks and the plain one, where the processor offers wider.
            for (const char* limit : {"avx2", "none"}) {
                qputenv("QW_RENDER_SIMD", limit);
                const QImage narrower = VolumeRenderer::render(codes, codeParams);
                qunsetenv("QW_RENDER_SIMD");
                QVERIFY2(testsupport::largestChannelDifference(narrower, expected) <= 1, limit);
            }
        }
    }

    // Codes and floats of one volume never share cached block ranges: the same stamp with the other
    // form is another array.
    void formsKeepTheirOwnBlockRanges()
    {
        MprVolume twin = torso(40, 40, 24, 1, 1, 1);
        MprVolume codes = twin;
        QVERIFY(codes.packToInteger());
        for (float& f : twin.voxels)
            f = f > 500.0f ? -1000.0f : f; // no bone left in the float one; same stamp
        twin.maxValue = 500;
        VolumeRenderParams p;
        p.preset = presetNamed("Кости");
        p.imageSize = 40;
        p.steps = 200; // enough samples per voxel for the block ranges
        QVERIFY(allBlack(VolumeRenderer::render(twin, p)));
        QVERIFY(!allBlack(VolumeRenderer::render(codes, p)));
    }
};

QW_TEST_CLASS(RenderVrtCodesTest)
#include "tst_vrt_codes.moc"
