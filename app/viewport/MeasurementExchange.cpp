#include "viewport/MeasurementExchange.h"

#include "dicom/ReadingObjectFiles.h"

#include "viewport/QuickTools.h"

#include <QGraphicsSimpleTextItem>
#include <QLineF>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace measurementexchange {

namespace {

using dicom::reading::Code;
using dicom::reading::GraphicObject;
using dicom::reading::Measurement;
using dicom::reading::NumericValue;
using dicom::reading::Shape;
using dicom::reading::TextObject;

namespace codes = dicom::reading::codes;
// Without a spacing lengths and areas are counted in pixels.
Code lengthUnit(const measuregeom::PixelScale& s) { return s.millimetres ? codes::millimetre() : codes::pixel(); }
Code areaUnit(const measuregeom::PixelScale& s) { return s.millimetres ? codes::squareMillimetre() : codes::pixel(); }

// Panel layer names of the annotations a presentation state carries.
const QString kAnnotationLayer = QStringLiteral("ANNOTATION");

constexpr double kAxisSlack = 1e-3; // pixels: an ellipse axis this close to an image axis lies on it
constexpr int kEllipseOutlinePoints = 64;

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
        if (record.mode == MeasureEllipseArea)
            out.values << NumericValue{codes::area(), measuregeom::ellipseAreaPerimeter(q[0], q[1]).area, areaUnit(scale)};
        addStats(out, record);
        return out;
    }
    case MeasureFreehandRoi:
        if (p.size() < 3)
            return std::nullopt;
        out.shape = Shape::Freehand;
        out.points = closed(p);
        addStats(out, record);
        return out;
    case MeasurePolygon:
    case MeasureSmoothContour:
        if (p.size() < 3)
            return std::nullopt;
        out.shape = Shape::Polygon;
        out.points = closed(p);
        out.values << NumericValue{codes::area(), measuregeom::polygonAreaPerimeter(q).area, areaUnit(scale)};
        return out;
    default:
        return std::nullopt; // annotations and tool aids
    }
}

void fillTracking(Measurement& out, const PanelMeasurement& record)
{
    out.trackingUid = record.trackingUid;
    QString id = record.tag;
    if (id.isEmpty() && record.label)
        id = record.label->text().section(QLatin1Char('\n'), 0, 0).trimmed();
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

std::optional<RestoredRecord> fromReport(const Measurement& m)
{
    if (m.points.isEmpty())
        return std::nullopt; // patient coordinates: the caller projects them
    const QList<QPointF>& p = m.points;
    RestoredRecord out;
    out.trackingUid = m.trackingUid;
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
        out.mode = MeasureAngle;
        out.points = {p[1], p[0], p[2]};
        break;
    case Shape::Cobb:
        if (p.size() != 4)
            return std::nullopt;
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
        // Pixel statistics are what a hand-drawn region shows; a straight outline shows its area.
        out.mode = m.shape == Shape::Freehand || hasConcept(m, codes::mean()) ? MeasureFreehandRoi : MeasurePolygon;
        out.points = outline;
        break;
    }
    case Shape::Polyline:
        if (p.size() < 2)
            return std::nullopt;
        out.mode = p.size() == 2 ? MeasureDistance : MeasureFreehandDraw;
        out.points = p;
        break;
    case Shape::Point:
        return std::nullopt;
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
            if (p.size() != 4)
                continue;
            r = fromAxes(p, MeasureEllipseArea, MeasureFreehandDraw);
            if (r.mode == MeasureFreehandDraw)
                r.points = closed(r.points);
            break;
        case GraphicObject::Circle: {
            if (p.size() != 2)
                continue;
            const double radius = QLineF(p[0], p[1]).length();
            r.mode = MeasureEllipseArea;
            r.points = {p[0] - QPointF(radius, radius), p[0] + QPointF(radius, radius)};
            break;
        }
        case GraphicObject::Point:
            continue;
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

} // namespace measurementexchange
