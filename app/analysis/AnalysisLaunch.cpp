#include "analysis/AnalysisLaunch.h"

#include "analysis/CoronaryCalciumWindow.h"
#include "analysis/HematomaVolumeWindow.h"
#include "analysis/LungNoduleWindow.h"
#include "analysis/StoneAnalysisWindow.h"

namespace analysiswindows {

namespace {
template <typename Window>
QWidget* create(const launch::Rows& rows, int slice, const QString& title, QWidget* parent, double centre,
                double width)
{
    return new Window(rows, slice, title, parent, centre, width);
}
} // namespace

void registerFactories(launch::Factories& factories)
{
    factories.coronaryCalcium = &create<CoronaryCalciumWindow>;
    factories.hematomaVolume = &create<HematomaVolumeWindow>;
    factories.stoneAnalysis = &create<StoneAnalysisWindow>;
    factories.lungNodule = &create<LungNoduleWindow>;
}

} // namespace analysiswindows
