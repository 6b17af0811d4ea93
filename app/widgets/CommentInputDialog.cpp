/*
 * Builds a modal dialog around one line edit, which the quick-label buttons fill as well, so typed
 * and picked texts both leave through text(). ask() creates the dialog, connects its handler and
 * only then opens it, so the field is read at the moment of acceptance.
 */
#include "widgets/CommentInputDialog.h"

#include "widgets/ConstantLists.h"
#include "widgets/windowsize.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CommentInputDialog::CommentInputDialog(QWidget* parent, const QString& title, const QString& initialText)
    : QDialog(parent)
{
    setWindowTitle(title);
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    m_edit = new QLineEdit(initialText, this);
    m_edit->setPlaceholderText(QStringLiteral("Комментарий"));
    m_edit->selectAll();
    layout->addWidget(m_edit);

    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    for (int i = 0; i < kQuickCommentLabels.size(); ++i) {
        // The handler outlives this loop turn, so it captures a copy of the label by value.
        const QString label = kQuickCommentLabels[i];
        auto* button = new QPushButton(label, this);
        // Picking replaces the text and leaves it selected, so typing replaces it again.
        connect(button, &QPushButton::clicked, this, [this, label] {
            m_edit->setText(label);
            m_edit->setFocus();
            m_edit->selectAll();
        });
        // Four buttons to a row: label 5 lands in row 1, column 1.
        grid->addWidget(button, i / 4, i % 4);
    }
    layout->addLayout(grid);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setDefault(true);
    layout->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_edit, &QLineEdit::returnPressed, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setMinimumWidth(360);
    windowsize::keepWithinScreen(this);
    m_edit->setFocus(Qt::OtherFocusReason);
}

CommentInputDialog::~CommentInputDialog() = default;

QString CommentInputDialog::text() const
{
    return m_edit->text().trimmed();
}

CommentInputDialog* CommentInputDialog::ask(QWidget* parent, const QString& title, const QString& initialText,
                                            QObject* context, std::function<void(const QString&)> done)
{
    auto* dialog = new CommentInputDialog(parent, title, initialText);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is the sender here, so the captured pointer is valid whenever the handler runs. A
    // text of spaces only trims to empty: the dialog still closes, but done is not called.
    connect(dialog, &QDialog::accepted, context, [dialog, done = std::move(done)] {
        const QString text = dialog->text();
        if (!text.isEmpty())
            done(text);
    });
    dialog->open();
    return dialog;
}
