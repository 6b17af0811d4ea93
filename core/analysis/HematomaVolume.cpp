#include "analysis/HematomaVolume.h"

#include "calc/RadioCalcNeuro.h"

#include <QSet>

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
    QSet<quint64> taken;
    double sum = 0.0;
    for (const SearchRegion& region : regions) {
        for (const render::CalciumLesion& group : groupsInRegion(sampler, region, low, high)) {
            if (group.pixelCount * pixelArea < kBloodMinGroupMm2)
                continue;
            for (const QPoint& p : group.pixels) {
                const quint64 key = (quint64(quint32(p.y())) << 32) | quint32(p.x());
                if (taken.contains(key))
                    continue;
                taken.insert(key);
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

Abc2 abcOverTwo(const SliceBlood& largest, double sx, double sy, int bloodSlices, double stepMm)
{
    Abc2 abc;
    sx = spacingOr1(sx);
    sy = spacingOr1(sy);
    const int n = int(largest.pixels.size());
    if (n > 0) {
        double mX = 0.0, mY = 0.0;
        for (const QPoint& p : largest.pixels) {
            mX += p.x() * sx;
            mY += p.y() * sy;
        }
        mX /= n;
        mY /= n;
        double sxx = 0.0, syy = 0.0, sxy = 0.0;
        for (const QPoint& p : largest.pixels) {
            const double dx = p.x() * sx - mX, dy = p.y() * sy - mY;
            sxx += dx * dx;
            syy += dy * dy;
            sxy += dx * dy;
        }
        const double theta = std::atan2(2.0 * sxy, sxx - syy) / 2.0;
        const double c = std::cos(theta), s = std::sin(theta);
        double minU = 1e300, maxU = -1e300, minW = 1e300, maxW = -1e300;
        for (const QPoint& p : largest.pixels) {
            const double dx = p.x() * sx - mX, dy = p.y() * sy - mY;
            const double u = dx * c + dy * s, w = dy * c - dx * s;
            minU = std::min(minU, u);
            maxU = std::max(maxU, u);
            minW = std::min(minW, w);
            maxW = std::max(maxW, w);
        }
        const double pixel = std::sqrt(sx * sy);
        abc.aMm = (maxU - minU) + pixel;
        abc.bMm = (maxW - minW) + pixel;
    }
    abc.cMm = bloodSlices * stepMm;
    abc.volumeMl = radiocalc::calculateHematomaVolumeAbc2(abc.aMm / 10.0, abc.bMm / 10.0, abc.cMm / 10.0);
    return abc;
}

HematomaVolume hematomaVolume(const QList<SliceBlood>& perSlice, const QList<db::InstanceRow>& rows, double stepMm)
{
    HematomaVolume v;
    v.stepMm = stepMm;
    QList<SliceBlood> sorted = perSlice;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SliceBlood& a, const SliceBlood& b) { return a.sliceIndex < b.sliceIndex; });
    double sumArea = 0.0, sumHuArea = 0.0;
    for (const SliceBlood& r : sorted) {
        if (r.pixelCount <= 0)
            continue;
        v.slices.append(r);
        sumArea += r.areaMm2;
        sumHuArea += r.meanHu * r.areaMm2;
        if (v.largest < 0 || r.areaMm2 > v.slices[v.largest].areaMm2)
            v.largest = int(v.slices.size()) - 1;
    }
    if (v.largest < 0)
        return v;
    v.volumeMl = sumArea * stepMm / 1000.0;
    v.meanHu = sumArea > 0.0 ? sumHuArea / sumArea : 0.0;
    const SliceBlood& big = v.slices[v.largest];
    const bool known = big.sliceIndex >= 0 && big.sliceIndex < rows.size();
    v.abc = abcOverTwo(big, known ? rows[big.sliceIndex].pixelSpacingX : 1.0,
                       known ? rows[big.sliceIndex].pixelSpacingY : 1.0, int(v.slices.size()), stepMm);
    return v;
}

} // namespace analysis
