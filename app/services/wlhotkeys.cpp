/*
 * Catches digit key presses across the application and turns them into window/level changes in the
 * active window. The filter asks targetFor for a Target, which comes from the registry if the
 * window was registered and is otherwise built around a WindowLevelPanel; recallPreset and
 * storePreset then work through its functions. The user's windows are kept in the settings under
 * one key prefix per digit. The registry and the filter pointer are static and unlocked, so these
 * calls belong on the GUI thread.
 */
#include "wlhotkeys.h"

#include "WindowLevelPanel.h"
#include "services/WindowPreset.h"

#include "db/SettingsStore.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSettings>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolTip>
#include <cmath>

namespace wlhotkeys {

namespace {

// Keyed by the window's address. registerWindow drops the entry when the window is destroyed, so a
// later window at the same address does not inherit it.
QHash<QObject*, Target>& registry()
{
    static QHash<QObject*, Target> targets;
    return targets;
}

QString prefix(int digit)
{
    return QStringLiteral("viewer/windowHotkey%1").arg(digit);
}

QString number(double v)
{
    // The shortest text that reads back as the same double, so 40.0 is shown as 40.
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

void feedback(QWidget* window, const QString& text)
{
    if (auto* main = qobject_cast<QMainWindow*>(window))
        main->statusBar()->showMessage(text, 3500);
    else
        QToolTip::showText(QCursor::pos(), text, window);
}

// Typing digits into a text or number field must reach the field.
bool takesDigits(QWidget* w)
{
    if (!w)
        return false;
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QTextEdit*>(w)
        || qobject_cast<QPlainTextEdit*>(w))
        return true;
    auto* combo = qobject_cast<QComboBox*>(w);
    return combo && combo->isEditable();
}

WindowLevelPanel* asPanel(QWidget* w)
{
    return dynamic_cast<WindowLevelPanel*>(w);
}

// Children in order, each followed by its own descendants.
WindowLevelPanel* firstShownPanelWithSeries(QWidget* parent)
{
    // A panel nested in an early child wins over a later sibling. isVisible is false under a
    // hidden ancestor, so a panel on a hidden page is passed over.
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w)
            continue;
        if (WindowLevelPanel* panel = asPanel(w); panel && w->isVisible() && panel->hasSeriesLoaded())
            return panel;
        if (WindowLevelPanel* found = firstShownPanelWithSeries(w))
            return found;
    }
    return nullptr;
}

Target panelTarget(WindowLevelPanel* panel)
{
    // The panel may go before the target does; a guarded pointer turns the calls into no-ops.
    QPointer<QWidget> guard = dynamic_cast<QWidget*>(panel);
    Target t;
    t.read = [guard, panel](double& centre, double& width) {
        // Ctrl+8/9 store what the user sees: a shown reconstruction's window, when there is one.
        return guard && panel->shownWindow(centre, width);
    };
    t.apply = [guard, panel](double centre, double width) {
        if (guard)
            panel->setWindowPreset(render::WindowLevel{centre, width});
    };
    t.reset = [guard, panel] {
        if (guard)
            panel->resetWindowToDefault();
    };
    return t;
}

class HotkeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() < Qt::Key_0 || key->key() > Qt::Key_9)
            return false;
        QWidget* focus = QApplication::focusWidget();
        QWidget* active = QApplication::activeWindow();
        // An application-wide filter sees one press again at each widget it is passed up to, so
        // just the deliveries to the focus widget or the active window are handled.
        if (watched != focus && watched != active)
            return false;
        if (takesDigits(focus) || !active)
            return false;
        Target target;
        // Without a target the press is not consumed and goes on to its receiver.
        if (!targetFor(active, target))
            return false;
        const int digit = key->key() - Qt::Key_0;
        // Keypad digits carry KeypadModifier; masking it makes them act like the top row. Other
        // combinations, such as Ctrl+3, fall through to the widget.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::NoModifier) {
            recallPreset(active, digit);
            return true;
        }
        if (mods == Qt::ControlModifier && (digit == 8 || digit == 9)) {
            storePreset(active, digit);
            return true;
        }
        return false;
    }
};

