// Remote-access secrets in a real Secret Service: a session bus and a keyring daemon of the
// test's own, checked with secret-tool, an independent client of the same service.
#include "remote/remotesecrets.h"
#include "remote/remotesettings.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <csignal>
#include <sys/prctl.h>

namespace {

// Must equal the schema remotesecrets stores under. With a different name keyringValue would find
// nothing, and the checks that expect an empty value would pass without proving anything.
const QString kSchema = QStringLiteral("org.haldemorn.Quarnelwick.Secret");
// Serves twice: as the path the default alias must resolve to before the cases start, and as the
// collection the last case locks.
const QString kLogin = QStringLiteral("/org/freedesktop/secrets/collection/login");

// A file that cannot be opened and an empty one both give an empty string, so the cases test for
// absence with QFileInfo::exists instead.
QString fileValue(const QString& name)
{
    QFile f(remotesecrets::path(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Looks only at the group and other bits: mode 0600 passes, while 0640 leaves ReadGroup set and
// fails.
bool othersLocked(const QString& file)
{
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return (QFileInfo(file).permissions() & others) == QFileDevice::Permissions();
}

// What another client of the keyring finds under our schema; empty when nothing.
QString keyringValue(const QString& name)
{
    bool ok = false;
    const QString out = testsupport::runTool(
        QStringLiteral("secret-tool"),
        {QStringLiteral("lookup"), QStringLiteral("xdg:schema"), kSchema, QStringLiteral("name"), name}, &ok, 10000);
    return ok ? out : QString();
}

// With --all the tool prints every matching item, so a duplicate left by a second write shows up
// as another entry.
QString keyringListing(const QString& name)
{
    return testsupport::runTool(QStringLiteral("secret-tool"),
                                {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("xdg:schema"),
                                 kSchema, QStringLiteral("name"), name},
                                nullptr, 10000);
}

// The daemons end with the test process, even when it crashes.
std::unique_ptr<QProcess> peerProcess()
{
    auto p = std::make_unique<QProcess>();
    // The modifier runs in the child between fork and exec, and the death signal it sets stays in
    // force for the program then started.
    p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    return p;
}

// Asks with SIGTERM first and kills only after 3 s without an exit. A null pointer is accepted, as
// when startPeers gave up before creating that process.
void stop(std::unique_ptr<QProcess>& p)
{
    if (!p)
        return;
    p->terminate();
    if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished(3000);
    }
    p.reset();
}

} // namespace

// The cases share one bus and one keyring daemon and depend on their declaration order, which is
// the order Qt Test runs them in. The first runs with no bus address in the environment and leaves
// a file; the second sets the address and sees that file move into the keyring. Later cases need
// the address still set, so one that unsets it must call useBus again. Locking the collection
// comes last because it cannot be undone here.
class KeyringTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_keyring;
    // Filled by startPeers from the line dbus-daemon prints; useBus copies it into this process's
    // environment.
    QByteArray m_address;
    // Why the peers could not be started. Empty means they are ready; otherwise init skips the
    // cases that need them.
    QString m_unavailable;

    // The bus and the daemon run from the start, but the test process learns the address only
    // once the case without a bus is over.
    bool startPeers(QString* why)
    {
        // Checked before anything is started, so a machine without these tools skips with a
        // message naming the package instead of failing halfway.
        for (const char* tool : {"dbus-daemon", "dbus-send", "dbus-monitor", "gnome-keyring-daemon", "secret-tool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                *why = QStringLiteral("%1 is not installed (packages dbus, gnome-keyring, libsecret-tools)")
                           .arg(QString::fromLatin1(tool));
                return false;
            }
        }
        m_bus = peerProcess();
        m_bus->start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                      QStringLiteral("--address=unix:path=") + m_dir.filePath(QStringLiteral("bus"))});
        // The address arrives on standard output, so a started process is not enough: a complete
        // line must be there before readLine, or the address could be empty or cut short.
        if (!m_bus->waitForStarted(5000) || !QTest::qWaitFor([&] { return m_bus->canReadLine(); }, 10000)) {
            *why = QStringLiteral("dbus-daemon did not start");
            return false;
        }
        m_address = m_bus->readLine().trimmed();

