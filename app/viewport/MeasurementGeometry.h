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

namespace dicom {
struct InstanceRow;
}
namespace db {
using dicom::InstanceRow;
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

// Straight closed polygon through the vertices.
QPainterPath closedPolygon(const QList<QPointF>& vertices);
// Open preview of a figure being drawn: its vertices followed by the pointer, smooth (clamped
// ends) or straight.
QPainterPath openPreview(const QList<QPointF>& vertices, const QPointF& pointer, bool smooth);
QPainterPath polyline(const QList<QPointF>& points, bool closed);

// The three corners of an arrow head at tip for a shaft from tail: tip, then both barbs.
std::array<QPointF, 3> arrowHead(const QPointF& tail, const QPointF& tip);

// The size of one image pixel along each axis: x is the distance between columns, y between
// rows. Millimetres when a spacing or a calibration is known; otherwise pixel units, x being one
// column width (a file with only a Pixel Aspect Ratio still has pixels taller than wide).
struct PixelScale {
    double x = 1.0;
    double y = 1.0;
    bool millimetres = false;
    // From Imager Pixel Spacing: lengths at the detector plane, magnified against the patient.
    bool detector = false;
    // From Imager Pixel Spacing divided by this Estimated Radiographic Magnification Factor:
    // lengths brought back to the breast or body part (0: no such correction).
    double magnification = 0.0;
};

// The scale of a row: Pixel Spacing (row \ column), else Imager Pixel Spacing (divided by the
// file's Estimated Radiographic Magnification Factor when it gives one, magnificationFactor), else Pixel
// Aspect Ratio in pixel units, else square pixels. A positive calibration is millimetres per
// column spacing and keeps the row/column ratio. A spacing given on one axis only serves both.
PixelScale pixelScale(const db::InstanceRow& row, double calibrationMmPerPixel, double magnificationFactor = 0.0);
// Whether the row's scale would come from Imager Pixel Spacing: only then does the file's
// magnification factor count.
bool usesImagerSpacing(const db::InstanceRow& row);
// A plane picture whose pixels are square and measure mm each (mm <= 0: pixels).
PixelScale squareScale(double mm);
// Height over width of one pixel as the screen must draw it: y / x of the row's scale.
double pixelAspect(const db::InstanceRow& row);

// Image pixels to physical units (x times s.x, y times s.y).
QPointF physical(const QPointF& p, const PixelScale& s);
QList<QPointF> physical(const QList<QPointF>& points, const PixelScale& s);
double physicalLength(const QPointF& a, const QPointF& b, const PixelScale& s);

// Label texts; numbers in fixed point with a point, never NaN (a non-finite number reads 0).
// Lengths and areas take values already in the scale's units; a detector-plane scale adds the
// note kDetectorNote, a scale corrected for magnification kMagnificationNote with its factor.
inline constexpr char kDetectorNote[] = " (детектор)";
inline constexpr char kMagnificationNote[] = " (поправка на увеличение ×%1)";
QString scaleNote(const PixelScale& s);
QString number(double value, int decimals);
QString lengthText(double length, const PixelScale& s);
QString angleText(double degrees);
QString cobbText(double degrees);
QString areaText(const AreaPerimeter& figure, const PixelScale& s);
// The area line under a region's statistics: the area alone, in the units other areas use.
QString regionAreaText(double area, const PixelScale& s);
QString statsText(const render::RoiStats& stats);
QString vesselDiameterText(double length, const PixelScale& s);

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
