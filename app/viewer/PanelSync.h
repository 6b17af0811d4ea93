#pragma once
// Keeps the viewer's panels in step: reference lines of every panel's plane on the others, the 3D
// cursor's marks, and synchronised scrolling with its re-entrancy guard. It reads the panels from
// the viewer's shared state and writes there only the lines and marks it handed out. The geometry
// itself is in viewersync (pure functions). A prior study, placed anew by its scanner, follows by
// position along its slice normal plus the offset the user lined the two studies up with.

#include "dicom/StudySliceSync.h"
#include "viewer/ViewerState.h"

#include <QHash>
#include <QLineF>
#include <QList>
#include <QPointF>
#include <QString>
#include <QVector3D>

#include <array>
#include <optional>

class ImageViewportWidget;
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
    // A panel of another window of the same set (a companion on a further screen) scrolled: this
    // window's panels follow it as they follow their own. False when they did not (sync off, or
    // this window is moving its own panels now).
    bool followPanelOfSet(const ImageViewportWidget* source, const QString& sourceStudyUid, int index, int total);
    // Raised while a load puts a series' first slice up: that is no scroll for the others.
    bool& quietGuard() { return guard; }

    // «Выровнять срезы»: the slices on screen now show the same anatomy; the offset between the
    // active panel's study and every other study on the grid is taken from them and kept. Returns
    // the status text.
    QString alignSlices();
    // Forgets the offsets between the active panel's study and the others on the grid.
    QString resetSliceOffsets();
    // The offset between the active panel's study and the first other study on the grid whose
    // slices it scrolls by position; empty when there is no such pair.
    QString offsetText() const;

    void onCursor3DClicked(int viewportIndex, const QPointF& imagePixelPos);
    void onCursor3DReleased();
    // A point in patient space chosen elsewhere (a click on the rotating MIP): every panel goes to
    // the slice nearest it and marks it there, as the 3D cursor does; cleared as the cursor is.
    void showPatientPoint(const QVector3D& point);

    // As last handed to panel `index`.
    QList<QLineF> referenceLinesOf(int index) const;
    std::optional<QPointF> cursorMarkerOf(int index) const;

private:
    // The 3D cursor's marks and slices for point p; the panel sourceIndex (-1: none) is marked at
    // sourceMarker and keeps its slice.
    void placeCursor(const QVector3D& p, int sourceIndex, std::optional<QPointF> sourceMarker);
    // A panel of another study whose slices the panel at `from` maps onto along the normal.
    struct StudyPair {
        int from = -1;
        int to = -1;
        QString first;  // the pair's current study: the window's own when it is one of the two
        QString second; // its prior
        bool parallel = false;
    };
    // Every panel of another study, with geometry and a frame of reference of its own, that the
    // panel at from could scroll; onGridOnly leaves out the panels the grid does not show.
    QList<StudyPair> pairsWith(int from, bool onGridOnly) const;
    const dicom::hanging::SliceAxis& axisOf(int index) const;
    // Moves every panel but `skip` after the source's slice `index` of `total`.
    void follow(const ImageViewportWidget* source, const QString& sourceStudy,
                const dicom::hanging::SliceAxis& sourceAxis, int index, int total, int skip);
    double storedOffset(const StudyPair& pair) const;

    struct CachedAxis {
        QString seriesUid;
        const void* rows = nullptr; // the panel's rows the axis was made of
        qsizetype count = 0;
        dicom::hanging::SliceAxis axis;
    };
    mutable std::array<CachedAxis, viewerpanels::kCount> axes;
    CachedAxis foreignAxis; // of the last panel of another window followed
    mutable QHash<QString, double> offsets; // by "current prior" study UIDs, as kept in the settings

    ViewerState* state;
    const PanelGrid* grid;
    QStatusBar* status;
    bool linesOn = true;
    bool syncOn = false;
    bool guard = false;
};
