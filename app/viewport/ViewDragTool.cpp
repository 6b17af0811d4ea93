#include "viewport/ViewDragTool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kMenuClickSlack = 4;  // viewport pixels, Manhattan: less is a click, not a drag
constexpr double kZoomPerPixel = 1.01;
constexpr double kScrollUnitsPerStep = 8.0;
constexpr double kScrollMaxWeight = 6.0;

} // namespace

int ViewDragTool::slot(Qt::MouseButton button)
{
    return button == Qt::MiddleButton ? 1 : button == Qt::RightButton ? 2 : 0;
}

std::optional<ToolClaim> ViewDragTool::claim(const PointerEvent& press, MeasurementMode mode) const
{
    if (press.button == Qt::MiddleButton || press.button == Qt::RightButton)
        return ToolClaim{0.0, false};
    if (press.button != Qt::LeftButton)
        return std::nullopt;
    switch (mode) {
    case MeasureWindowLevel:
    case MeasureMagnifier:
        return ToolClaim{0.0, false};
    case MeasureZoom:
    case MeasureScrollSlices:
    case MeasurePan:
        return ToolClaim{kAnywhere, false};
    default:
        return std::nullopt;
    }
}

bool ViewDragTool::press(const PointerEvent& event, MeasurementMode mode)
{
    Drag& d = drags[size_t(slot(event.button))];
    d = Drag{Kind::None, event.viewPos, event.viewPos};
    if (event.button == Qt::MiddleButton) {
        d.kind = Kind::Window;
    } else if (event.button == Qt::RightButton) {
        const QSize size = nav.viewportSize();
        const int mx = int(0.25 * size.width());
        const int my = int(0.25 * size.height());
        const QPoint& p = event.viewPos;
        const bool central = p.x() >= mx && p.x() <= size.width() - mx && p.y() >= my && p.y() <= size.height() - my;
        d.kind = central ? Kind::Pan : Kind::Zoom;
    } else {
        switch (mode) {
        case MeasureWindowLevel:
            d.kind = Kind::Window;
            break;
        case MeasureMagnifier:
            d.kind = Kind::Magnifier;
            nav.startMagnifier(event.viewPos);
            break;
        case MeasureZoom:
            d.kind = Kind::Zoom;
            break;
        case MeasureScrollSlices:
            d.kind = Kind::Scroll;
            scrollAccumulator = 0.0;
            scrollTimer.start();
            break;
        default:
            return false; // the pan tool: the view's own hand drag pans
        }
    }
    return true;
}

bool ViewDragTool::step(Drag& d, const QPoint& pos)
{
    const QPoint delta = pos - d.last;
    switch (d.kind) {
    case Kind::None:
        return false;
    case Kind::Magnifier:
        nav.moveMagnifier(pos);
        return true;
    case Kind::Window:
        nav.dragWindow(delta.x(), delta.y());
        break;
    case Kind::Zoom:
        nav.zoomBy(std::pow(kZoomPerPixel, -delta.y())); // upwards enlarges
        break;
    case Kind::Scroll: {
        const int dy = delta.y();
        const qint64 dt = scrollTimer.restart();
        // A fast flick crosses many slices, a slow drag moves slice by slice.
        scrollAccumulator += std::min(1.0 + 1.5 * std::abs(dy) / double(std::max<qint64>(dt, 1)), kScrollMaxWeight) * dy;
        d.last = pos;
        while (std::abs(scrollAccumulator) >= kScrollUnitsPerStep) {
            const int s = scrollAccumulator > 0 ? 1 : -1;
            scrollAccumulator -= kScrollUnitsPerStep * s;
            nav.stepSlices(s);
        }
        return true;
    }
    case Kind::Pan:
        nav.panBy(delta.x(), delta.y());
        break;
    }
    d.last = pos;
    return true;
}

bool ViewDragTool::move(const PointerEvent& event)
{
    for (Drag& d : drags) {
        if (step(d, event.viewPos))
            return true;
    }
    return false;
}

bool ViewDragTool::release(const PointerEvent& event)
{
    Drag& d = drags[size_t(slot(event.button))];
    const Drag was = d;
    d = Drag{};
    if (was.kind == Kind::None)
        return false;
    if (was.kind == Kind::Magnifier)
        nav.stopMagnifier();
    if (event.button == Qt::RightButton && (event.viewPos - was.pressPos).manhattanLength() < kMenuClickSlack)
        nav.requestSeriesMenu(event.viewPos);
    return true;
}

bool ViewDragTool::doubleClick(const PointerEvent&, MeasurementMode mode)
{
    if (mode != MeasurePan)
        return false;
    nav.fitToView();
    return true;
}

void ViewDragTool::reset()
{
    drags = {};
    nav.stopMagnifier();
}
