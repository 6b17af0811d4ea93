#include "dicom/dicom.h"

#include "dicom/DicomFileSummary.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dctag.h>
// Colour images: the header holds the toolkit's registration object, so this file, which every
// program that reads images links, carries it and the colour module is always registered.
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/dcmjpls/djencode.h>

#include <QFile>
#include <QMutex>

#include <zlib.h>

#include <cstring>
#include <vector>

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

} // namespace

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
    // The toolkit warns about routine things (stopping at Pixel Data, odd lengths); our own
    // errors say what matters, so only its errors reach the log.
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    DJDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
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
    DJLSEncoderRegistration::cleanup();
    codecsRegistered = false;
}

void registerMetaTypes()
{
    qRegisterMetaType<dicom::DicomFileSummary>("dicom::DicomFileSummary");
}

namespace {

// Bytes of a file or of a memory buffer, read through a window so that a scan of a large file
// touches only its headers.
class ByteSource {
public:
    ByteSource(const uchar* data, size_t size)
        : mem(data), n(size)
    {
    }
    explicit ByteSource(QFile& f)
        : file(&f), n(size_t(f.size()))
    {
    }
    size_t size() const { return n; }

    // len bytes at pos, or null past the end.
    const uchar* span(size_t pos, size_t len)
    {
        if (pos > n || len > n - pos)
            return nullptr;
        if (mem != nullptr)
            return mem + pos;
        if (pos < windowStart || pos + len > windowStart + size_t(window.size())) {
            if (!file->seek(qint64(pos)))
                return nullptr;
            window = file->read(qint64(std::min(std::max(len, size_t(64 * 1024)), n - pos)));
            windowStart = pos;
            if (size_t(window.size()) < len)
                return nullptr;
        }
        return reinterpret_cast<const uchar*>(window.constData()) + (pos - windowStart);
    }

private:
    const uchar* mem = nullptr;
    QFile* file = nullptr;
    size_t n = 0;
    QByteArray window;
    size_t windowStart = 0;
};

enum class ScanVerdict { Fine, TooDeep, Overrun };

// Follows element headers through a data set, counting how deep sequences nest. Values are
// skipped by their lengths.
class NestingScanner {
public:
    NestingScanner(ByteSource& source, bool explicitVr, bool bigEndian)
        : src(source), explicitVr(explicitVr), bigEndian(bigEndian)
    {
    }

