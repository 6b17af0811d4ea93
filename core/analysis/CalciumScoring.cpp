#include "analysis/CalciumScoring.h"

#include "analysis/RunGroups.h"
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
        out.append({area, g.peakValue, g.pixels, regions[first - 1].tag, {}});
    }
    return out;
}

QList<CoronaryLesion> coronaryLesionScoresOnSlice(const render::RawPixelSampler& sampler, const SliceRegions& regions,
                                                  double pixelArea, double lowerHu)
{
    QList<CoronaryLesion> out;
    if (!sampler.loaded || regions.isEmpty())
        return out;
    thread_local RunGroups groups;
    if (regions.size() == 1) {
        // One outline owns all it holds: no owner map to build.
        thread_local render::PixelMask one;
        one.reset(sampler.width, sampler.height);
        addRegion(one, regions.first());
        findRunGroups(sampler, one, lowerHu, 1e300, nullptr, groups);
    } else {
        const RegionUnion& u = unionOf(sampler, regions);
        findRunGroups(sampler, u.all, lowerHu, 1e300, u.owner.data(), groups);
    }
    std::vector<int> kept(size_t(groups.groups()), -1);
    for (int g = 0; g < groups.groups(); ++g) {
        const double area = groups.count[size_t(g)] * pixelArea;
        if (area < kCalciumMinAreaMm2)
            continue;
        const int first = regions.size() == 1 ? 0 : groups.owner[size_t(g)] - 1;
        kept[size_t(g)] = int(out.size());
        out.append({area, groups.peak[size_t(g)], {}, regions[first].tag, {}});
    }
    for (const PixelRun& run : groups.runs)
        if (const int k = kept[size_t(run.group)]; k >= 0)
            out[k].runs.push_back({run.y, run.x0, run.x1});
    return out;
}

CalciumSlice calciumOnSlice(const db::InstanceRow& row, const SliceRegions& regions, int sliceIndex)
{
    CalciumSlice slice;
    slice.sliceIndex = sliceIndex;
    slice.regionCount = int(regions.size());
    if (regions.isEmpty())
        return slice;
    // One per thread: its frame-sized buffer is reused slice after slice, not mapped and faulted
    // in anew for each.
    thread_local render::RawPixelSampler sampler;
    if (!sampler.load(row.filePath, row.frameIndex)) {
        slice.readable = false;
        return slice;
    }
    slice.lesions = coronaryLesionScoresOnSlice(sampler, regions, pixelAreaMm2(row));
    return slice;
}

double agatstonSliceWeight(double stepMm) { return stepMm > 0.0 ? stepMm / kAgatstonSliceMm : 1.0; }

namespace {

// Whether two pieces share a pixel; runs come row by row, left to right.
bool overlap(const std::vector<LesionRun>& a, const std::vector<LesionRun>& b)
{
    size_t j = 0;
    for (const LesionRun& r : a) {
        while (j < b.size() && b[j].y < r.y)
            ++j;
        for (size_t k = j; k < b.size() && b[k].y == r.y; ++k)
            if (std::max(r.x0, b[k].x0) <= std::min(r.x1, b[k].x1))
                return true;
    }
    return false;
}

int root(std::vector<int>& parent, int i)
{
    while (parent[size_t(i)] != i)
        i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
    return i;
}

} // namespace

CalciumScore sumCalcium(const QList<CalciumSlice>& slices, double stepMm)
{
    CalciumScore s;
    s.stepMm = stepMm;
    s.weight = agatstonSliceWeight(stepMm);
    std::vector<const CoronaryLesion*> pieces;
    QMap<int, std::vector<int>> bySlice; // series index → its pieces
    for (const CalciumSlice& slice : slices) {
        s.regionCount += slice.regionCount;
        for (const CoronaryLesion& lesion : slice.lesions) {
            const double score = radiocalc::coronaryCalciumLesionScore(lesion.areaMm2, lesion.maxHu);
            if (score <= 0.0)
                continue;
            s.score[lesion.tag] += score * s.weight;
            s.total += score * s.weight;
            if (slice.sliceIndex >= 0)
                bySlice[slice.sliceIndex].push_back(int(pieces.size()));
            pieces.push_back(&lesion);
        }
    }
    std::vector<int> parent(pieces.size());
    for (size_t i = 0; i < parent.size(); ++i)
        parent[i] = int(i);
    for (auto it = bySlice.cbegin(); it != bySlice.cend(); ++it) {
        const auto next = bySlice.constFind(it.key() + 1);
        if (next == bySlice.cend())
            continue;
        for (int a : it.value())
            for (int b : next.value()) {
                const CoronaryLesion& la = *pieces[size_t(a)];
                const CoronaryLesion& lb = *pieces[size_t(b)];
                if (la.tag == lb.tag && overlap(la.runs, lb.runs))
                    parent[size_t(root(parent, a))] = root(parent, b);
            }
    }
    for (size_t i = 0; i < pieces.size(); ++i)
        if (root(parent, int(i)) == int(i)) {
            s.count[pieces[i]->tag] += 1;
            s.lesionCount += 1;
        }
    return s;
}

} // namespace analysis
