/*
 * Sets up the relay on a remote Linux machine from a worker thread and keeps a list of the SSH
 * host keys the user has accepted. start() copies the settings into a ProvisionRunnable, whose
 * run() takes the steps in a fixed order and reports by signals that the provisioner passes on.
 * The two share one piece of state, the HostKeyAnswer: run() sleeps on it while a new key awaits
 * the user, and answerHostKey() or the provisioner's destructor wakes it. A failed step ends the
 * run at once with an unsuccessful finished().
 */
#include "remote/RemoteAccessProvisioner.h"
#include "remote/sshlink.h"
#include "services/jobs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

namespace {
constexpr int kConnectMs = 15000;
constexpr int kInstallMs = 600000;
// Five minutes for the user to answer the host-key question; after that run() treats the silence
// as a refusal.
constexpr int kHostKeyWaitMs = 300000;

// Gives an empty string when the file cannot be read. The caller compares the result with
// sha256sum's output, which an empty digest cannot match, so an unreadable file ends as a checksum
// failure.
QString fileSha256(const QString& path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f))
        return {};
    return QString::fromLatin1(h.result().toHex());
}

// known-hosts lines: "<host>:<port> <sha256 hex>"
QString knownKey(const QString& file, const QString& hostPort)
{
    QFile f(file);
    // A file that is missing or cannot be opened gives the same empty result as an unknown server,
    // so the user is asked about the key.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    while (!f.atEnd()) {
        // Lines that do not split into exactly two parts are skipped, and the first match wins:
        // "srv:22 ab12" gives "ab12" for srv:22.
        const QStringList parts = QString::fromUtf8(f.readLine(4096)).trimmed().split(QLatin1Char(' '));
        if (parts.size() == 2 && parts.at(0) == hostPort)
            return parts.at(1);
    }
    return {};
}

// Rewrites the whole file: the other servers' lines are kept, the old line for this host and port
// is dropped and the new one goes to the end.
bool rememberKey(const QString& file, const QString& hostPort, const QString& key)
{
    QFile in(file);
    QByteArray kept;
    if (in.open(QIODevice::ReadOnly)) {
        while (!in.atEnd()) {
            const QByteArray line = in.readLine(4096);
            // The space belongs to the prefix: without it "srv:22" would also drop the line of
            // "srv:2222".
            if (!line.startsWith(hostPort.toUtf8() + ' '))
                kept += line;
        }
        in.close();
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    // QSaveFile replaces the old list only in commit(), so a write that fails halfway leaves the
    // earlier keys as they were.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(kept + hostPort.toUtf8() + ' ' + key.toLatin1() + '\n');
    return out.commit();
}
} // namespace

// The run's settings are copied in, so the worker never reads the provisioner's fields. Only the
// answer is shared, and its shared_ptr keeps the mutex alive for whichever side lasts longer.
ProvisionRunnable::ProvisionRunnable(const QString& host_, quint16 sshPort_, const QString& user_,
                                     const QString& password_, quint16 servicePort_, const QString& relayFolder_,
                                     const QString& knownHostsFile_, std::shared_ptr<HostKeyAnswer> answer_,
                                     int stepLimitMs_)
    : host(host_)
    , sshPort(sshPort_)
    , user(user_)
    , password(password_)
    , servicePort(servicePort_)
    , relayFolder(relayFolder_)
    , knownHostsFile(knownHostsFile_)
    , answer(std::move(answer_))
    , stepLimitMs(stepLimitMs_)
{
}

ProvisionRunnable::~ProvisionRunnable()
{
    password.fill(QLatin1Char('\0'));
}

