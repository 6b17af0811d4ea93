#include "analysis/CalciumScoring.h"

#include "calc/CardiacCalc.h"

#include <algorithm>

namespace analysis {

namespace {

// The union of the slice's regions and, per pixel, the first region (1-based, panel order) that
// holds it; built span by span into buffers kept per thread and cleared over their box.
struct RegionUnion {
    render::PixelMask all;
    std::vector<uint16_t> owner;
};

RegionUnion& unionOf(const render::RawPixelSampler& sampler, const SliceRegions& regions)
{
    thread_local RegionUnion u;
    const int w = sampler.width, h = sampler.height;
    if (u.all.width != w || u.all.height != h || u.owner.size() != size_t(w) * size_t(h))
        u.owner.assign(size_t(w) * size_t(h), 0);
    else if (!u.all.isEmpty())
        for (int y = u.all.y0; y <= u.all.y1; ++y)
            std::fill_n(u.owner.begin() + ptrdiff_t(size_t(y) * size_t(w) + size_t(u.all.x0)),
                        u.all.x1 - u.all.x0 + 1, uint16_t(0));
    u.all.reset(w, h);
    thread_local render::PixelMask one;
    for (int r = 0; r < regions.size() && r < 0xFFFF; ++r) {
        one.reset(w, h);
        addRegion(one, regions[r]);
        if (one.isEmpty())
            continue;
        for (int y = one.y0; y <= one.y1; ++y) {
            const size_t row = size_t(y) * size_t(w);
            const uint8_t* bits = one.bits.data() + row;
            uint16_t* owner = u.owner.data() + row;
            int first = -1;
            for (int x = one.x0; x <= one.x1 + 1; ++x) {
                const bool fresh = x <= one.x1 && bits[x] && !owner[x];
                if (fresh) {
                    owner[x] = uint16_t(r + 1);
                    if (first < 0)
                        first = x;
                } else if (first >= 0) {
                    u.all.addSpan(y, first, x - 1);
                    first = -1;
                }
            }
        }
    }
    return u;
}

} // namespace

QList<CoronaryLesion> coronaryLesionsOnSlice(const render::RawPixelSampler& sampler, const SliceRegions& regions,
                                             double pixelArea, double lowerHu)
{
    QList<CoronaryLesion> out;
    if (!sampler.loaded || regions.isEmpty())
        return out;
    const RegionUnion& u = unionOf(sampler, regions);
    const QList<render::CalciumLesion> groups = sampler.findCalciumLesionsInMask(u.all, lowerHu, 1e300);
    for (const render::CalciumLesion& g : groups) {
        const double area = g.pixelCount * pixelArea;
        if (area < kCalciumMinAreaMm2)
            continue;
        int first = 0xFFFF;
        for (const QPoint& p : g.pixels)
            first = std::min<int>(first, u.owner[size_t(p.y()) * size_t(sampler.width) + size_t(p.x())]);
        out.append({area, g.peakValue, g.pixels, regions[first - 1].tag});
    }
    return out;
}

QList<CoronaryLesion> coronaryLesionScoresOnSlice(const render::RawPixelSampler& sampler, const SliceRegions& regions,
                                                  double pixelArea, double lowerHu)
{
    QList<CoronaryLesion> out;
    if (!sampler.loaded || regions.isEmpty())
        return out;
    const RegionUnion& u = unionOf(sampler, regions);
    thread_local render::GroupLabels labels;
    sampler.labelGroupsInMask(u.all, lowerHu, 1e300, labels);
    if (labels.groups() == 0)
        return out;
    thread_local std::vector<uint16_t> first;
    first.assign(size_t(labels.groups()), 0xFFFF);
    for (int y = 0; y < labels.height; ++y) {
        const int32_t* row = labels.label.data() + size_t(y) * size_t(labels.width);
        const uint16_t* owner = u.owner.data() + size_t(labels.y0 + y) * size_t(sampler.width) + size_t(labels.x0);
        for (int x = 0; x < labels.width; ++x)
            if (row[x] > 0)
                first[size_t(row[x] - 1)] = std::min(first[size_t(row[x] - 1)], owner[x]);
    }
    for (int g = 0; g < labels.groups(); ++g) {
        const double area = labels.count[size_t(g)] * pixelArea;
        if (area < kCalciumMinAreaMm2)
            continue;
        out.append({area, labels.peak[size_t(g)], {}, regions[first[size_t(g)] - 1].tag});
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
    slice.lesions = coronaryLesionScoresOnSlice(sampler, regions, pixelAreaMm2(row));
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
