#pragma once
// Named window/level presets of the viewer: the preset menu's table and the digit-hotkey table.

#include <QList>
#include <QString>

struct WindowPreset {
    QString name;
    double center = 0.0;
    double width = 0.0;
};

// The lung window (centre -600, width 1500), one value for the menus, digit 7 and the windows
// that open on lung.
WindowPreset lungWindowPreset();

// The six presets of the viewer's window/level menu.
const QList<WindowPreset>& builtinWindowPresets();
// Entry k - 1 belongs to digit key k.
const QList<WindowPreset>& hotkeyWindowPresets();

// The user's own presets, settings array "customWindowPresets" (name, center, width), in the
// order they were made. Nothing is validated: a value that is not a number reads as 0.
QList<WindowPreset> loadCustomWindowPresets();
void saveCustomWindowPresets(const QList<WindowPreset>& presets);
