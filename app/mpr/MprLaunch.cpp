#include "mpr/MprLaunch.h"

#include "mpr/MprWindow.h"

namespace mprlaunch {

QWidget* createMprWindow(const launch::Rows& rows, const QString& title, QWidget* parent, double centre, double width,
                         const launch::Factories& factories)
{
    return new MprWindow(rows, title, parent, centre, width, factories);
}

void registerFactories(launch::Factories& factories)
{
    factories.mpr = &createMprWindow;
}

} // namespace mprlaunch
