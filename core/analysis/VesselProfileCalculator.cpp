#include "analysis/VesselProfileCalculator.h"

#include "render/FusionVolume.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace analysis {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The wall that can hold calcium: pixels this close to the lumen. Farther out lie the spine and
// other organs, whatever their density.
constexpr double kWallRingMm = 2.0;
// Calcium must exceed the lumen's edge by this much: the rim between lumen and wall is blurred
// contrast, not calcium.
constexpr double kCalciumMarginHu = 50.0;
// Where the wall's own value is read for a half-maximum edge: beyond the blurred rim.
constexpr double kWallFromMm = 1.0;
constexpr double kWallToMm = 3.0;
// How far past the half-maximum edge a blurred lumen still brightens the wall.
constexpr double kRimMm = 1.5;
// Automatic section size: probed with this side every few samples, then twice the widest lumen.
constexpr double kProbeSizeMm = 100.0;
constexpr int kProbeStride = 5;
constexpr double kSmallestSizedMm = 20.0;

struct Lumen {
    bool valid = false;
    double level = std::numeric_limits<double>::quiet_NaN(); // median of the lumen's pixels
    double areaMm2 = 0.0;
    double diameterMm = 0.0;
    bool clipped = false;
    bool calcified = false;
    std::vector<int> members; // row * columns + column
};

struct Region {
    std::vector<int> members;
    std::vector<uint8_t> mask;
    bool clipped = false;
};

// 4-connected flood fill from a seed over lo <= value <= hi.
Region grow(const QList<float>& values, int m, int h, int seed, double lo, double hi)
{
    Region region;
    region.mask.assign(size_t(m) * size_t(h), 0);
    auto inRange = [&](int index) { return lo <= values[index] && values[index] <= hi; };
    if (!inRange(seed))
        return region;
    std::vector<int> stack{seed};
    region.mask[size_t(seed)] = 1;
    while (!stack.empty()) {
        const int index = stack.back();
        stack.pop_back();
        region.members.push_back(index);
        const int c = index % m, r = index / m;
        if (c == 0 || r == 0 || c == m - 1 || r == h - 1)
            region.clipped = true;
        const int neighbours[4][2] = {{c - 1, r}, {c + 1, r}, {c, r - 1}, {c, r + 1}};
        for (const auto& n : neighbours) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= m || n[1] >= h)
                continue;
            const int ni = n[1] * m + n[0];
            if (region.mask[size_t(ni)] || !inRange(ni))
                continue;
            region.mask[size_t(ni)] = 1;
            stack.push_back(ni);
        }
    }
    return region;
}

// Squared distance in mm² from each pixel to the region, for pixels within maxMm of it (0 for
// members, infinity beyond): discs stamped around the region's edge pixels.
std::vector<float> distanceAround(const Region& region, int m, int h, double spacing, double maxMm)
{
    std::vector<float> d2(size_t(m) * size_t(h), std::numeric_limits<float>::infinity());
    const int reach = int(std::ceil(maxMm / spacing));
    const double limit = maxMm * maxMm;
    std::vector<std::array<int, 3>> disc; // dx, dy, squared distance in pixels
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if ((dx != 0 || dy != 0) && (dx * dx + dy * dy) * spacing * spacing <= limit)
                disc.push_back({dx, dy, dx * dx + dy * dy});
    auto member = [&](int c, int r) { return c >= 0 && r >= 0 && c < m && r < h && region.mask[size_t(r * m + c)]; };
    for (int index : region.members) {
        d2[size_t(index)] = 0.0f;
        const int c = index % m, r = index / m;
        if (member(c - 1, r) && member(c + 1, r) && member(c, r - 1) && member(c, r + 1))
            continue; // inside: its neighbours' discs cover more
        for (const auto& o : disc) {
            const int x = c + o[0], y = r + o[1];
            if (x < 0 || y < 0 || x >= m || y >= h)
                continue;
            float& v = d2[size_t(y * m + x)];
            v = std::min(v, float(o[2] * spacing * spacing));
        }
    }
    return d2;
}

double median(std::vector<float> list)
{
    const auto middle = list.begin() + std::ptrdiff_t(list.size() / 2);
    std::nth_element(list.begin(), middle, list.end());
    return *middle;
}

