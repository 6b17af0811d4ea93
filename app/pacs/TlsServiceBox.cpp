/*
 * Edits one TLS port's settings and converts them to and from pacs::TlsService. setService fills
 * the fields, service reads them back, and accept builds on service to check the entries before
 * they are saved. The typed password goes only to tlsfields::acceptKey and is not part of the
 * returned value.
 */
#include "pacs/TlsServiceBox.h"

#include "pacs/tlsfields.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

TlsServiceBox::TlsServiceBox(const QString& title, QWidget* parent)
    : QGroupBox(title, parent)
{
    setCheckable(true);
    setChecked(false);
    auto* form = new QFormLayout(this);
    m_port = new QSpinBox(this);
    m_port->setRange(1, 65535);
    m_port->setValue(2762);
    form->addRow(QStringLiteral("TLS-порт:"), m_port);
    m_certificate = tlsfields::addFileRow(form, QStringLiteral("Сертификат:"), this);
    m_key = tlsfields::addFileRow(form, QStringLiteral("Закрытый ключ:"), this);
    m_password = tlsfields::addPasswordRow(form, this);
    m_clientCa = tlsfields::addFileRow(form, QStringLiteral("ЦС клиентов (необязательно):"), this);
    m_clientCa->setPlaceholderText(QStringLiteral("пусто = сертификат клиента не требуется"));
}

void TlsServiceBox::setService(const pacs::TlsService& service)
{
    setChecked(service.enabled());
    // A disabled service leaves the port box alone: its range starts at 1, so it could not show
    // the 0 that service() writes for "off".
    if (service.enabled())
        m_port->setValue(service.port);
    m_certificate->setText(service.certificate);
    m_key->setText(service.privateKey);
    m_clientCa->setText(service.clientCa);
}

pacs::TlsService TlsServiceBox::service() const
{
    pacs::TlsService s;
    s.port = isChecked() ? m_port->value() : 0;
    s.certificate = m_certificate->text().trimmed();
    s.privateKey = m_key->text().trimmed();
    s.clientCa = m_clientCa->text().trimmed();
    return s;
}

bool TlsServiceBox::accept(QString* error) const
{
    const pacs::TlsService s = service();
    // With the group unchecked, half-filled certificate or key fields do not block saving.
    if (!s.enabled())
        return true;
    if (s.certificate.isEmpty()) {
        *error = QStringLiteral("Для TLS-порта %1 не выбран сертификат").arg(s.port);
        return false;
    }
    *error = tlsfields::acceptKey(s.privateKey, m_password->text());
    // acceptKey answers with an empty string on success, so the error text doubles as the result.
    return error->isEmpty();
}
