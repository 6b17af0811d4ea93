// Saved records drawn again: the items, grips and label each tool makes, laid out by the same
// steps a finished gesture takes, without selecting the record or marking the work changed.
#include "viewport/MeasurementController.h"

#include "viewport/MeasurementExchange.h"
#include "viewport/MeasurementItems.h"
#include "viewport/MeasurementView.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>

namespace {

// How many points each tool keeps; -n: at least n.
int pointsNeeded(MeasurementMode mode)
{
    switch (mode) {
    case MeasureText:
        return 1;
    case MeasureDistance:
    case MeasureArrow:
    case MeasureRoiEllipse:
    case MeasureEllipseArea:
        return 2;
    case MeasureAngle:
        return 3;
    case MeasureCobb:
    case MeasureBidirectional:
        return 4;
    case MeasureReportPoints:
        return -1;
    case MeasureFreehandDraw:
        return -2;
    case MeasureFreehandRoi:
    case MeasurePolygon:
    case MeasureSmoothContour:
        return -3;
    default:
        return 0; // not a tool whose records are kept
    }
}

} // namespace

int MeasurementController::restoreRecord(int sliceIndex, const measurementexchange::RestoredRecord& record)
{
    const int needed = pointsNeeded(record.mode);
    const int n = int(record.points.size());
    if (needed == 0 || (needed > 0 && n != needed) || (needed < 0 && n < -needed))
        return -1;
    if (record.mode == MeasureText && record.text.trimmed().isEmpty())
        return -1;

    PanelMeasurement m;
    m.mode = record.mode;
    m.sliceIndex = sliceIndex;
    m.points = record.points;
    m.trackingUid = record.trackingUid;
    m.text = record.text;
    m.storedValue = record.value;
    m.color = record.mode == MeasureText ? QColor(255, 255, 255) : measureitems::modeColour(record.mode);
    const QPointF first = record.points.first();
    const QPen pen = measureitems::pathPen(m.mode, m.color);
    const auto addHandles = [&] {
        for (const QPointF& p : std::as_const(m.points))
            m.handles << createHandleItem(scene, p);
    };
    switch (record.mode) {
    case MeasureDistance:
        m.items << scene->addLine(QLineF(m.points[0], m.points[1]), pen);
        m.label = measureitems::addLabel(scene, QString(), m.color, first);
        addHandles();
        break;
    case MeasureAngle:
        m.items << scene->addLine(QLineF(m.points[0], m.points[1]), pen)
                << scene->addLine(QLineF(m.points[0], m.points[2]), pen);
        m.label = measureitems::addLabel(scene, QString(), m.color, first);
        addHandles();
        break;
    case MeasureCobb:
        m.items << scene->addLine(QLineF(m.points[0], m.points[1]), pen)
                << scene->addLine(QLineF(m.points[2], m.points[3]), pen);
        m.label = measureitems::addLabel(scene, QString(), m.color, first);
        addHandles();
        break;
    case MeasureBidirectional:
        m.items << scene->addLine(QLineF(m.points[0], m.points[1]), pen)
                << scene->addLine(QLineF(m.points[2], m.points[3]), pen);
        m.label = measureitems::addLabel(scene, QString(), m.color, first);
        addHandles();
        break;
    case MeasureReportPoints:
        // A ring of screen size at each point: a point has no extent to draw at any zoom.
        for (const QPointF& p : std::as_const(m.points)) {
            auto* marker = scene->addEllipse(QRectF(-5, -5, 10, 10), pen);
            marker->setFlag(QGraphicsItem::ItemIgnoresTransformations);
            marker->setPos(p);
            m.items << marker;
        }
        m.label = measureitems::addLabel(scene, QString(), m.color, first);
        addHandles();
        break;
    case MeasureRoiEllipse:
    case MeasureEllipseArea:
        m.items << scene->addEllipse(QRectF(m.points[0], m.points[1]).normalized(), pen);
        m.label = measureitems::addLabel(scene, QString(), m.color, first);
        addHandles();
        break;
    case MeasureFreehandDraw:
    case MeasureFreehandRoi: {
        const bool region = record.mode == MeasureFreehandRoi;
        auto* item = scene->addPath(measuregeom::polyline(m.points, region), pen);
        if (region) {
            item->setBrush(measureitems::roiFill());
            m.label = measureitems::addLabel(scene, QString(), m.color, m.points.last());
        }
        m.items << item;
        break;
    }
    case MeasurePolygon:
    case MeasureSmoothContour:
        m.items << scene->addPath(QPainterPath(first), pen);
        m.label = measureitems::addLabel(scene, QString(), m.color, first);
        addHandles();
        break;
    case MeasureArrow:
        m.items << scene->addLine(QLineF(m.points[0], m.points[1]), pen);
        m.items << scene->addPolygon(QPolygonF(), pen, QBrush(m.color));
        addHandles();
        if (!record.text.isEmpty())
            m.label = measureitems::addLabel(scene, record.text, m.color, m.points[1]);
        break;
    case MeasureText:
        m.label = measureitems::addLabel(scene, record.text, m.color, first);
        m.handles << createHandleItem(scene, first);
        break;
    default:
        return -1;
    }

    measurements.append(m);
    const int index = int(measurements.size()) - 1;
    PanelMeasurement& added = measurements[index];
    layout(added);
    const bool here = sliceIndex == host->currentSlice() && host->hasImages();
    if (added.mode == MeasureRoiEllipse || added.mode == MeasureFreehandRoi) {
        // Statistics need the slice's own pixels: read them now only when it is on screen.
        if (here && added.mode == MeasureRoiEllipse)
            finalizeRoiStats(added);
        else if (here)
            finalizeContourStats(added);
        else
            added.statsPending = true;
    }
    for (QGraphicsItem* item : std::as_const(added.items))
        item->setVisible(sliceIndex == host->currentSlice());
    if (added.label)
        added.label->setVisible(sliceIndex == host->currentSlice() && !added.hideLabel);
    measureitems::setSelected(added, false);
    return index;
}
