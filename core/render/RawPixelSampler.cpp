#include "render/RawPixelSampler.h"

#include "render/PixelBudget.h"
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

FileCache& fileCache()
{
    static FileCache cache;
    return cache;
}

QString conditionText(const OFCondition& cond)
{
    return QString::fromLocal8Bit(cond.text());
}

// Box [first, last] of a range of pixel coordinates clamped to [0, size - 1]; false when empty
// or when the bounds are not numbers.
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

bool RawPixelSampler::load(const QString& path, int frame, QString* error)
{
    loaded = false;
    values.clear();
    lastError.clear();

    auto fail = [&](const QString& text) {
        values.clear();
        lastError = text;
        if (error)
            *error = text;
        return false;
    };

    FileCache& cache = fileCache();
    std::lock_guard<std::mutex> lock(cache.mutex);

    const QFileInfo info(path);
    const qint64 size = info.exists() ? info.size() : -1;
    const qint64 modifiedMs = info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0;

    std::shared_ptr<DcmFileFormat> file;
    if (cache.file && cache.path == path && cache.size == size && cache.modifiedMs == modifiedMs) {
        file = cache.file;
    } else {
        file = std::make_shared<DcmFileFormat>();
        QString why;
        if (!dicom::loadFile(*file, path, false, &why))
            return fail(QStringLiteral("loadFile: %1").arg(why));
        // The description before decompressing: a few kilobytes of compressed data can claim
        // gigabytes of pixels. A refused file is not cached.
        DcmDataset* fresh = file->getDataset();
        if (DcmXfer(fresh->getOriginalXfer()).isEncapsulated()
            && !checkPixelBudget(*fresh, PixelWork{true, 0, int(sizeof(double))}, &why))
            return fail(why);
        cache.path = path;
        cache.size = size;
        cache.modifiedMs = modifiedMs;
        cache.file = file;
    }

    DcmDataset* ds = file->getDataset();
    if (!ds)
        return fail(QStringLiteral("getDataset() вернул nullptr"));

    if (DcmXfer(ds->getOriginalXfer()).isEncapsulated()) {
        // Decompresses inside the cached object, so later loads of this file find it ready.
        const OFCondition cond = ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        if (cond.bad())
            return fail(QStringLiteral("chooseRepresentation: %1").arg(conditionText(cond)));
    }

    const PixelFormat format = PixelFormat::read(*ds, frame);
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
        values.resize(frameSamples);
        double* out = values.data();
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
        values.resize(frameSamples);
        double* out = values.data();
        const Uint16* src = data + offset;
        for (size_t i = 0; i < frameSamples; ++i)
            out[i] = decode(src[i]) * slope + intercept;
    }

    width = columns;
    height = rows;
    loaded = true;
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

// 4-connected groups of qualifying pixels inside box, found with an explicit stack so that a
// large group cannot exhaust the call stack.
template <typename InRegion>
QList<CalciumLesion> findGroups(const RawPixelSampler& s, const Box& box, double minValue, double maxValue,
                                InRegion inRegion)
{
    QList<CalciumLesion> result;
    const int bw = box.width(), bh = box.height();
    if (bw <= 0 || bh <= 0)
        return result;
    auto qualifies = [&](int x, int y) {
        if (!inRegion(x, y))
            return false;
        const double v = s.valueAt(x, y);
        return v >= minValue && v <= maxValue;
    };
    std::vector<uint8_t> marked(size_t(bw) * size_t(bh), 0);
    std::vector<int> stack;
    for (int y = box.y0; y <= box.y1; ++y) {
        for (int x = box.x0; x <= box.x1; ++x) {
            const size_t start = size_t(y - box.y0) * size_t(bw) + size_t(x - box.x0);
            if (marked[start])
                continue;
            marked[start] = 1;
            if (!qualifies(x, y))
                continue;
            CalciumLesion group;
            stack.push_back(int(start));
            while (!stack.empty()) {
                const int index = stack.back();
                stack.pop_back();
                const int px = box.x0 + index % bw;
                const int py = box.y0 + index / bw;
                group.pixels.append(QPoint(px, py));
                group.peakValue = std::max(group.peakValue, s.valueAt(px, py));
                const QPoint neighbours[4] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
                for (const QPoint& n : neighbours) {
                    if (n.x() < box.x0 || n.x() > box.x1 || n.y() < box.y0 || n.y() > box.y1)
                        continue;
                    const size_t ni = size_t(n.y() - box.y0) * size_t(bw) + size_t(n.x() - box.x0);
                    if (marked[ni])
                        continue;
                    marked[ni] = 1;
                    if (qualifies(n.x(), n.y()))
                        stack.push_back(int(ni));
                }
            }
            group.pixelCount = int32_t(group.pixels.size());
            result.append(group);
        }
    }
    return result;
}

} // namespace

QList<CalciumLesion> RawPixelSampler::findCalciumLesionsInEllipse(double cx, double cy, double rx, double ry,
                                                                  double minValue, double maxValue) const
{
    Box box;
    if (!loaded || !ellipseBox(cx, cy, rx, ry, width, height, box))
        return {};
    return findGroups(*this, box, minValue, maxValue,
                      [&](int x, int y) { return insideEllipse(x, y, cx, cy, rx, ry); });
}

QList<CalciumLesion> RawPixelSampler::findCalciumLesionsInPolygon(const QList<QPointF>& polygon, double minValue,
                                                                  double maxValue) const
{
    Box box;
    if (!loaded || !polygonBox(polygon, width, height, box))
        return {};
    return findGroups(*this, box, minValue, maxValue,
                      [&](int x, int y) { return pointInPolygon(x + 0.5, y + 0.5, polygon); });
}

void RawPixelSampler::clearCache()
{
    FileCache& cache = fileCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.path.clear();
    cache.size = -1;
    cache.modifiedMs = 0;
    cache.file.reset();
}

} // namespace render
