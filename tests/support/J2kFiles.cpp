#include "J2kFiles.h"

#include "DicomFixtures.h"
#include "TestEnvironment.h"

#include "dicom/dicom.h"
#include "dicom/glue/toolkit.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace j2kfiles {

namespace {

bool run(const QString& program, const QStringList& args, QString* error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool finished = p.waitForStarted(30000) && p.waitForFinished(120000);
    if (finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    if (!finished)
        p.kill();
    if (error)
        *error = QStringLiteral("%1 %2: %3").arg(program, args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll()));
    return false;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

int largestDifference(const Pixels& a, const Pixels& b)
{
    if (a.bytes.size() != b.bytes.size() || a.bitsAllocated != b.bitsAllocated)
        return -1;
    const bool wide = a.bitsAllocated == 16;
    const qsizetype n = a.bytes.size() / (wide ? 2 : 1);
    auto sample = [&](const Pixels& p, qsizetype i) {
        if (!wide)
            return int(quint8(p.bytes[i]));
        const quint16 v = quint16(quint8(p.bytes[2 * i]) | quint8(p.bytes[2 * i + 1]) << 8);
        return p.isSigned ? int(qint16(v)) : int(v);
    };
    int largest = 0;
    for (qsizetype i = 0; i < n; ++i)
        largest = std::max(largest, std::abs(sample(a, i) - sample(b, i)));
    return largest;
}

bool gdcmJ2k(const QString& in, const QString& out, bool lossy, QString* error)
{
    QStringList args{QStringLiteral("--j2k")};
    if (lossy)
        args << QStringLiteral("--lossy") << QStringLiteral("-q") << QStringLiteral("30");
    return run(QStringLiteral("gdcmconv"), args << in << out, error);
}

bool gdcmRaw(const QString& in, const QString& out, QString* error)
{
    return run(QStringLiteral("gdcmconv"), {QStringLiteral("--raw"), in, out}, error);
}

Pixels decoded(const QString& path)
{
    Pixels p;
    DcmFileFormat file;
    if (!dicom::loadFile(file, path, false, &p.error))
        return p;
    DcmDataset* ds = file.getDataset();
    const OFCondition status = ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    if (status.bad()) {
        p.error = QString::fromLocal8Bit(status.text());
        return p;
    }
    Uint16 rows = 0, columns = 0, spp = 1, bits = 16, planar = 0;
    Sint32 frames = 1;
    ds->findAndGetUint16(DCM_Rows, rows);
    ds->findAndGetUint16(DCM_Columns, columns);
    ds->findAndGetUint16(DCM_SamplesPerPixel, spp);
    ds->findAndGetUint16(DCM_BitsAllocated, bits);
    ds->findAndGetUint16(DCM_PlanarConfiguration, planar);
    if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1)
        frames = 1;
    OFString photometric;
    ds->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    DcmElement* element = nullptr;
    Uint8* data = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, element).bad() || element->getUint8Array(data).bad() || !data) {
        p.error = QStringLiteral("no pixel data");
        return p;
    }
    const qsizetype sampleBytes = bits / 8;
    const qsizetype pixels = qsizetype(rows) * columns;
    const qsizetype size = pixels * spp * sampleBytes * frames;
    if (qsizetype(element->getLength()) < size) {
        p.error = QStringLiteral("pixel data shorter than the image");
        return p;
    }
    p.bytes = QByteArray(reinterpret_cast<const char*>(data), size);
    if (spp > 1 && planar == 1) {
        for (qsizetype f = 0; f < frames; ++f)
            for (qsizetype c = 0; c < spp; ++c)
                for (qsizetype i = 0; i < pixels; ++i)
                    std::memcpy(p.bytes.data() + ((f * pixels + i) * spp + c) * sampleBytes,
                                data + ((f * spp + c) * pixels + i) * sampleBytes, size_t(sampleBytes));
    }
    p.photometric = QString::fromLatin1(photometric.c_str());
    p.rows = rows;
    p.columns = columns;
    p.frames = frames;
    p.bitsAllocated = bits;
    Uint16 representation = 0;
    ds->findAndGetUint16(DCM_PixelRepresentation, representation);
    p.isSigned = representation == 1;
    p.ok = true;
    return p;
}

