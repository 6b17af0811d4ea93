#pragma once
// The 3D window's rendering state that is plain data: the density clip, the preset it makes, and
// the custom presets stored under "vrt/customPresets" (one string per preset: name, "|", stops
// joined by ";", each stop "HU,red,green,blue,opacity").

#include "render/TransferFunctionPreset.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace render {

// A visible density range laid over a preset, independently of it.
struct DensityClipRange {
    bool enabled = false;
    double minHu = -1024.0;
    double maxHu = 3071.0;
};

} // namespace render

namespace vrt3dpresets {

// The preset clipped to the range: transparent outside it, ramping up over 20 HU at each end
// (meeting in the middle for a range under 40 HU), the preset's colours and opacities between.
render::TransferFunctionPreset makeEffectivePreset(const render::TransferFunctionPreset& preset,
                                                   const render::DensityClipRange& clip);

QString encodeCustomPreset(const render::TransferFunctionPreset& preset);
// Entries without "|", with an empty name or with fewer than two usable stops are dropped. A stop
// needs five fields; a field that is not a number reads as 0; colours are clamped to 0 ... 255
// and opacities to 0 ... 1; a stop with a density or opacity that is not finite is dropped; the
// stops are sorted by density (stable).
QList<render::TransferFunctionPreset> decodeCustomPresets(const QStringList& entries);

// The stored list with the preset put in: the entry of the same name replaced in place, or the
// preset appended (*appended true).
QStringList withCustomPreset(QStringList entries, const render::TransferFunctionPreset& preset, bool* appended);

QList<render::TransferFunctionPreset> loadCustomPresets();
// Writes the preset into the settings; true when it was new (not a replacement).
bool saveCustomPreset(const render::TransferFunctionPreset& preset);

} // namespace vrt3dpresets
