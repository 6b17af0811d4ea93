#pragma once

#include <QDialog>

class MiniPacsService;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class TlsServiceBox;

// Switches the mini PACS on or off, sets its AE title and port, shows whether it listens and
// follows its log. Applying saves the settings and restarts the service at once.
class MiniPacsDialog : public QDialog {
    Q_OBJECT
public:
    MiniPacsDialog(MiniPacsService* service, QWidget* parent = nullptr);

    void onApplyClicked();
    void updateStatus();

private:
    MiniPacsService* m_service;
    QCheckBox* m_enableBox;
    QLineEdit* m_aeTitleEdit;
    QSpinBox* m_portBox;
    TlsServiceBox* m_tlsBox = nullptr;
    QLabel* m_statusLabel;
    QPlainTextEdit* m_logView;
};
