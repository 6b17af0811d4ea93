#include "dicom/glue/J2kDecoder.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcswap.h>

#include <openjpeg.h>

#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace dicom::internal {

namespace {

// Our own module number for the toolkit's condition texts.
constexpr unsigned short kConditionModule = 0x7e20;

// The most samples one frame may have: above any real image (a 16384² grey frame, a 9000² colour
// one), and OpenJPEG keeps 4 bytes per sample, so a header and data set that agree on a crafted
// size still cannot ask for more than 1 GiB.
constexpr uint64_t kMaxFrameSamples = uint64_t(1) << 28;

thread_local QString lastFailure;

OFCondition failure(const QString& reason)
{
    lastFailure = QStringLiteral("JPEG 2000: %1").arg(reason);
    return makeOFCondition(kConditionModule, 1, OF_error, lastFailure.toLocal8Bit().constData());
}

// A codestream in memory as OpenJPEG's input stream.
struct MemoryInput {
    const uint8_t* data = nullptr;
    OPJ_UINT64 size = 0;
    OPJ_UINT64 at = 0;
};

OPJ_SIZE_T readInput(void* buffer, OPJ_SIZE_T bytes, void* user)
{
    auto* in = static_cast<MemoryInput*>(user);
    if (in->at >= in->size)
        return OPJ_SIZE_T(-1);
    const OPJ_SIZE_T n = OPJ_SIZE_T(std::min<OPJ_UINT64>(bytes, in->size - in->at));
    std::memcpy(buffer, in->data + in->at, n);
    in->at += n;
    return n;
}

OPJ_OFF_T skipInput(OPJ_OFF_T bytes, void* user)
{
    auto* in = static_cast<MemoryInput*>(user);
    if (bytes < 0) {
        const OPJ_UINT64 back = std::min<OPJ_UINT64>(OPJ_UINT64(-bytes), in->at);
        in->at -= back;
        return -OPJ_OFF_T(back);
    }
    const OPJ_UINT64 ahead = std::min<OPJ_UINT64>(OPJ_UINT64(bytes), in->size - in->at);
    in->at += ahead;
    return OPJ_OFF_T(ahead);
}

OPJ_BOOL seekInput(OPJ_OFF_T to, void* user)
{
    auto* in = static_cast<MemoryInput*>(user);
    if (to < 0 || OPJ_UINT64(to) > in->size)
        return OPJ_FALSE;
    in->at = OPJ_UINT64(to);
    return OPJ_TRUE;
}

// OpenJPEG's first error is the reason given; the rest add nothing for a reader.
void onOpenJpegError(const char* message, void* user)
{
    auto* reason = static_cast<QString*>(user);
    if (reason->isEmpty())
        *reason = QString::fromLocal8Bit(message).trimmed();
}

void ignoreMessage(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// Decodes running at once: one frame alone gets the machine's cores through OpenJPEG's own
// threads, many frames decoded side by side (volume builds, series loads) one thread each.
std::atomic<int> activeDecodes{0};

int decoderThreads()
{
    static const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    const int active = std::max(1, activeDecodes.load());
    return std::max(1, cores / active);
}

struct ActiveDecode {
    ActiveDecode() { ++activeDecodes; }
    ~ActiveDecode() { --activeDecodes; }
};

bool isJp2File(const uint8_t* data, size_t size)
{
    static const uint8_t signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
    return size >= sizeof signature && std::memcmp(data, signature, sizeof signature) == 0;
}

bool startsCodestream(const uint8_t* data, size_t size)
{
    return (size >= 2 && data[0] == 0xFF && data[1] == 0x4F) || isJp2File(data, size);
}

// The range Bits Stored allows, where a lossy codestream is deeper than it: an encoder may code
// 12-bit data in 16-bit samples, and its ringing then overshoots past 4095 at saturated edges
// (metal). Readers mask such a sample to Bits Stored, which wraps bright into air; clamped, it
// stays at the top of the range. Rate-limited coding with the reversible wavelet is lossy too, so
// only a lossless-only syntax with a reversible codestream keeps its samples exactly as coded.
struct SampleRange {
    bool clamp = false;
    OPJ_INT32 low = 0;
    OPJ_INT32 high = 0;
};

SampleRange storedRange(const opj_image_comp_t& comp, const J2kFrameLayout& layout, bool irreversible)
{
    SampleRange r;
    if ((layout.losslessSyntax && !irreversible) || layout.bitsStored <= 0 || layout.bitsStored >= 32 || OPJ_UINT32(layout.bitsStored) >= comp.prec)
        return r;
    r.clamp = true;
    if (layout.signedSamples) {
        r.low = -(OPJ_INT32(1) << (layout.bitsStored - 1));
        r.high = (OPJ_INT32(1) << (layout.bitsStored - 1)) - 1;
    } else {
        r.high = OPJ_INT32((uint32_t(1) << layout.bitsStored) - 1);
    }
    return r;
}

template <typename T>
void writeSamples(const opj_image_t& image, const J2kFrameLayout& layout, bool irreversible, T* out)
{
    const size_t pixels = size_t(layout.rows) * size_t(layout.columns);
    const size_t spp = size_t(layout.samplesPerPixel);
    for (size_t c = 0; c < spp; ++c) {
        const OPJ_INT32* in = image.comps[c].data;
        const SampleRange range = storedRange(image.comps[c], layout, irreversible);
        auto sample = [&range](OPJ_INT32 v) { return range.clamp ? T(std::clamp(v, range.low, range.high)) : T(v); };
        if (layout.planar || spp == 1) {
            T* plane = out + c * pixels;
            for (size_t i = 0; i < pixels; ++i)
                plane[i] = sample(in[i]);
        } else {
            for (size_t i = 0; i < pixels; ++i)
                out[i * spp + c] = sample(in[i]);
        }
    }
}

} // namespace

QString takeLastJ2kFailure()
{
    return std::exchange(lastFailure, QString());
}

bool decodeJ2kFrame(const uint8_t* data, size_t size, const J2kFrameLayout& layout, uint8_t* out, size_t outSize,
                    QString* error, bool* irreversible)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (layout.rows <= 0 || layout.columns <= 0 || layout.samplesPerPixel <= 0)
        return fail(QStringLiteral("image size missing in the data set"));
    if (layout.bitsAllocated != 8 && layout.bitsAllocated != 16)
        return fail(QStringLiteral("%1 bits allocated per sample are not decoded").arg(layout.bitsAllocated));
    const uint64_t samples = uint64_t(layout.rows) * uint64_t(layout.columns) * uint64_t(layout.samplesPerPixel);
    if (samples > kMaxFrameSamples)
        return fail(QStringLiteral("frame of %1 samples is too large").arg(samples));
    if (outSize < samples * uint64_t(layout.bitsAllocated / 8))
        return fail(QStringLiteral("frame buffer too small"));
    if (size == 0 || data == nullptr)
        return fail(QStringLiteral("empty fragment"));
    if (!startsCodestream(data, size))
        return fail(QStringLiteral("no codestream at the start of the frame"));

