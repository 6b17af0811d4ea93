#pragma once
// The nine panels laid out in a grid of up to 3 x 3 (panel index = row * 3 + column), and the
// panels that live in windows of their own while detached. The grid never destroys a panel; it
// moves them between the grid, hiding and detached windows, and asks for a panel to be built only
// when it takes a cell of the grid.

#include "viewer/PanelSlot.h"

#include <QList>
#include <QObject>

#include <array>

class ImageViewportWidget;
class ViewerWindowPanels;
class QMainWindow;
class QSplitter;
class QWidget;

class PanelGrid : public QObject {
    Q_OBJECT
public:
    // container must have a box layout; eventFilterOwner watches the detached windows' close.
    PanelGrid(QWidget* container, const ViewerWindowPanels* panels, QObject* eventFilterOwner);

    // Clamps to 1..3 and rebuilds the splitters; returns the panel indexes of the grid.
    QList<int> setLayout(int rows, int cols);
    int rows() const { return gridRows; }
    int columns() const { return gridColumns; }
    bool contains(int index) const;
    QList<int> cellIndexes() const;

    bool isDetached(int index) const;
    QMainWindow* detachedWindow(int index) const;
    // Index of the detached window `object`, or -1.
    int detachedIndexOf(const QObject* object) const;
    void detach(int index);
    void attach(int index);
    // Closes every detached window; its panel returns, hidden, to the container (the viewer is closing).
    void closeDetachedWindows();
    QSplitter* splitter() const { return gridSplitter; }

signals:
    void attachRequested(int index);

private:
    QWidget* makePlaceholder(int index);

    QWidget* container;
    const ViewerWindowPanels* panels;
    QObject* filterOwner;
    QSplitter* gridSplitter = nullptr;
    std::array<QMainWindow*, viewerpanels::kCount> detachedWindows{};
    int gridRows = 1;
    int gridColumns = 1;
};
