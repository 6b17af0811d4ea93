#include "hotkeys.h"

#include "db/SettingsStore.h"

#include <QSettings>

namespace hotkeys {

namespace {

const char kGroup[] = "hotkeys";

QKeySequence fromPortable(const char* text)
{
    return QKeySequence(QString::fromLatin1(text), QKeySequence::PortableText);
}

QKeySequence defaultFor(const QString& id)
{
    for (const Entry& e : registry()) {
        if (e.id == id)
            return e.defaultSequence;
    }
    return {};
}

} // namespace

const QList<Entry>& registry()
{
    // Defaults are parsed as portable text: the native form depends on the platform's key names.
    static const QList<Entry> entries = {
        {QStringLiteral("mainwindow.openFolder"), QStringLiteral("Открыть каталог DICOM"), fromPortable("Ctrl+Shift+O")},
        {QStringLiteral("viewer.export"), QStringLiteral("Экспортировать изображения"), fromPortable("Ctrl+E")},
        {QStringLiteral("viewer.copyOne"), QStringLiteral("Копировать в буфер обмена"), fromPortable("Ctrl+C")},
        {QStringLiteral("viewer.copyAll"), QStringLiteral("Копировать всё в буфер обмена"), fromPortable("Shift+C")},
        {QStringLiteral("viewer.rotateCcw"), QStringLiteral("Повернуть на 90° против часовой"), fromPortable("Ctrl+[")},
        {QStringLiteral("viewer.rotateCw"), QStringLiteral("Повернуть на 90° по часовой"), fromPortable("Ctrl+]")},
        {QStringLiteral("viewer.flipH"), QStringLiteral("Отразить горизонтально"), fromPortable("Ctrl+Shift+[")},
        {QStringLiteral("viewer.flipV"), QStringLiteral("Отразить вертикально"), fromPortable("Ctrl+Shift+]")},
        {QStringLiteral("viewer.clearTransform"), QStringLiteral("Очистить преобразования"), fromPortable("Ctrl+Shift+\\")},
        {QStringLiteral("viewer.mprWindow"), QStringLiteral("Открыть MPR"), QKeySequence(Qt::Key_F2)},
        {QStringLiteral("viewer.keyImage"), QStringLiteral("Отметить как ключевой"), fromPortable("Ctrl+K")},
        {QStringLiteral("viewer.saveReading"), QStringLiteral("Сохранить измерения и отметки"), fromPortable("Ctrl+S")},
        {QStringLiteral("viewer.nextStage"), QStringLiteral("Следующий этап протокола"), fromPortable("Alt+PgDown")},
        {QStringLiteral("viewer.previousStage"), QStringLiteral("Предыдущий этап протокола"), fromPortable("Alt+PgUp")},
        {QStringLiteral("viewer.alignSlices"), QStringLiteral("Выровнять срезы"), fromPortable("Ctrl+Shift+A")},
        {QStringLiteral("viewer.resetSliceOffset"), QStringLiteral("Сбросить смещение срезов"), fromPortable("Ctrl+Shift+Z")},
    };
    return entries;
}

QKeySequence shortcutFor(const QString& id)
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(QLatin1String(kGroup));
    if (s->contains(id)) {
        const QVariant stored = s->value(id);
        s->endGroup();
        // A list (a hand-edited file with a comma in the value) is no key sequence.
        if (stored.typeId() == QMetaType::QStringList || stored.typeId() == QMetaType::QVariantList)
            return defaultFor(id);
        // Written as portable text, so read back as portable text: the native form would
        // mis-read the stored text wherever key names are translated.
        const QString text = stored.toString();
        const QKeySequence sequence(text, QKeySequence::PortableText);
        // A stored text that names no key (edited by hand, or a non-text value) falls back to
        // the default instead of silently taking the shortcut away; an empty text means none.
        if (!text.isEmpty() && (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown))
            return defaultFor(id);
        return sequence;
    }
    s->endGroup();
    return defaultFor(id);
}

void setCustomShortcut(const QString& id, const QKeySequence& sequence)
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(QLatin1String(kGroup));
    s->setValue(id, sequence.toString(QKeySequence::PortableText));
    s->endGroup();
}

void resetToDefault(const QString& id)
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(QLatin1String(kGroup));
    s->remove(id);
    s->endGroup();
}

} // namespace hotkeys
