#include "mpr/MprViewportInput.h"

#include "mpr/MprPlaneMeasurements.h"
#include "mpr/MprPlanePicture.h"
#include "mpr/MprViewportWidget.h"
#include "viewport/MeasurementController.h"

#include <QGraphicsView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace {

PointerEvent pointerOf(const QMouseEvent* event, const QGraphicsView* view)
{
    PointerEvent p;
    p.viewPos = event->position().toPoint();
    p.imagePos = view->mapToScene(p.viewPos);
    p.button = event->button();
    p.buttons = event->buttons();
    p.modifiers = event->modifiers();
    return p;
}

bool isMeasurementMode(MprMeasurementMode mode)
{
    return mode != Crosshair && mode != Pan && mode != Zoom && mode != WindowLevel && mode != AxesCapture;
}

} // namespace

MprViewportInput::MprViewportInput(MprViewportWidget& owner, MprPlanePicture& picture,
                                   MprPlaneMeasurements& measurements)
    : m_owner(owner), m_picture(picture), m_measurements(measurements)
{
}

void MprViewportInput::placeCrosshair(const QPointF& scenePos)
{
    if (const std::optional<QPointF> at = m_picture.fractionOf(scenePos))
        emit m_owner.positionClicked(at->x(), at->y());
}

void MprViewportInput::clearGestures()
{
    m_wlDrag = m_panDrag = m_zoomDrag = m_crossDrag = m_rotating = false;
    m_pendingCross.reset();
    m_pendingTurn = 0.0;
}

void MprViewportInput::queueMoveFlush()
{
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(&m_owner, [this] {
        m_flushQueued = false;
        flushMoves();
    }, Qt::QueuedConnection);
}

void MprViewportInput::flushMoves()
{
    if (m_pendingTurn != 0.0) {
        const double turn = m_pendingTurn;
        m_pendingTurn = 0.0;
        emit m_owner.axesRotateDelta(turn);
    }
    if (m_pendingCross) {
        const QPointF at = *m_pendingCross;
        m_pendingCross.reset();
        placeCrosshair(at);
    }
}

bool MprViewportInput::viewportEvent(QEvent* event)
{
    MeasurementController& engine = m_measurements.engine();
    QGraphicsView* view = m_picture.view();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return handlePress(static_cast<QMouseEvent*>(event));
    case QEvent::MouseMove:
        return handleMove(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonRelease: {
        const bool handled = handleRelease(static_cast<QMouseEvent*>(event));
        // A drawn, moved or zoomed picture may leave a passive label over another ROI.
        m_measurements.keepLabelsClear();
        return handled;
    }
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (engine.polygonDrawing()) {
            engine.doubleClick(pointerOf(mouse, view));
            m_measurements.reportRemovals();
        } else {
            emit m_owner.doubleClicked();
        }
        return true;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const int dy = wheel->angleDelta().y();
        if (wheel->modifiers() & Qt::ControlModifier) {
            m_picture.zoomBy(dy > 0 ? 1.15 : 1.0 / 1.15);
            m_picture.keepScrollBarsOff();
            m_measurements.keepLabelsClear();
        } else {
            emit m_owner.wheelStepped(dy > 0 ? -1 : 1);
        }
        return true;
    }
    case QEvent::Resize:
        // The view's own size is what the picture is fitted to.
        if (!m_picture.isManuallyZoomed())
            QMetaObject::invokeMethod(&m_owner, [this] {
                if (!m_picture.isManuallyZoomed())
                    m_picture.fitToView();
                m_measurements.keepLabelsClear();
            }, Qt::QueuedConnection);
        return false;
    default:
        return false;
    }
}

bool MprViewportInput::handlePress(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QPointF scenePos = m_picture.view()->mapToScene(pos);
    if (event->button() == Qt::MiddleButton) {
        m_wlDrag = true;
        m_lastDrag = pos;
        return true;
    }
    if (event->button() == Qt::RightButton) {
        const int w = m_picture.view()->viewport()->width(), h = m_picture.view()->viewport()->height();
        const int w4 = int(std::floor(w * 0.25)), h4 = int(std::floor(h * 0.25));
        const bool central = pos.x() >= w4 && pos.y() >= h4 && pos.x() <= w - w4 && pos.y() <= h - h4;
        (central ? m_panDrag : m_zoomDrag) = true;
        m_lastDrag = pos;
        return true;
    }
    if (event->button() != Qt::LeftButton)
        return false;
    flushMoves();
    m_owner.setFocus(Qt::MouseFocusReason);
    const bool figureOpen = m_measurements.engine().polygonDrawing() || m_measurements.engine().secondLinePending();
    // The crosshair moves with its own tool or with Shift held: a drawing tool pressed on the
    // crosshair draws, since in an oblique view the vessel always lies under it. An open
    // figure takes every press.
    if (!figureOpen && (m_owner.measurementMode() == Crosshair || (event->modifiers() & Qt::ShiftModifier))) {
        m_crossDrag = true;
        placeCrosshair(scenePos);
        return true;
    }
    switch (figureOpen ? Ruler : m_owner.measurementMode()) {
    case Pan:
        m_panDrag = true;
        m_lastDrag = pos;
        return true;
    case Zoom:
        m_zoomDrag = true;
        m_lastDrag = pos;
        return true;
    case WindowLevel:
        m_wlDrag = true;
        m_lastDrag = pos;
        return true;
    case AxesCapture:
        // Only the lines as drawn are grabbed; the turn pivots on their crossing.
        if (m_picture.grabsCrosshairLine(pos)) {
            m_rotating = true;
            m_lastTurnPos = pos;
        }
        return true;
    default:
        break;
    }
    const bool consumed = m_measurements.engine().press(pointerOf(event, m_picture.view()));
    m_measurements.reportRemovals();
    return consumed;
}

