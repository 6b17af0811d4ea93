#include "viewport/StateGraphicsLayer.h"

#include <QApplication>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QFont>

#include <algorithm>
#include <cmath>

namespace {

using dicom::reading::GraphicObject;
using dicom::reading::ImageRef;
using dicom::reading::TextObject;

constexpr double kShutterZ = 0.55;  // over the image and the curtain, under the labels
constexpr double kGraphicsZ = 0.58; // over the shutter, under the measurements' labels
constexpr int kOutlineSegments = 96;
constexpr int kCurveSteps = 12; // per span of an interpolated curve
constexpr double kPointRadius = 3.0; // screen pixels
const QColor kColour(255, 214, 0);

bool onImage(const ImageRef& object, const ImageRef& image)
{
    // An object naming no image belongs to every image of its state.
    return object.sopInstanceUid.isEmpty() || (object.sopInstanceUid == image.sopInstanceUid
                                               && (object.frame == 0 || image.frame == 0 || object.frame == image.frame));
}

// A smooth curve through every point (Catmull-Rom), as an interpolated graphic asks.
QPainterPath curveThrough(const QList<QPointF>& p)
{
    QPainterPath path(p.first());
    const int n = int(p.size());
    for (int i = 0; i + 1 < n; ++i) {
        const QPointF p0 = p[std::max(i - 1, 0)], p1 = p[i], p2 = p[i + 1], p3 = p[std::min(i + 2, n - 1)];
        for (int s = 1; s <= kCurveSteps; ++s) {
            const double t = double(s) / kCurveSteps, t2 = t * t, t3 = t2 * t;
            path.lineTo(0.5 * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2
                               + (-p0 + 3 * p1 - 3 * p2 + p3) * t3));
        }
    }
    return path;
}

// An ellipse from the ends of its two axes.
QPainterPath ellipseOf(const QList<QPointF>& p)
{
    const QPointF c = (p[0] + p[1]) / 2.0, a = (p[1] - p[0]) / 2.0, b = (p[3] - p[2]) / 2.0;
    QPainterPath path(c + a);
    for (int i = 1; i <= kOutlineSegments; ++i) {
        const double t = 2.0 * M_PI * i / kOutlineSegments;
        path.lineTo(c + a * std::cos(t) + b * std::sin(t));
    }
    path.closeSubpath();
    return path;
}

QPainterPath pathOf(const GraphicObject& g)
{
    const QList<QPointF>& p = g.points;
    switch (g.type) {
    case GraphicObject::Polyline: {
        QPainterPath path(p.first());
        for (int i = 1; i < p.size(); ++i)
            path.lineTo(p[i]);
        return path;
    }
    case GraphicObject::Interpolated:
        return curveThrough(p);
    case GraphicObject::Circle: {
        QPainterPath path;
        const double r = QLineF(p[0], p[1]).length();
        path.addEllipse(p[0], r, r);
        return path;
    }
    case GraphicObject::Ellipse:
        return ellipseOf(p);
    case GraphicObject::Point:
        break;
    }
    return {};
}

QPen cosmeticPen()
{
    QPen pen(kColour, 1.5);
    pen.setCosmetic(true);
    return pen;
}

} // namespace

StateGraphicsLayer::StateGraphicsLayer(QGraphicsScene* scene)
    : scene(scene)
{
}

StateGraphicsLayer::~StateGraphicsLayer()
{
    clear();
}

bool StateGraphicsLayer::isEmpty() const
{
    return !mask && graphicList.isEmpty() && textList.isEmpty();
}

void StateGraphicsLayer::setShutter(const dicom::reading::Shutter& shutter, const QSizeF& imageSize)
{
    if (mask) {
        if (mask->scene())
            mask->scene()->removeItem(mask);
        delete mask;
        mask = nullptr;
    }
    shutterShown = shutter;
    const bool circle = shutter.circleCentre && shutter.circleRadius > 0.0;
    const bool polygon = shutter.polygon.size() >= 3;
    if (!shutter.rectangle && !circle && !polygon)
        return;
    // What stays visible is inside every shutter given.
    QPainterPath open;
    bool first = true;
    auto keep = [&](const QPainterPath& part) {
        open = first ? part : open.intersected(part);
        first = false;
    };
    if (shutter.rectangle) {
        QPainterPath rect;
        rect.addRect(shutter.rectangle->normalized());
        keep(rect);
    }
    if (circle) {
        QPainterPath round;
        round.addEllipse(*shutter.circleCentre, shutter.circleRadius, shutter.circleRadius);
        keep(round);
    }
    if (polygon) {
        QPainterPath poly;
        poly.addPolygon(QPolygonF(QVector<QPointF>(shutter.polygon.cbegin(), shutter.polygon.cend())));
        poly.closeSubpath();
        keep(poly);
    }
    const QRectF image(QPointF(0, 0), QSizeF(std::max(imageSize.width(), 1.0), std::max(imageSize.height(), 1.0)));
    QPainterPath hidden;
    hidden.addRect(image.united(open.boundingRect()));
    hidden = hidden.subtracted(open);
    // The shutter's value is a P-value (after inversion and the presentation LUT): 0 is black.
    const int grey = std::clamp(shutter.shutterPresentationValue * 255 / 65535, 0, 255);
    mask = new QGraphicsPathItem(hidden);
    mask->setPen(Qt::NoPen);
    mask->setBrush(QColor(grey, grey, grey));
    mask->setZValue(kShutterZ);
    scene->addItem(mask);
}

