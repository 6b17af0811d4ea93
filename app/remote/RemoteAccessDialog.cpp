/*
 * Sets up a workstation as the receiving end of remote access: it runs the relay installation over
 * SSH, switches hosting on and off, and hands out the connection code. The settings store behind
 * remotesettings is the shared state; handlers write a change there first and then load it again,
 * so the status text, the copied code and the arguments of the server start come from what was
 * really saved. The provisioner reports back through signals, and a successful run leads through
 * saving the connection to a restart of hosting. Message boxes are opened without blocking, so
 * answers arrive in handlers rather than as return values.
 */
#include "remote/RemoteAccessDialog.h"
#include "remote/RemoteAccessProvisioner.h"
#include "remote/RemoteAccessServer.h"
#include "remote/remotesettings.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
const QString kTitle = QStringLiteral("Удалённый доступ");
}

// Order matters at the end: widgets are built, their signals connected, and only then does
// loadState fill them, relying on its own signal blocker to keep the hosting handler quiet. The
// server may be null; each use goes through hostServer and checks for it.
RemoteAccessDialog::RemoteAccessDialog(RemoteAccessServer* server, QWidget* parent)
    : QDialog(parent)
    , m_server(server)
{
    setWindowTitle(kTitle);
    windowsize::resizeWithinScreen(this, 520, 480);
    auto* layout = new QVBoxLayout(this);

    statusLabel = new QLabel(this);
    statusLabel->setTextFormat(Qt::PlainText); // the relay's and viewers' texts
    statusLabel->setWordWrap(true);
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(statusLabel);

    copyButton = new QPushButton(QStringLiteral("Скопировать код подключения"), this);
    copyButton->setToolTip(QStringLiteral(
        "Скопирует адрес/порт/токен/отпечаток сертификата/ключ доступа (и ID узла, если задан) в буфер обмена — "
        "вставьте это в диалог \"Подключиться к удалённому компьютеру\" на ДРУГОМ компьютере."));
    layout->addWidget(copyButton);
    deleteButton = new QPushButton(QStringLiteral("Удалить настройку удалённого доступа на этом компьютере"), this);
    deleteButton->setToolTip(QStringLiteral(
        "Выключает приём подключений и полностью стирает host/токен/отпечаток сертификата/ключ доступа, сохранённые "
        "НА ЭТОМ "
        "компьютере (сам relay-сервис на VPS не трогается и продолжает работать — удаляется только локальная "
        "настройка клиента этого сервиса). Используйте, если этот компьютер по ошибке тоже настроен на приём "
        "подключений — например, если один и тот же код подключения был введён на двух разных компьютерах: тогда "
        "оба пытаются ПРИНИМАТЬ подключения одним и тем же relay-id и могут мешать друг другу — приём должен быть "
        "включён только на ОДНОМ (рабочем) компьютере, остальные подключаются к нему через \"Remote PACS\"."));
    layout->addWidget(deleteButton);

    auto* intro = new QLabel(QStringLiteral(
        "Чтобы открывать исследования удалённо (из другой сети, без статического IP), разверните лёгкий служебный "
        "сервис на своей VPS — введите ниже её адрес и данные для входа по SSH. Дальше всё делается автоматически, "
        "пароль от VPS никуда не сохраняется и используется только для этой установки."), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    addressEdit = new QLineEdit(this);
    addressEdit->setPlaceholderText(QStringLiteral("например, 203.0.113.10"));
    form->addRow(QStringLiteral("Адрес VPS:"), addressEdit);
    sshPortSpin = new QSpinBox(this);
    sshPortSpin->setRange(1, 65535);
    sshPortSpin->setValue(22);
    form->addRow(QStringLiteral("SSH-порт:"), sshPortSpin);
    loginEdit = new QLineEdit(QStringLiteral("root"), this);
    form->addRow(QStringLiteral("Логин:"), loginEdit);
    passwordEdit = new QLineEdit(this);
    passwordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Пароль:"), passwordEdit);
    servicePortSpin = new QSpinBox(this);
    servicePortSpin->setRange(1, 65535);
    servicePortSpin->setValue(8443);
    servicePortSpin->setToolTip(QStringLiteral("Порт, на котором сервис будет слушать на самой VPS"));
    form->addRow(QStringLiteral("Порт сервиса:"), servicePortSpin);
    layout->addLayout(form);

    auto* idForm = new QFormLayout;
    hostIdEdit = new QLineEdit(this);
    hostIdEdit->setPlaceholderText(QStringLiteral("primary (по умолчанию)"));
    // The pattern must match the whole text, so "clinic-2" can be typed while a space or a dot is
    // refused. The star lets the field stay empty, which means no ID. The validator checks typing
    // only; text set by code, as in loadState, passes without it.
    hostIdEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9_-]*")), hostIdEdit));
    hostIdEdit->setToolTip(QStringLiteral(
        "Оставьте пустым, если на этой VPS/relay принимает подключения только ОДИН компьютер (обычный случай). Если "
        "вы используете ОДИН личный VPS для подключения к НЕСКОЛЬКИМ РАЗНЫМ компьютерам (например, к архивам разных "
        "клиник), задайте здесь на КАЖДОМ из них своё уникальное имя (латиница/цифры/дефис/подчёркивание) — иначе "
        "они будут мешать друг другу, пытаясь принимать подключения под одним и тем же именем. Это же имя нужно "
        "указать при подключении к ЭТОМУ компьютеру (см. \"Скопировать код подключения\")."));
    idForm->addRow(QStringLiteral("ID узла (если их несколько на одной VPS):"), hostIdEdit);
    layout->addLayout(idForm);

    configureButton = new QPushButton(QStringLiteral("Настроить сервер"), this);
    layout->addWidget(configureButton);
    hostingCheck = new QCheckBox(QStringLiteral("Принимать удалённые подключения"), this);
    hostingCheck->setToolTip(QStringLiteral(
        "Пока включено, эта программа постоянно ждёт подключения через relay — выключите, если сейчас не нужно, "
        "чтобы кто-то мог посмотреть исследования удалённо."));
    layout->addWidget(hostingCheck);
    busyBar = new QProgressBar(this);
    // An equal minimum and maximum make the bar a busy indicator without a percentage, since the
    // provisioner reports steps as text and no amount of progress.
    busyBar->setRange(0, 0);
    busyBar->hide();
    layout->addWidget(busyBar);
    logView = new QPlainTextEdit(this);
    logView->setReadOnly(true);
    // The log keeps the newest 500 blocks; adding the 501st drops the oldest, so server status
    // messages cannot make it grow without end while the dialog exists.
    logView->setMaximumBlockCount(500);
    logView->setPlaceholderText(QStringLiteral("Здесь появится ход установки…"));
    // The stretch factor gives spare height to the log when the window grows; the other rows keep
    // their natural size.
    layout->addWidget(logView, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so the button box announces it as rejected and not as
    // accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
    // Wrapped texts need more height at this width than the minimum size tells; without it the
    // number boxes are squeezed until their digits are cut.
    logView->setMinimumHeight(80);
    // The height is whatever the wrapped texts need at a width of 520, but at least 480: a need of
    // 610 gives 520 by 610, a need of 400 gives 520 by 480. This must follow the last layout
    // change to count every row.
    resize(520, qMax(480, layout->heightForWidth(520)));

    connect(copyButton, &QPushButton::clicked, this, &RemoteAccessDialog::copyConnectionCode);
    connect(deleteButton, &QPushButton::clicked, this, &RemoteAccessDialog::onDeleteConfigClicked);
    connect(configureButton, &QPushButton::clicked, this, &RemoteAccessDialog::onConfigureClicked);
    connect(hostingCheck, &QCheckBox::toggled, this, &RemoteAccessDialog::onHostingToggled);
    connect(hostIdEdit, &QLineEdit::editingFinished, this, &RemoteAccessDialog::onHostIdEditingFinished);

    loadState();
    provisioner = new RemoteAccessProvisioner(this);
    connect(provisioner, &RemoteAccessProvisioner::stepStarted, this, &RemoteAccessDialog::onStepStarted);
    connect(provisioner, &RemoteAccessProvisioner::finished, this, &RemoteAccessDialog::onFinished);
    connect(provisioner, &RemoteAccessProvisioner::hostKeyConfirmationNeeded, this,
            &RemoteAccessDialog::onHostKeyConfirmationNeeded);
    // Server status messages share the slot of the installation steps, so both land in the same
    // log in the order they arrive.
    if (RemoteAccessServer* server = hostServer())
        connect(server, &RemoteAccessServer::statusChanged, this, &RemoteAccessDialog::onStepStarted);
}

// Returns null when there is no server to talk to; callers test the result at the moment of use
// and do not keep it.
RemoteAccessServer* RemoteAccessDialog::hostServer() const
{
    return m_server.data();
}

// The icon is a QMessageBox::Icon value passed as an int. The call returns while the box is still
// on screen, so code after it must not assume that the user has read it. The box deletes itself on
// closing; otherwise each one would stay as a child until the dialog goes.
void RemoteAccessDialog::showBox(int icon, const QString& title, const QString& text)
{
    // Window-modal and non-blocking: no nested event loop while the host keeps serving.
    auto* box = new QMessageBox(QMessageBox::Icon(icon), title, text, QMessageBox::Ok, this);
    plaintext::makePlain(box); // the host's and the relay's texts
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Rebuilds the whole status text from the saved settings, so it has to be called after a change is
// stored, not before. An empty host stands for "not configured" here and in loadState.
void RemoteAccessDialog::refreshStatus()
{
    const remotesettings::Hosting h = remotesettings::load();
    if (h.host.isEmpty()) {
        statusLabel->setText(QStringLiteral("Удалённый доступ пока не настроен."));
        return;
    }
    QString text = QStringLiteral("Уже настроено: %1:%2. Повторная настройка ниже перезапишет текущую (например, "
                                  "после смены VPS или подозрения на компрометацию токена).")
                       .arg(h.host)
                       .arg(h.port);
    if (!h.hostId.isEmpty())
        text += QStringLiteral(" ID узла: «%1».").arg(h.hostId);
    // A missing key is reported ahead of the notice about a new code: without a key there is no
    // code to copy, so asking the user to pass one on would be pointless.
    if (h.accessKey.isEmpty())
        text += QStringLiteral("\n\nНе удалось создать и сохранить ключ доступа для сквозного шифрования — приём "
                               "подключений не запустится. Проверьте доступ к хранилищу секретов и откройте это окно "
                               "снова.");
    else if (h.newCodeNeeded)
        text += QStringLiteral("\n\nКлюч доступа для сквозного шифрования создан заново: прежние коды подключения "
                               "больше не действуют. Нажмите «Скопировать код подключения» и передайте новый код тем, кто "
                               "подключается к этому компьютеру.");
    statusLabel->setText(text);
    // The wrapped text needs more lines than the first status had; laid out again at once, or
    // the label keeps its one line and the rest is cut.
    layout()->activate();
}

// Brings the widgets in line with the saved settings, both at opening and after a deletion. It
// changes no settings and does not start or stop the server.
void RemoteAccessDialog::loadState()
{
    refreshStatus();
    const remotesettings::Hosting h = remotesettings::load();
    hostIdEdit->setText(h.hostId);
    const bool configured = !h.host.isEmpty();
    {
        // Without the blocker, setChecked would fire toggled and run onHostingToggled, so merely
        // opening the dialog could write the enabled flag and start the server again. The inner
        // braces end the blocking right after the box is set.
        const QSignalBlocker block(hostingCheck);
        // An enabled flag without a host shows as unticked, because there would be nothing to
        // connect to; the box is then disabled as well.
        hostingCheck->setChecked(h.enabled && configured);
    }
    hostingCheck->setEnabled(configured);
    copyButton->setEnabled(configured);
    deleteButton->setEnabled(configured);
}

void RemoteAccessDialog::copyConnectionCode()
{
    const remotesettings::Hosting h = remotesettings::load();
    // The other end needs the key to seal the tunnel, so a code without it would be useless. The
    // clipboard is left as it was.
    if (h.accessKey.isEmpty()) {
        showBox(QMessageBox::Warning, windowTitle(),
                QStringLiteral("Ключ доступа не сохранён — код подключения не готов. Проверьте доступ к хранилищу "
                               "секретов и откройте окно «Удалённый доступ» снова."));
        return;
    }
    // The last three values go in through a single arg call, which replaces them in one pass: a
    // percent sign followed by a digit inside the token is not mistaken for a placeholder. The ID
    // line is added only when an ID is set.
    QString text = QStringLiteral("Адрес: %1\nПорт: %2\nТокен: %3\nОтпечаток сертификата: %4\nКлюч доступа: %5")
                       .arg(h.host)
                       .arg(h.port)
                       .arg(h.token, h.certFingerprint, h.accessKey);
    if (!h.hostId.isEmpty())
        text += QStringLiteral("\nID узла: %1").arg(h.hostId);
    QApplication::clipboard()->setText(text);
    // Must come before refreshStatus, which loads the settings again and would otherwise show the
    // state from before the copy.
    remotesettings::markCodeCopied();
    refreshStatus();
    showBox(QMessageBox::Information, windowTitle(),
            QStringLiteral("Код подключения скопирован в буфер обмена. Он даёт полный доступ к исследованиям — "
                           "передавайте его так же осторожно, как пароль."));
}

void RemoteAccessDialog::onConfigureClicked()
{
    const QString address = addressEdit->text().trimmed();
    const QString login = loginEdit->text().trimmed();
    // Unlike the address and login, the password is not trimmed, since leading or trailing spaces
    // may belong to it.
    const QString password = passwordEdit->text();
    if (address.isEmpty() || login.isEmpty() || password.isEmpty()) {
        showBox(QMessageBox::Information, kTitle, QStringLiteral("Заполните адрес VPS, логин и пароль."));
        return;
    }
    logView->clear();
    busyBar->show();
    // Stays disabled until onFinished enables it again, on success and on failure alike, so a
    // second installation cannot be started from here while one is running.
    configureButton->setEnabled(false);
    provisioner->start(address, sshPortSpin->value(), login, password, servicePortSpin->value());
    // Emptied as soon as the run has been given the password, so it does not linger in the window.
    // A retry after a failure therefore needs it typed again.
    passwordEdit->clear();
}

void RemoteAccessDialog::onHostKeyConfirmationNeeded(const QString& host, int port, const QString& fingerprint)
{
    QString pairs;
    // Splits the fingerprint into pairs for comparing by eye: "a1b2c3" becomes "a1:b2:c3". The
    // first pair gets no colon in front; with an odd length the last group is a single character.
    for (int i = 0; i < fingerprint.size(); i += 2)
        pairs += (i ? QStringLiteral(":") : QString()) + fingerprint.mid(i, 2);
    onStepStarted(QStringLiteral("Ключ SSH-сервера %1:%2 (SHA-256): %3").arg(host).arg(port).arg(pairs));
    auto* box = new QMessageBox(QMessageBox::Question, kTitle,
                                QStringLiteral("Первое подключение к серверу %1:%2.\n\nОтпечаток ключа SSH-сервера "
                                               "(SHA-256):\n%3\n\nСверьте его с отпечатком, который показывает сам "
                                               "сервер. Продолжить и запомнить этот ключ?")
                                    .arg(host)
                                    .arg(port)
                                    .arg(pairs),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished comes for either button and also when the box is closed by other means, so the
    // provisioner gets an answer each time; anything but Yes counts as a refusal. The box may
    // still be read here because delete-on-close defers the deletion until control returns to the
    // event loop.
    connect(box, &QMessageBox::finished, this,
            [this, box](int) { provisioner->answerHostKey(box->clickedButton() == box->button(QMessageBox::Yes)); });
    box->open();
}

void RemoteAccessDialog::onStepStarted(const QString& description)
{
    logView->appendPlainText(description);
}

// Takes the result of an installation. A failed run, or credentials that could not be saved,
// returns before the server is touched, so hosting is not restarted with values that were never
// stored.
void RemoteAccessDialog::onFinished(bool ok, const QString& errorMessage, const QString& host, int port,
                                    const QString& token, const QString& certFingerprint)
{
    busyBar->hide();
    configureButton->setEnabled(true);
    if (!ok) {
        logView->appendPlainText(QStringLiteral("ОШИБКА: %1").arg(errorMessage));
        showBox(QMessageBox::Warning, kTitle, errorMessage);
        return;
    }
    logView->appendPlainText(QStringLiteral("Готово."));
    if (!remotesettings::saveConnection(host, port, token, certFingerprint)) {
        const QString text = QStringLiteral("Не удалось сохранить токен (%1) или ключ доступа в хранилище секретов")
                                 .arg(remotesettings::tokenFilePath());
        logView->appendPlainText(QStringLiteral("ОШИБКА: %1").arg(text));
        showBox(QMessageBox::Warning, kTitle, text);
        return;
    }
    refreshStatus();
    hostingCheck->setEnabled(true);
    copyButton->setEnabled(true);
    deleteButton->setEnabled(true);
    // A new setup replaces the old credentials everywhere: viewers that came in with the old
    // token are let go, and hosting restarts with the new values.
    if (RemoteAccessServer* server = hostServer())
        server->stopAndDisconnectAll();
    // setChecked emits toggled only when the state changes. With the box already ticked it would
    // do nothing and the server would stay stopped after the call above, so the handler is called
    // directly; otherwise ticking the box runs it.
    if (hostingCheck->isChecked())
        onHostingToggled(true);
    else
        hostingCheck->setChecked(true);
    showBox(QMessageBox::Information, kTitle,
            QStringLiteral("Сервис успешно установлен и запущен на %1:%2.\n\nПриём удалённых подключений включён. "
                           "Код для подключения с другого компьютера (host:port + токен + отпечаток сертификата + "
                           "ключ доступа) копирует кнопка «Скопировать код подключения» в этом окне. Прежние коды "
                           "подключения больше не действуют.")
                .arg(host)
                .arg(port));
}

// Also called directly by onFinished and onHostIdEditingFinished to start hosting with the current
// settings. Without a server it returns before the flag is stored.
void RemoteAccessDialog::onHostingToggled(bool enabled)
{
    RemoteAccessServer* server = hostServer();
    if (!server)
        return;
    remotesettings::setEnabled(enabled);
    const remotesettings::Hosting h = remotesettings::load();
    // Start takes all values from the freshly loaded settings, not from the widgets. Unticking
    // uses the plain stop; dropping connected viewers is requested explicitly only where the
    // credentials are replaced or deleted.
    if (enabled)
        server->start(h.host, h.port, h.token, h.accessKey, h.certFingerprint, h.hostId);
    else
        server->stop();
}

void RemoteAccessDialog::onHostIdEditingFinished()
{
    // Stored first, because onHostingToggled loads the settings again and passes the ID from there
    // to the server. When hosting is off, the new ID simply waits for the next start.
    remotesettings::setHostId(hostIdEdit->text());
    refreshStatus();
    if (remotesettings::load().enabled)
        onHostingToggled(true);
}

void RemoteAccessDialog::onDeleteConfigClicked()
{
    auto* box = new QMessageBox(
        QMessageBox::Question, windowTitle(),
        QStringLiteral("Выключить приём подключений и удалить сохранённую настройку удалённого доступа НА ЭТОМ "
                       "компьютере?\n\nСам сервис на VPS не удаляется и продолжает работать — удаляется только "
                       "локальная настройка клиента (host/токен/отпечаток сертификата/ключ доступа). Чтобы настроить "
                       "заново, нужно "
                       "будет повторно ввести данные VPS или код подключения."),
        QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Deletion happens only on an explicit Yes; closing the question in another way leaves the
    // settings and the server alone.
    connect(box, &QMessageBox::finished, this, [this, box](int) {
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            deleteConfirmed();
    });
    box->open();
}

void RemoteAccessDialog::deleteConfirmed()
{
    // The code viewers came in with is gone, so are their connections.
    if (RemoteAccessServer* server = hostServer())
        server->stopAndDisconnectAll();
    // The server has to be stopped explicitly before this: loadState below unticks the hosting box
    // with its signals blocked, so onHostingToggled does not run and would not stop it.
    remotesettings::remove();
    addressEdit->clear();
    // Login and both ports return to the same defaults the constructor sets, so the form looks as
    // it does on first opening.
    loginEdit->setText(QStringLiteral("root"));
    passwordEdit->clear();
    sshPortSpin->setValue(22);
    servicePortSpin->setValue(8443);
    hostIdEdit->clear();
    // Reads the now removed settings back, which resets the status text and disables the hosting
    // box and the copy and delete buttons once no host is stored.
    loadState();
    logView->appendPlainText(QStringLiteral("Настройка удалённого доступа на этом компьютере удалена."));
}
