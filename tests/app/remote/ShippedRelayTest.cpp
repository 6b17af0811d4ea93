/*
 * Installs the relay through RemoteAccessProvisioner over an sshd started on the loopback address,
 * inspects what was laid out, and sends frames through it with RemoteTunnelSocket. initTestCase
 * makes the login, the prefix and both ports; the test provisions twice and upgrades once by
 * running install.sh directly; cleanupTestCase uninstalls and checks that nothing stays behind.
 * The fixture's members carry this state, so prefix must be set before the sshd configuration is
 * written and both ports chosen before the first provision(). The installer learns the prefix and
 * the service user from two environment variables, passed on by sshd and sudo or set directly by
 * runInstaller().
 */
#include "remote/RemoteAccessProvisioner.h"
#include "remote/RemoteTunnelSocket.h"
#include "remote/tunnelcrypto.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/ThrowawayLogin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <QRegularExpression>

#include <algorithm>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kLogin = QStringLiteral("qwrelaytest");
const QString kPassword = QStringLiteral("Relay pa55-Ж");
const QString kServiceUser = QStringLiteral("qwrelaysvc");

quint16 freePort()
{
    // Port 0 lets the system pick an unused port. The socket closes on return, which is what lets
    // sshd or the relay bind that number afterwards.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// The result of one provision() call. The defaults are also what a timeout returns: ok false with
// an empty error.
struct Installed {
    bool ok = false;
    QString error;
    int port = 0;
    QString token, fingerprint;
};

// Two ends through the relay; true once both see each other and a frame went each way.
bool exchange(int port, const QString& id, const QString& token, const QString& fingerprint,
              std::unique_ptr<RemoteTunnelSocket>* keepA = nullptr, std::unique_ptr<RemoteTunnelSocket>* keepB = nullptr)
{
    // Held by pointer so that the sockets can outlive this call: moving the pointer leaves the
    // object, and the signal connections to it, where they are.
    auto a = std::make_unique<RemoteTunnelSocket>(), b = std::make_unique<RemoteTunnelSocket>();
    const QString accessKey = tunnelcrypto::newAccessKey();
    QSignalSpy toA(a.get(), &RemoteTunnelSocket::frameReceived), toB(b.get(), &RemoteTunnelSocket::frameReceived);
    a->open(QStringLiteral("127.0.0.1"), port, id, token, accessKey, fingerprint);
    // Gives a a head start, so that it is normally the first end to join under this id.
    QTest::qWait(200);
    b->open(QStringLiteral("127.0.0.1"), port, id, token, accessKey, fingerprint);
    // Neither end can have met the other yet, because b has only just been opened. Both frames are
    // therefore queued, and their arrival proves the pairing as well as the transport.
    a->sendFrame("from the host");
    b->sendFrame(QByteArray(300000, 'v'));
    if (!QTest::qWaitFor([&] { return toA.size() == 1 && toB.size() == 1; }, 20000))
        return false;
    const bool same = toB.first().first().toByteArray() == "from the host"
        && toA.first().first().toByteArray() == QByteArray(300000, 'v');
    // Handed over even if the contents differed, but not after a timeout: the caller's pointers
    // then stay as they were. Without keepA and keepB both ends are destroyed on return.
    if (keepA)
        *keepA = std::move(a);
    if (keepB)
        *keepB = std::move(b);
    return same;
}
} // namespace

