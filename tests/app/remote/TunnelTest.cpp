#include "remote/RemoteTunnelSocket.h"
#include "remote/tunnelcrypto.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestRelay.h"

#include <QFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

using testsupport::TestRelay;

namespace {
const QString kToken = QStringLiteral("s3cret-Токен");
const QString kPinMismatch = QStringLiteral(
    "Отпечаток сертификата сервера не совпадает с ожидаемым — возможна подмена канала. Проверьте адрес "
    "сервера и код подключения.");

// Lower case with colons between byte pairs: the pin must still match.
QString colonPin(const QString& hex)
{
    QStringList pairs;
    for (int i = 0; i < hex.size(); i += 2)
        pairs << hex.mid(i, 2).toLower();
    return pairs.join(QLatin1Char(':'));
}

QByteArray opensslHkdf(const QStringList& opts)
{
    QStringList args{QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"), QStringLiteral("-kdfopt"),
                     QStringLiteral("digest:SHA256")};
    for (const QString& o : opts)
        args << QStringLiteral("-kdfopt") << o;
    args << QStringLiteral("HKDF");
    bool ok = false;
    const QString out = testsupport::runTool(QStringLiteral("openssl"), args, &ok);
    return ok ? QByteArray::fromHex(out.trimmed().remove(QLatin1Char(':')).toLatin1()) : QByteArray();
}

struct Pair {
    RemoteTunnelSocket host;
    RemoteTunnelSocket viewer;
    QList<QByteArray> atHost, atViewer;
    Pair()
    {
        QObject::connect(&host, &RemoteTunnelSocket::frameReceived, [this](const QByteArray& p) { atHost << p; });
        QObject::connect(&viewer, &RemoteTunnelSocket::frameReceived, [this](const QByteArray& p) { atViewer << p; });
    }
    bool open(const TestRelay& relay, const QString& pin)
    {
        host.open(QStringLiteral("127.0.0.1"), relay.port(), QStringLiteral("primary"), kToken, pin);
        QTest::qWait(50); // the host waits first, as a hosting workstation does
        viewer.open(QStringLiteral("127.0.0.1"), relay.port(), QStringLiteral("primary"), kToken, pin);
        QSignalSpy hostFailed(&host, &RemoteTunnelSocket::connectionFailed);
        QSignalSpy viewerFailed(&viewer, &RemoteTunnelSocket::connectionFailed);
        (void)QTest::qWaitFor([&] { return (host.isPeerReady() && viewer.isPeerReady()) || viewerFailed.count() > 0; }, 10000);
        return host.isPeerReady() && viewer.isPeerReady();
    }
};
} // namespace

class TunnelTest : public QObject {
    Q_OBJECT
private slots:
    void framesSealAndOpen_data();
    void framesSealAndOpen();
    void matchesReferenceImplementations();
    void pairedTunnelsCarryFramesInOrder();
    void outOfTurnFramesAreDropped_data();
    void outOfTurnFramesAreDropped();
    void certificatePinIsAlwaysCompared();
    void refusedTokenAndDroppedRelay();
};

void TunnelTest::framesSealAndOpen_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("opens");
    QTest::newRow("empty") << 0 << QString() << true;
    QTest::newRow("one byte") << 1 << QString() << true;
    QTest::newRow("1 MiB") << 1048576 << QString() << true;
    QTest::newRow("27 bytes") << 100 << QStringLiteral("cut to 27") << false;
    QTest::newRow("flipped ciphertext byte") << 100 << QStringLiteral("flip 20") << false;
    QTest::newRow("flipped tag byte") << 0 << QStringLiteral("flip 27") << false;
    QTest::newRow("flipped nonce byte") << 10 << QStringLiteral("flip 3") << false;
    QTest::newRow("another token") << 100 << QStringLiteral("other key") << false;
}

void TunnelTest::framesSealAndOpen()
{
    QFETCH(int, size);
    QFETCH(QString, damage);
    QFETCH(bool, opens);
    const QByteArray key = RemoteTunnelSocket::deriveKey(kToken);
    QCOMPARE(key.size(), 32);
    QByteArray plain(size, '\0');
    for (int i = 0; i < size; ++i)
        plain[i] = char(i * 7 + 3);
    QByteArray frame = RemoteTunnelSocket::encryptFrame(key, plain);
    QCOMPARE(frame.size(), size + 28);
    QByteArray openKey = key;
    if (damage == QLatin1String("cut to 27"))
        frame.truncate(27);
    else if (damage.startsWith(QLatin1String("flip ")))
        frame[damage.mid(5).toInt()] = char(frame[damage.mid(5).toInt()] ^ 0x01);
    else if (damage == QLatin1String("other key"))
        openKey = RemoteTunnelSocket::deriveKey(QStringLiteral("another token"));
    QByteArray out("untouched");
    QCOMPARE(RemoteTunnelSocket::decryptFrame(openKey, frame, out), opens);
    QCOMPARE(out, opens ? plain : QByteArray("untouched"));
    QVERIFY(RemoteTunnelSocket::encryptFrame(key.left(31), plain).isEmpty());
}

