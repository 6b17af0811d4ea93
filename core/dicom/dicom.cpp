#include "dicom/dicom.h"

#include "dicom/DicomFileSummary.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
// Colour images: the header holds the toolkit's registration object, so this file, which every
// program that reads images links, carries it and the colour module is always registered.
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/filter.h>
#include <dcmtk/oflog/spi/logevent.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/dcmjpls/djencode.h>

#include <QBuffer>
#include <QFile>
#include <QMutex>

#include <zlib.h>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#endif
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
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

// Header reads stop at Pixel Data on purpose; the toolkit reports every such stop as a warning.
class PixelDataStopFilter : public dcmtk::log4cplus::spi::Filter {
public:
    dcmtk::log4cplus::spi::FilterResult decide(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) const override
    {
        const OFString& message = event.getMessage();
        return message.find("encountered, skipping rest of dataset") != OFString_npos
            ? dcmtk::log4cplus::spi::DENY
            : dcmtk::log4cplus::spi::NEUTRAL;
    }
};

std::once_flag toolkitLogOnce;

} // namespace

void configureToolkitLog()
{
    OFLog::configure(OFLogger::WARN_LOG_LEVEL);
    dcmtk::log4cplus::SharedAppenderPtrList appenders = dcmtk::log4cplus::Logger::getRoot().getAllAppenders();
    for (auto& appender : appenders)
        appender->setFilter(dcmtk::log4cplus::spi::FilterPtr(new PixelDataStopFilter));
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

constexpr size_t kNoEnd = SIZE_MAX;
constexpr quint32 kUndefinedLength = 0xFFFFFFFFu;

// A deflated data set is inflated at most to this size: past it the file is refused before the
// toolkit is asked to hold it in memory.
constexpr size_t kMaxInflatedBytes = size_t(1) << 30;

// The toolkit's parse of untrusted bytes runs on a thread with this much stack: the guard below
// keeps it far from the bottom, and a disagreement the guard missed still cannot crash the
// program before the depth check after the parse refuses the file.
constexpr size_t kParseStackBytes = size_t(256) << 20;

// Bytes read forward only, through a window, so that a scan touches only element headers and a
// deflated stream is never held whole.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // len bytes at pos, or null when the data ends first. pos never goes back before the last
    // position asked for.
    virtual const uchar* span(size_t pos, size_t len) = 0;
    // Whether the data holds at least end bytes.
    virtual bool reaches(size_t end) = 0;
};

class MemorySource : public ByteSource {
public:
    MemorySource(const uchar* data, size_t size)
        : mem(data), n(size)
    {
    }
    const uchar* span(size_t pos, size_t len) override
    {
        return pos <= n && len <= n - pos ? mem + pos : nullptr;
    }
    bool reaches(size_t end) override { return end <= n; }

private:
    const uchar* mem;
    size_t n;
};

class FileSource : public ByteSource {
public:
    explicit FileSource(QFile& f)
        : file(f), n(size_t(std::max<qint64>(0, f.size())))
    {
    }
    const uchar* span(size_t pos, size_t len) override
    {
        if (pos > n || len > n - pos)
            return nullptr;
        if (pos < windowStart || pos + len > windowStart + windowSize) {
            if (!file.seek(qint64(pos)))
                return nullptr;
            // The first read is small (a header fits in it); later refills read more, since a
            // scan that goes on walks a long data set. One buffer for the whole scan: a fresh
            // block per refill makes the allocator hand memory back to the system and fault it in
            // again, which costs more than the read.
            const size_t chunk = reads++ == 0 ? size_t(8 * 1024) : size_t(64 * 1024);
            const size_t want = std::min(std::max(len, chunk), n - pos);
            if (capacity < want) {
                window.reset(new uchar[want]); // left uninitialised: the read fills what is used
                capacity = want;
            }
            const qint64 got = file.read(reinterpret_cast<char*>(window.get()), qint64(want));
            windowStart = pos;
            windowSize = got > 0 ? size_t(got) : 0;
            if (windowSize < len)
                return nullptr;
        }
        return window.get() + (pos - windowStart);
    }
    bool reaches(size_t end) override { return end <= n; }

private:
    QFile& file;
    size_t n;
    std::unique_ptr<uchar[]> window;
    size_t capacity = 0;
    size_t windowStart = 0;
    size_t windowSize = 0;
    int reads = 0;
};

