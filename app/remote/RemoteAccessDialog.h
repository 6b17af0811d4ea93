#pragma once
// The host's remote-access window: installs the relay on the user's server, shows and copies
// the connection code, turns hosting on and off, names this node and deletes the local setup.

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class RemoteAccessProvisioner;
class RemoteAccessServer;

class RemoteAccessDialog : public QDialog {
    Q_OBJECT
public:
    // The hosting service whose state the dialog shows and drives (none in tests of the set-up).
    explicit RemoteAccessDialog(RemoteAccessServer* server = nullptr, QWidget* parent = nullptr);

private slots:
    void onConfigureClicked();
    void onStepStarted(const QString& description);
    void onFinished(bool ok, const QString& errorMessage, const QString& host, int port, const QString& token,
                    const QString& certFingerprint);
    void onHostingToggled(bool enabled);
    void onDeleteConfigClicked();
    void onHostIdEditingFinished();
    void copyConnectionCode();
    void onHostKeyConfirmationNeeded(const QString& host, int port, const QString& fingerprint);

private:
    QPointer<RemoteAccessServer> m_server;
    void loadState();
    void refreshStatus();
    void deleteConfirmed();
    void showBox(int icon, const QString& title, const QString& text);
    RemoteAccessServer* hostServer() const;

    QLabel* statusLabel;
    QCheckBox* hostingCheck;
    QPushButton* copyButton;
    QPushButton* deleteButton;
    QLineEdit* hostIdEdit;
    QLineEdit* addressEdit;
    QSpinBox* sshPortSpin;
    QLineEdit* loginEdit;
    QLineEdit* passwordEdit;
    QSpinBox* servicePortSpin;
    QPushButton* configureButton;
    QProgressBar* busyBar;
    QPlainTextEdit* logView;
    RemoteAccessProvisioner* provisioner;
};
