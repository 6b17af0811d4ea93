#include "viewport/PickTool.h"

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
        // Away from every marker the press is the lesion tool's line, not a pick.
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
        if (const auto lesion = act.lesionAt(p))
            act.lesionClicked(*lesion);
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
    if (!cursorHeld)
        return false;
    act.cursor3D(event.imagePos);
    return true;
}

bool PickTool::release(const PointerEvent&)
{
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
