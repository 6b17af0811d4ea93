// The panel's keyboard, pointer, wheel and drop handling.
#include "viewport/ImageViewportWidget.h"

#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementItems.h"
#include "viewport/CurtainOverlay.h"

#include <QDragEnterEvent>
#include <QGraphicsEllipseItem>
#include <QGraphicsSimpleTextItem>
#include <QDropEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

const QString kSeriesMime = QStringLiteral("application/x-dicom-series-uid");

} // namespace

void ImageViewportWidget::setSeriesDropFilter(std::function<bool(const QString&)> knowsSeries)
{
    seriesDropFilter = std::move(knowsSeries);
}

bool ImageViewportWidget::acceptsDrop(const QMimeData* mime) const
{
    if (!mime || !mime->hasFormat(kSeriesMime))
        return false;
    const QString uid = QString::fromUtf8(mime->data(kSeriesMime));
    if (uid.isEmpty())
        return false;
    return !seriesDropFilter || seriesDropFilter(uid);
}

void ImageViewportWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptsDrop(event->mimeData()))
        event->acceptProposedAction();
}

void ImageViewportWidget::dropEvent(QDropEvent* event)
{
    // The UID is checked against the open study before anything reacts: an unknown series
    // neither activates the panel nor reaches the viewer.
    if (!acceptsDrop(event->mimeData()))
        return;
    emit activated();
    emit seriesDropped(QString::fromUtf8(event->mimeData()->data(kSeriesMime)));
    event->acceptProposedAction();
}

void ImageViewportWidget::mousePressEvent(QMouseEvent* event)
{
    emit activated();
    if (event->button() == Qt::RightButton)
        emit seriesMenuRequested(event->globalPosition().toPoint());
    QWidget::mousePressEvent(event);
}

void ImageViewportWidget::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && selectedMeasurement >= 0) {
        const int removed = selectedMeasurement;
        removeMeasurement(removed);
        // The neighbour takes the selection only when the user can see it: a selection on
        // another slice would let the next Delete remove a measurement out of sight.
        const int below = removed - 1;
        if (below >= 0 && below < measurements.size() && measurements.at(below).sliceIndex == currentIndex)
            selectMeasurement(below);
        event->accept();
        return;
    }
    if (instances.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Home:
        showSlice(0);
        break;
    case Qt::Key_End:
        showSlice(shownSliceCount() - 1);
        break;
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        stepShownSlice(-1);
        break;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        stepShownSlice(1);
        break;
    case Qt::Key_Left:
        emit seriesStepRequested(-1);
        break;
    case Qt::Key_Right:
        emit seriesStepRequested(1);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ImageViewportWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!userViewChanged)
        fitToView();
    updateScrollBarVisibility();
    repositionOverlay();
    placeQuickToolButtons();
}


// ---- tool state ----

