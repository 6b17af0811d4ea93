#include "analysis/CalciumScoring.h"

#include "calc/CardiacCalc.h"

#include <algorithm>

namespace analysis {

QList<CoronaryLesion> coronaryLesionsOnSlice(const render::RawPixelSampler& sampler, const SliceRegions& regions,
                                             double pixelArea, double lowerHu)
{
    QList<CoronaryLesion> out;
    if (!sampler.loaded || regions.isEmpty())
        return out;
    // Which outline each pixel belongs to first; 0 is outside every outline.
    std::vector<uint16_t> owner(size_t(sampler.width) * size_t(sampler.height), 0);
    render::PixelMask all(sampler.width, sampler.height);
    for (int r = 0; r < regions.size() && r < 0xFFFF; ++r) {
        render::PixelMask one(sampler.width, sampler.height);
        addRegion(one, regions[r]);
        if (one.isEmpty())
            continue;
        for (int y = one.y0; y <= one.y1; ++y) {
            const size_t row = size_t(y) * size_t(one.width);
            for (int x = one.x0; x <= one.x1; ++x) {
                if (one.bits[row + size_t(x)] && !owner[row + size_t(x)]) {
                    owner[row + size_t(x)] = uint16_t(r + 1);
                    all.bits[row + size_t(x)] = 1;
                }
            }
        }
        if (all.isEmpty()) {
            all.x0 = one.x0;
            all.x1 = one.x1;
            all.y0 = one.y0;
            all.y1 = one.y1;
        } else {
            all.x0 = std::min(all.x0, one.x0);
            all.x1 = std::max(all.x1, one.x1);
            all.y0 = std::min(all.y0, one.y0);
            all.y1 = std::max(all.y1, one.y1);
        }
    }
    const QList<render::CalciumLesion> groups = sampler.findCalciumLesionsInMask(all, lowerHu, 1e300);
    for (const render::CalciumLesion& g : groups) {
        const double area = g.pixelCount * pixelArea;
        if (area < kCalciumMinAreaMm2)
            continue;
        int first = 0xFFFF;
        for (const QPoint& p : g.pixels)
            first = std::min<int>(first, owner[size_t(p.y()) * size_t(sampler.width) + size_t(p.x())]);
        out.append({area, g.peakValue, g.pixels, regions[first - 1].tag});
    }
    return out;
}

CalciumSlice calciumOnSlice(const db::InstanceRow& row, const SliceRegions& regions)
{
    CalciumSlice slice;
    slice.regionCount = int(regions.size());
    if (regions.isEmpty())
        return slice;
    render::RawPixelSampler sampler;
    if (!sampler.load(row.filePath, row.frameIndex)) {
        slice.readable = false;
        return slice;
    }
    slice.lesions = coronaryLesionsOnSlice(sampler, regions, pixelAreaMm2(row));
    return slice;
}

double agatstonSliceWeight(double stepMm) { return stepMm > 0.0 ? stepMm / kAgatstonSliceMm : 1.0; }

CalciumScore sumCalcium(const QList<CalciumSlice>& slices, double stepMm)
{
    CalciumScore s;
    s.stepMm = stepMm;
    s.weight = agatstonSliceWeight(stepMm);
    for (const CalciumSlice& slice : slices) {
        s.regionCount += slice.regionCount;
        for (const CoronaryLesion& lesion : slice.lesions) {
            const double score = core::coronaryCalciumLesionScore(lesion.areaMm2, lesion.maxHu);
            if (score <= 0.0)
                continue;
            s.score[lesion.tag] += score * s.weight;
            s.count[lesion.tag] += 1;
            s.lesionCount += 1;
            s.total += score * s.weight;
        }
    }
    return s;
}

} // namespace analysis
