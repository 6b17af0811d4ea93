#include "StenosedVessel.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace fixtures {

namespace {

using Vec = std::array<double, 3>;
constexpr double kPi = 3.14159265358979323846;

Vec add(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec scale(const Vec& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec unit(const Vec& a) { return scale(a, 1.0 / std::sqrt(dot(a, a))); }

struct Box {
    Vec low{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
            std::numeric_limits<double>::max()};
    Vec high{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
             -std::numeric_limits<double>::max()};
    void include(const Vec& p, double margin)
    {
        for (size_t a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], p[a] - margin);
            high[a] = std::max(high[a], p[a] + margin);
        }
    }
};

// Blends `value` into every voxel by the fraction of it inside the shape (negative distance).
// Voxels far from the surface are taken whole; those near it are supersampled 4 × 4 × 4.
void paint(render::FusionVolume& v, const Box& bounds, const std::function<double(const Vec&)>& distance,
           float value)
{
    const auto& g = v.geometry;
    int first[3], last[3];
    const int size[3] = {g.width, g.height, g.depth};
    for (int a = 0; a < 3; ++a) {
        first[a] = std::max(0, int(std::floor((bounds.low[size_t(a)] - g.origin[a]) / g.spacing[a])));
        last[a] = std::min(size[a] - 1, int(std::ceil((bounds.high[size_t(a)] - g.origin[a]) / g.spacing[a])));
    }
    const double halfDiagonal
        = 0.5 * std::sqrt(g.spacing[0] * g.spacing[0] + g.spacing[1] * g.spacing[1] + g.spacing[2] * g.spacing[2]);
    for (int z = first[2]; z <= last[2]; ++z) {
        for (int y = first[1]; y <= last[1]; ++y) {
            for (int x = first[0]; x <= last[0]; ++x) {
                const Vec c{g.origin[0] + x * g.spacing[0], g.origin[1] + y * g.spacing[1],
                            g.origin[2] + z * g.spacing[2]};
                const double d = distance(c);
                if (d > halfDiagonal)
                    continue;
                double fraction = 1.0;
                if (d > -halfDiagonal) {
                    int inside = 0;
                    for (int k = 0; k < 64; ++k) {
                        const Vec offset{((k % 4) + 0.5) / 4.0 - 0.5, ((k / 4 % 4) + 0.5) / 4.0 - 0.5,
                                         ((k / 16) + 0.5) / 4.0 - 0.5};
                        const Vec p{c[0] + offset[0] * g.spacing[0], c[1] + offset[1] * g.spacing[1],
                                    c[2] + offset[2] * g.spacing[2]};
                        inside += distance(p) <= 0.0;
                    }
                    fraction = inside / 64.0;
                }
                float& voxel = v.voxels[size_t(x) + size_t(g.width) * (size_t(y) + size_t(g.height) * size_t(z))];
                voxel = float(voxel * (1.0 - fraction) + value * fraction);
            }
        }
    }
}

} // namespace

Vec StenosedVessel::pointAt(double s) const
{
    const double theta = (s - plan.lengthMm / 2.0) / plan.bendRadiusMm;
    return add(arcCentre, add(scale(toMiddle, plan.bendRadiusMm * std::cos(theta)),
                              scale(along, plan.bendRadiusMm * std::sin(theta))));
}

Vec StenosedVessel::directionAt(double s) const
{
    const double theta = (s - plan.lengthMm / 2.0) / plan.bendRadiusMm;
    return add(scale(toMiddle, -std::sin(theta)), scale(along, std::cos(theta)));
}

double StenosedVessel::diameterAt(double s) const
{
    const double offset = std::abs(s - plan.narrowAtMm);
    const double plateau = plan.narrowPlateauMm / 2.0, outer = plan.narrowLengthMm / 2.0;
    double narrowing = 0.0; // 1 in the plateau, 0 outside
    if (offset <= plateau)
        narrowing = 1.0;
    else if (offset < outer)
        narrowing = 0.5 * (1.0 + std::cos((offset - plateau) / (outer - plateau) * kPi));
    return plan.diameterMm * (1.0 - (1.0 - plan.narrowFraction) * narrowing);
}

double StenosedVessel::arcLengthOf(const Vec& p, double* offAxisMm) const
{
    const Vec q = sub(p, arcCentre);
    const double a1 = dot(q, toMiddle), a2 = dot(q, along), a3 = dot(q, boneSide);
    if (offAxisMm)
        *offAxisMm = std::hypot(std::hypot(a1, a2) - plan.bendRadiusMm, a3);
    return std::atan2(a2, a1) * plan.bendRadiusMm + plan.lengthMm / 2.0;
}

QList<Vec> StenosedVessel::centreline(double from, double to, double step) const
{
    QList<Vec> points;
    const int n = int(std::lround((to - from) / step));
    for (int i = 0; i <= n; ++i)
        points.append(pointAt(from + (to - from) * i / std::max(n, 1)));
    return points;
}