    // TooDeep when nesting exceeds maxDepth; Overrun when a value runs past the end of the file;
    // Fine otherwise, also when the structure breaks off in a way the toolkit judges itself.
    ScanVerdict scan(size_t start, int maxDepth, bool stopAtPixelData)
    {
        const size_t n = src.size();
        std::vector<size_t> stack; // end offsets of open containers, SIZE_MAX for undefined length
        size_t pos = start;
        while (true) {
            while (!stack.empty() && stack.back() != SIZE_MAX && pos >= stack.back())
                stack.pop_back();
            const uchar* h = src.span(pos, 8);
            if (h == nullptr)
                return ScanVerdict::Fine;
            const quint16 group = u16(h);
            const quint16 element = u16(h + 2);
            if (group == 0xFFFE) {
                const quint32 len = u32(h + 4);
                pos += 8;
                if (element == 0xE000) {
                    if (int(stack.size()) + 1 > 2 * maxDepth)
                        return ScanVerdict::TooDeep;
                    stack.push_back(len == 0xFFFFFFFF ? SIZE_MAX : pos + len);
                } else if (element == 0xE00D || element == 0xE0DD) {
                    if (!stack.empty() && stack.back() == SIZE_MAX)
                        stack.pop_back();
                } else {
                    return ScanVerdict::Fine;
                }
                continue;
            }
            const bool pixelData = group == 0x7FE0 && element == 0x0010;
            if (pixelData && stopAtPixelData && stack.empty())
                return ScanVerdict::Fine;
            quint32 len = 0;
            bool sequence = false;
            size_t valueStart = 0;
            if (explicitVr) {
                const char vr[3] = {char(h[4]), char(h[5]), 0};
                if (vr[0] < 'A' || vr[0] > 'Z' || vr[1] < 'A' || vr[1] > 'Z')
                    return ScanVerdict::Fine;
                static const char* const longVrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                                      "SV", "UC", "UN", "UR", "UT", "UV"};
                bool longForm = false;
                for (const char* l : longVrs)
                    longForm = longForm || std::strcmp(vr, l) == 0;
                if (longForm) {
                    const uchar* l = src.span(pos + 8, 4);
                    if (l == nullptr)
                        return ScanVerdict::Fine;
                    len = u32(l);
                    valueStart = pos + 12;
                } else {
                    len = u16(h + 6);
                    valueStart = pos + 8;
                }
                sequence = std::strcmp(vr, "SQ") == 0;
            } else {
                len = u32(h + 4);
                valueStart = pos + 8;
                sequence = DcmTag(DcmTagKey(group, element)).getEVR() == EVR_SQ;
            }
            if (len == 0xFFFFFFFF) {
                if (pixelData) {
                    // Encapsulated pixel data: fragments are raw bytes, never elements.
                    pos = skipFragments(valueStart);
                    continue;
                }
                sequence = true; // undefined length: a sequence (also UN read as one)
            }
            if (sequence) {
                if (int(stack.size()) + 1 > 2 * maxDepth)
                    return ScanVerdict::TooDeep;
                stack.push_back(len == 0xFFFFFFFF ? SIZE_MAX : valueStart + len);
                pos = valueStart;
                continue;
            }
            if (valueStart > n || size_t(len) > n - valueStart)
                return ScanVerdict::Overrun;
            pos = valueStart + len;
        }
    }

private:
    size_t skipFragments(size_t pos)
    {
        const size_t n = src.size();
        while (const uchar* h = src.span(pos, 8)) {
            const quint32 len = u32(h + 4);
            pos += 8;
            if (u16(h) != 0xFFFE)
                return n;
            if (u16(h + 2) == 0xE0DD)
                return pos;
            if (u16(h + 2) != 0xE000 || len == 0xFFFFFFFF || size_t(len) > n - pos)
                return n;
            pos += len;
        }
        return n;
    }
    quint16 u16(const uchar* b) const
    {
        return bigEndian ? quint16((b[0] << 8) | b[1]) : quint16(b[0] | (b[1] << 8));
    }
    quint32 u32(const uchar* b) const
    {
        return bigEndian ? (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3]
                         : quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
    }

    ByteSource& src;
    bool explicitVr;
    bool bigEndian;
};

// Raw deflate of the whole data set, capped: past the cap the file is treated as too deep.
bool inflateDataSet(const QByteArray& compressed, std::vector<uchar>& out, size_t cap)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    zs.avail_in = uInt(compressed.size());
    out.resize(64 * 1024);
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (zs.total_out == out.size()) {
            if (out.size() >= cap) {
                inflateEnd(&zs);
                return false;
            }
            out.resize(std::min(cap, out.size() * 2));
        }
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = uInt(out.size() - zs.total_out);
        rc = inflate(&zs, Z_NO_FLUSH);
    }
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return true;
}

