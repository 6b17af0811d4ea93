#include "render/SliceRenderer.h"

#include "dicom/glue/J2kDecoder.h"
#include "dicom/glue/toolkit.h"
#include "render/internal/PixelBudget.h"
#include "render/OwnerStack.h"
#include "render/VoiLut.h"

#include "dicom/FrameValues.h"
#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace render {

namespace {

// One opened toolkit image; windowing and output change its state, so one caller at a time.
struct OpenImage {
    std::mutex use;
    std::unique_ptr<DicomImage> image;
};

// The last successfully opened toolkit image. A failed open never evicts it. The mutex guards the
// key and the pointer only: files are decoded outside it, so that a decode on one thread never
// holds up another thread's render of the held image.
struct HeldImage {
    std::mutex mutex;
    QString key;
    std::shared_ptr<OpenImage> entry;
    std::atomic<uint64_t> opens{0};
};

} // namespace

struct SliceImageCacheStore::Data : HeldImage {};

SliceImageCacheStore::SliceImageCacheStore() : m_data(std::make_shared<Data>())
{
    OwnerStack<Data>::push(m_data);
}

SliceImageCacheStore::~SliceImageCacheStore()
{
    OwnerStack<Data>::remove(m_data);
}

namespace {

// Shared, like the other caches of the core: a worker may still use it after its owner's end.
std::shared_ptr<SliceImageCacheStore::Data> held()
{
    return OwnerStack<SliceImageCacheStore::Data>::current();
}

// Long colour multi-frame files are opened one frame at a time so the toolkit converts only the
// frame shown; everything else is opened whole.
constexpr int kPerFrameMinFrames = 17;

struct Header {
    bool readable = false;
    int samplesPerPixel = 1;
    int frames = 1;
    int frame = 0; // the requested frame, resolved and clamped
    dicom::FrameValues values;
    std::optional<voilut::StoredLut> lut; // the first of the file's VOI LUT Sequence, when usable
    QString problem; // why the pixels must not be decoded
    // The parsed file, handed to the toolkit's image class when the image is opened: parsed once,
    // by the one loader that knows every syntax we read.
    std::unique_ptr<DcmFileFormat> file;
};

// The first table of the VOI LUT Sequence; a table that cannot be read is passed over (the file's
// window, else its value range, stands in), and logged.
std::optional<voilut::StoredLut> readStoredLut(DcmItem& ds)
{
    DcmItem* item = nullptr;
    if (ds.findAndGetSequenceItem(DCM_VOILUTSequence, item, 0).bad() || item == nullptr)
        return std::nullopt;
    const Uint16* data = nullptr;
    unsigned long count = 0;
    uint16_t descriptor[3] = {0, 0, 0};
    for (unsigned long i = 0; i < 3; ++i)
        if (item->findAndGetUint16(DCM_LUTDescriptor, descriptor[i], i).bad())
            return std::nullopt;
    if (item->findAndGetUint16Array(DCM_LUTData, data, &count).bad() || data == nullptr)
        return std::nullopt;
    Uint16 pixelRepresentation = 0;
    ds.findAndGetUint16(DCM_PixelRepresentation, pixelRepresentation);
    voilut::StoredLut lut;
    QString error;
    if (!voilut::parseStoredLut(descriptor, pixelRepresentation == 1, data, count, &lut, &error)) {
        qWarning("%s", qPrintable(error));
        return std::nullopt;
    }
    OFString explanation;
    if (item->findAndGetOFString(DCM_LUTExplanation, explanation).good())
        lut.explanation = QString::fromLatin1(explanation.c_str()).trimmed();
    return lut;
}

// Reads only small elements: the pixel data stays on disk until the image is decoded.
Header readHeader(const QString& path, int frame)
{
    Header h;
    h.file = std::make_unique<DcmFileFormat>();
    if (!dicom::loadFile(*h.file, path, false, &h.problem, 4096))
        return h;
    DcmDataset* ds = h.file->getDataset();
    if (!ds)
        return h;
    h.readable = true;
    Uint16 spp = 0;
    if (ds->findAndGetUint16(DCM_SamplesPerPixel, spp).good() && spp > 0)
        h.samplesPerPixel = spp;
    Sint32 frames = 0;
    if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 0)
        h.frames = frames;
    if (frame == -1)
        frame = h.frames / 2;
    h.frame = std::clamp(frame, 0, h.frames - 1);
    // The toolkit's image class keeps every decoded frame as samples of up to 32 bits, plus one
    // 8-bit output frame; long colour files are decoded one frame at a time (below).
    const bool perFrame = h.samplesPerPixel > 1 && h.frames >= kPerFrameMinFrames;
    const PixelWork work{!perFrame, kViewerPixelWork.bytesPerSample, kViewerPixelWork.bytesPerFramePixel};
    if (!checkPixelBudget(*ds, work, &h.problem)) {
        h.readable = false;
        return h;
    }
    h.values = dicom::readFrameValues(*ds, h.frame);
    h.lut = readStoredLut(*ds);
    return h;
}

