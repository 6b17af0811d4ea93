/*
 * Runs the relay set-up against a real sshd on loopback, first through the bare provisioner, then
 * through the dialog and on to a viewer's downloads. The set-up step makes the login, host key and
 * sshd that the SSH tests share; each case then writes an installer folder, and a helper runs one
 * provisioner on it and gathers its signals into a plain record. Results travel as text: the
 * installer prints NAME=value lines, and the provisioner turns them into the port, token and
 * fingerprint the tests compare. The dialog test carries the same values further, into hosting,
 * the clipboard and a client connection.
 */
#include "remote/RemoteAccessClient.h"
#include "remote/RemoteAccessDialog.h"
#include "remote/RemoteAccessProvisioner.h"
#include "remote/RemoteAccessServer.h"
#include "remote/remotesettings.h"
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/ThrowawayLogin.h"
#include "support/WidgetRig.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

namespace {
const QString kUser = QStringLiteral("qwprovtest");
// The space and the Cyrillic letter make each login and sudo call depend on the password being
// passed on unsplit and in the right encoding.
const QString kPassword = QStringLiteral("Pa55 word-Ж");

// Asks the system for an unused port by binding port 0. The socket closes on return so that the
// caller's own server can bind the number; nothing reserves it in between. The failure cases also
// use it as a port where nobody listens.
quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Returns void because QVERIFY leaves the enclosing function with a plain return. A failed open is
// recorded as a test failure, but the caller carries on.
void writeExecutable(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    // Adds the owner's execute bit to the permissions the new file already has, instead of
    // replacing them.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

// What one provisioning run reported. The defaults double as the result of a run that did not
// finish in time: not ok, with an empty error, which no expected error prefix matches.
struct Run {
    bool ok = false;
    QString error;
    int port = 0;
    QString token, fingerprint;
    QStringList steps;
    QStringList keysAsked;
};
} // namespace

// An sshd on a loopback port with its own host key, a throw-away user with a password who may use
// sudo, and installers written per case. Needs root to make the user; skipped otherwise.
class ProvisionerTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Declared after the temporary folder and so destroyed before it, which keeps the host key and
    // configuration on disk for as long as the process object exists.
    QProcess sshd;
    quint16 sshPort = 0;
    // SHA-256 of the host's public key as 64 upper-case hex digits, the form in which the
    // provisioner presents a key for confirmation.
    QString hostKeyHex;

    // Makes a new numbered folder for each call (relay1, relay2 and so on), so one case's
    // installer cannot be overwritten by another's. Without withProgram the folder holds
    // install.sh alone, which serves both the incomplete-distribution case and the dialog test,
    // which adds a real program itself.
    QString relayFolder(const QByteArray& installer, bool withProgram = true)
    {
        static int n = 0;
        const QString folder = dir.filePath(QStringLiteral("relay%1").arg(++n));
        QDir().mkpath(folder);
        writeExecutable(folder + QStringLiteral("/install.sh"), installer);
        if (withProgram)
            writeExecutable(folder + QStringLiteral("/kavrilon-relay-linux-amd64"), "#!/bin/sh\nexit 0\n");
        return folder;
    }