void TunnelTest::matchesReferenceImplementations()
{
    // The keys agree with OpenSSL's own HKDF, and the relay's value is not the end-to-end key.
    const QByteArray e2e = opensslHkdf({QStringLiteral("key:") + kToken, QStringLiteral("info:e2e")});
    QCOMPARE(RemoteTunnelSocket::deriveKey(kToken).toHex(), e2e.toHex());
    const QByteArray auth = opensslHkdf({QStringLiteral("key:") + kToken, QStringLiteral("info:relay-auth")});
    QCOMPARE(RemoteTunnelSocket::relayAuth(kToken), QString::fromLatin1(auth.toHex()));
    QVERIFY(auth != e2e);
    const QUrl url = RemoteTunnelSocket::tunnelUrl(QStringLiteral("relay.example"), 8443, QStringLiteral("primary-w1"), kToken);
    QCOMPARE(url.toString(), QStringLiteral("wss://relay.example:8443/tunnel?id=primary-w1&token=") + auth.toHex());

    const QByteArray a(32, 'a'), b(32, 'b');
    const QByteArray ab = RemoteTunnelSocket::directionKey(e2e, a, b);
    QCOMPARE(ab.toHex(), opensslHkdf({QStringLiteral("hexkey:") + e2e.toHex(), QStringLiteral("hexsalt:") + (a + b).toHex(),
                                      QStringLiteral("info:frames")})
                             .toHex());
    QVERIFY(ab != RemoteTunnelSocket::directionKey(e2e, b, a)); // a reflected frame cannot open

    // python3-cryptography's AES-GCM opens our frame with the key from `openssl kdf`.
    const QByteArray plain = QByteArrayLiteral("{\"type\":\"listStudies\"}");
    const QByteArray frame = RemoteTunnelSocket::encryptFrame(e2e, plain);
    const QString script = QStringLiteral(
        "import sys\nfrom cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "k=bytes.fromhex(sys.argv[1]); f=bytes.fromhex(sys.argv[2])\n"
        "sys.stdout.write(AESGCM(k).decrypt(f[:12], f[12:], None).decode())\n");
    bool ok = false;
    const QString out = testsupport::runTool(QStringLiteral("/usr/bin/python3"),
                                             {QStringLiteral("-c"), script, QString::fromLatin1(e2e.toHex()),
                                              QString::fromLatin1(frame.toHex())},
                                             &ok);
    QVERIFY(ok);
    QCOMPARE(out.toUtf8(), plain);
}

void TunnelTest::pairedTunnelsCarryFramesInOrder()
{
    TestRelay relay(RemoteTunnelSocket::relayAuth(kToken));
    // Garbage the relay slips in before every message is dropped without harm.
    relay.filter = [](const QByteArray& m) {
        return QList<QByteArray>{QByteArray(27, 'x'), QByteArray(40, 'y'), m};
    };
    QVERIFY(relay.start());
    Pair pair;
    QSignalSpy hostReady(&pair.host, &RemoteTunnelSocket::connectedToPeer);
    // Queued before the peer is known: sealed and sent once the greetings have crossed.
    pair.viewer.sendFrame(QByteArrayLiteral("early"));
    QVERIFY(pair.open(relay, colonPin(relay.fingerprint())));
    QCOMPARE(hostReady.count(), 1);
    for (int i = 0; i < 100; ++i)
        pair.host.sendFrame(QByteArray::number(i));
    pair.viewer.sendFrame(QByteArray());
    pair.viewer.sendFrame(QByteArrayLiteral("{\"type\":\"other\"}"));
    pair.viewer.sendFrame(QByteArrayLiteral("[1,2]"));
    QVERIFY(QTest::qWaitFor([&] { return pair.atViewer.size() == 100 && pair.atHost.size() == 4; }, 10000));
    for (int i = 0; i < 100; ++i)
        QCOMPARE(pair.atViewer.at(i), QByteArray::number(i));
    QCOMPARE(pair.atHost, (QList<QByteArray>{"early", "", "{\"type\":\"other\"}", "[1,2]"}));
    QCOMPARE(pair.host.pendingFrames(), 0);

    // The owner's close ends a ready tunnel as a failure; the other end sees the relay drop it.
    QSignalSpy hostFailed(&pair.host, &RemoteTunnelSocket::connectionFailed);
    QSignalSpy viewerGone(&pair.viewer, &RemoteTunnelSocket::disconnectedFromRelay);
    pair.host.close();
    QVERIFY(viewerGone.wait(5000) || viewerGone.count() == 1);
    QVERIFY(QTest::qWaitFor([&] { return hostFailed.count() == 1; }, 5000));
    QVERIFY(!pair.viewer.isPeerReady());
}

void TunnelTest::outOfTurnFramesAreDropped_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::newRow("replayed") << QStringLiteral("replay") << QList<QByteArray>{"f0", "f1", "f2", "f3"};
    // f2 comes before f1 and is dropped; f1 then opens, and nothing after the gap ever does.
    QTest::newRow("reordered") << QStringLiteral("swap") << QList<QByteArray>{"f0", "f1"};
}

