/*
 * Keeps two choices about anonymised copies in the settings store and words the warning about text
 * burned into images. Loading reads the store on each call and the setters write straight to it,
 * so a change made in one window is seen by the next load.
 */
#include "output/deidsettings.h"

#include "db/SettingsStore.h"

namespace deidsettings {

namespace {

// Reading and writing share these keys; changing one would lose the user's remembered choice.
const QString kKeepIntervals = QStringLiteral("export/anonymousKeepDateIntervals");
const QString kCleanDescriptions = QStringLiteral("export/anonymousCleanDescriptions");

} // namespace

dicom::deid::Options load()
{
    const db::SettingsStore& store = db::SettingsStore::current();
    dicom::deid::Options options;
    // With nothing stored, both options are off.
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

QString burnedInWarning(const QList<dicom::deid::BurnedInFile>& found, int total,
                        const QHash<QString, QString>& seriesOf, const QString& action)
{
    // Keeps the series in order of first appearance, which the hash does not. Files of series A,
    // B, A give the lines A: 2, then B: 1.
    QStringList order;
    QHash<QString, int> counts;
    for (const dicom::deid::BurnedInFile& f : found) {
        // A path missing from the hash gives an empty name, which leads to the fallbacks below.
        QString name = seriesOf.value(f.path);
        if (name.isEmpty())
            name = f.seriesDescription.isEmpty() ? QStringLiteral("серия без описания") : f.seriesDescription;
        if (!counts.contains(name))
            order << name;
        ++counts[name];
    }
    QString text = QStringLiteral("Изображений с впечатанным в картинку текстом (например, ФИО пациента): %1 из %2. "
                                  "Анонимизация удаляет данные пациента только из DICOM-тегов, текст на самом "
                                  "изображении останется.\n\nСерии:")
                       .arg(found.size())
                       .arg(total);
    for (const QString& name : order)
        text += QStringLiteral("\n• %1 — изображений: %2").arg(name).arg(counts.value(name));
    text += QStringLiteral("\n\nПродолжить %1?").arg(action);
    return text;
}

} // namespace deidsettings