// vesselLevel, when known, is the contrast's value in the vessel as a whole: a narrowed lumen's
// own pixels, all partly wall, never reach it.
Lumen measureLumen(const CrossSectionResult& section, const VesselProfileParams& params,
                   double vesselLevel = std::numeric_limits<double>::quiet_NaN())
{
    Lumen lumen;
    const int m = section.imageWidth, h = section.imageHeight;
    if (m <= 0 || h <= 0 || section.values.size() != qsizetype(m) * h)
        return lumen;
    const QList<float>& values = section.values;
    auto inLumen = [&](int index) {
        const double v = values[index];
        return params.lumenMinHu <= v && v <= params.lumenMaxHu;
    };

    const int c0 = m / 2, r0 = h / 2;
    int seed = -1;
    for (int r = 0; r <= 3 && seed < 0; ++r) {
        for (int dy = -r; dy <= r && seed < 0; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                const int c = c0 + dx, y = r0 + dy;
                if (c < 0 || y < 0 || c >= m || y >= h)
                    continue;
                if (inLumen(y * m + c)) {
                    seed = y * m + c;
                    break;
                }
            }
        }
    }
    if (seed < 0)
        return lumen;

    const double spacing = section.pixelSpacingMm;
    Region region = grow(values, m, h, seed, params.lumenMinHu, params.lumenMaxHu);
    double edge = params.lumenMinHu;
    double lumenLevel = 0.0, wallLevel = 0.0;
    bool partial = false;
    if (params.lumenEdgeAtHalfMaximum) {
        const std::vector<float> d2 = distanceAround(region, m, h, spacing, kWallToMm);
        std::vector<float> inside, wall;
        for (int index : region.members)
            inside.push_back(values[index]);
        for (size_t i = 0; i < d2.size(); ++i)
            if (d2[i] > kWallFromMm * kWallFromMm && d2[i] <= kWallToMm * kWallToMm && values[qsizetype(i)] < params.lumenMinHu)
                wall.push_back(values[qsizetype(i)]);
        // Too few wall pixels (a lumen filling its section) leave the given edge.
        lumenLevel = median(inside);
        lumen.level = lumenLevel;
        if (vesselLevel > lumenLevel)
            lumenLevel = vesselLevel;
        if (wall.size() >= 8 && lumenLevel > median(wall)) {
            wallLevel = median(wall);
            edge = (lumenLevel + wallLevel) / 2.0;
            int start = values[seed] >= edge ? seed : -1;
            for (size_t i = 0; start < 0 && i < region.members.size(); ++i)
                if (values[region.members[i]] >= edge)
                    start = region.members[i];
            if (start >= 0) {
                region = grow(values, m, h, start, edge, params.lumenMaxHu);
                partial = true;
            } else {
                edge = params.lumenMinHu;
            }
        }
    }

    lumen.members = region.members;
    lumen.clipped = region.clipped;
    lumen.areaMm2 = double(lumen.members.size()) * spacing * spacing;
    if (partial) {
        // Each pixel of the lumen and of its blurred rim counts by how far its value lies from the
        // wall's towards the lumen's: a lumen of two voxels across is then measured as well as a
        // wide one, where counting the pixels past the edge would add or lose a whole rim.
        const std::vector<float> rim = distanceAround(region, m, h, spacing, kRimMm);
        double filled = 0.0;
        for (size_t i = 0; i < rim.size(); ++i)
            if (rim[i] <= kRimMm * kRimMm)
                filled += std::clamp((values[qsizetype(i)] - wallLevel) / (lumenLevel - wallLevel), 0.0, 1.0);
        lumen.areaMm2 = filled * spacing * spacing;
    }
    lumen.diameterMm = 2.0 * std::sqrt(lumen.areaMm2 / kPi);
    lumen.valid = true;
    const double calcium = std::max(params.calciumThresholdHu, edge + kCalciumMarginHu);
    const std::vector<float> d2 = distanceAround(region, m, h, spacing, kWallRingMm);
    for (size_t i = 0; i < d2.size(); ++i) {
        if (!region.mask[i] && d2[i] <= kWallRingMm * kWallRingMm && values[qsizetype(i)] >= calcium) {
            lumen.calcified = true;
            break;
        }
    }
    return lumen;
}