// Maps a window between modality units and the units the toolkit image works in. The toolkit
// applies one rescale to all frames of a file (at best the shared one), so for files that keep it
// in the functional groups it is told to skip its rescale and the frame's own is applied here.
struct WindowUnits {
    double slope = 1.0;
    double intercept = 0.0;

    WindowLevel toToolkit(const WindowLevel& w) const
    {
        return {(w.center - intercept) / slope, w.width / slope};
    }
    WindowLevel fromToolkit(double center, double width) const
    {
        return {center * slope + intercept, width * slope};
    }
};

// A monochrome frame through a VOI step of our own (functions and stored tables the toolkit does not
// apply as defined), from the toolkit's modality values.
struct OwnVoi {
    const voilut::StoredLut* lut = nullptr; // else the window below
    voilut::Function function = voilut::Function::Linear;
    WindowLevel window;

    double fraction(double x) const
    {
        if (lut)
            return voilut::lookup(*lut, x) / voilut::outputMax(*lut);
        return voilut::windowed(function, x, window.center, window.width, 0.0, 1.0);
    }

    uchar grey(double x, bool inverse) const
    {
        const auto g = uchar(std::lround(std::clamp(fraction(x), 0.0, 1.0) * 255.0));
        return inverse ? uchar(255 - g) : g;
    }
};

template <typename T>
void mapPixels(const T* in, size_t n, double lo, const std::vector<uchar>& table, const OwnVoi& voi,
               const WindowUnits& units, bool inverse, uchar* out)
{
    for (size_t i = 0; i < n; ++i) {
        const double v = double(in[i]);
        if (!table.empty()) {
            out[i] = table[size_t(v - lo)];
            continue;
        }
        out[i] = voi.grey(v * units.slope + units.intercept, inverse);
    }
}

QImage ownVoiFrame(DicomImage& image, unsigned long frame, const OwnVoi& voi, const WindowUnits& units)
{
    const DiPixel* inter = image.getInterData();
    const size_t columns = image.getWidth(), rows = image.getHeight();
    const size_t pixels = columns * rows;
    double lo = 0.0, hi = 0.0;
    if (!inter || pixels == 0 || inter->getCount() < (frame + 1) * pixels || !image.getMinMaxValues(lo, hi, 0))
        return {};
    // Samples, min and max are in the toolkit's units: modality values, or stored values when the
    // frame's own rescale is applied here.
    const bool inverse = image.getPhotometricInterpretation() == EPI_Monochrome1;
    // Samples are whole numbers: one grey per value in the frame's range, unless that range is huge.
    std::vector<uchar> table;
    lo = std::floor(lo);
    hi = std::ceil(hi);
    if (hi - lo < double(1 << 20)) {
        table.resize(size_t(hi - lo) + 1);
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = voi.grey((lo + double(i)) * units.slope + units.intercept, inverse);
    }
    QImage out(int(columns), int(rows), QImage::Format_Grayscale8);
    if (out.isNull())
        return {};
    std::vector<uchar> grey(pixels);
    const size_t offset = size_t(frame) * pixels;
    const void* samples = inter->getData();
    const auto map = [&](auto* typed) {
        mapPixels(typed + offset, pixels, lo, table, voi, units, inverse, grey.data());
    };
    switch (inter->getRepresentation()) {
    case EPR_Uint8: map(static_cast<const Uint8*>(samples)); break;
    case EPR_Sint8: map(static_cast<const Sint8*>(samples)); break;
    case EPR_Uint16: map(static_cast<const Uint16*>(samples)); break;
    case EPR_Sint16: map(static_cast<const Sint16*>(samples)); break;
    case EPR_Uint32: map(static_cast<const Uint32*>(samples)); break;
    case EPR_Sint32: map(static_cast<const Sint32*>(samples)); break;
    }
    for (size_t r = 0; r < rows; ++r)
        std::memcpy(out.scanLine(int(r)), grey.data() + r * columns, columns);
    return out;
}

} // namespace

RenderedSlice SliceRenderer::render(const QString& path, int frame, std::optional<WindowLevel> window)
{
    return renderFile(path, frame, window, true);
}

RenderedSlice SliceRenderer::renderUncached(const QString& path, int frame, std::optional<WindowLevel> window)
{
    return renderFile(path, frame, window, false);
}

