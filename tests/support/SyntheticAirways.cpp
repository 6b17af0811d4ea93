#include "SyntheticAirways.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

namespace {

// Paints every voxel whose centre (in mm) satisfies `inside`, within the mm bounding box.
template <typename Inside>
void paintShape(render::MprVolume& v, Mm lo, Mm hi, float value, Inside inside)
{
    const double s[3] = {v.spacingX, v.spacingY, v.spacingZ};
    const int size[3] = {v.width, v.height, v.depth};
    int from[3], to[3];
    for (int a = 0; a < 3; ++a) {
        from[a] = std::max(0, int(std::floor(lo[size_t(a)] / s[a])));
        to[a] = std::min(size[a] - 1, int(std::ceil(hi[size_t(a)] / s[a])));
    }
    // A volume built from files keeps codes; a value they cannot hold turns it into floats.
    const double code = double(value) - v.codeOffset;
    if (v.isInteger() && !(value == std::floor(value) && code >= -32768.0 && code <= 32767.0))
        v.unpackToFloat();
    for (int z = from[2]; z <= to[2]; ++z)
        for (int y = from[1]; y <= to[1]; ++y)
            for (int x = from[0]; x <= to[0]; ++x) {
                const Mm p{x * s[0], y * s[1], z * s[2]};
                if (!inside(p))
                    continue;
                const size_t i = size_t(x) + size_t(v.width) * (size_t(y) + size_t(v.height) * size_t(z));
                if (v.isInteger())
                    v.codes[i] = qint16(code);
                else
                    v.voxels[i] = value;
            }
}

// Position along a->b (0..1 within the segment) and distance from the infinite axis.
void axisCoordinates(const Mm& a, const Mm& b, const Mm& p, double& t, double& radial)
{
    const Mm ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Mm ap{p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    t = len2 > 0 ? (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / len2 : 0.0;
    const Mm c{a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]};
    radial = std::sqrt((p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1])
                       + (p[2] - c[2]) * (p[2] - c[2]));
}

Mm lower(const Mm& a, const Mm& b, double r)
{
    return {std::min(a[0], b[0]) - r, std::min(a[1], b[1]) - r, std::min(a[2], b[2]) - r};
}
Mm upper(const Mm& a, const Mm& b, double r)
{
    return {std::max(a[0], b[0]) + r, std::max(a[1], b[1]) + r, std::max(a[2], b[2]) + r};
}

double dist(const Mm& a, const Mm& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1])
                     + (a[2] - b[2]) * (a[2] - b[2]));
}

void paintCapsuleBelow(render::MprVolume& v, Mm a, Mm b, double radius, double levelY, float value)
{
    paintShape(v, lower(a, b, radius), upper(a, b, radius), value, [&](const Mm& p) {
        if (p[1] < levelY)
            return false;
        double t, radial;
        axisCoordinates(a, b, p, t, radial);
        if (t < 0)
            return dist(p, a) <= radius;
        if (t > 1)
            return dist(p, b) <= radius;
        return radial <= radius;
    });
}

} // namespace

render::MprVolume makeHuVolume(int width, int height, int depth, Mm spacing, float fill)
{
    render::MprVolume v;
    v.width = width;
    v.height = height;
    v.depth = depth;
    v.spacingX = spacing[0];
    v.spacingY = spacing[1];
    v.spacingZ = spacing[2];
    v.hasPatientGeometry = true;
    v.origin = QVector3D(0, 0, 0);
    v.rowStep = QVector3D(float(spacing[0]), 0, 0);
    v.colStep = QVector3D(0, float(spacing[1]), 0);
    v.sliceStep = QVector3D(0, 0, float(spacing[2]));
    v.voxels.assign(size_t(width) * size_t(height) * size_t(depth), fill);
    v.minValue = -1000;
    v.maxValue = 1000;
    v.generation = render::MprVolume::nextGeneration();
    return v;
}

