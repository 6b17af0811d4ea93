#include "render/RawPixelSampler.h"

#include "dicom/glue/toolkit.h"
#include "render/internal/PixelBudget.h"
#include "render/OwnerStack.h"
#include "render/PixelFormat.h"

#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace render {

bool clampedRange(double lo, double hi, int size, int& first, int& last)
{
    if (!(lo <= hi) || size <= 0)
        return false;
    const double f = std::max(0.0, std::floor(lo));
    const double l = std::min(double(size - 1), std::ceil(hi));
    if (!(f <= l))
        return false;
    first = int(f);
    last = int(l);
    return true;
}

namespace {

// The last parsed file of the process. Keyed by path, size and modification time, so that a
// file rewritten in place (tag editor, recompression) is parsed again instead of serving stale
// pixels.
struct FileCache {
    std::mutex mutex;
    QString path;
    qint64 size = -1;
    qint64 modifiedMs = 0;
    std::shared_ptr<DcmFileFormat> file;
};

} // namespace

struct RawPixelFileCacheStore::Data : FileCache {};

RawPixelFileCacheStore::RawPixelFileCacheStore() : m_data(std::make_shared<Data>())
{
    OwnerStack<Data>::push(m_data);
}

RawPixelFileCacheStore::~RawPixelFileCacheStore()
{
    OwnerStack<Data>::remove(m_data);
}

