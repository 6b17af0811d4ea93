#include "widgets/tablecolumns.h"

#include "db/SettingsStore.h"

#include <QHeaderView>
#include <QMenu>
#include <QSettings>
#include <QSignalBlocker>
#include <QTableView>
#include <QTableWidget>

namespace tablecolumns {

namespace {

const char kHiddenKey[] = "hiddenColumns";

void saveHiddenColumns(QTableView* table, const QString& key)
{
    QVariantList hidden;
    for (int c = 0; c < table->model()->columnCount(); ++c) {
        if (table->isColumnHidden(c))
            hidden << c;
    }
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(key);
    s->setValue(QLatin1String(kHiddenKey), hidden);
    s->endGroup();
}

void restoreHiddenColumns(QTableView* table, const QString& key)
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(key);
    const QVariant value = s->value(QLatin1String(kHiddenKey));
    s->endGroup();
    // A settings file may hand a one-element list back as a bare value.
    const QVariantList stored = value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList
        ? value.toList()
        : QVariantList{value};
    for (const QVariant& v : stored) {
        // Indexes outside the table, and values that are no number, are left alone: a broken
        // entry must not hide a column the user wants.
        bool ok = false;
        const int c = v.toInt(&ok);
        if (ok && c >= 0 && c < table->model()->columnCount())
            table->setColumnHidden(c, true);
    }
}

void toggleColumn(QTableView* table, const QString& key, QAction* entry, int column, bool checked)
{
    if (checked) {
        table->setColumnHidden(column, false);
        saveHiddenColumns(table, key);
        return;
    }
    int shown = 0;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        shown += table->isColumnHidden(c) ? 0 : 1;
    if (shown > 1) {
        table->setColumnHidden(column, true);
        saveHiddenColumns(table, key);
        return;
    }
    // The last visible column stays: the entry goes back to ticked without a second toggle.
    const QSignalBlocker block(entry);
    entry->setChecked(true);
}

// A table widget column without a header item goes by its index (its model would number it
// from 1); a plain view's model names its columns itself.
QString headerText(QTableView* table, int column)
{
    if (const auto* widget = qobject_cast<QTableWidget*>(table)) {
        const QTableWidgetItem* header = widget->horizontalHeaderItem(column);
        return header ? header->text() : QString::number(column);
    }
    return table->model()->headerData(column, Qt::Horizontal).toString();
}

void showMenu(QTableView* table, const QString& key, const QPoint& pos)
{
    QMenu menu(table);
    for (int c = 0; c < table->model()->columnCount(); ++c) {
        QAction* entry = menu.addAction(headerText(table, c));
        entry->setCheckable(true);
        entry->setChecked(!table->isColumnHidden(c));
        QObject::connect(entry, &QAction::toggled, table,
                         [table, key, entry, c](bool checked) { toggleColumn(table, key, entry, c, checked); });
    }
    menu.exec(table->horizontalHeader()->mapToGlobal(pos));
}

} // namespace

void installColumnVisibilityMenu(QTableView* table, const QString& settingsKey)
{
    if (!table)
        return;
    restoreHiddenColumns(table, settingsKey);
    QHeaderView* header = table->horizontalHeader();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    const QString key = settingsKey;
    QObject::connect(header, &QHeaderView::customContextMenuRequested, table,
                     [table, key](const QPoint& pos) { showMenu(table, key, pos); });
}

} // namespace tablecolumns
