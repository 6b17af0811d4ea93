/*
 * Keeps a sorted list of stops and shows it as a filled curve with one draggable handle per stop.
 * The view turns a Ctrl+click on free space into a new stop, and the handles send their moves,
 * deletions and colour requests to the editor by stop index. The editor corrects a move, writes it
 * into the list and redraws the curve. Adding or deleting a stop shifts the indices, so both
 * rebuild the whole scene. Drafts leave during a move or a rebuild, finals when an edit is
 * complete.
 */
#include "vrt3d/TransferFunctionEditorWidget.h"

#include <QColorDialog>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSimpleTextItem>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using render::TransferFunctionPreset;
using render::TransferFunctionStop;

namespace {
constexpr int kHandleType = 4; // QGraphicsEllipseItem's type: the view tells handles by it
}

// ---- view ----

TransferFunctionGraphicsView::TransferFunctionGraphicsView(QGraphicsScene* scene, TransferFunctionEditorWidget* editor)
    : QGraphicsView(scene, editor), m_editor(editor)
{
}

TransferFunctionGraphicsView::~TransferFunctionGraphicsView() = default;

// Ctrl+click means two things, told apart by what lies under the cursor: away from a handle it
// adds a stop here, on a handle it falls through to the base class, which delivers the press to
// the handle for deletion.
void TransferFunctionGraphicsView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        QGraphicsItem* item = itemAt(event->position().toPoint());
        if (!item || item->type() != kHandleType) {
            m_editor->addPointAt(mapToScene(event->position().toPoint()));
            event->accept();
            return;
        }
    }
    QGraphicsView::mousePressEvent(event);
}

// ---- handle ----

TransferFunctionHandleItem::TransferFunctionHandleItem(int index, TransferFunctionEditorWidget* editor)
    : QGraphicsEllipseItem(-6, -6, 12, 12), m_index(index), m_editor(editor)
{
}

TransferFunctionHandleItem::~TransferFunctionHandleItem() = default;

void TransferFunctionHandleItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        event->accept();
        if (m_editor) {
            // Deleting rebuilds the scene, which destroys this item: never from inside its event.
            const int index = m_index;
            // The lambda takes copies because this item may be gone when the timer fires. With the
            // editor as the timer's context, the call is dropped if the editor is destroyed first.
            TransferFunctionEditorWidget* editor = m_editor;
            QTimer::singleShot(0, editor, [editor, index] { editor->deletePoint(index); });
        }
        return;
    }
    QGraphicsEllipseItem::mousePressEvent(event);
}

void TransferFunctionHandleItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsEllipseItem::mouseReleaseEvent(event);
    if (m_editor)
        m_editor->onHandleReleased();
}

void TransferFunctionHandleItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_editor) {
        event->accept();
        const int index = m_index;
        TransferFunctionEditorWidget* editor = m_editor;
        QTimer::singleShot(0, editor, [editor, index] { editor->editPointColor(index); });
        return;
    }
    QGraphicsEllipseItem::mouseDoubleClickEvent(event);
}

// Qt asks here before it moves the item and uses the returned point as the new position, so the
// editor's corrected point keeps the handle on its allowed track. This depends on the
// ItemSendsGeometryChanges flag set in rebuildScene. An index past the current stops lets the move
// through unchanged.
QVariant TransferFunctionHandleItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemPositionChange && m_editor) {
        if (m_index >= 0 && m_index < m_editor->stopCount())
            return m_editor->onHandleMovedProposal(m_index, value.toPointF());
        return value;
    }
    return QGraphicsEllipseItem::itemChange(change, value);
}

// ---- editor ----

TransferFunctionEditorWidget::TransferFunctionEditorWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scene = new QGraphicsScene(this);
    m_view = new TransferFunctionGraphicsView(m_scene, this);
    m_view->setRenderHint(QPainter::Antialiasing, true);
    m_view->setBackgroundBrush(QColor(20, 20, 24));
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setMinimumHeight(220);
    layout->addWidget(m_view);
}

TransferFunctionEditorWidget::~TransferFunctionEditorWidget()
{
    // Handles call back into the editor while the scene is torn down: cut them off first.
    m_handles.clear();
    m_scene->clear();
}