void paintBox(render::MprVolume& v, Mm lo, Mm hi, float value)
{
    paintShape(v, lo, hi, value, [&](const Mm& p) {
        return p[0] >= lo[0] && p[0] <= hi[0] && p[1] >= lo[1] && p[1] <= hi[1] && p[2] >= lo[2]
            && p[2] <= hi[2];
    });
}

void paintCapsule(render::MprVolume& v, Mm a, Mm b, double radius, float value)
{
    paintCapsuleBelow(v, a, b, radius, -1e30, value);
}

void paintCylinder(render::MprVolume& v, Mm a, Mm b, double radius, float value)
{
    paintShape(v, lower(a, b, radius), upper(a, b, radius), value, [&](const Mm& p) {
        double t, radial;
        axisCoordinates(a, b, p, t, radial);
        return t >= 0 && t <= 1 && radial <= radius;
    });
}

void paintEllipticBody(render::MprVolume& v, double cx, double cy, double rx, double ry, float value)
{
    const double zMax = (v.depth - 1) * v.spacingZ;
    paintShape(v, {cx - rx, cy - ry, 0}, {cx + rx, cy + ry, zMax}, value, [&](const Mm& p) {
        const double u = (p[0] - cx) / rx, w = (p[1] - cy) / ry;
        return u * u + w * w <= 1.0;
    });
}

render::MprVolume straightTubeVolume(int depth)
{
    render::MprVolume v = makeHuVolume(80, 40, depth, {1, 1, 1}, kAirHu);
    paintBox(v, {4, 4, 0}, {75, 35, depth - 1.0}, kTissueHu);
    const double z = std::min(20.0, (depth - 1) / 2.0);
    paintCapsule(v, {15, 20, z}, {65, 20, z}, 5.0, kAirHu);
    return v;
}

render::MprVolume yTubeVolume()
{
    render::MprVolume v = makeHuVolume(100, 40, 90, {1, 1, 1}, kAirHu);
    paintBox(v, {4, 4, 0}, {95, 35, 89}, kTissueHu);
    paintCapsule(v, {50, 20, 80}, {50, 20, 45}, 4.0, kAirHu);
    paintCapsule(v, {50, 20, 45}, {80, 20, 15}, 3.5, kAirHu);
    paintCapsule(v, {50, 20, 45}, {20, 20, 15}, 3.5, kAirHu);
    return v;
}

render::MprVolume twoLevelAirwayVolume()
{
    render::MprVolume v = makeHuVolume(120, 40, 110, {1, 1, 1}, kAirHu);
    paintBox(v, {4, 4, 0}, {115, 35, 109}, kTissueHu);
    paintCapsule(v, {60, 20, 100}, {60, 20, 75}, 4.0, kAirHu);
    paintCapsule(v, {60, 20, 75}, {30, 20, 45}, 3.5, kAirHu);
    paintCapsule(v, {60, 20, 75}, kSecondDivision, 3.5, kAirHu);
    paintCapsule(v, kSecondDivision, {105, 20, 45}, 3.0, kAirHu);
    paintCapsule(v, kSecondDivision, {88, 20, 25}, 3.0, kAirHu);
    return v;
}

render::MprVolume colonSegmentsVolume(double radiusMm)
{
    render::MprVolume v = makeHuVolume(48, 48, 226, {2, 2, 2}, kAirHu);
    paintBox(v, {4, 4, 0}, {90, 90, 450}, kTissueHu);
    paintCylinder(v, {48, 48, 20}, {48, 48, 220}, radiusMm, kAirHu);
    paintCylinder(v, {48, 48, 230}, {48, 48, 430}, radiusMm, kAirHu);
    return v;
}

render::MprVolume fluidPocketVolume(float fluidHu)
{
    render::MprVolume v = makeHuVolume(40, 40, 30, {1, 1, 1}, kAirHu);
    paintBox(v, {3, 3, 0}, {36, 36, 29}, kTissueHu);
    paintBox(v, {10, 10, 8}, {30, 19.5, 22}, kAirHu);
    paintBox(v, {10, 19.5, 8}, {30, 30, 22}, fluidHu);
    return v;
}

