#pragma once
// The switchable functions behind the viewer's additional-functions menu: the menu ticks every
// function that is on when it opens, and choosing a ticked entry switches its function off instead
// of starting it again. An entry that opens an analysis window is on while that window is shown.

#include <QHash>
#include <QList>
#include <QPointer>

#include <functional>

class QAction;
class QWidget;

class WindowFunctions {
public:
    // One switchable entry of the menu.
    struct WindowFunction {
        QPointer<QAction> action;
        std::function<bool()> isActive;
        std::function<void()> deactivate;
    };

    void registerToggleFunction(QAction* action, std::function<bool()> isActive, std::function<void()> deactivate);
    // An entry that opens a window: on while the window it opened last is visible; off closes it.
    void registerWindowFunction(QAction* action);
    void refreshFunctionChecks();
    // When the entry's function is on: switches it off and returns true.
    bool toggleOffWindowFunction(QAction* action);
    // The window an entry opened; its tick follows that window.
    void rememberActionWindow(QAction* action, QWidget* window) { actionWindows.insert(action, window); }

private:
    QList<WindowFunction> windowFunctions;
    QHash<QAction*, QPointer<QWidget>> actionWindows;
};
