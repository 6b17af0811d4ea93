/*
 * Edits the TLS settings of one node: the constructor fills the fields from a pacs::TlsNode, and
 * tls() builds a new one from what they hold now. The structure passed in is not changed, so the
 * caller has to read tls() after the dialog was accepted. OK passes through onAccept, which closes
 * the dialog only when the entries pass its checks.
 */
#include "pacs/TlsNodeDialog.h"

#include "pacs/tlsfields.h"
#include "widgets/plaintext.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TlsNodeDialog::TlsNodeDialog(const QString& nodeName, const pacs::TlsNode& tls, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("TLS: %1").arg(nodeName));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_enabled = new QCheckBox(QStringLiteral("TLS"), this);
    m_enabled->setChecked(tls.enabled);
    form->addRow(m_enabled);
    m_trusted = tlsfields::addFileRow(form, QStringLiteral("Сертификат ЦС или узла:"), this);
    m_trusted->setText(tls.trustedCertificate);
    m_certificate = tlsfields::addFileRow(form, QStringLiteral("Свой сертификат (необязательно):"), this);
    m_certificate->setText(tls.certificate);
    m_key = tlsfields::addFileRow(form, QStringLiteral("Свой закрытый ключ:"), this);
    m_key->setText(tls.privateKey);
    // The password has no place in what tls() returns; onAccept hands it to acceptKey together
    // with the key's path.
    m_password = tlsfields::addPasswordRow(form, this);
    layout->addLayout(form);
    auto* hint = new QLabel(QStringLiteral("Сертификат узла проверяется по выбранному файлу (цепочка и срок действия) "
                                           "и должен быть выдан на имя или адрес узла; если выбран сам сертификат "
                                           "узла, он закреплён и имя не проверяется. Если проверка не пройдена, "
                                           "соединение не устанавливается — без перехода на незащищённое."),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    // Connected to onAccept and not to accept, since a direct connection would close the dialog
    // unchecked.
    connect(buttons, &QDialogButtonBox::accepted, this, &TlsNodeDialog::onAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

pacs::TlsNode TlsNodeDialog::tls() const
{
    pacs::TlsNode t;
    t.enabled = m_enabled->isChecked();
    // Paths are trimmed, so a field holding only spaces counts as empty in onAccept.
    t.trustedCertificate = m_trusted->text().trimmed();
    t.certificate = m_certificate->text().trimmed();
    t.privateKey = m_key->text().trimmed();
    return t;
}

void TlsNodeDialog::onAccept()
{
    // Checks the same trimmed values the caller will get.
    const pacs::TlsNode t = tls();
    QString error;
    // With TLS off nothing is checked, so unfinished entries do not keep the dialog from closing.
    // The node's own certificate is optional, and its key is tested only when one is given.
    if (t.enabled && t.trustedCertificate.isEmpty())
        error = QStringLiteral("Выберите сертификат центра сертификации или самого узла");
    else if (t.enabled && !t.certificate.isEmpty())
        error = tlsfields::acceptKey(t.privateKey, m_password->text());
    // After the warning the dialog stays open with its entries, so they can be corrected.
    if (!error.isEmpty()) {
        plaintext::warning(this, windowTitle(), error);
        return;
    }
    accept();
}
