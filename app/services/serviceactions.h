#pragma once
// Where the study browser and main plug the application services in.
//
// main: crashreport::install() once, right after the application object has its names; then,
// with the study browser shown, services::startWithStudyBrowser(browser, arguments).
// The study browser's settings menu: the add*Action functions, in the menu's own order.

#include <QStringList>

class QAction;
class QMenu;
class QWidget;

namespace services {

// "Управление хранилищем…", "Помощь…", "О программе…", "Сообщить об ошибке…": each runs its
// dialog modally with the menu's window as parent.
QAction* addStorageSettingsAction(QMenu* menu, QWidget* window);
QAction* addHelpAction(QMenu* menu, QWidget* window);
QAction* addAboutAction(QMenu* menu, QWidget* window);
QAction* addBugReportAction(QMenu* menu, QWidget* window);

// The quiet update check (a hidden about box owned by the browser), the offer of pending crash
// reports after 1200 ms and, when the arguments ask for it, the crash test after 2500 ms.
void startWithStudyBrowser(QWidget* studyBrowser, const QStringList& arguments);

} // namespace services
