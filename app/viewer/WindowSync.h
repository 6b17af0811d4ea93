#pragma once
// Panels a hanging protocol groups for the window: a window/level the user sets on one of them is
// set on the others of its group, so that a study and its prior are read at the same contrast.

#include "dicom/HangingProtocol.h"

#include <QList>
#include <QObject>

class ImageViewportWidget;
struct ViewerState;

class WindowSync : public QObject {
    Q_OBJECT

public:
    WindowSync(ViewerState* state, QObject* parent);

    // Panel indexes (row * 3 + column) per group; none after a stage without such groups.
    void setGroups(const QList<QList<int>>& groups);
    QList<QList<int>> groups() const { return grouped; }
    // Follows the panel's window changes; once per panel as it is built.
    void attach(int index, ImageViewportWidget* panel);

    // The stage's groups that name the window, as panel indexes of the grid its first screen lays
    // out (at most 3 x 3); panels of other screens and outside that grid are left out.
    static QList<QList<int>> windowGroups(const dicom::hanging::Stage& stage);

private:
    void panelChanged(int index);

    ViewerState* state;
    QList<QList<int>> grouped;
    bool guard = false;
};
