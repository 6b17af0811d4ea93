#pragma once
// The frame both reference dialogs share: a category tree on the left (bold category items that
// cannot be selected, entries that carry their page's stack index), the page stack on the right
// with a placeholder at index 0.

#include <QHash>
#include <QString>

class QDialog;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace hubtree {

// Title, size 920 × 640, minimise button, tree 260–320 px wide, stack taking the rest; the tree's
// selection shows the chosen page. Fills `tree` and `stack`.
void buildFrame(QDialog* dialog, const QString& title, const QString& placeholderText, QTreeWidget*& tree,
                QStackedWidget*& stack);

// The category's item, created at the end of the tree on first use.
QTreeWidgetItem* categoryItem(QTreeWidget* tree, QHash<QString, QTreeWidgetItem*>& items, const QString& category);

// Appends the page to the stack and its entry under the category.
void addPage(QTreeWidget* tree, QStackedWidget* stack, QHash<QString, QTreeWidgetItem*>& items,
             const QString& category, const QString& title, QWidget* page);

// Shows the entry's page; a category item (no index) leaves the shown page as it is.
void showItemPage(QStackedWidget* stack, QTreeWidgetItem* current);

} // namespace hubtree
