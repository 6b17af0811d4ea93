#include "output/deidsettings.h"

#include "db/SettingsStore.h"

namespace deidsettings {

namespace {

const QString kKeepIntervals = QStringLiteral("export/anonymousKeepDateIntervals");
const QString kCleanDescriptions = QStringLiteral("export/anonymousCleanDescriptions");

} // namespace

dicom::deid::Options load()
{
    const db::SettingsStore& store = db::SettingsStore::current();
    dicom::deid::Options options;
    options.retainTemporal = store.value(kKeepIntervals, false).toBool();
    options.cleanDescriptors = store.value(kCleanDescriptions, false).toBool();
    return options;
}

void setKeepDateIntervals(bool on)
{
    db::SettingsStore::current().setValue(kKeepIntervals, on);
}

void setCleanDescriptions(bool on)
{
    db::SettingsStore::current().setValue(kCleanDescriptions, on);
}

} // namespace deidsettings
