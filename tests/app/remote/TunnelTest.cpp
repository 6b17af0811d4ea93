/*
 * Tests RemoteTunnelSocket and tunnelcrypto, first as plain functions and then as sockets talking
 * through an in-process TestRelay. The function tests compare key derivation, X25519 and AES-GCM
 * with openssl and python3-cryptography, so both tools must be installed. Most socket tests join
 * two ends through Pair, and the relay's filter records, repeats, reorders or adds messages on the
 * way. A pair is ready only after two greetings and two key confirmations have crossed; frames
 * queued earlier go out after that, and sealing makes each frame 28 bytes longer.
 */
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
#include <QWebSocket>

using testsupport::TestRelay;

namespace {
// The Cyrillic letters make the derived value depend on the text encoding, which has to agree with
// what openssl receives on its command line.
const QString kToken = QStringLiteral("s3cret-Токен");
// 43 base64url characters without padding, the one form accessKeyBytes() takes; they read back to
// 32 bytes.
const QString kAccessKey = QStringLiteral("q86wCvXYaRUonq5BQVH7bXmI2lP0PdzPj12wBgNApVS");
// Compared in full with the text of connectionFailed, so a change of wording in the socket must be
// made here too.
const QString kPinMismatch = QStringLiteral(
    "Отпечаток сертификата сервера не совпадает с ожидаемым — возможна подмена канала. Проверьте адрес "
    "сервера и код подключения.");

// Lower case with colons between byte pairs: the pin must still match.
QString colonPin(const QString& hex)
{
    // For example, AB12CD is cut at 0, 2 and 4 and becomes ab:12:cd.
    QStringList pairs;
    for (int i = 0; i < hex.size(); i += 2)
        pairs << hex.mid(i, 2).toLower();
    return pairs.join(QLatin1Char(':'));
}

// Derives 32 bytes with HKDF-SHA256 in the openssl program, as a second opinion on the socket's
// own derivations. Each entry of opts becomes one -kdfopt; without a hexsalt entry HKDF's default
// salt applies.
QByteArray opensslHkdf(const QStringList& opts)
{
    QStringList args{QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"), QStringLiteral("-kdfopt"),
                     QStringLiteral("digest:SHA256")};
    for (const QString& o : opts)
        args << QStringLiteral("-kdfopt") << o;
    args << QStringLiteral("HKDF");
    bool ok = false;
    const QString out = testsupport::runTool(QStringLiteral("openssl"), args, &ok);
    // openssl prints the bytes as hex pairs joined by colons, which are removed before decoding. A
    // failed run gives an empty array, which cannot equal a 32-byte key.
    return ok ? QByteArray::fromHex(out.trimmed().remove(QLatin1Char(':')).toLatin1()) : QByteArray();
}

// Both ends of one tunnel with the frames each has received, in order of arrival. The handlers are
// connected in the constructor, before anything is opened, and capture this, so a Pair must stay
// where it was built.
struct Pair {
    RemoteTunnelSocket host;
    RemoteTunnelSocket viewer;
    QList<QByteArray> atHost, atViewer;
    Pair()
    {
        QObject::connect(&host, &RemoteTunnelSocket::frameReceived, [this](const QByteArray& p) { atHost << p; });
        QObject::connect(&viewer, &RemoteTunnelSocket::frameReceived, [this](const QByteArray& p) { atViewer << p; });
    }
    // Opens both ends with the same id, token and pin and returns whether both became ready within
    // waitMs. A different viewerKey changes only the access key: the relay still admits the
    // viewer, but the two ends cannot read each other.
    bool open(const TestRelay& relay, const QString& pin, const QString& viewerKey = kAccessKey, int waitMs = 10000)
    {
        host.open(QStringLiteral("127.0.0.1"), relay.port(), QStringLiteral("primary"), kToken, kAccessKey, pin);
        QTest::qWait(50); // the host waits first, as a hosting workstation does
        viewer.open(QStringLiteral("127.0.0.1"), relay.port(), QStringLiteral("primary"), kToken, viewerKey, pin);
        QSignalSpy hostFailed(&host, &RemoteTunnelSocket::connectionFailed);
        QSignalSpy viewerFailed(&viewer, &RemoteTunnelSocket::connectionFailed);
        (void)QTest::qWaitFor([&] { return (host.isPeerReady() && viewer.isPeerReady()) || viewerFailed.count() > 0; }, waitMs);
        // Asked again because the wait also ends when the viewer fails, so its result would not
        // tell the two apart.
        return host.isPeerReady() && viewer.isPeerReady();
    }
};
} // namespace

class TunnelTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs each _data slot first and then calls the slot of the same name once per row.
    void framesSealAndOpen_data();
    void framesSealAndOpen();
    void accessKeyTexts();
    void matchesReferenceImplementations();
    void pairedTunnelsCarryFramesInOrder();
    void outOfTurnFramesAreDropped_data();
    void outOfTurnFramesAreDropped();
    void greetingsThatMustNotPair_data();
    void greetingsThatMustNotPair();
    void certificatePinIsAlwaysCompared();
    void refusedTokenAndDroppedRelay();
};

void TunnelTest::framesSealAndOpen_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("opens");
    // Even an empty frame is sealed: it travels as 28 bytes, the shortest length that can open.
    QTest::newRow("empty") << 0 << QString() << true;
    QTest::newRow("one byte") << 1 << QString() << true;
    QTest::newRow("1 MiB") << 1048576 << QString() << true;
    // One byte short of the 28 that nonce and tag take together, so there is no complete frame
    // left to try.
    QTest::newRow("27 bytes") << 100 << QStringLiteral("cut to 27") << false;
    // A frame is a 12-byte nonce, the ciphertext and a 16-byte tag. With 100 bytes of content the
    // ciphertext covers indexes 12 to 111, so 20 falls inside it.
    QTest::newRow("flipped ciphertext byte") << 100 << QStringLiteral("flip 20") << false;
    // With no content the tag covers indexes 12 to 27, so this flips its last byte. Index 3 in the
    // next row lies in the nonce.
    QTest::newRow("flipped tag byte") << 0 << QStringLiteral("flip 27") << false;
    QTest::newRow("flipped nonce byte") << 10 << QStringLiteral("flip 3") << false;
    QTest::newRow("another access key") << 100 << QStringLiteral("other key") << false;
}

void TunnelTest::framesSealAndOpen()
{
    QFETCH(int, size);
    QFETCH(QString, damage);
    QFETCH(bool, opens);
    const QByteArray key = RemoteTunnelSocket::helloKey(tunnelcrypto::accessKeyBytes(kAccessKey));
    QCOMPARE(key.size(), 32);
    QByteArray plain(size, '\0');
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats: 3, 10, 17 and
    // so on.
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
        openKey = RemoteTunnelSocket::helloKey(QByteArray(32, 'k'));
    // Filled beforehand to show that a failed decryptFrame() leaves the caller's buffer alone, so
    // no unverified bytes reach it.
    QByteArray out("untouched");
    QCOMPARE(RemoteTunnelSocket::decryptFrame(openKey, frame, out), opens);
    QCOMPARE(out, opens ? plain : QByteArray("untouched"));
    // A key of the wrong length yields an empty result instead of a frame; a valid frame is never
    // empty, so callers can tell the two apart.
    QVERIFY(RemoteTunnelSocket::encryptFrame(key.left(31), plain).isEmpty());
}