Lumen measureSample(const render::FusionVolume& volume, const CurvedMprResult& straight, int j, double size,
                    double windowCenter, double windowWidth, const VesselProfileParams& params)
{
    const CrossSectionResult section = CurvedMprRenderer::renderCrossSection(
        volume, straight.centerline[j], straight.normals[j], straight.binormals[j], size, windowCenter, windowWidth);
    return section.image.isNull() ? Lumen() : measureLumen(section, params);
}

// Twice the widest unclipped lumen of every few sections cut with a generous side.
double sizedFromVessel(const render::FusionVolume& volume, const CurvedMprResult& straight, double windowCenter,
                       double windowWidth, const VesselProfileParams& params)
{
    double widest = 0.0;
    for (int j = 0; j < straight.centerline.size(); j += kProbeStride) {
        const Lumen lumen = measureSample(volume, straight, j, kProbeSizeMm, windowCenter, windowWidth, params);
        if (lumen.valid && !lumen.clipped)
            widest = std::max(widest, lumen.diameterMm);
    }
    if (widest <= 0.0)
        return kProbeSizeMm;
    return std::clamp(std::ceil(2.0 * widest), kSmallestSizedMm, kProbeSizeMm);
}

} // namespace

VesselProfile VesselProfileCalculator::compute(const render::FusionVolume& volume,
                                               const QList<std::array<double, 3>>& controlPoints,
                                               double windowCenter, double windowWidth,
                                               const VesselProfileParams& params)
{
    VesselProfile profile;
    if (!volume.isValid()) {
        profile.error = QStringLiteral("Объём не построен");
        return profile;
    }
    if (controlPoints.size() < 2) {
        profile.error = QStringLiteral("Нужно минимум 2 точки кривой");
        return profile;
    }
    auto straighten = [&](double width) {
        return CurvedMprRenderer::render(volume, controlPoints, width, params.stepMm, windowCenter, windowWidth, 0.0,
                                         0.0, 0.0, CurvedMprSlabMode::None, 0.0, false);
    };
    const bool sized = params.crossSectionSizeMm <= 0.0;
    double size = sized ? kSmallestSizedMm : params.crossSectionSizeMm;
    CurvedMprResult straight = straighten(size);
    if (straight.image.isNull() || straight.centerline.isEmpty()) {
        profile.error = QStringLiteral("Не удалось построить геометрию кривой");
        return profile;
    }
    // The frames along the curve do not depend on the width, so the probe reuses them.
    if (sized) {
        size = sizedFromVessel(volume, straight, windowCenter, windowWidth, params);
        if (size != kSmallestSizedMm)
            straight = straighten(size);
    }
    profile.curvedMpr = straight;
    profile.crossSectionSizeMm = size;

    const int n = int(straight.centerline.size());
    const double length = straight.curveLengthMm;
    std::vector<CrossSectionResult> sections(size_t(std::max(n, 0)));
    std::vector<float> levels;
    for (int j = 0; j < n; ++j) {
        sections[size_t(j)] = CurvedMprRenderer::renderCrossSection(volume, straight.centerline[j], straight.normals[j],
                                                                    straight.binormals[j], size, windowCenter,
                                                                    windowWidth);
        if (params.lumenEdgeAtHalfMaximum && !sections[size_t(j)].image.isNull()) {
            const Lumen first = measureLumen(sections[size_t(j)], params);
            if (first.valid && !first.clipped && std::isfinite(first.level))
                levels.push_back(float(first.level));
        }
    }
    // Most of a vessel is not narrowed: its lumen's usual value is the contrast's own.
    const double vesselLevel = levels.empty() ? std::numeric_limits<double>::quiet_NaN() : median(levels);
    profile.samples.reserve(n);
    for (int j = 0; j < n; ++j) {
        VesselProfileSample sample;
        sample.distanceMm = length / std::max(n - 1, 1) * j;
        const CrossSectionResult& section = sections[size_t(j)];
        const Lumen lumen = section.image.isNull() ? Lumen() : measureLumen(section, params, vesselLevel);
        if (lumen.valid) {
            sample.valid = true;
            sample.areaMm2 = lumen.areaMm2;
            sample.diameterMm = lumen.diameterMm;
            sample.clipped = lumen.clipped;
            sample.calcified = lumen.calcified;
        }
        if (sample.clipped)
            ++profile.clippedCount;
        profile.samples.append(sample);
    }

    double diameterSum = 0.0, areaSum = 0.0;
    int referenceCount = 0;
    for (const VesselProfileSample& s : profile.samples) {
        if (!s.valid || s.clipped)
            continue;
        if (s.distanceMm <= params.referenceLengthMm || s.distanceMm >= length - params.referenceLengthMm) {
            diameterSum += s.diameterMm;
            areaSum += s.areaMm2;
            ++referenceCount;
        }
    }
    if (referenceCount > 0) {
        profile.referenceDiameterMm = diameterSum / referenceCount;
        profile.referenceAreaMm2 = areaSum / referenceCount;
    }

    // Clipped samples underestimate the lumen; they count for the minimum only when nothing else does.
    auto findMinimum = [&](bool unclippedOnly) {
        bool any = false;
        for (const VesselProfileSample& s : profile.samples) {
            if (!s.valid || (unclippedOnly && s.clipped))
                continue;
            if (!any || s.diameterMm < profile.minDiameterMm) {
                profile.minDiameterMm = s.diameterMm;
                profile.minDiameterAtMm = s.distanceMm;
            }
            if (!any || s.areaMm2 < profile.minAreaMm2)
                profile.minAreaMm2 = s.areaMm2;
            any = true;
        }
        return any;
    };
    if (!findMinimum(true) && !findMinimum(false)) {
        profile.referenceDiameterMm = 0.0;
        profile.referenceAreaMm2 = 0.0;
        profile.error = QStringLiteral("Не удалось определить просвет ни в одной точке кривой — проверьте диапазон HU просвета или ход кривой (возможно, она проходит мимо сосуда).");
        return profile;
    }

    if (profile.referenceDiameterMm > 0.0)
        profile.diameterStenosisPercent
            = std::clamp((1.0 - profile.minDiameterMm / profile.referenceDiameterMm) * 100.0, 0.0, 100.0);
    if (profile.referenceAreaMm2 > 0.0)
        profile.areaStenosisPercent
            = std::clamp((1.0 - profile.minAreaMm2 / profile.referenceAreaMm2) * 100.0, 0.0, 100.0);
    return profile;
}

