#include "viewer/WindowFunctions.h"

#include <QAction>
#include <QWidget>

void WindowFunctions::registerToggleFunction(QAction* action, std::function<bool()> isActive,
                                             std::function<void()> deactivate)
{
    if (!action)
        return;
    action->setCheckable(true);
    windowFunctions.append({action, std::move(isActive), std::move(deactivate)});
}

void WindowFunctions::registerWindowFunction(QAction* action)
{
    registerToggleFunction(
        action,
        [this, action] {
            const QPointer<QWidget> window = actionWindows.value(action);
            return window && window->isVisible();
        },
        [this, action] {
            // A window may keep itself open (its outlines would be lost and the user said no):
            // then it stays this entry's window.
            if (const QPointer<QWidget> window = actionWindows.value(action); window && !window->close())
                return;
            actionWindows.remove(action);
        });
}

void WindowFunctions::refreshFunctionChecks()
{
    for (const WindowFunction& f : std::as_const(windowFunctions))
        if (f.action)
            f.action->setChecked(f.isActive && f.isActive());
}

bool WindowFunctions::toggleOffWindowFunction(QAction* action)
{
    for (const WindowFunction& f : std::as_const(windowFunctions)) {
        if (f.action != action)
            continue;
        if (!f.isActive || !f.isActive())
            return false;
        if (f.deactivate)
            f.deactivate();
        if (f.action)
            f.action->setChecked(false);
        return true;
    }
    return false;
}
