// Pointer gestures reach the tools here: on a press the closest claiming tool wins and keeps
// that button's gesture until its release; moves with no button held go to the first tool that
// follows the pointer (a polygon's preview).
#include "viewport/MeasurementController.h"

#include "viewport/MeasurementView.h"

void MeasurementController::setMode(MeasurementMode mode)
{
    toolMode = mode;
    if (active >= 0)
        remove(active);
    setActive(-1);
    calibrationPending = false;
    stenosisPair.restart();
    resetGestures();
}

PointerTool* MeasurementController::addTool(std::unique_ptr<PointerTool> tool)
{
    tools.push_back(std::move(tool));
    return tools.back().get();
}

void MeasurementController::resetGestures()
{
    captured.clear();
    for (const auto& tool : tools)
        tool->reset();
}

bool MeasurementController::press(const PointerEvent& event)
{
    if (event.button != Qt::LeftButton && event.button != Qt::MiddleButton && event.button != Qt::RightButton)
        return false;
    PointerTool* winner = nullptr;
    ToolClaim best;
    for (const auto& tool : tools) {
        const std::optional<ToolClaim> claim = tool->claim(event, toolMode);
        if (claim && (!winner || claim->distance < best.distance)) {
            winner = tool.get();
            best = *claim;
        }
    }
    captured.erase(int(event.button));
    if (!winner) {
        if (event.button != Qt::LeftButton)
            return false;
        if (!secondLineWaiting)
            select(-1);
        return true;
    }
    // Records and picked points are kept in source-slice pixels: on a reconstruction they are
    // refused with a notice rather than measured on the wrong image.
    if (best.needsSourcePixels && host->refuseSourcePixelTool())
        return true;
    // The mode's own gesture on empty ground clears the selection first. While an angle or
    // Cobb record waits for its second arm nothing is selected or deselected, so the arm can
    // start anywhere.
    if (best.distance >= kAnywhere && !secondLineWaiting)
        select(-1);
    const bool consumed = winner->press(event, toolMode);
    if (consumed)
        captured[int(event.button)] = winner;
    return consumed;
}

bool MeasurementController::move(const PointerEvent& event)
{
    for (const auto& [button, tool] : captured) {
        if (tool->move(event))
            return true;
    }
    for (const auto& tool : tools) {
        if (tool->hover(event))
            return true;
    }
    return false;
}

bool MeasurementController::release(const PointerEvent& event)
{
    const auto it = captured.find(int(event.button));
    if (it == captured.end())
        return false;
    PointerTool* tool = it->second;
    // Released before the tool runs: a dialog it opens may bring other input meanwhile.
    captured.erase(it);
    return tool->release(event);
}

bool MeasurementController::doubleClick(const PointerEvent& event)
{
    for (const auto& tool : tools) {
        if (tool->doubleClick(event, toolMode))
            return true;
    }
    return false;
}
