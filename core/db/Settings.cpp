#include "db/Settings.h"

#include "db/SettingsStore.h"

#include <QSettings>

namespace db::cleanup {

namespace {
const QString kGroup = QStringLiteral("cleanup");
const QString kByAge = QStringLiteral("byAgeEnabled");
const QString kMaxAge = QStringLiteral("maxAgeDays");
const QString kBySize = QStringLiteral("bySizeEnabled");
const QString kMaxSize = QStringLiteral("maxSizeBytes");
} // namespace

Settings load()
{
    const Settings defaults;
    Settings s;
    const auto store = db::SettingsStore::current().open();
    store->beginGroup(kGroup);
    s.byAgeEnabled = store->value(kByAge, defaults.byAgeEnabled).toBool();
    s.maxAgeDays = store->value(kMaxAge, defaults.maxAgeDays).toInt();
    s.bySizeEnabled = store->value(kBySize, defaults.bySizeEnabled).toBool();
    s.maxSizeBytes = store->value(kMaxSize, defaults.maxSizeBytes).toLongLong();
    store->endGroup();
    return s;
}

void save(const Settings& settings)
{
    const auto store = db::SettingsStore::current().open();
    store->beginGroup(kGroup);
    store->setValue(kByAge, settings.byAgeEnabled);
    store->setValue(kMaxAge, settings.maxAgeDays);
    store->setValue(kBySize, settings.bySizeEnabled);
    store->setValue(kMaxSize, settings.maxSizeBytes);
    store->endGroup();
}

} // namespace db::cleanup
