#pragma once
// What an image panel shows of its series: the slice, zoom and pan, the window, rotation and
// flips. The panel draws from one such record and remembers one per series it showed, to bring
// the view back when the series returns.

#include <QTransform>

struct PanelViewState {
    int sliceIndex = 0;
    // Zoom, rotation and flips as the view's transform, and the pan as its scroll position. The
    // view owns them while it is on screen; the record holds them when the view is remembered.
    QTransform transform;
    int horizontalScroll = 0;
    int verticalScroll = 0;
    bool userViewChanged = false;
    bool manualWindow = false;
    double windowCentre = 0.0;
    double windowWidth = 0.0;
    // The image turned clockwise, then flipped left to right (a vertical flip is a half turn and
    // a horizontal flip), as a presentation state composes them.
    int rotationDegrees = 0;
    bool flipHorizontal = false;
};