// The lower limits match the scene rectangle of rebuildScene and keep plotRect at 140 by 105 or
// more, so the divisions by its width and height never meet zero, even before the view has been
// laid out.
QSizeF TransferFunctionEditorWidget::sceneSize() const
{
    const QSize size = m_view && m_view->viewport() ? m_view->viewport()->size() : QSize(-1, -1);
    return QSizeF(std::max(size.width(), 200), std::max(size.height(), 150));
}

QRectF TransferFunctionEditorWidget::plotRect() const
{
    const QSizeF s = sceneSize();
    return QRectF(45, 15, s.width() - 60, s.height() - 45);
}

// Maps value to x and opacity to y, with y growing downwards. In a 560×220 viewport the plot spans
// x 45 to 545 and y 15 to 190; over -1000 to 3000, a stop of value 1000 and opacity 0.5 lands at
// (295, 102.5). The range is at least 1, see setPreset.
QPointF TransferFunctionEditorWidget::stopToScenePos(const TransferFunctionStop& stop) const
{
    const QRectF r = plotRect();
    const double range = m_huMax - m_huMin;
    const double t = std::clamp((stop.value - m_huMin) / range, 0.0, 1.0);
    const double o = std::clamp(stop.opacity, 0.0, 1.0);
    return QPointF(r.left() + r.width() * t, r.bottom() - r.height() * o);
}

// The inverse of stopToScenePos, with the editing rules applied: the point is held inside the plot
// and the value between the neighbouring stops. The colour comes from the stored stop. A bad index
// yields a default stop.
TransferFunctionStop TransferFunctionEditorWidget::scenePosToStop(int index, const QPointF& pos) const
{
    if (index < 0 || index >= m_stops.size())
        return {};
    TransferFunctionStop stop = m_stops[index];
    const QRectF r = plotRect();
    const double px = std::clamp(pos.x(), r.left(), r.right());
    const double py = std::clamp(pos.y(), r.top(), r.bottom());
    stop.value = (px - r.left()) / r.width() * (m_huMax - m_huMin) + m_huMin;
    stop.opacity = std::clamp((r.bottom() - py) / r.height(), 0.0, 1.0);
    if (index == 0 || index == m_stops.size() - 1) {
        stop.value = m_stops[index].value; // end nodes move only vertically
    } else {
        // A gap of one unit to each neighbour keeps the list sorted during a drag. With neighbours
        // at 100 and 101 the limits come out as 101 and 100, and std::clamp needs them in order,
        // hence the swap.
        double lo = m_stops[index - 1].value + 1.0;
        double hi = m_stops[index + 1].value - 1.0;
        if (lo > hi)
            std::swap(lo, hi);
        stop.value = std::clamp(stop.value, lo, hi);
    }
    return stop;
}

// Going to a stop and back to the scene gives the nearest allowed point. That point is stored
// through onHandleMoved and also returned, so the handle and the list agree.
QPointF TransferFunctionEditorWidget::onHandleMovedProposal(int index, const QPointF& proposed)
{
    const QPointF snapped = stopToScenePos(scenePosToStop(index, proposed));
    onHandleMoved(index, snapped);
    return snapped;
}

void TransferFunctionEditorWidget::onHandleMoved(int index, const QPointF& pos)
{
    if (index < 0 || index >= m_stops.size())
        return;
    m_stops[index] = scenePosToStop(index, pos);
    updateCurveVisual();
    emit presetChangedDraft(currentPreset());
}

// Sent on release even if the handle did not move, so a listener may get a final equal to the last
// one.
void TransferFunctionEditorWidget::onHandleReleased() { emit presetChangedFinal(currentPreset()); }

// Fills in the stops and the air-masking flag, which is kept from setPreset because the editor has
// no control for it. The name is left for the caller to set.
TransferFunctionPreset TransferFunctionEditorWidget::currentPreset() const
{
    TransferFunctionPreset p;
    p.stops = m_stops;
    p.masksOutsideAir = m_maskOutsideBody;
    return p;
}

