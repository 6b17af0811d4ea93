#pragma once
// The "Настройки" menu of the top toolbar and what its own entries do.

class MainWindow;
class QMenu;
class QWidget;

namespace settingsmenu {

// The menu for a toolbar button `anchor` of the study browser or of the PACS workspace: its
// dialogs open over the anchor's window.
QMenu* build(MainWindow* browser, QWidget* anchor);
// The interface scale dialog over `parent`; the new scale applies to the browser's and the
// workspace's toolbars at once.
void showInterfaceScaleDialog(MainWindow* browser, QWidget* parent);

} // namespace settingsmenu
