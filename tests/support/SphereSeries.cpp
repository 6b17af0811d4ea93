#include "SphereSeries.h"

#include <cmath>
#include <memory>

namespace fixtures {

Vec3 SphereSeries::position(int slice) const
{
    const double z = slice * sliceSpacing;
    return Vec3{0.0, z * std::tan(tiltDeg * M_PI / 180.0), z};
}

Vec3 SphereSeries::centre() const
{
    const int middle = slices / 2;
    const Vec3 p = position(middle);
    return Vec3{p.x + columns / 2 * columnSpacing, p.y + rows / 2 * rowSpacing, p.z};
}

int SphereSeries::value(int x, int y, int slice) const
{
    // Each voxel averages 3 x 3 x 3 points over its extent, so the edge lies where half the step
    // between sphere and background is reached.
    const Vec3 c = centre(), p = position(slice);
    constexpr int n = 3;
    int inside = 0;
    for (int k = 0; k < n * n * n; ++k) {
        const double fx = (k % n + 0.5) / n - 0.5, fy = (k / n % n + 0.5) / n - 0.5, fz = (k / (n * n) + 0.5) / n - 0.5;
        const double dx = p.x + (x + fx) * columnSpacing - c.x, dy = p.y + (y + fy) * rowSpacing - c.y,
                     dz = p.z + fz * sliceSpacing - c.z;
        if (dx * dx + dy * dy + dz * dz <= radius * radius)
            ++inside;
    }
    return int(std::lround(backgroundHu + double(sphereHu - backgroundHu) * inside / (n * n * n)));
}

SeriesPlan SphereSeries::plan() const
{
    struct File {
        int slice;
        bool copy;
    };
    auto files = std::make_shared<QList<File>>();
    SeriesPlan plan;
    for (int k = 0; k < slices; ++k) {
        if (k == missing)
            continue;
        *files << File{k, false};
        plan.positions << position(k);
        if (repeated.contains(k)) {
            *files << File{k, true};
            plan.positions << position(k);
        }
    }
    plan.columns = columns;
    plan.rows = rows;
    plan.slices = int(files->size());
    plan.columnSpacing = columnSpacing;
    plan.rowSpacing = rowSpacing;
    plan.sliceSpacing = sliceSpacing;
    plan.sliceThickness = sliceSpacing;
    plan.rescaleIntercept = -1024.0;
    plan.windowCenter = 40.0;
    plan.windowWidth = 400.0;
    const SphereSeries self = *this;
    plan.pixel = [self, files](int x, int y, int f) {
        const File& file = files->at(f);
        return self.value(x, y, file.slice) + (file.copy ? self.repeatOffsetHu : 0) + 1024;
    };
    return plan;
}

} // namespace fixtures
