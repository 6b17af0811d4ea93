/*
 * Checks that a pacs::Config survives saving and loading through a private settings file, and pins
 * what the loader makes of missing, malformed and out-of-range stored values. The fixture first
 * opens a settings store on a temporary file; the tests then either pair saveConfig with
 * loadConfig, or write raw keys through store() and look at what loadConfig returns. The "pacs"
 * group is removed before each test and data row, so a test sees just the keys it wrote itself.
 * Raw writes go through short-lived handles that must be closed before the configuration is
 * loaded.
 */
#include "support/TestMain.h"

#include "db/SettingsStore.h"
#include "db/settingsarrays.h"
#include "pacs/pacs.h"
#include "pacs/websecrets.h"

#include <QFile>
#include <QFileInfo>

#include <QRegularExpression>

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Opens a new handle on the current store, which during these tests is the temporary file. The
// caller owns it, so letting it go out of scope is what ends a write.
std::unique_ptr<QSettings> store()
{
    return db::SettingsStore::current().open();
}

} // namespace

// Member order matters: m_settings is declared after m_dir, so it is destroyed first and its
// directory still exists at that point.
class PacsConfigTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // The test's own settings file, which the configuration calls use while it lives.
    std::unique_ptr<db::SettingsStore> m_settings;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Built only once the directory is known to be valid; a failed QVERIFY above returns early
        // and leaves the pointer null.
        m_settings = std::make_unique<db::SettingsStore>(m_dir.filePath(QStringLiteral("settings.conf")));
    }

    void cleanupTestCase() { m_settings.reset(); }

    // Qt Test runs this before each test function and each data row, and portRange also calls it
    // by hand. Without it, ports or nodes saved by one case would be loaded by the next.
    void init() { m_settings->remove(QStringLiteral("pacs")); }

    void defaultsWithoutGroup()
    {
        // Nothing is stored here, so these are the built-in fallbacks. Later tests expect the same
        // 11112 and title when a stored value is refused.
        const pacs::Config c = pacs::loadConfig();
        QCOMPARE(c.localPort, 11112);
        QCOMPARE(c.localAeTitle, QStringLiteral("QUARNELWICK"));
        QVERIFY(c.moveDestinationAeTitle.isEmpty());
        QVERIFY(c.servers.isEmpty());
    }

    void roundTripKeepsValuesUnchecked()
    {
        pacs::Config c;
        c.localPort = 65535;
        // At 27 characters this is beyond the 16 that DICOM allows for an AE title. It must come
        // back whole, since neither saving nor loading checks or trims titles.
        c.localAeTitle = QStringLiteral("A TITLE LONGER THAN SIXTEEN");
        c.moveDestinationAeTitle = QStringLiteral("DEST");
        // The fields run host, port, AE title, description, retrieve mode. The two entries differ
        // in mode, and the Cyrillic description shows that text outside Latin-1 survives the file.
        c.servers = {{QStringLiteral("pacs.local"), 4242, QStringLiteral("ORTHANC"), QStringLiteral("Главный"), 1},
                     {QStringLiteral("10.0.0.2"), 104, QStringLiteral("B"), QString(), 0}};
        pacs::saveConfig(c);
        const pacs::Config r = pacs::loadConfig();
        QCOMPARE(r.localPort, 65535);
        QCOMPARE(r.localAeTitle, c.localAeTitle);
        QCOMPARE(r.moveDestinationAeTitle, QStringLiteral("DEST"));
        QCOMPARE(r.servers.size(), 2);
        QCOMPARE(r.servers[0].host, QStringLiteral("pacs.local"));
        QCOMPARE(r.servers[0].port, 4242);
        QCOMPARE(r.servers[0].aeTitle, QStringLiteral("ORTHANC"));
        QCOMPARE(r.servers[0].description, QStringLiteral("Главный"));
        QCOMPARE(r.servers[0].retrieveMode, 1);
        QCOMPARE(r.servers[1].retrieveMode, 0);
    }

    // The key is relative to "pacs/", and the field column tells the test which loaded member to
    // compare. Values travel as QVariant so that strings and numbers fit one table.
    void storedValuesAsRead_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        // A title stored as empty is not the same as a missing one: the missing key loads as
        // QUARNELWICK, the empty one stays empty.
        QTest::newRow("empty AE title stays empty") << "localAeTitle" << QVariant(QString()) << "ae" << QVariant(QString());
        // The text has no integer value, so the port falls back to 11112 instead of becoming 0.
        QTest::newRow("port not a number") << "localPort" << QVariant(QStringLiteral("abc")) << "port" << QVariant(11112);
    }

    void storedValuesAsRead()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        {
            // The handle is destroyed at the end of this block, and QSettings writes its pending
            // changes then, so loadConfig finds the value in place.
            const auto held = store();
            QSettings& s = *held;
            s.setValue(QStringLiteral("pacs/") + key, value);
        }
        const pacs::Config c = pacs::loadConfig();
        if (field == QLatin1String("ae"))
            QCOMPARE(QVariant(c.localAeTitle), expected);
        else
            QCOMPARE(QVariant(c.localPort), expected);
    }

    // Ports outside 1..65535 are refused both ways, never cut to 16 bits (70000 would be 4464).
    void portRange_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("valid");
        // The rows hold both ends of the range and the neighbour outside each. Cut to 16 bits, -1
        // would pass as 65535, so only a check on the full int refuses it.
        QTest::newRow("0") << 0 << false;
        QTest::newRow("-1") << -1 << false;
        QTest::newRow("1") << 1 << true;
        QTest::newRow("65535") << 65535 << true;
        QTest::newRow("65536") << 65536 << false;
        QTest::newRow("70000") << 70000 << false;
    }

    void portRange()
    {
        QFETCH(int, port);
        QFETCH(bool, valid);
        // Read: a stored bad port loads as the default and stays in the store untouched.
        {
            const auto held = store();
            QSettings& s = *held;
            s.setValue(QStringLiteral("pacs/localPort"), port);
            // No size is passed, so endArray records one from the highest index set, here 1.
            // QSettings counts array keys from 1, which makes the stored key pacs/servers/1/port.
            s.beginWriteArray(QStringLiteral("pacs/servers"));
            s.setArrayIndex(0);
            s.setValue(QStringLiteral("host"), QStringLiteral("h"));
            s.setValue(QStringLiteral("port"), port);
            s.endArray();
        }
        const pacs::Config loaded = pacs::loadConfig();
        // The two ports have different fallbacks: a stored 70000 loads as 11112 for the local port
        // but as 104 for the node.
        QCOMPARE(loaded.localPort, valid ? port : 11112);
        QCOMPARE(loaded.servers.size(), 1);
        QCOMPARE(loaded.servers[0].port, valid ? port : 104);
        // Read through a fresh handle, past the loader, to prove that loading did not write its
        // default over the stored number.
        QCOMPARE(store()->value(QStringLiteral("pacs/localPort")).toInt(), port);

        // Write: a record holding a bad port, as the local one or a node's, is not written at all.
        const QString expectedError = QStringLiteral("Неверный порт %1: допустимы значения от 1 до 65535").arg(port);
        for (bool local : {true, false}) {
            // Qt Test calls this once per data row, while this loop needs a clean group twice:
            // after the read half above and again after the first pass.
            init();
            pacs::Config before;
            before.localPort = 4000;
            before.servers = {{QStringLiteral("old"), 5000, {}, {}, 0}};
            // A good record goes in first, so that a refused save can be told from a partial one:
            // 4000 and 5000 must still be there afterwards.
            QVERIFY(pacs::saveConfig(before, nullptr));
            pacs::Config edited = before;
            // The title is valid in itself. If it turned up after a refused save, part of the
            // record would have been written.
            edited.localAeTitle = QStringLiteral("EDITED");
            (local ? edited.localPort : edited.servers[0].port) = port;
            QString error;
            QCOMPARE(pacs::saveConfig(edited, &error), valid);
            const pacs::Config after = pacs::loadConfig();
            if (valid) {
                QVERIFY(error.isEmpty());
                QCOMPARE(local ? after.localPort : after.servers[0].port, port);
                QCOMPARE(after.localAeTitle, QStringLiteral("EDITED"));
            } else {
                QCOMPARE(error, expectedError);
                QCOMPARE(after.localPort, 4000);
                QCOMPARE(after.servers[0].port, 5000);
                // The first record kept the default title, so this is its value and not a fallback
                // for something lost.
                QCOMPARE(after.localAeTitle, QStringLiteral("QUARNELWICK"));
            }
        }
    }

    void serverEntriesAsRead()
    {
        {
            const auto held = store();
            QSettings& s = *held;
            s.beginGroup(QStringLiteral("pacs"));
            s.beginWriteArray(QStringLiteral("servers"));
            // Entry 0 has a port but no host, which is enough to drop it: the host decides whether
            // an entry counts.
            s.setArrayIndex(0);
            s.setValue(QStringLiteral("host"), QString()); // skipped
            s.setValue(QStringLiteral("port"), 1);
            s.setArrayIndex(1);
            s.setValue(QStringLiteral("host"), QStringLiteral("  ")); // blanks still count
            // Mode 2 is not accepted and reads back as 0. No port is stored for this entry either,
            // so it loads with 104.
            s.setValue(QStringLiteral("retrieveMode"), 2);
            s.setArrayIndex(2);
            s.setValue(QStringLiteral("host"), QStringLiteral("h3"));
            s.setValue(QStringLiteral("retrieveMode"), 1);
            s.endArray();
            s.endGroup();
        }
        pacs::Config c = pacs::loadConfig();
        // Three entries are stored and two load. The dropped one leaves no gap: stored index 1
        // becomes servers[0] and index 2 becomes servers[1].
        QCOMPARE(c.servers.size(), 2);
        QCOMPARE(c.servers[0].host, QStringLiteral("  "));
        QCOMPARE(c.servers[0].port, 104);
        QCOMPARE(c.servers[0].retrieveMode, 0);
        QCOMPARE(c.servers[1].host, QStringLiteral("h3"));
        QCOMPARE(c.servers[1].retrieveMode, 1);

        // A shorter list leaves the old tail in the store but reads back short.
        c.servers = {{QStringLiteral("a"), 1, {}, {}, 0}, {QStringLiteral("b"), 2, {}, {}, 0},
                     {QStringLiteral("c"), 3, {}, {}, 0}, {QStringLiteral("d"), 4, {}, {}, 0},
                     {QStringLiteral("e"), 5, {}, {}, 0}};
        pacs::saveConfig(c);
        c.servers.resize(3);
        pacs::saveConfig(c);
        QCOMPARE(pacs::loadConfig().servers.size(), 3);
        // Array keys count from 1, so this is the fifth entry, "e", left over from the first save.
        // Code that reads these keys directly can't take their presence as proof that a node is
        // still configured.
        QCOMPARE(store()->value(QStringLiteral("pacs/servers/5/host")).toString(), QStringLiteral("e"));
    }

    // A damaged or hostile file's node list claims more entries than it holds: the read stops at
    // the cap, the entries within it still read, and the cut is reported.
    void hostileServerCount_data()
    {
        QTest::addColumn<int>("storedSize");
        QTest::addColumn<QStringList>("hosts");
        const int cap = db::settingsarrays::kMaxPacsServers;
        // These hosts sit in entry 1 and entry cap, so finding both proves that the read reaches
        // the cap and doesn't stop before it.
        const QStringList both{QStringLiteral("first.local"), QStringLiteral("last.local")};
        QTest::newRow("at the cap") << cap << both;
        QTest::newRow("past the cap") << cap + 1 << both;
        QTest::newRow("INT_MAX") << 2147483647 << both;
        // A negative size means an empty list, even though entries with hosts are present in the
        // file.
        QTest::newRow("negative") << -7 << QStringList();
    }
    void hostileServerCount()
    {
        QFETCH(int, storedSize);
        QFETCH(QStringList, hosts);
        const int cap = db::settingsarrays::kMaxPacsServers;
        {
            const auto held = store();
            QSettings& s = *held;
            // The size key is set by hand because endArray would record the true number of
            // entries, and the test needs a size that disagrees with them.
            s.setValue(QStringLiteral("pacs/servers/size"), storedSize);
            s.setValue(QStringLiteral("pacs/servers/1/host"), QStringLiteral("first.local"));
            s.setValue(QStringLiteral("pacs/servers/1/port"), 4242);
            // Entry cap is the last one that may be read and cap + 1 the first that may not. The
            // entries between have no host and are dropped, so two hosts remain.
            s.setValue(QStringLiteral("pacs/servers/%1/host").arg(cap), QStringLiteral("last.local"));
            s.setValue(QStringLiteral("pacs/servers/%1/host").arg(cap + 1), QStringLiteral("past.local"));
        }
        // This has to be registered before loadConfig runs. Qt Test fails the test if the message
        // does not arrive, so it also asserts the warning, with the declared size and the cap in
        // its text.
        if (storedSize > cap)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("«servers»: объявлено элементов: %1, "
                                                                                 "прочитаны первые %2")
                                                                      .arg(storedSize)
                                                                      .arg(cap)));
        const pacs::Config c = pacs::loadConfig();
        QStringList read;
        for (const pacs::ServerEntry& e : c.servers)
            read << e.host;
        QCOMPARE(read, hosts);
        if (!hosts.isEmpty())
            QCOMPARE(c.servers.first().port, 4242);
    }

    // A DICOMweb node keeps every field; its secret lives in the private file, never in the
    // settings; a row that becomes a DIMSE node again keeps none of the web keys.
    void dicomWebNodeRoundTrip()
    {
        pacs::ServerEntry web;
        web.kind = pacs::ServerEntry::DicomWeb;
        web.description = QStringLiteral("Облачный архив");
        web.port = 0; // not used by a web node: no port check
        web.web.baseUrl = QStringLiteral("https://archive.example.org/dicom-web");
        web.web.wadoPath = QStringLiteral("/wado");
        web.web.auth = pacs::WebNode::Bearer;
        web.web.user = QStringLiteral("reader");
        // The configuration carries just this id. The token itself is filed under it by
        // websecrets::write, which is why the two are checked separately after loading.
        web.web.secretId = pacs::websecrets::newSecretId();
        web.web.pinnedSha256 = QStringLiteral("AB:CD");
        web.web.connectTimeoutSeconds = 7;
        web.web.stallTimeoutSeconds = 99999; // out of range: read back as the default
        const QString token = QStringLiteral("token-that-must-stay-private");
        QVERIFY(pacs::websecrets::write(web.web.secretId, token));
        pacs::Config c;
        c.servers = {web, {QStringLiteral("pacs.local"), 104, QStringLiteral("A"), QString(), 0}};
        QString error;
        QVERIFY2(pacs::saveConfig(c, &error), qPrintable(error));

        pacs::Config r = pacs::loadConfig();
        QCOMPARE(r.servers.size(), 2);
        const pacs::ServerEntry& got = r.servers.at(0);
        QVERIFY(got.isDicomWeb());
        QVERIFY(!got.retrievesThroughListener());
        QVERIFY(!r.servers.at(1).isDicomWeb());
        QCOMPARE(got.displayName(), QStringLiteral("Облачный архив"));
        QCOMPARE(got.web.baseUrl, web.web.baseUrl);
        QCOMPARE(got.web.wadoPath, QStringLiteral("/wado"));
        QCOMPARE(got.web.auth, int(pacs::WebNode::Bearer));
        QCOMPARE(got.web.user, QStringLiteral("reader"));
        QCOMPARE(got.web.pinnedSha256, QStringLiteral("AB:CD"));
        QCOMPARE(got.web.connectTimeoutSeconds, 7);
        // Compared with a default-constructed WebNode, so the test keeps working if the default
        // time limit changes.
        QCOMPARE(got.web.stallTimeoutSeconds, pacs::WebNode().stallTimeoutSeconds);
        QCOMPARE(pacs::websecrets::read(got.web.secretId), token);

        // Flushes the settings to disk, because the next lines search the raw file bytes for the
        // token.
        m_settings->sync();
        QFile settings(m_settings->fileName());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(!settings.readAll().contains(token.toUtf8()));
        // The mask covers group and other permissions but not the owner's. Any bit left after the
        // AND means that somebody besides the owner can reach the secrets file.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                               | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(pacs::websecrets::filePath()).permissions() & others, QFileDevice::Permissions());

        // The new entry has default web fields and takes the slot that got refers to, so got must
        // not be used for the old node below this line.
        r.servers[0] = {QStringLiteral("pacs2.local"), 105, QStringLiteral("B"), QString(), 0};
        QVERIFY(pacs::saveConfig(r, &error));
        const auto s = store();
        s->beginGroup(QStringLiteral("pacs"));
        s->beginReadArray(QStringLiteral("servers"));
        s->setArrayIndex(0);
        // The same array index held these keys after the first save, so saving has to remove them;
        // merely not writing them would leave them behind.
        QVERIFY(!s->contains(QStringLiteral("webBaseUrl")));
        QVERIFY(!s->contains(QStringLiteral("webSecretId")));
        s->endArray();

        pacs::websecrets::remove(web.web.secretId);
        // Reading an id that has been removed gives an empty string.
        QVERIFY(pacs::websecrets::read(web.web.secretId).isEmpty());
    }
};

QW_TEST_CLASS(PacsConfigTest)
#include "tst_pacs_config.moc"
