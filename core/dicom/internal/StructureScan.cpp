#include "dicom/internal/StructureScan.h"

#include "dicom/dicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QBuffer>
#include <QFile>
#include <QList>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace dicom::internal {

namespace {

constexpr size_t kNoEnd = SIZE_MAX;

// Readings of one data set the structure scan follows besides its first, one per place where a
// guessed private sequence and the value it was guessed in part ways: honest files have none, and
// each costs a scan of the rest of the data.
constexpr int kMaxOtherReadings = 64;
constexpr quint32 kUndefinedLength = 0xFFFFFFFFu;

// A deflated data set is inflated at most to this size: past it the file is refused before the
// toolkit is asked to hold it in memory. Below it, at most so many times its deflated size (a
// blank frame deflates a few hundred times over; zeros a thousand): a small file cannot make
// every read of it inflate and parse a quarter of a gigabyte.
constexpr size_t kMaxInflatedBytes = size_t(1) << 30;
constexpr size_t kMinInflatedCap = size_t(64) << 20;
constexpr size_t kMaxInflateRatio = 256;

// Elements that repeat or go back against the order of their data set or item. A sound file has
// none and a sloppy writer a few; the toolkit warns about and drops each, so millions of them
// (zeros inflate to one repeated element every 8 bytes) cost minutes per read.
constexpr int kMaxDisorderedElements = 256;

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
    // What a scan to the end found of the data set's own Pixel Data.
    PixelDataState pixelData = PixelDataState::Absent;

    // Scans one data set (or file meta group) from pos; pos ends where the toolkit would stop
    // reading it. TooDeep when nesting exceeds the limit, Overrun when a value runs past the end
    // of the data; Fine otherwise, also when the toolkit would stop at a structural error.
    ScanVerdict scan(size_t& pos, Syntax top, Until until)
    {
        // The meta group is read in one way only, by its own rules.
        forkAllowed = until != Until::FileMeta;
        ScanVerdict verdict = scanFrom(pos, {}, top, until);
        const PixelDataState ownPixels = pixelData;
        // Then the other reading of each guessed value, from where it parted from the first.
        while (verdict == ScanVerdict::Fine && !otherReadings.empty()) {
            OtherReading other = std::move(otherReadings.back());
            otherReadings.pop_back();
            verdict = scanFrom(other.pos, std::move(other.stack), top, until);
        }
        otherReadings.clear();
        pixelData = ownPixels;
        return verdict;
    }

private:
    struct Frame {
        bool sequence;
        size_t end; // kNoEnd for undefined length
        Syntax syntax;
        size_t guessEnd = kNoEnd; // end of a private value followed as a sequence on a guess
        quint32 lastTag = 0;      // of an item: its last element so far
    };
    struct OtherReading {
        size_t pos;
        std::vector<Frame> stack;
    };

    // Where a value followed as a sequence on a guess ends elsewhere than the value itself, the
    // toolkit goes on after the value if it read it whole: that reading is kept to be scanned
    // too. False when a file makes more such forks than any honest file would.
    bool keepOtherReading(std::vector<Frame>& stack, size_t guess)
    {
        if (!forkAllowed)
            return true;
        if (readingsKept >= kMaxOtherReadings)
            return false;
        ++readingsKept;
        otherReadings.push_back(
            OtherReading{stack[guess].guessEnd, std::vector<Frame>(stack.begin(), stack.begin() + std::ptrdiff_t(guess))});
        stack[guess].guessEnd = kNoEnd;
        return true;
    }

