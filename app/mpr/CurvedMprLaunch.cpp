/*
 * Registers the function through which the viewer creates a curved reformat window, so that the
 * caller needs only the factory table and a plain QWidget pointer.
 */
#include "mpr/CurvedMprLaunch.h"

#include "mpr/CurvedMprWindow.h"

namespace curvedmprlaunch {

void registerFactories(launch::Factories& factories)
{
    factories.curvedMpr = [](std::shared_ptr<render::FusionVolume> volume, const launch::Points& points,
                             double centre, double width, QWidget* parent, int presentation,
                             std::optional<std::pair<double, double>> traced,
                             const launch::Factories& all) -> QWidget* {
        // Any number other than 1 or 2 opens the ordinary curved reformat.
        const auto mode = presentation == 1   ? CurvedMprWindow::VesselAnalysis
                          : presentation == 2 ? CurvedMprWindow::Panoramic
                                              : CurvedMprWindow::CurvedMpr;
        return new CurvedMprWindow(std::move(volume), points, centre, width, parent, mode, traced, all);
    };
}

} // namespace curvedmprlaunch
