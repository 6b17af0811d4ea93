#pragma once
// One family of pointer gestures (drawing, polygons, picking, view drags, editing). On a press
// every tool says whether it would take the gesture and how far the press lies from what it
// would act on; the closest tool wins and keeps the gesture until that button is released.

#include "viewport/MeasurementMode.h"

#include <QPoint>
#include <QPointF>

#include <optional>

// A pointer event as the tools see it: where it is on screen and on the image.
struct PointerEvent {
    QPoint viewPos;      // viewport pixels
    QPointF imagePos;    // image pixels of the shown picture
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
};

struct ToolClaim {
    // Viewport pixels from the press to what the tool would act on; 0 for a tool that takes
    // the press outright in its mode, kAnywhere for the mode's own gesture on empty ground.
    double distance = 0.0;
    // The gesture reads or writes source-slice pixels, so it is refused while a reconstruction
    // plane is on screen.
    bool needsSourcePixels = false;
};

constexpr double kAnywhere = 1e9;

class PointerTool {
public:
    virtual ~PointerTool() = default;
    virtual std::optional<ToolClaim> claim(const PointerEvent& press, MeasurementMode mode) const = 0;
    // Returns whether the event was consumed; an unconsumed press is left to the view itself.
    virtual bool press(const PointerEvent& event, MeasurementMode mode) = 0;
    virtual bool move(const PointerEvent& event) = 0;
    virtual bool release(const PointerEvent& event) = 0;
    // A move with no gesture held by this tool (hover); false lets it go on.
    virtual bool hover(const PointerEvent&) { return false; }
    virtual bool doubleClick(const PointerEvent&, MeasurementMode) { return false; }
    // Forgets any gesture in progress (the tool changed or the series went away).
    virtual void reset() {}
    // A record was erased: indexes the tool holds above it move down by one.
    virtual void recordRemoved(int) {}
};