void ImageViewportWidget::setMeasurementMode(MeasurementMode mode)
{
    toolMode = mode;
    if (activeMeasurement >= 0)
        removeMeasurement(activeMeasurement);
    setActiveMeasurement(-1);
    calibrationPending = false;
    resetGestureState();
    updateQuickToolButtons();
    view->setDragMode(mode == MeasurePan ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
}

void ImageViewportWidget::resetGestureState()
{
    windowDragActive = false;
    panDragActive = false;
    zoomDragActive = false;
    scrollDragActive = false;
    pressedButton = 0;
    pressPending = false;
    handleDragActive = false;
    dragHandleIndex = -1;
    labelDragActive = false;
    labelDragIndex = -1;
    cursor3DDragActive = false;
    releaseMagnifier();
}

namespace {

bool toolDrawsOrPicks(MeasurementMode mode)
{
    switch (mode) {
    case MeasureDistance: case MeasureAngle: case MeasureRoiEllipse: case MeasureFreehandDraw:
    case MeasureFreehandRoi: case MeasureArrow: case MeasureEllipseArea: case MeasureCobb:
    case MeasureCalibration: case MeasureMsLesions: case MeasureText: case MeasurePolygon:
    case MeasureSmoothContour: case MeasureCurvedMprPath: case MeasureVesselSeed: case MeasureAirwaySeed:
        return true;
    default:
        return false;
    }
}

} // namespace

// One step of the wheel or the scroll drag: the neighbouring series, the next plane slice or
// the next source slice.
void ImageViewportWidget::stepBy(int step)
{
    if (wheelStepsSeries) {
        emit seriesStepRequested(step);
        return;
    }
    if (stepReconstruction(step))
        return;
    if (!instances.isEmpty())
        showSlice(currentIndex + step);
}

// ---- hit tests ----

bool ImageViewportWidget::findHandleAt(const QPointF& scenePos)
{
    if (selectedMeasurement < 0 || measurements.at(selectedMeasurement).sliceIndex != currentIndex)
        return false;
    const QPoint at = view->mapFromScene(scenePos);
    const Measurement& m = measurements.at(selectedMeasurement);
    for (int i = 0; i < m.handles.size(); ++i) {
        if ((view->mapFromScene(m.handles.at(i)->pos()) - at).manhattanLength() <= 10) {
            handleDragActive = true;
            activeMeasurement = selectedMeasurement;
            dragHandleIndex = i;
            return true;
        }
    }
    return false;
}

bool ImageViewportWidget::findLabelAt(const QPointF& scenePos)
{
    const QPoint at = view->mapFromScene(scenePos);
    for (int i = 0; i < measurements.size(); ++i) {
        const Measurement& m = measurements.at(i);
        if (m.sliceIndex != currentIndex || !m.label || !m.label->isVisible())
            continue;
        // Labels keep their screen size, so their rectangle is in viewport pixels.
        const QRectF box(view->mapFromScene(m.label->pos()), m.label->boundingRect().size());
        if (box.contains(at)) {
            selectMeasurement(i);
            labelDragActive = true;
            labelDragIndex = i;
            labelDragStartOffset = m.labelOffset;
            labelDragStartScenePos = scenePos;
            return true;
        }
    }
    return false;
}

int ImageViewportWidget::findMeasurementAt(const QPointF& p) const
{
    const double m11 = view->transform().m11();
    const double t = m11 > 0.0 ? 6.0 / m11 : 6.0;
    const auto near = [&](const QPointF& a, const QPointF& b) { return measuregeom::distancePointToSegment(p, a, b) <= t; };
    for (int i = 0; i < measurements.size(); ++i) {
        const Measurement& m = measurements.at(i);
        const QList<QPointF>& q = m.points;
        if (m.sliceIndex != currentIndex || q.size() < 2)
            continue;
        bool hit = false;
        switch (m.mode) {
        case MeasureDistance:
        case MeasureArrow:
            hit = near(q[0], q[1]);
            break;
        case MeasureAngle:
            hit = q.size() >= 3 && (near(q[0], q[1]) || near(q[0], q[2]));
            break;
        case MeasureRoiEllipse:
        case MeasureEllipseArea: {
            const QRectF r = QRectF(q[0], q[1]).normalized();
            const double a = r.width() / 2.0;
            const double b = r.height() / 2.0;
            if (a > 0.0 && b > 0.0) {
                const double dx = (p.x() - r.center().x()) / a;
                const double dy = (p.y() - r.center().y()) / b;
                hit = dx * dx + dy * dy <= 1.0;
            }
            break;
        }
        case MeasureFreehandDraw:
            for (int k = 0; k + 1 < q.size() && !hit; ++k)
                hit = near(q[k], q[k + 1]);
            break;
        case MeasurePolygon:
        case MeasureSmoothContour:
            for (int k = 0; k < q.size() && !hit; ++k)
                hit = near(q[k], q[(k + 1) % q.size()]);
            break;
        case MeasureCobb:
            hit = near(q[0], q[1]) || (q.size() >= 4 && near(q[2], q[3]));
            break;
        default:
            break;
        }
        if (hit)
            return i;
    }
    return -1;
}

// ---- pointer ----

bool ImageViewportWidget::handleWheel(QWheelEvent* event)
{
    const int d = event->angleDelta().y();
    if (magnifierHeld()) {
        wheelMagnifier(d);
        return true;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        const double factor = d > 0 ? 1.15 : 1.0 / 1.15;
        view->scale(factor, factor);
        userViewChanged = true;
        updateScrollBarVisibility();
        return true;
    }
    stepBy(d > 0 ? -1 : 1);
    return true;
}

bool ImageViewportWidget::handlePress(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    emit activated();
    setFocus(Qt::MouseFocusReason);

    if (event->button() == Qt::LeftButton) {
        if (const auto divider = curtainDividerInView()) {
            if (measuregeom::distancePointToSegment(pos, divider->p1(), divider->p2()) <= 8.0) {
                curtainDragActive = true;
                savedCursorShape = view->viewport()->cursor().shape();
                view->viewport()->setCursor(Qt::SplitHCursor);
                return true;
            }
        }
    }
    if (isCurtainActive())
        chooseCurtainSide(view->mapToScene(pos));

    if (event->button() == Qt::MiddleButton || event->button() == Qt::RightButton) {
        if (event->button() == Qt::MiddleButton) {
            windowDragActive = true;
        } else {
            const QSize size = view->viewport()->size();
            const int mx = int(0.25 * size.width());
            const int my = int(0.25 * size.height());
            const bool central = pos.x() >= mx && pos.x() <= size.width() - mx && pos.y() >= my && pos.y() <= size.height() - my;
            (central ? panDragActive : zoomDragActive) = true;
        }
        pressedButton = int(event->button());
        lastMousePos = pressMousePos = pos;
        return true;
    }
    if (event->button() != Qt::LeftButton)
        return false;

    const QPointF p = view->mapToScene(pos);
    switch (toolMode) {
    case MeasureWindowLevel:
        windowDragActive = true;
        lastMousePos = pos;
        return true;
    case MeasureMagnifier:
        pressMagnifier(pos);
        return true;
    case MeasureVertebraLabels:
        emit vertebraLabelClicked(p);
        return true;
    case MeasureLiverScheme:
        emit schemePointClicked(p);
        return true;
    case MeasureMsLesions:
        if (const auto lesion = lesionMarkerAt(p)) {
            emit msLesionMarkerClicked(*lesion);
            return true;
        }
        break;
    case MeasureCursor3D:
        cursor3DDragActive = true;
        emit cursor3DClicked(p);
        return true;
    default:
        break;
    }
    // Records and picked points are kept in source-slice pixels: on a plane they are refused
    // with a notice rather than measured on the wrong image.
    if (toolDrawsOrPicks(toolMode) && refuseToolOnReconstruction())
        return true;
    if (polygonDrawing) {
        addPolygonVertex(p);
        return true;
    }
    switch (toolMode) {
    case MeasureCurvedMprPath:
        addCurvedMprPoint(p);
        return true;
    case MeasureVesselSeed:
        addVesselAutoTrackSeedPoint(p);
        return true;
    case MeasureAirwaySeed:
        pickAirwaySeed(p);
        return true;
    default:
        break;
    }
    // While an angle or Cobb record waits for its second arm, a press anywhere starts that arm:
    // selecting another record (or the waiting one) here would leave the arm unfinished.
    if (!secondLinePending) {
        if (findHandleAt(p) || findLabelAt(p))
            return true;
        const int hit = findMeasurementAt(p);
        if (hit >= 0) {
            selectMeasurement(hit);
            return true;
        }
        selectMeasurement(-1);
    }
    switch (toolMode) {
    case MeasureZoom:
        zoomDragActive = true;
        lastMousePos = pos;
        return true;
    case MeasureScrollSlices:
        scrollDragActive = true;
        scrollAccumulator = 0.0;
        scrollTimer.start();
        lastMousePos = pos;
        return true;
    case MeasureText:
        addTextLabelAt(p);
        return true;
    case MeasurePolygon:
    case MeasureSmoothContour:
        addPolygonVertex(p);
        return true;
    case MeasurePan:
        return false; // the view's own hand drag pans
    case MeasureDistance:
    case MeasureAngle:
    case MeasureRoiEllipse:
    case MeasureFreehandDraw:
    case MeasureFreehandRoi:
    case MeasureArrow:
    case MeasureEllipseArea:
    case MeasureCobb:
    case MeasureCalibration:
    case MeasureMsLesions:
        pressPending = true;
        pendingPressViewPos = pos;
        pendingPressScenePos = p;
        return true;
    default:
        return true;
    }
}

bool ImageViewportWidget::handleMove(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QPointF p = view->mapToScene(pos);
    if (curtainDragActive) {
        const double w = curtainImageWidth();
        if (w > 0.0)
            moveCurtainSplit(std::clamp(p.x() / w, 0.0, 1.0));
        return true;
    }
    if (cursor3DDragActive) {
        emit cursor3DClicked(p);
        return true;
    }
    if (magnifierHeld()) {
        moveMagnifier(pos);
        return true;
    }
    if (polygonDrawing) {
        if (activeMeasurement >= 0 && !measurements.at(activeMeasurement).items.isEmpty())
            updatePolygonPreview(p);
        return true;
    }
    if (pressPending) {
        // The record starts where the button went down, not where the threshold was crossed.
        if ((pos - pendingPressViewPos).manhattanLength() >= 4) {
            pressPending = false;
            beginMeasurement(pendingPressScenePos);
            updateMeasurement(p);
        }
        return true;
    }
    if (windowDragActive) {
        const QPoint d = pos - lastMousePos;
        lastMousePos = pos;
        if (curtainWindowDrag(d.x(), d.y()))
            return true;
        // Right widens, down raises the centre; the width never goes below 1.
        windowWidth = std::max(windowWidth + 2.0 * d.x(), 1.0);
        windowCentre += 2.0 * d.y();
        applyManualWindow();
        return true;
    }
    if (labelDragActive && labelDragIndex >= 0 && labelDragIndex < measurements.size()) {
        Measurement& m = measurements[labelDragIndex];
        m.labelOffset = labelDragStartOffset + (p - labelDragStartScenePos);
        updateMeasurementGeometry(m);
        return true;
    }
    if (handleDragActive && activeMeasurement >= 0) {
        Measurement& m = measurements[activeMeasurement];
        if (dragHandleIndex >= 0 && dragHandleIndex < m.points.size()) {
            m.points[dragHandleIndex] = p;
            updateMeasurementGeometry(m);
            if (m.mode == MeasureRoiEllipse && m.label)
                m.label->setText(QStringLiteral("отпустите для пересчёта HU…"));
        }
        return true;
    }
    if (zoomDragActive) {
        const int dy = lastMousePos.y() - pos.y();
        lastMousePos = pos;
        const double factor = std::pow(1.01, dy);
        view->scale(factor, factor);
        userViewChanged = true;
        updateScrollBarVisibility();
        return true;
    }
    if (scrollDragActive) {
        const int dy = pos.y() - lastMousePos.y();
        lastMousePos = pos;
        const qint64 dt = scrollTimer.restart();
        // A fast flick crosses many slices, a slow drag moves slice by slice.
        scrollAccumulator += std::min(1.0 + 1.5 * std::abs(dy) / double(std::max<qint64>(dt, 1)), 6.0) * dy;
        while (std::abs(scrollAccumulator) >= 8.0) {
            const int s = scrollAccumulator > 0 ? 1 : -1;
            scrollAccumulator -= 8.0 * s;
            stepBy(s);
        }
        return true;
    }
    if (panDragActive) {
        const QPoint d = pos - lastMousePos;
        lastMousePos = pos;
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->value() - d.x());
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() - d.y());
        return true;
    }
    if (activeMeasurement >= 0 && !handleDragActive) {
        updateMeasurement(p);
        return true;
    }
    return false;
}

