#pragma once
// The viewer window's nine panels. Building a panel takes milliseconds and a new window shows only
// the first one, so the others are built one per event-loop turn after the window opens. Whoever
// asks for a panel by index, or walks all of them, gets it built at once: every caller still sees
// nine panels, and state handed to "all panels" reaches the late ones too.

#include "viewer/PanelSlot.h"

#include <array>
#include <functional>

#include <QList>

class ImageViewportWidget;

class ViewerWindowPanels {
public:
    using Factory = std::function<ImageViewportWidget*(int index)>;

    void setFactory(Factory make) { factory = std::move(make); }

    // index 0..8; builds the panel when it does not exist yet.
    ImageViewportWidget* operator[](int index) const { return value(index); }
    // nullptr outside 0..8.
    ImageViewportWidget* value(int index) const;
    // The panel when it exists, else nullptr; never builds (a panel not built shows nothing).
    ImageViewportWidget* built(int index) const;
    bool allBuilt() const;
    // Builds the lowest-numbered missing panel; false when there was none.
    bool buildNext() const;
    void buildAll() const;

    int size() const { return viewerpanels::kCount; }
    // All nine, built, for callers that take a list.
    QList<ImageViewportWidget*> toList() const;
    // Only the panels built so far, without building the rest (for work that runs often).
    QList<ImageViewportWidget*> builtList() const;
    // Walking the panels builds them all first.
    using const_iterator = std::array<ImageViewportWidget*, viewerpanels::kCount>::const_iterator;
    const_iterator begin() const;
    const_iterator end() const { return made.cend(); }

private:
    Factory factory;
    mutable std::array<ImageViewportWidget*, viewerpanels::kCount> made{};
};
