#pragma once
// Clicks that hand a point to someone else instead of making a record: the 3D cursor (press and
// drag), vertebra labels, liver-scheme points, lesion markers of the lesion tool, curved-path
// points (double click finishes the path), vessel and airway seeds. What a pick leads to is the
// carrying view's business, given as actions.

#include "viewport/PointerTool.h"

#include <functional>
#include <optional>

struct PickActions {
    std::function<void(const QPointF&)> cursor3D;
    std::function<void()> cursor3DReleased;
    std::function<void(const QPointF&)> vertebraLabel;
    std::function<void(const QPointF&)> schemePoint;
    // The lesion marker within grab reach of an image point, if any.
    std::function<std::optional<int>(const QPointF&)> lesionAt;
    std::function<void(int)> lesionClicked;
    // A press on a marker dragged away is a new lesion line after all: it starts at the press
    // (false when the panel refuses it) and then follows the pointer until the release.
    std::function<bool(const QPointF& from, const QPointF& to)> lesionLineStart;
    std::function<void(const QPointF&)> lesionLineMove;
    std::function<void(const QPointF&)> lesionLineFinish;
    std::function<void(const QPointF&)> curvedPathPoint;
    std::function<bool()> curvedPathActive;
    std::function<void()> finishCurvedPath;
    std::function<void(const QPointF&)> vesselSeed;
    std::function<void(const QPointF&)> airwaySeed;
};

class PickTool : public PointerTool {
public:
    explicit PickTool(PickActions actions) : act(std::move(actions)) {}
    std::optional<ToolClaim> claim(const PointerEvent& press, MeasurementMode mode) const override;
    bool press(const PointerEvent& event, MeasurementMode mode) override;
    bool move(const PointerEvent& event) override;
    bool release(const PointerEvent& event) override;
    bool doubleClick(const PointerEvent& event, MeasurementMode mode) override;
    void reset() override
    {
        cursorHeld = false;
        lesionPressed.reset();
        lesionLine = false;
    }

private:
    PickActions act;
    bool cursorHeld = false;
    // A press on a lesion marker: a click on it when released in place, a line when dragged.
    std::optional<int> lesionPressed;
    QPoint lesionPressView;
    QPointF lesionPressImage;
    bool lesionLine = false;
};
