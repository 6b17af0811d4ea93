#include "mpr/MprLaunch.h"

#include "mpr/MprWindow.h"

namespace mprlaunch {

VolumeViewHooks& volumeViewHooks()
{
    static VolumeViewHooks hooks;
    return hooks;
}

PlanningFactory& planningFactory()
{
    static PlanningFactory factory;
    return factory;
}

QWidget* createMprWindow(const launch::Rows& rows, const QString& title, QWidget* parent, double centre, double width)
{
    return new MprWindow(rows, title, parent, centre, width);
}

void registerFactories(launch::Factories& factories)
{
    factories.mpr = &createMprWindow;
}

} // namespace mprlaunch
