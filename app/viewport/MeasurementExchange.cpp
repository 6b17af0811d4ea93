#include "viewport/MeasurementExchange.h"

#include "dicom/ReadingObjectFiles.h"

#include "viewport/QuickTools.h"

#include "render/ContourSpline.h"

#include <QGraphicsSimpleTextItem>
#include <QLineF>
#include <QPainterPath>
#include <QRectF>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace measurementexchange {

namespace {

using dicom::reading::Code;
using dicom::reading::GraphicObject;
using dicom::reading::Measurement;
using dicom::reading::NumericValue;
using dicom::reading::Region;
using dicom::reading::Shape;
using dicom::reading::TextObject;

namespace codes = dicom::reading::codes;
// Without a spacing lengths and areas are counted in pixels.
Code lengthUnit(const measuregeom::PixelScale& s) { return s.millimetres ? codes::millimetre() : codes::pixel(); }
Code areaUnit(const measuregeom::PixelScale& s) { return s.millimetres ? codes::squareMillimetre() : codes::pixel(); }

// Panel layer names of the annotations a presentation state carries.
const QString kAnnotationLayer = QStringLiteral("ANNOTATION");
// Where another program's graphics of a layer named as ours are kept when written back.
const QString kStateLayer = QStringLiteral("STATE_GRAPHICS");

constexpr double kAxisSlack = 1e-3; // pixels: an ellipse axis this close to an image axis lies on it

// The axes of a bidirectional measurement.
Code longAxis() { return {QStringLiteral("103339001"), QStringLiteral("SCT"), QStringLiteral("Long Axis")}; }
Code shortAxis() { return {QStringLiteral("103340004"), QStringLiteral("SCT"), QStringLiteral("Short Axis")}; }
constexpr int kEllipseOutlinePoints = 64;
// A smooth contour is saved as its curve: this many points per pixel of its length, within bounds.
constexpr double kCurvePointsPerPixel = 4.0;
constexpr int kCurveMinPoints = 64;
constexpr int kCurveMaxPoints = 2048;

Code perimeter() { return {QStringLiteral("131191004"), QStringLiteral("SCT"), QStringLiteral("Perimeter")}; }

// The tracking identifier OHIF's report adapters (dcmjs's Cornerstone and Cornerstone3D) know a
// tool by: Cornerstone's where Cornerstone3D reads it too, Cornerstone3D's where their names part.
QString toolTrackingId(MeasurementMode mode)
{
    switch (mode) {
    case MeasureDistance:
    case MeasureVesselDiameter: return QStringLiteral("cornerstoneTools@^4.0.0:Length");
    case MeasureAngle: return QStringLiteral("cornerstoneTools@^4.0.0:Angle");
    case MeasureCobb: return QStringLiteral("cornerstoneTools@^4.0.0:CobbAngle");
    case MeasureBidirectional: return QStringLiteral("cornerstoneTools@^4.0.0:Bidirectional");
    case MeasureRoiEllipse:
    case MeasureEllipseArea: return QStringLiteral("Cornerstone3DTools@^0.1.0:EllipticalROI");
    case MeasureFreehandRoi:
    case MeasurePolygon:
    case MeasureSmoothContour: return QStringLiteral("Cornerstone3DTools@^0.1.0:PlanarFreehandROI");
    default: return {};
    }
}

// The drawn curve through a smooth contour's control points, closed (first point repeated).
QList<QPointF> smoothOutline(const QList<QPointF>& controlPoints)
{
    const QPainterPath path = render::catmullRomPath(controlPoints, true);
    const int count = std::clamp(int(std::ceil(path.length() * kCurvePointsPerPixel)), kCurveMinPoints, kCurveMaxPoints);
    QList<QPointF> out;
    out.reserve(count + 1);
    for (int i = 0; i < count; ++i)
        out << path.pointAtPercent(double(i) / count);
    out << out.first();
    return out;
}

QList<QPointF> closed(QList<QPointF> points)
{
    if (!points.isEmpty() && points.first() != points.last())
        points << points.first();
    return points;
}

QList<QPointF> opened(QList<QPointF> points)
{
    if (points.size() > 2 && points.first() == points.last())
        points.removeLast();
    return points;
}

void addStats(Measurement& out, const PanelMeasurement& record)
{
    if (!record.stats || record.stats->count <= 0)
        return;
    out.values << NumericValue{codes::mean(), record.stats->mean, codes::hounsfield()}
               << NumericValue{codes::standardDeviation(), record.stats->stdDev, codes::hounsfield()}
               << NumericValue{codes::minimum(), record.stats->min, codes::hounsfield()}
               << NumericValue{codes::maximum(), record.stats->max, codes::hounsfield()};
}

bool hasConcept(const Measurement& m, const Code& concept)
{
    return std::any_of(m.values.cbegin(), m.values.cend(), [&](const NumericValue& v) { return v.concept.sameAs(concept); });
}

bool measuresAngle(const Measurement& m)
{
    return hasConcept(m, codes::angle()) || hasConcept(m, codes::cobbAngle());
}

QString valueLine(const NumericValue& v)
{
    const QString n = measuregeom::number(v.value, 1);
    const QString unit = v.unit.value;
    if (unit == QLatin1String("mm"))
        return QStringLiteral("%1 мм").arg(n);
    if (unit == QLatin1String("mm2"))
        return QStringLiteral("S=%1 мм²").arg(n);
    if (unit == QLatin1String("deg"))
        return QStringLiteral("%1°").arg(n);
    if (unit == QLatin1String("[hnsf'U]"))
        return QStringLiteral("%1 HU").arg(n);
    if (unit == QLatin1String("{pixels}"))
        return QStringLiteral("%1 px").arg(n);
    if (unit.isEmpty() || unit == QLatin1String("1"))
        return n;
    return QStringLiteral("%1 %2").arg(n, v.unit.meaning.isEmpty() ? unit : v.unit.meaning);
}

QString toolName(MeasurementMode mode)
{
    const std::optional<quicktools::Tool> tool = quicktools::find(mode);
    return tool ? tool->label : QStringLiteral("Измерение");
}

// The shape, points and values of a record in image pixels; the tracking fields are filled by
// the caller.
std::optional<Measurement> measured(const PanelMeasurement& record, const measuregeom::PixelScale& scale)
{
    const QList<QPointF>& p = record.points;
    const QList<QPointF> q = measuregeom::physical(p, scale);
    Measurement out;
    switch (record.mode) {
    case MeasureDistance:
    case MeasureVesselDiameter:
        if (p.size() != 2)
            return std::nullopt;
        out.shape = Shape::Line;
        out.points = p;
        out.values << NumericValue{codes::length(), QLineF(q[0], q[1]).length(), lengthUnit(scale)};
        return out;
    case MeasureAngle:
        if (p.size() != 3)
            return std::nullopt;
        // The panel keeps the vertex first; a report puts it between the arm ends.
        out.shape = Shape::Angle;
        out.points = {p[1], p[0], p[2]};
        out.values << NumericValue{codes::angle(), measuregeom::angleBetweenDegrees(q[0], q[1], q[0], q[2]), codes::degree()};
        return out;
    case MeasureCobb:
        if (p.size() != 4)
            return std::nullopt;
        out.shape = Shape::Cobb;
        out.points = p;
        out.values << NumericValue{codes::cobbAngle(), measuregeom::cobbDegrees(q[0], q[1], q[2], q[3]), codes::degree()};
        return out;
    case MeasureRoiEllipse:
    case MeasureEllipseArea: {
        if (p.size() != 2)
            return std::nullopt;
        const QRectF r = QRectF(p[0], p[1]).normalized();
        const QPointF c = r.center();
        const double rx = r.width() / 2.0;
        const double ry = r.height() / 2.0;
        // The long axis first, as an ellipse's points are given.
        const QList<QPointF> across{{c.x() - rx, c.y()}, {c.x() + rx, c.y()}};
        const QList<QPointF> down{{c.x(), c.y() - ry}, {c.x(), c.y() + ry}};
        out.shape = Shape::Ellipse;
        out.points = rx >= ry ? across + down : down + across;
        // The area first, as OHIF's elliptical region reads it; the perimeter where the label shows it.
        const measuregeom::AreaPerimeter ap = measuregeom::ellipseAreaPerimeter(q[0], q[1]);
        out.values << NumericValue{codes::area(), ap.area, areaUnit(scale)};
        if (record.mode == MeasureEllipseArea)
            out.values << NumericValue{perimeter(), ap.perimeter, lengthUnit(scale)};
        addStats(out, record);
        return out;
    }
    case MeasureFreehandRoi:
        if (p.size() < 3)
            return std::nullopt;
        out.shape = Shape::Freehand;
        out.points = closed(p);
        // The area first, as OHIF's freehand region reads it.
        out.values << NumericValue{codes::area(), measuregeom::polygonAreaPerimeter(q).area, areaUnit(scale)};
        addStats(out, record);
        return out;
    case MeasurePolygon:
    case MeasureSmoothContour: {
        if (p.size() < 3)
            return std::nullopt;
        out.shape = Shape::Polygon;
        out.points = record.mode == MeasureSmoothContour ? smoothOutline(p) : closed(p);
        // Area and perimeter of the outline saved, so that a reader working them out from it agrees.
        const measuregeom::AreaPerimeter ap = measuregeom::polygonAreaPerimeter(measuregeom::physical(opened(out.points), scale));
        out.values << NumericValue{codes::area(), ap.area, areaUnit(scale)}
                   << NumericValue{perimeter(), ap.perimeter, lengthUnit(scale)};
        return out;
    }
    case MeasureReportPoints:
        if (p.isEmpty())
            return std::nullopt;
        out.shape = p.size() == 1 ? Shape::Point : Shape::Points;
        out.points = p;
        return out;
    case MeasureBidirectional:
        if (p.size() != 4)
            return std::nullopt;
        // Each axis its own region, under its own length.
        out.shape = Shape::Line;
        out.points = {p[0], p[1]};
        out.moreRegions << Region{Shape::Line, {p[2], p[3]}, {}};
        out.values << NumericValue{longAxis(), QLineF(q[0], q[1]).length(), lengthUnit(scale)}
                   << NumericValue{shortAxis(), QLineF(q[2], q[3]).length(), lengthUnit(scale)};
        return out;
    default:
        return std::nullopt; // annotations and tool aids
    }
}

void fillTracking(Measurement& out, const PanelMeasurement& record)
{
    out.trackingUid = record.trackingUid;
    // Set once by what the measurement is (its tag, or the tool it was drawn with), never by its
    // label, which changes with the value.
    QString id = record.tag;
    if (id.isEmpty())
        id = toolTrackingId(record.mode);
    out.trackingId = id.isEmpty() ? toolName(record.mode) : id;
}

// Two axes of an ellipse (ends of one axis, then of the other) as the panel's two corners; a
// turned ellipse as its outline.
RestoredRecord fromAxes(const QList<QPointF>& p, MeasurementMode alignedMode, MeasurementMode turnedMode)
{
    const QPointF c = (p[0] + p[1]) / 2.0;
    const QPointF a = (p[1] - p[0]) / 2.0;
    const QPointF b = (p[3] - p[2]) / 2.0;
    RestoredRecord out;
    const bool aligned = (std::abs(a.x()) < kAxisSlack || std::abs(a.y()) < kAxisSlack)
        && (std::abs(b.x()) < kAxisSlack || std::abs(b.y()) < kAxisSlack);
    if (aligned) {
        const double rx = std::max(std::abs(a.x()), std::abs(b.x()));
        const double ry = std::max(std::abs(a.y()), std::abs(b.y()));
        out.mode = alignedMode;
        out.points = {c - QPointF(rx, ry), c + QPointF(rx, ry)};
        return out;
    }
    out.mode = turnedMode;
    for (int i = 0; i < kEllipseOutlinePoints; ++i) {
        const double t = 2.0 * M_PI * i / kEllipseOutlinePoints;
        out.points << c + a * std::cos(t) + b * std::sin(t);
    }
    return out;
}

QPointF inPlane(const QVector3D& point, const ImageSlicePlane& plane, double* offPlane)
{
    const QVector3D d = point - plane.origin;
    *offPlane = std::abs(QVector3D::dotProduct(d, plane.normal));
    // The origin is the centre of the first pixel, whose top left corner is (0, 0).
    return {QVector3D::dotProduct(d, plane.rowDirection) / plane.spacingX + 0.5,
            QVector3D::dotProduct(d, plane.columnDirection) / plane.spacingY + 0.5};
}

QVector3D inPatient(const QPointF& p, const ImageSlicePlane& plane)
{
    return plane.origin + plane.rowDirection * float(plane.spacingX * (p.x() - 0.5))
        + plane.columnDirection * float(plane.spacingY * (p.y() - 0.5));
}

bool onImage(const dicom::reading::ImageRef& object, const dicom::reading::ImageRef& image)
{
    // An object naming no image belongs to every image of its state.
    return object.sopInstanceUid.isEmpty() || object == image;
}

} // namespace

