// JPEG 2000 and high-throughput JPEG 2000 pixel data decode through the toolkit as the
// independent decoders (GDCM, OpenJPH) decode them; hostile codestreams fail with a reason.

#include "support/DicomFixtures.h"
#include "support/J2kFiles.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>

#include "dicom/glue/toolkit.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

Q_DECLARE_METATYPE(std::function<void(QByteArray&)>)
Q_DECLARE_METATYPE(std::function<void(DcmDataset&)>)

namespace {

QString nibabelFile(const QString& name)
{
    return QStringLiteral("/usr/lib/python3/dist-packages/nibabel/nicom/tests/data/") + name;
}

// Signed 12-bit CT values, negative ones included, in a 0.7 × 0.9 mm grid.
fixtures::SeriesPlan signed12Plan()
{
    fixtures::SeriesPlan plan;
    plan.rows = 23;
    plan.columns = 17;
    plan.slices = 3;
    plan.bitsStored = 12;
    plan.pixel = [](int x, int y, int s) { return (x * 131 + y * 57 + s * 400) % 4096 - 2048; };
    return plan;
}

// Equal samples, or within tolerance where two decoders of a lossy codestream round differently.
void compare(const j2kfiles::Pixels& got, const j2kfiles::Pixels& want, int tolerance = 0)
{
    QVERIFY2(want.ok, qPrintable(want.error));
    QVERIFY2(got.ok, qPrintable(got.error));
    QCOMPARE(got.rows, want.rows);
    QCOMPARE(got.columns, want.columns);
    QCOMPARE(got.frames, want.frames);
    QCOMPARE(got.photometric, want.photometric);
    QCOMPARE(got.bytes.size(), want.bytes.size());
    const int difference = j2kfiles::largestDifference(got, want);
    QVERIFY2(difference >= 0 && difference <= tolerance, qPrintable(QString::number(difference)));
}

} // namespace

