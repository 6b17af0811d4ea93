#pragma once

#include "pacs/Config.h"

#include <QGroupBox>

class QLineEdit;
class QSpinBox;

// A TLS port of ours in a checkable group (off by default): the port, our certificate and key,
// the CA whose client certificates are required (optional), and the key's password, which is
// kept in memory for the session only and never saved.
class TlsServiceBox : public QGroupBox {
    Q_OBJECT
public:
    TlsServiceBox(const QString& title, QWidget* parent = nullptr);

    void setService(const pacs::TlsService& service);
    pacs::TlsService service() const;

    // Checks what is entered before it is saved: a key others can read is refused, an encrypted
    // one needs its password (which the session then remembers). False with the reason.
    bool accept(QString* error) const;

private:
    QSpinBox* m_port;
    QLineEdit* m_certificate;
    QLineEdit* m_key;
    QLineEdit* m_password;
    QLineEdit* m_clientCa;
};