std::optional<Measurement> toReport(const PanelMeasurement& record, const dicom::reading::ImageRef& image,
                                    const measuregeom::PixelScale& scale)
{
    std::optional<Measurement> out = measured(record, scale);
    if (!out)
        return std::nullopt;
    out->image = image;
    fillTracking(*out, record);
    return out;
}

std::optional<Measurement> toReport3d(const PanelMeasurement& record, const ImageSlicePlane& plane,
                                      const QString& frameOfReferenceUid, const measuregeom::PixelScale& scale)
{
    if (!plane.valid)
        return std::nullopt;
    std::optional<Measurement> out = measured(record, scale);
    if (!out)
        return std::nullopt;
    for (const QPointF& p : std::as_const(out->points))
        out->points3d << inPatient(p, plane);
    out->points.clear();
    for (Region& region : out->moreRegions) {
        for (const QPointF& p : std::as_const(region.points))
            region.points3d << inPatient(p, plane);
        region.points.clear();
    }
    out->frameOfReferenceUid = frameOfReferenceUid;
    fillTracking(*out, record);
    return out;
}

bool toAnnotation(const PanelMeasurement& record, const dicom::reading::ImageRef& image, QList<GraphicObject>* graphics,
                  QList<TextObject>* texts)
{
    const QList<QPointF>& p = record.points;
    switch (record.mode) {
    case MeasureText: {
        if (p.isEmpty())
            return false;
        TextObject text;
        text.image = image;
        text.text = !record.text.isEmpty() ? record.text : record.label ? record.label->text() : QString();
        text.anchor = p[0];
        text.layer = kAnnotationLayer;
        if (texts)
            texts->append(text);
        return true;
    }
    case MeasureArrow: {
        if (p.size() != 2)
            return false;
        GraphicObject arrow;
        arrow.type = GraphicObject::Polyline;
        arrow.image = image;
        arrow.points = {p[0], p[1]}; // the tip last
        arrow.layer = kAnnotationLayer;
        if (graphics)
            graphics->append(arrow);
        // The arrow's comment is written at its tip.
        const QString comment = !record.text.isEmpty() ? record.text : record.label ? record.label->text() : QString();
        if (!comment.isEmpty() && texts) {
            TextObject text;
            text.image = image;
            text.text = comment;
            text.anchor = p[1];
            text.layer = kAnnotationLayer;
            texts->append(text);
        }
        return true;
    }
    case MeasureFreehandDraw: {
        if (p.size() < 2)
            return false;
        GraphicObject line;
        line.type = GraphicObject::Polyline;
        line.image = image;
        line.points = p;
        line.layer = kAnnotationLayer;
        if (graphics)
            graphics->append(line);
        return true;
    }
    default:
        return false;
    }
}

