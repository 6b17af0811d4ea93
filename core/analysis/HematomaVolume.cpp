#include "analysis/HematomaVolume.h"

#include "analysis/RunGroups.h"
#include "calc/RadioCalcNeuro.h"


#include <algorithm>
#include <cmath>

namespace analysis {

SliceBlood bloodOnSlice(const render::RawPixelSampler& sampler, int sliceIndex, const SliceRegions& regions,
                        double boundA, double boundB, double pixelArea)
{
    SliceBlood r;
    r.sliceIndex = sliceIndex;
    if (!sampler.loaded || regions.isEmpty())
        return r;
    const double low = std::min(boundA, boundB), high = std::max(boundA, boundB);
    double sum = 0.0;
    if (regions.size() == 1) {
        // One outline: its groups never share a pixel, so they are taken whole.
        for (const render::CalciumLesion& group : groupsInRegion(sampler, regions.first(), low, high)) {
            if (group.pixelCount * pixelArea < kBloodMinGroupMm2)
                continue;
            if (r.pixels.isEmpty())
                r.pixels = group.pixels; // shared, not copied
            else
                r.pixels += group.pixels;
            for (const QPoint& p : group.pixels)
                sum += sampler.values[size_t(p.y()) * size_t(sampler.width) + size_t(p.x())];
        }
        r.pixelCount = int(r.pixels.size());
        r.areaMm2 = r.pixelCount * pixelArea;
        if (r.pixelCount > 0)
            r.meanHu = sum / r.pixelCount;
        return r;
    }
    std::vector<uint8_t> taken(size_t(sampler.width) * size_t(sampler.height), 0);
    for (const SearchRegion& region : regions) {
        for (const render::CalciumLesion& group : groupsInRegion(sampler, region, low, high)) {
            if (group.pixelCount * pixelArea < kBloodMinGroupMm2)
                continue;
            for (const QPoint& p : group.pixels) {
                uint8_t& seen = taken[size_t(p.y()) * size_t(sampler.width) + size_t(p.x())];
                if (seen)
                    continue;
                seen = 1;
                r.pixels.append(p);
                sum += sampler.valueAt(p.x(), p.y());
            }
        }
    }
    r.pixelCount = int(r.pixels.size());
    r.areaMm2 = r.pixelCount * pixelArea;
    if (r.pixelCount > 0)
        r.meanHu = sum / r.pixelCount;
    return r;
}

SliceBlood bloodOnSlice(const db::InstanceRow& row, int sliceIndex, const SliceRegions& regions, double boundA,
                        double boundB)
{
    if (regions.isEmpty()) {
        SliceBlood r;
        r.sliceIndex = sliceIndex;
        return r;
    }
    render::RawPixelSampler sampler;
    sampler.load(row.filePath, row.frameIndex); // an unreadable slice is one without blood
    return bloodOnSlice(sampler, sliceIndex, regions, boundA, boundB, pixelAreaMm2(row));
}

void bloodExtents(const QList<QPoint>& pixels, double sx, double sy, double* aMm, double* bMm)
{
    *aMm = *bMm = 0.0;
    sx = spacingOr1(sx);
    sy = spacingOr1(sy);
    const int n = int(pixels.size());
    if (n <= 0)
        return;
    double mX = 0.0, mY = 0.0;
    for (const QPoint& p : pixels) {
        mX += p.x() * sx;
        mY += p.y() * sy;
    }
    mX /= n;
    mY /= n;
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (const QPoint& p : pixels) {
        const double dx = p.x() * sx - mX, dy = p.y() * sy - mY;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    const double theta = std::atan2(2.0 * sxy, sxx - syy) / 2.0;
    const double c = std::cos(theta), s = std::sin(theta);
    double minU = 1e300, maxU = -1e300, minW = 1e300, maxW = -1e300;
    for (const QPoint& p : pixels) {
        const double dx = p.x() * sx - mX, dy = p.y() * sy - mY;
        const double u = dx * c + dy * s, w = dy * c - dx * s;
        minU = std::min(minU, u);
        maxU = std::max(maxU, u);
        minW = std::min(minW, w);
        maxW = std::max(maxW, w);
    }
    const double pixel = std::sqrt(sx * sy);
    *aMm = (maxU - minU) + pixel;
    *bMm = (maxW - minW) + pixel;
}

SliceBloodSummary summariseBlood(SliceBlood blood, double sx, double sy)
{
    SliceBloodSummary out;
    bloodExtents(blood.pixels, sx, sy, &out.aMm, &out.bMm);
    blood.pixels.clear();
    out.blood = std::move(blood);
    return out;
}

namespace {

// Count, value sum and coordinate sums of kept pixels gathered run by run (a run's sums have
// closed forms), and the runs themselves: along any axis a run's extremes lie at its two ends.
struct RunMoments {
    struct Span {
        int32_t y, x0, x1;
    };
    std::vector<Span> spans;
    int64_t n = 0;
    double sum = 0.0, sx = 0.0, sy = 0.0; // pixel units

    void clear()
    {
        spans.clear();
        n = 0;
        sum = sx = sy = 0.0;
    }
    void add(int32_t y, int32_t x0, int32_t x1, double valueSum)
    {
        spans.push_back({y, x0, x1});
        const double m = double(x1 - x0 + 1);
        n += int64_t(m);
        sum += valueSum;
        sx += m * (double(x0) + double(x1)) / 2.0;
        sy += m * y;
    }
};

} // namespace

SliceBloodSummary bloodSummaryOnSlice(const render::RawPixelSampler& sampler, int sliceIndex,
                                      const SliceRegions& regions, double boundA, double boundB, double sx,
                                      double sy)
{
    SliceBloodSummary out;
    out.blood.sliceIndex = sliceIndex;
    if (!sampler.loaded || regions.isEmpty())
        return out;
    const double low = std::min(boundA, boundB), high = std::max(boundA, boundB);
    sx = spacingOr1(sx);
    sy = spacingOr1(sy);
    const double pixelArea = sx * sy;
    const int w = sampler.width, h = sampler.height;
    // Kept per thread: a pass would otherwise allocate them on every slice.
    thread_local render::PixelMask region;
    thread_local render::PixelMask taken;
    thread_local RunGroups groups;
    thread_local RunMoments kept;
    kept.clear();
    // Each region's groups are judged on their own, as the per-region search does.
    const auto large = [&](int g) { return groups.count[size_t(g)] * pixelArea >= kBloodMinGroupMm2; };
    if (regions.size() == 1) {
        // One outline: its groups never share a pixel, so their runs are taken as they are.
        region.reset(w, h);
        addRegion(region, regions.first());
        findRunGroups(sampler, region, low, high, nullptr, groups);
        for (const PixelRun& run : groups.runs)
            if (large(run.group))
                kept.add(run.y, run.x0, run.x1, run.sum);
    } else {
        // Outlines may overlap: their kept runs are merged into one mask, then read once.
        taken.reset(w, h);
        for (const SearchRegion& r : regions) {
            region.reset(w, h);
            addRegion(region, r);
            findRunGroups(sampler, region, low, high, nullptr, groups);
            for (const PixelRun& run : groups.runs)
                if (large(run.group))
                    taken.addSpan(run.y, run.x0, run.x1);
        }
        for (int y = taken.y0; y <= taken.y1 && !taken.isEmpty(); ++y) {
            const uint8_t* bits = taken.bits.data() + size_t(y) * size_t(w);
            const double* values = sampler.values.data() + size_t(y) * size_t(w);
            for (int x = taken.x0; x <= taken.x1; ++x) {
                if (!bits[x])
                    continue;
                const int x0 = x;
                double sum = 0.0;
                for (; x <= taken.x1 && bits[x]; ++x)
                    sum += values[x];
                kept.add(y, x0, x - 1, sum);
            }
        }
    }
    if (kept.n == 0)
        return out;
    const double n = double(kept.n);
    const double mx = kept.sx / n, my = kept.sy / n; // pixel units
    // Central moments in mm², summed run by run about the mean (well conditioned, as pixel by
    // pixel): over x = x0 … x1 with d = x0 - mx, Σ(x - mx)² = m d² + d m(m - 1) + (m - 1) m (2m - 1) / 6.
    double cxx = 0.0, cyy = 0.0, cxy = 0.0;
    for (const RunMoments::Span& span : kept.spans) {
        const double m = double(span.x1 - span.x0 + 1);
        const double d = double(span.x0) - mx, dy = double(span.y) - my;
        const double along = m * d + m * (m - 1.0) / 2.0; // Σ(x - mx)
        cxx += m * d * d + d * m * (m - 1.0) + (m - 1.0) * m * (2.0 * m - 1.0) / 6.0;
        cyy += m * dy * dy;
        cxy += dy * along;
    }
    cxx *= sx * sx;
    cyy *= sy * sy;
    cxy *= sx * sy;
    const double theta = std::atan2(2.0 * cxy, cxx - cyy) / 2.0;
    const double c = std::cos(theta), s = std::sin(theta);
    const double mX = mx * sx, mY = my * sy;
    double minU = 1e300, maxU = -1e300, minW = 1e300, maxW = -1e300;
    for (const RunMoments::Span& span : kept.spans) {
        const double dy = span.y * sy - mY;
        for (const int x : {span.x0, span.x1}) {
            const double dx = x * sx - mX;
            const double u = dx * c + dy * s, v = dy * c - dx * s;
            minU = std::min(minU, u);
            maxU = std::max(maxU, u);
            minW = std::min(minW, v);
            maxW = std::max(maxW, v);
        }
    }
    const double pixel = std::sqrt(sx * sy);
    out.aMm = (maxU - minU) + pixel;
    out.bMm = (maxW - minW) + pixel;
    out.blood.pixelCount = int(kept.n);
    out.blood.areaMm2 = n * pixelArea;
    out.blood.meanHu = kept.sum / n;
    return out;
}

SliceBloodSummary bloodSummaryOnSlice(const db::InstanceRow& row, int sliceIndex, const SliceRegions& regions,
                                      double boundA, double boundB)
{
    if (regions.isEmpty()) {
        SliceBloodSummary out;
        out.blood.sliceIndex = sliceIndex;
        return out;
    }
    // One per thread: its frame-sized buffer is reused slice after slice, not mapped and faulted
    // in anew for each.
    thread_local render::RawPixelSampler sampler;
    sampler.load(row.filePath, row.frameIndex); // an unreadable slice is one without blood
    return bloodSummaryOnSlice(sampler, sliceIndex, regions, boundA, boundB, row.pixelSpacingX, row.pixelSpacingY);
}

Abc2 abcOverTwo(const SliceBlood& largest, double sx, double sy, int bloodSlices, double stepMm)
{
    Abc2 abc;
    bloodExtents(largest.pixels, sx, sy, &abc.aMm, &abc.bMm);
    abc.cMm = bloodSlices * stepMm;
    abc.volumeMl = radiocalc::calculateHematomaVolumeAbc2(abc.aMm / 10.0, abc.bMm / 10.0, abc.cMm / 10.0);
    return abc;
}

HematomaVolume hematomaVolume(const QList<SliceBloodSummary>& perSlice, double stepMm)
{
    HematomaVolume v;
    v.stepMm = stepMm;
    QList<SliceBloodSummary> sorted = perSlice;
    std::stable_sort(sorted.begin(), sorted.end(), [](const SliceBloodSummary& a, const SliceBloodSummary& b) {
        return a.blood.sliceIndex < b.blood.sliceIndex;
    });
    double sumArea = 0.0, sumHuArea = 0.0;
    const SliceBloodSummary* largest = nullptr;
    for (const SliceBloodSummary& r : sorted) {
        if (r.blood.pixelCount <= 0)
            continue;
        v.slices.append(r.blood);
        v.slices.last().pixels.clear();
        v.voxels += r.blood.pixelCount;
        sumArea += r.blood.areaMm2;
        sumHuArea += r.blood.meanHu * r.blood.areaMm2;
        if (!largest || r.blood.areaMm2 > largest->blood.areaMm2) {
            largest = &r;
            v.largest = int(v.slices.size()) - 1;
        }
    }
    if (!largest)
        return v;
    v.volumeMl = sumArea * stepMm / 1000.0;
    v.meanHu = sumArea > 0.0 ? sumHuArea / sumArea : 0.0;
    v.abc.aMm = largest->aMm;
    v.abc.bMm = largest->bMm;
    v.abc.cMm = int(v.slices.size()) * stepMm;
    v.abc.volumeMl = radiocalc::calculateHematomaVolumeAbc2(v.abc.aMm / 10.0, v.abc.bMm / 10.0, v.abc.cMm / 10.0);
    return v;
}

HematomaVolume hematomaVolume(const QList<SliceBloodSummary>& perSlice, const QList<db::InstanceRow>& rows)
{
    HematomaVolume v = hematomaVolume(perSlice, sliceStepMm(rows));
    v.inMm = seriesInMm(rows);
    return v;
}

HematomaVolume hematomaVolume(const QList<SliceBlood>& perSlice, const QList<db::InstanceRow>& rows, double stepMm)
{
    QList<SliceBloodSummary> summaries;
    for (const SliceBlood& r : perSlice) {
        const bool known = r.sliceIndex >= 0 && r.sliceIndex < rows.size();
        summaries.append(summariseBlood(r, known ? rows[r.sliceIndex].pixelSpacingX : 1.0,
                                        known ? rows[r.sliceIndex].pixelSpacingY : 1.0));
    }
    return hematomaVolume(summaries, stepMm);
}

} // namespace analysis
