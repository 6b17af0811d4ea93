#include "viewport/MeasurementItems.h"

#include "viewport/LabelClearance.h"
#include "viewport/MeasurementGeometry.h"
#include "render/ContourSpline.h"

#include <QBrush>
#include <QLineF>
#include <cmath>

#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

QGraphicsItem* createHandleItem(QGraphicsScene* scene, const QPointF& point)
{
    auto* handle = new QGraphicsEllipseItem(-4, -4, 8, 8);
    handle->setPos(point);
    handle->setFlag(QGraphicsItem::ItemIgnoresTransformations);
    handle->setBrush(Qt::white);
    handle->setPen(QPen(Qt::black, 1));
    handle->setZValue(1000);
    handle->hide();
    if (scene)
        scene->addItem(handle);
    return handle;
}

namespace measureitems {

namespace {

template <typename T>
T* itemAt(const PanelMeasurement& m, int i)
{
    return i < m.items.size() ? qgraphicsitem_cast<T*>(m.items.at(i)) : nullptr;
}

void setLine(const PanelMeasurement& m, int item, const QPointF& a, const QPointF& b)
{
    if (auto* line = itemAt<QGraphicsLineItem>(m, item))
        line->setLine(QLineF(a, b));
}

void placeLabel(PanelMeasurement& m, const QPointF& anchor)
{
    if (m.label)
        m.label->setPos(anchor + m.labelOffset);
}

void setLabelText(PanelMeasurement& m, const QString& text)
{
    if (m.label)
        m.label->setText(text);
}

void handlesAtPoints(PanelMeasurement& m)
{
    for (int i = 0; i < m.points.size() && i < m.handles.size(); ++i)
        m.handles.at(i)->setPos(m.points.at(i));
}

void handlesAtTwoPoints(PanelMeasurement& m)
{
    if (m.handles.size() == 2 && m.points.size() >= 2) {
        m.handles.at(0)->setPos(m.points.at(0));
        m.handles.at(1)->setPos(m.points.at(1));
    }
}

} // namespace

QFont measurementLabelFont()
{
    QFont font;
    font.setPointSize(11);
    font.setBold(true);
    return font;
}

QColor modeColour(MeasurementMode mode)
{
    switch (mode) {
    case MeasureDistance:
    case MeasureCalibration:
    case MeasureMsLesions:
        return QColor(255, 210, 0);
    case MeasureAngle:
        return QColor(0, 255, 130);
    case MeasureRoiEllipse:
    case MeasureFreehandRoi:
        return QColor(0, 200, 255);
    case MeasureFreehandDraw:
        return QColor(255, 140, 220);
    case MeasureText:
        return QColor(255, 255, 255);
    case MeasureArrow:
        return QColor(120, 200, 255);
    case MeasurePolygon:
        return QColor(140, 255, 170);
    case MeasureSmoothContour:
        return QColor(255, 200, 140);
    case MeasureEllipseArea:
        return QColor(190, 140, 255);
    case MeasureCobb:
        return QColor(255, 120, 60);
    case MeasureBidirectional:
        return QColor(255, 230, 90);
    case MeasureReportPoints:
        return QColor(255, 90, 90);
    case MeasureVesselDiameter:
        return QColor(0, 220, 180);
    case MeasureStenosisDiameter:
    case MeasureStenosisArea:
        return stenosisColour(1);
    default:
        return QColor(255, 210, 0);
    }
}

QColor stenosisColour(int stage)
{
    return stage == 2 ? QColor(255, 150, 0) : QColor(230, 30, 30);
}

bool isStenosis(MeasurementMode mode)
{
    return mode == MeasureStenosisDiameter || mode == MeasureStenosisArea;
}

QPen pathPen(MeasurementMode mode, const QColor& colour)
{
    QPen pen = recordPen(colour);
    // Narrowing outlines are drawn thick so the lumen reads against the vessel wall.
    if (isStenosis(mode))
        pen.setWidthF(3.5);
    return pen;
}

QColor roiFill()
{
    return QColor(0, 200, 255, 40);
}

QPen recordPen(const QColor& colour)
{
    QPen pen(colour, 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(true);
    return pen;
}

bool labelHidden(const QGraphicsItem* label)
{
    const QGraphicsScene* scene = label ? label->scene() : nullptr;
    if (!scene)
        return false;
    bool set = false;
    const double from = scene->property(kLabelsHiddenFromX).toDouble(&set);
    // Where the engine laid it: a label nudged inside the view belongs to the same side still.
    const QPointF laid = labelclearance::laidPosition(*label);
    const QPointF at = label->parentItem() ? label->parentItem()->mapToScene(laid) : laid;
    return set && at.x() >= from;
}

namespace {

constexpr double kPlateX = 3.0; // the label's plate around its text, screen pixels
constexpr double kPlateY = 1.0;

// Drawn above the curtain's picture so that a label is either whole or, under the curtain, absent.
// The text sits on a dark translucent plate: coloured text alone is lost over a bright nodule,
// bone or contrast.
class MeasurementLabel : public QGraphicsSimpleTextItem {
public:
    explicit MeasurementLabel(const QString& text)
        : QGraphicsSimpleTextItem(text)
    {
        setFlag(ItemSendsGeometryChanges);
    }
    // The plate starts at the item's position and the text sits inside it, so that whatever
    // places or hit-tests a label by its position and size sees the plate.
    QRectF boundingRect() const override
    {
        const QRectF text = QGraphicsSimpleTextItem::boundingRect();
        if (text.isEmpty())
            return text;
        return QRectF(0, 0, text.width() + 2 * kPlateX, text.height() + 2 * kPlateY);
    }
    QPainterPath shape() const override
    {
        QPainterPath path;
        path.addRect(boundingRect());
        return path;
    }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override
    {
        if (labelHidden(this) || text().isEmpty())
            return;
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0, 0, 0, 170));
        painter->drawRoundedRect(boundingRect(), 3, 3);
        painter->translate(kPlateX, kPlateY);
        QGraphicsSimpleTextItem::paint(painter, option, widget);
        painter->restore();
    }
    bool contains(const QPointF& point) const override
    {
        return !labelHidden(this) && boundingRect().contains(point);
    }

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override
    {
        // A move can carry the label across the curtain's divider: redraw past the shadow's cache.
        if (change == ItemPositionHasChanged && scene() && scene()->property(kLabelsHiddenFromX).isValid())
            update();
        return QGraphicsSimpleTextItem::itemChange(change, value);
    }
};

} // namespace

