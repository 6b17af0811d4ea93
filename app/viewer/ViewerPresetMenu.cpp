#include "viewer/ViewerPresetMenu.h"

#include "db/settingsarrays.h"
#include "services/WindowPreset.h"
#include "services/wlhotkeys.h"
#include "viewport/ImageViewportWidget.h"

#include "db/SettingsStore.h"

#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>

ViewerPresetMenu::ViewerPresetMenu(QWidget* window, ActivePanel activePanel)
    : QObject(window)
    , window(window)
    , activePanel(std::move(activePanel))
{
    setupWindowPresetHotkeys();
}

ImageViewportWidget* ViewerPresetMenu::loadedPanel() const
{
    ImageViewportWidget* p = activePanel();
    return p && !p->loadedInstances().isEmpty() ? p : nullptr;
}

void ViewerPresetMenu::setupWindowPresetHotkeys()
{
    wlhotkeys::Target target;
    target.read = [this](double& centre, double& width) {
        ImageViewportWidget* p = loadedPanel();
        // What the user sees: a shown reconstruction's window when there is one.
        return p && p->shownWindow(centre, width);
    };
    target.apply = [this](double centre, double width) {
        if (ImageViewportWidget* p = loadedPanel())
            p->setWindowPreset(render::WindowLevel{centre, width});
    };
    target.reset = [this] {
        if (ImageViewportWidget* p = loadedPanel())
            p->resetWindowToDefault();
    };
    wlhotkeys::registerWindow(window, target);
}

void ViewerPresetMenu::rebuildWindowPresetMenu(QMenu* menu)
{
    if (!menu)
        return;
    menu->clear();
    // Each preset acts on whichever panel is active when it fires, not when the menu was built.
    const auto addPreset = [this, menu](const WindowPreset& preset) {
        const render::WindowLevel level{preset.center, preset.width};
        menu->addAction(preset.name, this, [this, level] {
            if (ImageViewportWidget* p = activePanel())
                p->setWindowPreset(level);
        });
    };
    for (const WindowPreset& preset : builtinWindowPresets())
        addPreset(preset);
    const QList<WindowPreset> custom = loadCustomWindowPresets();
    if (!custom.isEmpty()) {
        menu->addSeparator();
        for (const WindowPreset& preset : custom)
            addPreset(preset);
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Цифровые клавиши:"))->setEnabled(false);
    const QList<WindowPreset>& hotkeys = hotkeyWindowPresets();
    for (int k = 1; k <= hotkeys.size(); ++k) {
        const WindowPreset& preset = hotkeys.at(k - 1);
        menu->addAction(QStringLiteral("%1 — %2 (%3/%4)").arg(k).arg(preset.name).arg(preset.center).arg(preset.width),
                        this, [this, k] { wlhotkeys::recallPreset(window, k); });
    }
    const auto settings = db::SettingsStore::current().open();
    for (int k : {8, 9}) {
        const QString key = QStringLiteral("viewer/windowHotkey%1").arg(k);
        const QString text = settings->contains(key + QStringLiteral("/center"))
            ? QStringLiteral("%1 — пользовательский (%2/%3)")
                  .arg(k)
                  .arg(settings->value(key + QStringLiteral("/center")).toDouble())
                  .arg(settings->value(key + QStringLiteral("/width")).toDouble())
            : QStringLiteral("%1 — пользовательский (не задан)").arg(k);
        menu->addAction(text, this, [this, k] { wlhotkeys::recallPreset(window, k); });
    }
    menu->addAction(QStringLiteral("0 — исходное окно (из DICOM)"), this, [this] { wlhotkeys::recallPreset(window, 0); });
    for (int k : {8, 9})
        menu->addAction(QStringLiteral("Записать текущее окно в клавишу %1 (Ctrl+%1)").arg(k), this,
                        [this, k] { wlhotkeys::storePreset(window, k); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Сохранить текущий как пресет…"), this, &ViewerPresetMenu::addCustomWindowPreset);
    if (!custom.isEmpty())
        menu->addAction(QStringLiteral("Удалить пользовательский пресет…"), this, &ViewerPresetMenu::removeCustomWindowPreset);
}

void ViewerPresetMenu::addCustomWindowPreset()
{
    bool ok = false;
    const QString name = QInputDialog::getText(window, QStringLiteral("Новый пресет W/L"), QStringLiteral("Название:"),
                                               QLineEdit::Normal, QString(), &ok)
                             .trimmed();
    if (!ok || name.isEmpty())
        return;
    ImageViewportWidget* p = activePanel();
    QList<WindowPreset> presets = loadCustomWindowPresets();
    if (presets.size() >= db::settingsarrays::kMaxCustomWindowPresets) {
        QMessageBox::warning(window, QStringLiteral("Новый пресет W/L"),
                             QStringLiteral("Сохранено наибольшее число пресетов (%1). Удалите ненужный, чтобы добавить новый.")
                                 .arg(db::settingsarrays::kMaxCustomWindowPresets));
        return;
    }
    presets.append({name, p ? p->currentWindowCentre() : 0.0, p ? p->currentWindowWidth() : 0.0});
    saveCustomWindowPresets(presets);
}

void ViewerPresetMenu::removeCustomWindowPreset()
{
    QList<WindowPreset> presets = loadCustomWindowPresets();
    QStringList names;
    for (const WindowPreset& preset : std::as_const(presets))
        names << preset.name;
    bool ok = false;
    const QString chosen = QInputDialog::getItem(window, QStringLiteral("Удалить пресет"),
                                                 QStringLiteral("Выберите пресет для удаления:"), names, 0, false, &ok);
    if (!ok)
        return;
    presets.erase(std::remove_if(presets.begin(), presets.end(),
                                 [&chosen](const WindowPreset& preset) { return preset.name == chosen; }),
                  presets.end());
    saveCustomWindowPresets(presets);
}
