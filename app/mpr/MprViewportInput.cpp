// Mouse, wheel and keys of the plane viewport: navigation gestures are handled here, every
// measurement gesture goes to the measurement engine, which holds the one copy of those rules.
#include "mpr/MprViewportWidget.h"

#include "mpr/MprViewportSeam.h"
#include "mpr/OrientationCubeWidget.h"
#include "viewport/MeasurementController.h"

#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr int kGrabPixels = 14;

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

void MprViewportWidget::placeCrosshair(const QPointF& scenePos)
{
    const QRectF r = m_pixmap->boundingRect();
    if (r.width() <= 0 || r.height() <= 0)
        return;
    const double nx = std::clamp((scenePos.x() - r.left()) / r.width(), 0.0, 1.0);
    const double ny = std::clamp((scenePos.y() - r.top()) / r.height(), 0.0, 1.0);
    emit positionClicked(nx, ny);
}

QPointF MprViewportWidget::crosshairPivot() const
{
    const QPointF centre = m_crossCentreSet ? m_crossCentre : m_pixmap->boundingRect().center();
    return m_view->viewportTransform().map(centre);
}

bool MprViewportWidget::grabsCrosshairLine(const QPoint& pos) const
{
    // The perpendicular distance on screen to each line as it is drawn, through the crossing.
    for (const QGraphicsLineItem* line : {m_line1, m_line2}) {
        if (!line->isVisible())
            continue;
        const QPointF a = m_view->viewportTransform().map(line->line().p1());
        const QPointF b = m_view->viewportTransform().map(line->line().p2());
        const QPointF d = b - a;
        const double length = std::hypot(d.x(), d.y());
        if (length <= 0.0)
            continue;
        const QPointF q = QPointF(pos) - a;
        if (std::abs(d.x() * q.y() - d.y() * q.x()) / length <= kGrabPixels)
            return true;
    }
    return false;
}

void MprViewportWidget::clearGestures()
{
    m_wlDrag = m_panDrag = m_zoomDrag = m_crossDrag = m_rotating = false;
    m_engineGesture = false;
    m_pendingCross.reset();
    m_pendingTurn = 0.0;
}

void MprViewportWidget::queueMoveFlush()
{
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_flushQueued = false;
        flushMoves();
    }, Qt::QueuedConnection);
}

void MprViewportWidget::flushMoves()
{
    if (m_pendingTurn != 0.0) {
        const double turn = m_pendingTurn;
        m_pendingTurn = 0.0;
        emit axesRotateDelta(turn);
    }
    if (m_pendingCross) {
        const QPointF at = *m_pendingCross;
        m_pendingCross.reset();
        placeCrosshair(at);
    }
}

bool MprViewportWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_view->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return handlePress(static_cast<QMouseEvent*>(event)) || QWidget::eventFilter(watched, event);
    case QEvent::MouseMove:
        return handleMove(static_cast<QMouseEvent*>(event)) || QWidget::eventFilter(watched, event);
    case QEvent::MouseButtonRelease: {
        const bool handled = handleRelease(static_cast<QMouseEvent*>(event));
        // A drawn, moved or zoomed picture may leave a passive label over another ROI.
        keepLabelsClear();
        return handled || QWidget::eventFilter(watched, event);
    }
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_engine->polygonDrawing()) {
            m_engine->doubleClick(pointerOf(mouse, m_view));
            reportRemovals();
        } else {
            emit doubleClicked();
        }
        return true;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const int dy = wheel->angleDelta().y();
        if (wheel->modifiers() & Qt::ControlModifier) {
            const double k = dy > 0 ? 1.15 : 1.0 / 1.15;
            m_view->scale(k, k);
            m_manualZoom = true;
            m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            keepLabelsClear();
        } else {
            emit wheelStepped(dy > 0 ? -1 : 1);
        }
        return true;
    }
    case QEvent::Resize:
        // The view's own size is what the picture is fitted to.
        if (!m_manualZoom)
            QMetaObject::invokeMethod(this, [this] {
                if (!m_manualZoom)
                    fitToView();
                keepLabelsClear();
            }, Qt::QueuedConnection);
        if (m_cube)
            QMetaObject::invokeMethod(this, [this] { if (m_cube) m_cube->placeInCorner(true, 6); }, Qt::QueuedConnection);
        return QWidget::eventFilter(watched, event);
    default:
        return QWidget::eventFilter(watched, event);
    }
}

