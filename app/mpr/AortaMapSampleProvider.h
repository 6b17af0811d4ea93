#pragma once
// What the aorta map asks a curved reformat for: the lumen measured across the curve at the
// reference position. The map's dialog plugs in through the launch factories (aortaMap); until
// one is registered the window's "Аортальная карта" action stays disabled.

#include "analysis/CurvedMprRenderer.h"
#include "analysis/VesselProfileCalculator.h"
#include "viewer/LaunchRegistry.h"

#include <QString>

#include <functional>

namespace render {
struct FusionVolume;
}

namespace aortamap {

using Sample = launch::AortaMapSample;
using SampleProvider = launch::AortaMapSampleProvider;

// The measurement parameters the map uses: 80 mm field, 1 mm step, 150–700 HU lumen, 130 HU
// calcium, 5 mm reference.
analysis::VesselProfileParams measurementParams();

// A zero sample with the reason in *error (when given) for a missing result, a position off the
// curve or no lumen there (the measured sample is still returned then).
Sample sampleAt(const render::FusionVolume* volume, const analysis::CurvedMprResult& result, double positionMm,
                double windowCenter, double windowWidth, QString* error);

} // namespace aortamap
