// Volumes of 16-bit codes on the GPU: half the texture bytes of floats where the values allow it,
// and every pipeline draws them as it draws the float twin of the same values.
#include "GpuTestSupport.h"
#include "support/TestMain.h"

#include "support/ImageDifference.h"
#include "render/TransferFunctionPreset.h"
#include "render/gpu/GpuEmptySpace.h"
#include "render/gpu/GpuMipRenderer.h"
#include "render/gpu/GpuSliceRenderer.h"
#include "render/gpu/GpuTexture.h"
#include "render/gpu/GpuVolumeTexture.h"
#include "render/gpu/GpuVrtRenderer.h"

#include <QOpenGLFunctions_3_3_Core>
#include <QTest>

#include <cmath>

namespace {

// Two blobs of whole numbers from `low` up by `span`, and one voxel at `corner` (when not 0): a
// flipped axis or a wrong mapping shows.
render::MprVolume blobs(int n, double low, double span, float corner)
{
    render::MprVolume v = gputest::makeVolume(n, n, n, [&](int x, int y, int z) {
        const auto blob = [n](int x, int y, int z, double cx, double cy, double cz, double sigma) {
            const double dx = x - cx * n, dy = y - cy * n, dz = z - cz * n;
            return std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * sigma * sigma));
        };
        return float(std::round(low + span * (0.6 * blob(x, y, z, 0.4, 0.5, 0.5, n / 7.0)
                                                 + 0.4 * blob(x, y, z, 0.65, 0.35, 0.6, n / 11.0))));
    });
    if (corner != 0.0f) {
        v.voxels[0] = corner;
        v.minValue = std::min(v.minValue, double(corner));
        v.maxValue = std::max(v.maxValue, double(corner));
    }
    return v;
}

int litPixels(const QImage& image)
{
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            lit += qGray(image.pixel(x, y)) > 30;
    return lit;
}

} // namespace

class GpuCodesTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        m_device = gputest::makeDevice(64, 64, &error);
        QVERIFY2(m_device, qPrintable(error));
        m_slice = std::make_unique<GpuSliceRenderer>();
        m_mip = std::make_unique<GpuMipRenderer>();
        m_vrt = std::make_unique<GpuVrtRenderer>();
        QVERIFY2(m_slice->initialize(m_device->device(), &error), qPrintable(error));
        QVERIFY2(m_mip->initialize(m_device->device(), &error), qPrintable(error));
        QVERIFY2(m_vrt->initialize(m_device->device(), &error), qPrintable(error));
    }

    void codesDrawAsTheirFloatTwin_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("span");
        QTest::addColumn<float>("corner");
        QTest::addColumn<int>("offset"); // a code offset forced on values that would not need one
        QTest::addColumn<unsigned>("format");
        // CT values: the codes are the values and go up as they are.
        QTest::newRow("signed") << -1000.0 << 2400.0 << 0.0f << 0 << unsigned(GL_R16_SNORM);
        // Unsigned data beyond the signed reach, kept with a code offset: the values as unsigned.
        QTest::newRow("unsigned with offset") << 200.0 << 80000.0 << 0.0f << 0 << unsigned(GL_R16);
        // Signed values whose codes carry an offset: the values, not the codes.
        QTest::newRow("signed with offset") << -20000.0 << 40000.0 << 18000.0f << 1000 << unsigned(GL_R16_SNORM);
        // The lowest code would read as its neighbour in the signed form; a range neither form
        // holds goes up as floats.
        QTest::newRow("lowest code") << -1000.0 << 2400.0 << -32768.0f << 0 << unsigned(GL_R32F);
        QTest::newRow("wide") << -3000.0 << 80000.0 << 0.0f << 0 << unsigned(GL_R32F);
    }

    void codesDrawAsTheirFloatTwin()
    {
        QFETCH(double, low);
        QFETCH(double, span);
        QFETCH(float, corner);
        QFETCH(int, offset);
        QFETCH(unsigned, format);
        const int n = 40;
        const render::MprVolume twin = blobs(n, low, span, corner);
        render::MprVolume codes = twin;
        QVERIFY(codes.packToInteger());
        if (offset != 0) {
            for (qint16& c : codes.codes)
                c = qint16(c - offset);
            codes.codeOffset += offset;
        }
        QCOMPARE(GpuVolumeTexture::volumeFormat(codes), GLenum(format));

        GpuVolumeTexture floats, packed, inParts;
        QString error;
        QVERIFY2(floats.uploadVolume(m_device->device(), &twin, &error), qPrintable(error));
        QVERIFY2(packed.uploadVolume(m_device->device(), &codes, &error), qPrintable(error));
        QCOMPARE(packed.internalFormat(), GLenum(format));
        QCOMPARE(packed.textureBytes(), format == GL_R32F ? floats.textureBytes() : floats.textureBytes() / 2);
        // Uploaded in parts, as the 3D window spreads a large volume over several turns.
        QVERIFY2(inParts.allocateVolume(m_device->device(), &codes, &error), qPrintable(error));
        QVERIFY2(inParts.writeVolumeSlices(m_device->device(), &codes, 0, 13, &error), qPrintable(error));
        QVERIFY2(inParts.writeVolumeSlices(m_device->device(), &codes, 13, n - 13, &error), qPrintable(error));
        const size_t bytes = size_t(packed.textureBytes());
        const GLenum type = format == GL_R32F ? GL_FLOAT : format == GL_R16 ? GL_UNSIGNED_SHORT : GL_SHORT;
        QVERIFY(gputest::readTexture(*m_device, GL_TEXTURE_3D, inParts.view(), GL_RED, type, bytes)
                == gputest::readTexture(*m_device, GL_TEXTURE_3D, packed.view(), GL_RED, type, bytes));
        // The same grid in the other form, written over it from the first slice, takes its form;
        // a later part alone may not change it.
        const GLuint name = inParts.view();
        QVERIFY2(inParts.writeVolumeSlices(m_device->device(), &twin, 0, n, &error), qPrintable(error));
        QCOMPARE(inParts.view(), name);
        QCOMPARE(inParts.internalFormat(), GLenum(GL_R32F));
        QCOMPARE(inParts.writeVolumeSlices(m_device->device(), &codes, 5, 3, &error), format == GL_R32F);

        const float centre = float(low + 0.35 * span), width = float(0.8 * span);
        const float extent[3] = {float(n), float(n), float(n)};
        const float voxel[3] = {1, 1, 1};
        const float radius = 0.5f * std::sqrt(3.0f) * n;
        const float dir[3] = {0.48f, 0.0f, 0.877f}, right[3] = {0.877f, 0.0f, -0.48f}, up[3] = {0, -1, 0};
        render::TransferFunctionPreset preset;
        preset.stops = {{low + 0.15 * span, QColor(200, 120, 90), 0.0}, {low + 0.4 * span, QColor(220, 160, 120), 0.2},
                        {low + 0.7 * span, QColor(250, 240, 220), 0.7}};
        GpuTexture tf;
        QVERIFY2(tf.uploadTransferFunction(m_device->device(), preset, twin.minValue, twin.maxValue, &error),
                 qPrintable(error));
        const auto frame = [&](const GpuVolumeTexture& texture, int what) {
            m_device->setCaptureRequested(true);
            m_device->beginFrame(0, 0, 0, 1);
            if (what == 0)
                m_slice->draw(m_device->context(), texture.view(), 0.55f, centre, width);
            else if (what <= 3) // the minimum's window shows the background grey
                m_mip->draw(m_device->context(), texture.view(), dir, right, up, extent, radius, 0.7f, 0, 0,
                            what == 2 ? float(low + 0.05 * span) : centre, width, 160, what - 1, nullptr, 0);
            else
                m_vrt->draw(m_device->context(), texture.view(), tf.view(), dir, right, up, extent, voxel, radius, 0.7f,
                           0, 0, float(twin.minValue), float(twin.maxValue), what == 5, 160, nullptr, 0, nullptr, 0);
            m_device->present();
            return m_device->takeCapturedFrame();
        };
        // A slice, the three projections, the composite without and with shading.
        for (int what = 0; what < 6; ++what) {
            const QImage expected = frame(floats, what);
            const QImage got = frame(packed, what);
            QVERIFY2(litPixels(expected) > 100, qPrintable(QString::number(what)));
            const int worst = testsupport::largestChannelDifference(got, expected);
            QVERIFY2(worst <= 1, qPrintable(QStringLiteral("picture %1: %2 levels").arg(what).arg(worst)));
        }
    }

    // The empty-space grids read codes as the values they stand for.
    void blockGridsOfCodes()
    {
        const render::MprVolume twin = blobs(37, 200.0, 80000.0, 0.0f); // a partial block on each axis
        render::MprVolume codes = twin;
        QVERIFY(codes.packToInteger());
        QVERIFY(codes.codeOffset != 0);
        const GpuBlockRanges a = GpuBlockRanges::compute(twin), b = GpuBlockRanges::compute(codes);
        QVERIFY(!a.isEmpty());
        QVERIFY(a.lo == b.lo && a.hi == b.hi);
        const GpuSurfaceBlocks c = GpuSurfaceBlocks::compute(twin), d = GpuSurfaceBlocks::compute(codes);
        QVERIFY(!c.isEmpty());
        QVERIFY(c.hi == d.hi);
    }

    void cleanupTestCase()
    {
        m_device->makeCurrent();
        m_slice.reset();
        m_mip.reset();
        m_vrt.reset();
        m_device.reset();
    }

private:
    std::unique_ptr<GpuDevice> m_device;
    std::unique_ptr<GpuSliceRenderer> m_slice;
    std::unique_ptr<GpuMipRenderer> m_mip;
    std::unique_ptr<GpuVrtRenderer> m_vrt;
};

QW_TEST_CLASS(GpuCodesTest)
#include "tst_gpu_codes.moc"