void TunnelTest::accessKeyTexts()
{
    // A new key is 43 base64url characters that read back to 32 bytes, and no two are alike.
    const QString a = tunnelcrypto::newAccessKey();
    const QString b = tunnelcrypto::newAccessKey();
    // 32 bytes are 256 bits; at 6 bits a character that is 42.7, rounded up to 43, with the
    // padding left off.
    QCOMPARE(a.size(), 43);
    QVERIFY(a != b);
    QCOMPARE(tunnelcrypto::accessKeyBytes(a).size(), 32);
    // 43 characters hold 258 bits, 2 more than the key needs. Getting the same text back shows
    // that a new key leaves those spare bits at zero and has one spelling only.
    QCOMPARE(QString::fromLatin1(tunnelcrypto::accessKeyBytes(a).toBase64(QByteArray::Base64UrlEncoding
                                                                           | QByteArray::OmitTrailingEquals)),
             a);
    // Only the exact form is taken: a key that reads otherwise would pair with no one.
    for (const QString& bad : {QString(), a.left(42), a + QLatin1Char('='), a.left(42) + QLatin1Char('+'),
                               a.left(42) + QLatin1Char('/'), a.left(42) + QLatin1Char(' '), a.left(42) + QStringLiteral("Ж"),
                               QString::fromLatin1(QByteArray(32, 'k').toBase64())})
        QVERIFY2(tunnelcrypto::accessKeyBytes(bad).isEmpty(), qPrintable(bad));
}

void TunnelTest::matchesReferenceImplementations()
{
    // The relay's value comes from the token alone and is what the URL shows.
    const QByteArray auth = opensslHkdf({QStringLiteral("key:") + kToken, QStringLiteral("info:relay-auth")});
    // relayAuth() gives the 32 bytes as 64 lower-case hex digits, the form in which they also
    // stand in the URL.
    QCOMPARE(RemoteTunnelSocket::relayAuth(kToken), QString::fromLatin1(auth.toHex()));
    // The token parameter carries the derived value, so the token text itself does not appear in
    // the address.
    const QUrl url = RemoteTunnelSocket::tunnelUrl(QStringLiteral("relay.example"), 8443, QStringLiteral("primary-w1"), kToken);
    QCOMPARE(url.toString(), QStringLiteral("wss://relay.example:8443/tunnel?id=primary-w1&token=") + auth.toHex());

    // Greeting key, salt and direction keys agree with OpenSSL's own HKDF.
    const QByteArray psk = tunnelcrypto::accessKeyBytes(kAccessKey);
    // Greeting key and salt come from the same 32 bytes and differ only in the info text. That
    // label is part of the protocol: both ends must use the same one.
    const QByteArray hello = opensslHkdf({QStringLiteral("hexkey:") + psk.toHex(), QStringLiteral("info:hello v2")});
    QCOMPARE(RemoteTunnelSocket::helloKey(psk).toHex(), hello.toHex());
    const QByteArray salt = opensslHkdf({QStringLiteral("hexkey:") + psk.toHex(), QStringLiteral("info:psk v2")});
    QCOMPARE(RemoteTunnelSocket::pskSalt(psk).toHex(), salt.toHex());
    QVERIFY(hello != salt && hello != auth);
    // Each input is filled with a different byte, so a part that is swapped, repeated or left out
    // changes the derived key.
    const QByteArray shared(32, 's'), pa(32, 'A'), pb(32, 'B'), ra(32, 'a'), rb(32, 'b');
    const QByteArray ab = RemoteTunnelSocket::directionKey(salt, shared, pa, pb, ra, rb);
    // The agreed secret is the input key and the salt comes from the access key, so a frame key
    // needs both. The info is the label followed by both public keys and both random values, 9 + 4
    // x 32 = 137 bytes, in exactly this order.
    QCOMPARE(ab.toHex(), opensslHkdf({QStringLiteral("hexkey:") + shared.toHex(), QStringLiteral("hexsalt:") + salt.toHex(),
                                      QStringLiteral("hexinfo:") + (QByteArray("frames v2") + pa + pb + ra + rb).toHex()})
                             .toHex());
    QVERIFY(ab != RemoteTunnelSocket::directionKey(salt, shared, pb, pa, rb, ra)); // a reflected frame cannot open
    // A secret that is a byte short gives no key at all, rather than one derived from partial
    // input.
    QVERIFY(RemoteTunnelSocket::directionKey(salt, shared.left(31), pa, pb, ra, rb).isEmpty());

    // X25519 against python3-cryptography: both ends reach one secret; small-order points are refused.
    const tunnelcrypto::EphemeralKey mine = tunnelcrypto::newEphemeralKey();
    const QByteArray minePublic = tunnelcrypto::publicKey(mine);
    QCOMPARE(minePublic.size(), 32);
    // The script makes its own key pair, computes the secret with the public key from its
    // argument, and prints its public key and that secret in hex, parted by one space.
    const QString x25519 = QStringLiteral(
        "import sys\nfrom cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey\n"
        "from cryptography.hazmat.primitives import serialization as s\n"
        "k=X25519PrivateKey.generate()\n"
        "p=k.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw)\n"
        "sys.stdout.write(p.hex()+' '+k.exchange(X25519PublicKey.from_public_bytes(bytes.fromhex(sys.argv[1]))).hex())\n");
    bool ok = false;
    const QStringList theirs = testsupport::runTool(QStringLiteral("/usr/bin/python3"),
                                                    {QStringLiteral("-c"), x25519, QString::fromLatin1(minePublic.toHex())},
                                                    &ok)
                                   .trimmed()
                                   .split(QLatin1Char(' '));
    // Must come before the indexing below, since at() may not be called beyond the end of the
    // list.
    QVERIFY(ok && theirs.size() == 2);
    QCOMPARE(tunnelcrypto::agree(mine, QByteArray::fromHex(theirs.at(0).toLatin1())).toHex(), theirs.at(1).toLatin1());
    // Numbers are little-endian in X25519, so this array encodes the point 1. With 0 or 1 the
    // result would be the same for every private key, so agree() must return nothing; the third
    // input is merely a byte short.
    QByteArray one(32, '\0');
    one[0] = 1;
    for (const QByteArray& weak : {QByteArray(32, '\0'), one, QByteArray(31, 'x')})
        QVERIFY(tunnelcrypto::agree(mine, weak).isEmpty());

    // python3-cryptography's AES-GCM opens our frame with the key from `openssl kdf`.
    const QByteArray plain = QByteArrayLiteral("{\"type\":\"listStudies\"}");
    const QByteArray frame = RemoteTunnelSocket::encryptFrame(hello, plain);
    // Splits the frame at byte 12 into nonce and ciphertext with tag, and passes None because no
    // associated data is sealed in. A tag that does not match makes decrypt() raise, so python
    // ends with an error instead of printing text.
    const QString script = QStringLiteral(
        "import sys\nfrom cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "k=bytes.fromhex(sys.argv[1]); f=bytes.fromhex(sys.argv[2])\n"
        "sys.stdout.write(AESGCM(k).decrypt(f[:12], f[12:], None).decode())\n");
    const QString out = testsupport::runTool(QStringLiteral("/usr/bin/python3"),
                                             {QStringLiteral("-c"), script, QString::fromLatin1(hello.toHex()),
                                              QString::fromLatin1(frame.toHex())},
                                             &ok);
    QVERIFY(ok);
    QCOMPARE(out.toUtf8(), plain);
}

