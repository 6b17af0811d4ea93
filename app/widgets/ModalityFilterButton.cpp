/*
 * Shows a check list in the button's menu and keeps two kinds of row consistent: row 0 stands for
 * any modality, the rows after it for single codes. A user's tick arrives in onItemChanged, which
 * adjusts the other rows, refreshes the button text and then emits selectionChanged. Changes made
 * by the code itself pass through the same slot, so m_updating marks them to be ignored.
 */
#include "widgets/ModalityFilterButton.h"

#include "widgets/ConstantLists.h"

#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

// Marks the "any" row by data, so that recognising it does not depend on its visible text.
const int kAnyRole = Qt::UserRole + 1;

bool isAnyRow(const QListWidgetItem* item)
{
    return item->data(kAnyRole).toBool();
}

} // namespace

ModalityFilterButton::ModalityFilterButton(QWidget* parent)
    : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(this);
    auto* action = new QWidgetAction(menu);
    auto* container = new QWidget(menu);
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(4, 4, 4, 4);

    m_list = new QListWidget(container);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMaximumHeight(280);
    m_list->setStyleSheet(QStringLiteral(
        "QListWidget::indicator { width: 18px; height: 18px; }"
        "QListWidget::indicator:unchecked { border: 2px solid #999; background: #2a2a2a; border-radius: 3px; }"
        "QListWidget::indicator:checked { border: 2px solid #33aaff; background: #33aaff; border-radius: 3px; }"
        "QListWidget::item { padding: 3px; }"));
    layout->addWidget(m_list);

    auto* any = new QListWidgetItem(QStringLiteral("Любая модальность"), m_list);
    any->setFlags(any->flags() | Qt::ItemIsUserCheckable);
    any->setCheckState(Qt::Checked);
    any->setData(kAnyRole, true);
    for (const QString& code : kFilterModalities) {
        auto* row = new QListWidgetItem(code, m_list);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(Qt::Unchecked);
    }

    action->setDefaultWidget(container);
    menu->addAction(action);
    // Connected only after the rows are filled, since setting their check states would otherwise
    // call the slot during construction.
    connect(m_list, &QListWidget::itemChanged, this, &ModalityFilterButton::onItemChanged);
    setMenu(menu);
    updateButtonText();
}

ModalityFilterButton::~ModalityFilterButton() = default;

QStringList ModalityFilterButton::selectedModalities() const
{
    QStringList codes;
    // Starts at 1 because row 0 is the "any" row and its text is no code.
    for (int i = 1; i < m_list->count(); ++i) {
        if (m_list->item(i)->checkState() == Qt::Checked)
            codes << m_list->item(i)->text();
    }
    return codes;
}

// Does not emit selectionChanged: the guard makes the slot return at once, so only the button text
// follows.
void ModalityFilterButton::setSelectedModalities(const QStringList& modalities)
{
    m_updating = true;
    m_list->item(0)->setCheckState(modalities.isEmpty() ? Qt::Checked : Qt::Unchecked);
    for (int i = 1; i < m_list->count(); ++i) {
        QListWidgetItem* row = m_list->item(i);
        row->setCheckState(!modalities.isEmpty() && modalities.contains(row->text()) ? Qt::Checked : Qt::Unchecked);
    }
    m_updating = false;
    updateButtonText();
}

void ModalityFilterButton::onItemChanged(QListWidgetItem* item)
{
    if (m_updating)
        return;
    // The setCheckState calls below raise itemChanged again; without the guard the slot would
    // re-enter itself and emit more than once.
    m_updating = true;
    if (isAnyRow(item)) {
        if (item->checkState() == Qt::Checked) {
            for (int i = 1; i < m_list->count(); ++i)
                m_list->item(i)->setCheckState(Qt::Unchecked);
        }
    } else if (item->checkState() == Qt::Checked) {
        m_list->item(0)->setCheckState(Qt::Unchecked);
    } else if (item->checkState() == Qt::Unchecked && selectedModalities().isEmpty()) {
        // With CT and MR ticked, unticking CT changes nothing here; unticking MR as well empties
        // the selection and ticks "any" again.
        m_list->item(0)->setCheckState(Qt::Checked);
    }
    m_updating = false;
    updateButtonText();
    // Sent last, so that listeners read a settled selection.
    emit selectionChanged();
}

void ModalityFilterButton::updateButtonText()
{
    const QStringList codes = selectedModalities();
    if (codes.isEmpty())
        setText(QStringLiteral("Любая модальность"));
    else if (codes.size() <= 3)
        setText(codes.join(QStringLiteral(", ")));
    else
        setText(QStringLiteral("Модальностей: %1").arg(codes.size()));
}
