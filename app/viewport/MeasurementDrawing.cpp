// Making records by gestures: lines, angles, ellipses, freehand paths, arrows, polygons and
// text labels, and editing them by their grips and labels.
#include "viewport/MeasurementController.h"

#include "calc/VesselMeasure.h"

#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementItems.h"
#include "viewport/MeasurementView.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPointer>

#include <utility>

namespace {

const QString kReleaseForHu = QStringLiteral("отпустите для расчёта HU…");
const QString kReleaseToRecompute = QStringLiteral("отпустите для пересчёта HU…");

QGraphicsPathItem* pathOf(const PanelMeasurement& m)
{
    return m.items.isEmpty() ? nullptr : qgraphicsitem_cast<QGraphicsPathItem*>(m.items.at(0));
}

} // namespace

void MeasurementController::begin(const QPointF& p)
{
    calibrationPending = toolMode == MeasureCalibration;
    lesionPending = toolMode == MeasureMsLesions;
    const QPen pen = measureitems::recordPen(measureitems::modeColour(toolMode));

    if (secondLineWaiting && active >= 0 && (toolMode == MeasureAngle || toolMode == MeasureCobb)) {
        PanelMeasurement& m = measurements[active];
        if (m.mode == MeasureAngle && m.points.size() == 2) {
            // The second arm starts at the vertex, wherever the press landed.
            m.points << p;
            m.items << scene->addLine(QLineF(m.points.first(), p), measureitems::recordPen(m.color));
        } else if (m.mode == MeasureCobb && m.points.size() == 2) {
            m.points << p << p;
            m.items << scene->addLine(QLineF(p, p), measureitems::recordPen(m.color));
        }
        return;
    }

    PanelMeasurement m;
    m.sliceIndex = host->currentSlice();
    m.color = measureitems::modeColour(toolMode);
    const auto addEmptyLabel = [&] { m.label = measureitems::addLabel(scene, QString(), m.color, p); };
    const auto addHandles = [&](int n) {
        for (int i = 0; i < n; ++i)
            m.handles << createHandleItem(scene, p);
    };
    switch (toolMode) {
    case MeasureDistance:
    case MeasureCalibration:
    case MeasureMsLesions:
        m.mode = MeasureDistance;
        m.points = {p, p};
        m.items << scene->addLine(QLineF(p, p), pen);
        addEmptyLabel();
        addHandles(2);
        break;
    case MeasureAngle:
    case MeasureCobb:
        m.mode = toolMode;
        m.points = {p, p};
        m.items << scene->addLine(QLineF(p, p), pen);
        addEmptyLabel();
        break;
    case MeasureRoiEllipse:
    case MeasureEllipseArea:
        m.mode = toolMode;
        if (toolMode == MeasureEllipseArea) {
            if (!pendingContourTag.isEmpty())
                m.color = pendingContourColor;
            m.tag = pendingContourTag;
        }
        m.points = {p, p};
        m.items << scene->addEllipse(QRectF(p, p), measureitems::recordPen(m.color));
        addEmptyLabel();
        addHandles(2);
        break;
    case MeasureFreehandDraw:
    case MeasureFreehandRoi: {
        m.mode = toolMode;
        m.points = {p};
        auto* item = scene->addPath(QPainterPath(p), pen);
        if (toolMode == MeasureFreehandRoi) {
            item->setBrush(measureitems::roiFill());
            m.label = measureitems::addLabel(scene, kReleaseForHu, m.color, p);
        }
        m.items << item;
        break;
    }
    case MeasureVesselDiameter:
    case MeasureStenosisDiameter:
        m.mode = toolMode;
        if (toolMode == MeasureStenosisDiameter)
            stenosisPair.start(m, host->hideStenosisLabels());
        m.points = {p, p};
        m.items << scene->addLine(QLineF(p, p), measureitems::pathPen(m.mode, m.color));
        addEmptyLabel();
        m.label->setVisible(!m.hideLabel);
        addHandles(2);
        break;
    case MeasureArrow:
        m.mode = MeasureArrow;
        m.points = {p, p};
        m.items << scene->addLine(QLineF(p, p), pen);
        m.items << scene->addPolygon(QPolygonF(), pen, QBrush(m.color));
        addHandles(2);
        break;
    default:
        return;
    }
    append(m);
}

