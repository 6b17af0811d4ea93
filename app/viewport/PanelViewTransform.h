#pragma once
// The panel view's transform: the fit that shows pixels at their physical aspect, rotation and
// flips, zoom, and the part of the picture on screen. Rotation and flip are kept in the shared
// record the way a presentation state has them (the image turned clockwise, then flipped left to
// right); the user's turns and flips act on the picture as seen on screen. Zoom and pan live in
// the view while it is on screen.

#include "viewport/PanelParts.h"

#include <QRectF>

#include <functional>

class PanelViewTransform {
public:
    // planeShown: a reconstruction plane is on screen (its picture is square already).
    PanelViewTransform(PanelParts& parts, std::function<bool()> planeShown);

    // Called after the user's rotation, flips and zoom (not after fit()).
    void setUserChangeHook(std::function<void()> hook) { userChanged = std::move(hook); }
    // Called after the rotation or flip changed (by the user or cleared).
    void setTurnHook(std::function<void()> hook) { turned = std::move(hook); }

    void fit();
    // The fit at physical aspect without the rotation and flips, for a series shown the first time.
    void fitImageOnly();
    void clear();
    void rotate(int degrees);
    void flipHorizontal();
    void flipVertical();
    void zoomBy(double factor);
    // The image's clockwise turn, applied before the flip.
    int rotation() const { return parts.shown.rotationDegrees; }
    bool flipped() const { return parts.shown.flipHorizontal; }
    // The user zoomed or panned: resizes and new slices keep the view instead of fitting it.
    bool userViewChanged() const { return parts.shown.userViewChanged; }
    void keepScrollBarsOff();
    // The part of the picture on screen in fractions of its size (all of it while not zoomed).
    QRectF visibleImageRectNorm() const;

private:
    // Resets the view to a uniform scale that fits the image once its rows are stretched by the
    // shown row's pixel height over width, and returns that ratio (1 for plane pictures, which
    // are square already); the caller applies the stretch as the view's last call, so that it
    // is the first step on image pixels and a displayed pixel is physically square.
    double fitWithPixelAspect();

    PanelParts& parts;
    std::function<bool()> planeShown;
    std::function<void()> userChanged;
    std::function<void()> turned;
};
