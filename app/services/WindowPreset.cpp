/*
 * Supplies the window presets of the viewer: two fixed tables and the user's own list, which is
 * kept in the settings. The tables are built on first use and returned by reference, while the
 * user's list is read from the store at each call. Saving replaces the whole stored list, so a
 * change means loading it, editing the copy and saving all of it.
 */
#include "services/WindowPreset.h"

#include "db/settingsarrays.h"

#include "db/SettingsStore.h"

#include <QSettings>

WindowPreset lungWindowPreset()
{
    return {QStringLiteral("Лёгкие"), -600, 1500};
}

const QList<WindowPreset>& builtinWindowPresets()
{
    // Static, so the returned reference stays valid after the call.
    static const QList<WindowPreset> presets = {
        lungWindowPreset(),
        {QStringLiteral("Кость"), 300, 1500},
        {QStringLiteral("Мозг"), 40, 80},
        {QStringLiteral("Средостение"), 50, 350},
        {QStringLiteral("Брюшная пол."), 60, 400},
        {QStringLiteral("Мягкие ткани"), 40, 400},
    };
    return presets;
}

// The position decides the key: index 0 is digit 1, and the lung window at index 6 is digit 7.
// Inserting or moving an entry reassigns the digits after it.
const QList<WindowPreset>& hotkeyWindowPresets()
{
    static const QList<WindowPreset> presets = {
        {QStringLiteral("ОНМК (узкое окно, ранняя ишемия)"), 35, 40},
        {QStringLiteral("Брюшная полость"), 60, 400},
        {QStringLiteral("КТ сосудов"), 300, 600},
        {QStringLiteral("Костные структуры"), 300, 1500},
        {QStringLiteral("Головной мозг"), 40, 80},
        {QStringLiteral("Грудная полость"), 40, 400},
        lungWindowPreset(), // the same lung window as the menu's
    };
    return presets;
}

QList<WindowPreset> loadCustomWindowPresets()
{
    const auto settings = db::SettingsStore::current().open();
    QList<WindowPreset> presets;
    const int n = db::settingsarrays::beginReadArray(*settings, QStringLiteral("customWindowPresets"),
                                                 db::settingsarrays::kMaxCustomWindowPresets);
    for (int i = 0; i < n; ++i) {
        // Selects the entry that the value() calls below read from.
        settings->setArrayIndex(i);
        const QString name = settings->value(QStringLiteral("name")).toString().trimmed();
        // An entry without a name cannot be chosen or removed in the menu: a damaged store's gaps are skipped.
        if (name.isEmpty())
            continue;
        presets.append({name, settings->value(QStringLiteral("center")).toDouble(),
                        settings->value(QStringLiteral("width")).toDouble()});
    }
    settings->endArray();
    return presets;
}

void saveCustomWindowPresets(const QList<WindowPreset>& presets)
{
    const auto settings = db::SettingsStore::current().open();
    settings->remove(QStringLiteral("customWindowPresets")); // no stale entries past the new size
    // No size is given, so QSettings works it out from the indexes used and writes it at
    // endArray().
    settings->beginWriteArray(QStringLiteral("customWindowPresets"));
    for (int i = 0; i < presets.size(); ++i) {
        settings->setArrayIndex(i);
        settings->setValue(QStringLiteral("name"), presets.at(i).name);
        settings->setValue(QStringLiteral("center"), presets.at(i).center);
        settings->setValue(QStringLiteral("width"), presets.at(i).width);
    }
    settings->endArray();
}
