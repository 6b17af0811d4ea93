#pragma once
// What the aorta map asks a curved reformat for: the lumen measured across the curve at the
// reference position. The map's dialog plugs in through a factory; until one is registered the
// window's "Аортальная карта" action stays disabled.

#include "analysis/CurvedMprRenderer.h"
#include "analysis/VesselProfileCalculator.h"

#include <QString>

#include <functional>

class QWidget;

namespace render {
struct FusionVolume;
}

namespace aortamap {

struct Sample {
    double positionMm = 0.0;
    bool found = false;
    double areaMm2 = 0.0;
    double diameterMm = 0.0;
    double maxCaliperMm = 0.0;
    double minCaliperMm = 0.0;
    bool clipped = false;
};

using SampleProvider = std::function<Sample(QString* error)>;

// The measurement parameters the map uses: 80 mm field, 1 mm step, 150–700 HU lumen, 130 HU
// calcium, 5 mm reference.
render::VesselProfileParams measurementParams();

// A zero sample with the reason in *error (when given) for a missing result, a position off the
// curve or no lumen there (the measured sample is still returned then).
Sample sampleAt(const render::FusionVolume* volume, const render::CurvedMprResult& result, double positionMm,
                double windowCenter, double windowWidth, QString* error);

// AortaMapDialog(provider, title, parent); empty until the analysis windows register it.
using DialogFactory = std::function<QWidget*(SampleProvider provider, const QString& title, QWidget* parent)>;
DialogFactory& dialogFactory();

} // namespace aortamap