bool MeasurementController::secondArmStarted() const
{
    if (!secondLineWaiting || active < 0 || active >= measurements.size())
        return false;
    const PanelMeasurement& m = measurements.at(active);
    return m.items.size() == 2 && m.points.size() == (m.mode == MeasureAngle ? 3 : 4);
}

void MeasurementController::update(const QPointF& p)
{
    if (active < 0)
        return;
    PanelMeasurement& m = measurements[active];
    switch (m.mode) {
    case MeasureDistance:
    case MeasureArrow:
    case MeasureEllipseArea:
    case MeasureRoiEllipse:
    case MeasureVesselDiameter:
    case MeasureStenosisDiameter:
        if (m.points.size() < 2)
            return;
        m.points[1] = m.mode == MeasureVesselDiameter
            ? radiocalc::vesselmeasure::axisLocked(m.points[0], p, host->vesselAxisVertical())
            : p;
        layout(m);
        if (m.mode == MeasureRoiEllipse && m.label)
            m.label->setText(kReleaseForHu);
        return;
    case MeasureAngle:
    case MeasureCobb: {
        // Only the line follows the pointer; the label is laid out when the arm is finished.
        auto* first = m.items.isEmpty() ? nullptr : qgraphicsitem_cast<QGraphicsLineItem*>(m.items.at(0));
        if (!secondLineWaiting) {
            if (m.points.size() >= 2 && first) {
                m.points[1] = p;
                first->setLine(QLineF(m.points[0], p));
            }
            return;
        }
        const int last = m.mode == MeasureAngle ? 2 : 3;
        if (m.points.size() == last + 1 && m.items.size() == 2) {
            m.points[last] = p;
            const QPointF from = m.mode == MeasureAngle ? m.points[0] : m.points[2];
            if (auto* second = qgraphicsitem_cast<QGraphicsLineItem*>(m.items.at(1)))
                second->setLine(QLineF(from, p));
        }
        return;
    }
    case MeasureFreehandDraw:
    case MeasureFreehandRoi:
        m.points << p;
        if (auto* path = pathOf(m))
            path->setPath(measuregeom::polyline(m.points, m.mode == MeasureFreehandRoi));
        if (m.mode == MeasureFreehandRoi && m.label)
            m.label->setPos(p);
        return;
    default:
        return;
    }
}