    QString reason;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(isJp2File(data, size) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec)
        return fail(QStringLiteral("decoder not available"));
    opj_set_error_handler(codec.get(), onOpenJpegError, &reason);
    opj_set_warning_handler(codec.get(), ignoreMessage, nullptr);
    opj_set_info_handler(codec.get(), ignoreMessage, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        return fail(reason.isEmpty() ? QStringLiteral("decoder set-up failed") : reason);
    // A truncated codestream is an error, not a picture with its last tiles grey.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);

    MemoryInput input{data, OPJ_UINT64(size), 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_SIZE_T(1) << 20, OPJ_TRUE));
    if (!stream)
        return fail(QStringLiteral("out of memory"));
    opj_stream_set_user_data(stream.get(), &input, nullptr);
    opj_stream_set_user_data_length(stream.get(), input.size);
    opj_stream_set_read_function(stream.get(), readInput);
    opj_stream_set_skip_function(stream.get(), skipInput);
    opj_stream_set_seek_function(stream.get(), seekInput);

    opj_image_t* header = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &header)) {
        opj_image_destroy(header);
        return fail(reason.isEmpty() ? QStringLiteral("unreadable codestream header") : reason);
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(header);

    // The header must describe exactly the frame the data set announces: the memory OpenJPEG
    // allocates follows the header, so a lying one is refused before anything is decoded.
    const OPJ_UINT32 width = image->x1 - image->x0;
    const OPJ_UINT32 height = image->y1 - image->y0;
    if (image->x1 < image->x0 || image->y1 < image->y0 || width != OPJ_UINT32(layout.columns)
        || height != OPJ_UINT32(layout.rows))
        return fail(QStringLiteral("codestream of %1×%2 pixels in a frame of %3×%4")
                        .arg(width).arg(height).arg(layout.columns).arg(layout.rows));
    if (image->numcomps != OPJ_UINT32(layout.samplesPerPixel))
        return fail(QStringLiteral("codestream of %1 components in a frame of %2 samples per pixel")
                        .arg(image->numcomps).arg(layout.samplesPerPixel));
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.dx != 1 || comp.dy != 1)
            return fail(QStringLiteral("subsampled components are not decoded"));
        if (comp.prec == 0 || comp.prec > OPJ_UINT32(layout.bitsAllocated))
            return fail(QStringLiteral("%1-bit samples in %2 allocated bits").arg(comp.prec).arg(layout.bitsAllocated));
    }

    bool lossy = false;
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get())) {
        if (info->m_default_tile_info.tccp_info) {
            for (OPJ_UINT32 c = 0; c < info->nbcomps; ++c)
                lossy = lossy || info->m_default_tile_info.tccp_info[c].qmfbid == 0;
        }
        opj_destroy_cstr_info(&info);
    }
    if (irreversible)
        *irreversible = lossy;

    const ActiveDecode active;
    if (opj_has_thread_support())
        opj_codec_set_threads(codec.get(), decoderThreads());
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return fail(reason.isEmpty() ? QStringLiteral("codestream could not be decoded") : reason);

    // What was decoded must still be the frame checked above, every component complete.
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (!comp.data || comp.w != width || comp.h != height)
            return fail(QStringLiteral("decoded component %1 does not fill the frame").arg(c));
    }
    if (layout.bitsAllocated == 8)
        writeSamples(*image, layout, lossy, out);
    else
        writeSamples(*image, layout, lossy, reinterpret_cast<uint16_t*>(out));
    return true;
}

