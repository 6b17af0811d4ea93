#include "calculators/HubPageTree.h"
#include "widgets/windowsize.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <algorithm>

namespace hubtree {

namespace {

// Long page names wrap onto further lines instead of being cut at the tree's narrow width: each
// row is measured at the width its column has after the indentation.
class WrappingDelegate : public QStyledItemDelegate {
public:
    explicit WrappingDelegate(QTreeWidget* tree) : QStyledItemDelegate(tree), m_tree(tree)
    {
        tree->viewport()->installEventFilter(this);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        int depth = m_tree->rootIsDecorated() ? 1 : 0;
        for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
            ++depth;
        QStyleOptionViewItem wrapped(option);
        // The style wraps only within a valid rectangle; its height is not used for the measure.
        wrapped.rect = QRect(0, 0, std::max(40, m_tree->viewport()->width() - depth * m_tree->indentation()), 1000);
        wrapped.features |= QStyleOptionViewItem::WrapText;
        return QStyledItemDelegate::sizeHint(wrapped, index);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A new width wraps the names anew.
        if (event->type() == QEvent::Resize && watched == m_tree->viewport())
            m_tree->doItemsLayout();
        return QStyledItemDelegate::eventFilter(watched, event);
    }

private:
    QTreeWidget* m_tree;
};

} // namespace

void buildFrame(QDialog* dialog, const QString& title, const QString& placeholderText, QTreeWidget*& tree,
                QStackedWidget*& stack)
{
    dialog->setWindowTitle(title);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowMinimizeButtonHint);
    windowsize::resizeWithinScreen(dialog, 920, 640);

    auto* layout = new QHBoxLayout(dialog);
    tree = new QTreeWidget(dialog);
    tree->setHeaderHidden(true);
    tree->setMinimumWidth(260);
    tree->setMaximumWidth(320);
    tree->setWordWrap(true);
    tree->setTextElideMode(Qt::ElideNone);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setItemDelegate(new WrappingDelegate(tree));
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