// Raw deflate (as the toolkit reads the deflated transfer syntax) of everything a device holds
// from its current position, inflated as the scan walks forward and never past the cap.
class InflateSource : public ByteSource {
public:
    InflateSource(QIODevice& input, size_t cap)
        : in(input), cap(cap)
    {
        std::memset(&zs, 0, sizeof(zs));
        ended = inflateInit2(&zs, -MAX_WBITS) != Z_OK;
        initialised = !ended;
    }
    ~InflateSource() override
    {
        if (initialised)
            inflateEnd(&zs);
    }
    bool overCap() const { return capped; }

    const uchar* span(size_t pos, size_t len) override
    {
        if (pos < bufStart || len > cap)
            return nullptr;
        dropBefore(pos);
        fill(pos + len, pos);
        if (pos + len > bufStart + buf.size())
            return nullptr;
        return buf.data() + (pos - bufStart);
    }
    bool reaches(size_t end) override
    {
        if (end < bufStart)
            return true;
        fill(end, end);
        return end <= bufStart + buf.size();
    }

private:
    void dropBefore(size_t pos)
    {
        const size_t drop = std::min(pos, bufStart + buf.size()) - bufStart;
        if (drop >= (size_t(1) << 20) || drop == buf.size()) {
            buf.erase(buf.begin(), buf.begin() + std::ptrdiff_t(drop));
            bufStart += drop;
        }
    }
    // Inflates until the window reaches upTo, the stream ends or the cap is met; bytes before
    // keepFrom may be dropped on the way.
    void fill(size_t upTo, size_t keepFrom)
    {
        uchar chunk[64 * 1024];
        while (!ended && bufStart + buf.size() < upTo) {
            if (zs.avail_in == 0) {
                input = in.read(256 * 1024);
                if (input.isEmpty()) {
                    ended = true;
                    break;
                }
                zs.next_in = reinterpret_cast<Bytef*>(input.data());
                zs.avail_in = uInt(input.size());
            }
            zs.next_out = chunk;
            zs.avail_out = sizeof(chunk);
            const int rc = inflate(&zs, Z_NO_FLUSH);
            const size_t produced = sizeof(chunk) - zs.avail_out;
            if (bufStart + buf.size() + produced > cap) {
                capped = true;
                ended = true;
                break;
            }
            buf.insert(buf.end(), chunk, chunk + produced);
            dropBefore(keepFrom);
            if (rc != Z_OK)
                ended = true;
        }
    }

    QIODevice& in;
    size_t cap;
    z_stream zs;
    bool initialised = false;
    bool ended = false;
    bool capped = false;
    QByteArray input;
    std::vector<uchar> buf;
    size_t bufStart = 0;
};

enum class ScanVerdict { Fine, TooDeep, Overrun, TooLarge };

struct Syntax {
    bool explicitVr = true;
    bool bigEndian = false;
};

const Syntax kImplicitLittle{false, false};

Syntax syntaxOf(E_TransferSyntax xfer)
{
    const DcmXfer x(xfer);
    return Syntax{x.isExplicitVR() == OFTrue, x.getByteOrder() == EBO_BigEndian};
}

// The dictionary's VR of a tag, as DcmTag(key).getEVR() gives it. The scanner asks once per
// element, and each dictionary lookup takes the dictionary's lock: a small direct-mapped cache
// per thread answers the few dozen tags a file holds after their first lookup.
DcmEVR dictionaryVr(quint16 group, quint16 element)
{
    struct Slot {
        quint32 key = 0;
        DcmEVR evr = EVR_UNKNOWN;
        bool used = false;
    };
    thread_local Slot cache[1024];
    const quint32 key = (quint32(group) << 16) | element;
    Slot& slot = cache[(key * 2654435761u) >> 22];
    if (!slot.used || slot.key != key) {
        slot.key = key;
        slot.evr = DcmTag(DcmTagKey(group, element)).getEVR();
        slot.used = true;
    }
    return slot.evr;
}

// What the toolkit makes of the two VR characters of an explicit VR element header, as
// DcmVR(name) gives it: a pure function of the two bytes, so it is looked up once per pair.
struct VrInfo {
    DcmEVR evr;
    bool extendedLength;
};

