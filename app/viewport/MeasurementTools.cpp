#include "viewport/MeasurementTools.h"

#include "viewport/MeasurementController.h"
#include "viewport/MeasurementHitTest.h"
#include "viewport/MeasurementView.h"

#include <QGraphicsItem>

#include <utility>

namespace {

constexpr int kDrawThreshold = 4; // viewport pixels, Manhattan, before a press becomes a drawing

bool isPolygonMode(MeasurementMode mode)
{
    return mode == MeasurePolygon || mode == MeasureSmoothContour || mode == MeasureStenosisArea;
}

} // namespace

bool modeUsesSourcePixels(MeasurementMode mode)
{
    switch (mode) {
    case MeasureDistance: case MeasureAngle: case MeasureRoiEllipse: case MeasureFreehandDraw:
    case MeasureFreehandRoi: case MeasureArrow: case MeasureEllipseArea: case MeasureCobb:
    case MeasureCalibration: case MeasureMsLesions: case MeasureText: case MeasurePolygon:
    case MeasureSmoothContour: case MeasureCurvedMprPath: case MeasureVesselSeed: case MeasureAirwaySeed:
    case MeasureVesselDiameter: case MeasureStenosisDiameter: case MeasureStenosisArea:
        return true;
    default:
        return false;
    }
}

// ---- drag drawing ----

std::optional<ToolClaim> DragDrawTool::claim(const PointerEvent& press, MeasurementMode mode) const
{
    if (press.button != Qt::LeftButton)
        return std::nullopt;
    switch (mode) {
    case MeasureDistance: case MeasureAngle: case MeasureRoiEllipse: case MeasureFreehandDraw:
    case MeasureFreehandRoi: case MeasureArrow: case MeasureEllipseArea: case MeasureCobb:
    case MeasureCalibration: case MeasureMsLesions: case MeasureText: case MeasureVesselDiameter:
    case MeasureStenosisDiameter:
        return ToolClaim{kAnywhere, true};
    default:
        return std::nullopt;
    }
}

bool DragDrawTool::press(const PointerEvent& event, MeasurementMode mode)
{
    if (mode == MeasureText) {
        // The label's text is asked once the button is up: the question must not hold the
        // gesture open.
        textPending = true;
        pendingImagePos = event.imagePos;
        return true;
    }
    pending = true;
    pendingViewPos = event.viewPos;
    pendingImagePos = event.imagePos;
    return true;
}

bool DragDrawTool::move(const PointerEvent& event)
{
    if (textPending)
        return true;
    if (pending) {
        // The record starts where the button went down, not where the threshold was crossed.
        if ((event.viewPos - pendingViewPos).manhattanLength() >= kDrawThreshold) {
            pending = false;
            records.begin(pendingImagePos);
            records.update(event.imagePos);
        }
        return true;
    }
    return hover(event);
}

bool DragDrawTool::release(const PointerEvent& event)
{
    if (std::exchange(textPending, false)) {
        records.addTextLabelAt(pendingImagePos);
        return true;
    }
    const bool clicked = pending;
    pending = false; // a press that never moved far enough draws nothing, but for one case:
    if (records.activeIndex() < 0)
        return false;
    // A click on a waiting angle or Cobb record starts its second arm, which then follows the
    // pointer (hover) until the next click or release places it.
    if (clicked && records.secondLinePending() && !records.secondArmStarted()) {
        records.begin(pendingImagePos);
        records.update(event.imagePos);
        return true;
    }
    records.finish(event.imagePos);
    return true;
}

bool DragDrawTool::hover(const PointerEvent& event)
{
    if (records.activeIndex() < 0 || records.polygonDrawing())
        return false;
    records.update(event.imagePos);
    return true;
}

// ---- polygons ----

std::optional<ToolClaim> PolygonTool::claim(const PointerEvent& press, MeasurementMode mode) const
{
    if (press.button != Qt::LeftButton)
        return std::nullopt;
    if (records.polygonDrawing())
        return ToolClaim{0.0, true};
    if (isPolygonMode(mode))
        return ToolClaim{kAnywhere, true};
    return std::nullopt;
}

bool PolygonTool::press(const PointerEvent& event, MeasurementMode)
{
    records.addPolygonVertex(event.imagePos);
    return true;
}