void TunnelTest::outOfTurnFramesAreDropped()
{
    QFETCH(QString, mode);
    QFETCH(QList<QByteArray>, expected);
    TestRelay relay(RemoteTunnelSocket::relayAuth(kToken));
    int seen = 0;
    QByteArray kept;
    relay.filter = [&](const QByteArray& m) -> QList<QByteArray> {
        if (m.size() != 30) // greetings pass; data frames here are 2 bytes + 28
            return {m};
        const int n = seen++;
        if (mode == QLatin1String("replay"))
            return {m, m};
        if (n == 1) {
            kept = m;
            return {};
        }
        if (n == 2)
            return {m, kept};
        return {m};
    };
    QVERIFY(relay.start());
    Pair pair;
    QVERIFY(pair.open(relay, relay.fingerprint()));
    for (int i = 0; i < 4; ++i)
        pair.host.sendFrame("f" + QByteArray::number(i));
    QTest::qWait(500);
    QCOMPARE(pair.atViewer, expected);
    QVERIFY(pair.viewer.isPeerReady()); // dropped frames do not end the connection
}

void TunnelTest::certificatePinIsAlwaysCompared()
{
    // A relay whose certificate a CA trusted by this process signed: accepted by the TLS layer
    // without errors, yet a wrong pin still refuses it.
    QTemporaryDir dir;
    QString caCert, caKey, cert, key;
    QVERIFY(TestRelay::makeCertificate(dir.path(), QStringLiteral("ca"), &caCert, &caKey));
    QVERIFY(TestRelay::makeCertificate(dir.path(), QStringLiteral("leaf"), &cert, &key, caCert, caKey));
    QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificates(caCert);
    QSslConfiguration::setDefaultConfiguration(trusting);

    struct Case {
        const char* name;
        bool caSigned;
        QString pin; // "right" stands for the relay's own fingerprint
        QString failure;
    };
    const QList<Case> cases{
        {"self-signed, wrong pin", false, QString(64, QLatin1Char('A')), kPinMismatch},
        {"self-signed, empty pin", false, QString(), kPinMismatch},
        {"CA-signed, wrong pin", true, QString(64, QLatin1Char('B')), kPinMismatch},
        {"CA-signed, right pin", true, QStringLiteral("right"), QString()},
    };
    for (const Case& c : cases) {
        TestRelay relay(RemoteTunnelSocket::relayAuth(kToken));
        QVERIFY2(c.caSigned ? relay.start(cert, key) : relay.start(), c.name);
        Pair pair;
        QSignalSpy failed(&pair.viewer, &RemoteTunnelSocket::connectionFailed);
        const QString pin = c.pin == QLatin1String("right") ? relay.fingerprint() : c.pin;
        const bool ready = pair.open(relay, pin);
        QVERIFY2(ready == c.failure.isEmpty(), c.name);
        if (!c.failure.isEmpty()) {
            QVERIFY2(QTest::qWaitFor([&] { return failed.count() >= 1; }, 5000), c.name);
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.first().first().toString(), c.failure);
        }
    }
    QSslConfiguration::setDefaultConfiguration(saved);
}

void TunnelTest::refusedTokenAndDroppedRelay()
{
    TestRelay relay(RemoteTunnelSocket::relayAuth(QStringLiteral("the installed token")));
    QVERIFY(relay.start());
    RemoteTunnelSocket tunnel;
    QSignalSpy failed(&tunnel, &RemoteTunnelSocket::connectionFailed);
    QSignalSpy ready(&tunnel, &RemoteTunnelSocket::connectedToPeer);
    tunnel.open(QStringLiteral("127.0.0.1"), relay.port(), QStringLiteral("primary"), kToken, relay.fingerprint());
    QVERIFY(QTest::qWaitFor([&] { return failed.count() >= 1; }, 5000));
    QCOMPARE(ready.count(), 0);

    // No relay at all on the port.
    quint16 freedPort = 0;
    {
        TestRelay gone{QString()};
        QVERIFY(gone.start());
        freedPort = gone.port();
    }
    RemoteTunnelSocket nobody;
    QSignalSpy nobodyFailed(&nobody, &RemoteTunnelSocket::connectionFailed);
    nobody.open(QStringLiteral("127.0.0.1"), freedPort, QStringLiteral("primary"), kToken, relay.fingerprint());
    QVERIFY(QTest::qWaitFor([&] { return nobodyFailed.count() == 1; }, 5000));
    QVERIFY(!nobodyFailed.first().first().toString().isEmpty());

    // A relay that drops a ready pair: both ends hear of it.
    TestRelay good(RemoteTunnelSocket::relayAuth(kToken));
    QVERIFY(good.start());
    Pair pair;
    QVERIFY(pair.open(good, good.fingerprint()));
    QSignalSpy hostGone(&pair.host, &RemoteTunnelSocket::disconnectedFromRelay);
    QSignalSpy viewerGone(&pair.viewer, &RemoteTunnelSocket::disconnectedFromRelay);
    good.dropAll();
    QVERIFY(QTest::qWaitFor([&] { return hostGone.count() == 1 && viewerGone.count() == 1; }, 5000));
}

QW_TEST_CLASS(TunnelTest)
#include "TunnelTest.moc"
