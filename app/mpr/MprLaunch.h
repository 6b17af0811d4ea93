#pragma once
// How the viewer gets its MPR window, and the seams through which windows of other folders
// plug into it: the 3D cell of the 2 x 2 layout and the TAVI/EVAR planning sheet.

#include "mpr/MprViewportWidget.h"
#include "viewer/LaunchRegistry.h"

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace render {
struct MprVolume;
}

namespace mprlaunch {

// The 3D cell. Without `create` the cell holds a placeholder and the 3D actions are disabled.
struct VolumeViewHooks {
    std::function<QWidget*(QWidget* parent)> create;
    std::function<void(QWidget* view, std::shared_ptr<const render::MprVolume> volume, double centre, double width)>
        setVolume;
    std::function<void(QWidget* view, int rotationMode)> setRotationMode;
    std::function<void(QWidget* view)> resetView;
    std::function<void(QWidget* view, int preset)> setViewPreset;
};
VolumeViewHooks& volumeViewHooks();

using PlanningProvider = std::function<std::optional<MprViewportWidget::MeasurementGeometry>()>;
// A new planning sheet (not shown) for the window; empty keeps the action disabled.
using PlanningFactory = std::function<QWidget*(PlanningProvider provider, const QString& title, QWidget* parent)>;
PlanningFactory& planningFactory();

// A new, not yet shown MprWindow that deletes itself when closed.
QWidget* createMprWindow(const launch::Rows& rows, const QString& title, QWidget* parent, double centre, double width);
void registerFactories(launch::Factories& factories);

} // namespace mprlaunch
