#include "analysis/HematomaVolume.h"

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
    // Kept per thread: a pass would otherwise map and clear frame-sized buffers on every slice.
    thread_local render::PixelMask region;
    thread_local render::PixelMask taken;
    thread_local render::GroupLabels labels;
    taken.reset(w, h);
    for (const SearchRegion& r : regions) {
        region.reset(w, h);
        addRegion(region, r);
        sampler.labelGroupsInMask(region, low, high, labels);
        // Each region's groups are judged on their own, as the per-region search does.
        for (int y = 0; y < labels.height; ++y) {
            const int32_t* row = labels.label.data() + size_t(y) * size_t(labels.width);
            int first = -1;
            for (int x = 0; x <= labels.width; ++x) {
                const bool keep = x < labels.width && row[x] > 0
                                  && labels.count[size_t(row[x] - 1)] * pixelArea >= kBloodMinGroupMm2;
                if (keep && first < 0)
                    first = x;
                if (!keep && first >= 0) {
                    taken.addSpan(labels.y0 + y, labels.x0 + first, labels.x0 + x - 1);
                    first = -1;
                }
            }
        }
    }
    if (taken.isEmpty())
        return out;
    // Count, sum and the moments of the kept pixels, then their extents along the principal axes.
    int64_t n = 0;
    double sum = 0.0, mX = 0.0, mY = 0.0;
    auto forEach = [&](auto&& visit) {
        for (int y = taken.y0; y <= taken.y1; ++y) {
            const uint8_t* bits = taken.bits.data() + size_t(y) * size_t(w);
            for (int x = taken.x0; x <= taken.x1; ++x)
                if (bits[x])
                    visit(x, y);
        }
    };
    forEach([&](int x, int y) {
        ++n;
        sum += sampler.values[size_t(y) * size_t(w) + size_t(x)];
        mX += x * sx;
        mY += y * sy;
    });
    mX /= double(n);
    mY /= double(n);
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    forEach([&](int x, int y) {
        const double dx = x * sx - mX, dy = y * sy - mY;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    });
    const double theta = std::atan2(2.0 * sxy, sxx - syy) / 2.0;
    const double c = std::cos(theta), s = std::sin(theta);
    double minU = 1e300, maxU = -1e300, minW = 1e300, maxW = -1e300;
    forEach([&](int x, int y) {
        const double dx = x * sx - mX, dy = y * sy - mY;
        const double u = dx * c + dy * s, v = dy * c - dx * s;
        minU = std::min(minU, u);
        maxU = std::max(maxU, u);
        minW = std::min(minW, v);
        maxW = std::max(maxW, v);
    });
    const double pixel = std::sqrt(sx * sy);
    out.aMm = (maxU - minU) + pixel;
    out.bMm = (maxW - minW) + pixel;
    out.blood.pixelCount = int(n);
    out.blood.areaMm2 = double(n) * pixelArea;
    out.blood.meanHu = sum / double(n);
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
    render::RawPixelSampler sampler;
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
