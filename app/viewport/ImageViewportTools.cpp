// The panel's tool choice: the measurement engine takes the mode, the quick-tool buttons and the
// view's drag follow it.
#include "viewport/ImageViewportWidget.h"

#include "viewport/QuickToolButtons.h"

#include <QGraphicsView>

void ImageViewportWidget::setMeasurementMode(MeasurementMode mode)
{
    measure->setMode(mode);
    quickTools->updateChecked();
    parts.view->setDragMode(mode == MeasurePan ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
}

QList<QToolButton*> ImageViewportWidget::quickToolButtonList() const
{
    return quickTools->buttons();
}