namespace {

// The bytes of one frame: the fragments it is made of, joined where there are several.
struct FrameBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> joined;
};

struct Fragment {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

bool fragmentBytes(DcmPixelSequence& seq, unsigned long index, Fragment& out)
{
    DcmPixelItem* item = nullptr;
    if (seq.getItem(item, index).bad() || !item)
        return false;
    out.size = item->getLength();
    Uint8* bytes = nullptr;
    if (out.size > 0 && (item->getUint8Array(bytes).bad() || !bytes))
        return false;
    out.data = bytes;
    return true;
}

// Which fragments make up frame: all of them for one frame; one each when they are as many as
// the frames; otherwise the offset table, or where no table is given, the fragments that start a
// codestream.
bool frameBytes(DcmPixelSequence& seq, Uint32 frames, Uint32 frame, FrameBytes& out, QString* error)
{
    const unsigned long items = seq.card();
    if (items < 2) {
        *error = QStringLiteral("no compressed fragments");
        return false;
    }
    const unsigned long fragments = items - 1;
    unsigned long first = 1, last = items; // [first, last)
    if (frames > 1 && fragments == frames) {
        first = frame + 1;
        last = first + 1;
    } else if (frames > 1) {
        Fragment table;
        std::vector<Uint32> offsets;
        if (fragmentBytes(seq, 0, table) && table.size == size_t(frames) * 4) {
            offsets.resize(frames);
            std::memcpy(offsets.data(), table.data, table.size);
            swapIfNecessary(gLocalByteOrder, EBO_LittleEndian, offsets.data(), Uint32(table.size), sizeof(Uint32));
        }
        std::vector<unsigned long> starts;
        if (!offsets.empty()) {
            uint64_t position = 0;
            size_t next = 0;
            for (unsigned long i = 1; i < items && next < offsets.size(); ++i) {
                if (position == offsets[next]) {
                    starts.push_back(i);
                    ++next;
                }
                DcmPixelItem* item = nullptr;
                if (seq.getItem(item, i).bad() || !item)
                    break;
                position += 8 + uint64_t(item->getLength());
            }
            if (starts.size() != frames)
                starts.clear();
        }
        if (starts.empty()) {
            for (unsigned long i = 1; i < items; ++i) {
                Fragment f;
                if (fragmentBytes(seq, i, f) && startsCodestream(f.data, f.size))
                    starts.push_back(i);
            }
        }
        if (frame >= starts.size()) {
            *error = QStringLiteral("frame %1 not found among %2 fragments").arg(frame + 1).arg(fragments);
            return false;
        }
        first = starts[frame];
        last = frame + 1 < starts.size() ? starts[frame + 1] : items;
    }
    if (last - first == 1) {
        Fragment f;
        if (!fragmentBytes(seq, first, f)) {
            *error = QStringLiteral("fragment %1 unreadable").arg(first);
            return false;
        }
        out.data = f.data;
        out.size = f.size;
        return true;
    }
    for (unsigned long i = first; i < last; ++i) {
        Fragment f;
        if (!fragmentBytes(seq, i, f)) {
            *error = QStringLiteral("fragment %1 unreadable").arg(i);
            return false;
        }
        out.joined.insert(out.joined.end(), f.data, f.data + f.size);
    }
    out.data = out.joined.data();
    out.size = out.joined.size();
    return true;
}

struct ImageAttributes {
    J2kFrameLayout layout;
    Uint32 frames = 1;
    OFString photometric;
};

bool readAttributes(DcmItem* dataset, ImageAttributes& a, QString* error)
{
    Uint16 rows = 0, columns = 0, spp = 0, bitsAllocated = 0, bitsStored = 0, representation = 0, planar = 0;
    if (!dataset || dataset->findAndGetUint16(DCM_Rows, rows).bad() || dataset->findAndGetUint16(DCM_Columns, columns).bad()
        || dataset->findAndGetUint16(DCM_BitsAllocated, bitsAllocated).bad()) {
        *error = QStringLiteral("image size missing in the data set");
        return false;
    }
    if (dataset->findAndGetUint16(DCM_SamplesPerPixel, spp).bad() || spp == 0)
        spp = 1;
    dataset->findAndGetUint16(DCM_PlanarConfiguration, planar); // absent: pixel by pixel
    dataset->findAndGetUint16(DCM_BitsStored, bitsStored);       // absent: no narrower range
    dataset->findAndGetUint16(DCM_PixelRepresentation, representation);
    Sint32 frames = 1;
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1)
        frames = 1;
    dataset->findAndGetOFString(DCM_PhotometricInterpretation, a.photometric);
    a.layout.rows = rows;
    a.layout.columns = columns;
    a.layout.samplesPerPixel = spp;
    a.layout.bitsAllocated = bitsAllocated;
    a.layout.bitsStored = bitsStored <= bitsAllocated ? bitsStored : 0;
    a.layout.signedSamples = representation == 1;
    a.layout.planar = spp > 1 && planar == 1;
    a.frames = Uint32(frames);
    return true;
}

