#pragma once

#include <QDialog>

#include <functional>

class QLineEdit;

// A short annotation text, typed or picked from the quick labels.
class CommentInputDialog : public QDialog {
    Q_OBJECT
public:
    // Opens the dialog window-modal and returns at once (no nested event loop): `done` gets the
    // trimmed text when the dialog is accepted with one that is not blank, and only while
    // `context` exists. The dialog deletes itself once closed.
    static CommentInputDialog* ask(QWidget* parent, const QString& title, const QString& initialText,
                                   QObject* context, std::function<void(const QString&)> done);

    CommentInputDialog(QWidget* parent, const QString& title, const QString& initialText);
    ~CommentInputDialog() override;

    // What is typed or picked, trimmed.
    QString text() const;

private:
    QLineEdit* m_edit = nullptr;
};
