/*
 * Lets the user reassign the shortcuts listed in hotkeys::registry(). The constructor makes one
 * table row for each entry and remembers its id with its key editor in m_editors; reset and save
 * walk that list and never read the table. Typed keys reach the hotkeys store only through save,
 * while a reset changes the store at once.
 */
#include "HotkeySettingsDialog.h"

#include "hotkeys.h"
#include "widgets/windowsize.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequenceEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

HotkeySettingsDialog::HotkeySettingsDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Горячие клавиши"));
    windowsize::resizeWithinScreen(this, 520, 420);
    auto* layout = new QVBoxLayout(this);

    const QList<hotkeys::Entry>& entries = hotkeys::registry();
    auto* table = new QTableWidget(int(entries.size()), 2, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Действие"), QStringLiteral("Клавиша")});
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int row = 0; row < entries.size(); ++row) {
        const hotkeys::Entry& e = entries[row];
        table->setItem(row, 0, new QTableWidgetItem(e.label));
        // Starts from the shortcut in force, which is the user's own one if it was set. The table
        // owns the editor, so the pointers in m_editors live as long as the table keeps its cell
        // widgets.
        auto* editor = new QKeySequenceEdit(hotkeys::shortcutFor(e.id), table);
        // One key combination per action: a second one typed within the recording time
        // replaces the first instead of making a chord.
        connect(editor, &QKeySequenceEdit::keySequenceChanged, editor, [editor](const QKeySequence& seq) {
            // Typing Ctrl+K and then Ctrl+L gives a sequence of two, of which the last, seq[1], is
            // kept: Ctrl+L. The blocker stops this replacement from signalling back into the
            // handler.
            if (seq.count() > 1) {
                const QSignalBlocker block(editor);
                editor->setKeySequence(QKeySequence(seq[seq.count() - 1]));
            }
        });
        table->setCellWidget(row, 1, editor);
        m_editors.append({e.id, editor});
    }
    layout->addWidget(table);

    auto* buttons = new QHBoxLayout;
    auto* resetButton = new QPushButton(QStringLiteral("Сбросить всё к умолчаниям"), this);
    auto* saveButton = new QPushButton(QStringLiteral("Сохранить"), this);
    auto* cancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    saveButton->setDefault(true);
    buttons->addWidget(resetButton);
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    connect(resetButton, &QPushButton::clicked, this, &HotkeySettingsDialog::resetAll);
    connect(saveButton, &QPushButton::clicked, this, &HotkeySettingsDialog::save);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The override must be dropped before shortcutFor is asked, or the editor would show the old keys
// again. Cancelling afterwards does not bring the overrides back.
void HotkeySettingsDialog::resetAll()
{
    // The stored overrides go at once, whatever the user does next.
    for (const auto& [id, editor] : m_editors) {
        hotkeys::resetToDefault(id);
        editor->setKeySequence(hotkeys::shortcutFor(id));
    }
}

// Hands over every row, changed or not; an editor that was cleared passes an empty sequence.
void HotkeySettingsDialog::save()
{
    for (const auto& [id, editor] : m_editors)
        hotkeys::setCustomShortcut(id, editor->keySequence());
    QMessageBox::information(this, QStringLiteral("Горячие клавиши"),
                             QStringLiteral("Сохранено. Изменения применятся к новым открываемым окнам — уже "
                                            "открытые окна нужно закрыть и открыть заново."));
    accept();
}
