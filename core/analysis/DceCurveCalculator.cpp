#include "analysis/DceCurveCalculator.h"

#include "render/OwnerStack.h"
#include "render/RawPixelSampler.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace analysis {

namespace {

// One decoded frame in modality units. Floats: stored values times a slope keep far more
// precision than any mean over an ROI needs, at half the memory.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<float> values;
};

struct FrameKey {
    QString path;
    int frame = 0;
    qint64 size = -1;
    qint64 modifiedMs = 0;
    bool operator==(const FrameKey& o) const
    {
        return frame == o.frame && size == o.size && modifiedMs == o.modifiedMs && path == o.path;
    }
};

// Most recently used first. A curve reads one frame per phase, and every further ROI on that
// slice reads the same frames again: the budget holds several slices of a long series.
struct FrameCache {
    static constexpr size_t budgetBytes = size_t(160) << 20;
    std::mutex mutex;
    std::list<std::pair<FrameKey, std::shared_ptr<const Frame>>> entries;
    size_t bytes = 0;

    std::shared_ptr<const Frame> find(const FrameKey& key)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->first == key) {
                entries.splice(entries.begin(), entries, it);
                return entries.front().second;
            }
        }
        return nullptr;
    }

    void insert(const FrameKey& key, std::shared_ptr<const Frame> frame)
    {
        std::lock_guard<std::mutex> lock(mutex);
        bytes += frame->values.size() * sizeof(float);
        entries.emplace_front(key, std::move(frame));
        while (bytes > budgetBytes && entries.size() > 1) {
            bytes -= entries.back().second->values.size() * sizeof(float);
            entries.pop_back();
        }
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.clear();
        bytes = 0;
    }
};

} // namespace

struct DceFrameCacheStore::Data : FrameCache {};

DceFrameCacheStore::DceFrameCacheStore() : m_data(std::make_shared<Data>())
{
    render::OwnerStack<Data>::push(m_data);
}

DceFrameCacheStore::~DceFrameCacheStore()
{
    render::OwnerStack<Data>::remove(m_data);
}

namespace {

// Shared: a worker its owner's end gave up waiting for may still read through it.
std::shared_ptr<DceFrameCacheStore::Data> frameCache()
{
    return render::OwnerStack<DceFrameCacheStore::Data>::current();
}

std::shared_ptr<const Frame> loadFrame(const db::InstanceRow& row)
{
    const QFileInfo info(row.filePath);
    if (!info.exists())
        return nullptr;
    // Keyed by size and time too, so that a file rewritten in place is read again.
    const FrameKey key{row.filePath, row.frameIndex, info.size(), info.lastModified().toMSecsSinceEpoch()};
    const auto cache = frameCache();
    if (auto hit = cache->find(key))
        return hit;
    // One per thread: its frame-sized buffer is reused, not mapped and faulted in for each frame.
    thread_local render::RawPixelSampler sampler;
    if (!sampler.load(row.filePath, row.frameIndex) || !sampler.loaded)
        return nullptr;
    auto frame = std::make_shared<Frame>();
    frame->width = sampler.width;
    frame->height = sampler.height;
    frame->values.assign(sampler.values.begin(), sampler.values.end());
    cache->insert(key, frame);
    return frame;
}

// The pixels of the ellipse row by row: the same rule as the sampler's ellipse statistics (a
// pixel is taken at its integer coordinates), each row's span found from the square root and
// its ends settled by that exact test.
DceCurvePoint ellipsePoint(const Frame& frame, const DceRoiEllipse& roi)
{
    const double cx = roi.centerX, cy = roi.centerY, rx = roi.radiusX, ry = roi.radiusY;
    int y0 = 0, y1 = -1, x0 = 0, x1 = -1;
    if (!render::clampedRange(cy - ry, cy + ry, frame.height, y0, y1) || !render::clampedRange(cx - rx, cx + rx, frame.width, x0, x1))
        return {};
    const auto inside = [&](int x, double dy2) {
        const double dx = (x - cx) / rx;
        return dx * dx + dy2 <= 1.0;
    };
    double sum = 0.0, sumSq = 0.0;
    qint64 count = 0;
    for (int y = y0; y <= y1; ++y) {
        const double dy = (y - cy) / ry;
        const double dy2 = dy * dy;
        if (dy2 > 1.0)
            continue;
        const double half = rx * std::sqrt(1.0 - dy2);
        int a = std::clamp(int(std::ceil(cx - half)), x0, x1);
        int b = std::clamp(int(std::floor(cx + half)), x0, x1);
        while (a > x0 && inside(a - 1, dy2))
            --a;
        while (a <= b && !inside(a, dy2))
            ++a;
        while (b < x1 && inside(b + 1, dy2))
            ++b;
        while (b >= a && !inside(b, dy2))
            --b;
        const float* row = frame.values.data() + size_t(y) * size_t(frame.width);
        for (int x = a; x <= b; ++x) {
            const double v = row[x];
            sum += v;
            sumSq += v * v;
        }
        count += std::max(0, b - a + 1);
    }
    if (count == 0)
        return {};
    DceCurvePoint p;
    p.mean = sum / double(count);
    const double variance = sumSq / double(count) - p.mean * p.mean;
    p.stdDev = variance > 0.0 ? std::sqrt(variance) : 0.0;
    p.pixelCount = int(count);
    return p;
}

} // namespace