bool PolygonTool::move(const PointerEvent& event)
{
    if (!records.polygonDrawing())
        return false;
    const int active = records.activeIndex();
    if (active >= 0 && !records.records().at(active).items.isEmpty())
        records.updatePolygonPreview(event.imagePos);
    return true;
}

bool PolygonTool::release(const PointerEvent&)
{
    return records.activeIndex() >= 0;
}

bool PolygonTool::doubleClick(const PointerEvent&, MeasurementMode mode)
{
    if (!isPolygonMode(mode) || !records.polygonDrawing())
        return false;
    records.finishPolygon();
    return true;
}

// ---- editing ----

std::optional<ToolClaim> EditTool::claim(const PointerEvent& press, MeasurementMode mode) const
{
    // While an angle or Cobb record waits for its second arm, a press anywhere starts that arm.
    if (press.button != Qt::LeftButton || records.secondLinePending())
        return std::nullopt;
    const bool pixels = modeUsesSourcePixels(mode);
    const QPointF& p = press.imagePos;
    if (const int h = measurehit::handleAt(records, p); h >= 0) {
        const QPointF grip = records.records().at(records.selectedIndex()).handles.at(h)->pos();
        return ToolClaim{double((records.view()->imageToView(grip).toPoint() - press.viewPos).manhattanLength()), pixels};
    }
    if ((labelsGrab && measurehit::labelAt(records, p) >= 0) || measurehit::recordAt(records, p, interiorsGrab) >= 0)
        return ToolClaim{0.0, pixels};
    return std::nullopt;
}

bool EditTool::press(const PointerEvent& event, MeasurementMode)
{
    const QPointF& p = event.imagePos;
    if (const int h = measurehit::handleAt(records, p); h >= 0) {
        drag = Drag::Handle;
        handleIndex = h;
        records.setActive(records.selectedIndex());
        return true;
    }
    if (const int i = labelsGrab ? measurehit::labelAt(records, p) : -1; i >= 0) {
        records.select(i);
        drag = Drag::Label;
        labelIndex = i;
        labelStartOffset = records.records().at(i).labelOffset;
        labelStartPos = p;
        return true;
    }
    // A press on an existing record selects it and never starts a new one.
    if (const int i = measurehit::recordAt(records, p, interiorsGrab); i >= 0) {
        records.select(i);
        if (movesRecords) {
            drag = Drag::RecordPending;
            recordIndex = i;
            recordPressView = event.viewPos;
            recordPressPos = p;
            recordStartPoints = records.records().at(i).points;
        }
    }
    return true;
}

bool EditTool::move(const PointerEvent& event)
{
    switch (drag) {
    case Drag::Label:
        if (labelIndex < 0 || labelIndex >= records.count())
            return false;
        records.moveLabel(labelIndex, labelStartOffset + (event.imagePos - labelStartPos));
        return true;
    case Drag::Handle:
        records.moveHandle(handleIndex, event.imagePos);
        return true;
    case Drag::RecordPending:
        // A shaky click must not nudge the record: small moves are swallowed.
        if ((event.viewPos - recordPressView).manhattanLength() < kDrawThreshold)
            return true;
        drag = Drag::Record;
        [[fallthrough]];
    case Drag::Record:
        records.moveRecord(recordIndex, recordStartPoints, event.imagePos - recordPressPos);
        return true;
    case Drag::None:
        break;
    }
    return false;
}

bool EditTool::release(const PointerEvent&)
{
    const Drag was = drag;
    const int moved = recordIndex;
    reset();
    if (was == Drag::Handle)
        records.finishHandleDrag();
    else if (was == Drag::Record)
        records.finishRecordMove(moved);
    return was != Drag::None;
}

void EditTool::reset()
{
    drag = Drag::None;
    handleIndex = -1;
    labelIndex = -1;
    recordIndex = -1;
    recordStartPoints.clear();
}

void EditTool::recordRemoved(int index)
{
    if (recordIndex == index) {
        if (drag == Drag::RecordPending || drag == Drag::Record)
            drag = Drag::None;
        recordIndex = -1;
    } else if (recordIndex > index) {
        --recordIndex;
    }
    if (labelIndex == index) {
        if (drag == Drag::Label)
            drag = Drag::None;
        labelIndex = -1;
    } else if (labelIndex > index) {
        --labelIndex;
    }
}