void hideLabelsFromX(QGraphicsScene* scene, double x)
{
    const QVariant value = std::isnan(x) ? QVariant() : QVariant(x);
    if (!scene || scene->property(kLabelsHiddenFromX) == value)
        return;
    scene->setProperty(kLabelsHiddenFromX, value);
    // Each label by itself: its shadow effect keeps a cached picture until the item is updated.
    for (QGraphicsItem* item : scene->items()) {
        if (dynamic_cast<MeasurementLabel*>(item))
            item->update();
    }
}

QGraphicsSimpleTextItem* addLabel(QGraphicsScene* scene, const QString& text, const QColor& colour, const QPointF& pos)
{
    auto* label = new MeasurementLabel(text);
    label->setZValue(0.6);
    label->setFont(measurementLabelFont());
    label->setBrush(colour);
    label->setFlag(QGraphicsItem::ItemIgnoresTransformations);
    label->setPos(pos);
    if (scene)
        scene->addItem(label);
    return label;
}

void setSelected(PanelMeasurement& m, bool selected)
{
    const QColor c = !selected ? m.color : isStenosis(m.mode) ? QColor(255, 220, 0) : QColor(255, 255, 255);
    const QPen pen = pathPen(m.mode, c);
    for (QGraphicsItem* item : std::as_const(m.items)) {
        if (auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item))
            line->setPen(pen);
        else if (auto* ellipse = qgraphicsitem_cast<QGraphicsEllipseItem*>(item))
            ellipse->setPen(pen);
        else if (auto* path = qgraphicsitem_cast<QGraphicsPathItem*>(item))
            path->setPen(pen); // a freehand ROI keeps its translucent fill
        else if (auto* head = qgraphicsitem_cast<QGraphicsPolygonItem*>(item)) {
            head->setPen(pen);
            head->setBrush(c);
        }
    }
    if (m.label)
        m.label->setBrush(c);
    for (QGraphicsItem* handle : std::as_const(m.handles))
        handle->setVisible(selected);
}

