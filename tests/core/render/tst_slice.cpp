#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "render/RawPixelSampler.h"
#include "render/SliceRenderer.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <vector>

using render::RenderedSlice;
using render::SliceRenderer;
using render::WindowLevel;

namespace {

QString sample(const char* name)
{
    return testsupport::pydicomTestFile(QString::fromLatin1(name));
}

// With centre 128 and width 256 the toolkit's linear window maps stored values 1…255 onto
// themselves, so a grey level tells which frame was rendered.
const WindowLevel kIdentity{128.0, 256.0};

int grey(const RenderedSlice& s, int x, int y)
{
    return qGray(s.image.pixel(x, y));
}

} // namespace

class RenderSliceTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int counter = 0;

    // A monochrome multi-frame file whose frame k holds the value 10 k + 5 everywhere.
    QString multiFrame(int frames)
    {
        fixtures::SeriesPlan plan;
        plan.slices = frames;
        plan.pixel = [](int, int, int k) { return 10 * k + 5; };
        return fixtures::writeMultiFrame(tmp.filePath(QStringLiteral("mf%1_%2.dcm").arg(frames).arg(++counter)), plan, true);
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void losslessSyntaxesRenderIdentically_data()
    {
        QTest::addColumn<QString>("file");
        for (const char* f : {"MR_small_implicit.dcm", "MR_small_bigendian.dcm", "MR_small_expb.dcm",
                              "MR_small_RLE.dcm", "MR_small_jpeg_ls_lossless.dcm", "MR_small_padded.dcm"})
            QTest::newRow(f) << sample(f);
    }

    void losslessSyntaxesRenderIdentically()
    {
        QFETCH(QString, file);
        for (const std::optional<WindowLevel>& w : {std::optional<WindowLevel>{}, std::optional<WindowLevel>{WindowLevel{500, 900}}}) {
            const RenderedSlice ref = SliceRenderer::render(sample("MR_small.dcm"), 0, w);
            const RenderedSlice s = SliceRenderer::render(file, 0, w);
            QVERIFY(ref.ok);
            QVERIFY(s.ok);
            QCOMPARE(s.image.format(), QImage::Format_Grayscale8);
            QCOMPARE(s.image.size(), QSize(64, 64));
            QVERIFY(s.image == ref.image);
            QCOMPARE(s.windowCenter, ref.windowCenter);
            QCOMPARE(s.windowWidth, ref.windowWidth);
        }
    }

    // PS3.3 linear VOI function, y in 0…255, against the stored values of CT_small (modality
    // values from the sampler, which are checked against pydicom in the sampler test).
    void ctWindowFollowsDicomFormula()
    {
        const RenderedSlice s = SliceRenderer::render(sample("CT_small.dcm"), 0, WindowLevel{40, 400});
        QVERIFY(s.ok);
        QCOMPARE(s.windowCenter, 40.0);
        QCOMPARE(s.windowWidth, 400.0);
        const double c = 40, w = 400;
        const struct { int x, y; double hu; } pixels[] = {
            {0, 0, -849}, {64, 64, 904}, {10, 100, 94}, {127, 127, -115}, {50, 30, 242}, {100, 20, -53},
        };
        for (const auto& p : pixels) {
            double expected;
            if (p.hu <= c - 0.5 - (w - 1) / 2)
                expected = 0;
            else if (p.hu > c - 0.5 + (w - 1) / 2)
                expected = 255;
            else
                expected = ((p.hu - (c - 0.5)) / (w - 1) + 0.5) * 255;
            QVERIFY2(std::abs(grey(s, p.x, p.y) - expected) < 1.0,
                     qPrintable(QStringLiteral("(%1,%2): %3 vs %4").arg(p.x).arg(p.y).arg(grey(s, p.x, p.y)).arg(expected)));
        }
        // Every rendered pixel agrees with the formula over the sampler's values.
        render::RawPixelSampler sampler;
        QVERIFY(sampler.load(sample("CT_small.dcm"), 0));
        int worst = 0;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                const double v = sampler.valueAt(x, y);
                const double e = v <= c - 0.5 - (w - 1) / 2 ? 0
                                 : v > c - 0.5 + (w - 1) / 2 ? 255
                                                             : ((v - (c - 0.5)) / (w - 1) + 0.5) * 255;
                worst = std::max(worst, int(std::ceil(std::abs(grey(s, x, y) - e))));
            }
        QVERIFY(worst <= 1);
    }

    void frameChoice_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("rendered");
        QTest::newRow("1 frame, middle") << 1 << -1 << 0;
        QTest::newRow("7 frames, middle") << 7 << -1 << 3;
        QTest::newRow("8 frames, middle") << 8 << -1 << 4;
        QTest::newRow("10 frames, 50") << 10 << 50 << 9;
        QTest::newRow("10 frames, -5") << 10 << -5 << 0;
        QTest::newRow("10 frames, 6") << 10 << 6 << 6;
    }

    void frameChoice()
    {
        QFETCH(int, frames);
        QFETCH(int, frame);
        QFETCH(int, rendered);
        const RenderedSlice s = SliceRenderer::render(multiFrame(frames), frame, kIdentity);
        QVERIFY(s.ok);
        QCOMPARE(s.frameCount, frames);
        QCOMPARE(grey(s, 3, 3), 10 * rendered + 5);
    }

    void framesOfOneFileShareOneOpen()
    {
        const QString file = multiFrame(40);
        SliceRenderer::clearCache();
        const uint64_t before = SliceRenderer::openCount();
        const RenderedSlice a = SliceRenderer::render(file, 2, kIdentity);
        const RenderedSlice b = SliceRenderer::render(file, 5, kIdentity);
        QVERIFY(a.ok && b.ok);
        QCOMPARE(grey(a, 0, 0), 25);
        QCOMPARE(grey(b, 0, 0), 55);
        QCOMPARE(SliceRenderer::openCount(), before + 1);

        // A failed open keeps the held image.
        const RenderedSlice missing = SliceRenderer::render(tmp.filePath(QStringLiteral("absent.dcm")), 0, kIdentity);
        QVERIFY(!missing.ok);
        QVERIFY(missing.image.isNull());
        const RenderedSlice again = SliceRenderer::render(file, 5, kIdentity);
        QVERIFY(again.ok);
        QVERIFY(again.image == b.image);
        // The missing file is refused by the header check and never reaches the decoder; the
        // held image serves the last render without a new open.
        QCOMPARE(SliceRenderer::openCount(), before + 1);
    }

    void defaultWindow()
    {
        // No stored window: min/max of the pixel values, read back from the toolkit.
        fixtures::SeriesPlan plan;
        plan.pixel = [](int x, int y, int) { return -100 + 3 * (x + 16 * y); };
        const QString noWindow = fixtures::writeSingle(tmp.filePath(QStringLiteral("nowin.dcm")), plan);
        const RenderedSlice s = SliceRenderer::render(noWindow, 0, std::nullopt);
        QVERIFY(s.ok);
        QVERIFY(s.windowWidth > 0);
        QVERIFY(std::abs(s.windowCenter - (-100 + 665) / 2.0) <= 1.0);
        QVERIFY(std::abs(s.windowWidth - 765) <= 1.0);
        QCOMPARE(grey(s, 0, 0), 0);
        QVERIFY(grey(s, 15, 15) >= 254); // the toolkit truncates, the top of the range may land on 254
        const RenderedSlice explicitWindow =
            SliceRenderer::render(noWindow, 0, WindowLevel{s.windowCenter, s.windowWidth});
        QVERIFY(explicitWindow.image == s.image);

        // Stored window: the first one is applied and returned; an earlier call's window does not leak.
        plan.windowCenter = 300;
        plan.windowWidth = 200;
        const QString stored = fixtures::writeSingle(tmp.filePath(QStringLiteral("win.dcm")), plan);
        QVERIFY(SliceRenderer::render(stored, 0, WindowLevel{0, 5000}).ok);
        const RenderedSlice t = SliceRenderer::render(stored, 0, std::nullopt);
        QVERIFY(t.ok);
        QCOMPARE(t.windowCenter, 300.0);
        QCOMPARE(t.windowWidth, 200.0);
        const RenderedSlice u = SliceRenderer::render(stored, 0, WindowLevel{300, 200});
        QVERIFY(u.image == t.image);
    }

    // A file rewritten in place under the same name is decoded again.
    void rewrittenFileIsDecodedAgain()
    {
        fixtures::SeriesPlan plan;
        plan.pixel = [](int, int, int) { return 40; };
        const QString file = fixtures::writeSingle(tmp.filePath(QStringLiteral("rw.dcm")), plan);
        const RenderedSlice a = SliceRenderer::render(file, 0, kIdentity);
        QVERIFY(a.ok);
        QCOMPARE(grey(a, 1, 1), 40);
        const QDateTime before = QFileInfo(file).lastModified();
        plan.pixel = [](int, int, int) { return 90; };
        const QString other = fixtures::writeSingle(tmp.filePath(QStringLiteral("rw2.dcm")), plan);
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::copy(other, file));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(before.addSecs(5), QFileDevice::FileModificationTime));
        }
        const RenderedSlice b = SliceRenderer::render(file, 0, kIdentity);
        QVERIFY(b.ok);
        QCOMPARE(grey(b, 1, 1), 90);
    }

    // Colour files open where the toolkit can; the window is ignored by it but returned as given.
    void colourRendersRgb()
    {
        const RenderedSlice s = SliceRenderer::render(sample("SC_rgb_small_odd.dcm"), 0, std::nullopt);
        QVERIFY(s.ok);
        QCOMPARE(s.image.format(), QImage::Format_RGB888);
        QCOMPARE(s.image.size(), QSize(3, 3));
        QCOMPARE(s.windowCenter, 0.0);
        QCOMPARE(s.windowWidth, 0.0);
        // Raw Pixel Data bytes read with pydicom: one colour per row.
        const QRgb rows[3] = {qRgb(166, 141, 52), qRgb(63, 87, 176), qRgb(158, 158, 158)};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                QCOMPARE(s.image.pixel(x, y), rows[y]);
        const RenderedSlice w = SliceRenderer::render(sample("SC_rgb_small_odd.dcm"), 0, WindowLevel{10, 20});
        QVERIFY(w.ok);
        QCOMPARE(w.windowCenter, 10.0);
        QCOMPARE(w.windowWidth, 20.0);
        QVERIFY(w.image == s.image);
    }

    // Long colour multi-frame files are opened one frame at a time; up to 16 frames, whole.
    void longColourFilesOpenPerFrame_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("opens");
        QTest::newRow("16 frames") << 16 << 1;
        QTest::newRow("17 frames") << 17 << 2;
    }

    void longColourFilesOpenPerFrame()
    {
        QFETCH(int, frames);
        QFETCH(int, opens);
        fixtures::SeriesPlan plan;
        plan.slices = frames;
        plan.customize = [frames](DcmDataset& ds, int) {
            std::vector<Uint8> px(size_t(frames) * 16 * 16 * 3);
            for (size_t i = 0; i < px.size(); ++i) {
                const size_t k = i / (16 * 16 * 3);
                px[i] = Uint8(i % 3 == 0 ? 10 * k : i % 3 == 1 ? 7 : 200);
            }
            ds.putAndInsertUint16(DCM_SamplesPerPixel, 3);
            ds.putAndInsertString(DCM_PhotometricInterpretation, "RGB");
            ds.putAndInsertUint16(DCM_PlanarConfiguration, 0);
            ds.putAndInsertUint16(DCM_BitsAllocated, 8);
            ds.putAndInsertUint16(DCM_BitsStored, 8);
            ds.putAndInsertUint16(DCM_HighBit, 7);
            ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
            ds.findAndDeleteElement(DCM_RescaleSlope);
            ds.findAndDeleteElement(DCM_RescaleIntercept);
            ds.putAndInsertUint8Array(DCM_PixelData, px.data(), px.size());
        };
        const QString file = fixtures::writeMultiFrame(tmp.filePath(QStringLiteral("rgb%1.dcm").arg(frames)), plan, true);
        SliceRenderer::clearCache();
        const uint64_t before = SliceRenderer::openCount();
        const RenderedSlice a = SliceRenderer::render(file, 2, std::nullopt);
        const RenderedSlice b = SliceRenderer::render(file, 5, std::nullopt);
        QVERIFY(a.ok && b.ok);
        QCOMPARE(a.frameCount, frames);
        QCOMPARE(a.image.format(), QImage::Format_RGB888);
        QCOMPARE(a.image.pixel(4, 4), qRgb(20, 7, 200));
        QCOMPARE(b.image.pixel(4, 4), qRgb(50, 7, 200));
        QCOMPARE(SliceRenderer::openCount(), before + uint64_t(opens));
        // Asking again for the frame just shown reuses the held image in both modes.
        QVERIFY(SliceRenderer::render(file, 5, std::nullopt).ok);
        QCOMPARE(SliceRenderer::openCount(), before + uint64_t(opens));
    }

    void badInputGivesNoImage_data()
    {
        QTest::addColumn<QString>("file");
        QFile empty(tmp.filePath(QStringLiteral("empty.dcm")));
        empty.open(QIODevice::WriteOnly);
        empty.close();
        QFile junk(tmp.filePath(QStringLiteral("junk.dcm")));
        junk.open(QIODevice::WriteOnly);
        junk.write(QByteArray(1000, 'x'));
        junk.close();
        QTest::newRow("missing") << tmp.filePath(QStringLiteral("absent.dcm"));
        QTest::newRow("zero-sized") << empty.fileName();
        QTest::newRow("not dicom") << junk.fileName();
        QTest::newRow("truncated") << sample("MR_truncated.dcm");
        QTest::newRow("non-image") << sample("rtplan.dcm");
    }

    void badInputGivesNoImage()
    {
        QFETCH(QString, file);
        const RenderedSlice s = SliceRenderer::render(file, 0, std::nullopt);
        QVERIFY(!s.ok);
        QVERIFY(s.image.isNull());
    }
};

QW_TEST_CLASS(RenderSliceTest)

#include "tst_slice.moc"
