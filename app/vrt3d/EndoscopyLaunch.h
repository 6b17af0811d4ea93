#pragma once
// How the viewer gets its virtual-endoscopy window: a factory with the launcher's signature and
// the one call that plugs it in at start-up.

#include "viewer/LaunchRegistry.h"

namespace endoscopy {

QWidget* createEndoscopyWindow(const launch::Rows& rows, const std::array<double, 3>& seed, double windowCenter,
                               double windowWidth, const QString& title, QWidget* parent);

void registerFactories(launch::Factories& factories);

} // namespace endoscopy
