#include "viewport/PickTool.h"

namespace {

// Viewport pixels (Manhattan) a press on a marker moves before it becomes a line, as a drawing
// press does.
constexpr int kLineThreshold = 4;

} // namespace

std::optional<ToolClaim> PickTool::claim(const PointerEvent& press, MeasurementMode mode) const
{
    if (press.button != Qt::LeftButton)
        return std::nullopt;
    switch (mode) {
    case MeasureCursor3D:
    case MeasureVertebraLabels:
    case MeasureLiverScheme:
        return ToolClaim{0.0, false};
    case MeasureMsLesions:
        // Away from every marker the press is the lesion tool's line, not a pick; on a marker
        // it is decided by what the pointer does next.
        if (act.lesionAt && act.lesionAt(press.imagePos))
            return ToolClaim{0.0, false};
        return std::nullopt;
    case MeasureCurvedMprPath:
    case MeasureVesselSeed:
    case MeasureAirwaySeed:
        return ToolClaim{0.0, true};
    default:
        return std::nullopt;
    }
}

bool PickTool::press(const PointerEvent& event, MeasurementMode mode)
{
    const QPointF& p = event.imagePos;
    switch (mode) {
    case MeasureCursor3D:
        cursorHeld = true;
        act.cursor3D(p);
        break;
    case MeasureVertebraLabels:
        act.vertebraLabel(p);
        break;
    case MeasureLiverScheme:
        act.schemePoint(p);
        break;
    case MeasureMsLesions:
        lesionLine = false;
        lesionPressed = act.lesionAt(p);
        lesionPressView = event.viewPos;
        lesionPressImage = p;
        break;
    case MeasureCurvedMprPath:
        act.curvedPathPoint(p);
        break;
    case MeasureVesselSeed:
        act.vesselSeed(p);
        break;
    case MeasureAirwaySeed:
        act.airwaySeed(p);
        break;
    default:
        return false;
    }
    return true;
}

bool PickTool::move(const PointerEvent& event)
{
    if (lesionLine) {
        act.lesionLineMove(event.imagePos);
        return true;
    }
    if (lesionPressed) {
        if ((event.viewPos - lesionPressView).manhattanLength() >= kLineThreshold) {
            lesionPressed.reset();
            lesionLine = act.lesionLineStart && act.lesionLineStart(lesionPressImage, event.imagePos);
        }
        return true;
    }
    if (!cursorHeld)
        return false;
    act.cursor3D(event.imagePos);
    return true;
}

bool PickTool::release(const PointerEvent& event)
{
    if (lesionLine) {
        lesionLine = false;
        act.lesionLineFinish(event.imagePos);
        return true;
    }
    if (const std::optional<int> lesion = lesionPressed) {
        lesionPressed.reset();
        act.lesionClicked(*lesion);
        return true;
    }
    if (!cursorHeld)
        return false;
    cursorHeld = false;
    act.cursor3DReleased();
    return true;
}

bool PickTool::doubleClick(const PointerEvent&, MeasurementMode mode)
{
    if (mode != MeasureCurvedMprPath || !act.curvedPathActive || !act.curvedPathActive())
        return false;
    act.finishCurvedPath();
    return true;
}