        // A copy for the child processes only. Setting the variable in the test process here would
        // spoil the case that runs without a bus.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(m_address));
        m_keyring = peerProcess();
        m_keyring->setProcessEnvironment(env);
        m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
                         {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                          QStringLiteral("--unlock")});
        if (!m_keyring->waitForStarted(5000)) {
            *why = QStringLiteral("gnome-keyring-daemon did not start");
            return false;
        }
        // With --unlock the daemon takes the password from its standard input; closing the channel
        // marks the end of it.
        m_keyring->write("test-password");
        m_keyring->closeWriteChannel();
        // Ready once the daemon owns the service name (asked of the bus, which would otherwise
        // start a second daemon on demand) and its unlocked login collection is the default.
        const auto ask = [&](const QStringList& call) {
            QProcess q;
            q.setProcessEnvironment(env);
            q.start(QStringLiteral("dbus-send"), QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply")} + call);
            // A call that times out gives an empty reply, which contains neither expected text, so
            // the poll simply tries again.
            return q.waitForFinished(3000) ? q.readAllStandardOutput() : QByteArray();
        };
        const auto loginIsDefault = [&] {
            // The order matters: && sends the second question only once the name has an owner,
            // since a message to an unowned name is what would make the bus start another daemon.
            return ask({QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.freedesktop.secrets")})
                       .contains("boolean true")
                && ask({QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                        QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"), QStringLiteral("string:default")})
                       .contains(kLogin.toUtf8());
        };
        if (!QTest::qWaitFor(loginIsDefault, 15000)) {
            *why = QStringLiteral("gnome-keyring-daemon made no default collection: ")
                + QString::fromUtf8(m_keyring->readAllStandardError());
            return false;
        }
        return true;
    }

    // Affects this process and the tools it starts afterwards.
    void useBus() { qputenv("DBUS_SESSION_BUS_ADDRESS", m_address); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // With a session bus already set, the first case would not test the file fallback and the
        // cases could reach the keyring of whoever runs the tests.
        QVERIFY(qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty());
        if (!startPeers(&m_unavailable))
            qWarning("keyring cases skipped: %s", qPrintable(m_unavailable));
    }

    void cleanupTestCase()
    {
        // The classes after this one run without a keyring, as before.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The keyring daemon is a client of the bus, so it is stopped while its bus still runs.
        stop(m_keyring);
        stop(m_bus);
        // The names used by the cases above, each with its possible \".removed\" companion, so a
        // failed case leaves no files for the next run.
        for (const char* name : {"kr-early", "kr-a", "kr-b", "kr-removed", "kr-locked"}) {
            QFile::remove(remotesecrets::path(QString::fromLatin1(name)));
            QFile::remove(remotesecrets::path(QString::fromLatin1(name)) + QStringLiteral(".removed"));
        }
        remotesettings::remove();
    }

    void init()
    {
        // QSKIP in init skips the case about to run. The one without a bus needs no daemon and
        // runs even where the tools are missing.
        if (!m_unavailable.isEmpty() && QByteArray(QTest::currentTestFunction()) != "withoutBusPrivateFile")
            QSKIP(qPrintable(m_unavailable));
    }

    // Must run first: the process has not seen the bus yet. The file it leaves is the one a
    // keyring finds later.
    void withoutBusPrivateFile()
    {
        const QString name = QStringLiteral("kr-early");
        QVERIFY(remotesecrets::write(name, QStringLiteral("early-token")));
        QCOMPARE(fileValue(name), QStringLiteral("early-token"));
        QVERIFY(othersLocked(remotesecrets::path(name)));
        QCOMPARE(remotesecrets::read(name), QStringLiteral("early-token"));
        QVERIFY(!remotesecrets::inKeyring(name));
    }

    void fileMovesIntoKeyringOnRead()
    {
        const QString name = QStringLiteral("kr-early");
        QVERIFY(QFileInfo::exists(remotesecrets::path(name)));
        useBus();
        // Reading is what moves the secret. Afterwards the file is gone and secret-tool sees the
        // value, so the second read below can only be served by the keyring.
        QCOMPARE(remotesecrets::read(name), QStringLiteral("early-token"));
        QVERIFY(!QFileInfo::exists(remotesecrets::path(name)));
        QCOMPARE(keyringValue(name), QStringLiteral("early-token"));
        QCOMPARE(remotesecrets::read(name), QStringLiteral("early-token"));
    }

    void storedInKeyring_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("token") << QStringLiteral("kr-a") << QStringLiteral("tok-1") << QStringLiteral("tok-2");
        // Non-ASCII text and spaces must come through both the service and the output of
        // secret-tool unchanged.
        QTest::newRow("cyrillic, spaces")
            << QStringLiteral("kr-b") << QStringLiteral("ключ доступа 1") << QStringLiteral("ключ доступа 2");
    }

    void storedInKeyring()
    {
        QFETCH(QString, name);
        QFETCH(QString, first);
        QFETCH(QString, second);
        // The second pass overwrites the first value under the same name, which the listing below
        // relies on.
        for (const QString& value : {first, second}) {
            QVERIFY(remotesecrets::write(name, value));
            QVERIFY(!QFileInfo::exists(remotesecrets::path(name)));
            QCOMPARE(keyringValue(name), value);
            QCOMPARE(remotesecrets::read(name), value);
            QVERIFY(remotesecrets::inKeyring(name));
        }
        // Replaced, not added beside; under a label a person recognises.
        const QString listing = keyringListing(name);
        // The tool prints one label line per item, so after two writes a count of 1 shows that the
        // second replaced the first.
        QCOMPARE(listing.count(QStringLiteral("label = ")), 1);
        QVERIFY2(listing.contains(QStringLiteral("label = Quarnelwick: ") + name), qPrintable(listing));
    }

    void removeRemovesBoth()
    {
        const QString name = QStringLiteral("kr-removed");
        QVERIFY(remotesecrets::write(name, QStringLiteral("in-keyring")));
        // A file beside it, as a write while the keyring was locked leaves.
        QFile f(remotesecrets::path(name));
        // Written directly, since a write through remotesecrets would have gone to the keyring and
        // left no file.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("in-file");
        f.close();
        remotesecrets::remove(name);
        QVERIFY(!QFileInfo::exists(remotesecrets::path(name)));
        QCOMPARE(keyringValue(name), QString());
        QCOMPARE(remotesecrets::read(name), QString());

        // Removed while the keyring is out of reach: its copy must not come back later.
        QVERIFY(remotesecrets::write(name, QStringLiteral("in-keyring")));
        // Without the address remove cannot reach the keyring, so its copy survives, as
        // secret-tool confirms once the bus is back. The read must still give nothing, and it also
        // deletes that stale copy: the last check holds only because a read comes before it.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        remotesecrets::remove(name);
        QCOMPARE(remotesecrets::read(name), QString());
        useBus();
        QCOMPARE(keyringValue(name), QStringLiteral("in-keyring"));
        QCOMPARE(remotesecrets::read(name), QString());
        QCOMPARE(keyringValue(name), QString());
    }

    void hostingTokenInKeyring()
    {
        const QString name = QStringLiteral("remote-access-token");
        testsupport::clearSettings();
        {
            // The inner scope destroys this QSettings, which writes out its values, before load
            // looks for them.
            QSettings s;
            s.setValue(QStringLiteral("remoteAccess/host"), QStringLiteral("127.0.0.1"));
            s.setValue(QStringLiteral("remoteAccess/port"), 8443);
            s.setValue(QStringLiteral("remoteAccess/token"), QStringLiteral("plain-hosting-token"));
            s.setValue(QStringLiteral("remoteAccess/certFingerprint"), QStringLiteral("AB"));
        }
        // The token starts as plain text in the settings; load returns it and also moves it to the
        // keyring without leaving a token file.
        QCOMPARE(remotesettings::load().token, QStringLiteral("plain-hosting-token"));
        QCOMPARE(keyringValue(name), QStringLiteral("plain-hosting-token"));
        QVERIFY(!QFileInfo::exists(remotesettings::tokenFilePath()));

        QVERIFY(remotesettings::saveConnection(QStringLiteral("h"), 1, QStringLiteral("second-hosting-token"),
                                               QStringLiteral("CD")));
        QCOMPARE(remotesettings::load().token, QStringLiteral("second-hosting-token"));
        QCOMPARE(keyringValue(name), QStringLiteral("second-hosting-token"));
        QVERIFY(!QFileInfo::exists(remotesettings::tokenFilePath()));
        QSettings().sync();
        QFile settingsFile(QSettings().fileName());
        QVERIFY(settingsFile.open(QIODevice::ReadOnly));
        const QByteArray settings = settingsFile.readAll();
        // Both tokens, \"plain-hosting-token\" and \"second-hosting-token\", end in this text, so
        // one search of the synced settings file covers the migrated and the newly saved one.
        QVERIFY(!settings.contains("hosting-token"));

        remotesettings::remove();
        QCOMPARE(keyringValue(name), QString());
        QVERIFY(remotesettings::load().token.isEmpty());
    }

    // Last: nothing unlocks the collection again without a prompt.
    void lockedKeyringUsesFile()
    {
        const QString name = QStringLiteral("kr-locked");
        bool ok = false;
        // Locks the collection through the service's own D-Bus method, so remotesecrets finds it
        // locked without having had a part in it.
        testsupport::runTool(QStringLiteral("dbus-send"),
                             {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                              QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                              QStringLiteral("org.freedesktop.Secret.Service.Lock"), QStringLiteral("array:objpath:") + kLogin},
                             &ok, 10000);
        QVERIFY(ok);
        // A desktop would show an unlock prompt for each call that asks for one: none may.
        QProcess monitor;
        monitor.start(QStringLiteral("dbus-monitor"),
                      {QStringLiteral("--session"), QStringLiteral("interface='org.freedesktop.Secret.Prompt'")});
        QVERIFY(monitor.waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([&] { return monitor.bytesAvailable() > 0; }, 10000)); // monitoring now

        // A locked keyring is not an error to the caller: write still succeeds, the value goes to
        // the private file, and read takes it from there.
        QVERIFY(remotesecrets::write(name, QStringLiteral("while-locked")));
        QCOMPARE(remotesecrets::read(name), QStringLiteral("while-locked"));
        QCOMPARE(fileValue(name), QStringLiteral("while-locked"));
        QVERIFY(othersLocked(remotesecrets::path(name)));
        QVERIFY(!remotesecrets::inKeyring(name));

        // A message sent to the bus is seen after everything sent before it.
        testsupport::runTool(QStringLiteral("dbus-send"),
                             {QStringLiteral("--session"), QStringLiteral("/"),
                              QStringLiteral("org.freedesktop.Secret.Prompt.TestEnd")});
        // peek leaves the output in the buffer, so the readAll below still returns everything from
        // the start. The closing message uses the Prompt interface because the monitor's filter
        // would drop any other.
        QVERIFY(QTest::qWaitFor([&] { return monitor.peek(1 << 20).contains("member=TestEnd"); }, 10000));
        const QByteArray seen = monitor.readAll();
        monitor.kill();
        monitor.waitForFinished(3000);
        // A request to show a prompt would be printed with member=Prompt. The closing message
        // carries member=TestEnd, so it does not trip this check.
        QVERIFY2(!seen.contains("member=Prompt"), seen.constData());
    }
};

QW_TEST_CLASS(KeyringTest)
#include "KeyringTest.moc"
