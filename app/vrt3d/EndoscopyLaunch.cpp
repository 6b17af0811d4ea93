#include "vrt3d/EndoscopyLaunch.h"

#include "vrt3d/EndoscopyWindow.h"

namespace endoscopy {

QWidget* createEndoscopyWindow(const launch::Rows& rows, const std::array<double, 3>& seed, double windowCenter,
                               double windowWidth, const QString& title, QWidget* parent)
{
    return new EndoscopyWindow(rows, seed, windowCenter, windowWidth, title, parent);
}

void registerFactories(launch::Factories& factories)
{
    factories.endoscopy = &createEndoscopyWindow;
}

} // namespace endoscopy
