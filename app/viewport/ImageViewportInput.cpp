// The panel's keyboard, pointer, wheel and drop handling; pointer gestures go on to the
// measurement engine's tools.
#include "viewport/ImageViewportWidget.h"

#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementController.h"
#include "viewport/OverlayStack.h"
#include "viewport/PanelCaptions.h"
#include "viewport/PanelViewTransform.h"
#include "viewport/QuickToolButtons.h"
#include "viewport/ReconstructionPresenter.h"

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
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && measure->removeSelected()) {
        event->accept();
        return;
    }
    if (parts.instances.isEmpty()) {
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
    if (!parts.shown.userViewChanged)
        fitToView();
    viewTransform->keepScrollBarsOff();
    captions->reposition();
    quickTools->place();
}


// One step of the wheel or the scroll drag: the neighbouring series, the next plane slice or
// the next source slice.
void ImageViewportWidget::stepBy(int step)
{
    if (wheelStepsSeries) {
        emit seriesStepRequested(step);
        return;
    }
    if (planes->plane() != 0) {
        stepShownSlice(step);
        return;
    }
    if (!parts.instances.isEmpty())
        showSlice(parts.shown.sliceIndex + step);
}

// ---- pointer ----

bool ImageViewportWidget::handleWheel(QWheelEvent* event)
{
    const int d = event->angleDelta().y();
    if (overlayStack->magnifierHeld()) {
        overlayStack->turnMagnifier(d);
        return true;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        const double factor = d > 0 ? 1.15 : 1.0 / 1.15;
        viewTransform->zoomBy(factor);
        return true;
    }
    stepBy(d > 0 ? -1 : 1);
    return true;
}

// The curtain's divider and side were dealt with before (handleViewportMouse).
bool ImageViewportWidget::handlePress(QMouseEvent* event)
{
    emit activated();
    setFocus(Qt::MouseFocusReason);
    return measure->press(pointerEvent(event));
}

bool ImageViewportWidget::handleMove(QMouseEvent* event)
{
    return measure->move(pointerEvent(event));
}

bool ImageViewportWidget::handleRelease(QMouseEvent* event)
{
    return measure->release(pointerEvent(event));
}

bool ImageViewportWidget::handleViewportMouse(QEvent* event)
{
    if (overlayStack->handleCurtainMouse(event))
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
        return measure->doubleClick(pointerEvent(mouse));
    default:
        return false;
    }
}

bool ImageViewportWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parts.view) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            if (!parts.shown.userViewChanged)
                fitToView();
            viewTransform->keepScrollBarsOff();
            captions->reposition();
            quickTools->place();
        }
        return false;
    }
    const bool onViewport = watched == parts.view->viewport();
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
