// The panel's measurement records: creation by gestures, selection, removal, layout, ROI
// statistics and what other windows read of them.
#include "viewport/ImageViewportWidget.h"

#include "widgets/CommentInputDialog.h"
#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementItems.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>

namespace {

const QString kReleaseForHu = QStringLiteral("отпустите для расчёта HU…");

} // namespace

// ---- what other windows read ----

std::optional<ImageViewportWidget::ExportableMeasurement> ImageViewportWidget::measurementAt(int index, int* sliceIndex) const
{
    if (index < 0 || index >= measurements.size() || index == activeMeasurement)
        return std::nullopt;
    const Measurement& m = measurements.at(index);
    if (sliceIndex)
        *sliceIndex = m.sliceIndex;
    return ExportableMeasurement{m.mode, m.points, m.label ? m.label->text() : QString(), m.color, m.tag};
}

QList<ImageViewportWidget::ExportableMeasurement> ImageViewportWidget::measurementsForSlice(int sliceIndex) const
{
    QList<ExportableMeasurement> out;
    for (const Measurement& m : measurements) {
        if (m.sliceIndex == sliceIndex)
            out << ExportableMeasurement{m.mode, m.points, m.label ? m.label->text() : QString(), m.color, m.tag};
    }
    return out;
}

bool ImageViewportWidget::retagMeasurement(int index, const QString& tag, const QColor& colour)
{
    if (index < 0 || index >= measurements.size() || index == activeMeasurement)
        return false;
    measurements[index].tag = tag;
    measurements[index].color = colour;
    measureitems::setSelected(measurements[index], index == selectedMeasurement);
    return true;
}

void ImageViewportWidget::setPendingContourTag(const QString& tag, const QColor& colour, bool sticky)
{
    pendingContourTag = tag;
    pendingContourColor = colour;
    pendingContourTagSticky = sticky && !tag.isEmpty();
}

// ---- selection and removal ----

void ImageViewportWidget::setActiveMeasurement(int index)
{
    activeMeasurement = index;
    // A record that is no longer drawn takes its drawing state with it, so a later press can
    // never extend or write into a record that is gone.
    if (activeMeasurement < 0) {
        polygonDrawing = false;
        secondLinePending = 0;
    }
}

void ImageViewportWidget::removeMeasurement(int index)
{
    if (index < 0 || index >= measurements.size())
        return;
    measureitems::destroyItems(measurements[index]);
    measurements.removeAt(index);
    if (selectedMeasurement == index)
        selectedMeasurement = -1;
    else if (selectedMeasurement > index)
        --selectedMeasurement;
    if (activeMeasurement == index)
        setActiveMeasurement(-1);
    else if (activeMeasurement > index)
        --activeMeasurement;
    if (labelDragIndex == index) {
        labelDragActive = false;
        labelDragIndex = -1;
    } else if (labelDragIndex > index) {
        --labelDragIndex;
    }
}

void ImageViewportWidget::clearMeasurements(bool onlyCurrentSlice)
{
    for (int i = int(measurements.size()) - 1; i >= 0; --i) {
        if (!onlyCurrentSlice || measurements.at(i).sliceIndex == currentIndex)
            removeMeasurement(i);
    }
}

void ImageViewportWidget::dropAllMeasurements()
{
    clearMeasurements(false);
    setActiveMeasurement(-1);
    selectedMeasurement = -1;
    resetGestureState();
    calibrationPending = false;
    rawSamplerLoaded = false;
}

void ImageViewportWidget::selectMeasurement(int index)
{
    if (index == selectedMeasurement)
        return;
    if (selectedMeasurement >= 0)
        setMeasurementSelected(selectedMeasurement, false);
    selectedMeasurement = (index >= 0 && index < measurements.size()) ? index : -1;
    if (selectedMeasurement >= 0)
        setMeasurementSelected(selectedMeasurement, true);
}

void ImageViewportWidget::setMeasurementSelected(int index, bool selected)
{
    if (index < 0 || index >= measurements.size())
        return;
    measureitems::setSelected(measurements[index], selected);
}

