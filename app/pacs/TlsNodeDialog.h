#pragma once

#include "pacs/ServerEntry.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

// DICOM over TLS to one DIMSE node: on or off, the certificate its own is checked against (its
// CA, or its own certificate to pin), and ours with its key when the node asks for one. The key's
// password is kept for the session only.
class TlsNodeDialog : public QDialog {
    Q_OBJECT
public:
    TlsNodeDialog(const QString& nodeName, const pacs::TlsNode& tls, QWidget* parent = nullptr);

    pacs::TlsNode tls() const;

private:
    void onAccept();

    QCheckBox* m_enabled;
    QLineEdit* m_trusted;
    QLineEdit* m_certificate;
    QLineEdit* m_key;
    QLineEdit* m_password;
};
