#pragma once
// Lengths, angles, areas, perimeters, curve paths and label texts of the panel's measurements,
// as pure functions of points in image pixels, so that every number a label shows is tested
// without a widget.

#include "render/RawPixelSampler.h"

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QString>

#include <array>

namespace db {
struct InstanceRow;
}

namespace measuregeom {

// Distance from p to the segment a-b; a segment of zero length measures to a.
double distancePointToSegment(const QPointF& p, const QPointF& a, const QPointF& b);

// Unsigned angle between the directions a0->a1 and b0->b1, 0..180 degrees; a zero-length
// direction gives 0.
double angleBetweenDegrees(const QPointF& a0, const QPointF& a1, const QPointF& b0, const QPointF& b1);
// The acute angle between two lines, 0..90 degrees, whichever way each was drawn.
double cobbDegrees(const QPointF& a0, const QPointF& a1, const QPointF& b0, const QPointF& b1);

struct AreaPerimeter {
    double area = 0.0;
    double perimeter = 0.0;
};
// Ellipse inscribed in the rectangle spanned by two corners; Ramanujan's second perimeter.
AreaPerimeter ellipseAreaPerimeter(const QPointF& corner0, const QPointF& corner1);
// Straight closed polygon through the vertices (shoelace area, closing edge included).
AreaPerimeter polygonAreaPerimeter(const QList<QPointF>& vertices);
QPointF centroid(const QList<QPointF>& points);

// Closed uniform Catmull-Rom curve through all vertices (wraps around, no corner at p0).
QPainterPath closedCatmullRom(const QList<QPointF>& vertices);
// Straight closed polygon through the vertices.
QPainterPath closedPolygon(const QList<QPointF>& vertices);
// Open preview of a figure being drawn: its vertices followed by the pointer, smooth (clamped
// ends) or straight.
QPainterPath openPreview(const QList<QPointF>& vertices, const QPointF& pointer, bool smooth);
QPainterPath polyline(const QList<QPointF>& points, bool closed);

// The three corners of an arrow head at tip for a shaft from tail: tip, then both barbs.
std::array<QPointF, 3> arrowHead(const QPointF& tail, const QPointF& tip);

// Millimetres per image pixel of a row: the calibration when positive, else the mean of the
// usable spacings; -1 when none is usable.
double mmPerPixel(const db::InstanceRow& row, double calibrationMmPerPixel);

// Label texts; numbers in fixed point with a point, never NaN (a non-finite number reads 0).
QString number(double value, int decimals);
QString lengthText(double pixels, double mmPerPixel);
QString angleText(double degrees);
QString cobbText(double degrees);
QString areaText(const AreaPerimeter& figure, double mmPerPixel);
QString statsText(const render::RoiStats& stats);
QString vesselDiameterText(double pixels, double mmPerPixel);

// A narrowing record's label and the result line its owner shows (empty for a record without a
// step). value is the record's length in millimetres (by diameter) or its area in square
// millimetres (by area); reference is the whole vessel's value a lumen is compared with.
struct StenosisTexts {
    QString label;
    QString result;
};
StenosisTexts stenosisTexts(bool byArea, int stage, double value, double reference);
QString emptyRoiText();
QString samplerFailureText(const QString& error);

} // namespace measuregeom
