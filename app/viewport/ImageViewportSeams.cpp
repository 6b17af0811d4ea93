// Where tool input reaches the curtain, magnifier, marker and reconstruction concerns of the
// panel. Until those concerns are in the panel each seam answers "not there", so that input
// falls through to the next rule exactly as with no curtain, no lens, no markers and no plane.
#include "viewport/ImageViewportWidget.h"

// True while a curtain volume with positive size is set, its image exists and no plane is shown.
bool ImageViewportWidget::isCurtainActive() const
{
    return false;
}

// The visible curtain divider's line mapped from the scene to the viewport.
std::optional<QLineF> ImageViewportWidget::curtainDividerInView() const
{
    return std::nullopt;
}

// Width of the curtain image in image pixels; 0 without one.
double ImageViewportWidget::curtainImageWidth() const
{
    return 0.0;
}

// Picks the curtain side under a press and redraws the curtain when it changed.
void ImageViewportWidget::chooseCurtainSide(const QPointF& scenePos)
{
    Q_UNUSED(scenePos);
}

// Sets the curtain split (0..1) and redraws the curtain.
void ImageViewportWidget::moveCurtainSplit(double fraction)
{
    Q_UNUSED(fraction);
}

// A window drag on the curtain's side: changes the curtain's window instead of the panel's and
// answers true; false when the drag belongs to the panel's own window.
bool ImageViewportWidget::curtainWindowDrag(int dx, int dy)
{
    Q_UNUSED(dx);
    Q_UNUSED(dy);
    return false;
}

// The magnifier is held down.
bool ImageViewportWidget::magnifierHeld() const
{
    return false;
}

// Shows the magnifier at the view position.
void ImageViewportWidget::pressMagnifier(const QPoint& viewPos)
{
    Q_UNUSED(viewPos);
}

// Moves the held magnifier.
void ImageViewportWidget::moveMagnifier(const QPoint& viewPos)
{
    Q_UNUSED(viewPos);
}

// Lets the magnifier go and hides its lens (also when the tool is switched).
void ImageViewportWidget::releaseMagnifier()
{
}

// Magnifier factor x1.25 per step away from the user, x0.8 otherwise, within 1.5..8.
void ImageViewportWidget::wheelMagnifier(int delta)
{
    Q_UNUSED(delta);
}

// The id of the first lesion marker within grab reach of the scene position.
std::optional<int> ImageViewportWidget::lesionMarkerAt(const QPointF& scenePos) const
{
    Q_UNUSED(scenePos);
    return std::nullopt;
}

// With a plane shown: steps the plane slice (clamped) and answers true; false otherwise.
bool ImageViewportWidget::stepReconstruction(int step)
{
    Q_UNUSED(step);
    return false;
}
