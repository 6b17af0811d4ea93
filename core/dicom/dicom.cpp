#include "dicom/dicom.h"

#include "dicom/glue/toolkit.h"
#include "dicom/DicomFileSummary.h"
#include "dicom/glue/J2kDecoder.h"
#include "dicom/internal/LargeStackParser.h"
#include "dicom/internal/StructureScan.h"
#include "dicom/internal/ToolkitLog.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmdata/dcrledrg.h>
// Colour images: the header holds the toolkit's registration object, so this file, which every
// program that reads images links, carries it and the colour module is always registered.
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/dcmjpls/djencode.h>

#include <QFile>
#include <QMutex>

#include <mutex>

namespace dicom {

namespace {

// Windows-1251 for bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F.
const char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457};

QMutex codecMutex;
bool codecsRegistered = false;

std::once_flag toolkitLogOnce;

// High-throughput JPEG 2000: the toolkit does not know these syntaxes, reads such a file as
// Explicit VR Little Endian and keeps its pixel sequence under that name, where nothing decodes it.
// The fragments are bound again as JPEG 2000, whose decoder reads HT codestreams too.
void rebindHighThroughputJ2k(DcmFileFormat& file)
{
    OFString uid;
    DcmDataset* dataset = file.getDataset();
    if (!dataset || !file.getMetaInfo() || file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid).bad())
        return;
    const E_TransferSyntax as = highThroughputJ2kAs(QString::fromLatin1(uid.c_str()));
    if (as == EXS_Unknown)
        return;
    DcmElement* element = nullptr;
    if (dataset->findAndGetElement(DCM_PixelData, element).bad() || !element || element->ident() != EVR_PixelData)
        return;
    auto* pixels = static_cast<DcmPixelData*>(element);
    E_TransferSyntax read = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixels->getOriginalRepresentationKey(read, parameter);
    DcmPixelSequence* fragments = nullptr;
    if (DcmXfer(read).isEncapsulated() || pixels->getEncapsulatedRepresentation(read, parameter, fragments).bad()
        || !fragments)
        return;
    // The items move over; the toolkit deletes the old sequence with its representation.
    auto* moved = new DcmPixelSequence(DCM_PixelSequenceTag);
    DcmPixelItem* item = nullptr;
    while (fragments->card() > 0 && fragments->remove(item, 0).good() && item)
        moved->insert(item);
    pixels->putOriginalRepresentation(as, nullptr, moved);
    dataset->updateOriginalXfer();
}

} // namespace

E_TransferSyntax highThroughputJ2kAs(const QString& transferSyntaxUid)
{
    if (transferSyntaxUid == QLatin1String(kHtj2kLosslessUid) || transferSyntaxUid == QLatin1String(kHtj2kRpclLosslessUid))
        return EXS_JPEG2000LosslessOnly;
    if (transferSyntaxUid == QLatin1String(kHtj2kUid))
        return EXS_JPEG2000;
    return EXS_Unknown;
}

void configureToolkitLog()
{
    internal::installToolkitLog();
}

bool isValidUtf8(const char* data, qsizetype size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        int follow = 0;
        if (c < 0x80)
            follow = 0;
        else if ((c & 0xE0) == 0xC0)
            follow = 1;
        else if ((c & 0xF0) == 0xE0)
            follow = 2;
        else if ((c & 0xF8) == 0xF0)
            follow = 3;
        else
            return false;
        if (i + follow >= size)
            return false;
        for (int k = 1; k <= follow; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += follow + 1;
    }
    return true;
}

QString decodeText(const char* data, qsizetype size)
{
    if (size <= 0)
        return QString();
    if (isValidUtf8(data, size))
        return QString::fromUtf8(data, size);
    QString out;
    out.resize(size);
    QChar* dst = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = p[i];
        if (c < 0x80)
            dst[i] = QChar(c);
        else if (c < 0xC0)
            dst[i] = QChar(kCp1251High[c - 0x80]);
        else
            dst[i] = QChar(char16_t(0x0410 + (c - 0xC0)));
    }
    return out;
}

QByteArray toToolkitPath(const QString& path)
{
    return QFile::encodeName(path);
}

void registerCodecs()
{
    QMutexLocker lock(&codecMutex);
    if (codecsRegistered)
        return;
    std::call_once(toolkitLogOnce, configureToolkitLog);
    DJDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    internal::registerJ2kDecoders();
    // Raw encoding: the cooked path of this toolkit version aborts inside CharLS on signed pixel
    // data with fewer stored than allocated bits (common in CT), taking the program down.
    DJLSEncoderRegistration::registerCodecs(0, 0, 0, 0, OFFalse);
    codecsRegistered = true;
}

void unregisterCodecs()
{
    QMutexLocker lock(&codecMutex);
    if (!codecsRegistered)
        return;
    DJDecoderRegistration::cleanup();
    DcmRLEDecoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    internal::unregisterJ2kDecoders();
    DJLSEncoderRegistration::cleanup();
    codecsRegistered = false;
}

void registerMetaTypes()
{
    qRegisterMetaType<dicom::DicomFileSummary>("dicom::DicomFileSummary");
}

