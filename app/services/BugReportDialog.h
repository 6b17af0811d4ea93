#pragma once
// "Сообщить об ошибке": a description sent to the vendor's report endpoint (optionally with the
// recent, scrubbed log lines), handed to the mail client, or copied to the clipboard.

#include <QDialog>
#include <QUrl>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class BugReportDialog : public QDialog {
    Q_OBJECT
public:
    explicit BugReportDialog(QWidget* parent = nullptr);

    QString buildReportText() const;
    // The mailto: address sendByMail hands over; never carries log lines.
    QUrl buildMailUrl() const;

public slots:
    void copyToClipboard();
    void sendToDeveloper();
    void sendByMail();

private:
    bool descriptionMissing();
    QPlainTextEdit* m_description = nullptr;
    QLineEdit* m_email = nullptr;
    QCheckBox* m_attachLog = nullptr;
    QPushButton* m_sendButton = nullptr;
};