    ScanVerdict scanFrom(size_t& pos, std::vector<Frame> stack, Syntax top, Until until)
    {
        bool guessed = std::any_of(stack.begin(), stack.end(), [](const Frame& f) { return f.guessEnd != kNoEnd; });
        // Where the toolkit's sequence reader would stop inside a private value that is followed as
        // a sequence only because it opens like one, the toolkit may as well have read that value
        // whole and gone on: the scan goes on after the innermost such value.
        const auto resumeAfterGuess = [&stack, &pos]() {
            for (size_t i = stack.size(); i-- > 0;) {
                if (stack[i].guessEnd != kNoEnd) {
                    pos = stack[i].guessEnd;
                    stack.resize(i);
                    return true;
                }
            }
            return false;
        };
        const size_t start = pos;
        size_t metaEnd = kNoEnd;  // by the group length, once the first element is read
        bool metaByGroup = false; // no usable group length: read while group 0002 follows
        quint32 topLastTag = 0;   // the data set's own last element so far
        while (true) {
            while (!stack.empty() && stack.back().end != kNoEnd && pos >= stack.back().end) {
                if (stack.back().guessEnd != kNoEnd && pos != stack.back().guessEnd
                    && !keepOtherReading(stack, stack.size() - 1))
                    return ScanVerdict::Overrun;
                stack.pop_back();
            }
            if (guessed && forkAllowed) {
                for (size_t i = 0; i < stack.size(); ++i) {
                    if (stack[i].guessEnd != kNoEnd && pos >= stack[i].guessEnd && !keepOtherReading(stack, i))
                        return ScanVerdict::Overrun;
                }
            }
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
                    if (stack.back().guessEnd != kNoEnd && pos != stack.back().guessEnd
                        && !keepOtherReading(stack, stack.size() - 1))
                        return ScanVerdict::Overrun;
                    stack.pop_back();
                } else if (!resumeAfterGuess()) {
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
            const bool ownPixels = stack.empty() && key == DCM_PixelData && until == Until::End;
            if (ownPixels)
                pixelData = undefined || src.reaches(valueStart + len) ? PixelDataState::Whole : PixelDataState::Cut;
            if (delimiter) {
                // In the meta group the toolkit takes a stray delimiter for an element of no
                // length and reads on (past it, where the data set then starts).
                if (stack.empty() && until == Until::FileMeta && (element == 0xE00D || element == 0xE0DD)) {
                    pos = valueStart;
                    continue;
                }
                // An item delimiter closes the item; anything else here ends the toolkit's parse.
                if (element != 0xE00D || stack.empty()) {
                    if (resumeAfterGuess())
                        continue;
                    return ScanVerdict::Fine;
                }
                stack.pop_back();
                pos = valueStart;
                continue;
            }
            if (group != 0xFFFE) {
                quint32& last = stack.empty() ? topLastTag : stack.back().lastTag;
                const quint32 tag = (quint32(group) << 16) | element;
                if (tag <= last && ++disordered > kMaxDisorderedElements)
                    return ScanVerdict::Disordered;
                last = tag;
            }
            if (!stack.empty() && stack.back().end != kNoEnd && !undefined && valueStart <= stack.back().end
                && size_t(len) > stack.back().end - valueStart) {
                if (resumeAfterGuess())
                    continue;
                // Longer than the rest of its item: the toolkit stops there, unless the value also
                // runs past the end of the file, when it reserves the whole claimed length first.
                if (!src.reaches(valueStart + len))
                    return ScanVerdict::Overrun;
                return ScanVerdict::Fine;
            }

            const bool pixelVr = evr == EVR_OB || evr == EVR_OW || evr == EVR_ox || evr == EVR_px
                                 || evr == EVR_PixelData;
            if (undefined) {
                if (pixelVr) {
                    // Pixel data (or what the toolkit would try to read as it): flat fragments.
                    bool overrun = false;
                    pos = skipFragments(valueStart, syn, overrun);
                    if (pos == kNoEnd) {
                        if (ownPixels)
                            pixelData = PixelDataState::Cut;
                        if (overrun)
                            return ScanVerdict::Overrun;
                        if (resumeAfterGuess())
                            continue;
                        return ScanVerdict::Fine;
                    }
                    continue;
                }
                Syntax inner = syn;
                if (evr == EVR_UN || evr == EVR_UNKNOWN || evr == EVR_UNKNOWN2B)
                    inner = kImplicitLittle; // read as a sequence in implicit little endian
                else if (evr != EVR_SQ) {
                    // In the meta group the toolkit takes all ones as a length, gives the group
                    // up and reads on from where it chooses, reserving gigabytes on the way.
                    if (until == Until::FileMeta && stack.empty())
                        return ScanVerdict::Overrun;
                    if (resumeAfterGuess())
                        continue;
                    return ScanVerdict::Fine; // undefined length where none is allowed
                }
                if (stack.size() + 1 > limit)
                    return ScanVerdict::TooDeep;
                stack.push_back(Frame{true, kNoEnd, inner});
                pos = valueStart;
                continue;
            }

            // In implicit encodings the toolkit may know a private element as a sequence from its
            // private dictionary; a value that opens with an item is followed as one. That is a
            // guess: the toolkit may as well read the value whole, so it must lie within the data,
            // and where the two readings part ways both are scanned.
            const bool privateSequence = !syn.explicitVr && (group & 1) != 0 && element >= 0x1000
                                         && len >= 8 && opensWithItem(valueStart, syn);
            if (evr == EVR_SQ || privateSequence) {
                if (privateSequence && evr != EVR_SQ && !src.reaches(valueStart + len))
                    return ScanVerdict::Overrun;
                if (stack.size() + 1 > limit)
                    return ScanVerdict::TooDeep;
                stack.push_back(Frame{true, valueStart + len, syn, evr == EVR_SQ ? kNoEnd : valueStart + len});
                guessed = guessed || evr != EVR_SQ;
                pos = valueStart;
                continue;
            }
            if (!src.reaches(valueStart + len))
                return ScanVerdict::Overrun;
            if (until == Until::FileMeta) {
                // The toolkit takes the transfer syntax from a UI element only; of another VR it
                // guesses the data set's encoding from its first bytes (the empty entry). Of a VR it
                // does not know, either may happen.
                const bool ui = !syn.explicitVr || evr == EVR_UI;
                const bool unknownVr = syn.explicitVr && (evr == EVR_UNKNOWN || evr == EVR_UNKNOWN2B);
                if (key == DCM_TransferSyntaxUID && !ui && !transferSyntaxes.contains(QByteArray()))
                    transferSyntaxes.append(QByteArray());
                if (key == DCM_TransferSyntaxUID && len <= 256 && (ui || unknownVr)) {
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

    bool opensWithItem(size_t pos, Syntax syn)
    {
        const uchar* h = src.span(pos, 4);
        return h != nullptr && u16(syn, h) == 0xFFFE && (u16(syn, h + 2) == 0xE000 || u16(syn, h + 2) == 0xE0DD);
    }

    // Past the fragments of a pixel sequence, or kNoEnd where the toolkit would stop. A fragment
    // that claims more than the data holds sets overrun: in a deflated stream or a buffer the
    // toolkit allocates the claimed length before it finds the data short.
    size_t skipFragments(size_t pos, Syntax syn, bool& overrun)
    {
        while (const uchar* h = src.span(pos, 8)) {
            const quint32 len = u32(syn, h + 4);
            pos += 8;
            if (u16(syn, h) != 0xFFFE)
                return kNoEnd;
            if (u16(syn, h + 2) == 0xE0DD)
                return pos;
            if (u16(syn, h + 2) != 0xE000 || len == kUndefinedLength)
                return kNoEnd;
            if (!src.reaches(pos + len)) {
                overrun = true;
                return kNoEnd;
            }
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
    std::vector<OtherReading> otherReadings;
    int readingsKept = 0;
    int disordered = 0;
    bool forkAllowed = true;
};

ScanVerdict worse(ScanVerdict a, ScanVerdict b)
{
    return a == ScanVerdict::Fine ? b : a;
}

// Scans a data set that starts at pos of input (a file or a buffer) in the given transfer
// syntax, EXS_Unknown meaning the toolkit's guess from the first bytes.
ScanVerdict scanDataSet(QIODevice& input, ByteSource& src, size_t pos, E_TransferSyntax xfer, int maxDepth,
                        bool stopAtPixelData, PixelDataState* pixelData = nullptr)
{
    const auto until = stopAtPixelData ? NestingScanner::Until::PixelData : NestingScanner::Until::End;
    if (xfer != EXS_Unknown && DcmXfer(xfer).getStreamCompression() == ESC_zlib) {
        if (!input.seek(qint64(pos)))
            return ScanVerdict::Fine;
        const size_t deflated = size_t(std::max<qint64>(0, input.size() - qint64(pos)));
        const size_t cap = std::clamp(deflated * kMaxInflateRatio, kMinInflatedCap, kMaxInflatedBytes);
        InflateSource inflated(input, cap);
        NestingScanner scanner(inflated, maxDepth);
        size_t at = 0;
        const ScanVerdict v = scanner.scan(at, syntaxOf(xfer), until);
        if (pixelData)
            *pixelData = scanner.pixelData;
        if (v != ScanVerdict::TooDeep && inflated.overCap())
            return ScanVerdict::TooLarge;
        return v;
    }
    const Syntax syntax = xfer == EXS_Unknown ? guessSyntax(src, pos) : syntaxOf(xfer);
    NestingScanner scanner(src, maxDepth);
    const ScanVerdict v = scanner.scan(pos, syntax, until);
    if (pixelData)
        *pixelData = scanner.pixelData;
    return v;
}

} // namespace

ScanVerdict scanFile(const QString& path, int maxDepth, bool stopAtPixelData, PixelDataState* pixelData)
{
    if (pixelData)
        *pixelData = PixelDataState::Absent;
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
        // The window that read the meta group usually holds the data set's first elements too.
        PixelDataState pixels = PixelDataState::Absent;
        verdict = worse(verdict, scanDataSet(file, src, pos, xfer, maxDepth, stopAtPixelData, &pixels));
        // Whichever syntax the toolkit picks, the pixels count as whole only when whole in each.
        if (pixelData && (pixels == PixelDataState::Cut || *pixelData == PixelDataState::Absent))
            *pixelData = pixels;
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
        text = QStringLiteral("Сжатый набор данных после распаковки больше %1 МБ или в %2 раз больше файла")
                   .arg(kMaxInflatedBytes >> 20)
                   .arg(kMaxInflateRatio);
        break;
    case ScanVerdict::Disordered:
        text = QStringLiteral("Файл повреждён: больше %1 элементов повторяются или идут не по порядку")
                   .arg(kMaxDisorderedElements);
        break;
    }
    if (error)
        *error = text;
    return true;
}

ScanVerdict scanBuffer(const char* data, size_t size, const QByteArray& transferSyntaxUid, int maxDepth)
{
    const E_TransferSyntax xfer = transferSyntaxUid.isEmpty() ? EXS_Unknown : DcmXfer(transferSyntaxUid.constData()).getXfer();
    QByteArray bytes = QByteArray::fromRawData(data, qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    MemorySource src(reinterpret_cast<const uchar*>(data), size);
    return scanDataSet(buffer, src, 0, xfer, maxDepth, false);
}

} // namespace dicom::internal