void onParserStack(const std::function<void()>& fn)
{
    std::call_once(toolkitLogOnce, configureToolkitLog);
    const internal::ToolkitLogScope logScope;
    internal::runOnLargeStack(fn);
}

bool exceedsSequenceDepth(const QString& path, int maxDepth)
{
    return internal::scanFile(path, maxDepth, false) == internal::ScanVerdict::TooDeep;
}

bool checkDataSet(const char* data, size_t size, const QString& transferSyntaxUid, QString* error)
{
    return !internal::refuse(internal::scanBuffer(data, size, transferSyntaxUid.toLatin1(), kMaxSequenceDepth), error);
}

bool readDataSet(DcmDataset& dataset, const QByteArray& bytes, const QString& transferSyntaxUid, QString* error)
{
    if (!checkDataSet(bytes.constData(), size_t(bytes.size()), transferSyntaxUid, error))
        return false;
    const QByteArray uid = transferSyntaxUid.toLatin1();
    const E_TransferSyntax xfer = uid.isEmpty() ? EXS_Unknown : DcmXfer(uid.constData()).getXfer();
    std::call_once(toolkitLogOnce, configureToolkitLog);
    const internal::ToolkitLogScope logScope;
    OFCondition status = EC_Normal;
    const bool shallow = internal::parseOnLargeStack(
        [](void* o) -> DcmItem* { return static_cast<DcmDataset*>(o); }, &dataset,
        [&] {
            DcmInputBufferStream stream;
            stream.setBuffer(bytes.constData(), offile_off_t(bytes.size()));
            stream.setEos();
            dataset.clear();
            dataset.transferInit();
            // Everything is read now: the buffer is gone when a deferred value would be fetched.
            status = dataset.read(stream, xfer, EGL_noChange, 0xFFFFFFFFu);
            dataset.transferEnd();
            stream.releaseBuffer();
        },
        [](void* o) { static_cast<DcmDataset*>(o)->clear(); }, error);
    if (!shallow)
        return false;
    if (status.bad() && status != EC_EndOfStream) {
        if (error)
            *error = QString::fromLocal8Bit(status.text());
        return false;
    }
    return true;
}

QString itemText(DcmItem& item, const DcmTagKey& tag)
{
    OFString value;
    if (item.findAndGetOFStringArray(tag, value).bad())
        return {};
    return QString::fromUtf8(value.c_str(), qsizetype(value.length())).trimmed();
}

long itemInteger(DcmItem& item, const DcmTagKey& tag, long fallback)
{
    Uint32 u32 = 0;
    if (item.findAndGetUint32(tag, u32).good())
        return long(u32);
    Uint16 u16 = 0;
    if (item.findAndGetUint16(tag, u16).good())
        return long(u16);
    Sint32 s32 = 0;
    if (item.findAndGetSint32(tag, s32).good())
        return long(s32);
    bool ok = false;
    const long v = itemText(item, tag).section(QLatin1Char('\\'), 0, 0).toLong(&ok);
    return ok ? v : fallback;
}

bool writesTrueSyntax(DcmFileFormat& file, E_TransferSyntax xfer)
{
    OFString uid;
    if (!DcmXfer(xfer).isEncapsulated() || !file.getMetaInfo()
        || file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid).bad())
        return true;
    return highThroughputJ2kAs(QString::fromLatin1(uid.c_str())) == EXS_Unknown;
}

bool loadFile(DcmFileFormat& file, const QString& path, bool untilPixelData, QString* error, quint32 maxReadLength)
{
    if (internal::refuse(internal::scanFile(path, kMaxSequenceDepth, untilPixelData), error))
        return false;
    return loadScannedFile(file, path, untilPixelData, error, maxReadLength);
}

bool loadScannedFile(DcmFileFormat& file, const QString& path, bool untilPixelData, QString* error,
                     quint32 maxReadLength)
{
    std::call_once(toolkitLogOnce, configureToolkitLog);
    const internal::ToolkitLogScope logScope;
    if (maxReadLength == 0)
        maxReadLength = untilPixelData ? DCM_MaxReadLength : 0xFFFFFFFFu;
    const QByteArray name = toToolkitPath(path);
    OFCondition status = EC_Normal;
    const bool shallow = internal::parseOnLargeStack(
        [](void* o) -> DcmItem* { return static_cast<DcmFileFormat*>(o)->getDataset(); }, &file,
        [&] {
            status = untilPixelData
                ? file.loadFileUntilTag(name.constData(), EXS_Unknown, EGL_noChange, Uint32(maxReadLength),
                                        ERM_autoDetect, DCM_PixelData)
                : file.loadFile(name.constData(), EXS_Unknown, EGL_noChange, Uint32(maxReadLength), ERM_autoDetect);
        },
        [](void* o) { static_cast<DcmFileFormat*>(o)->clear(); }, error);
    if (!shallow)
        return false;
    if (status.bad() || file.getDataset() == nullptr) {
        if (error)
            *error = QString::fromLocal8Bit(status.text());
        return false;
    }
    if (!untilPixelData)
        rebindHighThroughputJ2k(file);
    return true;
}

} // namespace dicom