VrInfo vrOf(uchar first, uchar second)
{
    static std::atomic<quint16> table[65536]; // 0: not looked up yet; else evr + 1, bit 15 extended
    std::atomic<quint16>& entry = table[first | (second << 8)];
    quint16 packed = entry.load(std::memory_order_relaxed);
    if (packed == 0) {
        const char name[3] = {char(first), char(second), 0};
        const DcmVR vr(name);
        packed = quint16((int(vr.getEVR()) + 1) | (vr.usesExtendedLengthEncoding() ? 0x8000 : 0));
        entry.store(packed, std::memory_order_relaxed);
    }
    return VrInfo{DcmEVR((packed & 0x7FFF) - 1), (packed & 0x8000) != 0};
}

// The toolkit's own guess of the encoding of a data set from its first bytes.
class EncodingProbe : public DcmItem {
public:
    E_TransferSyntax probe(const uchar* first6)
    {
        DcmInputBufferStream stream;
        stream.setBuffer(first6, 6);
        stream.setEos();
        return checkTransferSyntax(stream);
    }
};

Syntax guessSyntax(ByteSource& src, size_t pos)
{
    const uchar* h = src.span(pos, 6);
    if (h == nullptr)
        return Syntax{};
    // The guess depends on these six bytes alone, and the files of one series start alike: the
    // last few answers are kept per thread (each probe costs several locked dictionary lookups).
    struct Guess {
        quint64 key = 0; // the six bytes, bit 63 set once filled
        Syntax syntax;
    };
    thread_local Guess recent[4];
    thread_local unsigned next = 0;
    quint64 key = quint64(1) << 63;
    for (int i = 0; i < 6; ++i)
        key |= quint64(h[i]) << (8 * i);
    for (const Guess& g : recent) {
        if (g.key == key)
            return g.syntax;
    }
    EncodingProbe probe;
    const Syntax syntax = syntaxOf(probe.probe(h));
    recent[next++ % 4] = Guess{key, syntax};
    return syntax;
}

// Follows the element structure the way the toolkit's parser does (its item, sequence and pixel
// sequence readers, the lengths it trusts, the encoding it switches to inside a VR UN value of
// undefined length) without building anything, counting how deep containers nest.
class NestingScanner {
public:
    enum class Until { End, PixelData, FileMeta };

    NestingScanner(ByteSource& source, int maxDepth)
        : src(source), limit(size_t(std::max(0, maxDepth)) * 2)
    {
    }

    // Every Transfer Syntax UID met while scanning a file meta group.
    QList<QByteArray> transferSyntaxes;

