#pragma once
// How the viewer gets its curved reformat window.

#include "viewer/LaunchRegistry.h"

namespace curvedmprlaunch {

void registerFactories(launch::Factories& factories);

} // namespace curvedmprlaunch