size_t frameSize(const J2kFrameLayout& l)
{
    return size_t(l.rows) * size_t(l.columns) * size_t(l.samplesPerPixel) * size_t(l.bitsAllocated / 8);
}

// OpenJPEG turns YBR_ICT and YBR_RCT back into RGB itself (the codestream's component
// transform); other colour models come out as they were stored.
OFString decodedColourModel(const OFString& photometric)
{
    if (photometric == "YBR_ICT" || photometric == "YBR_RCT")
        return "RGB";
    return photometric;
}

DcmItem* dataSetOf(const DcmStack& objStack)
{
    DcmStack stack(objStack);
    if (stack.card() < 2)
        return nullptr;
    stack.pop(); // the pixel data element
    DcmObject* parent = stack.top();
    if (parent && (parent->ident() == EVR_dataset || parent->ident() == EVR_item))
        return static_cast<DcmItem*>(parent);
    return nullptr;
}

class NoParameter : public DcmCodecParameter
{
public:
    DcmCodecParameter* clone() const override { return new NoParameter; }
    const char* className() const override { return "QuarnelwickJ2kParameter"; }
};

class J2kDecoder : public DcmCodec
{
public:
    explicit J2kDecoder(E_TransferSyntax syntax) : m_syntax(syntax) {}

    OFCondition decode(const DcmRepresentationParameter*, DcmPixelSequence* pixSeq, DcmPolymorphOBOW& uncompressed,
                       const DcmCodecParameter*, const DcmStack& objStack, OFBool& removeOldRep) const override
    {
        removeOldRep = OFFalse;
        DcmItem* dataset = dataSetOf(objStack);
        ImageAttributes a;
        QString reason;
        if (!pixSeq || !readAttributes(dataset, a, &reason))
            return failure(reason.isEmpty() ? QStringLiteral("no pixel sequence") : reason);
        a.layout.losslessSyntax = losslessOnly();
        if (a.layout.bitsAllocated != 8 && a.layout.bitsAllocated != 16)
            return failure(QStringLiteral("%1 bits allocated per sample are not decoded").arg(a.layout.bitsAllocated));
        // Refused before the pixel data element is allocated, not only when the frame is decoded.
        const uint64_t samples = uint64_t(a.layout.rows) * uint64_t(a.layout.columns) * uint64_t(a.layout.samplesPerPixel);
        if (samples > kMaxFrameSamples)
            return failure(QStringLiteral("frame of %1 samples is too large").arg(samples));
        const size_t bytesPerFrame = frameSize(a.layout);
        uint64_t total = uint64_t(bytesPerFrame) * a.frames;
        total += total & 1; // an odd length gets its pad byte
        if (total == 0 || total > 0xFFFFFFF0u)
            return failure(QStringLiteral("pixel data of %1 bytes").arg(total));
        // Many frames are allocated together only once the first one has decoded as the data set
        // describes it, and never more frames than there are fragments to hold them.
        if (a.frames > 1 && pixSeq->card() < a.frames + 1)
            return failure(QStringLiteral("%1 frames in %2 fragments").arg(a.frames).arg(pixSeq->card() - 1));
        bool lossy = false;
        auto decodeFrameInto = [&](Uint32 f, uint8_t* out) {
            FrameBytes frame;
            bool irreversible = false;
            if (!frameBytes(*pixSeq, a.frames, f, frame, &reason)
                || !decodeJ2kFrame(frame.data, frame.size, a.layout, out, bytesPerFrame, &reason, &irreversible)) {
                if (a.frames > 1)
                    reason = QStringLiteral("frame %1: %2").arg(f + 1).arg(reason);
                return false;
            }
            lossy = lossy || irreversible;
            return true;
        };
        std::vector<uint8_t> first;
        if (a.frames > 1) {
            first.resize(bytesPerFrame);
            if (!decodeFrameInto(0, first.data()))
                return failure(reason);
        }
        Uint16* words = nullptr;
        OFCondition status = uncompressed.createUint16Array(Uint32(total / 2), words);
        if (status.bad())
            return status;
        auto* bytes = reinterpret_cast<uint8_t*>(words);
        bytes[total - 1] = 0;
        if (!first.empty())
            std::memcpy(bytes, first.data(), bytesPerFrame);
        for (Uint32 f = first.empty() ? 0 : 1; f < a.frames; ++f) {
            if (!decodeFrameInto(f, bytes + size_t(f) * bytesPerFrame))
                return failure(reason);
        }
        // Bytes were written in order; the element holds words in the machine's order.
        if (a.layout.bitsAllocated == 8)
            swapIfNecessary(gLocalByteOrder, EBO_LittleEndian, words, Uint32(total), sizeof(Uint16));
        const OFString model = decodedColourModel(a.photometric);
        if (model != a.photometric)
            status = dataset->putAndInsertString(DCM_PhotometricInterpretation, model.c_str());
        // A copy written uncompressed must still say its pixels went through a lossy step.
        if (status.good() && lossy)
            status = dataset->putAndInsertString(DCM_LossyImageCompression, "01");
        return status;
    }