// The order matters: the host key is settled before authenticate() sends the password, and the
// local files are looked for before anything is created on the server. Each way out emits
// finished() once, which is also what makes the thread quit.
void ProvisionRunnable::run()
{
    sshlink::Link link;
    // Failed steps leave through here. The link is closed before finished() goes out, so no
    // connection is still open when the receiver hears of the failure.
    auto failure = [&](const QString& text) {
        link.close();
        password.fill(QLatin1Char('\0'));
        emit finished(false, text, QString(), 0, QString(), QString());
    };

    emit stepStarted(QStringLiteral("Подключение к %1:%2…").arg(host).arg(sshPort));
    QString error;
    if (!link.connectTcp(host, sshPort, kConnectMs, &error))
        return failure(QStringLiteral("Не удалось подключиться к %1:%2 (%3)").arg(host).arg(sshPort).arg(error));
    if (!link.initLibrary())
        return failure(QStringLiteral("Не удалось инициализировать SSH-библиотеку"));
    if (!link.createSession(stepLimitMs))
        return failure(QStringLiteral("Не удалось создать SSH-сессию"));
    if (!link.handshake())
        return failure(QStringLiteral("Ошибка SSH-рукопожатия: %1").arg(link.lastError()));

    // The server's key is checked before the password goes: seen before and unchanged, or new
    // and confirmed by the user.
    const QString key = link.hostKeySha256();
    // The port is part of the name, so two SSH servers on one host keep separate keys.
    const QString hostPort = QStringLiteral("%1:%2").arg(host).arg(sshPort);
    const QString known = knownKey(knownHostsFile, hostPort);
    // Must come before the comparisons below: with no stored key either, an empty one would be
    // shown to the user for confirmation.
    if (key.isEmpty())
        return failure(QStringLiteral("Ошибка SSH-рукопожатия: %1").arg(QStringLiteral("сервер не предъявил ключ")));
    // A changed key is not put to the user and the stored one stays, so later runs stop here too
    // until the entry or the server's key changes.
    if (!known.isEmpty() && known != key)
        return failure(QStringLiteral("Ключ SSH-сервера %1 изменился (SHA256:%2). Возможна подмена сервера — "
                                      "установка остановлена.")
                           .arg(hostPort, key));
    // The state is reset before the signal goes; the other way round, a quick answer could be
    // overwritten with 0. The lock is let go before the signal as well, because answerHostKey()
    // takes the same mutex.
    if (known.isEmpty()) {
        {
            QMutexLocker lock(&answer->mutex);
            answer->state = 0;
        }
        emit hostKeyConfirmationNeeded(host, sshPort, key);
        QMutexLocker lock(&answer->mutex);
        // The answer may already have come between the signal and this lock. Waiting regardless
        // would miss its wake-up and sleep for the full limit.
        if (answer->state == 0)
            answer->answered.wait(&answer->mutex, kHostKeyWaitMs);
        // State 0 after the wait (no answer in time) is refused just like 2.
        if (answer->state != 1)
            return failure(QStringLiteral("Ключ SSH-сервера не подтверждён — установка отменена."));
        // The result is not needed for this run: if the key could not be saved, the next run
        // simply asks about it again.
        rememberKey(knownHostsFile, hostPort, key);
    }

    emit stepStarted(QStringLiteral("Аутентификация…"));
    if (!link.authenticate(user, password))
        return failure(QStringLiteral("Неверный логин или пароль (%1)").arg(link.lastError()));

    emit stepStarted(QStringLiteral("Определение архитектуры сервера…"));
    // Values are read from standard output alone: a login's warnings on standard error (a
    // missing home folder, locale notices) must not become part of them.
    QByteArray out, errors;
    if (!link.run(QStringLiteral("uname -m"), {}, stepLimitMs, &out, &errors))
        return failure(QStringLiteral("Не удалось выполнить команду на сервере: %1").arg(QString::fromUtf8(out + errors)));
    // uname's names are mapped to the suffixes of the relay files, so "x86_64" and "amd64" both
    // select the amd64 program. Another answer ends the run before any file is copied.
    const QString machine = QString::fromUtf8(out).trimmed();
    QString arch;
    if (machine == QLatin1String("x86_64") || machine == QLatin1String("amd64"))
        arch = QStringLiteral("amd64");
    else if (machine == QLatin1String("aarch64") || machine == QLatin1String("arm64"))
        arch = QStringLiteral("arm64");
    else
        return failure(QStringLiteral("Неподдерживаемая архитектура процессора сервера: %1").arg(machine.left(200)));

    const QString installer = QDir(relayFolder).filePath(QStringLiteral("install.sh"));
    const QString relayName = QStringLiteral("kavrilon-relay-linux-%1").arg(arch);
    const QString relayProgram = QDir(relayFolder).filePath(relayName);
    if (!QFileInfo(installer).isFile() || !QFileInfo(relayProgram).isFile())
        return failure(QStringLiteral("В дистрибутиве Kavrilon-dcm не найдены файлы для установки relay (%1) — "
                                      "переустановите Kavrilon-dcm.")
                           .arg(installer));

    emit stepStarted(QStringLiteral("Копирование файлов установки на сервер…"));
    // A private folder of the login's own, never a fixed name in the shared temporary folder.
    if (!link.run(QStringLiteral("mktemp -d"), {}, stepLimitMs, &out, &errors))
        return failure(QStringLiteral("Не удалось создать временную папку на сервере: %1").arg(QString::fromUtf8(out + errors)));
    const QString folder = QString::fromUtf8(out).trimmed();
    // The folder name comes from the server and is put between single quotes in later shell
    // commands, one of them rm -rf. Only an absolute path without quotes, spaces or ".." passes:
    // "/tmp/tmp.Ab12" does, "/tmp/a'b" does not.
    static const QRegularExpression safe(QStringLiteral("^/[A-Za-z0-9._/-]+$"));
    if (!safe.match(folder).hasMatch() || folder.contains(QLatin1String("..")))
        return failure(QStringLiteral("Не удалось создать временную папку на сервере: %1").arg(folder.left(200)));
    // Set before the uploads, so the folder's removal is already arranged if one of them fails.
    link.setCleanup(QStringLiteral("rm -rf '%1'").arg(folder));

    if (!link.upload(installer, folder + QStringLiteral("/install.sh"), &error)
        || !link.upload(relayProgram, folder + QLatin1Char('/') + relayName, &error))
        return failure(QStringLiteral("Не удалось скопировать файлы установки на сервер: %1").arg(error));
    // Built to equal sha256sum's output byte for byte: digest, two spaces, path, newline, with the
    // files in the order the command names them. A change to the command's paths or their order
    // must be made here too.
    const QString expected = fileSha256(installer) + QStringLiteral("  ") + folder + QStringLiteral("/install.sh\n")
        + fileSha256(relayProgram) + QStringLiteral("  ") + folder + QLatin1Char('/') + relayName + QLatin1Char('\n');
    if (!link.run(QStringLiteral("sha256sum '%1/install.sh' '%1/%2'").arg(folder, relayName), {}, stepLimitMs, &out, &errors)
        || QString::fromUtf8(out) != expected)
        return failure(QStringLiteral("Не удалось скопировать файлы установки на сервер: %1")
                           .arg(QStringLiteral("контрольная сумма не совпала")));

    emit stepStarted(QStringLiteral("Установка и запуск сервиса на сервере (это может занять минуту)…"));
    const bool root = user == QLatin1String("root");
    // sudo -S reads the password from standard input, which keeps it off the command line, and the
    // empty -p prompt adds no text of its own to the output. The newline after the password ends
    // sudo's read.
    const QString command = root ? QStringLiteral("bash '%1/install.sh' %2").arg(folder).arg(servicePort)
                                 : QStringLiteral("sudo -S -p '' bash '%1/install.sh' %2").arg(folder).arg(servicePort);
    const QByteArray input = root ? QByteArray() : password.toUtf8() + '\n';
    const bool installed = link.run(command, input, kInstallMs, &out);
    const QString text = QString::fromUtf8(out);
    if (!installed)
        return failure(QStringLiteral("Установка на сервере завершилась с ошибкой:\n%1").arg(text.right(2000)));

    emit stepStarted(QStringLiteral("Обработка результата…"));
    const QString token = RemoteAccessProvisioner::outputValue(text, QStringLiteral("TOKEN="));
    const QString fingerprint = RemoteAccessProvisioner::outputValue(text, QStringLiteral("CERT_FINGERPRINT_SHA256="));
    // A missing PORT= line gives an empty string, for which toInt() sets portOk to false. The port
    // reported onwards is the one the installer printed, not the one asked for.
    bool portOk = false;
    const int port = RemoteAccessProvisioner::outputValue(text, QStringLiteral("PORT=")).toInt(&portOk);
    if (token.isEmpty() || fingerprint.isEmpty() || !portOk)
        return failure(QStringLiteral("Установка вроде прошла успешно, но не удалось прочитать параметры "
                                      "подключения из вывода скрипта."));
    link.close();
    password.fill(QLatin1Char('\0'));
    emit finished(true, QString(), host, port, token, fingerprint);
}