    // Scans one data set (or file meta group) from pos; pos ends where the toolkit would stop
    // reading it. TooDeep when nesting exceeds the limit, Overrun when a value runs past the end
    // of the data; Fine otherwise, also when the toolkit would stop at a structural error.
    ScanVerdict scan(size_t& pos, Syntax top, Until until)
    {
        std::vector<Frame> stack; // open sequences and items below the data set
        const size_t start = pos;
        size_t metaEnd = kNoEnd;  // by the group length, once the first element is read
        bool metaByGroup = false; // no usable group length: read while group 0002 follows
        while (true) {
            while (!stack.empty() && stack.back().end != kNoEnd && pos >= stack.back().end)
                stack.pop_back();
            const Syntax syn = stack.empty() ? top : stack.back().syntax;

            if (!stack.empty() && stack.back().sequence) {
                const uchar* h = src.span(pos, 8);
                if (h == nullptr)
                    return ScanVerdict::Fine;
                const quint16 group = u16(syn, h), element = u16(syn, h + 2);
                const quint32 len = u32(syn, h + 4);
                pos += 8;
                if (group == 0xFFFE && element == 0xE000) {
                    if (stack.size() + 1 > limit)
                        return ScanVerdict::TooDeep;
                    stack.push_back(Frame{false, len == kUndefinedLength ? kNoEnd : pos + len, syn});
                } else if (group == 0xFFFE && element == 0xE0DD) {
                    stack.pop_back();
                } else {
                    return ScanVerdict::Fine; // the toolkit fails the sequence here
                }
                continue;
            }

            if (stack.empty() && until == Until::FileMeta) {
                if (metaByGroup || metaEnd == kNoEnd) {
                    if (pos != start || metaByGroup) {
                        const uchar* g = src.span(pos, 2);
                        if (g == nullptr || !((g[0] == 2 && g[1] == 0) || (g[0] == 0 && g[1] == 2)))
                            return ScanVerdict::Fine;
                    }
                } else if (pos >= metaEnd) {
                    return ScanVerdict::Fine;
                }
            }

            const uchar* h = src.span(pos, 4);
            if (h == nullptr)
                return ScanVerdict::Fine;
            const quint16 group = u16(syn, h), element = u16(syn, h + 2);
            const DcmTagKey key(group, element);
            // In explicit encodings the dictionary matters only for the delimiters (its only tags
            // without a VR are in group FFFE); the VR in the header decides the rest.
            DcmEVR evr = syn.explicitVr && group != 0xFFFE ? EVR_UNKNOWN : dictionaryVr(group, element);
            const bool delimiter = evr == EVR_na;
            quint32 len = 0;
            size_t headerLen = 8;
            if (syn.explicitVr && !delimiter) {
                const uchar* v = src.span(pos, 6);
                if (v == nullptr)
                    return ScanVerdict::Fine;
                VrInfo vr = vrOf(v[4], v[5]);
                if (key == DCM_PixelData && v[4] == 'O' && v[5] == 'X')
                    vr = vrOf('O', 'W');
                evr = vr.evr;
                if (vr.extendedLength) {
                    const uchar* l = src.span(pos, 12);
                    if (l == nullptr)
                        return ScanVerdict::Fine;
                    len = u32(syn, l + 8);
                    headerLen = 12;
                } else {
                    const uchar* l = src.span(pos, 8);
                    if (l == nullptr)
                        return ScanVerdict::Fine;
                    len = u16(syn, l + 6);
                }
            } else {
                const uchar* l = src.span(pos, 8);
                if (l == nullptr)
                    return ScanVerdict::Fine;
                len = u32(syn, l + 4);
            }
            const size_t valueStart = pos + headerLen;
            const bool undefined = len == kUndefinedLength;

            if (stack.empty() && until == Until::PixelData && !(key < DCM_PixelData))
                return ScanVerdict::Fine;
            if (delimiter) {
                // An item delimiter closes the item; anything else here ends the toolkit's parse.
                if (element != 0xE00D || stack.empty())
                    return ScanVerdict::Fine;
                stack.pop_back();
                pos = valueStart;
                continue;
            }
            if (!stack.empty() && stack.back().end != kNoEnd && !undefined && valueStart <= stack.back().end
                && size_t(len) > stack.back().end - valueStart)
                return ScanVerdict::Fine; // longer than the rest of its item: the toolkit stops

            const bool pixelVr = evr == EVR_OB || evr == EVR_OW || evr == EVR_ox || evr == EVR_px
                                 || evr == EVR_PixelData;
            if (undefined) {
                if (pixelVr) {
                    // Pixel data (or what the toolkit would try to read as it): flat fragments.
                    pos = skipFragments(valueStart, syn);
                    if (pos == kNoEnd)
                        return ScanVerdict::Fine;
                    continue;
                }
                Syntax inner = syn;
                if (evr == EVR_UN || evr == EVR_UNKNOWN || evr == EVR_UNKNOWN2B)
                    inner = kImplicitLittle; // read as a sequence in implicit little endian
                else if (evr != EVR_SQ)
                    return ScanVerdict::Fine; // undefined length where none is allowed
                if (stack.size() + 1 > limit)
                    return ScanVerdict::TooDeep;
                stack.push_back(Frame{true, kNoEnd, inner});
                pos = valueStart;
                continue;
            }

            // In implicit encodings the toolkit may know a private element as a sequence from its
            // private dictionary; a value that opens with an item is followed as one.
            const bool privateSequence = !syn.explicitVr && (group & 1) != 0 && element >= 0x1000
                                         && len >= 8 && opensWithItem(valueStart, syn);
            if (evr == EVR_SQ || privateSequence) {
                if (stack.size() + 1 > limit)
                    return ScanVerdict::TooDeep;
                stack.push_back(Frame{true, valueStart + len, syn});
                pos = valueStart;
                continue;
            }
            if (!src.reaches(valueStart + len))
                return ScanVerdict::Overrun;
            if (until == Until::FileMeta) {
                if (key == DCM_TransferSyntaxUID && len <= 256) {
                    if (const uchar* v = src.span(valueStart, len)) {
                        QByteArray uid(reinterpret_cast<const char*>(v), int(len));
                        while (!uid.isEmpty() && (uid.endsWith('\0') || uid.endsWith(' ')))
                            uid.chop(1);
                        if (!transferSyntaxes.contains(uid))
                            transferSyntaxes.append(uid);
                    }
                }
                if (stack.empty() && pos == start) {
                    // The toolkit takes the meta group's length from its first element.
                    const uchar* v = key == DCM_FileMetaInformationGroupLength && len >= 4
                                         ? src.span(valueStart, 4)
                                         : nullptr;
                    // Its sum is kept in 32 bits, as the toolkit keeps it; all ones means none.
                    const quint32 total = v != nullptr ? quint32(headerLen) + len + u32(syn, v) : kUndefinedLength;
                    if (total != kUndefinedLength)
                        metaEnd = start + total;
                    else
                        metaByGroup = true;
                }
            }
            pos = valueStart + len;
            if (stack.empty() && until == Until::FileMeta && metaEnd == kNoEnd)
                metaByGroup = true;
        }
    }

private:
    struct Frame {
        bool sequence;
        size_t end; // kNoEnd for undefined length
        Syntax syntax;
    };

