#pragma once
// How the viewer gets the analysis windows of this folder: one call that fills their entries of
// the launch factories at start-up.

#include "viewer/LaunchRegistry.h"

namespace analysiswindows {

void registerFactories(launch::Factories& factories);

} // namespace analysiswindows