QString layout(PanelMeasurement& m, const measuregeom::PixelScale& f)
{
    const QList<QPointF>& p = m.points;
    // Every number is taken on the points in physical units, each axis with its own spacing.
    const QList<QPointF> q = measuregeom::physical(p, f);
    switch (m.mode) {
    case MeasureVesselDiameter:
        if (p.size() < 2)
            return {};
        setLine(m, 0, p[0], p[1]);
        placeLabel(m, (p[0] + p[1]) / 2.0);
        setLabelText(m, measuregeom::vesselDiameterText(QLineF(q[0], q[1]).length(), f));
        handlesAtTwoPoints(m);
        return {};
    case MeasureStenosisDiameter:
    case MeasureStenosisArea: {
        const bool byArea = m.mode == MeasureStenosisArea;
        if (p.size() < (byArea ? 3 : 2) || m.items.isEmpty())
            return {};
        // Narrowing is a ratio: without a usable spacing pixels stand in for millimetres.
        double value = 0.0;
        if (byArea) {
            if (auto* path = itemAt<QGraphicsPathItem>(m, 0))
                path->setPath(render::catmullRomPath(p, true));
            placeLabel(m, measuregeom::centroid(p));
            const measuregeom::AreaPerimeter ap = measuregeom::polygonAreaPerimeter(q);
            value = ap.area;
            if (m.stenosisStage == 0)
                setLabelText(m, measuregeom::areaText(ap, f));
        } else {
            setLine(m, 0, p[0], p[1]);
            placeLabel(m, (p[0] + p[1]) / 2.0);
            value = QLineF(q[0], q[1]).length();
            if (m.stenosisStage == 0)
                setLabelText(m, measuregeom::lengthText(value, f));
        }
        handlesAtPoints(m);
        if (m.stenosisStage == 1)
            m.stenosisReference = value;
        const measuregeom::StenosisTexts texts =
            measuregeom::stenosisTexts(byArea, m.stenosisStage, value, m.stenosisReference);
        if (m.stenosisStage != 0)
            setLabelText(m, texts.label);
        return texts.result;
    }
    case MeasureDistance:
        if (p.size() < 2)
            return {};
        setLine(m, 0, p[0], p[1]);
        placeLabel(m, (p[0] + p[1]) / 2.0);
        setLabelText(m, measuregeom::lengthText(QLineF(q[0], q[1]).length(), f));
        handlesAtTwoPoints(m);
        return {};
    case MeasureAngle:
        if (p.size() < 2)
            return {};
        setLine(m, 0, p[0], p[1]);
        if (m.items.size() >= 2 && p.size() >= 3) {
            setLine(m, 1, p[0], p[2]);
            setLabelText(m, measuregeom::angleText(measuregeom::angleBetweenDegrees(q[0], q[1], q[0], q[2])));
        }
        placeLabel(m, p[0]);
        handlesAtPoints(m);
        return {};
    case MeasureRoiEllipse:
    case MeasureEllipseArea: {
        if (p.size() < 2)
            return {};
        const QRectF r = QRectF(p[0], p[1]).normalized();
        if (auto* ellipse = itemAt<QGraphicsEllipseItem>(m, 0))
            ellipse->setRect(r);
        placeLabel(m, r.topLeft());
        if (m.mode == MeasureEllipseArea)
            setLabelText(m, measuregeom::areaText(measuregeom::ellipseAreaPerimeter(q[0], q[1]), f));
        handlesAtTwoPoints(m);
        return {};
    }
    case MeasureFreehandDraw:
    case MeasureFreehandRoi:
        if (auto* path = itemAt<QGraphicsPathItem>(m, 0); path && !p.isEmpty())
            path->setPath(measuregeom::polyline(p, m.mode == MeasureFreehandRoi));
        // The statistics label may be dragged away from the release point like any other.
        if (m.mode == MeasureFreehandRoi && !p.isEmpty())
            placeLabel(m, p.last());
        return {};
    case MeasureText:
        if (p.isEmpty())
            return {};
        placeLabel(m, p[0]);
        if (!m.handles.isEmpty())
            m.handles.at(0)->setPos(p[0]);
        return {};
    case MeasureArrow: {
        if (p.size() < 2)
            return {};
        setLine(m, 0, p[0], p[1]);
        if (auto* head = itemAt<QGraphicsPolygonItem>(m, 1)) {
            const auto corners = measuregeom::arrowHead(p[0], p[1]);
            head->setPolygon(QPolygonF({corners[0], corners[1], corners[2]}));
        }
        placeLabel(m, p[1]);
        handlesAtTwoPoints(m);
        return {};
    }
    case MeasurePolygon:
    case MeasureSmoothContour:
        if (m.items.isEmpty() || p.size() < 3)
            return {};
        if (auto* path = itemAt<QGraphicsPathItem>(m, 0))
            path->setPath(m.mode == MeasureSmoothContour ? render::catmullRomPath(p, true) : measuregeom::closedPolygon(p));
        placeLabel(m, measuregeom::centroid(p));
        setLabelText(m, measuregeom::areaText(measuregeom::polygonAreaPerimeter(q), f));
        handlesAtPoints(m);
        return {};
    case MeasureBidirectional:
        if (m.items.size() < 2 || p.size() < 4)
            return {};
        setLine(m, 0, p[0], p[1]);
        setLine(m, 1, p[2], p[3]);
        placeLabel(m, p[1]);
        setLabelText(m, f.millimetres ? QStringLiteral("%1 × %2 мм")
                                            .arg(measuregeom::number(QLineF(q[0], q[1]).length(), 1),
                                                 measuregeom::number(QLineF(q[2], q[3]).length(), 1))
                                      : QStringLiteral("%1 × %2 px")
                                            .arg(measuregeom::number(QLineF(q[0], q[1]).length(), 1),
                                                 measuregeom::number(QLineF(q[2], q[3]).length(), 1)));
        handlesAtPoints(m);
        return {};
    case MeasureReportPoints:
        for (int i = 0; i < p.size() && i < m.items.size(); ++i)
            m.items.at(i)->setPos(p.at(i));
        if (!p.isEmpty())
            placeLabel(m, p.first());
        handlesAtPoints(m);
        return {};
    case MeasureCobb:
        if (m.items.isEmpty() || p.size() < 2)
            return {};
        setLine(m, 0, p[0], p[1]);
        if (m.items.size() >= 2 && p.size() >= 4) {
            setLine(m, 1, p[2], p[3]);
            placeLabel(m, ((p[0] + p[1]) / 2.0 + (p[2] + p[3]) / 2.0) / 2.0);
            setLabelText(m, measuregeom::cobbText(measuregeom::cobbDegrees(q[0], q[1], q[2], q[3])));
        } else {
            placeLabel(m, p[0]);
        }
        handlesAtPoints(m);
        return {};
    default:
        return {};
    }
}

void destroyItems(PanelMeasurement& m)
{
    const auto drop = [](QGraphicsItem* item) {
        if (!item)
            return;
        if (item->scene())
            item->scene()->removeItem(item);
        delete item;
    };
    for (QGraphicsItem* item : std::as_const(m.items))
        drop(item);
    drop(m.label);
    for (QGraphicsItem* handle : std::as_const(m.handles))
        drop(handle);
    m.items.clear();
    m.label = nullptr;
    m.handles.clear();
}

} // namespace measureitems
