#include "render/SliceRenderer.h"

#include "render/PixelBudget.h"

#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace render {

namespace {

// The last successfully opened toolkit image. A failed open never evicts it.
struct HeldImage {
    std::mutex mutex;
    QString key;
    std::unique_ptr<DicomImage> image;
    std::atomic<uint64_t> opens{0};
};

HeldImage& held()
{
    static HeldImage h;
    return h;
}

// Long colour multi-frame files are opened one frame at a time so the toolkit converts only the
// frame shown; everything else is opened whole.
constexpr int kPerFrameMinFrames = 17;

struct Header {
    bool readable = false;
    int samplesPerPixel = 1;
    int frames = 1;
    QString problem; // why the pixels must not be decoded
};

// Reads only small elements: the pixel data stays on disk.
// The structure guard runs here too, before the toolkit's image class parses the file itself.
Header readHeader(const QString& path)
{
    Header h;
    DcmFileFormat file;
    if (!dicom::loadFile(file, path, false, &h.problem, 4096))
        return h;
    DcmDataset* ds = file.getDataset();
    if (!ds)
        return h;
    h.readable = true;
    Uint16 spp = 0;
    if (ds->findAndGetUint16(DCM_SamplesPerPixel, spp).good() && spp > 0)
        h.samplesPerPixel = spp;
    Sint32 frames = 0;
    if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 0)
        h.frames = frames;
    // The toolkit's image class keeps every decoded frame as samples of up to 32 bits, plus one
    // 8-bit output frame; long colour files are decoded one frame at a time (below).
    const bool perFrame = h.samplesPerPixel > 1 && h.frames >= kPerFrameMinFrames;
    if (!checkPixelBudget(*ds, PixelWork{!perFrame, 4, 3}, &h.problem))
        h.readable = false;
    return h;
}

} // namespace

RenderedSlice SliceRenderer::render(const QString& path, int frame, std::optional<WindowLevel> window)
{
    HeldImage& h = held();
    std::lock_guard<std::mutex> lock(h.mutex);

    RenderedSlice result;
    const QByteArray toolkitPath = dicom::toToolkitPath(path);
    const Header header = readHeader(path);
    result.frameCount = header.frames;
    if (!header.readable) {
        result.error = header.problem;
        return result;
    }

    const bool perFrame = header.samplesPerPixel > 1 && header.frames >= kPerFrameMinFrames;
    if (frame == -1)
        frame = header.frames / 2;
    frame = std::clamp(frame, 0, header.frames - 1);

    // Size and modification time are part of the key: a file rewritten in place under the same
    // name (tag editor) must be decoded again.
    const QFileInfo info(path);
    const QString key = (perFrame ? QStringLiteral("%1#%2").arg(path).arg(frame) : path)
                        + QStringLiteral("\n%1\n%2")
                              .arg(info.exists() ? info.size() : -1)
                              .arg(info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0);

    if (!(h.image && h.key == key && h.image->getStatus() == EIS_Normal)) {
        // The image class parses the file again: on the guarded parser's stack.
        std::unique_ptr<DicomImage> image;
        dicom::onParserStack([&] {
            image = std::make_unique<DicomImage>(toolkitPath.constData(), CIF_MayDetachPixelData,
                                                 perFrame ? frame : 0, perFrame ? 1 : 0);
        });
        ++h.opens;
        if (image->getStatus() != EIS_Normal)
            return result;
        h.key = key;
        h.image = std::move(image);
    }
    DicomImage& image = *h.image;
    const unsigned long outputFrame = perFrame ? 0 : static_cast<unsigned long>(frame);

    if (image.getStatus() != EIS_Normal)
        return result;

    if (window) {
        image.setWindow(window->center, window->width);
        result.windowCenter = window->center;
        result.windowWidth = window->width;
    } else {
        if (image.getWindowCount() != 0)
            image.setWindow(0);
        else
            image.setMinMaxWindow(0);
        double center = 0.0, width = 0.0;
        if (image.getWindow(center, width)) {
            result.windowCenter = center;
            result.windowWidth = width;
        }
    }

    const unsigned long columns = image.getWidth();
    const unsigned long rows = image.getHeight();
    if (columns == 0 || rows == 0)
        return result;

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
    return held().opens.load();
}

void SliceRenderer::clearCache()
{
    HeldImage& h = held();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.key.clear();
    h.image.reset();
}

} // namespace render