// The filter is a child of the application object, so the guarded pointer turns null once that
// object is gone. While it is set, installFilter does nothing, which keeps a press from being
// handled twice.
QPointer<HotkeyFilter>& installedFilter()
{
    static QPointer<HotkeyFilter> filter;
    return filter;
}

} // namespace

void installFilter(QObject* application)
{
    if (installedFilter() || !application)
        return;
    auto* filter = new HotkeyFilter(application);
    installedFilter() = filter;
    application->installEventFilter(filter);
}

void registerWindow(QWidget* window, Target target)
{
    if (!window)
        return;
    // Registering again replaces the target but connects no second handler. In that handler the
    // pointer serves purely as a key, because the window is already being destroyed.
    const bool known = registry().contains(window);
    registry().insert(window, std::move(target));
    if (!known)
        QObject::connect(window, &QObject::destroyed, window, [window] { registry().remove(window); });
}

bool targetFor(QWidget* window, Target& target)
{
    if (!window)
        return false;
    const auto it = registry().constFind(window);
    if (it != registry().constEnd()) {
        target = it.value();
        return true;
    }
    WindowLevelPanel* chosen = nullptr;
    // The panel under the mouse comes first: the walk climbs from the widget there to the nearest
    // panel, which counts if it lies in this window. Otherwise the first shown panel with a series
    // is taken.
    for (QWidget* w = QApplication::widgetAt(QCursor::pos()); w; w = w->parentWidget()) {
        if (WindowLevelPanel* panel = asPanel(w)) {
            if (w->window() == window)
                chosen = panel;
            break;
        }
    }
    if (!chosen)
        chosen = firstShownPanelWithSeries(window);
    // A panel under the mouse that has no series ends the search here; no other panel is tried in
    // its place.
    if (!chosen || !chosen->hasSeriesLoaded())
        return false;
    target = panelTarget(chosen);
    return true;
}

void recallPreset(QWidget* window, int digit)
{
    Target target;
    if (!targetFor(window, target))
        return;
    const QList<WindowPreset>& presets = hotkeyWindowPresets();
    if (digit == 0) {
        if (target.reset)
            target.reset();
        feedback(window, QStringLiteral("Окно: исходное"));
        return;
    }
    // Digits count from 1 and the list from 0, so key 3 takes presets[2]. A digit beyond the list
    // goes on to the stored windows.
    if (digit >= 1 && digit <= presets.size()) {
        const WindowPreset& preset = presets[digit - 1];
        if (target.apply)
            target.apply(preset.center, preset.width);
        feedback(window, QStringLiteral("Окно %1: %2 (%3/%4)")
                             .arg(digit)
                             .arg(preset.name, number(preset.center), number(preset.width)));
        return;
    }
    const auto s = db::SettingsStore::current().open();
    // A centre that is no number (a hand-edited settings file) counts as not stored.
    bool stored = false;
    const double centre = s->value(prefix(digit) + QStringLiteral("/center")).toDouble(&stored);
    if (!stored) {
        feedback(window, QStringLiteral("Клавиша %1 не задана — настройте окно и нажмите Ctrl+%1, чтобы сохранить его")
                             .arg(digit));
        return;
    }
    // A missing width next to a stored centre reads as 0; the window's apply decides what
    // that means.
    const double width = s->value(prefix(digit) + QStringLiteral("/width")).toDouble();
    if (target.apply)
        target.apply(centre, width);
    feedback(window, QStringLiteral("Окно %1: пользовательское (%2/%3)").arg(digit).arg(number(centre), number(width)));
}

void storePreset(QWidget* window, int digit)
{
    Target target;
    if (!targetFor(window, target) || !target.read)
        return;
    double centre = 0, width = 0;
    if (!target.read(centre, width))
        return;
    // Whole numbers are stored, so a centre of 40.6 comes back as 41 when the key is pressed
    // later.
    centre = std::round(centre);
    width = std::round(width);
    const auto s = db::SettingsStore::current().open();
    s->setValue(prefix(digit) + QStringLiteral("/center"), centre);
    s->setValue(prefix(digit) + QStringLiteral("/width"), width);
    feedback(window, QStringLiteral("Текущее окно (%1/%2) записано в клавишу %3").arg(number(centre), number(width)).arg(digit));
}

} // namespace wlhotkeys
