// The panel's keyboard, resize and drop handling, and the event filter that hands the view's
// pointer and wheel events to PanelPointerInput.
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

void ImageViewportWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (!input->acceptedSeries(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void ImageViewportWidget::dropEvent(QDropEvent* event)
{
    // The UID is checked against the open study before anything reacts: an unknown series
    // neither activates the panel nor reaches the viewer.
    const QString uid = input->acceptedSeries(event->mimeData());
    if (uid.isEmpty())
        return;
    emit activated();
    emit seriesDropped(uid);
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
    fitAfterResize();
}

void ImageViewportWidget::fitAfterResize()
{
    if (!parts.shown.userViewChanged)
        transform->fit();
    transform->keepScrollBarsOff();
    captions->reposition();
    quickTools->place();
}

bool ImageViewportWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parts.view) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            fitAfterResize();
        return false;
    }
    const bool onViewport = watched == parts.view->viewport();
    if (onViewport && event->type() == QEvent::Paint)
        keepLabelsInside(); // after any zoom, pan, resize or new layout, before it shows
    if (watched == placeholderLabel && event->type() == QEvent::MouseButtonPress) {
        emit activated();
        return true;
    }
    if (onViewport || watched == placeholderLabel) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!input->acceptedSeries(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
            return !onViewport;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!input->acceptedSeries(drop->mimeData()).isEmpty()) {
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
        return input->wheel(static_cast<QWheelEvent*>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return input->mouse(event);
    default:
        return false;
    }
}
