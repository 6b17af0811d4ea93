#pragma once
// The six standard view directions of the 3D views and their menu labels.

#include <QQuaternion>
#include <QString>

namespace render {

enum VolumeViewPreset : int { ViewFront = 0, ViewBack = 1, ViewRight = 2, ViewLeft = 3, ViewTop = 4, ViewBottom = 5 };

// The camera rotation of a preset; false (rotation untouched) for a value outside 0 ... 5.
bool viewPresetRotation(int preset, QQuaternion* rotation);

// "Спереди" ... "Снизу" in preset order; empty outside 0 ... 5.
QString viewPresetLabel(int preset);

} // namespace render
