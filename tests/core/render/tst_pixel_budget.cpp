#include "support/DicomFixtures.h"
#include "dicom/MachineMemory.h"
#include "support/TestMain.h"

#include "render/RawPixelSampler.h"
#include "render/SliceRenderer.h"
#include "render/SystemMemory.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QTemporaryDir>
#include <QTest>

namespace {

// A JPEG Lossless file whose description claims what the case says, with one tiny fragment of
// garbage per frame: decoding it would fail, so an error that names the description shows that
// the check came first.
QString writeCompressed(const QString& path, int rows, int columns, int samples, int frames)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
    ds->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid));
    ds->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid));
    ds->putAndInsertString(DCM_Modality, "OT");
    ds->putAndInsertUint16(DCM_Rows, Uint16(rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(columns));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(samples));
    ds->putAndInsertString(DCM_PhotometricInterpretation, samples == 1 ? "MONOCHROME2" : "RGB");
    if (samples > 1)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(frames).constData());
    auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));
    for (int i = 0; i < frames; ++i) {
        auto* fragment = new DcmPixelItem(DCM_PixelItemTag);
        const Uint8 bytes[16] = {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 8, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0x11, 0, 0};
        fragment->putUint8Array(bytes, sizeof(bytes));
        sequence->insert(fragment);
    }
    auto* pixels = new DcmPixelData(DCM_PixelData);
    pixels->putOriginalRepresentation(EXS_JPEGProcess14SV1, nullptr, sequence);
    ds->insert(pixels);
    if (file.saveFile(path.toLocal8Bit().constData(), EXS_JPEGProcess14SV1).bad())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

class PixelBudgetTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void init()
    {
        // Room for about 4 GiB of decoded pixels whatever the machine has free.
        dicom::MachineMemory::setAvailableOverride(qint64(8) << 30);
        render::RawPixelSampler::clearCache();
        render::SliceRenderer::clearCache();
    }
    void cleanup() { dicom::MachineMemory::setAvailableOverride(-1); }

    void descriptionIsCheckedBeforeDecoding_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("samplerError");
        QTest::addColumn<QString>("rendererError");
        const QString tooBig = QStringLiteral("Изображение слишком велико для памяти");

        // One frame of pixels, a Number of Frames of 2^31 - 1: the renderer once died of an
        // uncaught allocation failure.
        fixtures::SeriesPlan plan;
        plan.slices = 1;
        plan.customize = [](DcmDataset& ds, int) { ds.putAndInsertString(DCM_NumberOfFrames, "2147483647"); };
        const QString frames = fixtures::writeSingle(tmp.filePath(QStringLiteral("frames.dcm")), plan);
        const QString shortData = QStringLiteral("Pixel Data короче описанного: 512 байт вместо 1099511627264");
        QTest::newRow("2^31-1 frames over one frame of data")
            << frames << QStringLiteral("rows=16 cols=16 bits=16 pixRepr=1 frames=2147483647") << shortData;

        QTest::newRow("colour 65535 x 65535, 17 frames")
            << writeCompressed(tmp.filePath(QStringLiteral("colour.dcm")), 65535, 65535, 3, 17) << tooBig << tooBig;
        QTest::newRow("grey 65535 x 65535, compressed")
            << writeCompressed(tmp.filePath(QStringLiteral("grey.dcm")), 65535, 65535, 1, 1) << tooBig << tooBig;
        const QString samples = QStringLiteral("Samples per Pixel = 65535: такое изображение не поддерживается");
        QTest::newRow("65535 samples per pixel, compressed")
            << writeCompressed(tmp.filePath(QStringLiteral("samples.dcm")), 64, 64, 65535, 1) << samples << samples;
        QTest::newRow("more frames than fragments")
            << [&] {
                   // The fragment count is written as 2, the description claims 40,000 frames.
                   const QString path = writeCompressed(tmp.filePath(QStringLiteral("fragments.dcm")), 64, 64, 1, 2);
                   DcmFileFormat f;
                   f.loadFile(path.toLocal8Bit().constData());
                   f.getDataset()->putAndInsertString(DCM_NumberOfFrames, "40000");
                   f.saveFile(path.toLocal8Bit().constData(), EXS_JPEGProcess14SV1);
                   return path;
               }()
            << QStringLiteral("Number of Frames = 40000, а сжатых фрагментов в Pixel Data 2")
            << QStringLiteral("Number of Frames = 40000, а сжатых фрагментов в Pixel Data 2");
    }

    void descriptionIsCheckedBeforeDecoding()
    {
        QFETCH(QString, file);
        QFETCH(QString, samplerError);
        QFETCH(QString, rendererError);

        render::RawPixelSampler sampler;
        QString why;
        QVERIFY(!sampler.load(file, 0, &why));
        QVERIFY2(why.startsWith(samplerError), qPrintable(why));
        QVERIFY(sampler.values.empty());

        const render::RenderedSlice slice = render::SliceRenderer::render(file, 0);
        QVERIFY(!slice.ok);
        QVERIFY(slice.image.isNull());
        QVERIFY2(slice.error.startsWith(rendererError), qPrintable(slice.error));
    }

    void soundFilesStillRender()
    {
        // The checks leave ordinary files alone: a fixture slice is sampled and rendered.
        fixtures::SeriesPlan plan;
        plan.slices = 1;
        plan.pixel = [](int x, int y, int) { return x * 10 + y; };
        const QString file = fixtures::writeSingle(tmp.filePath(QStringLiteral("sound.dcm")), plan);
        render::RawPixelSampler sampler;
        QString why;
        QVERIFY2(sampler.load(file, 0, &why), qPrintable(why));
        QCOMPARE(sampler.valueAt(3, 2), 32.0);
        const render::RenderedSlice slice = render::SliceRenderer::render(file, 0);
        QVERIFY(slice.ok);
        QVERIFY(slice.error.isEmpty());
        QCOMPARE(slice.image.size(), QSize(plan.columns, plan.rows));
    }
};

QW_TEST_CLASS(PixelBudgetTest)
#include "tst_pixel_budget.moc"