bool MprViewportWidget::handlePress(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QPointF scenePos = m_view->mapToScene(pos);
    if (event->button() == Qt::MiddleButton) {
        m_wlDrag = true;
        m_lastDrag = pos;
        return true;
    }
    if (event->button() == Qt::RightButton) {
        const int w = m_view->viewport()->width(), h = m_view->viewport()->height();
        const int w4 = int(std::floor(w * 0.25)), h4 = int(std::floor(h * 0.25));
        const bool central = pos.x() >= w4 && pos.y() >= h4 && pos.x() <= w - w4 && pos.y() <= h - h4;
        (central ? m_panDrag : m_zoomDrag) = true;
        m_lastDrag = pos;
        return true;
    }
    if (event->button() != Qt::LeftButton)
        return false;
    flushMoves();
    setFocus(Qt::MouseFocusReason);
    const bool figureOpen = m_engine->polygonDrawing() || m_engine->secondLinePending();
    // The crosshair moves with its own tool or with Shift held: a drawing tool pressed on the
    // crosshair draws, since in an oblique view the vessel always lies under it. An open
    // figure takes every press.
    if (!figureOpen && (m_mode == Crosshair || (event->modifiers() & Qt::ShiftModifier))) {
        m_crossDrag = true;
        placeCrosshair(scenePos);
        return true;
    }
    switch (figureOpen ? Ruler : m_mode) {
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
        if (grabsCrosshairLine(pos)) {
            m_rotating = true;
            m_lastTurnPos = pos;
        }
        return true;
    default:
        break;
    }
    const bool consumed = m_engine->press(pointerOf(event, m_view));
    m_engineGesture = consumed;
    reportRemovals();
    return consumed;
}

bool MprViewportWidget::handleMove(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_engine->polygonDrawing()) {
        m_engine->move(pointerOf(event, m_view));
        return true;
    }
    if (m_rotating) {
        // Both angles are taken about the crossing as it is now: the crossing moves under the
        // pointer when the turned planes are drawn again.
        const QPointF c = crosshairPivot();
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
        m_pendingCross = m_view->mapToScene(pos);
        queueMoveFlush();
        return true;
    }
    if (m_panDrag) {
        const QPoint q = m_lastDrag;
        m_lastDrag = pos;
        m_view->horizontalScrollBar()->setValue(m_view->horizontalScrollBar()->value() + q.x() - pos.x());
        m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->value() + q.y() - pos.y());
        return true;
    }
    if (m_zoomDrag) {
        const double k = std::pow(1.01, m_lastDrag.y() - pos.y());
        m_lastDrag = pos;
        m_view->scale(k, k);
        m_manualZoom = true;
        return true;
    }
    if (isMeasurementMode(m_mode) && m_engine->move(pointerOf(event, m_view)))
        return true;
    if (m_wlDrag) {
        const int dx = pos.x() - m_lastDrag.x(), dy = pos.y() - m_lastDrag.y();
        m_lastDrag = pos;
        emit windowLevelDragged(2.0 * dy, 2.0 * dx);
        return true;
    }
    return false;
}

bool MprViewportWidget::handleRelease(QMouseEvent* event)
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
        emit crosshairDragFinished();
        return true;
    }
    for (bool* flag : {&m_rotating, &m_panDrag, &m_zoomDrag, &m_wlDrag}) {
        if (*flag) {
            *flag = false;
            return true;
        }
    }
    const bool consumed = m_engine->release(pointerOf(event, m_view));
    m_engineGesture = false;
    reportRemovals();
    return consumed;
}

void MprViewportWidget::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && m_engine->selectedIndex() >= 0) {
        // The engine hands the selection to the record below only when it is on this slice, so
        // a second Delete never removes a measurement the user cannot see.
        m_engine->removeSelected();
        reportRemovals();
        event->accept();
        return;
    }
    // Slices step as in the viewer's panels; the bar asks the owner, which renders the slice.
    const int value = m_sliceBar->value();
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        m_sliceBar->setValue(value - 1);
        break;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        m_sliceBar->setValue(value + 1);
        break;
    case Qt::Key_Home:
        m_sliceBar->setValue(m_sliceBar->minimum());
        break;
    case Qt::Key_End:
        m_sliceBar->setValue(m_sliceBar->maximum());
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}
