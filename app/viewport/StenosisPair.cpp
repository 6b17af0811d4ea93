#include "viewport/StenosisPair.h"

#include "viewport/MeasurementItems.h"

#include <utility>

void StenosisPair::start(PanelMeasurement& m, bool hideLabels) const
{
    m.stenosisStage = step == 0 ? 1 : 2;
    m.color = measureitems::stenosisColour(m.stenosisStage);
    m.hideLabel = hideLabels;
    // A lumen shows its narrowing while it is drawn, not only once it is let go.
    compare(m);
}

void StenosisPair::compare(PanelMeasurement& m) const
{
    if (m.stenosisStage == 2)
        m.stenosisReference = vessel;
}

void StenosisPair::complete(const PanelMeasurement& m)
{
    if (m.stenosisStage == 1) {
        vessel = m.stenosisReference;
        step = 1;
    } else {
        step = 0;
    }
}

std::optional<double> StenosisPair::wholeVessel() const
{
    return step == 1 ? std::optional<double>(vessel) : std::nullopt;
}

void StenosisPair::setWholeVessel(std::optional<double> value)
{
    step = value ? 1 : 0;
    vessel = value.value_or(0.0);
}

bool StenosisPair::restart()
{
    vessel = 0.0;
    return std::exchange(step, 0) != 0;
}
