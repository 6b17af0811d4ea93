#pragma once
// The smooth contour every view draws through a figure's vertices: a uniform Catmull-Rom curve as
// cubic Bézier pieces. One function, so that a contour on the screen, in an exported picture and
// in the reconstruction views is the same curve between its vertices, not only at them.

#include <QList>
#include <QPainterPath>
#include <QPointF>

namespace render {

// The curve passes through every vertex in order. Closed: it wraps around (the last vertex joins
// the first, with no corner there). Open: the ends are clamped, the neighbour before the first
// vertex being the first vertex itself and the one after the last the last itself.
QPainterPath catmullRomPath(const QList<QPointF>& vertices, bool closed);

} // namespace render
