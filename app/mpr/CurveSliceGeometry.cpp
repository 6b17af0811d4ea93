/*
 * Converts between patient millimetres and the picture of one orthogonal cut, using the volume's
 * own voxel mapping. Each view picks two voxel axes for the scene and leaves the third as a
 * fractional depth. Clipping a curve builds on this: points are mapped first, then each segment is
 * cut by its depth relative to the slice.
 */
#include "mpr/CurveSliceGeometry.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

double dist(const CurveSliceGeometry::Point& a, const CurveSliceGeometry::Point& b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

} // namespace

int CurveSliceGeometry::sliceCount() const
{
    if (!valid())
        return 0;
    const auto& g = m_volume->geometry;
    return m_mode == Front ? g.height : m_mode == Side ? g.width : g.depth;
}

double CurveSliceGeometry::slabSpacing() const
{
    const auto& sp = m_volume->geometry.spacing;
    return m_mode == Front ? sp[1] : m_mode == Side ? sp[0] : sp[2];
}

bool CurveSliceGeometry::countsFromTheTop() const
{
    return m_mode == Axial && valid() && m_volume->geometry.sliceDir[2] > 0.0;
}

bool CurveSliceGeometry::physicalToScene(const Point& p, QPointF& scene, double& depth) const
{
    if (!valid())
        return false;
    double x, y, z;
    if (!m_volume->geometry.physicalToVoxel(p[0], p[1], p[2], x, y, z))
        return false;
    // Row 0 shows the last stored slice: with 100 slices, z = 99 lands on 0 and z = 0 on 99.
    // sceneToPhysical applies the same formula to get z back, so the two must change together.
    const double flip = m_volume->geometry.depth - 1 - z;
    switch (m_mode) {
    case Front:
        scene = QPointF(x, flip);
        depth = y;
        break;
    case Side:
        scene = QPointF(y, flip);
        depth = x;
        break;
    default:
        scene = QPointF(x, y);
        depth = z;
    }
    return true;
}

CurveSliceGeometry::Point CurveSliceGeometry::sceneToPhysical(const QPointF& s, double depth) const
{
    if (!m_volume)
        return {0.0, 0.0, 0.0};
    const auto& g = m_volume->geometry;
    double i = s.x(), j = s.y(), k = depth;
    if (m_mode == Front) {
        j = depth;
        k = g.depth - 1 - s.y();
    } else if (m_mode == Side) {
        i = depth;
        j = s.x();
        k = g.depth - 1 - s.y();
    }
    Point p;
    g.voxelToPhysical(i, j, k, p[0], p[1], p[2]);
    return p;
}

// Measures the steps between neighbouring voxels in patient space, so a rotated volume works too.
// A front cut with 0.5 mm columns and 1.5 mm slices gives 3.
double CurveSliceGeometry::computePhysicalAspectScaleY() const
{
    if (!valid())
        return 1.0;
    const auto& g = m_volume->geometry;
    Point o, h, v;
    g.voxelToPhysical(0, 0, 0, o[0], o[1], o[2]);
    // The axial picture is the stored slice: its rows and columns may be spaced differently too.
    if (m_mode == Side)
        g.voxelToPhysical(0, 1, 0, h[0], h[1], h[2]);
    else
        g.voxelToPhysical(1, 0, 0, h[0], h[1], h[2]);
    if (m_mode == Axial)
        g.voxelToPhysical(0, 1, 0, v[0], v[1], v[2]);
    else
        g.voxelToPhysical(0, 0, 1, v[0], v[1], v[2]);
    const double hd = dist(o, h);
    return hd < 1e-9 ? 1.0 : dist(o, v) / hd;
}

QPainterPath CurveSliceGeometry::slabClippedPath(const Points& points, int slice, bool markCrossings) const
{
    QPainterPath path;
    if (!valid() || points.size() < 2)
        return path;
    const double s = slice;
    // The half thickness in slices, since depths are voxel positions; the floor avoids dividing by
    // zero spacing.
    const double c = kSlabHalfMm / std::max(slabSpacing(), 1e-6);
    bool continuous = false;
    QPointF previousEnd;
    for (int i = 0; i + 1 < points.size(); ++i) {
        QPointF a, b;
        double da, db;
        if (!physicalToScene(points[i], a, da) || !physicalToScene(points[i + 1], b, db)) {
            continuous = false;
            continue;
        }
        const double g = da - s, o = db - s;
        double u = 0.0, t = 1.0;
        // A segment parallel to the slice would divide by zero below; it is kept whole or dropped
        // whole.
        if (std::abs(o - g) < 1e-9) {
            if (std::abs(g) > c) {
                continuous = false;
                continue;
            }
        } else {
            // Fractions of the segment where it meets the slab's two faces, sorted below as either
            // may come first. With c = 2, g = -4 and o = 4 they are 0.25 and 0.75, so the middle
            // half is drawn.
            const double v = (-c - g) / (o - g), w = (c - g) / (o - g);
            u = std::max(std::min(v, w), 0.0);
            t = std::min(std::max(v, w), 1.0);
            if (u >= t) {
                continuous = false;
                continue;
            }
        }
        const QPointF start = a + u * (b - a), end = a + t * (b - a);
        // Joins onto the previous segment only if that one reached its end unclipped; otherwise a
        // line would bridge the gap.
        if (!(continuous && u == 0.0 && (start - previousEnd).manhattanLength() < 1e-9))
            path.moveTo(start);
        path.lineTo(end);
        previousEnd = end;
        continuous = t >= 1.0;
        if (markCrossings && g != o && o * g <= 0) {
            const double f = g / (g - o);
            // Leaving out f = 1 keeps a control point on the slice, shared by two segments, from
            // being ringed twice.
            if (f >= 0 && f < 1) {
                path.addEllipse(a + f * (b - a), 3.0, 3.0);
                // The ellipse moves the path's current position, so the next segment has to start
                // with moveTo.
                continuous = false;
            }
        }
    }
    return path;
}

void CurveSliceGeometry::fullWindow(double& centre, double& width) const
{
    centre = (m_volume->minValue + m_volume->maxValue) / 2.0;
    // At least 1, so a volume of one constant value does not give a zero width.
    width = std::max(m_volume->maxValue - m_volume->minValue, 1.0);
}