    bool opensWithItem(size_t pos, Syntax syn)
    {
        const uchar* h = src.span(pos, 4);
        return h != nullptr && u16(syn, h) == 0xFFFE && (u16(syn, h + 2) == 0xE000 || u16(syn, h + 2) == 0xE0DD);
    }

    // Past the fragments of a pixel sequence, or kNoEnd where the toolkit would stop.
    size_t skipFragments(size_t pos, Syntax syn)
    {
        while (const uchar* h = src.span(pos, 8)) {
            const quint32 len = u32(syn, h + 4);
            pos += 8;
            if (u16(syn, h) != 0xFFFE)
                return kNoEnd;
            if (u16(syn, h + 2) == 0xE0DD)
                return pos;
            if (u16(syn, h + 2) != 0xE000 || len == kUndefinedLength || !src.reaches(pos + len))
                return kNoEnd;
            pos += len;
        }
        return kNoEnd;
    }
    static quint16 u16(Syntax s, const uchar* b)
    {
        return s.bigEndian ? quint16((b[0] << 8) | b[1]) : quint16(b[0] | (b[1] << 8));
    }
    static quint32 u32(Syntax s, const uchar* b)
    {
        return s.bigEndian ? (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3]
                           : quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
    }

    ByteSource& src;
    size_t limit;
};

ScanVerdict worse(ScanVerdict a, ScanVerdict b)
{
    return a == ScanVerdict::Fine ? b : a;
}

// Scans a data set that starts at pos of input (a file or a buffer) in the given transfer
// syntax, EXS_Unknown meaning the toolkit's guess from the first bytes.
ScanVerdict scanDataSet(QIODevice& input, ByteSource& src, size_t pos, E_TransferSyntax xfer, int maxDepth,
                        bool stopAtPixelData)
{
    const auto until = stopAtPixelData ? NestingScanner::Until::PixelData : NestingScanner::Until::End;
    if (xfer != EXS_Unknown && DcmXfer(xfer).getStreamCompression() == ESC_zlib) {
        if (!input.seek(qint64(pos)))
            return ScanVerdict::Fine;
        InflateSource inflated(input, kMaxInflatedBytes);
        NestingScanner scanner(inflated, maxDepth);
        size_t at = 0;
        const ScanVerdict v = scanner.scan(at, syntaxOf(xfer), until);
        if (v != ScanVerdict::TooDeep && inflated.overCap())
            return ScanVerdict::TooLarge;
        return v;
    }
    const Syntax syntax = xfer == EXS_Unknown ? guessSyntax(src, pos) : syntaxOf(xfer);
    NestingScanner scanner(src, maxDepth);
    return scanner.scan(pos, syntax, until);
}

