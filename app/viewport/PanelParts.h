#pragma once
// What the image panel and its collaborators share: the series shown, what is drawn of it, and
// the widgets it is drawn into. The panel owns the record and hands it to each collaborator, so
// that none of them reaches into another; the widgets belong to their Qt parents.

#include "db/InstanceRow.h"
#include "viewport/PanelViewState.h"
#include "viewport/SeriesOverlayInfo.h"

#include <QImage>
#include <QList>
#include <QString>

class QCheckBox;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QScrollBar;

struct PanelParts {
    QList<db::InstanceRow> instances;
    db::SeriesOverlayInfo overlayInfo;
    // What is drawn: slice, window, rotation and flips (zoom and pan stay in the view's
    // transform and scroll bars while it is on screen).
    PanelViewState shown;
    bool inverted = false;
    bool tagsHidden = false;

    QGraphicsScene* scene = nullptr;
    QGraphicsPixmapItem* imageItem = nullptr;
    QGraphicsView* view = nullptr;
    QList<QLabel*> corners; // top left, top right, bottom left, bottom right
    QLabel* leftSideMarker = nullptr; // made at their first need
    QLabel* rightSideMarker = nullptr;
    QCheckBox* selectCheckBox = nullptr;
    QScrollBar* sliceScrollBar = nullptr;

    // The source row on screen, or null when none is loaded.
    const db::InstanceRow* shownRow() const;
    // The picture as the panel's inversion shows it.
    QImage withInversion(const QImage& image) const;
    // A message of its own in the top left corner, in place of the corner text.
    void cornerMessage(const QString& text) const;
    // The slice bar's range and position, set without the bar asking for a slice.
    void setSliceBarRange(int maximum);
    void setSliceBarValue(int value);
    bool sliceBarQuiet() const { return sliceBarGuard; }

private:
    bool sliceBarGuard = false;
};
