#pragma once
// How the MPR window lays out its three planes and the 3D cell: a 2 x 2 grid or three panes
// (a tall coronal plane beside the sagittal and axial ones, no 3D), one pane maximised, and
// two planes exchanging their places from a plane selector.

#include "mpr/MprViewportWidget.h"

#include <QObject>

#include <array>
#include <functional>

class QSplitter;
class QStackedLayout;

class MprPaneLayout : public QObject {
    Q_OBJECT
public:
    // The splitters are children of `central`; `fitPlanes` refits the planes' pictures once the
    // panes have their new sizes.
    MprPaneLayout(const std::array<MprViewportWidget*, 3>& views, QWidget* volumeView, QWidget* central,
                  std::function<void()> fitPlanes);

    // The two layouts, one shown at a time; the window puts it into its central widget.
    QStackedLayout* stack() const { return m_stack; }

    void setThreePaneLayout(bool on);
    bool isThreePane() const { return m_threePane; }
    // Maximises `pane`, or restores every pane when it is the maximised one.
    void toggleMaximizedPane(QWidget* pane);
    QWidget* maximizedPane() const { return m_maximized; }
    // Exchanges `view` with the viewport of `targetPlane`, each keeping its splitter's sizes.
    void swapPanes(MprViewportWidget* view, MprPlane targetPlane);

private:
    void resetSplitterSizes();

    std::array<MprViewportWidget*, 3> m_views;
    QWidget* m_volumeView;
    std::function<void()> m_fitPlanes;
    bool m_threePane = false;
    QWidget* m_maximized = nullptr;
    QSplitter* m_gridTop = nullptr;
    QSplitter* m_gridBottom = nullptr;
    QSplitter* m_gridColumn = nullptr;
    QSplitter* m_threeRow = nullptr;
    QSplitter* m_threeRight = nullptr;
    QStackedLayout* m_stack = nullptr;
};
