/*
 * Turns a preset number into a camera rotation or a menu label, both read from one table of yaw
 * and pitch angles.
 */
#include "render/VolumeViewPreset.h"

#include "render/VolumeCameraState.h"

namespace render {

namespace {
struct Angles {
    double yaw;
    double pitch;
    const char* label;
};
// Indexed directly by the VolumeViewPreset values, so the rows must stay in the enum's order.
constexpr Angles kPresets[6] = {{0, 89, "Спереди"}, {0, -89, "Сзади"},  {90, 0, "Справа"},
                                {270, 0, "Слева"},  {180, 0, "Сверху"}, {0, 0, "Снизу"}};
} // namespace

bool viewPresetRotation(int preset, QQuaternion* rotation)
{
    if (preset < 0 || preset > 5)
        return false;
    if (rotation)
        *rotation = volumecamera::orientationFromAngles(kPresets[preset].yaw, kPresets[preset].pitch);
    return true;
}

QString viewPresetLabel(int preset)
{
    if (preset < 0 || preset > 5)
        return {};
    return QString::fromUtf8(kPresets[preset].label);
}

} // namespace render
