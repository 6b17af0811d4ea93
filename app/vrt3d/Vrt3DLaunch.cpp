#include "vrt3d/Vrt3DLaunch.h"

#include "vrt3d/Vrt3DWindow.h"

namespace vrt3d {

QWidget* createVrt3DWindow(const launch::Rows& rows, const QString& title, QWidget* parent, double windowCenter,
                           double windowWidth, const QString& studyUid)
{
    return new Vrt3DWindow(rows, title, parent, windowCenter, windowWidth, studyUid);
}

void registerFactories(launch::Factories& factories) { factories.vrt3d = &createVrt3DWindow; }

} // namespace vrt3d
