#pragma once
// Keeps the viewer's panels in step: reference lines of every panel's plane on the others, the 3D
// cursor's marks, and synchronised scrolling with its re-entrancy guard. It reads the panels from
// the viewer's shared state and writes there only the lines and marks it handed out. The geometry
// itself is in viewersync (pure functions).

#include "viewer/ViewerState.h"

#include <QLineF>
#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

class PanelGrid;
class QStatusBar;

class PanelSync {
public:
    PanelSync(ViewerState* state, const PanelGrid* grid, QStatusBar* status);

    // Draws every panel's lines (none when switched off) and returns the status text that goes
    // with them (empty when there is none).
    QString updateReferenceLines();
    void setReferenceLinesEnabled(bool on) { linesOn = on; }
    bool referenceLinesShown() const { return linesOn; }
    void setSyncSlices(bool on) { syncOn = on; }
    bool syncSlices() const { return syncOn; }

    // A panel scrolled: the others follow when synchronised scrolling is on. True when the lines
    // are due now (not while the panels moved by the sync report their own scrolls).
    bool onViewportSliceChanged(int sourceViewportIndex, int index, int total);
    // Raised while a load puts a series' first slice up: that is no scroll for the others.
    bool& quietGuard() { return guard; }

    void onCursor3DClicked(int viewportIndex, const QPointF& imagePixelPos);
    void onCursor3DReleased();

    // As last handed to panel `index`.
    QList<QLineF> referenceLinesOf(int index) const;
    std::optional<QPointF> cursorMarkerOf(int index) const;

private:
    ViewerState* state;
    const PanelGrid* grid;
    QStatusBar* status;
    bool linesOn = true;
    bool syncOn = false;
    bool guard = false;
};
