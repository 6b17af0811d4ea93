/*
 * Plugs this folder's 3D views into the launcher's tables. registerFactories() stores two creation
 * functions and a set of capture-free lambdas, through which the viewer drives a
 * VolumeRenderWidget while holding only a QWidget pointer. Each hook that takes an existing view
 * casts it back with asView() first.
 */
#include "vrt3d/Vrt3DLaunch.h"

#include "vrt3d/PetMipView.h"
#include "vrt3d/VolumeRenderWidget.h"
#include "widgets/windowsize.h"
#include "vrt3d/Vrt3DWindow.h"

namespace vrt3d {

QWidget* createVrt3DWindow(const launch::Rows& rows, const QString& title, QWidget* parent, double windowCenter,
                           double windowWidth, const QString& studyUid)
{
    return new Vrt3DWindow(rows, title, parent, windowCenter, windowWidth, studyUid);
}

namespace {
// Gives null for a null pointer or another widget type, which turns the calling hook into a no-op.
VolumeRenderWidget* asView(QWidget* w) { return qobject_cast<VolumeRenderWidget*>(w); }
} // namespace

QWidget* createPetMip(const launch::Rows& rows, const QString& title, QWidget* parent,
                      std::function<void(const std::array<double, 3>&)> onPoint, bool asWindow)
{
    auto* view = new PetMipView(rows, title, parent, std::move(onPoint));
    if (asWindow) {
        // Only the window form deletes itself on close; a panel view is left to its parent or the
        // caller.
        view->setWindowFlag(Qt::Window, true);
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->setWindowTitle(QStringLiteral("MIP ПЭТ — %1").arg(title));
        windowsize::resizeWithinScreen(view, 520, 720);
    }
    return view;
}

void registerFactories(launch::Factories& factories)
{
    factories.vrt3d = &createVrt3DWindow;
    factories.petMip = &createPetMip;
    // The MPR window's 2 x 2 layout shows its volume in this folder's CPU view.
    launch::VolumeViewHooks& hooks = factories.volumeView;
    hooks.create = [](QWidget* parent) -> QWidget* { return new VolumeRenderWidget(parent); };
    hooks.setVolume = [](QWidget* w, std::shared_ptr<const render::MprVolume> volume, double centre, double width) {
        if (VolumeRenderWidget* view = asView(w))
            view->setVolume(std::move(volume), centre, width);
    };
    hooks.setRotationMode = [](QWidget* w, int mode) {
        // Any number other than InPlaneRotation falls back to free rotation, so 7 acts like 0.
        if (VolumeRenderWidget* view = asView(w))
            view->setRotationMode(mode == InPlaneRotation ? InPlaneRotation : FreeRotation);
    };
    hooks.resetView = [](QWidget* w) {
        if (VolumeRenderWidget* view = asView(w))
            view->resetView();
    };
    hooks.setViewPreset = [](QWidget* w, int preset) {
        // The range is checked before the cast, so a number outside ViewFront to ViewBottom leaves
        // the camera unchanged.
        if (VolumeRenderWidget* view = asView(w); view && preset >= render::ViewFront && preset <= render::ViewBottom)
            view->setViewPreset(render::VolumeViewPreset(preset));
    };
}

} // namespace vrt3d