QString storedValueText(const Measurement& m, MeasurementMode mode)
{
    const auto isMm = [](const NumericValue& v) { return v.unit.value == QLatin1String("mm"); };
    if (mode == MeasureBidirectional && m.values.size() >= 2 && isMm(m.values[0]) && isMm(m.values[1]))
        return QStringLiteral("%1 × %2 мм")
            .arg(measuregeom::number(m.values[0].value, 1), measuregeom::number(m.values[1].value, 1));
    QStringList lines;
    for (const NumericValue& v : m.values)
        lines << (mode == MeasureCobb && v.unit.value == QLatin1String("deg") ? measuregeom::cobbText(v.value)
                                                                             : valueLine(v));
    if (lines.isEmpty() && !m.finding.meaning.isEmpty())
        lines << m.finding.meaning;
    return lines.join(QLatin1Char('\n'));
}

std::optional<RestoredRecord> fromReport(const Measurement& m)
{
    if (m.points.isEmpty())
        return std::nullopt; // patient coordinates: the caller projects them
    const QList<QPointF>& p = m.points;
    RestoredRecord out;
    out.trackingUid = m.trackingUid;
    // Shapes drawn in another tool's way show the value its report gives.
    const auto converted = [&](MeasurementMode mode, const QList<QPointF>& points) {
        out.mode = mode;
        out.points = points;
        out.value = storedValueText(m, mode);
        return out;
    };
    // A second axis beside the first: a bidirectional measurement, both drawn.
    if (m.shape == Shape::Line && p.size() == 2 && m.moreRegions.size() == 1
        && m.moreRegions[0].shape == Shape::Line && m.moreRegions[0].points.size() == 2)
        return converted(MeasureBidirectional, p + m.moreRegions[0].points);
    switch (m.shape) {
    case Shape::Line:
        if (p.size() != 2)
            return std::nullopt;
        out.mode = MeasureDistance;
        out.points = p;
        break;
    case Shape::Angle:
        if (p.size() != 3)
            return std::nullopt;
        // The angle its report gives: another tool may measure it otherwise (in pixels, not millimetres).
        if (measuresAngle(m))
            return converted(MeasureAngle, {p[1], p[0], p[2]});
        out.mode = MeasureAngle;
        out.points = {p[1], p[0], p[2]};
        break;
    case Shape::Cobb:
        if (p.size() != 4)
            return std::nullopt;
        // Four separate points that measure no angle are points.
        if (!measuresAngle(m))
            return converted(MeasureReportPoints, p);
        out.mode = MeasureCobb;
        out.points = p;
        break;
    case Shape::Ellipse: {
        if (p.size() != 4)
            return std::nullopt;
        // An ellipse with an area and no pixel statistics was an area, not a region of values.
        const bool areaOnly = hasConcept(m, codes::area()) && !hasConcept(m, codes::mean());
        const RestoredRecord shape = fromAxes(p, areaOnly ? MeasureEllipseArea : MeasureRoiEllipse, MeasureFreehandRoi);
        out.mode = shape.mode;
        out.points = shape.points;
        break;
    }
    case Shape::Circle: {
        if (p.size() != 2)
            return std::nullopt;
        const double r = QLineF(p[0], p[1]).length();
        out.mode = MeasureRoiEllipse;
        out.points = {p[0] - QPointF(r, r), p[0] + QPointF(r, r)};
        break;
    }
    case Shape::Rectangle:
    case Shape::Polygon:
    case Shape::Freehand: {
        const QList<QPointF> outline = opened(p);
        if (outline.size() < 3)
            return std::nullopt;
        // Pixel statistics are what a hand-drawn region shows; an outline with an area alone (a
        // polygon, a smooth contour saved as its curve) shows that area.
        const bool statistics = hasConcept(m, codes::mean()) || (m.shape == Shape::Freehand && !hasConcept(m, codes::area()));
        out.mode = statistics ? MeasureFreehandRoi : MeasurePolygon;
        out.points = outline;
        break;
    }
    case Shape::Polyline:
        // An arrow kept as its tip alone.
        if (p.size() == 1)
            return converted(MeasureReportPoints, p);
        // Two arms of an angle as four points, the vertex twice in the middle; else two lines.
        if (p.size() == 4 && measuresAngle(m)) {
            if (QLineF(p[1], p[2]).length() < kAxisSlack)
                return converted(MeasureAngle, {p[1], p[0], p[3]});
            return converted(MeasureCobb, p);
        }
        // An outline that measures an area is a region, closed whether or not its last point says so.
        if (p.size() >= 3 && hasConcept(m, codes::area()))
            return converted(hasConcept(m, codes::mean()) ? MeasureFreehandRoi : MeasurePolygon, opened(p));
        if (p.size() < 2)
            return std::nullopt;
        out.mode = p.size() == 2 ? MeasureDistance : MeasureFreehandDraw;
        out.points = p;
        break;
    case Shape::Point:
    case Shape::Points:
        return converted(MeasureReportPoints, p);
    }
    return out;
}

