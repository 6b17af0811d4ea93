#pragma once
// The panel's pointer and wheel input on its view: the curtain's divider first, then the
// measurement engine's tools for presses, moves, releases and double clicks; the wheel turns the
// magnifier, zooms with Ctrl, or steps slices (or series, when the viewer asks so); and which
// dragged series the panel takes.

#include "viewport/PanelParts.h"
#include "viewport/PointerTool.h"

#include <QString>

#include <functional>

class MeasurementController;
class OverlayStack;
class PanelViewTransform;
class QEvent;
class QMimeData;
class QMouseEvent;
class QWheelEvent;

class PanelPointerInput {
public:
    // What the input asks of the panel.
    struct Hooks {
        // A press on the picture: the panel becomes the active one and takes the keyboard.
        std::function<void()> pressed;
        // One step to the neighbouring series (the viewer decides which).
        std::function<void(int)> stepSeries;
        // One step through what is shown (source slices or a plane's).
        std::function<void(int)> stepShown;
    };

    PanelPointerInput(PanelParts& parts, MeasurementController& measure, OverlayStack& overlays,
                      PanelViewTransform& transform, Hooks hooks);

    // The wheel and the scroll drag step through series instead of slices.
    void setWheelStepsSeries(bool on) { wheelStepsSeries = on; }
    // Drops name a series by UID; when a filter is set, only UIDs it knows (the open study's
    // series) are taken, and anything else is ignored before the panel reacts at all.
    void setSeriesDropFilter(std::function<bool(const QString&)> knowsSeries);
    // The UID a drag carries when the panel takes it, else empty.
    QString acceptedSeries(const QMimeData* mime) const;

    // One step of the wheel or the scroll drag.
    void stepBy(int step);
    bool wheel(QWheelEvent* event);
    // Press, move, release and double click on the view's viewport; true when taken.
    bool mouse(QEvent* event);

private:
    PointerEvent pointerEvent(const QMouseEvent* event) const;

    PanelParts& parts;
    MeasurementController& measure;
    OverlayStack& overlays;
    PanelViewTransform& transform;
    Hooks hooks;
    bool wheelStepsSeries = false;
    std::function<bool(const QString&)> seriesDropFilter;
};
