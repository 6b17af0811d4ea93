#pragma once
// How the viewer gets its MPR window. The windows of other folders that plug into it (the 3D
// cell of the 2 x 2 layout, the TAVI/EVAR planning sheet) come with the same factories.

#include "viewer/LaunchRegistry.h"

class QWidget;

namespace mprlaunch {

// A new, not yet shown MprWindow that deletes itself when closed.
QWidget* createMprWindow(const launch::Rows& rows, const QString& title, QWidget* parent, double centre, double width,
                         const launch::Factories& factories);
void registerFactories(launch::Factories& factories);

} // namespace mprlaunch
