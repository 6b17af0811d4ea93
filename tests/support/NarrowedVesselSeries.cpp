/*
 * Computes a synthetic series of a straight, tilted vessel in fat, with a stretch where plaque
 * leaves a smaller lumen. The plan's pixel function calls value() for each voxel, which measures
 * sample points against the line through the narrowing along axis().
 */
#include "NarrowedVesselSeries.h"

#include <cmath>

namespace fixtures {

// A unit vector in the x-z plane; value() needs length 1 for its projection. No tilt gives (0, 0,
// 1).
Vec3 NarrowedVesselSeries::axis() const
{
    const double t = tiltDeg * M_PI / 180.0;
    return Vec3{std::sin(t), 0.0, std::cos(t)};
}

int NarrowedVesselSeries::value(int x, int y, int slice) const
{
    // Each voxel averages 3 × 3 × 3 points over its extent, as a scanner's voxel averages what it
    // covers: edges then lie where half the step is reached, between voxel centres too.
    const Vec3 d = axis();
    constexpr int n = 3;
    double sum = 0.0;
    for (int k = 0; k < n * n * n; ++k) {
        // The digits of k in base 3 pick offsets of -1/3, 0 and 1/3 voxel.
        const double fx = (k % n + 0.5) / n - 0.5, fy = (k / n % n + 0.5) / n - 0.5, fz = (k / (n * n) + 0.5) / n - 0.5;
        const double qx = (x + fx) * columnSpacing - narrowing.x, qy = (y + fy) * rowSpacing - narrowing.y,
                     qz = (slice + fz) * sliceSpacing - narrowing.z;
        const double along = qx * d.x + qy * d.y + qz * d.z;
        // Removing the part along the axis leaves the distance from it.
        const double rx = qx - along * d.x, ry = qy - along * d.y, rz = qz - along * d.z;
        const double r = std::sqrt(rx * rx + ry * ry + rz * rz);
        const bool narrowed = std::abs(along) < narrowLength / 2.0;
        sum += r > vesselRadius ? fatHu : (!narrowed || r <= narrowLumenRadius ? lumenHu : plaqueHu);
    }
    return int(std::lround(sum / (n * n * n)));
}

SeriesPlan NarrowedVesselSeries::plan() const
{
    SeriesPlan plan;
    plan.columns = columns;
    plan.rows = rows;
    plan.slices = slices;
    plan.columnSpacing = columnSpacing;
    plan.rowSpacing = rowSpacing;
    plan.sliceSpacing = sliceSpacing;
    plan.sliceThickness = sliceSpacing;
    plan.windowCenter = 100.0;
    plan.windowWidth = 600.0;
    // A copy, so the plan may outlive this object.
    const NarrowedVesselSeries self = *this;
    plan.pixel = [self](int x, int y, int slice) { return self.value(x, y, slice); };
    return plan;
}

} // namespace fixtures
