#include "remote/RemoteAccessProvisioner.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {
const QString kUser = QStringLiteral("qwprovtest");
const QString kPassword = QStringLiteral("Pa55 word-Ж");

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

void writeExecutable(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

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
    QProcess sshd;
    quint16 sshPort = 0;
    QString hostKeyHex;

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
                    r.keysAsked << key;
                    p.answerHostKey(trustKey);
                });
        QSignalSpy done(&p, &RemoteAccessProvisioner::finished);
        p.start(QStringLiteral("127.0.0.1"), port ? port : sshPort, kUser, password, 8443);
        if (!done.wait(60000))
            return r;
        const QList<QVariant> a = done.first();
        r.ok = a.at(0).toBool();
        r.error = a.at(1).toString();
        r.port = a.at(3).toInt();
        r.token = a.at(4).toString();
        r.fingerprint = a.at(5).toString();
        QTest::qWait(100); // the worker thread ends by itself
        return r;
    }
    static int qrand()
    {
        static int k = 0;
        return ++k;
    }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/sbin/sshd")) || !QFile::exists(QStringLiteral("/usr/bin/sudo")))
            QSKIP("needs root, sshd and sudo to make a throw-away login");
        bool ok = false;
        testsupport::runTool(QStringLiteral("id"), {kUser}, &ok);
        if (!ok)
            testsupport::runTool(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-s"), QStringLiteral("/bin/bash"), kUser}, &ok);
        QVERIFY(ok);
        QProcess chpasswd;
        chpasswd.start(QStringLiteral("chpasswd"));
        chpasswd.write((kUser + QLatin1Char(':') + kPassword + QLatin1Char('\n')).toUtf8());
        chpasswd.closeWriteChannel();
        QVERIFY(chpasswd.waitForFinished(10000) && chpasswd.exitCode() == 0);
        QFile sudoers(QStringLiteral("/etc/sudoers.d/") + kUser);
        QVERIFY(sudoers.open(QIODevice::WriteOnly));
        sudoers.write((kUser + QStringLiteral(" ALL=(ALL) ALL\n")).toUtf8());
        sudoers.close();
        QFile::setPermissions(sudoers.fileName(), QFileDevice::ReadOwner | QFileDevice::ReadGroup);

        const QString key = dir.filePath(QStringLiteral("hostkey"));
        testsupport::runTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", key}, &ok);
        QVERIFY(ok);
        // The reference fingerprint, as OpenSSH itself prints it.
        const QString printed = testsupport::runTool(QStringLiteral("ssh-keygen"), {"-l", "-E", "sha256", "-f", key + ".pub"}, &ok);
        const QString b64 = printed.section(QStringLiteral("SHA256:"), 1).section(QLatin1Char(' '), 0, 0);
        hostKeyHex = QString::fromLatin1(QByteArray::fromBase64(b64.toLatin1()).toHex().toUpper());
        QCOMPARE(hostKeyHex.size(), 64);
        sshPort = freePort();
        const QString config = dir.filePath(QStringLiteral("sshd_config"));
        QFile c(config);
        QVERIFY(c.open(QIODevice::WriteOnly));
        c.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\nPasswordAuthentication yes\n"
                               "KbdInteractiveAuthentication no\nUsePAM no\nPermitRootLogin no\nStrictModes no\n"
                               "Subsystem sftp internal-sftp\nAllowUsers %4\n")
                    .arg(sshPort)
                    .arg(key, dir.filePath(QStringLiteral("sshd.pid")), kUser)
                    .toUtf8());
        c.close();
        QDir().mkpath(QStringLiteral("/run/sshd"));
        sshd.start(QStringLiteral("/usr/sbin/sshd"), {"-D", "-e", "-f", config});
        QVERIFY(sshd.waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([&] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, sshPort);
            return s.waitForConnected(200);
        }, 10000));
    }

    void cleanupTestCase()
    {
        if (sshd.state() != QProcess::NotRunning) {
            sshd.terminate();
            sshd.waitForFinished(5000);
        }
        QFile::remove(QStringLiteral("/etc/sudoers.d/") + kUser);
        bool ok = false;
        testsupport::runTool(QStringLiteral("userdel"), {kUser}, &ok);
    }

    void installsThroughSudoInAPrivateFolder()
    {
        const QString report = dir.filePath(QStringLiteral("report.txt"));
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
        QCOMPARE(r.steps, (QStringList{
            QStringLiteral("Подключение к 127.0.0.1:%1…").arg(sshPort), QStringLiteral("Аутентификация…"),
            QStringLiteral("Определение архитектуры сервера…"), QStringLiteral("Копирование файлов установки на сервер…"),
            QStringLiteral("Установка и запуск сервиса на сервере (это может занять минуту)…"),
            QStringLiteral("Обработка результата…")}));
        QCOMPARE(r.keysAsked, QStringList{hostKeyHex});
        QCOMPARE(r.port, 8443); // the later PORT= line wins
        QCOMPARE(r.token, QStringLiteral("  tok-1"));
        QCOMPARE(r.fingerprint, QStringLiteral("ab:cd"));
        QFile f(report);
        QVERIFY(f.open(QIODevice::ReadOnly));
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
        k.write(QStringLiteral("127.0.0.1:%1 %2\n").arg(sshPort).arg(QString(64, QLatin1Char('0'))).toUtf8());
        k.close();
        const QString good = relayFolder("#!/bin/bash\necho TOKEN=t\necho CERT_FINGERPRINT_SHA256=f\necho PORT=x\n");

        struct Case {
            const char* name;
            QString folder;
            QString password;
            quint16 port;
            bool trust;
            QString knownHosts;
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
            QVERIFY2(!r.error.contains(kPassword), c.name);
            QCOMPARE(r.port, 0);
            QVERIFY(r.token.isEmpty());
            if (QByteArray(c.name) == "changed host key")
                QVERIFY(r.keysAsked.isEmpty()); // refused before any password went
        }
        // The failing installer's last 2000 characters, no more.
        const Run r = provision(failed);
        const QString tail = r.error.mid(QStringLiteral("Установка на сервере завершилась с ошибкой:\n").size());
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
        p.setStepLimit(1500);
        p.setRelayFolder(dir.path());
        QSignalSpy done(&p, &RemoteAccessProvisioner::finished);
        p.start(QStringLiteral("127.0.0.1"), silent.serverPort(), kUser, kPassword, 8443);
        QVERIFY(done.wait(15000));
        QVERIFY(!done.first().at(0).toBool());
        QVERIFY(done.first().at(1).toString().startsWith(QStringLiteral("Ошибка SSH-рукопожатия: ")));
        QTest::qWait(100);
    }

    void outputValues()
    {
        const QString out = QStringLiteral("PORT=1\n  TOKEN=  a b  \nPORT=2\r\nnoise\n");
        QCOMPARE(RemoteAccessProvisioner::outputValue(out, QStringLiteral("PORT=")), QStringLiteral("2"));
        QCOMPARE(RemoteAccessProvisioner::outputValue(out, QStringLiteral("TOKEN=")), QStringLiteral("  a b"));
        QCOMPARE(RemoteAccessProvisioner::outputValue(out, QStringLiteral("CERT=")), QString());
    }
};

QW_TEST_CLASS(ProvisionerTest)
#include "ProvisionerTest.moc"
