#include "calculators/HubPageTree.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTreeWidget>

namespace hubtree {

void buildFrame(QDialog* dialog, const QString& title, const QString& placeholderText, QTreeWidget*& tree,
                QStackedWidget*& stack)
{
    dialog->setWindowTitle(title);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowMinimizeButtonHint);
    dialog->resize(920, 640);

    auto* layout = new QHBoxLayout(dialog);
    tree = new QTreeWidget(dialog);
    tree->setHeaderHidden(true);
    tree->setMinimumWidth(260);
    tree->setMaximumWidth(320);
    layout->addWidget(tree, 0);

    stack = new QStackedWidget(dialog);
    auto* placeholder = new QLabel(placeholderText, stack);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setStyleSheet(QStringLiteral("color: #888; font-size: 14px;"));
    stack->addWidget(placeholder);
    layout->addWidget(stack, 1);

    QStackedWidget* shown = stack;
    QObject::connect(tree, &QTreeWidget::currentItemChanged, stack,
                     [shown](QTreeWidgetItem* current, QTreeWidgetItem*) { showItemPage(shown, current); });
}

QTreeWidgetItem* categoryItem(QTreeWidget* tree, QHash<QString, QTreeWidgetItem*>& items, const QString& category)
{
    if (QTreeWidgetItem* existing = items.value(category))
        return existing;
    auto* item = new QTreeWidgetItem(QStringList{category});
    QFont font = item->font(0);
    font.setWeight(QFont::Bold);
    item->setFont(0, font);
    item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
    tree->addTopLevelItem(item);
    items.insert(category, item);
    return item;
}

void addPage(QTreeWidget* tree, QStackedWidget* stack, QHash<QString, QTreeWidgetItem*>& items,
             const QString& category, const QString& title, QWidget* page)
{
    QTreeWidgetItem* parentItem = categoryItem(tree, items, category);
    const int index = stack->addWidget(page);
    // Style sheets and fonts resolved now, while the dialog opens, so that a page's first show
    // stays within a frame.
    page->ensurePolished();
    auto* entry = new QTreeWidgetItem(parentItem, QStringList{title});
    entry->setData(0, Qt::UserRole, index);
    // The tree is narrower than the longest names: the whole name on hover.
    entry->setToolTip(0, title);
}

void showItemPage(QStackedWidget* stack, QTreeWidgetItem* current)
{
    if (!current)
        return;
    const QVariant index = current->data(0, Qt::UserRole);
    if (index.isValid())
        stack->setCurrentIndex(index.toInt());
}

} // namespace hubtree
