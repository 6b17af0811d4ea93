#pragma once
// Arrays read from the settings store. The stored size is only the file's word for it: a damaged
// or hand-edited file may claim two billion elements, and reading them one by one hangs the
// program. Every array is opened through here with its own cap.

#include <QString>

class QSettings;

namespace db::settingsarrays {

// Custom window/level presets of the viewer's menu: a menu of more is unusable anyway.
constexpr int kMaxCustomWindowPresets = 1000;
// DICOM nodes of the PACS settings: a large hospital has a few dozen.
constexpr int kMaxPacsServers = 1000;
// Saved hosts of the remote browser: each is typed in by hand.
constexpr int kMaxRemoteServers = 1000;

// QSettings::beginReadArray with the returned size capped at maxSize (a negative size reads as
// 0). When the cap cuts the array, a warning names it and both counts; the elements past the cap
// are not read.
int beginReadArray(QSettings& settings, const QString& prefix, int maxSize);

} // namespace db::settingsarrays