    OFCondition decodeFrame(const DcmRepresentationParameter*, DcmPixelSequence* fromPixSeq, const DcmCodecParameter*,
                            DcmItem* dataset, Uint32 frameNo, Uint32& startFragment, void* buffer, Uint32 bufSize,
                            OFString& decompressedColorModel) const override
    {
        ImageAttributes a;
        QString reason;
        if (!fromPixSeq || !readAttributes(dataset, a, &reason))
            return failure(reason.isEmpty() ? QStringLiteral("no pixel sequence") : reason);
        a.layout.losslessSyntax = losslessOnly();
        if (frameNo >= a.frames)
            return failure(QStringLiteral("frame %1 of %2").arg(frameNo + 1).arg(a.frames));
        FrameBytes frame;
        if (!frameBytes(*fromPixSeq, a.frames, frameNo, frame, &reason)
            || !decodeJ2kFrame(frame.data, frame.size, a.layout, static_cast<uint8_t*>(buffer), bufSize, &reason))
            return failure(a.frames > 1 ? QStringLiteral("frame %1: %2").arg(frameNo + 1).arg(reason) : reason);
        if (a.layout.bitsAllocated == 8 && gLocalByteOrder != EBO_LittleEndian)
            swapIfNecessary(gLocalByteOrder, EBO_LittleEndian, buffer, Uint32(frameSize(a.layout) & ~size_t(1)), sizeof(Uint16));
        startFragment = 0; // found again from the table or the codestream starts next time
        decompressedColorModel = decodedColourModel(a.photometric);
        return EC_Normal;
    }

