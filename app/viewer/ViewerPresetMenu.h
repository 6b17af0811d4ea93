#pragma once
// The viewer's window/level presets: the preset menu (built-in presets, the user's own presets
// kept in the settings store, the digit hotkeys), the hotkeys themselves, and the two dialogs that
// add and remove custom presets. Presets act on whichever panel is active when they fire.

#include <QObject>

#include <functional>

class ImageViewportWidget;
class QMenu;
class QWidget;

class ViewerPresetMenu : public QObject {
    Q_OBJECT
public:
    using ActivePanel = std::function<ImageViewportWidget*()>;
    // Registers the digit hotkeys on window.
    ViewerPresetMenu(QWidget* window, ActivePanel activePanel);

    void rebuildWindowPresetMenu(QMenu* menu);
    void addCustomWindowPreset();
    void removeCustomWindowPreset();

private:
    void setupWindowPresetHotkeys();
    // The active panel when it shows a series, else null.
    ImageViewportWidget* loadedPanel() const;

    QWidget* window;
    ActivePanel activePanel;
};
