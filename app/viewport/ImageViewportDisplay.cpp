// The panel's display as a presentation state keeps it: window, inversion, rotation, flip and the
// part of the image in view, read off the view and given back to it; and a state's shutter and
// graphics, drawn by the state's layer.
#include "viewport/ImageViewportWidget.h"

#include "viewport/ReconstructionPresenter.h"

#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainterPath>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kWholeImageSlack = 0.5; // pixels: a displayed area this close to the image is all of it

// Screen pixels per image column of a view transform, whatever its rotation and flips.
double columnScale(const QTransform& t)
{
    return QLineF(t.map(QPointF(0, 0)), t.map(QPointF(1, 0))).length();
}

} // namespace

void ImageViewportWidget::userChangedDisplay()
{
    if (!quietDisplay && !parts.instances.isEmpty())
        emit displayChangedByUser();
}

void ImageViewportWidget::setLayoutFlip(bool flipped)
{
    if (parts.shown.flipHorizontal == flipped)
        return;
    const QScopedValueRollback<bool> quiet(quietDisplay, true);
    transform->flipHorizontal();
}

void ImageViewportWidget::setLayoutWindow(const render::WindowLevel& window)
{
    const QScopedValueRollback<bool> quiet(quietDisplay, true);
    setWindowPreset(window);
}

dicom::reading::PresentationState ImageViewportWidget::displayState() const
{
    dicom::reading::PresentationState state;
    if (parts.instances.isEmpty())
        return state;
    if (parts.shown.manualWindow) {
        state.windowCentre = parts.shown.windowCentre;
        state.windowWidth = parts.shown.windowWidth;
    }
    state.inverted = parts.inverted;
    // The panel keeps rotation and flip as the state does: turned first, then flipped.
    state.rotationDegrees = parts.shown.rotationDegrees;
    state.flipHorizontal = parts.shown.flipHorizontal;
    if (planes->plane() != 0)
        return state; // the view shows a plane, not the series' images
    const QRectF whole(0, 0, imageWidth(), imageHeight());
    if (!parts.shown.userViewChanged || whole.isEmpty()) {
        state.displayedArea = whole;
        return state;
    }
    state.displayedArea = parts.view->mapToScene(parts.view->viewport()->rect()).boundingRect();
    state.magnification = columnScale(parts.view->transform());
    return state;
}

void ImageViewportWidget::applyDisplayState(const dicom::reading::PresentationState& state)
{
    if (parts.instances.isEmpty())
        return;
    const QScopedValueRollback<bool> quiet(quietDisplay, true);
    if (state.windowCentre && state.windowWidth && *state.windowWidth > 0) {
        parts.shown.manualWindow = true;
        parts.shown.windowCentre = *state.windowCentre;
        parts.shown.windowWidth = *state.windowWidth;
    } else {
        parts.shown.manualWindow = false;
    }
    parts.inverted = state.inverted;
    // Only quarter turns are drawn; another angle goes to the nearest.
    const int quarter = int(std::lround(state.rotationDegrees / 90.0));
    parts.shown.rotationDegrees = ((quarter * 90) % 360 + 360) % 360;
    parts.shown.flipHorizontal = state.flipHorizontal;
    redrawCurrent();
    transform->fit();
    if (planes->plane() != 0 || parts.imageItem->pixmap().isNull())
        return;

    const QRectF whole(0, 0, imageWidth(), imageHeight());
    const QRectF area = state.displayedArea.normalized();
    const bool all = std::abs(area.left() - whole.left()) <= kWholeImageSlack && std::abs(area.top() - whole.top()) <= kWholeImageSlack
        && std::abs(area.right() - whole.right()) <= kWholeImageSlack && std::abs(area.bottom() - whole.bottom()) <= kWholeImageSlack;
    if (area.isEmpty() || (all && state.magnification <= 0.0))
        return;
    const double fitted = columnScale(parts.view->transform());
    double factor = 1.0;
    if (state.magnification > 0.0 && fitted > 0.0) {
        factor = state.magnification / fitted;
    } else {
        const QRectF mapped = parts.view->transform().mapRect(area);
        const QRectF room = QRectF(parts.view->viewport()->rect()).adjusted(2, 2, -2, -2);
        if (mapped.isEmpty() || room.isEmpty())
            return;
        factor = std::min(room.width() / mapped.width(), room.height() / mapped.height());
    }
    // A uniform scale: the fit's rotation, flip and pixel aspect stay as they are.
    parts.view->scale(factor, factor);
    parts.view->centerOn(area.center());
    parts.shown.userViewChanged = true;
    transform->keepScrollBarsOff();
}

void ImageViewportWidget::clearShutter()
{
    if (stateLayer)
        stateLayer->clear();
}

void ImageViewportWidget::setShutter(const dicom::reading::Shutter& shutter)
{
    stateLayer->setShutter(shutter, QSizeF(imageWidth(), imageHeight()));
}

QGraphicsPathItem* ImageViewportWidget::shutterItem() const
{
    return stateLayer->shutterItem();
}

void ImageViewportWidget::setStateAnnotations(const QList<dicom::reading::GraphicObject>& graphics,
                                              const QList<dicom::reading::TextObject>& texts,
                                              const QList<dicom::reading::ImageRef>& sliceImages)
{
    stateLayer->setAnnotations(graphics, texts, sliceImages);
    stateLayer->followSlice(planes->plane() != 0 || parts.instances.isEmpty() ? -1 : parts.shown.sliceIndex);
}