ScanVerdict scanFile(const QString& path, int maxDepth, bool stopAtPixelData)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 8)
        return ScanVerdict::Fine;
    ByteSource src(file);

    size_t start = 0;
    bool explicitVr = true;
    bool bigEndian = false;
    bool deflated = false;
    const uchar* magic = src.span(128, 4);
    if (magic != nullptr && std::memcmp(magic, "DICM", 4) == 0) {
        // File meta information: always explicit VR little endian.
        size_t pos = 132;
        QByteArray transferSyntax;
        while (const uchar* h = src.span(pos, 8)) {
            if ((h[0] | (h[1] << 8)) != 0x0002)
                break;
            const quint16 element = quint16(h[2] | (h[3] << 8));
            const char vr[3] = {char(h[4]), char(h[5]), 0};
            size_t len = 0, valueStart = 0;
            if (std::strcmp(vr, "OB") == 0 || std::strcmp(vr, "UN") == 0 || std::strcmp(vr, "SQ") == 0
                || std::strcmp(vr, "UT") == 0) {
                const uchar* l = src.span(pos + 8, 4);
                if (l == nullptr)
                    return ScanVerdict::Fine;
                len = size_t(l[0]) | (size_t(l[1]) << 8) | (size_t(l[2]) << 16) | (size_t(l[3]) << 24);
                valueStart = pos + 12;
            } else {
                len = size_t(h[6]) | (size_t(h[7]) << 8);
                valueStart = pos + 8;
            }
            if (element == 0x0010) {
                const uchar* v = src.span(valueStart, len);
                if (v == nullptr)
                    return ScanVerdict::Fine;
                transferSyntax = QByteArray(reinterpret_cast<const char*>(v), int(len)).trimmed();
            }
            pos = valueStart + len;
        }
        while (transferSyntax.endsWith('\0'))
            transferSyntax.chop(1);
        start = pos;
        if (transferSyntax == "1.2.840.10008.1.2")
            explicitVr = false;
        else if (transferSyntax == "1.2.840.10008.1.2.2")
            bigEndian = true;
        else if (transferSyntax == "1.2.840.10008.1.2.1.99")
            deflated = true;
    } else {
        // No preamble: guess the encoding from the first element as the toolkit does.
        const uchar* h = src.span(0, 8);
        explicitVr = h[4] >= 'A' && h[4] <= 'Z' && h[5] >= 'A' && h[5] <= 'Z';
        bigEndian = h[0] == 0x00 && h[1] != 0x00;
    }

    if (deflated) {
        if (start > src.size() || !file.seek(qint64(start)))
            return ScanVerdict::Fine;
        std::vector<uchar> inflated;
        if (!inflateDataSet(file.readAll(), inflated, size_t(256) << 20))
            return ScanVerdict::TooDeep;
        ByteSource memory(inflated.data(), inflated.size());
        NestingScanner scanner(memory, true, false);
        return scanner.scan(0, maxDepth, stopAtPixelData);
    }
    NestingScanner scanner(src, explicitVr, bigEndian);
    return scanner.scan(start, maxDepth, stopAtPixelData);
}

} // namespace

bool exceedsSequenceDepth(const QString& path, int maxDepth)
{
    return scanFile(path, maxDepth, false) == ScanVerdict::TooDeep;
}

bool loadFile(DcmFileFormat& file, const QString& path, bool untilPixelData, QString* error, quint32 maxReadLength)
{
    switch (scanFile(path, kMaxSequenceDepth, untilPixelData)) {
    case ScanVerdict::TooDeep:
        if (error)
            *error = QStringLiteral("Вложенность последовательностей в файле глубже %1 уровней").arg(kMaxSequenceDepth);
        return false;
    case ScanVerdict::Overrun:
        // The toolkit would first try to allocate the claimed length, gigabytes for a crafted file.
        if (error)
            *error = QStringLiteral("Файл обрезан или повреждён: значение элемента выходит за конец файла");
        return false;
    case ScanVerdict::Fine:
        break;
    }
    if (maxReadLength == 0)
        maxReadLength = untilPixelData ? DCM_MaxReadLength : 0xFFFFFFFFu;
    const QByteArray name = toToolkitPath(path);
    const OFCondition status = untilPixelData
        ? file.loadFileUntilTag(name.constData(), EXS_Unknown, EGL_noChange, Uint32(maxReadLength), ERM_autoDetect,
                                DCM_PixelData)
        : file.loadFile(name.constData(), EXS_Unknown, EGL_noChange, Uint32(maxReadLength), ERM_autoDetect);
    if (status.bad() || file.getDataset() == nullptr) {
        if (error)
            *error = QString::fromLocal8Bit(status.text());
        return false;
    }
    return true;
}

} // namespace dicom
