#pragma once

#include <QDialog>
#include <optional>

class QLineEdit;

// A short annotation text, typed or picked from the quick labels.
class CommentInputDialog : public QDialog {
    Q_OBJECT
public:
    // The trimmed text, or no value when cancelled or left blank.
    static std::optional<QString> getComment(QWidget* parent, const QString& title, const QString& initialText);

    CommentInputDialog(QWidget* parent, const QString& title, const QString& initialText);
    ~CommentInputDialog() override;

private:
    QLineEdit* m_edit = nullptr;
};