void MeasurementController::finish(const QPointF& p)
{
    if (active < 0)
        return;
    const int index = active;
    PanelMeasurement& m = measurements[index];
    switch (m.mode) {
    case MeasureDistance: {
        m.points[1] = p;
        layout(m);
        setActive(-1);
        if (calibrationPending) {
            calibrationPending = false;
            const QPointF a = m.points[0];
            const QPointF b = m.points[1];
            removeQuietly(index);
            ruler->fromLine(a, b);
        } else if (lesionPending) {
            lesionPending = false;
            const QPointF a = m.points[0];
            const QPointF b = m.points[1];
            removeQuietly(index);
            emit lesionLineDrawn(a, b);
        } else {
            select(index);
            emit recordsChanged();
        }
        return;
    }
    case MeasureAngle:
    case MeasureCobb: {
        const int needed = m.mode == MeasureAngle ? 3 : 4;
        if (!secondLineWaiting) {
            if (m.points.size() < 2)
                return;
            m.points[1] = p;
            layout(m);
            secondLineWaiting = true;
            return;
        }
        // A second click that never drew the second arm leaves the record waiting: only a
        // point the record holds is written.
        if (m.points.size() != needed || m.items.size() != 2)
            return;
        m.points[needed - 1] = p;
        for (const QPointF& point : std::as_const(m.points))
            m.handles << createHandleItem(scene, point);
        layout(m);
        finishAndSelect(index);
        emit recordsChanged();
        return;
    }
    case MeasureRoiEllipse:
        m.points[1] = p;
        layout(m);
        finalizeRoiStats(m);
        finishAndSelect(index);
        emit recordsChanged();
        return;
    case MeasureFreehandDraw:
    case MeasureFreehandRoi: {
        m.points << p;
        const bool closed = m.mode == MeasureFreehandRoi;
        if (auto* path = pathOf(m))
            path->setPath(measuregeom::polyline(m.points, closed));
        if (closed && m.label) {
            finalizeContourStats(m);
            m.label->setPos(m.labelOffset + p);
        }
        finishAndSelect(index);
        emit recordsChanged();
        return;
    }
    case MeasureArrow: {
        m.points[1] = p;
        layout(m);
        finishAndSelect(index);
        emit recordsChanged();
        // The comment is asked after the gesture has ended; the answer finds the arrow by its
        // line, as records may have come and gone while the question was open.
        const QGraphicsItem* line = m.items.value(0);
        const QPointer<MeasurementController> self(this);
        host->askComment(QStringLiteral("Комментарий к стрелке"), [self, line, generation = recordsGeneration](const QString& comment) {
            if (!self || self->recordsGeneration != generation)
                return;
            for (PanelMeasurement& arrow : self->measurements) {
                if (arrow.mode != MeasureArrow || arrow.items.value(0) != line || arrow.label)
                    continue;
                arrow.label = measureitems::addLabel(self->scene, comment, arrow.color, arrow.points[1]);
                arrow.label->setVisible(arrow.sliceIndex == self->host->currentSlice());
                arrow.text = comment;
                self->layout(arrow);
                emit self->recordsChanged();
                return;
            }
        });
        return;
    }
    case MeasureVesselDiameter:
        m.points[1] = radiocalc::vesselmeasure::axisLocked(m.points[0], p, host->vesselAxisVertical());
        layout(m);
        finishAndSelect(index);
        emit recordsChanged();
        return;
    case MeasureStenosisDiameter:
        m.points[1] = p;
        completeStenosis(m);
        finishAndSelect(index);
        emit recordsChanged();
        return;
    case MeasureEllipseArea:
        m.points[1] = p;
        layout(m);
        if (!pendingContourTagSticky)
            pendingContourTag.clear();
        finishAndSelect(index);
        emit recordsChanged();
        return;
    default:
        return; // a polygon stays open until the double click
    }
}

void MeasurementController::addPolygonVertex(const QPointF& p)
{
    if (polygonOpen && active >= 0) {
        measurements[active].points << p;
        updatePolygonPreview(p);
        return;
    }
    PanelMeasurement m;
    m.mode = toolMode;
    m.sliceIndex = host->currentSlice();
    m.color = pendingContourTag.isEmpty() ? measureitems::modeColour(toolMode) : pendingContourColor;
    m.tag = pendingContourTag;
    if (toolMode == MeasureStenosisArea)
        stenosisPair.start(m, host->hideStenosisLabels());
    m.points = {p};
    m.items << scene->addPath(QPainterPath(p), measureitems::pathPen(m.mode, m.color));
    m.label = measureitems::addLabel(scene, QString(), m.color, p);
    m.label->hide();
    append(m);
    polygonOpen = true;
}

void MeasurementController::updatePolygonPreview(const QPointF& c)
{
    if (active < 0)
        return;
    const PanelMeasurement& m = measurements.at(active);
    auto* path = pathOf(m);
    if (!path)
        return;
    QList<QPointF> vertices = m.points;
    // When a vertex was just added the pointer is that vertex: it is not drawn twice.
    if (!vertices.isEmpty() && vertices.last() == c)
        vertices.removeLast();
    path->setPath(measuregeom::openPreview(vertices, c, m.mode == MeasureSmoothContour || m.mode == MeasureStenosisArea));
}

