#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace render {

// A display window in the file's output units (HU for CT).
struct WindowLevel {
    double center = 0.0;
    double width = 0.0;
};

// One frame rendered to 8 bits with a window applied.
struct RenderedSlice {
    QImage image;              // Grayscale8 for monochrome files, RGB888 otherwise; null unless ok
    double windowCenter = 0.0; // the window applied; 0 and 0 when the toolkit reports none
    double windowWidth = 0.0;
    int32_t frameCount = 1;    // Number of Frames of the file, 1 when absent or not positive
    bool ok = false;
    QString error;             // why the file was refused before decoding, when it was
    QString decodeError;       // the decoder's reason its pixels could not be decoded, when it gave one
};

// The held toolkit image of the renderer (below) belongs to an owner (the application's context,
// a test's); the newest owner alive is the one used, else the process's own.
class SliceImageCacheStore {
public:
    SliceImageCacheStore();
    ~SliceImageCacheStore();
    SliceImageCacheStore(const SliceImageCacheStore&) = delete;
    SliceImageCacheStore& operator=(const SliceImageCacheStore&) = delete;

    struct Data; // defined with the renderer

private:
    std::shared_ptr<Data> m_data;
};

// Renders frames of DICOM files through the toolkit's monochrome image class. One cache holds the last opened toolkit image, so scrolling the frames of one file or re-windowing
// one slice does not decode the file again. Files are decoded outside the cache's lock; only the
// use of one opened image is serialised.
class SliceRenderer {
public:
    // frame: 0-based, -1 for the middle frame, clamped to the file's frames. Without a window the
    // file's first stored window is used, else the full range of its pixel values.
    static RenderedSlice render(const QString& path, int frame, std::optional<WindowLevel> window = std::nullopt);

    // As render, without the cache: neither reuses nor replaces the held image (for
    // thumbnails and other one-off renders off the GUI thread).
    static RenderedSlice renderUncached(const QString& path, int frame,
                                        std::optional<WindowLevel> window = std::nullopt);

    // How many toolkit images have been opened for the cache so far; lets tests and benchmarks see
    // cache reuse.; lets tests and benchmarks see cache reuse.
    static uint64_t openCount();

    // Drops the held toolkit image.
    static void clearCache();

private:
    static RenderedSlice renderFile(const QString& path, int frame, std::optional<WindowLevel> window, bool cached);
};

} // namespace render
