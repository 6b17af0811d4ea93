#pragma once
// Drags that move the view rather than a record: window/level (middle button, or left in the
// window tool), pan and zoom with the right button (pan from the central area, zoom near the
// border; a right click that hardly moved opens the series menu), left-button zoom and slice
// scrolling, the magnifier, and the double click that fits the image in the pan tool.

#include "viewport/PointerTool.h"

#include <QElapsedTimer>
#include <QSize>

#include <array>

// What the view drags act on; the view that carries the tool answers.
class ViewNavigator {
public:
    virtual ~ViewNavigator() = default;
    virtual QSize viewportSize() const = 0;
    // Pointer movement in viewport pixels since the previous step.
    virtual void dragWindow(int dx, int dy) = 0;
    virtual void zoomBy(double factor) = 0;
    virtual void panBy(int dx, int dy) = 0;
    virtual void stepSlices(int step) = 0;
    virtual void requestSeriesMenu(const QPoint& viewPos) = 0;
    virtual void fitToView() = 0;
    virtual void startMagnifier(const QPoint& viewPos) = 0;
    virtual void moveMagnifier(const QPoint& viewPos) = 0;
    virtual void stopMagnifier() = 0;
};

class ViewDragTool : public PointerTool {
public:
    explicit ViewDragTool(ViewNavigator& navigator) : nav(navigator) {}
    std::optional<ToolClaim> claim(const PointerEvent& press, MeasurementMode mode) const override;
    bool press(const PointerEvent& event, MeasurementMode mode) override;
    bool move(const PointerEvent& event) override;
    bool release(const PointerEvent& event) override;
    bool doubleClick(const PointerEvent& event, MeasurementMode mode) override;
    void reset() override;

private:
    enum class Kind { None, Window, Pan, Zoom, Scroll, Magnifier };
    struct Drag {
        Kind kind = Kind::None;
        QPoint last;
        QPoint pressPos;
    };
    // One drag per button: left, middle, right.
    static int slot(Qt::MouseButton button);
    bool step(Drag& drag, const QPoint& pos);

    ViewNavigator& nav;
    std::array<Drag, 3> drags;
    double scrollAccumulator = 0.0;
    QElapsedTimer scrollTimer;
};