render::MprVolume chestLikeVolume(int width, int height, int depth)
{
    const Mm s{0.7, 0.7, 1.0};
    render::MprVolume v = makeHuVolume(width, height, depth, s, kAirHu);
    const double cx = width * s[0] / 2, cy = height * s[1] / 2, top = (depth - 1) * s[2];
    paintEllipticBody(v, cx, cy, width * s[0] * 0.45, height * s[1] * 0.33, kTissueHu);
    const double lungR[3] = {width * s[0] * 0.14, height * s[1] * 0.22, top * 0.42};
    for (const double side : {-1.0, 1.0}) {
        const Mm c{cx + side * width * s[0] * 0.2, cy, top * 0.5};
        paintShape(v, {c[0] - lungR[0], c[1] - lungR[1], c[2] - lungR[2]},
                   {c[0] + lungR[0], c[1] + lungR[1], c[2] + lungR[2]}, -850.0f, [&](const Mm& p) {
                       const double a = (p[0] - c[0]) / lungR[0], b = (p[1] - c[1]) / lungR[1],
                                    d = (p[2] - c[2]) / lungR[2];
                       return a * a + b * b + d * d <= 1.0;
                   });
    }
    // Airways: trachea from the top down to the carina, main bronchi, two lobar branches each.
    const Mm tracheaTop{cx, cy - 25, top - 5};
    const Mm carina{cx, cy - 20, top * 0.62};
    paintCapsule(v, tracheaTop, carina, 9.0, kAirHu);
    for (const double side : {-1.0, 1.0}) {
        const Mm mainEnd{cx + side * width * s[0] * 0.17, cy - 10, top * 0.5};
        paintCapsule(v, carina, mainEnd, 6.0, kAirHu);
        paintCapsule(v, mainEnd, {mainEnd[0] + side * 20, mainEnd[1] + 10, top * 0.28}, 4.0, kAirHu);
        paintCapsule(v, mainEnd, {mainEnd[0] + side * 15, mainEnd[1] - 5, top * 0.68}, 3.5, kAirHu);
    }
    return v;
}

render::MprVolume colonLikeVolume(int width, int height, int depth)
{
    const Mm s{0.7, 0.7, 0.8};
    render::MprVolume v = makeHuVolume(width, height, depth, s, kAirHu);
    const double cx = width * s[0] / 2, cy = height * s[1] / 2, top = (depth - 1) * s[2];
    const double rx = width * s[0] * 0.45, ry = height * s[1] * 0.38;
    paintEllipticBody(v, cx, cy, rx, ry, kTissueHu);
    // A frame-shaped colon: ascending, transverse, descending and sigmoid segments.
    const double left = cx + rx * 0.6, right = cx - rx * 0.6;
    const Mm pts[] = {{right, cy, top * 0.15}, {right, cy, top * 0.8}, {left, cy - 10, top * 0.8},
                      {left, cy, top * 0.15}, {cx, cy + 20, top * 0.1}};
    for (size_t i = 0; i + 1 < std::size(pts); ++i) {
        paintCapsule(v, pts[i], pts[i + 1], 22.0, kAirHu);
        // Tagged fluid pools in the dependent (posterior, larger y) part of each segment.
        const double level = std::max(pts[i][1], pts[i + 1][1]) + 8.0;
        paintCapsuleBelow(v, pts[i], pts[i + 1], 22.0, level, 450.0f);
    }
    return v;
}

fixtures::SeriesPlan seriesPlanOf(const render::MprVolume& v)
{
    fixtures::SeriesPlan plan;
    plan.columns = v.width;
    plan.rows = v.height;
    plan.slices = v.depth;
    plan.columnSpacing = v.spacingX;
    plan.rowSpacing = v.spacingY;
    plan.sliceThickness = plan.sliceSpacing = v.spacingZ;
    // Reads the volume itself: it must outlive the writing.
    plan.pixel = [&v](int x, int y, int z) { return int(std::lround(v.valueAt(x, y, z))); };
    return plan;
}

} // namespace testsupport
