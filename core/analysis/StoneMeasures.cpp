#include "analysis/StoneMeasures.h"

#include "analysis/RunGroups.h"

#include <QMap>
#include <QSet>

#include <algorithm>

#include <climits>
#include <cmath>
#include <vector>

namespace analysis {

namespace {

// Along any direction the extremes of a row's pixels are its leftmost and rightmost ones, so
// those two per row stand for all the others (a few hundred points instead of thousands).
void feretFromRowEnds(const std::vector<QPoint>& ends, double sx, double sy, double* maxFeret, double* width)
{
    *maxFeret = 0.0;
    *width = 0.0;
    if (ends.empty())
        return;
    auto extent = [&](double alphaDeg) {
        const double a = alphaDeg * M_PI / 180.0;
        const double c = std::cos(a), s = std::sin(a);
        double lo = 1e300, hi = -1e300;
        for (const QPoint& p : ends) {
            const double v = p.x() * sx * c + p.y() * sy * s;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        return (hi - lo) + std::abs(sx * c) + std::abs(sy * s);
    };
    double best = -1.0;
    int bestAngle = 0;
    for (int angle = 0; angle < 180; angle += 2) {
        const double e = extent(angle);
        if (e > best) {
            best = e;
            bestAngle = angle;
        }
    }
    *maxFeret = best;
    *width = extent(bestAngle + 90);
}

// The stone pixels of a slice as row spans [x0, x1], row by row and left to right: each region's
// groups at or above threshold of at least the minimum area. One region's runs are disjoint and
// come in that order already; several regions' are merged into one mask (kept per thread) first,
// so that a pixel inside two regions is taken once. Nothing when nothing is loaded.
template <typename Span>
void forEachStoneSpan(const render::RawPixelSampler& sampler, const SliceRegions& regions, double threshold,
                      double sx, double sy, Span span)
{
    if (!sampler.loaded)
        return;
    const int w = sampler.width, h = sampler.height;
    thread_local render::PixelMask region;
    thread_local render::PixelMask taken;
    thread_local RunGroups groups;
    const auto large = [&](const PixelRun& run) { return groups.count[size_t(run.group)] * sx * sy >= kStoneMinGroupMm2; };
    if (regions.size() == 1) {
        region.reset(w, h);
        addRegion(region, regions.first());
        findRunGroups(sampler, region, threshold, 1e300, nullptr, groups);
        for (const PixelRun& run : groups.runs)
            if (large(run))
                span(run.y, run.x0, run.x1);
        return;
    }
    taken.reset(w, h);
    for (const SearchRegion& r : regions) {
        region.reset(w, h);
        addRegion(region, r);
        findRunGroups(sampler, region, threshold, 1e300, nullptr, groups);
        for (const PixelRun& run : groups.runs)
            if (large(run))
                taken.addSpan(run.y, run.x0, run.x1);
    }
    for (int y = taken.y0; y <= taken.y1 && !taken.isEmpty(); ++y) {
        const uint8_t* bits = taken.bits.data() + size_t(y) * size_t(w);
        for (int x = taken.x0; x <= taken.x1; ++x) {
            if (!bits[x])
                continue;
            const int x0 = x;
            while (x + 1 <= taken.x1 && bits[x + 1])
                ++x;
            span(y, x0, x);
        }
    }
}

} // namespace

void StoneSlice::feretDiameters(double sx, double sy, double* maxFeret, double* width) const
{
    *maxFeret = 0.0;
    *width = 0.0;
    if (pixels.isEmpty())
        return;
    int top = pixels.first().y(), bottom = top;
    for (const QPoint& p : pixels) {
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    std::vector<std::pair<int, int>> rowEnds(size_t(bottom - top + 1), {INT_MAX, INT_MIN});
    for (const QPoint& p : pixels) {
        auto& [left, right] = rowEnds[size_t(p.y() - top)];
        left = std::min(left, p.x());
        right = std::max(right, p.x());
    }
    std::vector<QPoint> ends;
    ends.reserve(rowEnds.size() * 2);
    for (size_t r = 0; r < rowEnds.size(); ++r)
        if (rowEnds[r].first <= rowEnds[r].second) {
            ends.emplace_back(rowEnds[r].first, top + int(r));
            ends.emplace_back(rowEnds[r].second, top + int(r));
        }
    feretFromRowEnds(ends, sx, sy, maxFeret, width);
}

StoneSlice stoneOnSlice(const render::RawPixelSampler& sampler, int sliceIndex, const SliceRegions& regions,
                        double threshold, double sx, double sy)
{
    StoneSlice k;
    k.sliceIndex = sliceIndex;
    if (!sampler.loaded || regions.isEmpty())
        return k;
    sx = spacingOr1(sx);
    sy = spacingOr1(sy);
    const int w = sampler.width;
    forEachStoneSpan(sampler, regions, threshold, sx, sy, [&](int y, int x0, int x1) {
        const double* values = sampler.values.data() + size_t(y) * size_t(w);
        for (int x = x0; x <= x1; ++x) {
            k.pixels.append(QPoint(x, y));
            k.values.append(values[x]);
            k.sumHu += values[x];
            k.maxHu = std::max(k.maxHu, values[x]);
        }
    });
    k.areaMm2 = k.pixels.size() * sx * sy;
    return k;
}

StoneSliceSummary stoneSummaryOnSlice(const render::RawPixelSampler& sampler, const db::InstanceRow& row,
                                      int sliceIndex, const SliceRegions& regions, double threshold)
{
    StoneSliceSummary out;
    out.slice.sliceIndex = sliceIndex;
    if (!sampler.loaded || regions.isEmpty())
        return out;
    const double sx = spacingOr1(row.pixelSpacingX), sy = spacingOr1(row.pixelSpacingY);
    // The pixels in the order stoneOnSlice lists them, so that every sum comes out bit for bit
    // the same; each row's first and last pixels stand for it in the Feret diameters.
    thread_local std::vector<QPoint> ends;
    ends.clear();
    const int w = sampler.width;
    double cx = 0.0, cy = 0.0;
    int64_t n = 0;
    forEachStoneSpan(sampler, regions, threshold, sx, sy, [&](int y, int x0, int x1) {
        const double* values = sampler.values.data() + size_t(y) * size_t(w);
        for (int x = x0; x <= x1; ++x) {
            out.slice.pixels.append(QPoint(x, y));
            out.slice.values.append(values[x]);
            out.slice.sumHu += values[x];
            out.slice.maxHu = std::max(out.slice.maxHu, values[x]);
            cx += x + 0.5;
            cy += y + 0.5;
        }
        n += x1 - x0 + 1;
        if (!ends.empty() && ends.back().y() == y) {
            ends.back().setX(x1); // a later span of the same row: the row's right end moves
        } else {
            ends.emplace_back(x0, y);
            ends.emplace_back(x1, y);
        }
    });
    if (n == 0)
        return out;
    out.pixelCount = int(n);
    out.slice.areaMm2 = double(n) * sx * sy;
    feretFromRowEnds(ends, sx, sy, &out.feretMm, &out.widthMm);
    const QPointF centre(cx / double(n), cy / double(n));
    out.skinMm = skinToStoneDistance(sampler, row, centre);
    if (row.hasSpatialInfo) {
        out.patientX = patientXAt(row, centre);
        out.midlineX = bodyMidlineX(sampler, row);
    }
    return out;
}

RegionLevels regionLevels(const render::RawPixelSampler& sampler, const SliceRegions& regions, double threshold)
{
    RegionLevels out;
    if (!sampler.loaded || regions.isEmpty())
        return out;
    thread_local render::PixelMask mask;
    thread_local std::vector<double> below;
    mask.reset(sampler.width, sampler.height);
    for (const SearchRegion& r : regions)
        addRegion(mask, r);
    below.clear();
    double peak = -1e300;
    for (int y = mask.y0; y <= mask.y1 && !mask.isEmpty(); ++y) {
        const uint8_t* bits = mask.bits.data() + size_t(y) * size_t(sampler.width);
        const double* values = sampler.values.data() + size_t(y) * size_t(sampler.width);
        for (int x = mask.x0; x <= mask.x1; ++x) {
            if (!bits[x])
                continue;
            peak = std::max(peak, values[x]);
            if (values[x] < threshold)
                below.push_back(values[x]);
        }
    }
    if (peak > -1e300)
        out.peakHu = peak;
    if (!below.empty()) {
        const auto mid = below.begin() + ptrdiff_t(below.size() / 2);
        std::nth_element(below.begin(), mid, below.end());
        out.backgroundHu = *mid;
    }
    return out;
}

StoneExtent stoneAxialExtent(const QList<StoneProfileSample>& samples, double backgroundHu, double threshold,
                             double stepMm, int reach)
{
    StoneExtent out;
    QMap<int, StoneProfileSample> bySlice;
    for (const StoneProfileSample& s : samples)
        if (s.stone || !std::isnan(s.peakHu))
            bySlice.insert(s.slice, s);
    // The stone's value from its own pixels; the ends go on through neighbouring slices whose
    // outline still holds a value at the threshold (a stone longer than outlined), one after
    // another, so that something bright further off in a borrowed outline does not join.
    int first = -1, last = -1;
    double stone = -1e300;
    for (const StoneProfileSample& s : bySlice)
        if (s.stone) {
            if (first < 0)
                first = s.slice;
            last = s.slice;
            stone = std::max(stone, s.peakHu);
        }
    if (first < 0)
        return out;
    const auto reaches = [&](int slice) {
        const auto it = bySlice.constFind(slice);
        return it != bySlice.cend() && it->peakHu >= threshold;
    };
    while (reaches(first - 1))
        --first;
    while (reaches(last + 1))
        ++last;
    out.slices = last - first + 1;
    out.lengthMm = std::abs(bySlice[last].positionMm - bySlice[first].positionMm) + stepMm;
    // A slab wholly inside the stone, which gives its true value, needs the stone to reach past
    // the slab on both sides.
    if (out.slices < reach + 1 || std::isnan(backgroundHu) || !(stone - backgroundHu > 0.0))
        return out;
    // Each slice shows the share of its slab the stone fills; the shares sum to the stone's
    // extent in steps whatever the slab's thickness. A slice between the ends that could not be
    // read counts whole.
    const auto share = [&](int slice) {
        const auto it = bySlice.constFind(slice);
        if (it == bySlice.cend() || std::isnan(it->peakHu))
            return slice > first && slice < last ? 1.0 : 0.0;
        return std::clamp((it->peakHu - backgroundHu) / (stone - backgroundHu), 0.0, 1.0);
    };
    double shares = 0.0;
    for (int slice = first; slice <= last; ++slice)
        shares += share(slice);
    // Past an end an edge only fades; a share that grows again is something else.
    for (const auto& [end, outward] : {std::pair{first, -1}, std::pair{last, 1}}) {
        double previous = share(end);
        for (int d = 1; d <= reach; ++d) {
            const double next = share(end + outward * d);
            if (next > previous)
                break;
            shares += next;
            previous = next;
        }
    }
    out.lengthMm = shares * stepMm;
    out.sliceLimited = false;
    return out;
}

BodySide bodySide(double patientX, double midlineX)
{
    if (std::isnan(patientX) || std::isnan(midlineX))
        return BodySide::Unknown;
    const double d = patientX - midlineX;
    if (std::abs(d) <= 10.0)
        return BodySide::Midline;
    return d > 0.0 ? BodySide::Left : BodySide::Right;
}

double patientXAt(const db::InstanceRow& row, QPointF point)
{
    if (!row.hasSpatialInfo)
        return std::nan("");
    const double sx = spacingOr1(row.pixelSpacingX), sy = spacingOr1(row.pixelSpacingY);
    return row.imagePositionX + (point.x() - 0.5) * sx * row.orientationRowX
           + (point.y() - 0.5) * sy * row.orientationColX;
}

double bodyMidlineX(const render::RawPixelSampler& sampler, const db::InstanceRow& row)
{
    if (!sampler.loaded || !row.hasSpatialInfo)
        return std::nan("");
    double sx = 0.0, sy = 0.0;
    int64_t n = 0;
    for (int y = 0; y < sampler.height; ++y) {
        const double* values = sampler.values.data() + size_t(y) * size_t(sampler.width);
        for (int x = 0; x < sampler.width; ++x)
            if (values[x] > -300.0) {
                sx += x;
                sy += y;
                ++n;
            }
    }
    if (n == 0)
        return std::nan("");
    return patientXAt(row, QPointF(sx / double(n) + 0.5, sy / double(n) + 0.5));
}

double rayToSkinMm(const render::RawPixelSampler& sampler, double cx, double cy, double dx, double dy, double sx,
                   double sy)
{
    sx = spacingOr1(sx);
    sy = spacingOr1(sy);
    const double h = 0.5 * std::min(sx, sy);
    double t = 0.0, air = 0.0, last = 0.0;
    for (;;) {
        // The centre is in pixel-edge coordinates (a pixel's centre at column + 0.5), so the pixel
        // under a point is the floor of its coordinates; rounding would sample half a pixel ahead.
        const double col = std::floor(cx + t * dx / sx);
        const double row = std::floor(cy + t * dy / sy);
        if (!(col >= 0.0 && row >= 0.0 && col < sampler.width && row < sampler.height))
            return -1.0;
        const double v = sampler.valueAt(int(col), int(row));
        if (v > -300.0) {
            last = t;
            air = 0.0;
        } else {
            air += h;
            if (air >= 3.0)
                return last;
        }
        if (t > 600.0)
            return -1.0;
        t += h;
    }
}

double skinToStoneDistance(const render::RawPixelSampler& sampler, const db::InstanceRow& row, QPointF centre)
{
    if (!row.hasSpatialInfo || !sampler.loaded)
        return -1.0;
    const double b = row.orientationRowY, c = row.orientationColY;
    const double e = std::sqrt(b * b + c * c);
    if (e < 0.7)
        return -1.0;
    const double sx = row.pixelSpacingX, sy = row.pixelSpacingY;
    auto ray = [&](double dx, double dy) { return rayToSkinMm(sampler, centre.x(), centre.y(), dx, dy, sx, sy); };
    const double px = b / e, py = c / e;
    const double l1x = -c / e, l1y = b / e, l2x = c / e, l2y = -b / e;
    const double r1 = ray(l1x, l1y), r2 = ray(l2x, l2y);
    const bool second = r1 < 0.0 || (r2 >= 0.0 && r1 > r2);
    const double lx = second ? l2x : l1x, ly = second ? l2y : l1y;
    const double t0 = ray(px, py);
    const double t90 = second ? r2 : r1;
    const double t45 = ray((px + lx) / std::sqrt(2.0), (py + ly) / std::sqrt(2.0));
    if (t0 < 0.0 || t45 < 0.0 || t90 < 0.0)
        return -1.0;
    return (t0 + t45 + t90) / 3.0;
}

QString stoneTagFor(int outline, const QList<StoneOutline>& outlines, const QVector<double>& positionsMm,
                    const QStringList& catalogueTags)
{
    if (outline < 0 || outline >= outlines.size())
        return {};
    const StoneOutline& self = outlines[outline];
    const QRectF grown = self.box.adjusted(-0.3 * self.box.width(), -0.3 * self.box.height(),
                                           0.3 * self.box.width(), 0.3 * self.box.height());
    auto place = [&](int slice) { return slice >= 0 && slice < positionsMm.size() ? positionsMm[slice] : 0.0; };
    const double z = place(self.slice);
    QSet<QString> used;
    QString candidate;
    double best = 1e300;
    for (int i = 0; i < outlines.size(); ++i) {
        const StoneOutline& o = outlines[i];
        if (i == outline || !o.region || !catalogueTags.contains(o.tag))
            continue;
        used.insert(o.tag);
        const double d = std::abs(place(o.slice) - z);
        if (d <= 30.0 && grown.intersects(o.box) && d < best) {
            best = d;
            candidate = o.tag;
        }
    }
    if (!candidate.isEmpty())
        return candidate;
    for (const QString& tag : catalogueTags)
        if (!used.contains(tag))
            return tag;
    return {};
}

} // namespace analysis