RenderedSlice SliceRenderer::renderFile(const QString& path, int frame, std::optional<WindowLevel> window,
                                        bool cached)
{
    const auto heldImage = held();
    HeldImage& h = *heldImage;
    RenderedSlice result;
    Header header = readHeader(path, frame);
    result.frameCount = header.frames;
    if (!header.readable) {
        result.error = header.problem;
        return result;
    }

    const bool perFrame = header.samplesPerPixel > 1 && header.frames >= kPerFrameMinFrames;
    frame = header.frame;
    // A negative or zero slope would turn the window over; such files keep the toolkit's rescale.
    const bool ownRescale = header.values.rescaleFromGroups && header.values.rescaleSlope > 0.0;
    WindowUnits units;
    if (ownRescale) {
        units.slope = header.values.rescaleSlope;
        units.intercept = header.values.rescaleIntercept;
    }

    // Size and modification time are part of the key: a file rewritten in place under the same
    // name (tag editor) must be decoded again.
    const QFileInfo info(path);
    const QString key = (perFrame ? QStringLiteral("%1#%2").arg(path).arg(frame) : path)
                        + QStringLiteral("\n%1\n%2")
                              .arg(info.exists() ? info.size() : -1)
                              .arg(info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0);

    std::shared_ptr<OpenImage> entry;
    if (cached) {
        std::lock_guard<std::mutex> lock(h.mutex);
        if (h.entry && h.key == key)
            entry = h.entry;
    }
    if (!entry) {
        const unsigned long flags = CIF_MayDetachPixelData | CIF_TakeOverExternalDataset
                                    | (ownRescale ? CIF_IgnoreModalityTransformation : 0);
        auto opened = std::make_shared<OpenImage>();
        DcmFileFormat* file = header.file.release();
        const E_TransferSyntax xfer = file->getDataset()->getOriginalXfer();
        QString decodeFailure;
        dicom::onParserStack([&] {
            dicom::internal::takeLastJ2kFailure();
            opened->image = std::make_unique<DicomImage>(file, xfer, flags, perFrame ? frame : 0, perFrame ? 1 : 0);
            decodeFailure = dicom::internal::takeLastJ2kFailure();
        });
        if (cached)
            ++h.opens;
        if (opened->image->getStatus() != EIS_Normal) {
            result.decodeError = decodeFailure;
            return result;
        }
        if (cached) {
            std::lock_guard<std::mutex> lock(h.mutex);
            h.key = key;
            h.entry = opened;
        }
        entry = std::move(opened);
    }
    std::lock_guard<std::mutex> use(entry->use);
    DicomImage& image = *entry->image;
    const unsigned long outputFrame = perFrame ? 0 : static_cast<unsigned long>(frame);

    if (image.getStatus() != EIS_Normal)
        return result;

    // With no window chosen, a table the file carries is its reading of the values.
    OwnVoi own;
    const bool monochrome = image.isMonochrome();
    if (!window && header.lut && monochrome) {
        own.lut = &*header.lut;
        const auto entries = double(header.lut->entries.size());
        result.windowCenter = header.lut->firstMapped + entries / 2.0;
        result.windowWidth = entries;
    }
    // A window kept in the functional groups belongs to the frame; the toolkit knows only the
    // top-level ones, and those only in its own units.
    if (!window && header.values.hasWindow && (header.values.windowFromGroups || ownRescale))
        window = WindowLevel{header.values.windowCenter, header.values.windowWidth};
    if (own.lut) {
        // the table stands in for any window
    } else if (window) {
        const WindowLevel applied = units.toToolkit(*window);
        image.setWindow(applied.center, applied.width);
        result.windowCenter = window->center;
        result.windowWidth = window->width;
    } else {
        if (image.getWindowCount() != 0 && !ownRescale)
            image.setWindow(0);
        else
            image.setMinMaxWindow(0);
        double center = 0.0, width = 0.0;
        if (image.getWindow(center, width)) {
            const WindowLevel applied = units.fromToolkit(center, width);
            result.windowCenter = applied.center;
            result.windowWidth = applied.width;
        }
    }

    const unsigned long columns = image.getWidth();
    const unsigned long rows = image.getHeight();
    if (columns == 0 || rows == 0)
        return result;

    // The toolkit's linear window is the file's LINEAR; the other functions are applied here,
    // to the window the user chose or the file's.
    own.function = voilut::parseFunction(header.values.voiFunction);
    if (monochrome && (own.lut || own.function != voilut::Function::Linear)) {
        own.window = WindowLevel{result.windowCenter, result.windowWidth};
        QImage out = ownVoiFrame(image, outputFrame, own, units);
        if (out.isNull())
            return result;
        result.image = std::move(out);
        result.ok = true;
        return result;
    }

    const auto* data = static_cast<const uchar*>(image.getOutputData(8, outputFrame, 0));
    if (!data)
        return result;

    const EP_Interpretation pi = image.getPhotometricInterpretation();
    const bool grey = pi == EPI_Monochrome1 || pi == EPI_Monochrome2;
    const size_t rowBytes = size_t(columns) * (grey ? 1 : 3);
    // Never copy more than the toolkit handed out.
    if (image.getOutputDataSize(8) < rowBytes * rows)
        return result;

    QImage out(int(columns), int(rows), grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (out.isNull())
        return result;
    for (unsigned long r = 0; r < rows; ++r)
        std::memcpy(out.scanLine(int(r)), data + r * rowBytes, rowBytes);

    result.image = std::move(out);
    result.ok = true;
    return result;
}

uint64_t SliceRenderer::openCount()
{
    return held()->opens.load();
}

void SliceRenderer::clearCache()
{
    const auto heldImage = held();
    HeldImage& h = *heldImage;
    std::lock_guard<std::mutex> lock(h.mutex);
    h.key.clear();
    h.entry.reset();
}

} // namespace render
