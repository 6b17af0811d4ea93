#include "analysis/SheetsLaunch.h"

#include "analysis/ProcedurePlanningDialog.h"
#include "mpr/MprLaunch.h"

namespace measurementsheets {

AortaMapDialog::Sample toMapSample(const aortamap::Sample& s)
{
    return {s.positionMm, s.found, s.areaMm2, s.diameterMm, s.maxCaliperMm, s.minCaliperMm, s.clipped};
}

void registerFactories()
{
    aortamap::dialogFactory() = [](aortamap::SampleProvider provider, const QString& title,
                                   QWidget* parent) -> QWidget* {
        AortaMapDialog::Provider adapted;
        if (provider)
            adapted = [provider](QString* error) { return toMapSample(provider(error)); };
        return new AortaMapDialog(std::move(adapted), title, parent);
    };
    mprlaunch::planningFactory() = [](mprlaunch::PlanningProvider provider, const QString& title,
                                      QWidget* parent) -> QWidget* {
        return new ProcedurePlanningDialog(std::move(provider), title, parent);
    };
}

} // namespace measurementsheets