RemoteAccessProvisioner::RemoteAccessProvisioner(QObject* parent)
    : QObject(parent)
    , relayFolder(defaultRelayFolder())
    , knownHostsFile(defaultKnownHostsFile())
{
}

RemoteAccessProvisioner::~RemoteAccessProvisioner()
{
    // A run waiting for the user's answer is refused; the thread ends by itself and deletes
    // itself, so closing the dialog never waits on the network.
    if (answer)
        answerHostKey(false);
}

QString RemoteAccessProvisioner::defaultRelayFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("relay"));
}

QString RemoteAccessProvisioner::defaultKnownHostsFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("remote_known_hosts"));
}

// Does nothing before the first start(). The answer is stored under the lock as well as signalled,
// so it counts even if the worker is not yet waiting.
void RemoteAccessProvisioner::answerHostKey(bool trust)
{
    if (!answer)
        return;
    QMutexLocker lock(&answer->mutex);
    answer->state = trust ? 1 : 2;
    answer->answered.wakeAll();
}

// A call during a run is ignored and gets no finished() of its own. Both ports must already fit 16
// bits, as the casts keep only the low ones: 65558 would become 22.
void RemoteAccessProvisioner::start(const QString& host, int sshPort, const QString& user, const QString& password,
                                    int servicePort)
{
    if (busy)
        return;
    busy = true;
    // Each run has its own answer object; a worker left from before holds on to the old one.
    answer = std::make_shared<HostKeyAnswer>();
    auto* runnable = new ProvisionRunnable(host, quint16(sshPort), user, password, quint16(servicePort), relayFolder,
                                           knownHostsFile, answer, stepLimitMs);
    QThread* thread = jobs::makeThread(runnable, QStringLiteral("remoteProvision"), [runnable] { runnable->run(); });
    connect(runnable, &ProvisionRunnable::stepStarted, this, &RemoteAccessProvisioner::stepStarted);
    connect(runnable, &ProvisionRunnable::hostKeyConfirmationNeeded, this,
            &RemoteAccessProvisioner::hostKeyConfirmationNeeded);
    connect(runnable, &ProvisionRunnable::finished, this,
            [this](bool ok, const QString& error, const QString& h, int port, const QString& token,
                           const QString& fingerprint) {
                // Cleared before the signal, so that a slot connected to finished() can call
                // start() again straight away.
                busy = false;
                emit finished(ok, error, h, port, token, fingerprint);
            });
    // Ends the thread even when the provisioner has gone meanwhile.
    connect(runnable, &ProvisionRunnable::finished, thread, &QThread::quit);
    workerThread = thread;
    thread->start(QThread::InheritPriority);
    jobs::deleteWhenFinished(thread, runnable);
}

QString RemoteAccessProvisioner::outputValue(const QString& output, const QString& prefix)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    // Searched from the end, so the installer's final lines win over similar text printed earlier:
    // "PORT=1" followed by "PORT=8443\r" gives "8443", the carriage return going with the trim. A
    // missing line and an empty value both give an empty string.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return {};
}
