#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "render/SliceRenderer.h"

#include <QTest>

#include <cstdlib>

using render::RenderedSlice;
using render::SliceRenderer;

namespace {

// pydicom's 100 x 100 colour test picture: ten bands of ten rows, one colour each. The values are
// the decoded Pixel Data bytes of the lossless files (DCMTK's dcmdrle, then the raw bytes).
const QRgb kBands[10] = {qRgb(255, 0, 0),     qRgb(255, 128, 128), qRgb(0, 255, 0),   qRgb(128, 255, 128),
                         qRgb(0, 0, 255),     qRgb(128, 128, 255), qRgb(0, 0, 0),     qRgb(64, 64, 64),
                         qRgb(192, 192, 192), qRgb(255, 255, 255)};

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString describe(QRgb c)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

} // namespace

// Colour files written by other toolkits, compressed and not, come out in their own colours: the
// toolkit's colour image support must be part of every build, not only of the one with sanitizers.
class RenderColourTest : public QObject {
    Q_OBJECT

private slots:
    void colourFilesRenderTheirColours_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("frame");
        QTest::addColumn<bool>("inverted");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("RLE, RGB") << "SC_rgb_rle.dcm" << 0 << false << 0;
        QTest::newRow("RLE, RGB, second frame inverted") << "SC_rgb_rle_2frame.dcm" << 1 << true << 0;
        QTest::newRow("uncompressed, YBR_FULL_422") << "SC_ybr_full_422_uncompressed.dcm" << 0 << false << 6;
        QTest::newRow("JPEG baseline, YBR_FULL") << "SC_rgb_jpeg_dcmtk.dcm" << 0 << false << 8;
        QTest::newRow("JPEG baseline, RGB") << "SC_rgb_dcmtk_+eb+cr.dcm" << 0 << false << 8;
    }

    void colourFilesRenderTheirColours()
    {
        QFETCH(QString, file);
        QFETCH(int, frame);
        QFETCH(bool, inverted);
        QFETCH(int, tolerance);
        const RenderedSlice s = SliceRenderer::render(testsupport::pydicomTestFile(file), frame, std::nullopt);
        QVERIFY2(s.ok, "the colour file did not render");
        QCOMPARE(s.image.format(), QImage::Format_RGB888);
        QCOMPARE(s.image.size(), QSize(100, 100));
        // The middle of every band, at both edges and the centre of the row.
        for (int band = 0; band < 10; ++band) {
            QRgb want = kBands[band];
            if (inverted)
                want = qRgb(255 - qRed(want), 255 - qGreen(want), 255 - qBlue(want));
            for (int x : {5, 50, 94}) {
                const QRgb got = s.image.pixel(x, band * 10 + 5);
                QVERIFY2(near(got, want, tolerance),
                         qPrintable(QStringLiteral("band %1, x %2: %3, expected %4")
                                        .arg(band).arg(x).arg(describe(got), describe(want))));
            }
        }
    }
};

QW_TEST_CLASS(RenderColourTest)
#include "tst_colour.moc"
