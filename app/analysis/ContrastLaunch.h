#pragma once
// How the viewer gets the contrast windows (DCE curves, HU table by phases, CTA subtraction):
// one call that fills their entries of the launch factories at start-up.

#include "viewer/LaunchRegistry.h"

namespace contrastwindows {

void registerFactories(launch::Factories& factories);

} // namespace contrastwindows