void TunnelTest::pairedTunnelsCarryFramesInOrder()
{
    // The relay is given the derived value, not the token: that is all it needs to admit both
    // ends.
    TestRelay relay(RemoteTunnelSocket::relayAuth(kToken));
    // Garbage the relay slips in before every message is dropped without harm.
    relay.filter = [](const QByteArray& m) {
        // The returned list is delivered in place of the one message. 27 bytes are too short for a
        // frame, while 40 are long enough to be tried and must fail on the tag; neither may
        // disturb the real message that follows.
        return QList<QByteArray>{QByteArray(27, 'x'), QByteArray(40, 'y'), m};
    };
    QVERIFY(relay.start());
    Pair pair;
    QSignalSpy hostReady(&pair.host, &RemoteTunnelSocket::connectedToPeer);
    // Queued before the peer is known: sealed and sent once the greetings have crossed.
    pair.viewer.sendFrame(QByteArrayLiteral("early"));
    // The pin goes in with colons and lower case to show that the socket compares the digits and
    // not the spelling.
    QVERIFY(pair.open(relay, colonPin(relay.fingerprint())));
    QCOMPARE(hostReady.count(), 1);
    for (int i = 0; i < 100; ++i)
        pair.host.sendFrame(QByteArray::number(i));
    // The tunnel must carry content without judging it: an empty frame, an object of unknown type
    // and an array all have to arrive unchanged.
    pair.viewer.sendFrame(QByteArray());
    pair.viewer.sendFrame(QByteArrayLiteral("{\"type\":\"other\"}"));
    pair.viewer.sendFrame(QByteArrayLiteral("[1,2]"));
    // Four at the host are the early frame and the three just sent. The early one must come first,
    // as the comparison of the whole list shows.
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
    // Each frame opens only in its own place in the sequence. The second copy of f0 arrives where
    // f1 is due and is dropped without using up that place, so f1 still opens after it.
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
        // Greetings and key confirmations have other lengths, so 30 singles out the test's frames.
        // If the text sent below changes length, this number must change with it.
        if (m.size() != 30) // greetings pass; data frames here are 2 bytes + 28
            return {m};
        const int n = seen++;
        if (mode == QLatin1String("replay"))
            return {m, m};
        // n counts the host's frames from 0. f1 is held back, f2 goes out with f1 behind it, and
        // f3 passes as it is, so the viewer gets f0, f2, f1, f3.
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
    // A dropped frame sends no signal, so the test waits a fixed time. Waiting for the expected
    // count would stop before a wrongly accepted extra frame could show up.
    QTest::qWait(500);
    QCOMPARE(pair.atViewer, expected);
    QVERIFY(pair.viewer.isPeerReady()); // dropped frames do not end the connection
}