bool ImageViewportWidget::handleRelease(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (curtainDragActive && event->button() == Qt::LeftButton) {
        curtainDragActive = false;
        view->viewport()->setCursor(savedCursorShape);
        return true;
    }
    if (pressedButton != 0 && int(event->button()) == pressedButton) {
        windowDragActive = false;
        panDragActive = false;
        zoomDragActive = false;
        pressedButton = 0;
        if (event->button() == Qt::RightButton && (pos - pressMousePos).manhattanLength() < 4)
            emit seriesMenuRequested(view->viewport()->mapToGlobal(pos));
        return true;
    }
    if (event->button() != Qt::LeftButton)
        return false;
    pressPending = false; // a press that never moved 4 pixels draws nothing
    if (cursor3DDragActive) {
        cursor3DDragActive = false;
        emit cursor3DReleased();
        return true;
    }
    if (magnifierHeld()) {
        releaseMagnifier();
        return true;
    }
    if (labelDragActive) {
        labelDragActive = false;
        labelDragIndex = -1;
        return true;
    }
    if (toolMode == MeasureWindowLevel) {
        windowDragActive = false;
        return true;
    }
    if (handleDragActive) {
        handleDragActive = false;
        if (activeMeasurement >= 0) {
            const int index = activeMeasurement;
            Measurement& m = measurements[index];
            if (m.mode == MeasureRoiEllipse)
                finalizeRoiStats(m);
            else
                updateMeasurementGeometry(m);
            selectMeasurement(index);
            setActiveMeasurement(-1);
        }
        return true;
    }
    if (zoomDragActive) {
        zoomDragActive = false;
        return true;
    }
    if (scrollDragActive) {
        scrollDragActive = false;
        return true;
    }
    if (activeMeasurement >= 0) {
        finishMeasurement(view->mapToScene(pos));
        return true;
    }
    return false;
}

