#pragma once

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>


namespace render {

// Statistics over the pixels of a region; all zero when nothing was inside.
struct RoiStats {
    double mean = 0.0;
    double stdDev = 0.0; // population standard deviation
    double min = 0.0;
    double max = 0.0;
    int32_t count = 0;
};

// One 4-connected group of pixels whose values lie in a range, inside a drawn region.
struct CalciumLesion {
    int32_t pixelCount = 0;
    double peakValue = 0.0; // running maximum starts at 0, so never negative
    QList<QPoint> pixels;   // x = column, y = row, in visiting order
};

// A set of pixels of one frame: 1 where a pixel belongs. Regions are added row span by row span,
// so a region costs its area, not its area times its vertex count. Pixels outside the frame are
// never set.
struct PixelMask {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bits; // row-major, width * height
    // Bounding box of the set pixels; x1 < x0 while empty.
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;

    PixelMask() = default;
    PixelMask(int32_t w, int32_t h);
    bool isEmpty() const { return x1 < x0; }
    bool contains(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height && bits[size_t(y) * size_t(width) + size_t(x)];
    }
    // The same pixel rules as the region statistics: an ellipse takes a pixel at its integer
    // coordinates, a polygon when the pixel's centre is inside (even-odd).
    void addEllipse(double centerX, double centerY, double radiusX, double radiusY);
    void addPolygon(const QList<QPointF>& polygon);
    void addSpan(int y, int xFirst, int xLast);
    // Empty again at w × h; a mask of the same size clears only its box, so one kept per thread
    // costs nothing to reuse.
    void reset(int32_t w, int32_t h);
};

// Groups labelled in place: no pixel lists. The buffer covers the mask's box; a pixel holds 0
// or 1 + its group's index, groups numbered in the order a row-by-row scan meets them.
struct GroupLabels {
    int32_t x0 = 0, y0 = 0, width = 0, height = 0; // the box, in frame pixels
    std::vector<int32_t> label;                    // row-major over the box
    std::vector<int32_t> count;                    // per group
    std::vector<double> peak;                      // per group; running maximum starts at 0
    int groups() const { return int(count.size()); }
};

// The last parsed file the samplers share belongs to an owner (the application's context, a
// test's); the newest owner alive is the one used, else the process's own.
class RawPixelFileCacheStore {
public:
    RawPixelFileCacheStore();
    ~RawPixelFileCacheStore();
    RawPixelFileCacheStore(const RawPixelFileCacheStore&) = delete;
    RawPixelFileCacheStore& operator=(const RawPixelFileCacheStore&) = delete;

    struct Data; // defined with the sampler

private:
    std::shared_ptr<Data> m_data;
};

// The stored values of one frame of one DICOM file in modality units (stored value × Rescale
// Slope + Rescale Intercept). Each user owns its own object; all objects share their owner's
// one-entry cache of the last parsed (and decompressed) file (above), so reloading it is cheap.
// The object itself is not thread-safe; load() may be called from any thread.
class RawPixelSampler {
public:
    bool loaded = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<double> values; // row-major, index = y * width + x
    // Every value a whole number (whole slope and intercept): sums of them come out exactly the
    // same in any order, so they may be taken several at a time.
    bool integral = false;
    QString lastError;

    // Reads frame (clamped to the file's frames) of path. On failure values stays empty and the
    // reason goes to lastError and *error.
    bool load(const QString& path, int frame, QString* error = nullptr);

    // The value at (x, y); 0 outside the frame or when nothing is loaded.
    double valueAt(int x, int y) const;

    // Axis-aligned ellipse in pixel coordinates; a pixel is taken at its integer coordinates.
    RoiStats ellipseStats(double centerX, double centerY, double radiusX, double radiusY) const;
    // Closed polygon in pixel coordinates; a pixel is inside when its centre (x + 0.5, y + 0.5) is.
    RoiStats polygonStats(const QList<QPointF>& polygon) const;

    // Groups of pixels with minValue <= value <= maxValue inside the region, in the order a
    // row-by-row scan meets their first pixels.
    QList<CalciumLesion> findCalciumLesionsInEllipse(double centerX, double centerY, double radiusX,
                                                     double radiusY, double minValue,
                                                     double maxValue) const;
    QList<CalciumLesion> findCalciumLesionsInPolygon(const QList<QPointF>& polygon, double minValue,
                                                     double maxValue) const;

    // Groups of pixels in the range among the pixels of mask (a mask of another size finds
    // nothing); same order and pixel order as the two searches above.
    QList<CalciumLesion> findCalciumLesionsInMask(const PixelMask& mask, double minValue, double maxValue) const;
    // The same groups, sizes and peaks labelled into out (its buffers are reused).
    void labelGroupsInMask(const PixelMask& mask, double minValue, double maxValue, GroupLabels& out) const;

    // Drops the process-wide cached file (tests, memory pressure).
    static void clearCache();
};

// The whole pixels [first, last] that a range of pixel coordinates [lo, hi] touches, clamped to
// [0, size - 1]; false when empty or when the bounds are not numbers. Region statistics and the
// curves that must agree with them pick their pixels by it.
bool clampedRange(double lo, double hi, int size, int& first, int& last);

} // namespace render
