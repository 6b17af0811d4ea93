#include "pacs/MiniPacsDialog.h"

#include "pacs/MiniPacsService.h"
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
    , service_(service)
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
    enableBox_ = new QCheckBox(QStringLiteral("Включить сервер"));
    enableBox_->setChecked(settings.enabled);
    form->addRow(enableBox_);
    aeTitleEdit_ = new QLineEdit(settings.aeTitle);
    aeTitleEdit_->setMaxLength(16);
    aeTitleEdit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9_\\-]{1,16}")), aeTitleEdit_));
    form->addRow(QStringLiteral("AE-заголовок сервера:"), aeTitleEdit_);
    portBox_ = new QSpinBox;
    portBox_->setRange(1, 65535);
    portBox_->setValue(settings.port);
    form->addRow(QStringLiteral("Порт:"), portBox_);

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
    statusLabel_ = new QLabel;
    row->addWidget(apply);
    row->addWidget(statusLabel_, 1);
    layout->addLayout(row);

    layout->addWidget(new QLabel(QStringLiteral("Журнал:")));
    logView_ = new QPlainTextEdit;
    logView_->setReadOnly(true);
    logView_->setPlainText(service_->logLines().join(QLatin1Char('\n')));
    layout->addWidget(logView_, 1);

    auto* close = new QPushButton(QStringLiteral("Закрыть"));
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(close);
    layout->addLayout(closeRow);

    connect(apply, &QPushButton::clicked, this, &MiniPacsDialog::onApplyClicked);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(service_, &MiniPacsService::logAppended, logView_, &QPlainTextEdit::appendPlainText);
    connect(service_, &MiniPacsService::runningChanged, this, &MiniPacsDialog::updateStatus);
    updateStatus();
}

void MiniPacsDialog::onApplyClicked()
{
    MiniPacsService::Settings settings;
    settings.enabled = enableBox_->isChecked();
    settings.aeTitle = aeTitleEdit_->text().trimmed();
    if (settings.aeTitle.isEmpty())
        settings.aeTitle = QStringLiteral("KAVRILON");
    settings.port = portBox_->value();
    if (settings.enabled && pacs::loadConfig().localPort == settings.port) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Этот порт уже используется для приёма файлов при скачивании с PACS (см. "
                                            "«Настройки PACS»). Выберите другой порт для сервера."),
                             QMessageBox::Ok);
        return;
    }
    MiniPacsService::saveSettings(settings);
    service_->restartFromSettings();
    updateStatus();
}

void MiniPacsDialog::updateStatus()
{
    // Running means listening: a start whose port or archive failed shows stopped, and the
    // reason is in the log below.
    if (service_->isRunning()) {
        statusLabel_->setText(QStringLiteral("● Сервер работает"));
        statusLabel_->setStyleSheet(QStringLiteral("color:#4caf6a;"));
    } else {
        statusLabel_->setText(QStringLiteral("○ Сервер остановлен"));
        statusLabel_->setStyleSheet(QStringLiteral("color:#999;"));
    }
}
