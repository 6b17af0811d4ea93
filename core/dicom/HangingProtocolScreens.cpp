#include "dicom/HangingProtocolScreens.h"

#include <algorithm>
#include <cmath>

namespace dicom::hanging {

namespace {

constexpr PanelRef kBlank{-1, -1};

bool showsSomething(const Stage& stage, const PanelRef& ref)
{
    if (ref.screen < 0 || ref.screen >= stage.screens.size())
        return false;
    const QList<Panel>& panels = stage.screens.at(ref.screen).panels;
    return ref.panel < panels.size() && !panels.at(ref.panel).empty;
}

// The stage's screen on a grid of at most maxSide a side; the cells cut off are counted.
ScreenPlan planOf(const Stage& stage, int index, int maxSide, int* dropped)
{
    const Screen& screen = stage.screens.at(index);
    const int rows = std::max(screen.rows, 1);
    const int columns = std::max(screen.columns, 1);
    ScreenPlan plan;
    plan.rows = std::min(rows, maxSide);
    plan.columns = std::min(columns, maxSide);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const PanelRef ref{index, r * columns + c};
            if (r < plan.rows && c < plan.columns)
                plan.cells << ref;
            else
                *dropped += showsSomething(stage, ref);
        }
    return plan;
}

ScreenPlan besideEachOther(const ScreenPlan& left, const ScreenPlan& right)
{
    ScreenPlan plan;
    plan.rows = left.rows;
    plan.columns = left.columns + right.columns;
    for (int r = 0; r < plan.rows; ++r) {
        plan.cells << left.cells.mid(r * left.columns, left.columns);
        plan.cells << right.cells.mid(r * right.columns, right.columns);
    }
    return plan;
}

ScreenPlan squarest(const Stage& stage, const ScreenPlan& first, const ScreenPlan& added, int maxSide, int* dropped)
{
    QList<PanelRef> refs;
    // Blank cells keep their place among the receiving window's panels; the added screen's go.
    for (const PanelRef& r : first.cells)
        refs << r;
    for (const PanelRef& r : added.cells)
        if (showsSomething(stage, r))
            refs << r;
    while (!refs.isEmpty() && !showsSomething(stage, refs.last()))
        refs.removeLast();
    const int count = std::max(int(refs.size()), 1);
    ScreenPlan plan;
    plan.columns = std::min(maxSide, int(std::ceil(std::sqrt(double(count)))));
    plan.rows = std::min(maxSide, (count + plan.columns - 1) / plan.columns);
    const int cells = plan.rows * plan.columns;
    for (int i = 0; i < cells; ++i)
        plan.cells << (i < refs.size() ? refs.at(i) : kBlank);
    for (int i = cells; i < refs.size(); ++i)
        *dropped += showsSomething(stage, refs.at(i));
    return plan;
}

} // namespace

ScreenFolding foldScreens(const Stage& stage, int available, int maxSide)
{
    ScreenFolding result;
    maxSide = std::max(maxSide, 1);
    const int screens = int(stage.screens.size());
    const int windows = std::clamp(available, 1, std::max(screens, 1));
    for (int i = 0; i < std::min(screens, windows); ++i)
        result.windows << planOf(stage, i, maxSide, &result.dropped);
    if (result.windows.isEmpty())
        result.windows << ScreenPlan{1, 1, {kBlank}};
    for (int i = windows; i < screens; ++i) {
        ++result.folded;
        ScreenPlan& target = result.windows[i % windows];
        const ScreenPlan extra = planOf(stage, i, maxSide, &result.dropped);
        if (target.rows == extra.rows && target.columns + extra.columns <= maxSide)
            target = besideEachOther(target, extra);
        else
            target = squarest(stage, target, extra, maxSide, &result.dropped);
    }
    return result;
}

} // namespace dicom::hanging