StenosedVessel stenosedVessel(const StenosedVesselPlan& plan)
{
    StenosedVessel vessel;
    vessel.plan = plan;
    const double tilt = plan.tiltFromZDeg * kPi / 180.0, azimuth = 30.0 * kPi / 180.0;
    vessel.along = {std::sin(tilt) * std::cos(azimuth), std::sin(tilt) * std::sin(azimuth), std::cos(tilt)};
    vessel.toMiddle = unit(cross(vessel.along, {0.2, 0.4, 1.0}));
    vessel.boneSide = unit(cross(vessel.toMiddle, vessel.along));
    const Vec middle{12.0, -18.0, 140.0};
    vessel.arcCentre = sub(middle, scale(vessel.toMiddle, plan.bendRadiusMm));

    const double radius = plan.diameterMm / 2.0;
    Box tube;
    for (double s = 0.0; s <= plan.lengthMm; s += 1.0)
        tube.include(vessel.pointAt(s), radius + 2.0);
    const Vec boneHalf{16.0, 20.0, 12.0}; // along toMiddle, along, boneSide
    const Vec boneCentre = add(middle, scale(vessel.boneSide, radius + plan.boneGapMm + boneHalf[2]));
    Box bone;
    for (int corner = 0; corner < 8; ++corner) {
        const Vec c = add(boneCentre, add(scale(vessel.toMiddle, (corner & 1 ? 1 : -1) * boneHalf[0]),
                                          add(scale(vessel.along, (corner & 2 ? 1 : -1) * boneHalf[1]),
                                              scale(vessel.boneSide, (corner & 4 ? 1 : -1) * boneHalf[2]))));
        bone.include(c, 2.0);
    }
    Box all = tube;
    if (plan.bone) {
        all.include(bone.low, 0.0);
        all.include(bone.high, 0.0);
    }
    all.include(all.low, 10.0);
    all.include(all.high, 10.0);

    auto& g = vessel.volume.geometry;
    for (int a = 0; a < 3; ++a) {
        g.origin[a] = all.low[size_t(a)];
        g.spacing[a] = plan.spacing[size_t(a)];
    }
    g.width = int(std::ceil((all.high[0] - all.low[0]) / plan.spacing[0])) + 1;
    g.height = int(std::ceil((all.high[1] - all.low[1]) / plan.spacing[1])) + 1;
    g.depth = int(std::ceil((all.high[2] - all.low[2]) / plan.spacing[2])) + 1;
    vessel.volume.voxels.assign(size_t(g.width) * size_t(g.height) * size_t(g.depth), plan.tissueHu);

    const StenosedVessel& v = vessel;
    paint(vessel.volume, tube,
          [&v, &plan](const Vec& p) {
              const Vec q = sub(p, v.arcCentre);
              const double a1 = dot(q, v.toMiddle), a2 = dot(q, v.along), a3 = dot(q, v.boneSide);
              const double s = std::atan2(a2, a1) * plan.bendRadiusMm + plan.lengthMm / 2.0;
              const double sc = std::clamp(s, 0.0, plan.lengthMm);
              const double radial = std::hypot(std::hypot(a1, a2) - plan.bendRadiusMm, a3) - v.diameterAt(sc) / 2.0;
              return std::max({radial, -s, s - plan.lengthMm});
          },
          plan.lumenHu);
    if (plan.bone) {
        paint(vessel.volume, bone,
              [&v, boneCentre, boneHalf](const Vec& p) {
                  const Vec q = sub(p, boneCentre);
                  return std::max({std::abs(dot(q, v.toMiddle)) - boneHalf[0], std::abs(dot(q, v.along)) - boneHalf[1],
                                   std::abs(dot(q, v.boneSide)) - boneHalf[2]});
              },
              plan.boneHu);
    }
    if (plan.calciumAtMm >= 0.0) {
        // In the wall on the side away from the bone, reaching just into the lumen's edge.
        const Vec centre = add(vessel.pointAt(plan.calciumAtMm),
                               scale(vessel.boneSide, -(vessel.diameterAt(plan.calciumAtMm) / 2.0 + 0.5)));
        Box ball;
        ball.include(centre, plan.calciumRadiusMm + 2.0);
        const double r = plan.calciumRadiusMm;
        paint(vessel.volume, ball,
              [centre, r](const Vec& p) { return std::sqrt(dot(sub(p, centre), sub(p, centre))) - r; },
              plan.calciumHu);
    }
    const auto [lo, hi] = std::minmax_element(vessel.volume.voxels.begin(), vessel.volume.voxels.end());
    vessel.volume.minValue = *lo;
    vessel.volume.maxValue = *hi;
    return vessel;
}

} // namespace fixtures