std::optional<RestoredRecord> fromReport3d(const Measurement& m, const ImageSlicePlane& plane, double toleranceMm)
{
    if (!plane.valid || m.points3d.isEmpty())
        return std::nullopt;
    Measurement flat = m;
    flat.points.clear();
    for (const QVector3D& point : m.points3d) {
        double off = 0.0;
        const QPointF p = inPlane(point, plane, &off);
        if (off > toleranceMm)
            return std::nullopt;
        flat.points << p;
    }
    flat.points3d.clear();
    for (Region& region : flat.moreRegions) {
        for (const QVector3D& point : std::as_const(region.points3d)) {
            double off = 0.0;
            const QPointF p = inPlane(point, plane, &off);
            if (off > toleranceMm)
                return std::nullopt;
            region.points << p;
        }
        region.points3d.clear();
    }
    return fromReport(flat);
}

QList<RestoredRecord> fromAnnotations(const dicom::reading::PresentationState& state, const dicom::reading::ImageRef& image)
{
    QList<RestoredRecord> out;
    QList<TextObject> texts;
    for (const TextObject& t : state.texts) {
        if (onImage(t.image, image) && !t.text.isEmpty())
            texts << t;
    }
    for (const GraphicObject& g : state.graphics) {
        if (!onImage(g.image, image))
            continue;
        const QList<QPointF>& p = g.points;
        RestoredRecord r;
        switch (g.type) {
        case GraphicObject::Polyline:
            if (p.size() < 2)
                continue;
            r.mode = p.size() == 2 ? MeasureArrow : MeasureFreehandDraw;
            r.points = p;
            break;
        case GraphicObject::Interpolated:
            if (p.size() < 2)
                continue;
            r.mode = MeasureFreehandDraw;
            r.points = p;
            break;
        case GraphicObject::Ellipse:
        case GraphicObject::Circle:
        case GraphicObject::Point:
            continue; // the state's own graphics, not an annotation tool's
        }
        // A text anchored at an arrow's tip is that arrow's comment.
        if (r.mode == MeasureArrow) {
            for (int i = 0; i < texts.size(); ++i) {
                if (texts[i].anchor && QLineF(*texts[i].anchor, p[1]).length() < kAxisSlack) {
                    r.text = texts.takeAt(i).text;
                    break;
                }
            }
        }
        out << r;
    }
    for (const TextObject& t : std::as_const(texts)) {
        RestoredRecord r;
        r.mode = MeasureText;
        r.text = t.text;
        r.points = {t.anchor ? *t.anchor : t.box.topLeft()};
        out << r;
    }
    return out;
}