class J2kDecodeTest : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }

    // The uncompressed sources GDCM re-encodes: CT and MR, odd-sized RGB, two-frame RGB, a
    // multi-frame grey file and signed 12-bit CT.
    QString source(const QString& name)
    {
        if (name == QLatin1String("multiframe"))
            return fixtures::writeMultiFrame(path(QStringLiteral("multiframe.dcm")), signed12Plan(), true);
        if (name == QLatin1String("signed12"))
            return fixtures::writeSingle(path(QStringLiteral("signed12.dcm")), signed12Plan());
        return testsupport::pydicomTestFile(name);
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Files other programs wrote; GDCM's decoding is the reference. One of them holds a
    // sequence delimiter inside its codestream's header, which no decoder can read: both refuse it.
    void otherProgramsFilesDecodeAsGdcmDoes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("decodable");
        for (const char* name : {"JPEG2000.dcm", "MR_small_jp2klossless.dcm", "693_J2KI.dcm", "GDCMJ2K_TextGBR.dcm",
                                 "J2K_pixelrep_mismatch.dcm"})
            QTest::newRow(name) << testsupport::pydicomTestFile(QString::fromLatin1(name)) << true;
        QTest::newRow("JPEG2000-embedded-sequence-delimiter.dcm")
            << testsupport::pydicomTestFile(QStringLiteral("JPEG2000-embedded-sequence-delimiter.dcm")) << false;
        QTest::newRow("slicethickness_empty_string") << nibabelFile(QStringLiteral("slicethickness_empty_string.dcm")) << true;
    }
    void otherProgramsFilesDecodeAsGdcmDoes()
    {
        QFETCH(QString, file);
        QFETCH(bool, decodable);
        const QString raw = path(QFileInfo(file).completeBaseName() + QStringLiteral("_raw.dcm"));
        QString error;
        QCOMPARE(j2kfiles::gdcmRaw(file, raw, &error), decodable);
        if (decodable) {
            compare(j2kfiles::decoded(file), j2kfiles::decoded(raw));
            return;
        }
        const j2kfiles::Pixels ours = j2kfiles::decoded(file);
        QVERIFY(!ours.ok);
        QVERIFY2(ours.error.startsWith(QStringLiteral("JPEG 2000: ")), qPrintable(ours.error));
    }

    // GDCM's re-encodings: lossless ones give back the original pixels, lossy ones what GDCM
    // decodes them to.
    void gdcmReencodingsDecodeAsGdcmDoes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("lossy");
        for (const char* name : {"CT_small.dcm", "MR_small.dcm", "SC_rgb_rle.dcm", "SC_rgb_rle_2frame.dcm",
                                 "multiframe", "signed12"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 lossless").arg(QLatin1String(name)))) << QString::fromLatin1(name) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1 lossy").arg(QLatin1String(name)))) << QString::fromLatin1(name) << true;
        }
    }
    void gdcmReencodingsDecodeAsGdcmDoes()
    {
        QFETCH(QString, name);
        QFETCH(bool, lossy);
        const QString original = source(name);
        const QString stem = QFileInfo(original).completeBaseName() + (lossy ? QStringLiteral("_lossy") : QStringLiteral("_lossless"));
        const QString j2k = path(stem + QStringLiteral(".dcm"));
        const QString raw = path(stem + QStringLiteral("_raw.dcm"));
        QString error;
        QVERIFY2(j2kfiles::gdcmJ2k(original, j2k, lossy, &error), qPrintable(error));
        QVERIFY2(j2kfiles::gdcmRaw(j2k, raw, &error), qPrintable(error));
        const j2kfiles::Pixels ours = j2kfiles::decoded(j2k);
        compare(ours, j2kfiles::decoded(raw));
        if (!lossy)
            compare(ours, j2kfiles::decoded(original));
    }

    // A 12-bit CT coded lossy in 16-bit samples (as GDCM writes it): the ringing around a
    // saturated metal disc overshoots past 4095, and a sample above Bits Stored reads masked, as
    // air. Decoded, every sample stays in the 12-bit range and the disc stays bright.
    void lossyOvershootStaysInBitsStored()
    {
        fixtures::SeriesPlan plan;
        plan.rows = 96;
        plan.columns = 80;
        plan.slices = 1;
        plan.signedPixels = false;
        plan.bitsStored = 12;
        plan.rescaleIntercept = -1024.0;
        const auto inDisc = [](int x, int y) { return (x - 40) * (x - 40) + (y - 48) * (y - 48) <= 20 * 20; };
        plan.pixel = [inDisc](int x, int y, int) { return inDisc(x, y) ? 4095 : (x + y) % 7; };
        const QString original = fixtures::writeSingle(path(QStringLiteral("metal.dcm")), plan);
        const QString j2k = path(QStringLiteral("metal_lossy.dcm"));
        QString error;
        QVERIFY2(j2kfiles::gdcmJ2k(original, j2k, true, &error), qPrintable(error));
        const j2kfiles::Pixels ours = j2kfiles::decoded(j2k);
        QVERIFY2(ours.ok, qPrintable(ours.error));
        const auto* samples = reinterpret_cast<const quint16*>(ours.bytes.constData());
        int dark = 0;
        for (int y = 0; y < plan.rows; ++y) {
            for (int x = 0; x < plan.columns; ++x) {
                const quint16 v = samples[y * plan.columns + x];
                QVERIFY2(v <= 4095, qPrintable(QStringLiteral("%1 at (%2, %3)").arg(v).arg(x).arg(y)));
                dark += inDisc(x, y) && (v & 0x0FFF) < 1000; // read as air
            }
        }
        QCOMPARE(dark, 0);
    }

    // Frame by frame, as the toolkit's image class reads long files, each frame is the one the
    // whole decode gives, and its colour model the decoded one.
    void framesDecodeOneByOne_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("grey frames") << QStringLiteral("multiframe");
        QTest::newRow("RGB frames") << QStringLiteral("SC_rgb_rle_2frame.dcm");
    }
    void framesDecodeOneByOne()
    {
        QFETCH(QString, name);
        const QString j2k = path(QStringLiteral("frames_") + QFileInfo(source(name)).fileName());
        QString error;
        QVERIFY2(j2kfiles::gdcmJ2k(source(name), j2k, false, &error), qPrintable(error));
        const j2kfiles::Pixels whole = j2kfiles::decoded(j2k);
        QVERIFY2(whole.ok, qPrintable(whole.error));
        QVERIFY(whole.frames > 1);
        DcmFileFormat file;
        QVERIFY(dicom::loadFile(file, j2k, false));
        DcmDataset* ds = file.getDataset();
        DcmElement* element = nullptr;
        QVERIFY(ds->findAndGetElement(DCM_PixelData, element).good());
        const qsizetype frameBytes = whole.bytes.size() / whole.frames;
        for (int frame = whole.frames - 1; frame >= 0; --frame) { // last first: no order assumed
            QByteArray buffer(frameBytes, '\0');
            Uint32 start = 0;
            OFString model;
            const OFCondition status = static_cast<DcmPixelData*>(element)->getUncompressedFrame(
                ds, Uint32(frame), start, buffer.data(), Uint32(buffer.size()), model);
            QVERIFY2(status.good(), status.text());
            QCOMPARE(QString::fromLatin1(model.c_str()), whole.photometric);
            QVERIFY(buffer == whole.bytes.mid(frame * frameBytes, frameBytes));
        }
    }

    // High-throughput codestreams made by OpenJPH; its own decoder is the reference.
    // (OpenJPH's own tools mishandle signed samples in irreversible coding: no such row.)
    void htj2kDecodesAsOpenJphDoes_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("samples");
        QTest::addColumn<bool>("isSigned");
        QTest::addColumn<bool>("reversible");
        QTest::newRow("8-bit reversible") << 8 << 1 << false << true;
        QTest::newRow("12-bit reversible") << 12 << 1 << false << true;
        QTest::newRow("16-bit reversible") << 16 << 1 << false << true;
        QTest::newRow("12-bit signed reversible") << 12 << 1 << true << true;
        QTest::newRow("16-bit signed reversible") << 16 << 1 << true << true;
        QTest::newRow("16-bit irreversible") << 16 << 1 << false << false;
        QTest::newRow("12-bit irreversible") << 12 << 1 << false << false;
        QTest::newRow("RGB reversible") << 8 << 3 << false << true;
        QTest::newRow("RGB irreversible") << 8 << 3 << false << false;
    }
    void htj2kDecodesAsOpenJphDoes()
    {
        QFETCH(int, bits);
        QFETCH(int, samples);
        QFETCH(bool, isSigned);
        QFETCH(bool, reversible);
        j2kfiles::HtPlan plan;
        plan.bits = bits;
        plan.samples = samples;
        plan.isSigned = isSigned;
        plan.reversible = reversible;
        QString file, error;
        j2kfiles::Pixels expected;
        QVERIFY2(j2kfiles::writeHtj2k(dir.path(), QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')),
                                      plan, &file, &expected, &error),
                 qPrintable(error));
        // OpenJPH and OpenJPEG dequantise irreversible codestreams each with their own rounding.
        compare(j2kfiles::decoded(file), expected, reversible ? 0 : 1);
    }

    // Codestreams that lie about the frame, or are cut short, fail with the reason: never a crash,
    // never an allocation the header alone asks for.
    void hostileCodestreamsFailWithAReason_data()
    {
        using Change = std::function<void(QByteArray&)>;
        using DataSetChange = std::function<void(DcmDataset&)>;
        QTest::addColumn<QString>("name");
        QTest::addColumn<Change>("change");
        QTest::addColumn<DataSetChange>("dataSetChange");
        QTest::addColumn<QString>("reason");
        // SIZ after SOC: marker, Lsiz, Rsiz, then Xsiz at 8 and Ysiz at 12 (4 bytes each).
        const auto setSize = [](quint32 width, quint32 height) {
            return Change([=](QByteArray& b) {
                for (int i = 0; i < 4; ++i) {
                    b[8 + i] = char(width >> (24 - 8 * i));
                    b[12 + i] = char(height >> (24 - 8 * i));
                }
            });
        };
        const DataSetChange none;
        QTest::newRow("header claims a huge image") << QStringLiteral("CT_small.dcm") << setSize(8000, 8000) << none
                                                    << QStringLiteral("8000×8000 pixels in a frame of 128×128");
        QTest::newRow("header and data set agree on a huge image")
            << QStringLiteral("CT_small.dcm") << setSize(20000, 20000) << DataSetChange([](DcmDataset& ds) {
                   ds.putAndInsertUint16(DCM_Rows, 20000);
                   ds.putAndInsertUint16(DCM_Columns, 20000);
               }) << QStringLiteral("frame of 400000000 samples is too large");
        QTest::newRow("more frames than fragments")
            << QStringLiteral("CT_small.dcm") << Change() << DataSetChange([](DcmDataset& ds) {
                   ds.putAndInsertString(DCM_NumberOfFrames, "5000");
               }) << QStringLiteral("5000 frames in 1 fragments");
        QTest::newRow("tile larger than the frame")
            << QStringLiteral("CT_small.dcm") << Change() << DataSetChange([](DcmDataset& ds) {
                   ds.putAndInsertUint16(DCM_Rows, 100);
               }) << QStringLiteral("128×128 pixels in a frame of 128×100");
        QTest::newRow("more components than samples")
            << QStringLiteral("SC_rgb_rle.dcm") << Change() << DataSetChange([](DcmDataset& ds) {
                   ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
                   ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
               }) << QStringLiteral("3 components in a frame of 1 samples per pixel");
        QTest::newRow("zero-length fragment") << QStringLiteral("CT_small.dcm") << Change([](QByteArray& b) { b.clear(); })
                                              << none << QStringLiteral("empty fragment");
        QTest::newRow("truncated codestream") << QStringLiteral("CT_small.dcm")
                                              << Change([](QByteArray& b) { b.truncate(b.size() / 3); }) << none
                                              << QStringLiteral("JPEG 2000: ");
        QTest::newRow("not a codestream") << QStringLiteral("CT_small.dcm")
                                          << Change([](QByteArray& b) { b.fill('\x11'); }) << none
                                          << QStringLiteral("no codestream at the start of the frame");
    }
    void hostileCodestreamsFailWithAReason()
    {
        using Change = std::function<void(QByteArray&)>;
        using DataSetChange = std::function<void(DcmDataset&)>;
        QFETCH(QString, name);
        QFETCH(Change, change);
        QFETCH(DataSetChange, dataSetChange);
        QFETCH(QString, reason);
        const QString j2k = path(QStringLiteral("hostile_source_") + name);
        if (!QFileInfo::exists(j2k)) {
            QString error;
            QVERIFY2(j2kfiles::gdcmJ2k(testsupport::pydicomTestFile(name), j2k, false, &error), qPrintable(error));
        }
        const QString bad = path(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".dcm"));
        QVERIFY(j2kfiles::rewriteFragment(j2k, bad, change ? change : Change([](QByteArray&) {}), dataSetChange));
        const j2kfiles::Pixels got = j2kfiles::decoded(bad);
        QVERIFY(!got.ok);
        QVERIFY2(got.error.contains(reason), qPrintable(got.error));
    }
};

QW_TEST_CLASS(J2kDecodeTest)
#include "tst_j2k.moc"
