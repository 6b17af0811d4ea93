/*
 * Shows a draft text in an editable box and passes on what the editor holds at that moment.
 * Copying, saving and printing each take the text afresh from the editor, so the user's latest
 * edits are included and no second copy has to be kept in step. The save and print buttons first
 * ask for a target, then hand over to saveTo and printOn, which show no dialogs and can be called
 * without the buttons.
 */
#include "output/ReportDraftDialog.h"

#include "output/safewrite.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

ReportDraftDialog::ReportDraftDialog(const QString& text, QWidget* parent) : QDialog(parent)
{
    // Closing the window deletes it, so it must be created with new, and a pointer kept elsewhere
    // is stale after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Черновик протокола"));
    windowsize::resizeWithinScreen(this, 760, 760);
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral("Измерения и результаты открытых окон анализа сведены в текст. Допишите "
                                           "описание и заключение — это только заготовка, проверьте каждое значение."));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    edit = new QPlainTextEdit;
    QFont font = edit->font();
    font.setPointSizeF(font.pointSizeF() + 1.0);
    edit->setFont(font);
    // Set as plain text, so characters such as < or & in the draft are shown literally and not
    // read as markup.
    edit->setPlainText(text);
    layout->addWidget(edit, 1);

    auto* buttons = new QHBoxLayout;
    copyButton = new QPushButton(QStringLiteral("Скопировать"));
    auto* save = new QPushButton(QStringLiteral("Сохранить…"));
    auto* print = new QPushButton(QStringLiteral("Печать…"));
    auto* close = new QPushButton(QStringLiteral("Закрыть"));
    buttons->addWidget(copyButton);
    buttons->addWidget(save);
    buttons->addWidget(print);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(copyButton, &QPushButton::clicked, this, &ReportDraftDialog::onCopy);
    connect(save, &QPushButton::clicked, this, &ReportDraftDialog::onSave);
    connect(print, &QPushButton::clicked, this, &ReportDraftDialog::onPrint);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

void ReportDraftDialog::onCopy()
{
    // Names the ordinary clipboard, the one a paste command reads, as opposed to the mouse
    // selection that X11 keeps separately.
    QApplication::clipboard()->setText(edit->toPlainText(), QClipboard::Clipboard);
    copyButton->setText(QStringLiteral("Скопировано"));
}

bool ReportDraftDialog::saveTo(const QString& path, QString* error) const
{
    // The length 3 is the size of the byte-order mark. The mark goes in front of the encoded text,
    // so even an empty editor gives a three-byte file.
    const QByteArray bytes = QByteArray("\xEF\xBB\xBF", 3) + edit->toPlainText().toUtf8();
    return safewrite::writeFile(path, bytes, error);
}

void ReportDraftDialog::onSave()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить черновик"),
                                                      QDir::home().filePath(QStringLiteral("protocol.txt")),
                                                      QStringLiteral("Текст (*.txt)"));
    // An empty path means the file dialog was cancelled, which is no error and gets no message.
    if (path.isEmpty())
        return;
    QString reason;
    // Both values go in through one arg call: a path that itself contains "%2" is then not
    // mistaken for the place of the reason.
    if (!saveTo(path, &reason))
        plaintext::warning(this, windowTitle(), QStringLiteral("Не удалось сохранить %1\n\n%2").arg(path, reason));
}

void ReportDraftDialog::printOn(QPrinter* printer) const
{
    // A temporary document lays the text out for the printer's pages; the editor and its screen
    // font are left untouched.
    QTextDocument document;
    document.setDefaultFont(QFont(QStringLiteral("Arial"), 11));
    document.setPlainText(edit->toPlainText());
    document.print(printer);
}

void ReportDraftDialog::onPrint()
{
    // Declared before the dialog, which holds a pointer to it and writes the user's choices into
    // it; printOn then uses the same object.
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        printOn(&printer);
}