// The relay folder the build ships (install.sh and the relay program), installed by the set-up's
// provisioner over a loopback sshd through sudo, into a prefix the sshd hands the installer
// (KAVRILON_RELAY_ROOT), run by a service user the installer makes and the test's uninstall
// removes. Needs root, sshd and sudo; skipped otherwise.
class ShippedRelayTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Stays empty when the set-up is skipped, which tells cleanupTestCase that there is nothing to
    // undo.
    QString prefix;
    QProcess sshd;
    quint16 sshPort = 0;
    quint16 relayPort = 0;

    Installed provision()
    {
        RemoteAccessProvisioner p;
        p.setRelayFolder(QStringLiteral(QW_SHIPPED_RELAY_FOLDER));
        // Both provision() calls of a run share this file, and it goes away with the temporary
        // directory.
        p.setKnownHostsFile(dir.filePath(QStringLiteral("known_hosts")));
        // Nobody is there to confirm the host key, so the handler accepts it. The connection ends
        // with p, so the captured reference cannot outlive the provisioner.
        connect(&p, &RemoteAccessProvisioner::hostKeyConfirmationNeeded, this,
                [&p](const QString&, int, const QString&) { p.answerHostKey(true); });
        QSignalSpy done(&p, &RemoteAccessProvisioner::finished);
        p.start(QStringLiteral("127.0.0.1"), sshPort, kLogin, kPassword, relayPort);
        Installed r;
        if (!done.wait(120000))
            return r;
        // The values are taken by their position in the finished signal; index 2 is not used here.
        // QVariant converts silently, so a change in the signal's argument order would not show
        // when compiling.
        const QList<QVariant> a = done.first();
        r.ok = a.at(0).toBool();
        r.error = a.at(1).toString();
        r.port = a.at(3).toInt();
        r.token = a.at(4).toString();
        r.fingerprint = a.at(5).toString();
        // Runs the event loop a little longer while p still exists, so that events already pending
        // for it are handled before it is destroyed.
        QTest::qWait(100);
        return r;
    }

    // install.sh run here as root, with the same prefix the sshd gives it.
    QString runInstaller(const QStringList& args, bool* ok)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No sshd or sudo lies between here, so the two variables are set directly. They must name
        // the same prefix and user as the sshd configuration does, or the script would work on
        // another installation.
        env.insert(QStringLiteral("KAVRILON_RELAY_ROOT"), prefix);
        env.insert(QStringLiteral("KAVRILON_RELAY_USER"), kServiceUser);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"), QStringList{QStringLiteral(QW_SHIPPED_RELAY_FOLDER "/install.sh")} + args);
        *ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        // All of standard output comes first, then all of standard error. Callers print the text
        // when a check fails, and the upgrade step reads the TOKEN= value from it.
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    }

    qint64 relayPid() const
    {
        // A missing file and text that is not a number both give 0, so callers take a value of 0
        // or less as no known relay process.
        QFile f(prefix + QStringLiteral("/run/kavrilon-relay/kavrilon-relay.pid"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/sbin/sshd")) || !QFile::exists(QStringLiteral("/usr/bin/sudo")))
            QSKIP("needs root, sshd and sudo to make a throw-away login");
        // The service user must reach the prefix.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        prefix = dir.filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(prefix));
        bool ok = false;
        // `id` fails for an unknown user, and that failure is the wanted result. A leftover
        // account would hide whether the installer creates the user itself.
        testsupport::runTool(QStringLiteral("id"), {kServiceUser}, &ok);
        QVERIFY2(!ok, "the service user is left from an earlier run");
        // The prefix reaches the installer through sudo.
        QString error;
        QVERIFY2(testsupport::addThrowawayLogin(
                     kLogin, kPassword,
                     QStringLiteral("Defaults:") + kLogin
                         + QStringLiteral(" env_keep += \"KAVRILON_RELAY_ROOT KAVRILON_RELAY_USER\"\n"),
                     &error),
                 qPrintable(error));

        const QString key = dir.filePath(QStringLiteral("hostkey"));
        // The key is made for this run, so the provisioner cannot know it in advance and has to
        // ask, which provision() answers.
        testsupport::runTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", key}, &ok);
        QVERIFY(ok);
        sshPort = freePort();
        relayPort = freePort();
        QFile c(dir.filePath(QStringLiteral("sshd_config")));
        QVERIFY(c.open(QIODevice::WriteOnly));
        // SetEnv puts the two variables into each session, and the env_keep line given with the
        // login lets them through sudo. The first arg() fills %1; the second fills %2 to %6 in a
        // single pass, so a percent sign inside a path is not taken for a placeholder.
        c.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\nPasswordAuthentication yes\n"
                               "KbdInteractiveAuthentication no\nUsePAM no\nPermitRootLogin no\nStrictModes no\n"
                               "Subsystem sftp internal-sftp\nAllowUsers %4\nSetEnv KAVRILON_RELAY_ROOT=%5 KAVRILON_RELAY_USER=%6\n")
                    .arg(sshPort)
                    .arg(key, dir.filePath(QStringLiteral("sshd.pid")), kLogin, prefix, kServiceUser)
                    .toUtf8());
        // Closing writes out the buffered text; sshd reads the file as soon as it starts.
        c.close();
        // An sshd built with this privilege separation directory refuses to start when it is
        // missing.
        QDir().mkpath(QStringLiteral("/run/sshd"));
        // -D keeps sshd in the foreground, so the QProcess stays attached to the daemon itself and
        // terminate() reaches it.
        sshd.start(QStringLiteral("/usr/sbin/sshd"), {"-D", "-e", "-f", c.fileName()});
        QVERIFY(sshd.waitForStarted(5000));
        // A started process may not be listening yet, so the port is tried until it accepts a
        // connection.
        QVERIFY(QTest::qWaitFor([&] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, sshPort);
            return s.waitForConnected(200);
        }, 10000));
    }

    void cleanupTestCase()
    {
        if (prefix.isEmpty())
            return;
        bool ok = false;
        // Read before the uninstall, because the pid file belongs to what is being removed.
        const qint64 pid = relayPid();
        const QString out = runInstaller({QStringLiteral("--uninstall")}, &ok);
        // sshd and the login are cleared away before any check, since a failing QVERIFY2 leaves
        // the function at once and would otherwise leave them behind.
        if (sshd.state() != QProcess::NotRunning) {
            sshd.terminate();
            sshd.waitForFinished(5000);
        }
        testsupport::removeThrowawayLogin(kLogin);
        QVERIFY2(ok, qPrintable(out));
        // The relay, its files and its user are gone.
        QVERIFY(pid <= 0 || !QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
        QVERIFY(!QFile::exists(prefix + QStringLiteral("/opt/kavrilon-relay")));
        QVERIFY(!QFile::exists(prefix + QStringLiteral("/etc/kavrilon-relay")));
        QVERIFY(!QFile::exists(prefix + QStringLiteral("/etc/systemd/system/kavrilon-relay.service")));
        testsupport::runTool(QStringLiteral("id"), {kServiceUser}, &ok);
        QVERIFY(!ok);
    }

    void installsAndCarriesATunnel()
    {
        // The steps below build on each other: the second set-up needs the live pair of the first,
        // and the upgrade needs the second token.
        const Installed first = provision();
        QVERIFY2(first.ok, qPrintable(first.error));
        QCOMPARE(first.port, int(relayPort));

        // The certificate the port presents is the one whose fingerprint was printed.
        QProcess client;
        client.start(QStringLiteral("openssl"), {QStringLiteral("s_client"), QStringLiteral("-connect"),
                                                  QStringLiteral("127.0.0.1:%1").arg(relayPort)});
        // End of input makes s_client finish after the handshake instead of waiting for something
        // to send.
        client.closeWriteChannel();
        QVERIFY(client.waitForFinished(20000));
        // fromData() finds the PEM block among the other text s_client prints. Without -showcerts
        // that is the server's own certificate alone, hence exactly one.
        const QList<QSslCertificate> seen = QSslCertificate::fromData(client.readAllStandardOutput());
        QCOMPARE(seen.size(), 1);
        QCOMPARE(QString::fromLatin1(seen.first().digest(QCryptographicHash::Sha256).toHex().toUpper()),
                 first.fingerprint);

        // The service runs as its own user, from the files the installer laid out.
        const qint64 pid = relayPid();
        QVERIFY(pid > 0);
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QString uid = testsupport::runTool(QStringLiteral("id"), {QStringLiteral("-u"), kServiceUser}).trimmed();
        // The first number on the Uid line is the real user id. The closing \\s keeps an id of 99
        // from matching 998.
        QVERIFY2(QString::fromLatin1(status.readAll()).contains(QRegularExpression(QStringLiteral("\\nUid:\\s+%1\\s").arg(uid))),
                 qPrintable(uid));
        const QString etc = prefix + QStringLiteral("/etc/kavrilon-relay/");
        struct stat st {};
        // The mask drops the file type bits: a regular file's 0100640 becomes 0640. The token and
        // the private key must be closed to other users, while the certificate may be read by
        // everyone.
        for (const auto& [name, mode] : {std::pair<const char*, int>{"token", 0640}, {"key.pem", 0640}, {"cert.pem", 0644}}) {
            QVERIFY(::stat(QFile::encodeName(etc + QLatin1String(name)).constData(), &st) == 0);
            QCOMPARE(int(st.st_mode & 0777), mode);
            QCOMPARE(int(st.st_uid), 0);
        }

        // The unit's sandbox, and systemd's own reading of the unit where the tool is here.
        const QString unitPath = prefix + QStringLiteral("/etc/systemd/system/kavrilon-relay.service");
        QFile unit(unitPath);
        QVERIFY(unit.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(unit.readAll()).split(QLatin1Char('\n'));
        // contains() compares whole lines, so CapabilityBoundingSet= matches only with nothing
        // after the equals sign, which systemd reads as no capabilities at all.
        for (const QString& line : {QStringLiteral("User=") + kServiceUser, QStringLiteral("NoNewPrivileges=yes"),
                                    QStringLiteral("ProtectSystem=strict"), QStringLiteral("ProtectHome=yes"),
                                    QStringLiteral("PrivateTmp=yes"), QStringLiteral("PrivateDevices=yes"),
                                    QStringLiteral("ProtectKernelTunables=yes"), QStringLiteral("ProtectKernelModules=yes"),
                                    QStringLiteral("RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX"),
                                    QStringLiteral("CapabilityBoundingSet="), QStringLiteral("Restart=on-failure")})
            QVERIFY2(lines.contains(line), qPrintable(line));
        // Only the presence of a limit is checked, so its value can change without touching this
        // test.
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(QStringLiteral("LimitNOFILE=")); }));
        QVERIFY(std::none_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(QStringLiteral("AmbientCapabilities")); }));
        if (QFile::exists(QStringLiteral("/usr/bin/systemd-analyze"))) {
            QProcess verify;
            verify.setProcessChannelMode(QProcess::MergedChannels);
            verify.start(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), unitPath});
            QVERIFY(verify.waitForFinished(30000));
            QVERIFY2(verify.exitCode() == 0, verify.readAll().constData());
        }

        std::unique_ptr<RemoteTunnelSocket> liveA, liveB;
        QVERIFY(exchange(first.port, QStringLiteral("shipped-1"), first.token, first.fingerprint, &liveA, &liveB));

        // Set up again: a new token; the old one is refused and the live pair was cut.
        QSignalSpy cutA(liveA.get(), &RemoteTunnelSocket::disconnectedFromRelay);
        const Installed second = provision();
        QVERIFY2(second.ok, qPrintable(second.error));
        QVERIFY(second.token != first.token);
        QCOMPARE(second.fingerprint, first.fingerprint); // the key and certificate are kept
        // wait() notices only new emissions, and the cut may already have come while provision()
        // ran its event loop, so one recorded earlier counts too.
        QVERIFY(cutA.wait(20000) || cutA.size() == 1);
        RemoteTunnelSocket old;
        QSignalSpy refused(&old, &RemoteTunnelSocket::connectionFailed);
        // The fingerprint is still the right one, which leaves the old token as the only reason
        // for a refusal.
        old.open(QStringLiteral("127.0.0.1"), second.port, QStringLiteral("shipped-2"), first.token,
                 tunnelcrypto::newAccessKey(), first.fingerprint);
        QVERIFY(refused.wait(20000));
        QVERIFY(exchange(second.port, QStringLiteral("shipped-2"), second.token, second.fingerprint));

        // An upgrade keeps the token.
        bool ok = false;
        const QString out = runInstaller({QString::number(relayPort), QStringLiteral("--keep-token")}, &ok);
        QVERIFY2(ok, qPrintable(out));
        QCOMPARE(RemoteAccessProvisioner::outputValue(out, QStringLiteral("TOKEN=")), second.token);
        QVERIFY(exchange(second.port, QStringLiteral("shipped-3"), second.token, second.fingerprint));
    }
};

QW_TEST_CLASS(ShippedRelayTest)
#include "ShippedRelayTest.moc"