void TunnelTest::greetingsThatMustNotPair_data()
{
    QTest::addColumn<QString>("mode");
    // The other end is a mirror on the relay: every message comes back to its sender, greeting
    // and key confirmation included.
    QTest::newRow("own messages sent back") << QStringLiteral("reflect");
    // The viewer holds another access key: neither greeting opens at the other end.
    QTest::newRow("another access key") << QStringLiteral("wrong key");
    // Whoever holds the relay replays a whole earlier session, greetings first, to a new viewer:
    // the greeting opens, but without that host's private key nothing after it does.
    QTest::newRow("earlier session replayed") << QStringLiteral("replay");
}

void TunnelTest::greetingsThatMustNotPair()
{
    QFETCH(QString, mode);
    TestRelay relay(RemoteTunnelSocket::relayAuth(kToken));
    // Collects what passes the relay in both directions, in order of arrival, so that a whole
    // session can be sent again later.
    QList<QByteArray> seen;
    relay.filter = [&](const QByteArray& m) -> QList<QByteArray> {
        seen << m;
        return {m};
    };
    QVERIFY(relay.start());

    if (mode == QLatin1String("wrong key")) {
        Pair pair;
        QSignalSpy hostReady(&pair.host, &RemoteTunnelSocket::connectedToPeer);
        QSignalSpy viewerReady(&pair.viewer, &RemoteTunnelSocket::connectedToPeer);
        // Queued before pairing. It must stay unsent, as the empty atHost below confirms.
        pair.viewer.sendFrame(QByteArrayLiteral("{\"type\":\"listStudies\"}"));
        // Replacing the first character keeps the key well formed but changes its bytes. The 1500
        // ms limit a wait that is meant to end without a pair.
        QVERIFY(!pair.open(relay, relay.fingerprint(), QString(kAccessKey).replace(0, 1, QLatin1Char('B')), 1500));
        QCOMPARE(hostReady.count() + viewerReady.count(), 0);
        QVERIFY(pair.atHost.isEmpty() && pair.atViewer.isEmpty());
        // What lets the viewer say that the code, not the network, is at fault.
        QVERIFY(pair.viewer.sawForeignGreeting());
        QVERIFY(pair.host.sawForeignGreeting());
        return;
    }

    QList<QByteArray> earlier;
    if (mode == QLatin1String("replay")) {
        // Lives only inside this block, so both of its ends have left the relay before the raw
        // socket joins under the same id.
        Pair first;
        QVERIFY(first.open(relay, relay.fingerprint()));
        first.host.sendFrame(QByteArrayLiteral("{\"type\":\"studies\"}"));
        QVERIFY(QTest::qWaitFor([&] { return first.atViewer.size() == 1; }, 5000));
        // Copied because the filter goes on adding to seen while the second part of the test runs.
        earlier = seen;
        QCOMPARE(earlier.size(), 5); // two greetings, two confirmations, one frame
    }
    // The other end is the relay's owner itself, joined with the token.
    QWebSocket raw;
    // The relay's certificate is self-signed and a plain QWebSocket compares no pin, so its errors
    // have to be waved through for this end to connect.
    QObject::connect(&raw, &QWebSocket::sslErrors, &raw, [&](const QList<QSslError>& errors) { raw.ignoreSslErrors(errors); });
    QObject::connect(&raw, &QWebSocket::binaryMessageReceived, &raw, [&](const QByteArray& m) {
        if (mode == QLatin1String("reflect"))
            raw.sendBinaryMessage(m);
    });
    // The URL holds the value derived from the token, so the relay admits this socket as a regular
    // end. It has no access key and can only pass sealed messages along.
    raw.open(RemoteTunnelSocket::tunnelUrl(QStringLiteral("127.0.0.1"), relay.port(), QStringLiteral("primary"), kToken));
    QVERIFY(QTest::qWaitFor([&] { return raw.state() == QAbstractSocket::ConnectedState; }, 5000));
    for (const QByteArray& m : std::as_const(earlier))
        raw.sendBinaryMessage(m);
    RemoteTunnelSocket tunnel;
    QList<QByteArray> frames;
    QObject::connect(&tunnel, &RemoteTunnelSocket::frameReceived, [&](const QByteArray& f) { frames << f; });
    QSignalSpy ready(&tunnel, &RemoteTunnelSocket::connectedToPeer);
    QSignalSpy failed(&tunnel, &RemoteTunnelSocket::connectionFailed);
    // Something worth sending is waiting in the queue, so a tunnel that paired by mistake would
    // have a frame to give away.
    tunnel.sendFrame(QByteArrayLiteral("{\"type\":\"listStudies\"}"));
    tunnel.open(QStringLiteral("127.0.0.1"), relay.port(), QStringLiteral("primary"), kToken, kAccessKey, relay.fingerprint());
    // Nothing is expected to happen, so there is no signal to wait for; the checks below describe
    // the state after this time.
    QTest::qWait(1500);
    QCOMPARE(ready.count(), 0);
    QVERIFY(!tunnel.isPeerReady());
    QVERIFY(frames.isEmpty());
    QCOMPARE(failed.count(), 0); // nothing broke: the tunnel only waits, and its owner gives up on its own
}

