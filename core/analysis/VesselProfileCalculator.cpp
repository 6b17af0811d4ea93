#include "analysis/VesselProfileCalculator.h"

#include "render/FusionVolume.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace render {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Lumen {
    bool valid = false;
    double areaMm2 = 0.0;
    double diameterMm = 0.0;
    bool clipped = false;
    bool calcified = false;
    std::vector<int> members; // row * columns + column
};

Lumen measureLumen(const CrossSectionResult& section, const VesselProfileParams& params)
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

    std::vector<uint8_t> member(size_t(m) * size_t(h), 0);
    std::vector<int> stack{seed};
    member[size_t(seed)] = 1;
    while (!stack.empty()) {
        const int index = stack.back();
        stack.pop_back();
        lumen.members.push_back(index);
        const int c = index % m, r = index / m;
        if (c == 0 || r == 0 || c == m - 1 || r == h - 1)
            lumen.clipped = true;
        const int neighbours[4][2] = {{c - 1, r}, {c + 1, r}, {c, r - 1}, {c, r + 1}};
        for (const auto& n : neighbours) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= m || n[1] >= h)
                continue;
            const int ni = n[1] * m + n[0];
            if (member[size_t(ni)] || !inLumen(ni))
                continue;
            member[size_t(ni)] = 1;
            stack.push_back(ni);
        }
    }
    const double spacing = section.pixelSpacingMm;
    lumen.areaMm2 = double(lumen.members.size()) * spacing * spacing;
    lumen.diameterMm = 2.0 * std::sqrt(lumen.areaMm2 / kPi);
    lumen.valid = true;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (!member[size_t(i)] && values[i] >= params.calciumThresholdHu) {
            lumen.calcified = true;
            break;
        }
    }
    return lumen;
}

} // namespace

VesselProfile VesselProfileCalculator::compute(const FusionVolume& volume,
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
    const CurvedMprResult straight = CurvedMprRenderer::render(
        volume, controlPoints, params.crossSectionSizeMm, params.stepMm, windowCenter, windowWidth,
        0.0, 0.0, 0.0, CurvedMprSlabMode::None, 0.0, false);
    if (straight.image.isNull() || straight.centerline.isEmpty()) {
        profile.error = QStringLiteral("Не удалось построить геометрию кривой");
        return profile;
    }
    profile.curvedMpr = straight;

    const int n = int(straight.centerline.size());
    const double length = straight.curveLengthMm;
    profile.samples.reserve(n);
    for (int j = 0; j < n; ++j) {
        VesselProfileSample sample;
        sample.distanceMm = length / std::max(n - 1, 1) * j;
        const CrossSectionResult section = CurvedMprRenderer::renderCrossSection(
            volume, straight.centerline[j], straight.normals[j], straight.binormals[j],
            params.crossSectionSizeMm, windowCenter, windowWidth);
        if (!section.image.isNull()) {
            const Lumen lumen = measureLumen(section, params);
            if (lumen.valid) {
                sample.valid = true;
                sample.areaMm2 = lumen.areaMm2;
                sample.diameterMm = lumen.diameterMm;
                sample.clipped = lumen.clipped;
                sample.calcified = lumen.calcified;
            }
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
    const FusionVolume& volume, const std::array<double, 3>& center,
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

} // namespace render
