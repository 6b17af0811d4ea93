#pragma once
// Cross-panel geometry of the viewer: where the current slices of the other panels cut each
// panel (reference lines), which slice of a series lies nearest a patient point (3D cursor), and
// the relative position synchronised scrolling hands on. Pure functions of panel snapshots, so
// that the viewer window only gathers the snapshots and hands the results to its panels.

#include "db/InstanceRow.h"
#include "render/ImageSlicePlane.h"
#include "viewer/PanelSlot.h"

#include <QLineF>
#include <QList>
#include <QString>
#include <QVector3D>

#include <array>

namespace viewersync {


// What the reference lines need of one panel: whether it holds a series and the plane of the
// picture it shows (invalid when the picture has no usable geometry).
struct PanelSnapshot {
    bool loaded = false;
    ImageSlicePlane plane;
};

struct ReferenceLines {
    std::array<QList<QLineF>, viewerpanels::kCount> lines; // per panel, in its image pixels
    QString status;                               // the status bar text; empty clears it
};

// Lines for the panels of a rows x cols grid (panel index row * 3 + column); the active panel and
// every panel outside the grid get none.
ReferenceLines referenceLines(const std::array<PanelSnapshot, viewerpanels::kCount>& panels, int rows, int cols,
                              int active);

// Index of the row whose image position lies nearest p along the series' slice normal (the first
// of equal distances); -1 when the first row has no usable orientation or the list is empty.
int nearestSliceAlongNormal(const QList<db::InstanceRow>& rows, const QVector3D& p);

// Relative position of slice index of total: 0 for a series of fewer than two slices.
double sliceFraction(int index, int total);

// How an acquired series follows a scrolled one. Sharing a frame of reference and a slice
// direction, it goes to its slice nearest the source slice's position (ByPosition, with index);
// sharing the frame but cut another way, no slice of it matches: it stays (Stay). Without a
// common frame the positions cannot be compared, and it follows by relative position
// (ByFraction).
struct ScrollFollow {
    enum Kind { ByPosition, Stay, ByFraction } kind = ByFraction;
    int index = -1;
};
ScrollFollow followScroll(const db::InstanceRow& source, const QList<db::InstanceRow>& target);

QString twoPanelsNeededMessage();
QString noGeometryMessage();
QString parallelPlanesMessage();
QString cursorWithoutGeometryMessage();

} // namespace viewersync
