#include "render/ContourSpline.h"

#include <algorithm>

namespace render {

QPainterPath catmullRomPath(const QList<QPointF>& vertices, bool closed)
{
    QPainterPath path;
    const int n = int(vertices.size());
    if (n == 0)
        return path;
    const auto at = [&](int i) {
        return closed ? vertices.at(((i % n) + n) % n) : vertices.at(std::clamp(i, 0, n - 1));
    };
    path.moveTo(vertices.first());
    // Each piece from p1 to p2 takes the tangents (p2 - p0) / 2 and (p3 - p1) / 2; as a Bézier
    // its inner control points lie a third of a tangent away from its ends.
    const int pieces = closed ? n : n - 1;
    for (int i = 0; i < pieces; ++i) {
        const QPointF c1 = at(i) + (at(i + 1) - at(i - 1)) / 6.0;
        const QPointF c2 = at(i + 1) - (at(i + 2) - at(i)) / 6.0;
        path.cubicTo(c1, c2, at(i + 1));
    }
    if (closed)
        path.closeSubpath();
    return path;
}

} // namespace render
