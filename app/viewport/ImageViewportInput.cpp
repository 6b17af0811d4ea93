// The panel's keyboard, pointer, wheel and drop handling.
#include "viewport/ImageViewportWidget.h"

#include "viewport/CurtainOverlay.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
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
}

bool ImageViewportWidget::handleWheel(QWheelEvent* event)
{
    const int d = event->angleDelta().y();
    if (event->modifiers() & Qt::ControlModifier) {
        const double factor = d > 0 ? 1.15 : 1.0 / 1.15;
        view->scale(factor, factor);
        userViewChanged = true;
        updateScrollBarVisibility();
        return true;
    }
    stepShownSlice(d > 0 ? -1 : 1);
    return true;
}

bool ImageViewportWidget::handleViewportMouse(QEvent* event)
{
    if (handleCurtainMouse(event))
        return true;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = mouse->position().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        emit activated();
        setFocus(Qt::MouseFocusReason);
        if (mouse->button() == Qt::MiddleButton) {
            windowDragActive = true;
        } else if (mouse->button() == Qt::RightButton) {
            panDragActive = true;
        } else {
            return false;
        }
        pressedButton = int(mouse->button());
        lastMousePos = pressMousePos = pos;
        return true;
    case QEvent::MouseMove: {
        const QPoint delta = pos - lastMousePos;
        if (windowDragActive) {
            lastMousePos = pos;
            if (curtainApplies()) {
                curtain->addToWindow(2.0 * delta.x(), 2.0 * delta.y());
                rebuildCurtainImage();
                updateCurtainOverlay();
                return true;
            }
            // Right widens, down raises the centre; the width never goes below 1.
            windowWidth = std::max(windowWidth + 2.0 * delta.x(), 1.0);
            windowCentre += 2.0 * delta.y();
            applyManualWindow();
            return true;
        }
        if (panDragActive) {
            lastMousePos = pos;
            view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->value() - delta.x());
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() - delta.y());
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (pressedButton == 0 || int(mouse->button()) != pressedButton)
            return false;
        windowDragActive = false;
        panDragActive = false;
        pressedButton = 0;
        if (mouse->button() == Qt::RightButton
            && (pos - pressMousePos).manhattanLength() < 4)
            emit seriesMenuRequested(view->viewport()->mapToGlobal(pos));
        return true;
    default:
        return false;
    }
}

bool ImageViewportWidget::eventFilter(QObject* watched, QEvent* event)
{
    const bool onViewport = watched == view->viewport();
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
    case QEvent::MouseMove:
        return handleViewportMouse(event);
    default:
        return false;
    }
}
