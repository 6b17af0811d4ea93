#include "viewer/WindowSync.h"

#include "viewer/ViewerState.h"
#include "viewport/ImageViewportWidget.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>

WindowSync::WindowSync(ViewerState* viewerState, QObject* parent)
    : QObject(parent)
    , state(viewerState)
{
}

void WindowSync::setGroups(const QList<QList<int>>& groups)
{
    grouped = groups;
}

void WindowSync::attach(int index, ImageViewportWidget* panel)
{
    connect(panel, &ImageViewportWidget::displayChangedByUser, this, [this, index] { panelChanged(index); });
}

void WindowSync::panelChanged(int index)
{
    // The panels set here report their own change: they lead nobody.
    if (guard)
        return;
    const ImageViewportWidget* source = state->panels.built(index);
    double centre = 0.0;
    double width = 0.0;
    if (!source || !source->isManualWindow() || !source->shownWindow(centre, width))
        return;
    const QScopedValueRollback<bool> quiet(guard, true);
    for (const QList<int>& group : std::as_const(grouped)) {
        if (!group.contains(index))
            continue;
        for (int other : group) {
            ImageViewportWidget* p = other == index || !viewerpanels::validIndex(other) ? nullptr : state->panels.built(other);
            double c = 0.0;
            double w = 0.0;
            if (!p || !p->shownWindow(c, w) || (p->isManualWindow() && c == centre && w == width))
                continue;
            p->setWindowPreset(render::WindowLevel{centre, width});
        }
    }
}

QList<QList<int>> WindowSync::windowGroups(const dicom::hanging::Stage& stage)
{
    QList<QList<int>> groups;
    if (stage.screens.isEmpty())
        return groups;
    const dicom::hanging::Screen& screen = stage.screens.first();
    const int columns = std::max(screen.columns, 1);
    for (const dicom::hanging::SyncGroup& g : stage.sync) {
        if (!g.window)
            continue;
        QList<int> cells;
        for (const dicom::hanging::PanelRef& ref : g.panels) {
            const int r = ref.panel / columns;
            const int c = ref.panel % columns;
            if (ref.screen == 0 && ref.panel >= 0 && r < std::min(screen.rows, viewerpanels::kGridSide)
                && c < viewerpanels::kGridSide)
                cells << r * viewerpanels::kGridSide + c;
        }
        if (cells.size() >= 2)
            groups << cells;
    }
    return groups;
}
