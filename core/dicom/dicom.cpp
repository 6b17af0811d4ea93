#include "dicom/dicom.h"

#include "dicom/DicomFileSummary.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dctag.h>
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
    DJLSEncoderRegistration::registerCodecs();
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

// Follows element headers through a data set, counting how deep sequences nest. Values are
// skipped by their lengths, so a CT file costs a few hundred header reads.
class NestingScanner {
public:
    NestingScanner(const uchar* data, size_t size, bool explicitVr, bool bigEndian)
        : p(data), n(size), explicitVr(explicitVr), bigEndian(bigEndian)
    {
    }

    // False when nesting exceeds maxDepth; true otherwise, also when the structure breaks off.
    bool withinDepth(size_t start, int maxDepth)
    {
        struct Container {
            size_t end; // SIZE_MAX for undefined length
        };
        std::vector<Container> stack;
        size_t pos = start;
        while (pos + 8 <= n) {
            while (!stack.empty() && stack.back().end != SIZE_MAX && pos >= stack.back().end)
                stack.pop_back();
            const quint16 group = u16(pos);
            const quint16 element = u16(pos + 2);
            if (group == 0xFFFE) {
                const quint32 len = u32(pos + 4);
                pos += 8;
                if (element == 0xE000) {
                    // An item: a container of elements.
                    if (int(stack.size()) + 1 > 2 * maxDepth)
                        return false;
                    stack.push_back({len == 0xFFFFFFFF ? SIZE_MAX : pos + len});
                } else if (element == 0xE00D || element == 0xE0DD) {
                    if (!stack.empty() && stack.back().end == SIZE_MAX)
                        stack.pop_back();
                } else {
                    return true;
                }
                continue;
            }
            quint32 len = 0;
            bool sequence = false;
            size_t valueStart = 0;
            if (explicitVr) {
                const char vr0 = char(p[pos + 4]);
                const char vr1 = char(p[pos + 5]);
                if (vr0 < 'A' || vr0 > 'Z' || vr1 < 'A' || vr1 > 'Z')
                    return true;
                const char vr[3] = {vr0, vr1, 0};
                static const char* const longVrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV",
                                                      "UC", "UN", "UR", "UT", "UV"};
                bool longForm = false;
                for (const char* l : longVrs)
                    longForm = longForm || std::strcmp(vr, l) == 0;
                if (longForm) {
                    if (pos + 12 > n)
                        return true;
                    len = u32(pos + 8);
                    valueStart = pos + 12;
                } else {
                    len = u16(pos + 6);
                    valueStart = pos + 8;
                }
                sequence = std::strcmp(vr, "SQ") == 0;
            } else {
                len = u32(pos + 4);
                valueStart = pos + 8;
                sequence = DcmTag(DcmTagKey(group, element)).getEVR() == EVR_SQ;
            }
            if (len == 0xFFFFFFFF) {
                if (group == 0x7FE0 && element == 0x0010) {
                    // Encapsulated pixel data: fragments are raw bytes, never elements.
                    pos = skipFragments(valueStart);
                    continue;
                }
                sequence = true; // undefined length: a sequence (also UN read as one)
            }
            if (sequence) {
                if (int(stack.size()) + 1 > 2 * maxDepth)
                    return false;
                stack.push_back({len == 0xFFFFFFFF ? SIZE_MAX : valueStart + len});
                pos = valueStart;
                continue;
            }
            if (size_t(len) > n - valueStart)
                return true;
            pos = valueStart + len;
        }
        return true;
    }

private:
    size_t skipFragments(size_t pos) const
    {
        while (pos + 8 <= n) {
            const quint16 g = u16(pos), e = u16(pos + 2);
            const quint32 len = u32(pos + 4);
            pos += 8;
            if (g != 0xFFFE || e != 0xE000)
                return n;
            if (len == 0xFFFFFFFF || size_t(len) > n - pos)
                return n;
            pos += len;
            if (pos + 8 <= n && u16(pos) == 0xFFFE && u16(pos + 2) == 0xE0DD)
                return pos + 8;
        }
        return n;
    }
    quint16 u16(size_t at) const
    {
        return bigEndian ? quint16((p[at] << 8) | p[at + 1]) : quint16(p[at] | (p[at + 1] << 8));
    }
    quint32 u32(size_t at) const
    {
        return bigEndian ? (quint32(p[at]) << 24) | (quint32(p[at + 1]) << 16) | (quint32(p[at + 2]) << 8) | p[at + 3]
                         : quint32(p[at]) | (quint32(p[at + 1]) << 8) | (quint32(p[at + 2]) << 16)
                | (quint32(p[at + 3]) << 24);
    }

    const uchar* p;
    size_t n;
    bool explicitVr;
    bool bigEndian;
};

