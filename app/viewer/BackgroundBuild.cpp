/*
 * Builds a series volume through the shared cache and reports failure in an error string, for
 * tasks that run off the GUI thread. The layer task passes the error text on as it is, the window
 * task only for an invalid volume, and the vessel task adds a trace to the window task's result.
 */
#include "viewer/BackgroundBuild.h"

#include "render/VolumeCache.h"

namespace backgroundbuild {

namespace {

std::shared_ptr<render::FusionVolume> buildCopy(const Rows& rows, QString* errorText)
{
    // The cache keeps its own volume; the receiver gets a copy it owns alone.
    return std::make_shared<render::FusionVolume>(render::VolumeCache::getOrBuildFusionVolume(rows, errorText));
}

} // namespace

std::shared_ptr<render::FusionVolume> layerVolumeTask(const Rows& rows, QString* error)
{
    QString errorText;
    auto volume = buildCopy(rows, &errorText);
    *error = errorText;
    return volume;
}

std::shared_ptr<render::FusionVolume> windowVolumeTask(const Rows& rows, QString* error)
{
    QString errorText;
    auto volume = buildCopy(rows, &errorText);
    // An invalid volume must come with some text, because the auto-track completion takes an empty
    // error as success.
    if (!volume->isValid())
        *error = errorText.isEmpty() ? QStringLiteral("не удалось построить объём серии") : errorText;
    return volume;
}

BackgroundResult vesselTask(const Rows& rows, const std::array<double, 3>& seed, QString* error)
{
    BackgroundResult result;
    result.volume = windowVolumeTask(rows, error);
    if (result.volume->isValid())
        result.trace = analysis::traceVesselFromClick(*result.volume, seed);
    return result;
}

QProgressDialog* busyDialogOf(QWidget* viewer)
{
    return viewer ? viewer->findChild<QProgressDialog*>(QStringLiteral("backgroundBuildBusy")) : nullptr;
}

} // namespace backgroundbuild