VesselCrossSection VesselProfileCalculator::measureCrossSection(
    const render::FusionVolume& volume, const std::array<double, 3>& center,
    const std::array<double, 3>& lateralAxis, const std::array<double, 3>& depthAxis,
    double windowCenter, double windowWidth, const VesselProfileParams& params)
{
    VesselCrossSection out;
    const CrossSectionResult section = CurvedMprRenderer::renderCrossSection(
        volume, center, lateralAxis, depthAxis, params.crossSectionSizeMm, windowCenter, windowWidth);
    if (section.image.isNull())
        return out;
    const Lumen lumen = measureLumen(section, params);
    if (!lumen.valid || lumen.members.empty())
        return out;

    const int m = section.imageWidth;
    double largest = 0.0, smallest = std::numeric_limits<double>::max();
    for (int step = 0; step < 90; ++step) {
        const double theta = step * 2.0 * kPi / 180.0;
        const double cs = std::cos(theta), sn = std::sin(theta);
        double lo = std::numeric_limits<double>::max(), hi = -std::numeric_limits<double>::max();
        for (int index : lumen.members) {
            const double projection = (index % m) * cs + (index / m) * sn;
            lo = std::min(lo, projection);
            hi = std::max(hi, projection);
        }
        const double extent = (hi - lo + 1.0) * section.pixelSpacingMm;
        largest = std::max(largest, extent);
        smallest = std::min(smallest, extent);
    }
    out.found = true;
    out.areaMm2 = lumen.areaMm2;
    out.diameterMm = lumen.diameterMm;
    out.maxCaliperMm = largest;
    out.minCaliperMm = smallest;
    out.clipped = lumen.clipped;
    return out;
}

} // namespace analysis