// Raw deflate of the whole data set, capped: past the cap the file is treated as too deep.
bool inflateDataSet(const uchar* data, size_t size, std::vector<uchar>& out, size_t cap)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return false;
    zs.next_in = const_cast<uchar*>(data);
    zs.avail_in = uInt(std::min<size_t>(size, 0x7FFFFFFF));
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

} // namespace

bool exceedsSequenceDepth(const QString& path, int maxDepth)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 8)
        return false;
    const size_t size = size_t(file.size());
    const uchar* data = file.map(0, file.size());
    QByteArray fallback;
    if (data == nullptr) {
        fallback = file.readAll();
        data = reinterpret_cast<const uchar*>(fallback.constData());
    }

    size_t start = 0;
    bool explicitVr = true;
    bool bigEndian = false;
    bool deflated = false;
    if (size >= 132 && std::memcmp(data + 128, "DICM", 4) == 0) {
        // File meta information: always explicit VR little endian.
        size_t pos = 132;
        QByteArray transferSyntax;
        while (pos + 8 <= size && (data[pos] | (data[pos + 1] << 8)) == 0x0002) {
            const quint16 element = quint16(data[pos + 2] | (data[pos + 3] << 8));
            const char vr[3] = {char(data[pos + 4]), char(data[pos + 5]), 0};
            size_t len = 0, valueStart = 0;
            if (std::strcmp(vr, "OB") == 0 || std::strcmp(vr, "UN") == 0 || std::strcmp(vr, "SQ") == 0
                || std::strcmp(vr, "UT") == 0) {
                if (pos + 12 > size)
                    return false;
                len = size_t(data[pos + 8]) | (size_t(data[pos + 9]) << 8) | (size_t(data[pos + 10]) << 16)
                    | (size_t(data[pos + 11]) << 24);
                valueStart = pos + 12;
            } else {
                len = size_t(data[pos + 6]) | (size_t(data[pos + 7]) << 8);
                valueStart = pos + 8;
            }
            if (len > size - valueStart)
                return false;
            if (element == 0x0010)
                transferSyntax = QByteArray(reinterpret_cast<const char*>(data + valueStart), int(len)).trimmed();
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
        const bool vrLetters = data[4] >= 'A' && data[4] <= 'Z' && data[5] >= 'A' && data[5] <= 'Z';
        explicitVr = vrLetters;
        bigEndian = data[0] == 0x00 && data[1] != 0x00;
    }

    if (deflated) {
        std::vector<uchar> inflated;
        if (!inflateDataSet(data + start, size - start, inflated, size_t(256) << 20))
            return true;
        NestingScanner scanner(inflated.data(), inflated.size(), true, false);
        return !scanner.withinDepth(0, maxDepth);
    }
    NestingScanner scanner(data, size, explicitVr, bigEndian);
    return !scanner.withinDepth(start, maxDepth);
}

bool loadFile(DcmFileFormat& file, const QString& path, bool untilPixelData, QString* error)
{
    if (exceedsSequenceDepth(path)) {
        if (error)
            *error = QStringLiteral("Вложенность последовательностей в файле глубже %1 уровней").arg(kMaxSequenceDepth);
        return false;
    }
    const QByteArray name = toToolkitPath(path);
    const OFCondition status = untilPixelData
        ? file.loadFileUntilTag(name.constData(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect,
                                DCM_PixelData)
        : file.loadFile(name.constData(), EXS_Unknown, EGL_noChange, Uint32(0xFFFFFFFF), ERM_autoDetect);
    if (status.bad() || file.getDataset() == nullptr) {
        if (error)
            *error = QString::fromLocal8Bit(status.text());
        return false;
    }
    return true;
}

} // namespace dicom
