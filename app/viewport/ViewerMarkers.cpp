#include "viewport/ViewerMarkers.h"

#include <QApplication>
#include <QBrush>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPainterPath>
#include <QPen>

#include <algorithm>

namespace viewermarkers {

void applyLabelShadow(QGraphicsItem* item)
{
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setColor(QColor(0, 0, 0, 235));
    shadow->setBlurRadius(5);
    shadow->setOffset(0, 0);
    item->setGraphicsEffect(shadow);
}

} // namespace viewermarkers

using namespace viewermarkers;

ViewerMarkers::ViewerMarkers(QGraphicsScene* s)
    : scene(s)
{
}

void ViewerMarkers::drop(QList<QGraphicsItem*>& items)
{
    for (QGraphicsItem* item : std::as_const(items)) {
        scene->removeItem(item);
        delete item;
    }
    items.clear();
}

QGraphicsItem* ViewerMarkers::addLabel(const QString& text, const QPointF& at, const QColor& colour,
                                       double pointSize, double z)
{
    auto* item = new QGraphicsSimpleTextItem(text);
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Bold);
    item->setFont(font);
    item->setBrush(colour);
    item->setFlag(QGraphicsItem::ItemIgnoresTransformations);
    item->setPos(at);
    item->setZValue(z);
    applyLabelShadow(item);
    scene->addItem(item);
    return item;
}

QGraphicsItem* ViewerMarkers::addDot(const QPointF& at, const QColor& fill, double z)
{
    auto* dot = new QGraphicsEllipseItem(-4, -4, 8, 8);
    dot->setPen(QPen(Qt::black, 1, Qt::SolidLine));
    dot->setBrush(fill);
    dot->setFlag(QGraphicsItem::ItemIgnoresTransformations);
    dot->setPos(at);
    dot->setZValue(z);
    scene->addItem(dot);
    return dot;
}

void ViewerMarkers::setReferenceLines(const QList<QLineF>& lines)
{
    drop(referenceItems);
    QPen pen(QColor(0, 220, 0), 0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    for (const QLineF& line : lines) {
        auto* item = scene->addLine(line, pen);
        item->setZValue(kReferenceLineZ);
        referenceItems << item;
    }
}

void ViewerMarkers::setCursor3DMarker(const std::optional<QPointF>& point)
{
    if (!cursor) {
        cursor = scene->addEllipse(QRectF(), QPen(QColor(255, 60, 60), 0, Qt::SolidLine), Qt::NoBrush);
        cursor->setZValue(kCursorZ);
        cursor->hide();
    }
    if (!point) {
        cursor->hide();
        return;
    }
    cursor->setRect(point->x() - 6, point->y() - 6, 12, 12);
    cursor->show();
}

void ViewerMarkers::setVertebraLabels(const QList<LabelledPoint>& labels)
{
    drop(vertebraItemList);
    const QColor colour(80, 220, 255);
    for (const LabelledPoint& l : labels) {
        vertebraItemList << addDot(l.position, colour, kLabelZ);
        QGraphicsItem* text = addLabel(l.text, l.position, colour, 11, kLabelZ);
        text->setTransform(QTransform::fromTranslate(8, -10));
        vertebraItemList << text;
    }
}

void ViewerMarkers::setMsLesionMarkers(const QList<MsLesionMarker>& markers)
{
    drop(lesionItemList);
    lesions = markers;
    for (const MsLesionMarker& m : markers) {
        const QColor colour = m.selected ? QColor(255, 235, 60) : QColor(255, 150, 40);
        const double r = std::max(2.0, m.radius);
        QPen pen(colour, m.selected ? 2.5 : 1.6, Qt::SolidLine);
        pen.setCosmetic(true);
        auto* circle = scene->addEllipse(-r, -r, 2 * r, 2 * r, pen, Qt::NoBrush);
        circle->setPos(m.center);
        circle->setZValue(kLabelZ);
        lesionItemList << circle;
        QGraphicsItem* text = addLabel(m.label, m.center + QPointF(0.75 * r, -0.75 * r), colour, 11, kLabelZ);
        text->setTransform(QTransform::fromTranslate(2, -16));
        lesionItemList << text;
    }
}

void ViewerMarkers::setSchemeOverlay(const QList<QLineF>& lines, const QList<LabelledPoint>& labels,
                                     const QList<QPointF>& points)
{
    drop(schemeItemList);
    const QColor colour(255, 220, 60);
    QPen pen(colour, 1.8, Qt::DashLine);
    pen.setCosmetic(true);
    for (const QLineF& line : lines) {
        auto* item = scene->addLine(line, pen);
        item->setZValue(kSchemeLineZ);
        schemeItemList << item;
    }
    for (const QPointF& p : points)
        schemeItemList << addDot(p, QColor(80, 200, 255), kSchemePointZ);
    for (const LabelledPoint& l : labels) {
        QGraphicsItem* text = addLabel(l.text, l.position, colour, 11 * 1.35, kSchemeLabelZ);
        const QRectF box = text->boundingRect();
        text->setTransform(QTransform::fromTranslate(-box.width() / 2, -box.height() / 2));
        schemeItemList << text;
    }
}

void ViewerMarkers::setAutoDetectedContours(const QList<QPolygonF>& polygons, const QList<QColor>& colours)
{
    drop(contourItemList);
    const int n = int(std::min(polygons.size(), colours.size()));
    for (int i = 0; i < n; ++i) {
        QPainterPath path;
        path.addPolygon(polygons.at(i));
        path.closeSubpath();
        auto* item = scene->addPath(path, QPen(colours.at(i), 0, Qt::DashLine), QBrush(colours.at(i), Qt::Dense6Pattern));
        item->setZValue(kContourZ);
        contourItemList << item;
    }
}

void ViewerMarkers::clearAutoDetectedContours()
{
    drop(contourItemList);
}
