#pragma once
// The measurement engine's own tools: drawing by a drag, polygons by clicks, and editing by
// grips, labels and outlines. Each works on the records of one MeasurementController.

#include "viewport/PointerTool.h"

#include <QList>
#include <QPointF>


class MeasurementController;

// Whether a left press in this mode makes or picks something on the source slice's pixels.
bool modeUsesSourcePixels(MeasurementMode mode);

// Lines, angles, ellipses, freehand paths, arrows, calibration and lesion lines: a press waits
// until the pointer has moved 4 pixels, then the record starts where the button went down.
// A text label is placed where the press was, once its text is given after the release.
class DragDrawTool : public PointerTool {
public:
    explicit DragDrawTool(MeasurementController& records) : records(records) {}
    std::optional<ToolClaim> claim(const PointerEvent& press, MeasurementMode mode) const override;
    bool press(const PointerEvent& event, MeasurementMode mode) override;
    bool move(const PointerEvent& event) override;
    bool release(const PointerEvent& event) override;
    bool hover(const PointerEvent& event) override;
    void reset() override { pending = textPending = false; }

private:
    MeasurementController& records;
    bool pending = false;
    bool textPending = false;
    QPoint pendingViewPos;
    QPointF pendingImagePos;
};

// Polygons and smoothed contours: each click adds a vertex, the pointer draws the open preview,
// the double click closes the figure.
class PolygonTool : public PointerTool {
public:
    explicit PolygonTool(MeasurementController& records) : records(records) {}
    std::optional<ToolClaim> claim(const PointerEvent& press, MeasurementMode mode) const override;
    bool press(const PointerEvent& event, MeasurementMode mode) override;
    bool move(const PointerEvent& event) override;
    bool release(const PointerEvent& event) override;
    bool hover(const PointerEvent& event) override { return move(event); }
    bool doubleClick(const PointerEvent& event, MeasurementMode mode) override;

private:
    MeasurementController& records;
};

// A press on a grip of the selected record drags that point; on a label, drags the label; on
// an outline, selects the record and, where the view moves whole records, drags it along once
// the pointer has gone 4 pixels. Grips come before labels, labels before outlines.
class EditTool : public PointerTool {
public:
    explicit EditTool(MeasurementController& records, bool movesRecords = false)
        : records(records), movesRecords(movesRecords)
    {
    }
    std::optional<ToolClaim> claim(const PointerEvent& press, MeasurementMode mode) const override;
    bool press(const PointerEvent& event, MeasurementMode mode) override;
    bool move(const PointerEvent& event) override;
    bool release(const PointerEvent& event) override;
    void reset() override;
    void recordRemoved(int index) override;
    // Labels that only inform take no press: it reaches whatever lies under them.
    void setLabelsGrab(bool grab) { labelsGrab = grab; }
    // Without interiors an ellipse is picked by its outline only, like every other record.
    void setInteriorsGrab(bool grab) { interiorsGrab = grab; }

private:
    enum class Drag { None, Handle, Label, RecordPending, Record };
    MeasurementController& records;
    const bool movesRecords;
    bool labelsGrab = true;
    bool interiorsGrab = true;
    Drag drag = Drag::None;
    int handleIndex = -1;
    int labelIndex = -1;
    QPointF labelStartOffset;
    QPointF labelStartPos;
    // The record being moved, where the press was and its points at the press.
    int recordIndex = -1;
    QPoint recordPressView;
    QPointF recordPressPos;
    QList<QPointF> recordStartPoints;
};
