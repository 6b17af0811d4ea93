#include "vrt3d/Vrt3DLaunch.h"

#include "vrt3d/VolumeRenderWidget.h"
#include "vrt3d/Vrt3DWindow.h"

namespace vrt3d {

QWidget* createVrt3DWindow(const launch::Rows& rows, const QString& title, QWidget* parent, double windowCenter,
                           double windowWidth, const QString& studyUid)
{
    return new Vrt3DWindow(rows, title, parent, windowCenter, windowWidth, studyUid);
}

namespace {
VolumeRenderWidget* asView(QWidget* w) { return qobject_cast<VolumeRenderWidget*>(w); }
} // namespace

void registerFactories(launch::Factories& factories)
{
    factories.vrt3d = &createVrt3DWindow;
    // The MPR window's 2 x 2 layout shows its volume in this folder's CPU view.
    launch::VolumeViewHooks& hooks = factories.volumeView;
    hooks.create = [](QWidget* parent) -> QWidget* { return new VolumeRenderWidget(parent); };
    hooks.setVolume = [](QWidget* w, std::shared_ptr<const render::MprVolume> volume, double centre, double width) {
        if (VolumeRenderWidget* view = asView(w))
            view->setVolume(std::move(volume), centre, width);
    };
    hooks.setRotationMode = [](QWidget* w, int mode) {
        if (VolumeRenderWidget* view = asView(w))
            view->setRotationMode(mode == InPlaneRotation ? InPlaneRotation : FreeRotation);
    };
    hooks.resetView = [](QWidget* w) {
        if (VolumeRenderWidget* view = asView(w))
            view->resetView();
    };
    hooks.setViewPreset = [](QWidget* w, int preset) {
        if (VolumeRenderWidget* view = asView(w); view && preset >= render::ViewFront && preset <= render::ViewBottom)
            view->setViewPreset(render::VolumeViewPreset(preset));
    };
}

} // namespace vrt3d
