#pragma once
// How the viewer gets its 3D window: a factory with the launcher's signature and the one call
// that plugs it in at start-up.

#include "viewer/LaunchRegistry.h"

namespace vrt3d {

QWidget* createVrt3DWindow(const launch::Rows& rows, const QString& title, QWidget* parent, double windowCenter,
                           double windowWidth, const QString& studyUid);

// The rotating MIP of a PET: a window of its own, or a view over a panel of the viewer.
QWidget* createPetMip(const launch::Rows& rows, const QString& title, QWidget* parent,
                      std::function<void(const std::array<double, 3>&)> onPoint, bool asWindow);

void registerFactories(launch::Factories& factories);

} // namespace vrt3d
