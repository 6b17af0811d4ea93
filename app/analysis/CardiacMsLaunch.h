#pragma once
// How the viewer gets the cardiac MRI window and its MS-lesions dialog: factories with the
// launchers' signatures, and the one call that plugs them in at start-up.

#include "viewer/LaunchRegistry.h"

namespace cardiacms {

void registerFactories(launch::Factories& factories);

} // namespace cardiacms