bool MprViewportInput::handleMove(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_measurements.engine().polygonDrawing()) {
        m_measurements.engine().move(pointerOf(event, m_picture.view()));
        return true;
    }
    if (m_rotating) {
        // Both angles are taken about the crossing as it is now: the crossing moves under the
        // pointer when the turned planes are drawn again.
        const QPointF c = m_picture.crosshairPivot();
        const double a = std::atan2(pos.y() - c.y(), pos.x() - c.x());
        double d = a - std::atan2(m_lastTurnPos.y() - c.y(), m_lastTurnPos.x() - c.x());
        while (d > M_PI)
            d -= 2 * M_PI;
        while (d <= -M_PI)
            d += 2 * M_PI;
        m_lastTurnPos = pos;
        m_pendingTurn += d * 180.0 / M_PI;
        queueMoveFlush();
        return true;
    }
    if (m_crossDrag) {
        m_pendingCross = m_picture.view()->mapToScene(pos);
        queueMoveFlush();
        return true;
    }
    if (m_panDrag) {
        const QPoint q = m_lastDrag;
        m_lastDrag = pos;
        m_picture.view()->horizontalScrollBar()->setValue(m_picture.view()->horizontalScrollBar()->value() + q.x() - pos.x());
        m_picture.view()->verticalScrollBar()->setValue(m_picture.view()->verticalScrollBar()->value() + q.y() - pos.y());
        return true;
    }
    if (m_zoomDrag) {
        const double k = std::pow(1.01, m_lastDrag.y() - pos.y());
        m_lastDrag = pos;
        m_picture.zoomBy(k);
        return true;
    }
    if (isMeasurementMode(m_owner.measurementMode()) && m_measurements.engine().move(pointerOf(event, m_picture.view())))
        return true;
    if (m_wlDrag) {
        const int dx = pos.x() - m_lastDrag.x(), dy = pos.y() - m_lastDrag.y();
        m_lastDrag = pos;
        emit m_owner.windowLevelDragged(2.0 * dy, 2.0 * dx);
        return true;
    }
    return false;
}

bool MprViewportInput::handleRelease(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        if (!m_wlDrag)
            return false;
        m_wlDrag = false;
        return true;
    }
    if (event->button() == Qt::RightButton) {
        m_panDrag = m_zoomDrag = false;
        return true;
    }
    if (event->button() != Qt::LeftButton)
        return false;
    // The drag's last position counts before it ends.
    flushMoves();
    if (m_crossDrag) {
        m_crossDrag = false;
        emit m_owner.crosshairDragFinished();
        return true;
    }
    for (bool* flag : {&m_rotating, &m_panDrag, &m_zoomDrag, &m_wlDrag}) {
        if (*flag) {
            *flag = false;
            return true;
        }
    }
    const bool consumed = m_measurements.engine().release(pointerOf(event, m_picture.view()));
    m_measurements.reportRemovals();
    return consumed;
}

bool MprViewportInput::keyPress(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && m_measurements.engine().selectedIndex() >= 0) {
        // The engine hands the selection to the record below only when it is on this slice, so
        // a second Delete never removes a measurement the user cannot see.
        m_measurements.engine().removeSelected();
        m_measurements.reportRemovals();
        return true;
    }
    // Slices step as in the viewer's panels; the bar asks the owner, which renders the slice.
    QScrollBar* bar = m_owner.sliceBar();
    const int value = bar->value();
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        bar->setValue(value - 1);
        break;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        bar->setValue(value + 1);
        break;
    case Qt::Key_Home:
        bar->setValue(bar->minimum());
        break;
    case Qt::Key_End:
        bar->setValue(bar->maximum());
        break;
    default:
        return false;
    }
    return true;
}