void StateGraphicsLayer::setAnnotations(const QList<GraphicObject>& graphics, const QList<TextObject>& texts,
                                        const QList<ImageRef>& sliceImages)
{
    // Only what lies on a slice the panel holds: the rest is not the panel's to show or give back.
    const auto onSomeSlice = [&](const ImageRef& object) {
        return std::any_of(sliceImages.cbegin(), sliceImages.cend(),
                           [&](const ImageRef& image) { return onImage(object, image); });
    };
    graphicList.clear();
    textList.clear();
    for (const GraphicObject& g : graphics)
        if (onSomeSlice(g.image))
            graphicList << g;
    for (const TextObject& t : texts)
        if (onSomeSlice(t.image))
            textList << t;
    slices = sliceImages;
    followSlice(slice);
}

void StateGraphicsLayer::dropItems()
{
    for (QGraphicsItem* item : std::as_const(items)) {
        if (item->scene())
            item->scene()->removeItem(item);
        delete item;
    }
    items.clear();
}

void StateGraphicsLayer::followSlice(int index)
{
    dropItems();
    slice = index;
    if (index < 0 || (graphicList.isEmpty() && textList.isEmpty()))
        return;
    const ImageRef image = slices.value(index);
    for (const GraphicObject& g : std::as_const(graphicList)) {
        if (g.points.isEmpty() || !onImage(g.image, image))
            continue;
        QGraphicsItem* item = nullptr;
        if (g.type == GraphicObject::Point) {
            // A dot of a few screen pixels, whatever the zoom.
            auto* dot = new QGraphicsEllipseItem(-kPointRadius, -kPointRadius, 2 * kPointRadius, 2 * kPointRadius);
            dot->setPen(QPen(Qt::black, 1));
            dot->setBrush(kColour);
            dot->setFlag(QGraphicsItem::ItemIgnoresTransformations);
            dot->setPos(g.points.first());
            item = dot;
        } else {
            if ((g.type == GraphicObject::Circle && g.points.size() != 2)
                || (g.type == GraphicObject::Ellipse && g.points.size() != 4) || g.points.size() < 2)
                continue;
            auto* shape = new QGraphicsPathItem(pathOf(g));
            shape->setPen(cosmeticPen());
            if (g.filled)
                shape->setBrush(kColour);
            item = shape;
        }
        item->setZValue(kGraphicsZ);
        scene->addItem(item);
        items << item;
    }
    QFont font = QApplication::font();
    font.setWeight(QFont::Bold);
    for (const TextObject& t : std::as_const(textList)) {
        const QRectF box = t.box.normalized();
        if (t.text.isEmpty() || !onImage(t.image, image) || (box.isEmpty() && !t.anchor))
            continue;
        const QPointF at = !box.isEmpty() ? box.topLeft() : *t.anchor;
        if (t.anchor && t.anchorShown && !box.isEmpty()) {
            // The line from the box to the point the text is about.
            const QPointF from = QPointF(std::clamp(t.anchor->x(), box.left(), box.right()),
                                         std::clamp(t.anchor->y(), box.top(), box.bottom()));
            auto* line = new QGraphicsLineItem(QLineF(from, *t.anchor));
            line->setPen(cosmeticPen());
            line->setZValue(kGraphicsZ);
            scene->addItem(line);
            items << line;
        }
        auto* label = new QGraphicsSimpleTextItem(t.text);
        label->setFont(font);
        label->setBrush(kColour);
        label->setFlag(QGraphicsItem::ItemIgnoresTransformations);
        label->setPos(at);
        label->setZValue(kGraphicsZ);
        scene->addItem(label);
        items << label;
    }
}

void StateGraphicsLayer::clear()
{
    dropItems();
    setShutter({}, {});
    graphicList.clear();
    textList.clear();
    slices.clear();
}
