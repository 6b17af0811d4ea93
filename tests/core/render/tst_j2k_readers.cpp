// JPEG 2000 series through the real pixel readers: slices render, samplers read and volumes build
// exactly as from the same series uncompressed; a high-throughput file reads as OpenJPH decodes it;
// a broken codestream gives its slice no picture and says why.

#include "support/DicomFixtures.h"
#include "support/J2kFiles.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "tst_volume_rows.h"

#include "dicom/DicomFile.h"
#include "render/MprVolumeBuilder.h"
#include "render/RawPixelSampler.h"
#include "render/SliceRenderer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace render;

namespace {

void compareRenders(const QString& got, const QString& want, int frame)
{
    const RenderedSlice a = SliceRenderer::renderUncached(got, frame, std::nullopt);
    const RenderedSlice b = SliceRenderer::renderUncached(want, frame, std::nullopt);
    QVERIFY2(a.ok, qPrintable(a.error));
    QVERIFY(b.ok);
    QCOMPARE(a.windowCenter, b.windowCenter);
    QCOMPARE(a.windowWidth, b.windowWidth);
    QCOMPARE(a.frameCount, b.frameCount);
    QVERIFY(a.image == b.image);
}

std::vector<double> samplerValues(const QString& path, int frame)
{
    RawPixelSampler sampler;
    QString error;
    if (!sampler.load(path, frame, &error))
        qWarning("%s", qPrintable(error));
    return sampler.values;
}

} // namespace

class J2kReadersTest : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QStringList plain;
    QStringList j2k;
    QString plainMultiFrame;
    QString j2kMultiFrame;

    static fixtures::SeriesPlan plan()
    {
        fixtures::SeriesPlan p;
        p.rows = 21;
        p.columns = 27;
        p.slices = 5;
        p.bitsStored = 12;
        p.rescaleSlope = 1.0;
        p.rescaleIntercept = -1024.0;
        p.windowCenter = 40;
        p.windowWidth = 400;
        p.pixel = [](int x, int y, int s) { return (x * 97 + y * 41 + s * 333) % 4096 - 2048; };
        return p;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        plain = fixtures::writeSeries(dir.filePath(QStringLiteral("plain")), plan()).files;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("j2k"))));
        for (const QString& file : plain) {
            j2k << dir.filePath(QStringLiteral("j2k/") + QFileInfo(file).fileName());
            QString error;
            QVERIFY2(j2kfiles::gdcmJ2k(file, j2k.last(), false, &error), qPrintable(error));
        }
        plainMultiFrame = fixtures::writeMultiFrame(dir.filePath(QStringLiteral("multi.dcm")), plan(), true);
        j2kMultiFrame = dir.filePath(QStringLiteral("multi_j2k.dcm"));
        QVERIFY(j2kfiles::gdcmJ2k(plainMultiFrame, j2kMultiFrame, false));
    }

    void slicesAndSamplesEqualTheUncompressedOnes()
    {
        for (int i = 0; i < plain.size(); ++i) {
            compareRenders(j2k[i], plain[i], 0);
            const std::vector<double> values = samplerValues(j2k[i], 0);
            QVERIFY(!values.empty());
            QVERIFY(values == samplerValues(plain[i], 0));
        }
        for (int frame : {0, 3}) {
            compareRenders(j2kMultiFrame, plainMultiFrame, frame);
            QVERIFY(samplerValues(j2kMultiFrame, frame) == samplerValues(plainMultiFrame, frame));
        }
    }

    void volumeEqualsTheUncompressedOne()
    {
        QString error;
        const MprVolume got = MprVolumeBuilder::build(volumetest::sliceInputs(volumetest::archiveRows(j2k)), &error);
        QVERIFY2(got.voxelBytes() > 0, qPrintable(error));
        const MprVolume want = MprVolumeBuilder::build(volumetest::sliceInputs(volumetest::archiveRows(plain)), nullptr);
        QCOMPARE(got.width, want.width);
        QCOMPARE(got.height, want.height);
        QCOMPARE(got.depth, want.depth);
        QCOMPARE(got.spacingX, want.spacingX);
        QCOMPARE(got.spacingY, want.spacingY);
        QCOMPARE(got.spacingZ, want.spacingZ);
        QVERIFY(got.floatVoxels() == want.floatVoxels());
    }

    // The toolkit does not know the high-throughput syntax: the file still samples as OpenJPH
    // decodes it, renders as its written copy, and that copy is written uncompressed.
    void highThroughputFileReadsAndCopiesDecompressed()
    {
        j2kfiles::HtPlan ht;
        ht.bits = 12;
        QString file, error;
        j2kfiles::Pixels expected;
        QVERIFY2(j2kfiles::writeHtj2k(dir.path(), QStringLiteral("ht"), ht, &file, &expected, &error), qPrintable(error));
        std::vector<double> want;
        for (qsizetype i = 0; i + 1 < expected.bytes.size(); i += 2)
            want.push_back(quint8(expected.bytes[i]) | quint8(expected.bytes[i + 1]) << 8);
        QVERIFY(samplerValues(file, 0) == want);

        const QString copy = dir.filePath(QStringLiteral("ht_copy.dcm"));
        QVERIFY2(dicom::DicomFile::anonymizeAndSave(file, copy, QStringLiteral("ANON"), QStringLiteral("A1"), &error),
                 qPrintable(error));
        QVERIFY(testsupport::runTool(QStringLiteral("dcmdump"), {QStringLiteral("-M"), copy})
                    .contains(QStringLiteral("=LittleEndianExplicit")));
        const j2kfiles::Pixels written = j2kfiles::decoded(copy);
        QVERIFY(written.ok);
        QVERIFY(written.bytes == expected.bytes);
        compareRenders(file, copy, 0);
    }

    // A codestream cut short: no picture, no values, and the decoder's reason with the slice.
    void brokenCodestreamGivesTheReason()
    {
        const QString bad = dir.filePath(QStringLiteral("truncated.dcm"));
        QVERIFY(j2kfiles::rewriteFragment(j2k.first(), bad, [](QByteArray& b) { b.truncate(b.size() / 2); }));
        const RenderedSlice slice = SliceRenderer::renderUncached(bad, 0, std::nullopt);
        QVERIFY(!slice.ok);
        QVERIFY2(slice.decodeError.startsWith(QStringLiteral("JPEG 2000: ")), qPrintable(slice.decodeError));
        RawPixelSampler sampler;
        QString error;
        QVERIFY(!sampler.load(bad, 0, &error));
        QVERIFY2(error.contains(QStringLiteral("JPEG 2000: ")), qPrintable(error));
    }
};

QW_TEST_CLASS(J2kReadersTest)
#include "tst_j2k_readers.moc"