    // Runs one installation to its end and returns what the signals said. Port 0 stands for the
    // test's sshd, and an empty knownHosts for a file name no earlier run has used, so that the
    // server counts as new and its key has to be asked about.
    Run provision(const QString& folder, const QString& password = kPassword, quint16 port = 0,
                  bool trustKey = true, const QString& knownHosts = {})
    {
        RemoteAccessProvisioner p;
        p.setRelayFolder(folder);
        p.setKnownHostsFile(knownHosts.isEmpty() ? dir.filePath(QStringLiteral("known_hosts_fresh%1").arg(qrand()))
                                                 : knownHosts);
        Run r;
        connect(&p, &RemoteAccessProvisioner::stepStarted, this, [&](const QString& s) { r.steps << s; });
        connect(&p, &RemoteAccessProvisioner::hostKeyConfirmationNeeded, this,
                [&](const QString&, int, const QString& key) {
                    // Recording the key before answering lets a test tell a question that was
                    // refused from one that was not asked at all.
                    r.keysAsked << key;
                    p.answerHostKey(trustKey);
                });
        // The spy has to exist before start(), since it records only signals emitted after its
        // creation.
        QSignalSpy done(&p, &RemoteAccessProvisioner::finished);
        p.start(QStringLiteral("127.0.0.1"), port ? port : sshPort, kUser, password, 8443);
        if (!done.wait(60000))
            return r;
        // Arguments of finished by position: 0 success, 1 error text, 3 port, 4 token, 5
        // fingerprint. A change to the signal's parameter order has to be followed here, because
        // the spy's values are untyped.
        const QList<QVariant> a = done.first();
        r.ok = a.at(0).toBool();
        r.error = a.at(1).toString();
        r.port = a.at(3).toInt();
        r.token = a.at(4).toString();
        r.fingerprint = a.at(5).toString();
        QTest::qWait(100); // the worker thread ends by itself
        return r;
    }
    // A counter, not a random number: it yields 1, 2, 3 and so on, which is enough to keep the
    // known-hosts file names apart.
    static int qrand()
    {
        static int k = 0;
        return ++k;
    }

private slots:
    void initTestCase()
    {
        // Skipping here keeps the test functions from running at all, so they can rely on the
        // login and the server being there.
        if (geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/sbin/sshd")) || !QFile::exists(QStringLiteral("/usr/bin/sudo")))
            QSKIP("needs root, sshd and sudo to make a throw-away login");
        QString error;
        QVERIFY2(testsupport::addThrowawayLogin(kUser, kPassword, {}, &error), qPrintable(error));

        bool ok = false;
        const QString key = dir.filePath(QStringLiteral("hostkey"));
        testsupport::runTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", key}, &ok);
        QVERIFY(ok);
        // The reference fingerprint, as OpenSSH itself prints it.
        const QString printed = testsupport::runTool(QStringLiteral("ssh-keygen"), {"-l", "-E", "sha256", "-f", key + ".pub"}, &ok);
        // ssh-keygen prints a line such as "256 SHA256:<base64> comment (ED25519)". The first
        // section() keeps what follows "SHA256:", the second cuts at the next space, and decoding
        // gives 32 bytes, hence the 64 hex digits checked below.
        const QString b64 = printed.section(QStringLiteral("SHA256:"), 1).section(QLatin1Char(' '), 0, 0);
        hostKeyHex = QString::fromLatin1(QByteArray::fromBase64(b64.toLatin1()).toHex().toUpper());
        QCOMPARE(hostKeyHex.size(), 64);
        sshPort = freePort();
        const QString config = dir.filePath(QStringLiteral("sshd_config"));
        QFile c(config);
        QVERIFY(c.open(QIODevice::WriteOnly));
        // The first arg() fills %1 with the port; the three-argument call then fills %2 to %4 in a
        // single pass, so a percent sign inside a path is not taken for a place marker. With
        // UsePAM off, sshd checks the password against the system's account data itself, and
        // AllowUsers admits only the throw-away login.
        c.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\nPasswordAuthentication yes\n"
                               "KbdInteractiveAuthentication no\nUsePAM no\nPermitRootLogin no\nStrictModes no\n"
                               "Subsystem sftp internal-sftp\nAllowUsers %4\n")
                    .arg(sshPort)
                    .arg(key, dir.filePath(QStringLiteral("sshd.pid")), kUser)
                    .toUtf8());
        c.close();
        // An sshd built to use this folder for privilege separation refuses to start when it does
        // not exist.
        QDir().mkpath(QStringLiteral("/run/sshd"));
        // -D keeps sshd in the foreground, so that the QProcess holds the real server and can end
        // it later; -e sends its log to standard error.
        sshd.start(QStringLiteral("/usr/sbin/sshd"), {"-D", "-e", "-f", config});
        QVERIFY(sshd.waitForStarted(5000));
        // A started process is not yet a listening one, so connections are tried until one
        // succeeds, for at most ten seconds.
        QVERIFY(QTest::qWaitFor([&] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, sshPort);
            return s.waitForConnected(200);
        }, 10000));
    }

    void cleanupTestCase()
    {
        // The state check covers a set-up that was skipped or stopped before sshd was started.
        if (sshd.state() != QProcess::NotRunning) {
            sshd.terminate();
            sshd.waitForFinished(5000);
        }
        testsupport::removeThrowawayLogin(kUser);
    }

    void installsThroughSudoInAPrivateFolder()
    {
        const QString report = dir.filePath(QStringLiteral("report.txt"));
        // The installer writes its folder, its user id and the folder's files to the report, then
        // prints awkward output: PORT twice, spaces around TOKEN and a line on standard error. $1
        // is the port handed to provision's start() call, 8443, while %1 is replaced by the
        // report's path before the script is written.
        const QString folder = relayFolder(QStringLiteral(
            "#!/bin/bash\n"
            "echo \"$(dirname \"$0\") $(id -u) $(ls \"$(dirname \"$0\")\" | tr '\\n' ' ')\" > %1\n"
            "echo PORT=1\n"
            "echo '   TOKEN=  tok-1  '\n"
            "echo CERT_FINGERPRINT_SHA256=ab:cd\n"
            "echo PORT=$1\n"
            "echo done >&2\n").arg(report).toUtf8());
        const Run r = provision(folder);
        QVERIFY2(r.ok, qPrintable(r.error));
        // The whole list is compared, so an added, dropped, reordered or reworded step fails here.
        QCOMPARE(r.steps, (QStringList{
            QStringLiteral("Подключение к 127.0.0.1:%1…").arg(sshPort), QStringLiteral("Аутентификация…"),
            QStringLiteral("Определение архитектуры сервера…"), QStringLiteral("Копирование файлов установки на сервер…"),
            QStringLiteral("Установка и запуск сервиса на сервере (это может занять минуту)…"),
            QStringLiteral("Обработка результата…")}));
        QCOMPARE(r.keysAsked, QStringList{hostKeyHex});
        QCOMPARE(r.port, 8443); // the later PORT= line wins
        // Spaces before the name and at the end of the line are dropped, but those right after the
        // equals sign belong to the value.
        QCOMPARE(r.token, QStringLiteral("  tok-1"));
        QCOMPARE(r.fingerprint, QStringLiteral("ab:cd"));
        QFile f(report);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The report reads "<folder> 0 install.sh kavrilon-relay-linux-amd64 " and a newline. tr
        // leaves a space after the last name, so the newline becomes a fifth piece, which is why
        // the size is checked as at least four.
        const QStringList seen = QString::fromUtf8(f.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY(seen.size() >= 4);
        QVERIFY(seen.at(0).startsWith(QStringLiteral("/tmp/tmp.")));
        QCOMPARE(seen.at(1), QStringLiteral("0")); // root through sudo
        QCOMPARE(seen.mid(2, 2), (QStringList{"install.sh", "kavrilon-relay-linux-amd64"}));
        QVERIFY(!QFile::exists(seen.at(0))); // removed after the run
    }

    void failures()
    {
        const QByteArray noisy = "#!/bin/bash\nfor i in $(seq 1 500); do printf '%09d\\n' $i; done\nexit 1\n";
        const QString known = dir.filePath(QStringLiteral("known_changed"));
        QFile k(known);
        QVERIFY(k.open(QIODevice::WriteOnly));
        // A known-hosts entry is "host:port", a space and the key's 64 hex digits. This one names
        // the test's server with a key other than its own.
        k.write(QStringLiteral("127.0.0.1:%1 %2\n").arg(sshPort).arg(QString(64, QLatin1Char('0'))).toUtf8());
        k.close();
        // A complete folder whose installer runs without error but prints a port that is not a
        // number. The cases that stop at the connection, the key or the password do not get as far
        // as running it; only "unreadable output" does.
        const QString good = relayFolder("#!/bin/bash\necho TOKEN=t\necho CERT_FINGERPRINT_SHA256=f\necho PORT=x\n");

        struct Case {
            const char* name;
            QString folder;
            QString password;
            quint16 port;
            bool trust;
            QString knownHosts;
            // Only the start is compared, because the rest of a message can hold text from the
            // system or the SSH library.
            QString errorStart;
        };
        const QString failed = relayFolder(noisy);
        const QString missing = relayFolder("#!/bin/bash\n", false);
        const quint16 closed = freePort();
        const QList<Case> cases{
            {"wrong password", good, QStringLiteral("nope"), 0, true, {}, QStringLiteral("Неверный логин или пароль (")},
            {"closed port", good, kPassword, closed, true, {},
             QStringLiteral("Не удалось подключиться к 127.0.0.1:%1 (").arg(closed)},
            {"changed host key", good, kPassword, 0, true, known,
             QStringLiteral("Ключ SSH-сервера 127.0.0.1:%1 изменился").arg(sshPort)},
            {"host key not confirmed", good, kPassword, 0, false, {},
             QStringLiteral("Ключ SSH-сервера не подтверждён")},
            {"no relay program", missing, kPassword, 0, true, {},
             QStringLiteral("В дистрибутиве Kavrilon-dcm не найдены файлы для установки relay (%1/install.sh)").arg(missing)},
            {"unreadable output", good, kPassword, 0, true, {},
             QStringLiteral("Установка вроде прошла успешно, но не удалось прочитать")},
            {"failing installer", failed, kPassword, 0, true, {},
             QStringLiteral("Установка на сервере завершилась с ошибкой:\n")},
        };
        for (const Case& c : cases) {
            const Run r = provision(c.folder, c.password, c.port, c.trust, c.knownHosts);
            QVERIFY2(!r.ok, c.name);
            QVERIFY2(r.error.startsWith(c.errorStart), qPrintable(QString::fromUtf8(c.name) + ": " + r.error));
            // An error is shown to the user and may be copied elsewhere, so the login's password
            // must not appear in it.
            QVERIFY2(!r.error.contains(kPassword), c.name);
            // A failed run hands out no partial result. In "unreadable output" the installer did
            // print a token, yet the token has to come back empty along with the port.
            QCOMPARE(r.port, 0);
            QVERIFY(r.token.isEmpty());
            if (QByteArray(c.name) == "changed host key")
                QVERIFY(r.keysAsked.isEmpty()); // refused before any password went
        }
        // The failing installer's last 2000 characters, no more.
        const Run r = provision(failed);
        const QString tail = r.error.mid(QStringLiteral("Установка на сервере завершилась с ошибкой:\n").size());
        // Each number takes nine digits and a newline, so 500 of them make 5000 characters and the
        // cut must fall among them: the last numbers remain while the first is gone.
        QCOMPARE(tail.size(), 2000);
        QVERIFY(tail.contains(QStringLiteral("000000499\n000000500\n"))); // standard error follows
        QVERIFY(!tail.contains(QStringLiteral("000000001\n")));
    }

    void hangingServerMeetsTheTimeLimit()
    {
        // Accepts and never says a word: the handshake gives up at the step limit.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        RemoteAccessProvisioner p;
        // Milliseconds. The wait below allows ten times as long, so a run that ignored its limit
        // would fail the test instead of blocking it.
        p.setStepLimit(1500);
        // This folder has no install.sh directly in it; the expected handshake error shows that
        // the run ends before that matters.
        p.setRelayFolder(dir.path());
        QSignalSpy done(&p, &RemoteAccessProvisioner::finished);
        p.start(QStringLiteral("127.0.0.1"), silent.serverPort(), kUser, kPassword, 8443);
        QVERIFY(done.wait(15000));
        QVERIFY(!done.first().at(0).toBool());
        QVERIFY(done.first().at(1).toString().startsWith(QStringLiteral("Ошибка SSH-рукопожатия: ")));
        QTest::qWait(100);
    }

    void dialogInstallsTheRelayThenAViewerDownloads();

    // Checks the parser on its own: the last matching line wins, the carriage return goes with the
    // trailing white space, and a name that does not occur gives an empty string.
    void outputValues()
    {
        const QString out = QStringLiteral("PORT=1\n  TOKEN=  a b  \nPORT=2\r\nnoise\n");
        QCOMPARE(RemoteAccessProvisioner::outputValue(out, QStringLiteral("PORT=")), QStringLiteral("2"));
        QCOMPARE(RemoteAccessProvisioner::outputValue(out, QStringLiteral("TOKEN=")), QStringLiteral("  a b"));
        QCOMPARE(RemoteAccessProvisioner::outputValue(out, QStringLiteral("CERT=")), QString());
    }
};