    OFCondition encode(const Uint16*, const Uint32, const DcmRepresentationParameter*, DcmPixelSequence*&,
                       const DcmCodecParameter*, DcmStack&, OFBool&) const override
    {
        return EC_IllegalCall;
    }

    OFCondition encode(const E_TransferSyntax, const DcmRepresentationParameter*, DcmPixelSequence*,
                       const DcmRepresentationParameter*, DcmPixelSequence*&, const DcmCodecParameter*, DcmStack&,
                       OFBool&) const override
    {
        return EC_IllegalCall;
    }

    OFBool canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const override
    {
        return oldRepType == m_syntax && DcmXfer(newRepType).isNotEncapsulated();
    }

    OFCondition determineDecompressedColorModel(const DcmRepresentationParameter*, DcmPixelSequence*,
                                                const DcmCodecParameter*, DcmItem* dataset,
                                                OFString& decompressedColorModel) const override
    {
        if (!dataset)
            return EC_IllegalParameter;
        OFString photometric;
        const OFCondition status = dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
        decompressedColorModel = decodedColourModel(photometric);
        return status;
    }

private:
    bool losslessOnly() const
    {
        return m_syntax == EXS_JPEG2000LosslessOnly || m_syntax == EXS_JPEG2000MulticomponentLosslessOnly;
    }

    E_TransferSyntax m_syntax;
};

QMutex registrationMutex;
std::vector<std::unique_ptr<J2kDecoder>> registered;
std::unique_ptr<NoParameter> parameter;

} // namespace

void registerJ2kDecoders()
{
    QMutexLocker lock(&registrationMutex);
    if (!registered.empty())
        return;
    parameter = std::make_unique<NoParameter>();
    for (E_TransferSyntax syntax : {EXS_JPEG2000LosslessOnly, EXS_JPEG2000, EXS_JPEG2000MulticomponentLosslessOnly,
                                    EXS_JPEG2000Multicomponent}) {
        registered.push_back(std::make_unique<J2kDecoder>(syntax));
        DcmCodecList::registerCodec(registered.back().get(), nullptr, parameter.get());
    }
}

void unregisterJ2kDecoders()
{
    QMutexLocker lock(&registrationMutex);
    for (const auto& codec : registered)
        DcmCodecList::deregisterCodec(codec.get());
    registered.clear();
    parameter.reset();
}

} // namespace dicom::internal
