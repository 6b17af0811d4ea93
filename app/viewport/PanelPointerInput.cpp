/*
 * Turns wheel and mouse events on the panel into calls on its collaborators. The wheel goes to a
 * held magnifier first, then to the zoom when Ctrl is down, and otherwise steps slices or series.
 * Mouse events are offered to the curtain first and reach the measurement controller only when it
 * does not take them. Series drops are checked separately, by MIME type and an optional filter.
 */
#include "viewport/PanelPointerInput.h"

#include "viewport/MeasurementController.h"
#include "viewport/OverlayStack.h"
#include "viewport/PanelViewTransform.h"

#include <QGraphicsView>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

const QString kSeriesMime = QStringLiteral("application/x-dicom-series-uid");

} // namespace

PanelPointerInput::PanelPointerInput(PanelParts& panelParts, MeasurementController& engine, OverlayStack& stack,
                                     PanelViewTransform& viewTransform, Hooks panelHooks)
    : parts(panelParts)
    , measure(engine)
    , overlays(stack)
    , transform(viewTransform)
    , hooks(std::move(panelHooks))
{
}

void PanelPointerInput::setSeriesDropFilter(std::function<bool(const QString&)> knowsSeries)
{
    seriesDropFilter = std::move(knowsSeries);
}

QString PanelPointerInput::acceptedSeries(const QMimeData* mime) const
{
    if (!mime || !mime->hasFormat(kSeriesMime))
        return {};
    const QString uid = QString::fromUtf8(mime->data(kSeriesMime));
    // With no filter set, any non-empty uid is accepted; an empty result means the drop is not a
    // usable series.
    if (uid.isEmpty() || (seriesDropFilter && !seriesDropFilter(uid)))
        return {};
    return uid;
}

void PanelPointerInput::stepBy(int step)
{
    if (wheelStepsSeries)
        hooks.stepSeries(step);
    else
        hooks.stepShown(step);
}

bool PanelPointerInput::wheel(QWheelEvent* event)
{
    const int d = event->angleDelta().y();
    if (overlays.magnifierHeld()) {
        overlays.turnMagnifier(d);
        return true;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        // The two factors are reciprocal, so a step in and a step out cancel: 1.15 times 1 / 1.15
        // is 1.
        const double factor = d > 0 ? 1.15 : 1.0 / 1.15;
        transform.zoomBy(factor);
        return true;
    }
    stepBy(d > 0 ? -1 : 1);
    return true;
}

bool PanelPointerInput::mouse(QEvent* event)
{
    // The curtain's divider and side come before any tool.
    if (overlays.handleCurtainMouse(event))
        return true;
    // The cast pointer is used only in the mouse cases below, because other event types can arrive
    // here too.
    auto* mouseEvent = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // The panel hears of the press before the controller acts on it, but not of presses the
        // curtain took.
        hooks.pressed();
        return measure.press(pointerEvent(mouseEvent));
    case QEvent::MouseMove:
        return measure.move(pointerEvent(mouseEvent));
    case QEvent::MouseButtonRelease:
        return measure.release(pointerEvent(mouseEvent));
    case QEvent::MouseButtonDblClick:
        return measure.doubleClick(pointerEvent(mouseEvent));
    default:
        return false;
    }
}

PointerEvent PanelPointerInput::pointerEvent(const QMouseEvent* event) const
{
    const QPoint pos = event->position().toPoint();
    return PointerEvent{pos, parts.view->mapToScene(pos), event->button(), event->buttons(), event->modifiers()};
}