void MeasurementController::finishPolygon()
{
    if (active < 0) {
        polygonOpen = false;
        return;
    }
    const int index = active;
    PanelMeasurement& m = measurements[index];
    if (!pendingContourTagSticky)
        pendingContourTag.clear();
    if (m.points.size() < 3) {
        // A discarded lumen contour starts the pair again from its whole vessel.
        if (m.mode == MeasureStenosisArea && stenosisPair.restart())
            emit stenosisWholeVesselChanged();
        removeQuietly(index);
        setActive(-1);
        return;
    }
    for (const QPointF& point : std::as_const(m.points))
        m.handles << createHandleItem(scene, point);
    if (m.label)
        m.label->setVisible(!m.hideLabel);
    if (m.mode == MeasureStenosisArea)
        completeStenosis(m);
    else
        layout(m);
    finishAndSelect(index);
    emit recordsChanged();
}

void MeasurementController::addTextLabelAt(const QPointF& p)
{
    if (!host->hasImages())
        return;
    const int slice = host->currentSlice();
    const QPointer<MeasurementController> self(this);
    host->askComment(QStringLiteral("Текстовая метка"), [self, p, slice, generation = recordsGeneration](const QString& text) {
        // A series changed meanwhile takes the pending label with it.
        if (!self || self->recordsGeneration != generation || !self->host->hasImages())
            return;
        PanelMeasurement m;
        m.mode = MeasureText;
        m.sliceIndex = slice;
        m.color = QColor(255, 255, 255);
        m.points = {p};
        m.text = text;
        m.label = measureitems::addLabel(self->scene, text, m.color, p);
        m.handles << createHandleItem(self->scene, p);
        m.label->setVisible(slice == self->host->currentSlice());
        self->measurements.append(m);
        self->select(int(self->measurements.size()) - 1);
        emit self->recordsChanged();
    });
}

void MeasurementController::moveHandle(int handle, const QPointF& p)
{
    if (active < 0)
        return;
    PanelMeasurement& m = measurements[active];
    if (handle < 0 || handle >= m.points.size())
        return;
    // A diameter line stays on its axis whichever end is dragged.
    m.points[handle] = m.mode == MeasureVesselDiameter && m.points.size() == 2
        ? radiocalc::vesselmeasure::axisLocked(m.points[1 - handle], p, host->vesselAxisVertical())
        : p;
    m.stats.reset();
    m.storedValue.clear(); // measured here from now on
    layout(m);
    if (m.mode == MeasureRoiEllipse && m.label)
        m.label->setText(kReleaseToRecompute);
}

void MeasurementController::finishHandleDrag()
{
    if (active < 0)
        return;
    const int index = active;
    PanelMeasurement& m = measurements[index];
    // Statistics are recomputed only when the grip is let go, never while it moves.
    if (m.mode == MeasureRoiEllipse) {
        finalizeRoiStats(m);
    } else {
        layout(m);
        if (m.mode == MeasureFreehandRoi)
            finalizeContourStats(m);
    }
    select(index);
    setActive(-1);
    emit recordsChanged();
}

void MeasurementController::moveRecord(int index, const QList<QPointF>& from, const QPointF& delta)
{
    if (index < 0 || index >= measurements.size())
        return;
    PanelMeasurement& m = measurements[index];
    for (int i = 0; i < m.points.size() && i < from.size(); ++i)
        m.points[i] = from.at(i) + delta;
    m.stats.reset();
    m.storedValue.clear();
    layout(m);
    if (m.mode == MeasureRoiEllipse && m.label)
        m.label->setText(kReleaseToRecompute);
}

void MeasurementController::finishRecordMove(int index)
{
    if (index < 0 || index >= measurements.size())
        return;
    PanelMeasurement& m = measurements[index];
    if (m.mode == MeasureRoiEllipse)
        finalizeRoiStats(m);
    else if (m.mode == MeasureFreehandRoi)
        finalizeContourStats(m);
    select(index);
    emit recordsChanged();
}

void MeasurementController::moveLabel(int index, const QPointF& offset)
{
    if (index < 0 || index >= measurements.size())
        return;
    measurements[index].labelOffset = offset;
    layout(measurements[index]);
    emit recordsChanged();
}