// Takes a copy of the stops and makes them fit for editing: at least two, sorted by value, over a
// range of one unit or more. A preset with fewer than two stops is replaced by a ramp from
// transparent black to opaque white.
void TransferFunctionEditorWidget::setPreset(const TransferFunctionPreset& preset, double huMin, double huMax)
{
    m_maskOutsideBody = preset.masksOutsideAir;
    m_huMin = huMin;
    m_huMax = std::max(huMin + 1.0, huMax);
    m_stops = preset.stops;
    if (m_stops.size() > 1) {
        std::stable_sort(m_stops.begin(), m_stops.end(),
                         [](const TransferFunctionStop& a, const TransferFunctionStop& b) { return a.value < b.value; });
    } else {
        m_stops = {TransferFunctionStop{m_huMin, QColor(0, 0, 0), 0.0},
                   TransferFunctionStop{m_huMax, QColor(255, 255, 255), 1.0}};
    }
    // The ends are pinned to the range whatever the preset said: stops at -500, 100 and 5000 over
    // 0 to 3000 become 0, 100 and 3000. Dragging keeps these two values and changes their opacity
    // alone.
    m_stops.first().value = m_huMin;
    m_stops.last().value = m_huMax;
    rebuildScene();
}

void TransferFunctionEditorWidget::rebuildScene()
{
    // Clearing the scene deletes its items, so the pointers to them are dropped first. For the
    // same reason a handle's own event must not lead here directly.
    m_handles.clear();
    m_curveItem = nullptr;
    m_scene->clear();
    if (m_stops.isEmpty())
        return;
    const QSize vp = m_view->viewport() ? m_view->viewport()->size() : QSize(640, 320);
    m_scene->setSceneRect(0, 0, std::max(vp.width(), 200), std::max(vp.height(), 150));
    const QRectF r = plotRect();
    const double range = m_huMax - m_huMin;
    const QPen grid(QColor(255, 255, 255, 35));
    // Five vertical lines at the quarters of the range: -1000 to 3000 is labelled -1000, 0, 1000,
    // 2000 and 3000. The horizontal lines further down run from opacity 1.0 at the top to 0.0.
    for (int i = 0; i <= 4; ++i) {
        const double x = r.left() + r.width() * i * 0.25;
        m_scene->addLine(x, r.top(), x, r.bottom(), grid);
        auto* text = m_scene->addSimpleText(QString::number(m_huMin + range * i * 0.25, 'f', 0));
        text->setBrush(QColor(200, 200, 200));
        text->setPos(x - text->boundingRect().width() / 2, r.bottom() + 4);
    }
    for (int i = 0; i <= 2; ++i) {
        const double y = r.top() + r.height() * i * 0.5;
        m_scene->addLine(r.left(), y, r.right(), y, grid);
        auto* text = m_scene->addSimpleText(QString::number(1.0 - i * 0.5, 'f', 1));
        text->setBrush(QColor(200, 200, 200));
        text->setPos(r.left() - 6 - text->boundingRect().width(), y - text->boundingRect().height() / 2);
    }
    m_scene->addRect(r, QPen(QColor(255, 255, 255, 90)), Qt::NoBrush);
    // Added before the handles, because placing a handle already calls updateCurveVisual, which
    // returns early without this item.
    m_curveItem = m_scene->addPath(QPainterPath());
    m_curveItem->setZValue(1);
    for (int i = 0; i < m_stops.size(); ++i) {
        auto* handle = new TransferFunctionHandleItem(i, this);
        handle->setBrush(m_stops[i].color);
        handle->setPen(QPen(QBrush(QColor(255, 255, 255, 220)), 1.5));
        // Must come before setPos: without ItemSendsGeometryChanges the placement would not pass
        // through itemChange.
        handle->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemSendsGeometryChanges
                         | QGraphicsItem::ItemIgnoresTransformations);
        handle->setZValue(10);
        handle->setCursor(Qt::PointingHandCursor);
        // Placing goes through itemChange like a drag: the stop is pulled into its interval and
        // one draft leaves per stop.
        handle->setPos(stopToScenePos(m_stops[i]));
        m_scene->addItem(handle);
        m_handles.append(handle);
    }
    updateCurveVisual();
}