bool ImageViewportWidget::handleDoubleClick(QMouseEvent* event)
{
    Q_UNUSED(event);
    if (toolMode == MeasurePan) {
        fitToView();
        return true;
    }
    if ((toolMode == MeasurePolygon || toolMode == MeasureSmoothContour) && polygonDrawing) {
        finishPolygon();
        return true;
    }
    if (toolMode == MeasureCurvedMprPath && curvedMprPathActive) {
        finishCurvedMprPath();
        return true;
    }
    return false;
}

bool ImageViewportWidget::handleViewportMouse(QEvent* event)
{
    if (handleCurtainMouse(event))
        return true;
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return handlePress(mouse);
    case QEvent::MouseMove:
        return handleMove(mouse);
    case QEvent::MouseButtonRelease:
        return handleRelease(mouse);
    case QEvent::MouseButtonDblClick:
        return handleDoubleClick(mouse);
    default:
        return false;
    }
}

bool ImageViewportWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            if (!userViewChanged)
                fitToView();
            updateScrollBarVisibility();
            repositionOverlay();
            placeQuickToolButtons();
        }
        return false;
    }
    const bool onViewport = watched == view->viewport();
    if (watched == placeholderLabel && event->type() == QEvent::MouseButtonPress) {
        emit activated();
        return true;
    }
    if (onViewport || watched == placeholderLabel) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (acceptsDrop(drag->mimeData())) {
                drag->acceptProposedAction();
                return true;
            }
            return !onViewport;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (acceptsDrop(drop->mimeData())) {
                dropEvent(drop);
                return true;
            }
            return !onViewport;
        }
        default:
            break;
        }
    }
    if (!onViewport)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel:
        return handleWheel(static_cast<QWheelEvent*>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return handleViewportMouse(event);
    default:
        return false;
    }
}
