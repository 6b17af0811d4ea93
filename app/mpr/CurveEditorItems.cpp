/*
 * Turns mouse and wheel input on the curve editor's picture into calls on the editor. The view
 * handles what concerns the whole picture (inserting, windowing, zoom, pan, paging) and passes
 * other events to QGraphicsView, which delivers them to the handles. A handle saves an undo
 * snapshot on press, reports each position change through itemChange, and ends the edit on
 * release. Neither class stores curve points: a handle knows just its index, and the editor
 * converts scene positions to physical ones.
 */
#include "mpr/CurveEditorItems.h"

#include "mpr/CurveEditorWidget.h"

#include <QBrush>
#include <QCursor>
#include <QGraphicsSceneMouseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPen>
#include <QPointer>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

CurveGraphicsView::CurveGraphicsView(QGraphicsScene* scene, CurveEditorWidget* editor, QWidget* parent)
    : QGraphicsView(scene, parent)
    , m_editor(editor)
{
}

void CurveGraphicsView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        // On a handle the press goes to the handle, which deletes its point.
        if (!qgraphicsitem_cast<QGraphicsEllipseItem*>(itemAt(pos))) {
            m_editor->handleDoubleClick(mapToScene(pos));
            event->accept();
            return;
        }
    } else if (event->button() == Qt::MiddleButton) {
        m_wlDrag = true;
        m_last = pos;
        event->accept();
        return;
    } else if (event->button() == Qt::RightButton) {
        const int w = viewport()->width(), h = viewport()->height();
        // In an 800 x 600 view the margins are 200 and 150 pixels: a press at (100, 300) zooms,
        // one at (400, 300) pans.
        const int mw = int(0.25 * w), mh = int(0.25 * h);
        // The margins zoom, the middle pans.
        if (pos.x() < mw || pos.y() < mh || pos.x() > w - mw || pos.y() > h - mh)
            m_zoomDrag = true;
        else
            m_panDrag = true;
        m_last = pos;
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void CurveGraphicsView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QPoint d = pos - m_last;
    if (m_wlDrag) {
        m_last = pos;
        m_editor->windowDrag(d.x(), d.y());
    } else if (m_zoomDrag) {
        // Ten pixels up give 1.01^10, about 1.105. The factors multiply, so the total zoom depends
        // on the distance dragged and not on how many move events it was split into.
        const double f = std::pow(1.01, m_last.y() - pos.y());
        m_last = pos;
        scale(f, f);
        // Marks the zoom as the user's, so that a resize or a new picture no longer refits it.
        m_editor->setUserZoom();
    } else if (m_panDrag) {
        m_last = pos;
        // Scrolling against the movement makes the picture follow the pointer.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - d.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - d.y());
    } else {
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    event->accept();
}

void CurveGraphicsView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        m_wlDrag = false;
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        m_zoomDrag = m_panDrag = false;
        event->accept();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

// Qt sends the second press of a double click here instead of to mousePressEvent, so a quick
// Ctrl+double click inserts one point, not two.
void CurveGraphicsView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        emit m_editor->doubleClicked();
        event->accept();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

void CurveGraphicsView::wheelEvent(QWheelEvent* event)
{
    const bool up = event->angleDelta().y() > 0;
    if (event->modifiers() & Qt::ControlModifier) {
        const double f = up ? 1.15 : 1.0 / 1.15;
        scale(f, f);
        m_editor->setUserZoom();
    } else {
        QSlider* s = m_editor->sliceSlider();
        // Moving the slider is enough: its valueChanged signal makes the editor show the slice. At
        // either end the value stays the same and nothing is redrawn.
        s->setValue(std::clamp(s->value() + (up ? 1 : -1), s->minimum(), s->maximum()));
    }
    event->accept();
}

void CurveGraphicsView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    if (!m_editor->isUserZoomed())
        m_editor->resetZoomToFit();
}

CurveHandleItem::CurveHandleItem(int index, CurveEditorWidget* editor, const QColor& fill)
    : QGraphicsEllipseItem(-4, -4, 8, 8)
    , m_index(index)
    , m_editor(editor)
    , m_fill(fill)
{
    // ItemSendsGeometryChanges is needed for itemChange to hear of moves;
    // ItemIgnoresTransformations keeps the handle the same size on screen at any zoom.
    setFlags(ItemIsMovable | ItemSendsGeometryChanges | ItemIgnoresTransformations);
    setZValue(10);
    setCursor(Qt::PointingHandCursor);
    setAcceptHoverEvents(true);
    setPen(QPen(Qt::black, 1.5));
    setBrush(m_fill);
}

CurveHandleItem::~CurveHandleItem() = default;

void CurveHandleItem::placeQuietly(const QPointF& pos)
{
    m_suppress = true;
    setPos(pos);
    m_suppress = false;
}

void CurveHandleItem::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    setBrush(QColor(255, 255, 0));
    QGraphicsEllipseItem::hoverEnterEvent(event);
}

void CurveHandleItem::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    setBrush(m_fill);
    QGraphicsEllipseItem::hoverLeaveEvent(event);
}

void CurveHandleItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        // Deleting rebuilds every handle: not from inside this one's own handler.
        QPointer<CurveEditorWidget> editor(m_editor);
        // Copied because this handle may be gone when the timer fires.
        const int index = m_index;
        QTimer::singleShot(0, m_editor, [editor, index] {
            if (editor)
                editor->deletePoint(index);
        });
        event->accept();
        return;
    }
    m_lastPos = pos();
    // Taken before the first move, so one undo takes back the whole drag.
    if (m_editor)
        m_editor->pushUndoSnapshot();
    QGraphicsEllipseItem::mousePressEvent(event);
}

void CurveHandleItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsEllipseItem::mouseReleaseEvent(event);
    if (m_editor)
        m_editor->handleReleased();
}

// Qt calls this before the item moves, so pos() is still the old place and `value` the new one.
// Shift sends the step since the last position, which moves the whole curve; otherwise the new
// position goes to this point alone.
QVariant CurveHandleItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemPositionChange && m_editor) {
        const QPointF to = value.toPointF();
        if (!m_suppress) {
            if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)
                m_editor->onWholeCurveMoved(m_index, to - m_lastPos);
            else
                m_editor->handleMoved(this, to);
        }
        // Updated for quiet moves too, or the next Shift step would be measured from a stale
        // place.
        m_lastPos = to;
    }
    return QGraphicsEllipseItem::itemChange(change, value);
}
