#pragma once
// The editable report draft window: copy to the clipboard, save as a UTF-8 text file with a
// byte-order mark, print. Non-modal; deletes itself when closed; nothing is stored.

#include <QDialog>

class QPlainTextEdit;
class QPrinter;
class QPushButton;

class ReportDraftDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReportDraftDialog(const QString& text, QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return edit; }

    // Writes the editor's text to path (BOM + UTF-8) as one complete file; on failure the old file
    // stays as it was and *error holds the reason.
    bool saveTo(const QString& path, QString* error) const;
    void printOn(QPrinter* printer) const;

private:
    void onCopy();
    void onSave();
    void onPrint();

    QPlainTextEdit* edit = nullptr;
    QPushButton* copyButton = nullptr;
};
