#include "dicom/VideoFile.h"

#include "dicom/glue/toolkit.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace dicom::video {

namespace {

struct SyntaxCodec {
    const char* uid;
    const char* codec;
};

constexpr SyntaxCodec kSyntaxes[] = {
    {"1.2.840.10008.1.2.4.100", "mpeg2video"}, // MPEG-2 Main Profile @ Main Level
    {"1.2.840.10008.1.2.4.101", "mpeg2video"}, // MPEG-2 Main Profile @ High Level
    {"1.2.840.10008.1.2.4.102", "h264"},       // High Profile 4.1
    {"1.2.840.10008.1.2.4.103", "h264"},       // BD-compatible High Profile 4.1
    {"1.2.840.10008.1.2.4.104", "h264"},       // High Profile 4.2, 2D
    {"1.2.840.10008.1.2.4.105", "h264"},       // High Profile 4.2, 3D
    {"1.2.840.10008.1.2.4.106", "h264"},       // Stereo High Profile 4.2
    {"1.2.840.10008.1.2.4.107", "hevc"},       // HEVC Main 5.1
    {"1.2.840.10008.1.2.4.108", "hevc"},       // HEVC Main 10 5.1
};

// Room for the header around the stream when a file's size is checked before it is read.
constexpr qint64 kHeaderAllowance = qint64(64) << 20;

} // namespace

QString codecOfTransferSyntax(const QString& transferSyntaxUid)
{
    const QString uid = transferSyntaxUid.trimmed();
    for (const SyntaxCodec& s : kSyntaxes)
        if (uid == QLatin1String(s.uid))
            return QString::fromLatin1(s.codec);
    return {};
}

bool isVideoTransferSyntax(const QString& transferSyntaxUid)
{
    return !codecOfTransferSyntax(transferSyntaxUid).isEmpty();
}

bool isVideoClass(const QString& sopClassUid)
{
    const QString uid = sopClassUid.trimmed();
    return uid == QLatin1String("1.2.840.10008.5.1.4.1.1.77.1.1.1") || uid == QLatin1String("1.2.840.10008.5.1.4.1.1.77.1.2.1")
           || uid == QLatin1String("1.2.840.10008.5.1.4.1.1.77.1.4.1");
}

QString transferSyntaxOfFile(const QString& path)
{
    DcmMetaInfo meta;
    if (meta.loadFile(OFFilename(QFile::encodeName(path).constData())).bad())
        return {};
    OFString uid;
    if (meta.findAndGetOFString(DCM_TransferSyntaxUID, uid).bad())
        return {};
    return QString::fromLatin1(uid.c_str()).trimmed();
}

bool isVideoFile(const QString& path)
{
    return isVideoTransferSyntax(transferSyntaxOfFile(path));
}

QString failureText(const QString& reason)
{
    return QStringLiteral("Видео не удалось декодировать: %1.").arg(reason);
}

VideoObject readFile(const QString& path)
{
    VideoObject v;
    const qint64 size = QFileInfo(path).size();
    if (size > kMaxStreamBytes + kHeaderAllowance) {
        v.error = failureText(QStringLiteral("файл больше %1 МБ").arg((kMaxStreamBytes + kHeaderAllowance) >> 20));
        return v;
    }
    DcmFileFormat file;
    QString why;
    if (!loadFile(file, path, false, &why) || !file.getDataset()) {
        v.error = failureText(QStringLiteral("файл обрезан или не читается как DICOM (%1)").arg(why));
        return v;
    }
    DcmDataset& ds = *file.getDataset();
    OFString syntax;
    if (file.getMetaInfo())
        file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
    v.transferSyntaxUid = QString::fromLatin1(syntax.c_str()).trimmed();
    v.codec = codecOfTransferSyntax(v.transferSyntaxUid);
    v.sopClassUid = itemText(ds, DCM_SOPClassUID);
    v.rows = int(itemInteger(ds, DCM_Rows, 0));
    v.columns = int(itemInteger(ds, DCM_Columns, 0));
    v.frames = int(std::max(0L, itemInteger(ds, DCM_NumberOfFrames, 0)));
    Float64 frameTime = 0.0;
    if (ds.findAndGetFloat64(DCM_FrameTime, frameTime).good() && frameTime > 0.0 && frameTime < 60000.0) {
        v.frameTimeMs = frameTime;
    } else {
        const long rate = itemInteger(ds, DCM_CineRate, 0);
        if (rate > 0 && rate <= 1000)
            v.frameTimeMs = 1000.0 / double(rate);
    }
    if (v.codec.isEmpty()) {
        v.error = failureText(QStringLiteral("синтаксис передачи %1 не видео").arg(v.transferSyntaxUid));
        return v;
    }
    DcmElement* element = nullptr;
    if (ds.findAndGetElement(DCM_PixelData, element).bad() || !element || element->ident() != EVR_PixelData) {
        v.error = failureText(QStringLiteral("в файле нет данных изображения"));
        return v;
    }
    auto* pixels = static_cast<DcmPixelData*>(element);
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixels->getOriginalRepresentationKey(xfer, parameter);
    DcmPixelSequence* fragments = nullptr;
    if (pixels->getEncapsulatedRepresentation(xfer, parameter, fragments).bad() || !fragments) {
        v.error = failureText(QStringLiteral("данные изображения не инкапсулированы"));
        return v;
    }
    const unsigned long count = fragments->card();
    if (count < 2) {
        v.error = failureText(QStringLiteral("в данных изображения нет фрагментов видеопотока"));
        return v;
    }
    if (count - 1 > static_cast<unsigned long>(kMaxFragments)) {
        v.error = failureText(QStringLiteral("видеопоток разбит на %1 фрагментов, больше %2").arg(count - 1).arg(kMaxFragments));
        return v;
    }
    // The first item is the offset table; the stream is every fragment after it, end to end.
    qint64 total = 0;
    for (unsigned long i = 1; i < count; ++i) {
        DcmPixelItem* item = nullptr;
        if (fragments->getItem(item, i).bad() || !item) {
            v.error = failureText(QStringLiteral("фрагмент %1 не читается").arg(i));
            return v;
        }
        total += qint64(item->getLength());
        if (total > kMaxStreamBytes) {
            v.error = failureText(QStringLiteral("видеопоток больше %1 МБ").arg(kMaxStreamBytes >> 20));
            return v;
        }
    }
    v.stream.reserve(qsizetype(total));
    for (unsigned long i = 1; i < count; ++i) {
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        if (fragments->getItem(item, i).bad() || !item)
            continue; // counted above
        const Uint32 length = item->getLength();
        if (length == 0)
            continue;
        if (item->getUint8Array(bytes).bad() || !bytes) {
            v.error = failureText(QStringLiteral("фрагмент %1 не читается").arg(i));
            return v;
        }
        v.stream.append(reinterpret_cast<const char*>(bytes), qsizetype(length));
    }
    if (v.stream.isEmpty()) {
        v.error = failureText(QStringLiteral("видеопоток пуст"));
        return v;
    }
    v.ok = true;
    return v;
}

} // namespace dicom::video