void TunnelTest::certificatePinIsAlwaysCompared()
{
    // A relay whose certificate a CA trusted by this process signed: accepted by the TLS layer
    // without errors, yet a wrong pin still refuses it.
    QTemporaryDir dir;
    QString caCert, caKey, cert, key;
    QVERIFY(TestRelay::makeCertificate(dir.path(), QStringLiteral("ca"), &caCert, &caKey));
    QVERIFY(TestRelay::makeCertificate(dir.path(), QStringLiteral("leaf"), &cert, &key, caCert, caKey));
    // The default configuration applies to the whole process, so the old one is kept and put back
    // at the end of the test.
    QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificates(caCert);
    QSslConfiguration::setDefaultConfiguration(trusting);

    // An empty failure means that the pair must become ready; otherwise it is the exact text the
    // viewer has to report.
    struct Case {
        const char* name;
        bool caSigned;
        QString pin; // "right" stands for the relay's own fingerprint
        QString failure;
    };
    // The wrong pins have 64 digits like a real SHA-256 fingerprint, so they fail on value and not
    // on length. An empty pin does not mean that no check is wanted: it is refused like a wrong
    // one.
    const QList<Case> cases{
        {"self-signed, wrong pin", false, QString(64, QLatin1Char('A')), kPinMismatch},
        {"self-signed, empty pin", false, QString(), kPinMismatch},
        {"CA-signed, wrong pin", true, QString(64, QLatin1Char('B')), kPinMismatch},
        {"CA-signed, right pin", true, QStringLiteral("right"), QString()},
    };
    for (const Case& c : cases) {
        TestRelay relay(RemoteTunnelSocket::relayAuth(kToken));
        // With cert and key the relay presents the CA-signed leaf; without them it uses a
        // self-signed certificate.
        QVERIFY2(c.caSigned ? relay.start(cert, key) : relay.start(), c.name);
        Pair pair;
        QSignalSpy failed(&pair.viewer, &RemoteTunnelSocket::connectionFailed);
        const QString pin = c.pin == QLatin1String("right") ? relay.fingerprint() : c.pin;
        const bool ready = pair.open(relay, pin);
        // Readiness and the expected failure text must exclude each other, so this one line covers
        // both kinds of case.
        QVERIFY2(ready == c.failure.isEmpty(), c.name);
        if (!c.failure.isEmpty()) {
            // Waits for the first failure; the next line then insists that it was reported once
            // and not repeated.
            QVERIFY2(QTest::qWaitFor([&] { return failed.count() >= 1; }, 5000), c.name);
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.first().first().toString(), c.failure);
        }
    }
    QSslConfiguration::setDefaultConfiguration(saved);
}

