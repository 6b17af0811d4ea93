/*
 * Arranges image panels in nested splitters, one row splitter per grid row, and moves single
 * panels out into windows of their own and back. The detachedWindows array decides what setLayout
 * puts into a cell: a non-null entry gets a placeholder, a null one the panel itself. For that
 * reason detach and attach update the array first and then rebuild the grid through setLayout.
 * Panels are reparented before the widget holding them is deleted, since Qt destroys children
 * together with their parent.
 */
#include "viewer/PanelGrid.h"

#include "viewer/ViewerWindowPanels.h"
#include "viewport/ImageViewportWidget.h"
#include "widgets/windowsize.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSplitter>

#include <algorithm>

PanelGrid::PanelGrid(QWidget* container, const ViewerWindowPanels* panels, QObject* eventFilterOwner)
    : QObject(container)
    , container(container)
    , panels(panels)
    , filterOwner(eventFilterOwner)
{
}

// The stride stays 3 whatever grid is shown. In a 2 x 2 grid index 4 (row 1, column 1) is inside,
// while index 2 (row 0, column 2) is not.
bool PanelGrid::contains(int index) const
{
    return viewerpanels::validIndex(index) && index / viewerpanels::kGridSide < gridRows
        && index % viewerpanels::kGridSide < gridColumns;
}

QList<int> PanelGrid::cellIndexes() const
{
    // For a 2 x 2 grid this gives 0, 1, 3, 4 rather than four consecutive numbers.
    QList<int> cells;
    for (int r = 0; r < gridRows; ++r)
        for (int c = 0; c < gridColumns; ++c)
            cells << r * viewerpanels::kGridSide + c;
    return cells;
}

bool PanelGrid::isDetached(int index) const
{
    return viewerpanels::validIndex(index) && detachedWindows[size_t(index)] != nullptr;
}

QMainWindow* PanelGrid::detachedWindow(int index) const
{
    return viewerpanels::validIndex(index) ? detachedWindows[size_t(index)] : nullptr;
}

int PanelGrid::detachedIndexOf(const QObject* object) const
{
    for (int i = 0; i < viewerpanels::kCount; ++i)
        if (object && detachedWindows[size_t(i)] == object)
            return i;
    return -1;
}

QWidget* PanelGrid::makePlaceholder(int index)
{
    auto* placeholder = new QWidget;
    placeholder->setStyleSheet(QStringLiteral("background-color: #1a1a1a;"));
    auto* layout = new QVBoxLayout(placeholder);
    layout->addStretch();
    auto* label = new QLabel(QStringLiteral("Панель отсоединена\nна отдельный экран"), placeholder);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #888;"));
    layout->addWidget(label);
    auto* button = new QPushButton(QStringLiteral("Прикрепить обратно"), placeholder);
    layout->addWidget(button, 0, Qt::AlignCenter);
    layout->addStretch();
    // The button only announces the request; attach() has to be called by whoever receives the
    // signal.
    connect(button, &QPushButton::clicked, this, [this, index] { emit attachRequested(index); });
    return placeholder;
}

QList<int> PanelGrid::setLayout(int rows, int cols)
{
    gridRows = std::clamp(rows, 1, viewerpanels::kGridSide);
    gridColumns = std::clamp(cols, 1, viewerpanels::kGridSide);
    auto* box = static_cast<QBoxLayout*>(container->layout());
    // Panels still in the grid move to the container before the old splitter goes, otherwise they
    // would be deleted with it. Those beyond the new grid simply stay there, hidden.
    for (int i = 0; i < viewerpanels::kCount; ++i) {
        ImageViewportWidget* p = panels->built(i);
        if (!p || isDetached(i))
            continue;
        p->setParent(container);
        p->hide();
    }
    if (gridSplitter) {
        box->removeWidget(gridSplitter);
        gridSplitter->hide();
        // Deferred, because the rebuild may have been started by a click on a placeholder's
        // button, which lives inside this splitter and is still emitting.
        gridSplitter->deleteLater();
        gridSplitter = nullptr;
    }
    gridSplitter = new QSplitter(Qt::Vertical, container);
    QList<int> rowSizes;
    for (int r = 0; r < gridRows; ++r) {
        auto* rowSplitter = new QSplitter(Qt::Horizontal, gridSplitter);
        QList<int> sizes;
        for (int c = 0; c < gridColumns; ++c) {
            const int i = r * viewerpanels::kGridSide + c;
            if (isDetached(i)) {
                rowSplitter->addWidget(makePlaceholder(i));
            } else {
                ImageViewportWidget* p = (*panels)[i];
                p->setParent(nullptr);
                rowSplitter->addWidget(p);
                p->show();
            }
            // Equal values give equal shares: QSplitter scales the sizes to the space available,
            // so 1000 is a proportion and not a pixel count.
            sizes << 1000;
        }
        rowSplitter->setSizes(sizes);
        gridSplitter->addWidget(rowSplitter);
        rowSizes << 1000;
    }
    gridSplitter->setSizes(rowSizes);
    box->addWidget(gridSplitter);
    // Shown now rather than on the layout's next turn, so the grid is complete when this returns.
    gridSplitter->show();
    return cellIndexes();
}

void PanelGrid::detach(int index)
{
    if (!viewerpanels::validIndex(index) || isDetached(index))
        return;
    ImageViewportWidget* panel = (*panels)[index];
    auto* window = new QMainWindow;
    window->setWindowTitle(QStringLiteral("Панель просмотра"));
    windowsize::resizeWithinScreen(window, 900, 700);
    // Closing the window must not free it while detachedWindows still points to it; attach() and
    // closeDetachedWindows() delete it explicitly.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->installEventFilter(filterOwner);
    panel->setParent(nullptr);
    window->setCentralWidget(panel);
    panel->show();
    // Recorded before the rebuild, so setLayout sees the panel as detached, leaves it in the
    // window and fills its cell with a placeholder.
    detachedWindows[size_t(index)] = window;
    setLayout(gridRows, gridColumns);
    window->show();
    window->raise();
    window->activateWindow();
}

void PanelGrid::attach(int index)
{
    QMainWindow* window = detachedWindow(index);
    if (!window)
        return;
    // Cleared before setLayout below, which would otherwise put a placeholder in the cell again.
    detachedWindows[size_t(index)] = nullptr;
    // Releases the panel from the window, whose deletion would otherwise take the panel with it.
    window->takeCentralWidget();
    (*panels)[index]->setParent(nullptr);
    // The filter comes off before close(), so its owner does not receive the close event of a
    // window that is being closed from here.
    window->removeEventFilter(filterOwner);
    window->close();
    window->deleteLater();
    setLayout(gridRows, gridColumns);
}

void PanelGrid::closeDetachedWindows()
{
    // Unlike attach(), this leaves the splitters as they are: the panels only need a living
    // parent.
    for (int i = 0; i < viewerpanels::kCount; ++i) {
        QMainWindow* window = detachedWindows[size_t(i)];
        if (!window)
            continue;
        // The panel stays a child of the viewer, so nothing the viewer still holds dangles while
        // it closes.
        window->takeCentralWidget();
        (*panels)[i]->setParent(container);
        (*panels)[i]->hide();
        window->removeEventFilter(filterOwner);
        window->close();
        window->deleteLater();
        detachedWindows[size_t(i)] = nullptr;
    }
}
