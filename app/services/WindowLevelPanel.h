#pragma once

#include "render/SliceRenderer.h"

// What the digit window/level hotkeys need of an image panel in a window that did not register
// a target of its own. The 2D image panel implements it; the hotkeys find panels by a checked
// cast, so nothing here knows the panel's class.
class WindowLevelPanel {
public:
    virtual ~WindowLevelPanel() = default;

    // True when the panel holds a series (at least one instance).
    virtual bool hasSeriesLoaded() const = 0;
    // The window on screen: while a reconstruction is shown, the reconstruction's window, not
    // the series window behind it. False when there is nothing to read.
    virtual bool shownWindow(double& centre, double& width) const = 0;
    virtual void setWindowPreset(const render::WindowLevel& window) = 0;
    virtual void resetWindowToDefault() = 0;
};
