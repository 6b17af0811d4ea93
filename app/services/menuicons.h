#pragma once
// Pictures of the viewer toolbar's drop-down menus, painted in a fixed palette.

#include <QIcon>

namespace menuicons {

QIcon bugReport();
QIcon cardiacMri();
QIcon coronaryCalcium();
QIcon curtain();
QIcon endoscopy();
QIcon hematoma();
QIcon kidneyStone();
QIcon liverSegments();
QIcon msLesions();
QIcon originalSlices();
QIcon phaseTable();
QIcon planeAxial();
QIcon planeCoronal();
QIcon planeSagittal();
QIcon stitching();
QIcon volume3d();

} // namespace menuicons