DceCurvePoint DceCurveCalculator::sampleSlice(const db::InstanceRow& row, const DceRoiEllipse& roi)
{
    if (!(roi.radiusX > 0.0) || !(roi.radiusY > 0.0))
        return {};
    const std::shared_ptr<const Frame> frame = loadFrame(row);
    return frame ? ellipsePoint(*frame, roi) : DceCurvePoint{};
}

void DceCurveCalculator::clearFrameCache()
{
    frameCache()->clear();
}

QString DceCurveCalculator::curveError(const DceSeries& series, int sliceIndex)
{
    if (series.phases.isEmpty() || !series.errorMessage.isEmpty())
        return series.errorMessage.isEmpty() ? QStringLiteral("Временные фазы не определены") : series.errorMessage;
    for (const DcePhase& phase : series.phases) {
        if (sliceIndex < 0 || sliceIndex >= phase.slices.size())
            return QStringLiteral("Индекс среза (%1) вне диапазона одной из фаз (в ней %2 срезов) — у фаз "
                                  "оказалось разное число срезов.")
                .arg(sliceIndex)
                .arg(phase.slices.size());
    }
    return {};
}

bool DceCurveCalculator::prefetchFrame(const db::InstanceRow& row)
{
    return loadFrame(row) != nullptr;
}

DceCurve DceCurveCalculator::computeCurve(const DceSeries& series, int sliceIndex, const DceRoiEllipse& roi)
{
    DceCurve curve;
    // Every phase must hold the slice before anything is read: a curve with an error has no points.
    curve.errorMessage = curveError(series, sliceIndex);
    if (!curve.errorMessage.isEmpty())
        return curve;
    curve.timeInPhaseNumbers = series.timeInPhaseNumbers;
    // One frame per phase, one after another; frames already decoded (by an earlier ROI on this
    // slice or by prefetchFrame) are not read again.
    curve.points.reserve(series.phases.size());
    for (const DcePhase& phase : series.phases) {
        DceCurvePoint p = sampleSlice(phase.slices[sliceIndex], roi);
        p.time = phase.time;
        curve.points.append(p);
    }
    for (const DceCurvePoint& p : curve.points) {
        if (p.pixelCount == 0) {
            curve.warningMessage = QStringLiteral(
                "Не удалось прочитать ROI на одной или нескольких фазах — эти точки на графике будут пропущены.");
            break;
        }
    }
    curve.curveType = classifyCurve(curve.points, curve.timeInPhaseNumbers);
    return curve;
}

int DceCurveCalculator::classifyCurve(const QList<DceCurvePoint>& points, bool timeInPhaseNumbers)
{
    // BI-RADS MRI (ACR 2013) and Kuhl et al., Radiology 1999;211:101-110: the delayed signal is
    // read against the peak of the initial phase, relative to that peak's signal, not to the rise:
    // above +10 % persistent, within +/-10 % plateau, below -10 % washout.
    QList<qsizetype> readable;
    for (qsizetype i = 0; i < points.size(); ++i) {
        // A mean that is not a number is no reading either.
        if (points[i].pixelCount > 0 && std::isfinite(points[i].mean))
            readable.append(i);
    }
    // A baseline, an initial phase and a delayed point at the least.
    if (readable.size() < 3)
        return 0;
    const DceCurvePoint& baseline = points[readable.first()];
    double highest = baseline.mean;
    for (qsizetype i : readable)
        highest = std::max(highest, points[i].mean);
    if (highest - baseline.mean <= 1e-6)
        return 0; // never enhanced
    // The initial phase: the first post-contrast point, and every later one acquired within two
    // minutes of the baseline. Phases known by number only give the first post-contrast one.
    double earlyPeak = points[readable[1]].mean;
    qsizetype lastEarly = 1;
    for (qsizetype k = 2; k < readable.size() && !timeInPhaseNumbers; ++k) {
        const DceCurvePoint& p = points[readable[k]];
        if (p.time - baseline.time > kInitialPhaseSeconds)
            break;
        earlyPeak = std::max(earlyPeak, p.mean);
        lastEarly = k;
    }
    if (lastEarly == readable.size() - 1)
        return 0; // no delayed point
    // A change relative to a signal needs a positive signal (CT values can be 0 or below).
    if (!(earlyPeak > 0.0))
        return 0;
    const double change = (points[readable.last()].mean - earlyPeak) / earlyPeak;
    if (change > 0.1)
        return 1;
    if (change < -0.1)
        return 3;
    return 2;
}

} // namespace analysis