void TransferFunctionEditorWidget::updateCurveVisual()
{
    if (!m_curveItem)
        return;
    const QRectF r = plotRect();
    // The outline starts and ends on the plot's bottom edge, so closing it gives an area that the
    // gradient can fill.
    QPainterPath path(r.bottomLeft());
    for (const TransferFunctionStop& s : m_stops)
        path.lineTo(stopToScenePos(s));
    path.lineTo(r.bottomRight());
    path.closeSubpath();
    m_curveItem->setPath(path);
    QLinearGradient gradient(r.left(), 0, r.right(), 0);
    const double range = m_huMax - m_huMin;
    for (const TransferFunctionStop& s : m_stops) {
        QColor c = s.color;
        // The alpha has a floor of 0.05, so a fully transparent stop still shows a trace of its
        // colour. This affects the drawing and not the stored opacity.
        c.setAlphaF(float(std::clamp(s.opacity, 0.05, 1.0)));
        gradient.setColorAt(std::clamp((s.value - m_huMin) / range, 0.0, 1.0), c);
    }
    m_curveItem->setBrush(gradient);
    m_curveItem->setPen(QPen(QBrush(QColor(255, 255, 255, 160)), 1.5));
}

// Inserts a stop where the user clicked. The opacity comes from the height of the click, not from
// the old curve, while the colour is mixed from the two neighbours: a quarter of the way from red
// 0 to red 200 gives red 50.
void TransferFunctionEditorWidget::addPointAt(const QPointF& scenePos)
{
    const QRectF r = plotRect();
    if (!r.contains(scenePos) || m_stops.size() < 2)
        return;
    const double value =
        std::clamp((scenePos.x() - r.left()) / r.width() * (m_huMax - m_huMin) + m_huMin, m_huMin, m_huMax);
    const double opacity = std::clamp((r.bottom() - scenePos.y()) / r.height(), 0.0, 1.0);
    int k = 1;
    while (k < m_stops.size() && m_stops[k].value < value)
        ++k;
    // Held between 1 and the last index, so there is a neighbour on both sides and the new stop
    // never becomes an end node.
    k = std::clamp(k, 1, int(m_stops.size()) - 1);
    const TransferFunctionStop& a = m_stops[k - 1];
    const TransferFunctionStop& b = m_stops[k];
    // Closer than two units there would be no room for the one-unit gaps that dragging keeps, so
    // the click is ignored.
    if (std::abs(value - a.value) < 2.0 || std::abs(value - b.value) < 2.0)
        return;
    const double span = b.value - a.value;
    const double t = span > 0 ? (value - a.value) / span : 0.5;
    const QColor color(int(a.color.red() * (1 - t) + b.color.red() * t), int(a.color.green() * (1 - t) + b.color.green() * t),
                       int(a.color.blue() * (1 - t) + b.color.blue() * t), 255);
    m_stops.insert(k, TransferFunctionStop{value, color, opacity});
    rebuildScene();
    emit presetChangedFinal(currentPreset());
}

// The end nodes span the range and cannot be deleted. The index is checked here because the call
// arrives by timer, after the click that chose it.
void TransferFunctionEditorWidget::deletePoint(int index)
{
    if (index <= 0 || index >= m_stops.size() - 1 || m_stops.size() <= 2)
        return;
    m_stops.removeAt(index);
    rebuildScene();
    emit presetChangedFinal(currentPreset());
}

void TransferFunctionEditorWidget::editPointColor(int index)
{
    if (index < 0 || index >= m_stops.size())
        return;
    // Window-modal and answered by signal: the GUI thread runs no loop of its own for it.
    auto* dialog = new QColorDialog(m_stops[index].color, this);
    dialog->setWindowTitle(QStringLiteral("Цвет узла кривой"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QColorDialog::colorSelected, this, [this, index](const QColor& chosen) {
        // The index is checked again since the list may have become shorter while the dialog was
        // open.
        if (!chosen.isValid() || index >= m_stops.size())
            return;
        m_stops[index].color = chosen;
        // A colour moves nothing, so the curve and one brush are refreshed in place, without a
        // rebuild and the drafts it would send.
        updateCurveVisual();
        if (index < m_handles.size())
            m_handles[index]->setBrush(chosen);
        emit presetChangedFinal(currentPreset());
    });
    dialog->open();
}

// Scene coordinates follow the viewport's pixels, so a new size means new positions for the grid,
// curve and handles. The stops keep their meaning, though the rebuild sends drafts again.
void TransferFunctionEditorWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_stops.isEmpty())
        rebuildScene();
}