ScanVerdict scanFile(const QString& path, int maxDepth, bool stopAtPixelData)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || file.size() < 8)
        return ScanVerdict::Fine;
    FileSource src(file);

    size_t pos = 0;
    const uchar* magic = src.span(128, 4);
    if (magic != nullptr && std::memcmp(magic, "DICM", 4) == 0)
        pos = 132;

    // The file meta group, read as the toolkit reads it: in the encoding its first bytes
    // suggest, as long as its group length says (or while group 0002 follows).
    QList<QByteArray> syntaxes;
    if (const uchar* g = src.span(pos, 2); g != nullptr && ((g[0] == 2 && g[1] == 0) || (g[0] == 0 && g[1] == 2))) {
        NestingScanner meta(src, maxDepth);
        const ScanVerdict v = meta.scan(pos, guessSyntax(src, pos), NestingScanner::Until::FileMeta);
        if (v != ScanVerdict::Fine)
            return v;
        syntaxes = meta.transferSyntaxes;
    }
    // A meta group that names several transfer syntaxes is scanned in each of them: whichever
    // the toolkit picks, its nesting has been counted.
    if (syntaxes.size() > 4)
        return ScanVerdict::TooDeep;
    if (syntaxes.isEmpty())
        syntaxes.append(QByteArray());
    ScanVerdict verdict = ScanVerdict::Fine;
    for (const QByteArray& uid : std::as_const(syntaxes)) {
        const E_TransferSyntax xfer = uid.isEmpty() ? EXS_Unknown : DcmXfer(uid.constData()).getXfer();
        FileSource dataSource(file);
        verdict = worse(verdict, scanDataSet(file, dataSource, pos, xfer, maxDepth, stopAtPixelData));
    }
    return verdict;
}

bool refuse(ScanVerdict verdict, QString* error)
{
    QString text;
    switch (verdict) {
    case ScanVerdict::Fine:
        return false;
    case ScanVerdict::TooDeep:
        text = QStringLiteral("Вложенность последовательностей в файле глубже %1 уровней").arg(kMaxSequenceDepth);
        break;
    case ScanVerdict::Overrun:
        // The toolkit would first try to allocate the claimed length, gigabytes for a crafted file.
        text = QStringLiteral("Файл обрезан или повреждён: значение элемента выходит за конец файла");
        break;
    case ScanVerdict::TooLarge:
        text = QStringLiteral("Сжатый набор данных после распаковки больше %1 МБ").arg(kMaxInflatedBytes >> 20);
        break;
    }
    if (error)
        *error = text;
    return true;
}

// Deepest nesting of sequences in a parsed data set, walked without recursion. Elements and
// items are stepped through with nextInContainer: the toolkit's lists are linked lists, and
// fetching by index walks from the front each time.
int nestingDepth(DcmItem* root)
{
    struct Level {
        DcmItem* item;
        DcmObject* element;
        DcmSequenceOfItems* sequence;
        DcmObject* lastItem;
    };
    std::vector<Level> levels{{root, nullptr, nullptr, nullptr}};
    int deepest = 0;
    while (!levels.empty()) {
        Level& top = levels.back();
        if (top.sequence != nullptr) {
            DcmObject* next = top.sequence->nextInContainer(top.lastItem);
            if (next != nullptr) {
                top.lastItem = next;
                levels.push_back(Level{static_cast<DcmItem*>(next), nullptr, nullptr, nullptr});
                deepest = std::max(deepest, int(levels.size()) - 1);
            } else {
                top.sequence = nullptr;
            }
            continue;
        }
        DcmObject* element = top.item != nullptr ? top.item->nextInContainer(top.element) : nullptr;
        if (element == nullptr) {
            levels.pop_back();
            continue;
        }
        top.element = element;
        if (element->ident() == EVR_SQ) {
            top.sequence = static_cast<DcmSequenceOfItems*>(element);
            top.lastItem = nullptr;
        }
    }
    return deepest;
}

// The parse runs on a large stack of the calling thread's own, entered with swapcontext: moving
// it to another thread would cost a wake-up per file, more than reading a small file's header.
// The stack is reserved once per thread (committed only as it is used) with a guard page below.
struct ParserStack {
    void* base = nullptr;
    size_t size = 0;
    ~ParserStack()
    {
        if (base != nullptr)
            munmap(base, size);
    }
};

thread_local ParserStack parserStack;
thread_local bool onParserStackNow = false;

struct ParserCall {
    const std::function<void()>* fn = nullptr;
    std::exception_ptr failure;
    ucontext_t caller;
    void* fakeStack = nullptr;
    const void* callerBottom = nullptr;
    size_t callerSize = 0;
};

thread_local ParserCall* currentCall = nullptr;

#if defined(__SANITIZE_ADDRESS__)
#define QW_FIBER_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QW_FIBER_ANNOTATIONS 1
#endif
#endif

void parserTrampoline()
{
    ParserCall* call = currentCall;
#ifdef QW_FIBER_ANNOTATIONS
    __sanitizer_finish_switch_fiber(nullptr, &call->callerBottom, &call->callerSize);
#endif
    try {
        (*call->fn)();
    } catch (...) {
        // Handed to the caller, where it would have surfaced before.
        call->failure = std::current_exception();
    }
#ifdef QW_FIBER_ANNOTATIONS
    __sanitizer_start_switch_fiber(nullptr, call->callerBottom, call->callerSize);
#endif
    // Returning resumes the caller through uc_link.
}