void ImageViewportWidget::measurementsFollowSlice(int index)
{
    rawSamplerLoaded = false;
    for (Measurement& m : measurements) {
        const bool here = m.sliceIndex == index;
        for (QGraphicsItem* item : std::as_const(m.items))
            item->setVisible(here);
        if (m.label)
            m.label->setVisible(here);
    }
    if (selectedMeasurement >= 0) {
        if (measurements.at(selectedMeasurement).sliceIndex == index) {
            setMeasurementSelected(selectedMeasurement, true);
        } else {
            setMeasurementSelected(selectedMeasurement, false);
            selectedMeasurement = -1;
        }
    }
}

// ---- creation ----

int ImageViewportWidget::appendMeasurement(const Measurement& m)
{
    measurements.append(m);
    setActiveMeasurement(int(measurements.size()) - 1);
    return activeMeasurement;
}

void ImageViewportWidget::finishRecordAndSelect(int index)
{
    setActiveMeasurement(-1);
    selectMeasurement(index);
}

void ImageViewportWidget::beginMeasurement(const QPointF& p)
{
    calibrationPending = toolMode == MeasureCalibration;
    msLesionPending = toolMode == MeasureMsLesions;
    const QPen pen = measureitems::recordPen(measureitems::modeColour(toolMode));

    if (secondLinePending && activeMeasurement >= 0 && (toolMode == MeasureAngle || toolMode == MeasureCobb)) {
        Measurement& m = measurements[activeMeasurement];
        if (m.mode == MeasureAngle && m.points.size() == 2) {
            m.points << p;
            auto* line = scene->addLine(QLineF(m.points.first(), p), measureitems::recordPen(m.color));
            m.items << line;
        } else if (m.mode == MeasureCobb && m.points.size() == 2) {
            m.points << p << p;
            m.items << scene->addLine(QLineF(p, p), measureitems::recordPen(m.color));
        }
        return;
    }

    Measurement m;
    m.sliceIndex = currentIndex;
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
        if (toolMode == MeasureEllipseArea && !pendingContourTag.isEmpty())
            m.color = pendingContourColor;
        if (toolMode == MeasureEllipseArea)
            m.tag = pendingContourTag;
        m.points = {p, p};
        m.items << scene->addEllipse(QRectF(p, p), measureitems::recordPen(m.color));
        addEmptyLabel();
        addHandles(2);
        break;
    case MeasureFreehandDraw:
    case MeasureFreehandRoi: {
        m.mode = toolMode;
        m.points = {p};
        QPainterPath path(p);
        auto* item = scene->addPath(path, pen);
        if (toolMode == MeasureFreehandRoi) {
            item->setBrush(measureitems::roiFill());
            m.label = measureitems::addLabel(scene, kReleaseForHu, m.color, p);
        }
        m.items << item;
        break;
    }
    case MeasureArrow: {
        m.mode = MeasureArrow;
        m.points = {p, p};
        m.items << scene->addLine(QLineF(p, p), pen);
        m.items << scene->addPolygon(QPolygonF(), pen, QBrush(m.color));
        addHandles(2);
        break;
    }
    default:
        return;
    }
    appendMeasurement(m);
}

