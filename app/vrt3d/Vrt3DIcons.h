#pragma once
// The 3D window's toolbar pictures, drawn here at 96 x 96.

#include <QIcon>

namespace vrt3dicons {
QIcon vrtPresets();
QIcon freeRotate();
QIcon inPlaneRotate();
QIcon resetView();
QIcon orientation();
QIcon cropDraw();
QIcon cropUndo();
QIcon cropClear();
QIcon cpuMode();
} // namespace vrt3dicons
