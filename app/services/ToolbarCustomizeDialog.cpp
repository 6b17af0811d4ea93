/*
 * Lets the user reorder and hide the toolbar buttons. openAndSave is the whole round trip: it
 * reads two stored lists of identifiers, merges them with the built-in catalogue in
 * itemsFromSettings, runs the dialog and stores what result() returns if it was confirmed. Inside
 * the dialog the list widget is the only state: fill() writes it and result() reads it back in row
 * order.
 */
#include "ToolbarCustomizeDialog.h"
#include "widgets/windowsize.h"

#include "db/SettingsStore.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const char kOrderKey[] = "toolbar/order";
const char kHiddenKey[] = "toolbar/hidden";

// A stored value that is not a list of texts (a hand-edited file) reads as no value.
QStringList readList(const QSettings& s, const char* key)
{
    const QVariant v = s.value(QLatin1String(key));
    // In an INI file a list of one text reads back as a plain string, so that type is accepted and
    // becomes a list of one. A missing key gives an invalid value and so an empty list.
    if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QString)
        return v.toStringList();
    return {};
}

} // namespace

// The order here is the default order, and labels come from here, never from the settings. The
// identifiers are what gets stored: if one is changed, its saved place and hidden state no longer
// match, and the button appears last and shown.
QList<ToolbarCustomizeDialog::Item> ToolbarCustomizeDialog::defaultItems()
{
    return {
        {QStringLiteral("backToList"), QStringLiteral("К списку исследований"), true},
        {QStringLiteral("print"), QStringLiteral("Печать"), true},
        {QStringLiteral("invert"), QStringLiteral("Инверсия"), true},
        {QStringLiteral("selectAll"), QStringLiteral("Выбрать все"), true},
        {QStringLiteral("compare"), QStringLiteral("Сравнить с…"), true},
        {QStringLiteral("clearMeasurements"), QStringLiteral("Очистить измерения"), true},
        {QStringLiteral("syncSlices"), QStringLiteral("Синхронизация срезов"), true},
        {QStringLiteral("wheelSeries"), QStringLiteral("Колесо: серии"), true},
        {QStringLiteral("dicomTags"), QStringLiteral("DICOM-теги"), true},
        {QStringLiteral("calculators"), QStringLiteral("Расчёты"), true},
        {QStringLiteral("classifications"), QStringLiteral("Классификации"), true},
    };
}

ToolbarCustomizeDialog::ToolbarCustomizeDialog(const QList<Item>& items, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Настройка панели инструментов"));
    windowsize::resizeWithinScreen(this, 420, 480);
    auto* layout = new QVBoxLayout(this);

    auto* hint = new QLabel(QStringLiteral("Перетаскивайте пункты, чтобы изменить порядок кнопок на панели.\n"
                                           "Снимите галочку, чтобы скрыть кнопку совсем."),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    m_list = new QListWidget(this);
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_list, 1);
    fill(items);

    auto* restore = new QPushButton(QStringLiteral("Восстановить порядок и видимость по умолчанию"), this);
    layout->addWidget(restore);
    // Refills the list only; the stored arrangement changes when the dialog is confirmed, so
    // cancelling still undoes this.
    connect(restore, &QPushButton::clicked, this, [this] { fill(defaultItems()); });

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Replaces all rows. Giving m_list to the item's constructor appends the row and makes the list
// its owner.
void ToolbarCustomizeDialog::fill(const QList<Item>& items)
{
    m_list->clear();
    for (const Item& item : items) {
        auto* row = new QListWidgetItem(item.label, m_list);
        // The identifier travels with the row when it is dragged, so result() needs no link to the
        // original positions.
        row->setData(Qt::UserRole, item.id);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // Besides the state, this makes the check box appear: a row without a check state is drawn
        // without one.
        row->setCheckState(item.visible ? Qt::Checked : Qt::Unchecked);
    }
}

QList<ToolbarCustomizeDialog::Item> ToolbarCustomizeDialog::result() const
{
    QList<Item> items;
    for (int i = 0; i < m_list->count(); ++i) {
        const QListWidgetItem* row = m_list->item(i);
        items.append({row->data(Qt::UserRole).toString(), row->text(), row->checkState() == Qt::Checked});
    }
    return items;
}

// For the order "print, x, print" with "print" hidden, the result is the hidden print button
// followed by the other ten of the catalogue, shown. An empty order means that nothing was
// arranged yet: the catalogue is returned as it is and the hidden list is not looked at.
QList<ToolbarCustomizeDialog::Item> ToolbarCustomizeDialog::itemsFromSettings(const QStringList& order,
                                                                              const QStringList& hidden)
{
    const QList<Item> catalogue = defaultItems();
    if (order.isEmpty())
        return catalogue;
    // Holds the buttons not placed yet. Erasing each one as it is placed makes a repeated
    // identifier look like an unknown one, so both are skipped by the same test.
    QMap<QString, Item> remaining;
    for (const Item& item : catalogue)
        remaining.insert(item.id, item);
    // Unknown identifiers vanish, repeats keep their first place, missing buttons go last, shown.
    QList<Item> items;
    for (const QString& id : order) {
        const auto it = remaining.find(id);
        if (it == remaining.end())
            continue;
        Item item = it.value();
        item.visible = !hidden.contains(id);
        items.append(item);
        remaining.erase(it);
    }
    // Walks the catalogue and not the map, which is sorted by identifier; the buttons left over
    // thus keep their default order.
    for (const Item& item : catalogue) {
        if (remaining.contains(item.id))
            items.append(item);
    }
    return items;
}

void ToolbarCustomizeDialog::openAndSave(QWidget* parent)
{
    QList<Item> items;
    {
        // The block ends this use of the store before the modal dialog opens; the store is opened
        // anew for writing.
        const auto s = db::SettingsStore::current().open();
        items = itemsFromSettings(readList(*s, kOrderKey), readList(*s, kHiddenKey));
    }
    ToolbarCustomizeDialog dialog(items, parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Hidden buttons go into the order as well, so that one shown again later returns to its old
    // place.
    QStringList order, hidden;
    for (const Item& item : dialog.result()) {
        order << item.id;
        if (!item.visible)
            hidden << item.id;
    }
    const auto s = db::SettingsStore::current().open();
    s->setValue(QLatin1String(kOrderKey), order);
    s->setValue(QLatin1String(kHiddenKey), hidden);
}
