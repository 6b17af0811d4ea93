/*
 * Shows the settings, state and log of the built-in DICOM server and applies changes to it. The
 * fields start from the saved settings, while the status and log come from the running service and
 * follow its signals. Apply collects the fields, checks for port conflicts, saves, and then has
 * the service restart from what was saved. The dialog does not own the service, which must outlive
 * it.
 */
#include "pacs/MiniPacsDialog.h"

#include "pacs/MiniPacsService.h"
#include "pacs/TlsServiceBox.h"
#include "widgets/plaintext.h"
#include "pacs/pacs.h"
#include "widgets/windowsize.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

MiniPacsDialog::MiniPacsDialog(MiniPacsService* service, QWidget* parent)
    : QDialog(parent)
    , m_service(service)
{
    setWindowTitle(QStringLiteral("Kavrilon-dcm как PACS-сервер"));
    windowsize::resizeWithinScreen(this, 640, 560);
    const MiniPacsService::Settings settings = MiniPacsService::loadSettings();

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral(
        "Другие станции и аппараты в сети смогут присылать снимки в Kavrilon-dcm (C-STORE), искать исследования в его "
        "архиве (C-FIND) и забирать их (C-MOVE). Принятые снимки сразу появляются в локальном архиве."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    m_enableBox = new QCheckBox(QStringLiteral("Включить сервер"));
    m_enableBox->setChecked(settings.enabled);
    form->addRow(m_enableBox);
    m_aeTitleEdit = new QLineEdit(settings.aeTitle);
    m_aeTitleEdit->setMaxLength(16);
    // DICOM limits an AE title to 16 characters. The validator blocks other characters while
    // typing but lets the field be emptied, which onApplyClicked handles.
    m_aeTitleEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9_\\-]{1,16}")), m_aeTitleEdit));
    form->addRow(QStringLiteral("AE-заголовок сервера:"), m_aeTitleEdit);
    m_portBox = new QSpinBox;
    m_portBox->setRange(1, 65535);
    m_portBox->setValue(settings.port);
    form->addRow(QStringLiteral("Порт:"), m_portBox);

    QStringList addresses;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            addresses << address.toString();
    }
    auto* addressLabel = new QLabel(
        QStringLiteral("%1 (имя компьютера: %2)")
            .arg(addresses.isEmpty() ? QStringLiteral("не найдено") : addresses.join(QStringLiteral(", ")),
                 QHostInfo::localHostName()));
    addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addressLabel->setWordWrap(true);
    form->addRow(QStringLiteral("IP этого компьютера:"), addressLabel);
    layout->addLayout(form);
    m_tlsBox = new TlsServiceBox(QStringLiteral("Порт DICOM TLS"), this);
    m_tlsBox->setService(settings.tls);
    layout->addWidget(m_tlsBox);

    // The firewall is named for the system the program runs on.
#ifdef Q_OS_WIN
    const QString firewall = QStringLiteral("брандмауэре Windows");
#else
    const QString firewall = QStringLiteral("брандмауэре системы");
#endif
    auto* hint = new QLabel(QStringLiteral(
        "Чтобы станция могла забирать исследования (C-MOVE), добавьте её в «Настройки PACS» (IP, порт, AE-заголовок) — "
        "Kavrilon-dcm отправляет снимки только известным узлам. Не забудьте разрешить входящий порт в %1. "
        "Порт должен отличаться от «Принимающего порта» в настройках PACS.").arg(firewall));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#999; font-size:11px;"));
    layout->addWidget(hint);

    auto* row = new QHBoxLayout;
    auto* apply = new QPushButton(QStringLiteral("Применить"));
    m_statusLabel = new QLabel;
    row->addWidget(apply);
    row->addWidget(m_statusLabel, 1);
    layout->addLayout(row);

    layout->addWidget(new QLabel(QStringLiteral("Журнал:")));
    m_logView = new QPlainTextEdit;
    m_logView->setReadOnly(true);
    // Shows what was logged before the dialog opened; later lines are appended through the
    // logAppended connection below.
    m_logView->setPlainText(m_service->logLines().join(QLatin1Char('\n')));
    layout->addWidget(m_logView, 1);

    auto* close = new QPushButton(QStringLiteral("Закрыть"));
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(close);
    layout->addLayout(closeRow);

    connect(apply, &QPushButton::clicked, this, &MiniPacsDialog::onApplyClicked);
    // Closing does not save: edits made since the last Apply are dropped.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_service, &MiniPacsService::logAppended, m_logView, &QPlainTextEdit::appendPlainText);
    connect(m_service, &MiniPacsService::runningChanged, this, &MiniPacsDialog::updateStatus);
    // The signal reports changes only, so the state at opening has to be read once here.
    updateStatus();
}

// All checks come before saving, so a refused Apply leaves both the stored settings and the
// running server as they were. The checks apply only when the server is to be enabled, so
// conflicting ports do not stop the user from switching it off.
void MiniPacsDialog::onApplyClicked()
{
    MiniPacsService::Settings settings;
    settings.enabled = m_enableBox->isChecked();
    settings.aeTitle = m_aeTitleEdit->text().trimmed();
    // An empty title is replaced by a default instead of being refused; the field itself stays
    // empty.
    if (settings.aeTitle.isEmpty())
        settings.aeTitle = QStringLiteral("KAVRILON");
    settings.port = m_portBox->value();
    settings.tls = m_tlsBox->service();
    QString tlsError;
    if (settings.enabled && !m_tlsBox->accept(&tlsError)) {
        plaintext::warning(this, windowTitle(), tlsError);
        return;
    }
    // Two listeners cannot share one port: with 11112 in both fields the second could not start.
    // With TLS off its port number does not matter.
    if (settings.enabled && settings.tls.enabled() && settings.tls.port == settings.port) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("TLS-порт должен отличаться от обычного порта сервера."),
                             QMessageBox::Ok);
        return;
    }
    // The PACS configuration is loaded anew on each Apply, so a receiving port changed while this
    // dialog is open is taken into account.
    if (settings.enabled && pacs::loadConfig().localPort == settings.port) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Этот порт уже используется для приёма файлов при скачивании с PACS (см. "
                                            "«Настройки PACS»). Выберите другой порт для сервера."),
                             QMessageBox::Ok);
        return;
    }
    // Must precede the restart, which takes no arguments and works from the stored settings.
    MiniPacsService::saveSettings(settings);
    m_service->restartFromSettings();
    // Called directly as well, so the label is right even if the restart ends in the same state
    // and no change is signalled.
    updateStatus();
}

void MiniPacsDialog::updateStatus()
{
    // Running means listening: a start whose port or archive failed shows stopped, and the
    // reason is in the log below.
    if (m_service->isRunning()) {
        m_statusLabel->setText(QStringLiteral("● Сервер работает"));
        m_statusLabel->setStyleSheet(QStringLiteral("color:#4caf6a;"));
    } else {
        m_statusLabel->setText(QStringLiteral("○ Сервер остановлен"));
        m_statusLabel->setStyleSheet(QStringLiteral("color:#999;"));
    }
}