void ImageViewportWidget::updateMeasurement(const QPointF& p)
{
    if (activeMeasurement < 0)
        return;
    Measurement& m = measurements[activeMeasurement];
    switch (m.mode) {
    case MeasureDistance:
    case MeasureArrow:
    case MeasureEllipseArea:
    case MeasureRoiEllipse:
        if (m.points.size() < 2)
            return;
        m.points[1] = p;
        updateMeasurementGeometry(m);
        if (m.mode == MeasureRoiEllipse && m.label)
            m.label->setText(kReleaseForHu);
        return;
    case MeasureAngle:
    case MeasureCobb: {
        auto* first = m.items.isEmpty() ? nullptr : qgraphicsitem_cast<QGraphicsLineItem*>(m.items.at(0));
        if (!secondLinePending) {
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
        if (auto* path = m.items.isEmpty() ? nullptr : qgraphicsitem_cast<QGraphicsPathItem*>(m.items.at(0)))
            path->setPath(measuregeom::polyline(m.points, m.mode == MeasureFreehandRoi));
        if (m.mode == MeasureFreehandRoi && m.label)
            m.label->setPos(p);
        return;
    default:
        return;
    }
}

void ImageViewportWidget::finishMeasurement(const QPointF& p)
{
    if (activeMeasurement < 0)
        return;
    const int index = activeMeasurement;
    Measurement& m = measurements[index];
    switch (m.mode) {
    case MeasureDistance: {
        m.points[1] = p;
        updateMeasurementGeometry(m);
        setActiveMeasurement(-1);
        if (calibrationPending) {
            calibrationPending = false;
            const double length = QLineF(m.points[0], m.points[1]).length();
            removeMeasurement(index);
            applyRulerCalibration(length);
        } else if (msLesionPending) {
            msLesionPending = false;
            const QPointF a = m.points[0];
            const QPointF b = m.points[1];
            removeMeasurement(index);
            emit msLesionDrawn(a, b);
        } else {
            selectMeasurement(index);
        }
        return;
    }
    case MeasureAngle:
    case MeasureCobb: {
        const int needed = m.mode == MeasureAngle ? 3 : 4;
        if (!secondLinePending) {
            if (m.points.size() < 2)
                return;
            m.points[1] = p;
            updateMeasurementGeometry(m);
            secondLinePending = 1;
            return;
        }
        // A second click that never drew the second arm leaves the record waiting: only a
        // point the record holds is written.
        if (m.points.size() != needed || m.items.size() != 2)
            return;
        m.points[needed - 1] = p;
        for (const QPointF& point : std::as_const(m.points))
            m.handles << createHandleItem(scene, point);
        updateMeasurementGeometry(m);
        finishRecordAndSelect(index);
        return;
    }
    case MeasureRoiEllipse:
        m.points[1] = p;
        updateMeasurementGeometry(m);
        finalizeRoiStats(m);
        finishRecordAndSelect(index);
        return;
    case MeasureFreehandDraw:
    case MeasureFreehandRoi: {
        m.points << p;
        const bool closed = m.mode == MeasureFreehandRoi;
        if (auto* path = m.items.isEmpty() ? nullptr : qgraphicsitem_cast<QGraphicsPathItem*>(m.items.at(0)))
            path->setPath(measuregeom::polyline(m.points, closed));
        if (closed && m.label) {
            const QList<QPointF> contour = m.points;
            m.label->setText(regionStatsText([&contour](const render::RawPixelSampler& s) { return s.polygonStats(contour); }));
            // regionStatsText may have loaded pixels but never touches the records
            measurements[index].label->setPos(measurements[index].labelOffset + p);
        }
        finishRecordAndSelect(index);
        return;
    }
    case MeasureArrow: {
        m.points[1] = p;
        updateMeasurementGeometry(m);
        setActiveMeasurement(-1);
        const auto comment = CommentInputDialog::getComment(this, QStringLiteral("Комментарий к стрелке"), QString());
        // The dialog ran an event loop: the record may be gone (series cleared meanwhile).
        if (index < measurements.size() && measurements.at(index).mode == MeasureArrow) {
            Measurement& arrow = measurements[index];
            if (comment && !arrow.label) {
                arrow.label = measureitems::addLabel(scene, *comment, arrow.color, arrow.points[1]);
                arrow.label->setVisible(arrow.sliceIndex == currentIndex);
                updateMeasurementGeometry(arrow);
            }
            selectMeasurement(index);
        }
        return;
    }
    case MeasureEllipseArea:
        m.points[1] = p;
        updateMeasurementGeometry(m);
        if (!pendingContourTagSticky)
            pendingContourTag.clear();
        finishRecordAndSelect(index);
        return;
    default:
        return;
    }
}

void ImageViewportWidget::addPolygonVertex(const QPointF& p)
{
    if (polygonDrawing && activeMeasurement >= 0) {
        measurements[activeMeasurement].points << p;
        updatePolygonPreview(p);
        return;
    }
    Measurement m;
    m.mode = toolMode;
    m.sliceIndex = currentIndex;
    m.color = pendingContourTag.isEmpty() ? measureitems::modeColour(toolMode) : pendingContourColor;
    m.tag = pendingContourTag;
    m.points = {p};
    m.items << scene->addPath(QPainterPath(p), measureitems::recordPen(m.color));
    m.label = measureitems::addLabel(scene, QString(), m.color, p);
    m.label->hide();
    appendMeasurement(m);
    polygonDrawing = true;
}

void ImageViewportWidget::updatePolygonPreview(const QPointF& c)
{
    if (activeMeasurement < 0)
        return;
    Measurement& m = measurements[activeMeasurement];
    auto* path = m.items.isEmpty() ? nullptr : qgraphicsitem_cast<QGraphicsPathItem*>(m.items.at(0));
    if (!path)
        return;
    QList<QPointF> vertices = m.points;
    // When a vertex was just added the pointer is that vertex: it is not drawn twice.
    if (!vertices.isEmpty() && vertices.last() == c)
        vertices.removeLast();
    path->setPath(measuregeom::openPreview(vertices, c, m.mode == MeasureSmoothContour));
}

void ImageViewportWidget::finishPolygon()
{
    if (activeMeasurement < 0) {
        polygonDrawing = false;
        return;
    }
    const int index = activeMeasurement;
    Measurement& m = measurements[index];
    if (!pendingContourTagSticky)
        pendingContourTag.clear();
    if (m.points.size() < 3) {
        removeMeasurement(index);
        setActiveMeasurement(-1);
        return;
    }
    for (const QPointF& point : std::as_const(m.points))
        m.handles << createHandleItem(scene, point);
    if (m.label)
        m.label->show();
    updateMeasurementGeometry(m);
    finishRecordAndSelect(index);
}

void ImageViewportWidget::addTextLabelAt(const QPointF& p)
{
    const int slice = currentIndex;
    const auto text = CommentInputDialog::getComment(this, QStringLiteral("Текстовая метка"), QString());
    if (!text || instances.isEmpty())
        return;
    Measurement m;
    m.mode = MeasureText;
    m.sliceIndex = slice;
    m.color = QColor(255, 255, 255);
    m.points = {p};
    m.label = measureitems::addLabel(scene, *text, m.color, p);
    m.handles << createHandleItem(scene, p);
    m.label->setVisible(slice == currentIndex);
    measurements.append(m);
    selectMeasurement(int(measurements.size()) - 1);
}

// ---- layout and statistics ----

void ImageViewportWidget::updateMeasurementGeometry(Measurement& m)
{
    measureitems::layout(m, pixelSpacingAveragePerPixel());
}

void ImageViewportWidget::relayoutAllMeasurements()
{
    for (Measurement& m : measurements)
        updateMeasurementGeometry(m);
}

const db::InstanceRow* ImageViewportWidget::measuringRow() const
{
    // Source slices only for now; a reconstruction plane answers through the same question.
    if (instances.isEmpty() || currentIndex < 0 || currentIndex >= instances.size())
        return nullptr;
    return &instances.at(currentIndex);
}

double ImageViewportWidget::pixelSpacingAveragePerPixel() const
{
    const db::InstanceRow* row = measuringRow();
    return row ? measuregeom::mmPerPixel(*row, calibrationMmPerPixel) : -1.0;
}

double ImageViewportWidget::distancePointToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    return measuregeom::distancePointToSegment(p, a, b);
}

void ImageViewportWidget::ensureRawSamplerLoaded()
{
    if (rawSamplerLoaded || instances.isEmpty())
        return;
    rawSamplerLoaded = true;
    const db::InstanceRow* row = measuringRow();
    rawSampler = render::RawPixelSampler();
    if (!row) {
        rawSampler.lastError = QStringLiteral("на этом изображении нет исходных пикселей");
        return;
    }
    // The failure text stays in the sampler and is shown in the label.
    rawSampler.load(row->filePath, row->frameIndex);
}

QString ImageViewportWidget::regionStatsText(const std::function<render::RoiStats(const render::RawPixelSampler&)>& stats)
{
    ensureRawSamplerLoaded();
    if (rawSampler.values.empty())
        return measuregeom::samplerFailureText(rawSampler.lastError);
    return measuregeom::statsText(stats(rawSampler));
}

void ImageViewportWidget::finalizeRoiStats(Measurement& m)
{
    if (m.items.isEmpty() || m.points.size() < 2)
        return;
    auto* ellipse = qgraphicsitem_cast<QGraphicsEllipseItem*>(m.items.at(0));
    const QRectF r = ellipse ? ellipse->rect() : QRectF(m.points[0], m.points[1]).normalized();
    const QString text = regionStatsText([&r](const render::RawPixelSampler& s) {
        return s.ellipseStats(r.center().x(), r.center().y(), r.width() / 2.0, r.height() / 2.0);
    });
    if (m.label) {
        m.label->setText(text);
        m.label->setPos(r.topLeft() + m.labelOffset);
    }
}
