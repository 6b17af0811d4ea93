/*
 * Runs a real host against the loopback relay, or calls its clean-up and settings code directly,
 * and checks what holds outside a single request. The hosting part follows one host through
 * waiting, a viewer joining, a dropped tunnel, a stop and a full disconnect, reading the relay's
 * list of waiting identifiers and the host's status texts side by side. The clean-up part ages
 * folders by hand and passes the same clock value to the host. The settings part writes an old
 * layout, loads it, and then looks at the files themselves. The last two work on shared cache
 * folders and settings, so each clears its own before it begins.
 */
#include "RemoteHostRig.h"
#include "remote/remoteprotocol.h"
#include "remote/remotesecrets.h"
#include "remote/remotesettings.h"
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "dicom/DicomFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

using namespace remotetest;
using testsupport::TestRelay;

namespace {
// Makes root/name with one empty file in it and sets the folder's own modification time. The file
// has to come first, because creating an entry in a folder renews that folder's time and would
// undo the ageing. A QVERIFY that fails here returns from this helper only; the test function goes
// on to its next line.
void makeFolder(const QString& root, const QString& name, const QDateTime& modified)
{
    const QString path = QDir(root).filePath(name);
    QVERIFY(QDir().mkpath(path));
    QFile f(path + QStringLiteral("/0.dcm"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    bool ok = false;
    // The time is passed as whole seconds since the epoch, so the fraction of a second in modified
    // is dropped and the folder may look up to a second older than asked. A folder meant to
    // survive therefore needs more than a second of margin.
    testsupport::runTool(QStringLiteral("touch"),
                         {QStringLiteral("-m"), QStringLiteral("-d"),
                          QStringLiteral("@%1").arg(modified.toSecsSinceEpoch()), path},
                         &ok);
    QVERIFY(ok);
}
} // namespace

class ServiceTest : public QObject {
    Q_OBJECT
private slots:
    void identifiers()
    {
        // The order is part of the check: the bare identifier first, then its workers from w0 to
        // w3. The tests below compare this list with the relay's as a whole.
        const QStringList primary{"primary", "primary-w0", "primary-w1", "primary-w2", "primary-w3"};
        QCOMPARE(RemoteAccessServer::tunnelIds(QString()), primary);
        QCOMPARE(RemoteAccessServer::tunnelIds(QStringLiteral("   ")), primary);
        // Surrounding blanks are cut off before the suffix is added, while the underscore and the
        // digit stay.
        QCOMPARE(RemoteAccessServer::tunnelIds(QStringLiteral(" clinic_2 ")).last(), QStringLiteral("clinic_2-w3"));
    }

    void waitingJoiningAndReconnecting()
    {
        TestRelay relay(RemoteTunnelSocket::relayAuth(kToken));
        QVERIFY(relay.start());
        // This archive is never opened, so the file list request further down only shows that the
        // session still answers; its content is not looked at.
        db::Database archive;
        RemoteAccessServer host(&archive);
        QSignalSpy status(&host, &RemoteAccessServer::statusChanged);
        host.start(QStringLiteral("127.0.0.1"), relay.port(), kToken, kAccessKey, relay.fingerprint(), QString());
        const QStringList all = RemoteAccessServer::tunnelIds(QString());
        QVERIFY(QTest::qWaitFor([&] { return relay.waitingIds() == all; }, 10000));
        QCOMPARE(status.first().first().toString(), QStringLiteral("Ожидание удалённого подключения…"));

        // A viewer on a worker identifier: a fresh tunnel waits there again at once.
        Viewer v;
        QVERIFY(v.connect(relay, QStringLiteral("primary-w2")));
        // The list must be complete again although the viewer still occupies primary-w2. Together
        // with the session count of 1 this shows that a new tunnel took over the waiting and the
        // joined one was kept.
        QVERIFY(QTest::qWaitFor([&] { return relay.waitingIds() == all; }, 10000));
        QCOMPARE(host.sessionCount(), 1);
        QVERIFY(status.contains({QStringLiteral("Удалённый клиент подключен (активных: 1)")}));

        // The primary tunnel is dropped before anyone joined: the status tells why, and it
        // comes back after the pause.
        status.clear();
        // The spy is emptied first, so that the first text it holds afterwards is the one caused
        // by this drop.
        relay.closeWaiting(QStringLiteral("primary"));
        QVERIFY(QTest::qWaitFor([&] { return !status.isEmpty(); }, 5000));
        // Only the beginning is compared, since the reason for the drop follows in the brackets.
        // The count stays at 1 because the viewer on primary-w2 is not affected.
        QVERIFY(status.first().first().toString().startsWith(
            QStringLiteral("Активных подключений: 1. Переподключение к серверу… (")));
        // The host pauses for kReconnectMs before it tries again, so the limit is that pause plus
        // five seconds for the connection itself.
        QVERIFY(QTest::qWaitFor([&] { return relay.waitingIds() == all; }, RemoteAccessServer::kReconnectMs + 5000));
        QCOMPARE(status.last().first().toString(),
                 QStringLiteral("Активных подключений: 1. Ожидание удалённого подключения…"));

        // Unticking hosting keeps the viewer; deleting the configuration ends its connection.
        host.stop();
        QVERIFY(QTest::qWaitFor([&] { return relay.waitingIds().isEmpty(); }, 5000));
        v.send(QByteArrayLiteral("{\"type\":\"getFileList\",\"studyUid\":\"1.2\"}"));
        QVERIFY(v.waitFrames(1));
        // The spy has to exist before the disconnect is asked for, or the signal could pass
        // unseen.
        QSignalSpy gone(&v.tunnel, &RemoteTunnelSocket::disconnectedFromRelay);
        host.stopAndDisconnectAll();
        QVERIFY(QTest::qWaitFor([&] { return gone.count() == 1 && host.sessionCount() == 0; }, 5000));
        QCOMPARE(status.last().first().toString(), QStringLiteral("Клиент отключился (активных: 0)"));
    }

    void cleanupByFolderTimes()
    {
        QTemporaryDir tmp;
        db::Database archive;
        QVERIFY(archive.open(tmp.filePath(QStringLiteral("index.sqlite3"))));
        fixtures::SeriesPlan plan;
        plan.slices = 1;
        const auto imported = fixtures::writeSeries(tmp.filePath(QStringLiteral("s")), plan);
        QVERIFY(archive.importFile(*dicom::DicomFile::readSummary(imported.files.first())));

        // One instant serves both for ageing the folders and as the clean-up's clock, so the time
        // the test itself takes cannot push a folder over a limit.
        const QDateTime now = QDateTime::currentDateTime();
        const QString cache = remoteproto::transferCacheRoot();
        const QString downloads = remoteproto::pacsDownloadsRoot();
        QDir(cache).removeRecursively();
        QDir(downloads).removeRecursively();
        struct Case {
            QString root;
            QString name;
            qint64 ageSeconds;
            bool survives;
        };
        // The limits are three days for the transfer cache and two hours for PACS downloads. In
        // seconds, 255600 stays and 259201 goes in the first; 7140 stays and 7201 goes in the
        // second. The last row is far beyond two hours and stays only because its study was
        // imported above.
        const QList<Case> cases{
            {cache, QStringLiteral("1.1"), 3 * 86400 - 3600, true},
            {cache, QStringLiteral("1.2"), 3 * 86400 + 1, false},
            {downloads, QStringLiteral("1.3"), 7200 - 60, true},
            {downloads, QStringLiteral("1.4"), 7200 + 1, false},
            {downloads, imported.studyUid, 30 * 86400, true}, // in the archive: its files are in use
        };
        for (const Case& c : cases)
            makeFolder(c.root, c.name, now.addSecs(-c.ageSeconds));

        // An archive that cannot be read leaves every download folder alone.
        db::Database closed;
        // Folder 1.2 must already go in this pass, as the transfer cache is judged by age alone.
        // Folder 1.4 is just as overdue but stays, because without a readable archive the host
        // cannot tell which downloads are in use. The second host, with the open archive, then
        // removes it.
        RemoteAccessServer blind(&closed);
        blind.cleanupCaches(now);
        QVERIFY(QFileInfo::exists(QDir(downloads).filePath(QStringLiteral("1.4"))));
        QVERIFY(!QFileInfo::exists(QDir(cache).filePath(QStringLiteral("1.2"))));

        RemoteAccessServer host(&archive);
        host.cleanupCaches(now);
        for (const Case& c : cases)
            QVERIFY2(QFileInfo::exists(QDir(c.root).filePath(c.name)) == c.survives, qPrintable(c.name));
    }

    void tokenNeverInTheSettingsFile()
    {
        testsupport::clearSettings();
        QFile::remove(remotesettings::tokenFilePath());
        {
            // The inner block ends the QSettings object, and its destructor writes the values out
            // before load() looks for them.
            QSettings s;
            s.setValue(QStringLiteral("remoteAccess/host"), QStringLiteral("127.0.0.1"));
            s.setValue(QStringLiteral("remoteAccess/port"), 8443);
            s.setValue(QStringLiteral("remoteAccess/token"), QStringLiteral("old-plain-token"));
            s.setValue(QStringLiteral("remoteAccess/certFingerprint"), QStringLiteral("AB"));
        }
        // A plain value found is moved to a file only the user can read.
        const remotesettings::Hosting h = remotesettings::load();
        QCOMPARE(h.token, QStringLiteral("old-plain-token"));
        QVERIFY(!QSettings().contains(QStringLiteral("remoteAccess/token")));
        // Only the bits of group and others are masked out and must all be clear; the owner's own
        // rights are not compared.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(remotesettings::tokenFilePath()).permissions() & others, QFileDevice::Permissions());
        QVERIFY(remotesettings::saveConnection(QStringLiteral("h"), 1, QStringLiteral("new"), QStringLiteral("CD")));
        const remotesettings::Hosting saved = remotesettings::load();
        QCOMPARE(saved.token, QStringLiteral("new"));
        // Every set-up makes its own access key, kept in the secret store, never in the settings.
        QCOMPARE(saved.accessKey.size(), 43);
        QVERIFY(remotesettings::canHost(saved));
        // The raw file is searched rather than single keys, so a secret stored under some other
        // key would be found too. The search for "new" is a plain substring match: a setting added
        // here whose name or value contains it would fail the test.
        QFile settingsFile(QSettings().fileName());
        QVERIFY(settingsFile.open(QIODevice::ReadOnly));
        const QByteArray settingsText = settingsFile.readAll();
        QVERIFY(!settingsText.contains("new"));
        QVERIFY(!settingsText.contains(saved.accessKey.toLatin1()));
        // The arguments are the same as before, so a different key shows that it is made afresh on
        // each save and not derived from the connection.
        QVERIFY(remotesettings::saveConnection(QStringLiteral("h"), 1, QStringLiteral("new"), QStringLiteral("CD")));
        QVERIFY(remotesettings::load().accessKey != saved.accessKey);
        // Removal has to reach three places: the token file, the secret store and the settings.
        remotesettings::remove();
        QVERIFY(!QFileInfo::exists(remotesettings::tokenFilePath()));
        QVERIFY(remotesecrets::read(remotesettings::kAccessKeySecret).isEmpty());
        QVERIFY(remotesettings::load().host.isEmpty());
    }
};

QW_TEST_CLASS(ServiceTest)
#include "ServiceTest.moc"