void TunnelTest::refusedTokenAndDroppedRelay()
{
    // The relay expects a value derived from another token. The pin passed below is correct, so
    // the token alone causes the failure.
    TestRelay relay(RemoteTunnelSocket::relayAuth(QStringLiteral("the installed token")));
    QVERIFY(relay.start());
    RemoteTunnelSocket tunnel;
    QSignalSpy failed(&tunnel, &RemoteTunnelSocket::connectionFailed);
    QSignalSpy ready(&tunnel, &RemoteTunnelSocket::connectedToPeer);
    tunnel.open(QStringLiteral("127.0.0.1"), relay.port(), QStringLiteral("primary"), kToken, kAccessKey, relay.fingerprint());
    QVERIFY(QTest::qWaitFor([&] { return failed.count() >= 1; }, 5000));
    QCOMPARE(ready.count(), 0);

    // No relay at all on the port.
    quint16 freedPort = 0;
    {
        // Started only to get a port number; at the end of the block the relay is gone and nothing
        // listens there. The braces matter: with round brackets the line would declare a function.
        TestRelay gone{QString()};
        QVERIFY(gone.start());
        freedPort = gone.port();
    }
    RemoteTunnelSocket nobody;
    QSignalSpy nobodyFailed(&nobody, &RemoteTunnelSocket::connectionFailed);
    // The connection fails before any certificate is seen, so the pin of the other relay plays no
    // part.
    nobody.open(QStringLiteral("127.0.0.1"), freedPort, QStringLiteral("primary"), kToken, kAccessKey, relay.fingerprint());
    QVERIFY(QTest::qWaitFor([&] { return nobodyFailed.count() == 1; }, 5000));
    // Only the presence of a text is checked, since its wording is not fixed by this test.
    QVERIFY(!nobodyFailed.first().first().toString().isEmpty());

    // A relay that drops a ready pair: both ends hear of it.
    TestRelay good(RemoteTunnelSocket::relayAuth(kToken));
    QVERIFY(good.start());
    Pair pair;
    QVERIFY(pair.open(good, good.fingerprint()));
    // Connected after the pair is ready, so that the counts cover only the drop that follows.
    QSignalSpy hostGone(&pair.host, &RemoteTunnelSocket::disconnectedFromRelay);
    QSignalSpy viewerGone(&pair.viewer, &RemoteTunnelSocket::disconnectedFromRelay);
    good.dropAll();
    QVERIFY(QTest::qWaitFor([&] { return hostGone.count() == 1 && viewerGone.count() == 1; }, 5000));
}

// The class with Q_OBJECT is defined in this .cpp file, so moc's output has to be included after
// it.
QW_TEST_CLASS(TunnelTest)
#include "TunnelTest.moc"