bool reserveParserStack()
{
    if (parserStack.base != nullptr)
        return true;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, kParseStackBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED)
        return false;
    // Stacks grow down: the lowest page stops an overflow with a fault instead of a quiet overwrite.
    mprotect(p, page, PROT_NONE);
    parserStack.base = p;
    parserStack.size = kParseStackBytes;
    return true;
}

void runOnLargeStack(const std::function<void()>& fn)
{
    // Already there (a parse that parses again), or no address space left for a stack: run here.
    if (onParserStackNow || !reserveParserStack()) {
        fn();
        return;
    }
    ParserCall call;
    call.fn = &fn;
    ucontext_t callee;
    getcontext(&callee);
    callee.uc_stack.ss_sp = parserStack.base;
    callee.uc_stack.ss_size = parserStack.size;
    callee.uc_link = &call.caller;
    makecontext(&callee, parserTrampoline, 0);
    ParserCall* outer = currentCall;
    currentCall = &call;
    onParserStackNow = true;
#ifdef QW_FIBER_ANNOTATIONS
    __sanitizer_start_switch_fiber(&call.fakeStack, parserStack.base, parserStack.size);
#endif
    swapcontext(&call.caller, &callee);
#ifdef QW_FIBER_ANNOTATIONS
    __sanitizer_finish_switch_fiber(call.fakeStack, nullptr, nullptr);
#endif
    onParserStackNow = false;
    currentCall = outer;
    if (call.failure)
        std::rethrow_exception(call.failure);
}

// Runs the toolkit's parse on a thread with a large stack and refuses what nests deeper than the
// limit even so; such a tree is also torn down there, since its destructors recurse as deep.
template <typename Parse>
bool parseOnLargeStack(DcmItem* (*root)(void*), void* object, Parse parse, void (*clear)(void*), QString* error)
{
    bool tooDeep = false;
    runOnLargeStack([&] {
        parse();
        DcmItem* item = root(object);
        if (item != nullptr && nestingDepth(item) > kMaxSequenceDepth) {
            tooDeep = true;
            clear(object);
        }
    });
    if (tooDeep)
        refuse(ScanVerdict::TooDeep, error);
    return !tooDeep;
}

} // namespace

void onParserStack(const std::function<void()>& fn)
{
    runOnLargeStack(fn);
}

bool exceedsSequenceDepth(const QString& path, int maxDepth)
{
    return scanFile(path, maxDepth, false) == ScanVerdict::TooDeep;
}

bool checkDataSet(const char* data, size_t size, const QString& transferSyntaxUid, QString* error)
{
    const QByteArray uid = transferSyntaxUid.toLatin1();
    const E_TransferSyntax xfer = uid.isEmpty() ? EXS_Unknown : DcmXfer(uid.constData()).getXfer();
    QByteArray bytes = QByteArray::fromRawData(data, qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    MemorySource src(reinterpret_cast<const uchar*>(data), size);
    return !refuse(scanDataSet(buffer, src, 0, xfer, kMaxSequenceDepth, false), error);
}

bool readDataSet(DcmDataset& dataset, const QByteArray& bytes, const QString& transferSyntaxUid, QString* error)
{
    if (!checkDataSet(bytes.constData(), size_t(bytes.size()), transferSyntaxUid, error))
        return false;
    const QByteArray uid = transferSyntaxUid.toLatin1();
    const E_TransferSyntax xfer = uid.isEmpty() ? EXS_Unknown : DcmXfer(uid.constData()).getXfer();
    OFCondition status = EC_Normal;
    const bool shallow = parseOnLargeStack(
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

bool loadFile(DcmFileFormat& file, const QString& path, bool untilPixelData, QString* error, quint32 maxReadLength)
{
    if (refuse(scanFile(path, kMaxSequenceDepth, untilPixelData), error))
        return false;
    std::call_once(toolkitLogOnce, configureToolkitLog);
    if (maxReadLength == 0)
        maxReadLength = untilPixelData ? DCM_MaxReadLength : 0xFFFFFFFFu;
    const QByteArray name = toToolkitPath(path);
    OFCondition status = EC_Normal;
    const bool shallow = parseOnLargeStack(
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
    return true;
}

} // namespace dicom