bool writeHtj2k(const QString& dir, const QString& name, const HtPlan& plan, QString* path, Pixels* expected,
                QString* error)
{
    const QString base = QDir(dir).filePath(name);
    const bool colour = plan.samples == 3;
    // The coder's raw reader takes no negative samples: signed images keep to the positive half.
    // Lossy ones keep off the ends of the range, where decoders clip or wrap their overshoot each
    // their own way.
    const int range = plan.isSigned ? 1 << (plan.bits - 1) : 1 << plan.bits;
    const int low = plan.reversible ? 0 : range / 4;
    const int span = plan.reversible ? range : range / 2;
    const int sampleBytes = plan.bits > 8 ? 2 : 1;
    QByteArray samples;
    for (int y = 0; y < plan.rows; ++y)
        for (int x = 0; x < plan.columns; ++x)
            for (int c = 0; c < plan.samples; ++c) {
                const int v = low + (x * 977 + y * 3571 + c * 5003 + (x * y) % 13 * 251) % span;
                samples.append(char(v & 0xFF));
                if (sampleBytes == 2)
                    samples.append(char(v >> 8));
            }
    QString input = base + (colour ? QStringLiteral(".ppm") : QStringLiteral(".yuv"));
    QByteArray inputBytes = samples;
    if (colour)
        inputBytes.prepend(QStringLiteral("P6\n%1 %2\n255\n").arg(plan.columns).arg(plan.rows).toLatin1());
    const QString codestream = base + QStringLiteral(".j2c");
    if (!writeAll(input, inputBytes))
        return false;
    QStringList args{QStringLiteral("-i"), input, QStringLiteral("-o"), codestream, QStringLiteral("-reversible"),
                     plan.reversible ? QStringLiteral("true") : QStringLiteral("false")};
    if (!plan.reversible)
        args << QStringLiteral("-qstep") << QStringLiteral("0.02");
    if (!colour)
        args << QStringLiteral("-dims") << QStringLiteral("{%1,%2}").arg(plan.columns).arg(plan.rows)
             << QStringLiteral("-num_comps") << QStringLiteral("1") << QStringLiteral("-signed")
             << (plan.isSigned ? QStringLiteral("true") : QStringLiteral("false")) << QStringLiteral("-bit_depth")
             << QString::number(plan.bits) << QStringLiteral("-downsamp") << QStringLiteral("{1,1}");
    if (!run(QStringLiteral("ojph_compress"), args, error))
        return false;
    const QString back = base + (colour ? QStringLiteral("_back.ppm") : QStringLiteral("_back.raw"));
    if (!run(QStringLiteral("ojph_expand"), {QStringLiteral("-i"), codestream, QStringLiteral("-o"), back}, error))
        return false;
    QByteArray reference = readAll(back);
    const qsizetype size = qsizetype(plan.rows) * plan.columns * plan.samples * sampleBytes;
    reference = reference.right(size); // after the PPM header
    if (reference.size() != size) {
        if (error)
            *error = QStringLiteral("ojph_expand wrote %1 bytes").arg(reference.size());
        return false;
    }
    expected->bytes = reference;
    expected->rows = plan.rows;
    expected->columns = plan.columns;
    expected->photometric = colour ? QStringLiteral("RGB") : QStringLiteral("MONOCHROME2");
    expected->bitsAllocated = sampleBytes * 8;
    expected->isSigned = plan.isSigned;
    expected->ok = true;

    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    const QByteArray sop = fixtures::newUid().toLatin1();
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, sop.constData());
    ds->putAndInsertString(DCM_StudyInstanceUID, fixtures::newUid().toLatin1().constData());
    ds->putAndInsertString(DCM_SeriesInstanceUID, fixtures::newUid().toLatin1().constData());
    ds->putAndInsertString(DCM_Modality, "OT");
    ds->putAndInsertString(DCM_PatientName, "HT^J2K");
    ds->putAndInsertUint16(DCM_Rows, Uint16(plan.rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(plan.columns));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(plan.samples));
    ds->putAndInsertString(DCM_PhotometricInterpretation,
                           colour ? (plan.reversible ? "YBR_RCT" : "YBR_ICT") : "MONOCHROME2");
    if (colour)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(sampleBytes * 8));
    ds->putAndInsertUint16(DCM_BitsStored, Uint16(plan.bits));
    ds->putAndInsertUint16(DCM_HighBit, Uint16(plan.bits - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, plan.isSigned ? 1 : 0);
    QByteArray stream = readAll(codestream);
    if (stream.size() % 2)
        stream.append('\0');
    auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));
    auto* fragment = new DcmPixelItem(DCM_PixelItemTag);
    fragment->putUint8Array(reinterpret_cast<const Uint8*>(stream.constData()), Uint32(stream.size()));
    sequence->insert(fragment);
    auto* pixelData = new DcmPixelData(DCM_PixelData);
    pixelData->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, sequence);
    ds->insert(pixelData);

    DcmMetaInfo* meta = file.getMetaInfo();
    const Uint8 version[] = {0, 1};
    meta->putAndInsertUint8Array(DCM_FileMetaInformationVersion, version, 2);
    meta->putAndInsertString(DCM_MediaStorageSOPClassUID, UID_SecondaryCaptureImageStorage);
    meta->putAndInsertString(DCM_MediaStorageSOPInstanceUID, sop.constData());
    meta->putAndInsertString(DCM_TransferSyntaxUID,
                             plan.reversible ? dicom::kHtj2kLosslessUid : dicom::kHtj2kUid);
    meta->putAndInsertString(DCM_ImplementationClassUID, "1.2.826.0.1.3680043.2.1143.999");
    *path = base + QStringLiteral(".dcm");
    const OFCondition status = file.saveFile(dicom::toToolkitPath(*path).constData(), EXS_JPEG2000LosslessOnly,
                                             EET_UndefinedLength, EGL_recalcGL, EPD_noChange, 0, 0, EWM_dontUpdateMeta);
    if (status.bad() && error)
        *error = QString::fromLocal8Bit(status.text());
    return status.good();
}

bool rewriteFragment(const QString& in, const QString& out, const std::function<void(QByteArray&)>& change,
                     const std::function<void(DcmDataset&)>& changeDataSet)
{
    DcmFileFormat file;
    if (file.loadFile(dicom::toToolkitPath(in).constData()).bad())
        return false;
    DcmDataset* ds = file.getDataset();
    const E_TransferSyntax xfer = ds->getOriginalXfer();
    DcmElement* element = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, element).bad())
        return false;
    auto* pixels = static_cast<DcmPixelData*>(element);
    DcmPixelSequence* sequence = nullptr;
    DcmPixelItem* item = nullptr;
    Uint8* data = nullptr;
    if (pixels->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() || !sequence
        || sequence->getItem(item, 1).bad() || item->getUint8Array(data).bad())
        return false;
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(item->getLength()));
    change(bytes);
    if (bytes.size() % 2)
        bytes.append('\0');
    item->putUint8Array(reinterpret_cast<const Uint8*>(bytes.constData()), Uint32(bytes.size()));
    if (changeDataSet)
        changeDataSet(*ds);
    return file.saveFile(dicom::toToolkitPath(out).constData(), xfer).good();
}

} // namespace j2kfiles