// The whole set-up as a user does it: the dialog installs the relay over SSH with an installer
// that starts the test relay program as a service, hosting comes on with what it printed, and a
// viewer given the copied connection code lists the study and downloads every file of it.
void ProvisionerTest::dialogInstallsTheRelayThenAViewerDownloads()
{
    // The service's home lies inside the temporary folder, so its token, key and log are removed
    // with it.
    const QString service = dir.filePath(QStringLiteral("relay-service"));
    const QString folder = relayFolder(QStringLiteral(
        "#!/bin/bash\n"
        "set -eu\n"
        "port=\"$1\"; home=%1\n"
        "mkdir -p \"$home\"\n"
        "install -m 0755 \"$(dirname \"$0\")/kavrilon-relay-linux-amd64\" \"$home/relay\"\n"
        "umask 077\n"
        "openssl rand -hex 24 > \"$home/token\"\n"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout \"$home/key.pem\" "
        "-out \"$home/cert.pem\" -days 2 -subj /CN=relay -addext subjectAltName=IP:127.0.0.1 2>/dev/null\n"
        "setsid \"$home/relay\" \"$port\" \"$home/cert.pem\" \"$home/key.pem\" \"$home/token\" "
        "> \"$home/relay.log\" 2>&1 < /dev/null &\n"
        "echo $! > \"$home/relay.pid\"\n"
        "for i in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.2; done\n"
        "echo \"TOKEN=$(cat \"$home/token\")\"\n"
        "echo \"CERT_FINGERPRINT_SHA256=$(openssl x509 -in \"$home/cert.pem\" -noout -fingerprint -sha256 "
        "| sed 's/^.*=//')\"\n"
        "echo \"PORT=$port\"\n").arg(service).toUtf8(), false);
    // QFile::copy does not overwrite an existing file, which is why the folder was made without
    // the placeholder program.
    QVERIFY(QFile::copy(QStringLiteral(QW_TEST_RELAY), folder + QStringLiteral("/kavrilon-relay-linux-amd64")));
    // The service outlives the SSH session; it is ended by the id its installer wrote.
    struct StopService {
        QString pidFile;
        // A destructor also runs when a failed check returns early from the test. The object is
        // declared before the server and the dialog, so the relay is stopped after both are gone.
        ~StopService()
        {
            QFile f(pidFile);
            const qint64 pid = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
            // A file that is absent or holds no number gives 0, and kill() with 0 would signal the
            // test's own process group; a negative id would address other groups.
            if (pid > 0)
                ::kill(pid_t(pid), SIGTERM);
        }
    } stopService{service + QStringLiteral("/relay.pid")};

    testsupport::clearSettings();
    // The later check that hosting was saved as enabled proves something only if no earlier
    // configuration is left.
    remotesettings::remove();
    db::Database archive;
    QVERIFY(archive.open(dir.filePath(QStringLiteral("host.sqlite3"))));
    fixtures::SeriesPlan plan;
    plan.patientName = QStringLiteral("REMOTE^HOSTED");
    plan.slices = 3;
    plan.rows = plan.columns = 64;
    const fixtures::WrittenSeries study = fixtures::writeSeries(dir.filePath(QStringLiteral("hosted")), plan);
    QSet<QString> sent;
    for (const QString& f : study.files) {
        const auto summary = dicom::DicomFile::readSummary(f);
        QVERIFY(summary && archive.importFile(*summary));
        // These identifiers are compared at the end with those read from the downloaded files.
        sent.insert(summary->sopInstanceUid);
    }
    // The server holds on to the archive and the dialog to the server by pointer, so this order of
    // declaration matters: they are destroyed in reverse.
    RemoteAccessServer server(&archive);
    RemoteAccessDialog dialog(&server);
    auto* provisioner = dialog.findChild<RemoteAccessProvisioner*>();
    QVERIFY(provisioner);
    // Both paths are replaced before the button is clicked, so the run uses the test's installer
    // and leaves the user's own known hosts alone.
    provisioner->setRelayFolder(folder);
    provisioner->setKnownHostsFile(dir.filePath(QStringLiteral("known_hosts_dialog")));
    dialog.show();
    const QList<QSpinBox*> spins = dialog.findChildren<QSpinBox*>();
    QLineEdit *address = nullptr, *login = nullptr, *password = nullptr;
    // The fields are told apart by how they look: hidden input, the example placeholder, the
    // preset "root". The search is recursive and also returns the line edits inside the spin
    // boxes, which match none of these. If the dialog's wording changes, a pointer stays null and
    // the check below fails.
    for (QLineEdit* e : dialog.findChildren<QLineEdit*>()) {
        if (e->echoMode() == QLineEdit::Password)
            password = e;
        else if (e->placeholderText().startsWith(QStringLiteral("например")))
            address = e;
        else if (e->text() == QStringLiteral("root"))
            login = e;
    }
    QVERIFY(address && login && password && spins.size() == 2);
    address->setText(QStringLiteral("127.0.0.1"));
    login->setText(kUser);
    password->setText(kPassword);
    // findChildren follows the order of the child objects, so the first spin box has to remain the
    // SSH port and the second the relay port.
    spins.at(0)->setValue(sshPort);
    const quint16 relayPort = freePort();
    spins.at(1)->setValue(relayPort);
    QPushButton* configure = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Настроить сервер"))
            configure = b;
    QVERIFY(configure);
    configure->click();

    // The new server's key is confirmed when asked; the run then ends with its report.
    const auto answerBox = [&](QMessageBox::Icon icon) {
        QMessageBox* box = nullptr;
        // Runs the event loop, and with it the installation, until a visible box with this icon
        // appears. After a minute without one the result is an empty string, which fails the
        // caller's text check. Visibility matters because a box already answered may still be a
        // child of the dialog.
        if (!QTest::qWaitFor([&] {
                for (QMessageBox* b : dialog.findChildren<QMessageBox*>())
                    if (b->isVisible() && b->icon() == icon)
                        box = b;
                return box != nullptr;
            }, 60000))
            return QString();
        // The text is taken before the click, since closing the box may delete it.
        const QString text = box->text();
        box->button(box->icon() == QMessageBox::Question ? QMessageBox::Yes : QMessageBox::Ok)->click();
        return text;
    };
    auto* log = dialog.findChild<QPlainTextEdit*>();
    QVERIFY(answerBox(QMessageBox::Question).contains(QStringLiteral("127.0.0.1:%1").arg(sshPort)));
    const QString report = answerBox(QMessageBox::Information);
    QVERIFY2(report.startsWith(QStringLiteral("Сервис успешно установлен и запущен на 127.0.0.1:%1.").arg(relayPort)),
             qPrintable(log->toPlainText()));
    // Hosting starts only after the report has been answered and needs its own connection to the
    // relay, hence a separate wait.
    QVERIFY2(QTest::qWaitFor([&] { return log->toPlainText().contains(QStringLiteral("Ожидание удалённого подключения…")); },
                             20000),
             qPrintable(log->toPlainText()));
    // The steps in the log, in order, then hosting.
    const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
    // Beginnings of lines, as the key's line continues with the fingerprint.
    const QStringList expected{
        QStringLiteral("Подключение к 127.0.0.1:%1…").arg(sshPort),
        QStringLiteral("Ключ SSH-сервера 127.0.0.1:%1 (SHA-256): ").arg(sshPort),
        QStringLiteral("Аутентификация…"), QStringLiteral("Определение архитектуры сервера…"),
        QStringLiteral("Копирование файлов установки на сервер…"),
        QStringLiteral("Установка и запуск сервиса на сервере (это может занять минуту)…"),
        QStringLiteral("Обработка результата…"), QStringLiteral("Готово."),
        QStringLiteral("Ожидание удалённого подключения…")};
    int at = -1;
    for (const QString& step : expected) {
        int found = -1;
        for (int i = at + 1; i < lines.size() && found < 0; ++i)
            if (lines.at(i).startsWith(step))
                found = i;
        QVERIFY2(found > at, qPrintable(step + QStringLiteral(" not in order in:\n") + log->toPlainText()));
        at = found;
    }
    QVERIFY(remotesettings::load().enabled);
    // The longer status after the set-up is shown whole, not cut to the one line the first had.
    QLabel* status = dialog.findChildren<QLabel*>().first();
    QVERIFY(status->text().startsWith(QStringLiteral("Уже настроено: 127.0.0.1:%1.").arg(relayPort)));
    QVERIFY2(status->height() >= status->heightForWidth(status->width()),
             qPrintable(QStringLiteral("%1 < %2").arg(status->height()).arg(status->heightForWidth(status->width()))));
    // The variable names an existing folder. The result of save() is not checked, so a picture
    // that cannot be written does not fail the test.
    if (qEnvironmentVariableIsSet("QW_E2E_SHOTS")) // for a person to look at
        dialog.grab().save(qEnvironmentVariable("QW_E2E_SHOTS") + QStringLiteral("/remote-access-hosting.png"));

    // The viewer's side has only the copied code.
    QPushButton* copy = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Скопировать код подключения"))
            copy = b;
    QVERIFY(copy && copy->isEnabled());
    copy->click();
    // Copying is confirmed by a box, which has to be answered before the test goes on.
    answerBox(QMessageBox::Information);
    QHash<QString, QString> code;
    // Each line is split at its first ": " only: "Порт: 8443" gives the name "Порт" and the value
    // "8443". The fingerprint's colons have no space after them and stay in the value.
    for (const QString& line : QApplication::clipboard()->text().split(QLatin1Char('\n')))
        code.insert(line.section(QStringLiteral(": "), 0, 0), line.section(QStringLiteral(": "), 1));
    QCOMPARE(code.value(QStringLiteral("Адрес")), QStringLiteral("127.0.0.1"));
    QCOMPARE(code.value(QStringLiteral("Порт")).toInt(), int(relayPort));
    // The installer's 24 random bytes written as hex.
    QCOMPARE(code.value(QStringLiteral("Токен")).size(), 48);
    QVERIFY(!code.value(QStringLiteral("Отпечаток сертификата")).isEmpty());
    // The access key is this workstation's own: the relay's installation never saw it.
    QCOMPARE(code.value(QStringLiteral("Ключ доступа")).size(), 43);
    QVERIFY(!log->toPlainText().contains(code.value(QStringLiteral("Ключ доступа"))));

    RemoteAccessClient viewer;
    QString error;
    QVERIFY2(viewer.connectToHost(code.value(QStringLiteral("Адрес")), code.value(QStringLiteral("Порт")).toInt(),
                                  code.value(QStringLiteral("Токен")), code.value(QStringLiteral("Ключ доступа")),
                                  code.value(QStringLiteral("Отпечаток сертификата")), &error, 20000,
                                  QStringLiteral("primary")),
             qPrintable(error));
    QList<RemoteAccessClient::StudyInfo> studies;
    QVERIFY2(viewer.listStudies(&studies, &error, 20000), qPrintable(error));
    QCOMPARE(studies.size(), 1);
    QCOMPARE(studies.first().uid, study.studyUid);
    QCOMPARE(studies.first().patientName, QStringLiteral("REMOTE^HOSTED"));
    int count = 0;
    QVERIFY2(viewer.getFileList(study.studyUid, &count, &error, 20000), qPrintable(error));
    QCOMPARE(count, 3);
    QSet<QString> received;
    // Files are requested by their index within the study, from 0 to count - 1.
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("received%1.dcm").arg(i));
        QVERIFY2(viewer.downloadFile(study.studyUid, i, path, {}, &error, 30000), qPrintable(error));
        const auto summary = dicom::DicomFile::readSummary(path);
        QVERIFY(summary);
        QCOMPARE(summary->studyInstanceUid, study.studyUid);
        received.insert(summary->sopInstanceUid);
    }
    // Comparing sets ignores the order of delivery but still catches a repeat: if two indexes
    // returned the same file, only two identifiers would have been collected for three files.
    QCOMPARE(received, sent);
    dialog.hide();
    // Hosting ends while the archive and the relay are both still there.
    server.stopAndDisconnectAll();
}

QW_TEST_CLASS(ProvisionerTest)
#include "ProvisionerTest.moc"