void splitAnnotations(const dicom::reading::PresentationState& state, dicom::reading::PresentationState* reader,
                      QList<GraphicObject>* graphics, QList<TextObject>* texts)
{
    const bool ours = state.header.ownProgram;
    reader->graphics.clear();
    reader->texts.clear();
    for (const GraphicObject& g : state.graphics) {
        if (ours && g.layer == kAnnotationLayer && g.type == GraphicObject::Polyline)
            reader->graphics << g;
        else
            graphics->append(g);
    }
    for (const TextObject& t : state.texts) {
        if (ours && t.layer == kAnnotationLayer && t.anchor && t.box.isEmpty())
            reader->texts << t;
        else
            texts->append(t);
    }
}

void addStateAnnotations(const QList<GraphicObject>& graphics, const QList<TextObject>& texts,
                         dicom::reading::PresentationState* display)
{
    for (GraphicObject g : graphics) {
        if (g.layer.compare(kAnnotationLayer, Qt::CaseInsensitive) == 0 || g.layer.isEmpty())
            g.layer = kStateLayer;
        display->graphics << g;
    }
    for (TextObject t : texts) {
        if (t.layer.compare(kAnnotationLayer, Qt::CaseInsensitive) == 0 || t.layer.isEmpty())
            t.layer = kStateLayer;
        display->texts << t;
    }
}

} // namespace measurementexchange