namespace {

// Shared: a build its owner's end gave up waiting for may still read through it.
std::shared_ptr<RawPixelFileCacheStore::Data> fileCache()
{
    return OwnerStack<RawPixelFileCacheStore::Data>::current();
}

QString conditionText(const OFCondition& cond)
{
    return QString::fromLocal8Bit(cond.text());
}

bool pointInPolygon(double x, double y, const QList<QPointF>& polygon)
{
    bool inside = false;
    const qsizetype n = polygon.size();
    for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
        const double xi = polygon[i].x(), yi = polygon[i].y();
        const double xj = polygon[j].x(), yj = polygon[j].y();
        if ((y < yi) != (y < yj) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

struct Accumulator {
    double sum = 0.0;
    double sumSq = 0.0;
    double min = std::numeric_limits<double>::max();
    double max = std::numeric_limits<double>::lowest();
    int32_t count = 0;

    void add(double v)
    {
        sum += v;
        sumSq += v * v;
        min = std::min(min, v);
        max = std::max(max, v);
        ++count;
    }

    RoiStats result() const
    {
        RoiStats s;
        if (count == 0)
            return s;
        s.mean = sum / count;
        const double variance = sumSq / count - s.mean * s.mean;
        s.stdDev = variance > 0.0 ? std::sqrt(variance) : 0.0;
        s.min = min;
        s.max = max;
        s.count = count;
        return s;
    }
};

struct Box {
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

bool ellipseBox(double cx, double cy, double rx, double ry, int width, int height, Box& box)
{
    if (!(rx > 0.0) || !(ry > 0.0))
        return false;
    return clampedRange(cy - ry, cy + ry, height, box.y0, box.y1)
           && clampedRange(cx - rx, cx + rx, width, box.x0, box.x1);
}

bool insideEllipse(int x, int y, double cx, double cy, double rx, double ry)
{
    const double dx = (x - cx) / rx;
    const double dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

bool polygonBox(const QList<QPointF>& polygon, int width, int height, Box& box)
{
    if (polygon.size() < 3)
        return false;
    double minX = polygon.first().x(), maxX = minX;
    double minY = polygon.first().y(), maxY = minY;
    for (const QPointF& p : polygon) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    return clampedRange(minY, maxY, height, box.y0, box.y1)
           && clampedRange(minX, maxX, width, box.x0, box.x1);
}

} // namespace

namespace {

// Decodes one frame of a parsed file into the sampler's values.
bool readFrame(RawPixelSampler& sampler, DcmFileFormat& file, int frame, QString* error)
{
    auto fail = [&](const QString& text) {
        sampler.values.clear();
        if (error)
            *error = text;
        return false;
    };
    DcmDataset* ds = file.getDataset();
    if (!ds)
        return fail(QStringLiteral("getDataset() вернул nullptr"));

    if (DcmXfer(ds->getOriginalXfer()).isEncapsulated()) {
        // Decompresses inside the cached object, so later loads of this file find it ready.
        const OFCondition cond = ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        if (cond.bad())
            return fail(QStringLiteral("chooseRepresentation: %1").arg(conditionText(cond)));
    }

    const PixelFormat format = readPixelFormat(*ds, frame);
    const Uint16 rows = format.rows;
    const Uint16 columns = format.columns;
    const Uint16 bitsAllocated = format.bitsAllocated;
    const Uint16 pixelRepresentation = format.isSigned ? 1 : 0;
    if (rows == 0 || columns == 0)
        return fail(QStringLiteral("Rows/Columns не прочитаны (rows=%1, columns=%2)").arg(rows).arg(columns));

    const Uint16 samplesPerPixel = format.samplesPerPixel;
    if (samplesPerPixel != 1)
        return fail(QStringLiteral("Samples per Pixel = %1: поддерживаются только монохромные изображения")
                        .arg(samplesPerPixel));
    if (bitsAllocated != 8 && bitsAllocated != 16)
        return fail(QStringLiteral("Bits Allocated = %1: поддерживаются только 8 и 16 бит").arg(bitsAllocated));

    const SampleDecoder decode = format.decoder();
    const double slope = format.slope;
    const double intercept = format.intercept;
    const int frames = format.frames;
    const int frameIndex = format.frame;

    const size_t frameSamples = size_t(rows) * size_t(columns);
    const uint64_t neededSamples = uint64_t(frameSamples) * uint64_t(frames);
    const size_t offset = frameSamples * size_t(frameIndex);

    auto failPixels = [&](const QString& inner) {
        return fail(QStringLiteral("rows=%1 cols=%2 bits=%3 pixRepr=%4 frames=%5 frameIdx=%6: %7")
                        .arg(rows)
                        .arg(columns)
                        .arg(bitsAllocated)
                        .arg(pixelRepresentation)
                        .arg(frames)
                        .arg(frameIndex)
                        .arg(inner));
    };
    auto shortData = [&](unsigned long count) {
        return failPixels(QStringLiteral("Pixel Data короче ожидаемого: %1 отсчётов вместо %2")
                              .arg(count)
                              .arg(neededSamples));
    };

    if (bitsAllocated == 8) {
        const Uint8* data = nullptr;
        unsigned long count = 0;
        const OFCondition cond = ds->findAndGetUint8Array(DCM_PixelData, data, &count);
        if (cond.bad() || !data)
            return failPixels(QStringLiteral("findAndGetUint8Array(PixelData): %1 (data=%2)")
                                  .arg(conditionText(cond), data ? QStringLiteral("не nullptr") : QStringLiteral("nullptr")));
        if (count < neededSamples)
            return shortData(count);
        sampler.values.resize(frameSamples);
        double* out = sampler.values.data();
        const Uint8* src = data + offset;
        for (size_t i = 0; i < frameSamples; ++i)
            out[i] = decode(src[i]) * slope + intercept;
    } else {
        const bool isSigned = pixelRepresentation == 1;
        const Uint16* data = nullptr;
        unsigned long count = 0;
        const OFCondition cond = ds->findAndGetUint16Array(DCM_PixelData, data, &count);
        if (cond.bad() || !data)
            return failPixels(QStringLiteral("%1: %2 (data=%3)")
                                  .arg(isSigned ? QStringLiteral("findAndGetUint16Array(PixelData, знаковый)")
                                                : QStringLiteral("findAndGetUint16Array(PixelData)"),
                                       conditionText(cond),
                                       data ? QStringLiteral("не nullptr") : QStringLiteral("nullptr")));
        if (count < neededSamples)
            return shortData(count);
        sampler.values.resize(frameSamples);
        double* out = sampler.values.data();
        const Uint16* src = data + offset;
        for (size_t i = 0; i < frameSamples; ++i)
            out[i] = decode(src[i]) * slope + intercept;
    }

    sampler.width = columns;
    sampler.height = rows;
    sampler.integral = slope == std::floor(slope) && intercept == std::floor(intercept);
    sampler.loaded = true;
    return true;
}

} // namespace

bool RawPixelSampler::load(const QString& path, int frame, QString* error)
{
    // values keeps its buffer until the frame is read over it: a sampler reused slice after
    // slice neither reallocates nor clears two megabytes per slice. A failure empties it.
    loaded = false;
    lastError.clear();

    auto fail = [&](const QString& text) {
        values.clear();
        lastError = text;
        if (error)
            *error = text;
        return false;
    };

    const auto held = fileCache();
    FileCache& cache = *held;
    const QFileInfo info(path);
    const qint64 size = info.exists() ? info.size() : -1;
    const qint64 modifiedMs = info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0;

    {
        // The cached object is shared and decompressed in place: read it under the lock.
        std::unique_lock<std::mutex> lock(cache.mutex);
        if (cache.file && cache.path == path && cache.size == size && cache.modifiedMs == modifiedMs) {
            QString why;
            if (!readFrame(*this, *cache.file, frame, &why))
                return fail(why);
            return true;
        }
    }

    // A file not in the cache is parsed and read without the lock, so that pool threads reading
    // different slices do not wait for each other; it becomes the cached one afterwards.
    auto file = std::make_shared<DcmFileFormat>();
    QString why;
    if (!dicom::loadFile(*file, path, false, &why))
        return fail(QStringLiteral("loadFile: %1").arg(why));
    // The description before decompressing: a few kilobytes of compressed data can claim
    // gigabytes of pixels. A refused file is not cached.
    DcmDataset* fresh = file->getDataset();
    if (fresh && DcmXfer(fresh->getOriginalXfer()).isEncapsulated()
        && !checkPixelBudget(*fresh, PixelWork{true, 0, int(sizeof(double))}, &why))
        return fail(why);
    const bool read = readFrame(*this, *file, frame, &why);
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.path = path;
        cache.size = size;
        cache.modifiedMs = modifiedMs;
        cache.file = file;
    }
    if (!read)
        return fail(why);
    return true;
}

double RawPixelSampler::valueAt(int x, int y) const
{
    if (!loaded || x < 0 || y < 0 || x >= width || y >= height)
        return 0.0;
    return values[size_t(y) * size_t(width) + size_t(x)];
}

RoiStats RawPixelSampler::ellipseStats(double cx, double cy, double rx, double ry) const
{
    Box box;
    if (!loaded || !ellipseBox(cx, cy, rx, ry, width, height, box))
        return {};
    Accumulator acc;
    for (int y = box.y0; y <= box.y1; ++y) {
        const double* row = values.data() + size_t(y) * size_t(width);
        for (int x = box.x0; x <= box.x1; ++x)
            if (insideEllipse(x, y, cx, cy, rx, ry))
                acc.add(row[x]);
    }
    return acc.result();
}

RoiStats RawPixelSampler::polygonStats(const QList<QPointF>& polygon) const
{
    Box box;
    if (!loaded || !polygonBox(polygon, width, height, box))
        return {};
    Accumulator acc;
    for (int y = box.y0; y <= box.y1; ++y) {
        const double* row = values.data() + size_t(y) * size_t(width);
        for (int x = box.x0; x <= box.x1; ++x)
            if (pointInPolygon(x + 0.5, y + 0.5, polygon))
                acc.add(row[x]);
    }
    return acc.result();
}

namespace {

// 4-connected groups of the qualifying pixels of mask, found with an explicit stack so that a
// large group cannot exhaust the call stack. The qualifying pixels are worked out once, row by
// row, into a buffer with a one-pixel empty border, so the walk itself needs no bounds checks and
// costs one visit per qualifying pixel.
QList<CalciumLesion> groupsInMask(const RawPixelSampler& s, const PixelMask& mask, double minValue, double maxValue)
{
    QList<CalciumLesion> result;
    if (!s.loaded || mask.isEmpty() || mask.width != s.width || mask.height != s.height)
        return result;
    const int x0 = mask.x0, y0 = mask.y0;
    const int bw = mask.x1 - x0 + 1, bh = mask.y1 - y0 + 1;
    const int stride = bw + 2;
    std::vector<uint8_t> open(size_t(stride) * size_t(bh + 2), 0);
    const double* values = s.values.data();
    for (int y = 0; y < bh; ++y) {
        const size_t frameRow = size_t(y + y0) * size_t(s.width) + size_t(x0);
        const uint8_t* in = mask.bits.data() + frameRow;
        const double* v = values + frameRow;
        uint8_t* out = open.data() + size_t(y + 1) * size_t(stride) + 1;
        for (int x = 0; x < bw; ++x)
            out[x] = uint8_t(in[x] && v[x] >= minValue && v[x] <= maxValue);
    }

    // Kept per thread between searches: a series pass would otherwise map and unmap megabytes
    // per slice, and unmapping from many threads at once is slow.
    thread_local std::vector<int> stack;
    thread_local std::vector<QPoint> walked; // one group's pixels, copied out once its size is known
    stack.clear();
    const int offsets[4] = {1, -1, stride, -stride}; // right, left, down, up: the push order
    for (int y = 0; y < bh; ++y) {
        for (int x = 0; x < bw; ++x) {
            const int start = (y + 1) * stride + x + 1;
            if (!open[size_t(start)])
                continue;
            open[size_t(start)] = 0;
            CalciumLesion group;
            walked.clear();
            stack.push_back(start);
            while (!stack.empty()) {
                const int index = stack.back();
                stack.pop_back();
                const int px = x0 + index % stride - 1;
                const int py = y0 + index / stride - 1;
                walked.emplace_back(px, py);
                group.peakValue = std::max(group.peakValue, values[size_t(py) * size_t(s.width) + size_t(px)]);
                for (const int offset : offsets) {
                    const int n = index + offset;
                    if (open[size_t(n)]) {
                        open[size_t(n)] = 0;
                        stack.push_back(n);
                    }
                }
            }
            group.pixels = QList<QPoint>(walked.begin(), walked.end());
            group.pixelCount = int32_t(group.pixels.size());
            result.append(std::move(group));
        }
    }
    return result;
}

} // namespace

void RawPixelSampler::labelGroupsInMask(const PixelMask& mask, double minValue, double maxValue,
                                        GroupLabels& out) const
{
    out.count.clear();
    out.peak.clear();
    out.x0 = out.y0 = out.width = out.height = 0;
    if (!loaded || mask.isEmpty() || mask.width != width || mask.height != height) {
        out.label.clear();
        return;
    }
    const int x0 = mask.x0, y0 = mask.y0;
    const int bw = mask.x1 - x0 + 1, bh = mask.y1 - y0 + 1;
    out.x0 = x0;
    out.y0 = y0;
    out.width = bw;
    out.height = bh;
    // -1 marks a qualifying pixel not yet reached; a one-pixel border of 0 spares bounds checks.
    const int stride = bw + 2;
    thread_local std::vector<int32_t> work;
    work.assign(size_t(stride) * size_t(bh + 2), 0);
    const double* v = values.data();
    for (int y = 0; y < bh; ++y) {
        const size_t frameRow = size_t(y + y0) * size_t(width) + size_t(x0);
        const uint8_t* in = mask.bits.data() + frameRow;
        const double* row = v + frameRow;
        int32_t* o = work.data() + size_t(y + 1) * size_t(stride) + 1;
        for (int x = 0; x < bw; ++x)
            o[x] = (in[x] && row[x] >= minValue && row[x] <= maxValue) ? -1 : 0;
    }
    thread_local std::vector<int> stack;
    stack.clear();
    const int offsets[4] = {1, -1, stride, -stride};
    for (int y = 0; y < bh; ++y) {
        for (int x = 0; x < bw; ++x) {
            const int start = (y + 1) * stride + x + 1;
            if (work[size_t(start)] != -1)
                continue;
            const int32_t id = int32_t(out.count.size()) + 1;
            work[size_t(start)] = id;
            stack.push_back(start);
            while (!stack.empty()) {
                const int index = stack.back();
                stack.pop_back();
                for (const int offset : offsets) {
                    const int n = index + offset;
                    if (work[size_t(n)] == -1) {
                        work[size_t(n)] = id;
                        stack.push_back(n);
                    }
                }
            }
            out.count.push_back(0);
            out.peak.push_back(0.0);
        }
    }
    // Sizes and peaks in one row scan while the labels are copied out: no divisions in the walk.
    out.label.resize(size_t(bw) * size_t(bh));
    for (int y = 0; y < bh; ++y) {
        const int32_t* in = work.data() + size_t(y + 1) * size_t(stride) + 1;
        const double* row = v + size_t(y + y0) * size_t(width) + size_t(x0);
        int32_t* o = out.label.data() + size_t(y) * size_t(bw);
        for (int x = 0; x < bw; ++x) {
            const int32_t id = in[x];
            o[x] = id;
            if (id > 0) {
                out.count[size_t(id - 1)] += 1;
                out.peak[size_t(id - 1)] = std::max(out.peak[size_t(id - 1)], row[x]);
            }
        }
    }
}

PixelMask::PixelMask(int32_t w, int32_t h)
    : width(std::max(0, w)), height(std::max(0, h)), bits(size_t(width) * size_t(height), 0)
{
}

void PixelMask::addSpan(int y, int xFirst, int xLast)
{
    if (y < 0 || y >= height)
        return;
    xFirst = std::max(xFirst, 0);
    xLast = std::min(xLast, width - 1);
    if (xFirst > xLast)
        return;
    std::fill_n(bits.begin() + ptrdiff_t(size_t(y) * size_t(width) + size_t(xFirst)), xLast - xFirst + 1, uint8_t(1));
    if (isEmpty()) {
        x0 = xFirst;
        x1 = xLast;
        y0 = y1 = y;
        return;
    }
    x0 = std::min(x0, xFirst);
    x1 = std::max(x1, xLast);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
}

void PixelMask::reset(int32_t w, int32_t h)
{
    w = std::max(0, w);
    h = std::max(0, h);
    if (w != width || h != height) {
        width = w;
        height = h;
        bits.assign(size_t(w) * size_t(h), 0);
    } else if (!isEmpty()) {
        for (int y = y0; y <= y1; ++y)
            std::fill_n(bits.begin() + ptrdiff_t(size_t(y) * size_t(width) + size_t(x0)), x1 - x0 + 1, uint8_t(0));
    }
    x0 = y0 = 0;
    x1 = y1 = -1;
}

void PixelMask::addEllipse(double cx, double cy, double rx, double ry)
{
    Box box;
    if (!ellipseBox(cx, cy, rx, ry, width, height, box))
        return;
    for (int y = box.y0; y <= box.y1; ++y) {
        const double dy = (y - cy) / ry;
        const double rest = 1.0 - dy * dy;
        if (!(rest >= 0.0))
            continue;
        // The span from the closed form, then settled with the exact pixel test at both ends.
        const double half = rx * std::sqrt(rest);
        int lo = int(std::max(double(box.x0), std::floor(cx - half) - 1.0));
        int hi = int(std::min(double(box.x1), std::ceil(cx + half) + 1.0));
        while (lo <= hi && !insideEllipse(lo, y, cx, cy, rx, ry))
            ++lo;
        while (hi >= lo && !insideEllipse(hi, y, cx, cy, rx, ry))
            --hi;
        addSpan(y, lo, hi);
    }
}

void PixelMask::addPolygon(const QList<QPointF>& polygon)
{
    Box box;
    if (!polygonBox(polygon, width, height, box))
        return;
    const qsizetype n = polygon.size();
    std::vector<double> crossings;
    for (int y = box.y0; y <= box.y1; ++y) {
        // The crossings of the row through the pixel centres, as the point test computes them;
        // a centre is inside where an odd number of crossings lie to its right.
        const double yc = y + 0.5;
        crossings.clear();
        for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
            const double xi = polygon[i].x(), yi = polygon[i].y();
            const double xj = polygon[j].x(), yj = polygon[j].y();
            if ((yc < yi) != (yc < yj))
                crossings.push_back((xj - xi) * (yc - yi) / (yj - yi) + xi);
        }
        std::sort(crossings.begin(), crossings.end());
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            const double a = crossings[k], b = crossings[k + 1];
            // Pixels with a <= x + 0.5 < b.
            double first = std::max(double(box.x0) - 1.0, std::min(double(box.x1) + 1.0, std::ceil(a - 0.5)));
            double last = std::max(double(box.x0) - 1.0, std::min(double(box.x1) + 1.0, std::ceil(b - 0.5) - 1.0));
            while (first + 0.5 < a)
                first += 1.0;
            while (first - 0.5 >= a && first > box.x0)
                first -= 1.0;
            while (last + 0.5 >= b && last >= first)
                last -= 1.0;
            while (last + 1.5 < b && last < box.x1)
                last += 1.0;
            addSpan(y, std::max(box.x0, int(first)), std::min(box.x1, int(last)));
        }
    }
}

QList<CalciumLesion> RawPixelSampler::findCalciumLesionsInMask(const PixelMask& mask, double minValue,
                                                               double maxValue) const
{
    return groupsInMask(*this, mask, minValue, maxValue);
}

QList<CalciumLesion> RawPixelSampler::findCalciumLesionsInEllipse(double cx, double cy, double rx, double ry,
                                                                  double minValue, double maxValue) const
{
    if (!loaded)
        return {};
    PixelMask mask(width, height);
    mask.addEllipse(cx, cy, rx, ry);
    return groupsInMask(*this, mask, minValue, maxValue);
}

QList<CalciumLesion> RawPixelSampler::findCalciumLesionsInPolygon(const QList<QPointF>& polygon, double minValue,
                                                                  double maxValue) const
{
    if (!loaded)
        return {};
    PixelMask mask(width, height);
    mask.addPolygon(polygon);
    return groupsInMask(*this, mask, minValue, maxValue);
}

void RawPixelSampler::clearCache()
{
    const auto held = fileCache();
    FileCache& cache = *held;
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.path.clear();
    cache.size = -1;
    cache.modifiedMs = 0;
    cache.file.reset();
}

} // namespace render
