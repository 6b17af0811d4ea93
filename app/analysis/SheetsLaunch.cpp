#include "analysis/SheetsLaunch.h"

#include "analysis/ProcedurePlanningDialog.h"

namespace measurementsheets {

AortaMapDialog::Sample toMapSample(const aortamap::Sample& s)
{
    return {s.positionMm, s.found, s.areaMm2, s.diameterMm, s.maxCaliperMm, s.minCaliperMm, s.clipped};
}

void registerFactories(launch::Factories& factories)
{
    factories.aortaMap = [](aortamap::SampleProvider provider, const QString& title, QWidget* parent) -> QWidget* {
        AortaMapDialog::Provider adapted;
        if (provider)
            adapted = [provider](QString* error) { return toMapSample(provider(error)); };
        return new AortaMapDialog(std::move(adapted), title, parent);
    };
    factories.planning = [](launch::PlanningProvider provider, const QString& title, QWidget* parent) -> QWidget* {
        return new ProcedurePlanningDialog(std::move(provider), title, parent);
    };
}

} // namespace measurementsheets
