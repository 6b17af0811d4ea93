#include "RawTunnelEnd.h"
#include "support/RelayProcess.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace {

QByteArray pattern(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = char(x >> 24);
    }
    return data;
}

// Bytes a Qt end still holds for the relay: not yet sealed, and sealed but not sent.
qint64 backlog(QWebSocket* ws)
{
    qint64 n = ws->bytesToWrite();
    if (auto* tls = ws->findChild<QSslSocket*>())
        n += tls->encryptedBytesToWrite();
    return n;
}

} // namespace

// The shipped relay program as a child process, driven by Qt WebSocket ends (as the program's
// own ends are) and by a hand-written end for what a good client never sends.
class RelayTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::RelayProcess> relay;
    std::vector<std::unique_ptr<QWebSocket>> sockets;

    QWebSocket* open(const QString& id, const QString& auth, testsupport::RelayProcess* through = nullptr)
    {
        through = through ? through : relay.get();
        auto ws = std::make_unique<QWebSocket>();
        ws->setMaxAllowedIncomingMessageSize(8 << 20);
        const QString pin = through->fingerprint();
        QWebSocket* raw = ws.get();
        // The ends pin the certificate; so do these.
        connect(raw, &QWebSocket::sslErrors, raw, [raw, pin](const QList<QSslError>& errors) {
            const QSslCertificate cert = raw->sslConfiguration().peerCertificate();
            if (cert.digest(QCryptographicHash::Sha256).toHex().toUpper() == pin.toLatin1())
                raw->ignoreSslErrors(errors);
        });
        QUrl url(QStringLiteral("wss://127.0.0.1:%1/tunnel").arg(through->port()));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("id"), id);
        if (!auth.isNull())
            query.addQueryItem(QStringLiteral("token"), auth);
        url.setQuery(query);
        raw->open(url);
        sockets.push_back(std::move(ws));
        return raw;
    }
    QWebSocket* connected(const QString& id, testsupport::RelayProcess* through = nullptr)
    {
        QWebSocket* ws = open(id, (through ? through : relay.get())->auth(), through);
        if (!QTest::qWaitFor([ws] { return ws->state() == QAbstractSocket::ConnectedState; }, 10000))
            return nullptr;
        return ws;
    }

private slots:
    void initTestCase()
    {
        relay = std::make_unique<testsupport::RelayProcess>(QStringLiteral(QW_RELAY_PROGRAM));
        QString error;
        QVERIFY2(relay->start({QStringLiteral("--threads"), QStringLiteral("4")}, &error), qPrintable(error));
        // --fingerprint prints the SHA-256 of the certificate's DER in upper-case hex.
        const auto certs = QSslCertificate::fromPath(relay->certificatePath());
        QCOMPARE(certs.size(), 1);
        QCOMPARE(relay->fingerprint(), QString::fromLatin1(certs.first().digest(QCryptographicHash::Sha256).toHex().toUpper()));
        QCOMPARE(relay->token().size(), 43); // 32 bytes in base64url without padding
    }

    void cleanup() { sockets.clear(); }

    void cleanupTestCase()
    {
        sockets.clear();
        QVERIFY(relay);
        QCOMPARE(relay->stop(), 0); // SIGTERM ends it cleanly
        const QString log = relay->log();
        QVERIFY(log.contains(QStringLiteral(" listening on port ")));
        // Neither the token, nor what the URL carries for it, nor an id in clear.
        QVERIFY(!log.contains(relay->token()));
        QVERIFY(!log.contains(relay->auth()));
        QVERIFY(!log.contains(QStringLiteral("token=")));
        QVERIFY(!log.contains(QStringLiteral("pair-one")));
    }

    // Early greetings held and delivered, every size of frame length both ways, in order; text
    // ignored; a wrong token under the same id pairs with nothing; a third and fourth pair anew.
    void pairsAndForwardsWholeMessagesInOrder()
    {
        QWebSocket* a = connected(QStringLiteral("pair-one"));
        QVERIFY(a);
        QSignalSpy toA(a, &QWebSocket::binaryMessageReceived);
        a->sendBinaryMessage("greeting from a");
        a->sendTextMessage(QStringLiteral("text is not forwarded"));
        QWebSocket* intruder = open(QStringLiteral("pair-one"), QString(64, QLatin1Char('0')));
        QWebSocket* tokenless = open(QStringLiteral("pair-one"), QString());
        QVERIFY(QTest::qWaitFor([&] {
            return intruder->state() == QAbstractSocket::UnconnectedState
                && tokenless->state() == QAbstractSocket::UnconnectedState;
        }, 10000));
        QTest::qWait(200);
        QWebSocket* b = open(QStringLiteral("pair-one"), relay->auth());
        QSignalSpy toB(b, &QWebSocket::binaryMessageReceived);
        QSignalSpy textToB(b, &QWebSocket::textMessageReceived);
        connect(b, &QWebSocket::connected, this, [b] { b->sendBinaryMessage("greeting from b"); });
        QVERIFY(QTest::qWaitFor([&] { return toA.size() == 1 && toB.size() == 1; }, 10000));
        QCOMPARE(toB.first().first().toByteArray(), QByteArray("greeting from a"));
        QCOMPARE(toA.first().first().toByteArray(), QByteArray("greeting from b"));

        const QList<int> sizes{0, 1, 125, 126, 65535, 65536, 1050000};
        QList<QByteArray> fromA, fromB;
        for (int i = 0; i < sizes.size(); ++i) {
            fromA << pattern(sizes.at(i), i);
            fromB << pattern(sizes.at(i), 100 + i);
            a->sendBinaryMessage(fromA.last());
            b->sendBinaryMessage(fromB.last());
        }
        QVERIFY(QTest::qWaitFor([&] { return toA.size() == 1 + sizes.size() && toB.size() == 1 + sizes.size(); }, 30000));
        for (int i = 0; i < sizes.size(); ++i) {
            QVERIFY2(toB.at(1 + i).first().toByteArray() == fromA.at(i), qPrintable(QString::number(sizes.at(i))));
            QVERIFY2(toA.at(1 + i).first().toByteArray() == fromB.at(i), qPrintable(QString::number(sizes.at(i))));
        }
        QCOMPARE(textToB.size(), 0);

        // The id is free again for the next two.
        QWebSocket* c = connected(QStringLiteral("pair-one"));
        QVERIFY(c);
        QSignalSpy toC(c, &QWebSocket::binaryMessageReceived);
        QWebSocket* d = connected(QStringLiteral("pair-one"));
        QVERIFY(d);
        d->sendBinaryMessage("to c");
        QVERIFY(toC.wait(10000));
        QCOMPARE(toC.first().first().toByteArray(), QByteArray("to c"));
        QTest::qWait(100);
        QCOMPARE(toA.size(), 1 + sizes.size());
    }

    void answersPingsAndEndsThePairWithOneEnd()
    {
        QWebSocket* a = connected(QStringLiteral("pinged"));
        QVERIFY(a);
        QSignalSpy pong(a, &QWebSocket::pong);
        a->ping("are you there");
        QVERIFY(pong.wait(10000));
        QCOMPARE(pong.first().at(1).toByteArray(), QByteArray("are you there"));

        QWebSocket* b = connected(QStringLiteral("pinged"));
        QVERIFY(b);
        QSignalSpy toB(b, &QWebSocket::binaryMessageReceived);
        a->sendBinaryMessage("last words");
        a->close();
        QVERIFY(QTest::qWaitFor([&] { return b->state() == QAbstractSocket::UnconnectedState; }, 10000));
        QCOMPARE(toB.size(), 1); // what came before the close arrived first
    }

    void refusesBadRequests_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        const QByteArray good = "/tunnel?id=r1&token=";
        QTest::newRow("wrong token") << good + QByteArray(64, 'a') << 403;
        QTest::newRow("no token") << QByteArray("/tunnel?id=r1") << 403;
        QTest::newRow("token one digit short") << QByteArray() << 403; // filled in below
        QTest::newRow("id of 10000 characters") << "/tunnel?id=" + QByteArray(10000, 'x') + "&token=" << 414;
        QTest::newRow("id with a slash") << QByteArray("/tunnel?id=a%2Fb&token=") << 400;
        QTest::newRow("no id") << QByteArray("/tunnel?token=") << 400;
        QTest::newRow("other path") << QByteArray("/other?id=r1&token=") << 404;
    }
    void refusesBadRequests()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        if (target.isEmpty())
            target = "/tunnel?id=r1&token=" + relay->auth().toLatin1().chopped(1);
        else if (target.endsWith("token="))
            target += relay->auth().toLatin1();
        RawTunnelEnd end;
        QVERIFY(end.connect(relay->port()));
        QCOMPARE(end.upgrade(target), status);
        QVERIFY(end.waitClosed(5000));
    }

    // A header announcing a gigabyte is answered with 1009 at once, and the pair ends.
    void cutsAFrameAnnouncingAGigabyte()
    {
        QWebSocket* partner = connected(QStringLiteral("huge"));
        QVERIFY(partner);
        RawTunnelEnd end;
        QVERIFY(end.connect(relay->port()));
        QCOMPARE(end.upgrade("/tunnel?id=huge&token=" + relay->auth().toLatin1()), 101);
        end.sendFrame(0x2, "before");
        QByteArray header("\x82\xFF", 2);
        for (int i = 7; i >= 0; --i)
            header.append(char((quint64(1) << 30) >> (8 * i)));
        end.sendRaw(header + QByteArray("\x01\x02\x03\x04", 4));
        quint8 opcode = 0;
        QByteArray payload;
        QVERIFY(end.readFrame(&opcode, &payload, 5000));
        QCOMPARE(opcode, quint8(0x8));
        QCOMPARE(payload.left(2), QByteArray("\x03\xF1", 2)); // 1009
        QVERIFY(end.waitClosed(5000));
        QVERIFY(QTest::qWaitFor([&] { return partner->state() == QAbstractSocket::UnconnectedState; }, 10000));
    }

    // 70 connections from 127.0.0.2: 64 kept, the rest closed at once; a pair from 127.0.0.1
    // works meanwhile, and once the flood ends 127.0.0.2 is let in again.
    void limitsConnectionsPerAddress()
    {
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 70; ++i) {
            auto s = std::make_unique<QTcpSocket>();
            QVERIFY(s->bind(QHostAddress(QStringLiteral("127.0.0.2"))));
            s->connectToHost(QHostAddress::LocalHost, relay->port());
            QVERIFY(s->waitForConnected(5000));
            flood.push_back(std::move(s));
        }
        QWebSocket* a = connected(QStringLiteral("beside-flood"));
        QWebSocket* b = connected(QStringLiteral("beside-flood"));
        QVERIFY(a && b);
        QSignalSpy toB(b, &QWebSocket::binaryMessageReceived);
        a->sendBinaryMessage(pattern(70000, 7));
        QVERIFY(toB.wait(10000));
        QCOMPARE(toB.first().first().toByteArray(), pattern(70000, 7));
        const auto closed = [&] {
            int n = 0;
            for (auto& s : flood) {
                s->waitForReadyRead(1);
                n += s->state() != QAbstractSocket::ConnectedState;
            }
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(closed(), 6, 5000);
        flood.clear();
        QTest::qWait(300);
        RawTunnelEnd again;
        QVERIFY(again.connect(relay->port(), QStringLiteral("127.0.0.2")));
    }

    // An end that pings as fast as it can and never reads: the pongs count with the pair's data,
    // the pair is cut at its limit (the end alone, or with a partner) and the relay stays small;
    // an end that pings a lot but reads, on the same relay, goes on.
    void cutsAnEndThatPingsAndNeverReads_data()
    {
        QTest::addColumn<bool>("paired");
        QTest::newRow("waiting alone") << false;
        QTest::newRow("with a partner") << true;
    }
    void cutsAnEndThatPingsAndNeverReads()
    {
        QFETCH(bool, paired);
        testsupport::RelayProcess own{QStringLiteral(QW_RELAY_PROGRAM)};
        QString error;
        QVERIFY2(own.start({}, &error), qPrintable(error));
        QWebSocket* partner = nullptr;
        if (paired) {
            partner = connected(QStringLiteral("pinger"), &own);
            QVERIFY(partner);
        }
        RawTunnelEnd pinger;
        QVERIFY(pinger.connect(own.port(), {}, 4096));
        QCOMPARE(pinger.upgrade("/tunnel?id=pinger&token=" + own.auth().toLatin1()), 101);
        const qint64 relayKbBefore = own.peakRssKb();

        QByteArray burst;
        for (int i = 0; i < 512; ++i)
            burst += RawTunnelEnd::frame(0x9, QByteArray(125, 'p'));
        constexpr qint64 kBudget = qint64(64) << 20;
        qint64 sent = 0;
        QSslSocket& socket = pinger.socket;
        const QDeadlineTimer deadline(60000);
        while (socket.state() == QAbstractSocket::ConnectedState && sent < kBudget && !deadline.hasExpired()) {
            if (socket.bytesToWrite() + socket.encryptedBytesToWrite() < (1 << 20)) {
                pinger.sendRaw(burst);
                sent += burst.size();
            } else {
                socket.waitForBytesWritten(100);
            }
        }
        QTRY_VERIFY2_WITH_TIMEOUT(own.log().contains(QStringLiteral("cut: unread backlog")),
                                  qPrintable(QStringLiteral("%1 bytes of pings sent, not cut").arg(sent)), 10000);
        QVERIFY(pinger.waitClosed(10000));
        if (partner)
            QTRY_COMPARE_WITH_TIMEOUT(partner->state(), QAbstractSocket::UnconnectedState, 10000);
        const qint64 relayGrowthKb = own.peakRssKb() - relayKbBefore;
        QVERIFY2(relayGrowthKb < 16 * 1024,
                 qPrintable(QStringLiteral("relay grew by %1 kB for %2 bytes of pings").arg(relayGrowthKb).arg(sent)));

        // Pings in bursts from ends that read, and data both ways.
        QWebSocket* c = connected(QStringLiteral("calm"), &own);
        QWebSocket* d = connected(QStringLiteral("calm"), &own);
        QVERIFY(c && d);
        QSignalSpy pongs(c, &QWebSocket::pong);
        QSignalSpy toC(c, &QWebSocket::binaryMessageReceived), toD(d, &QWebSocket::binaryMessageReceived);
        const QByteArray big = pattern(1050000, 11);
        for (int batch = 0; batch < 10; ++batch) {
            for (int i = 0; i < 200; ++i)
                c->ping(QByteArray(100, char('a' + batch)));
            c->sendBinaryMessage(big);
            d->sendBinaryMessage(big);
            QTest::qWait(20);
        }
        QVERIFY(QTest::qWaitFor([&] { return pongs.size() == 2000 && toC.size() == 10 && toD.size() == 10; }, 30000));
        QCOMPARE(toC.last().first().toByteArray(), big);
        QCOMPARE(own.log().count(QStringLiteral("cut: unread backlog")), 1);
        QCOMPARE(own.stop(), 0);
    }

    // One end sends and its partner never reads: the relay stops reading the sender (the rest
    // stays with the sender), another pair goes on at full speed, and the stalled pair is cut
    // once idle for the limit (a relay with a 5 s limit here).
    void aReaderThatStopsHurtsNoOtherPair()
    {
        testsupport::RelayProcess shortIdle{QStringLiteral(QW_RELAY_PROGRAM)};
        QString error;
        QVERIFY2(shortIdle.start({QStringLiteral("--idle-seconds"), QStringLiteral("5")}, &error), qPrintable(error));
        RawTunnelEnd stopped;
        QVERIFY(stopped.connect(shortIdle.port(), {}, 4096));
        QCOMPARE(stopped.upgrade("/tunnel?id=stall&token=" + shortIdle.auth().toLatin1()), 101);
        QWebSocket* sender = connected(QStringLiteral("stall"), &shortIdle);
        QVERIFY(sender);
        const qint64 relayKbBefore = shortIdle.peakRssKb();
        const QByteArray chunk = pattern(1 << 20, 3);
        for (int i = 0; i < 48; ++i)
            sender->sendBinaryMessage(chunk);
        QTest::qWait(1000);
        // The relay keeps no more than its bounded buffers of the 48 MB: the rest stays in the
        // sender's buffers and the kernel's (the sender's backlog is named in case of failure).
        const qint64 relayGrowthKb = shortIdle.peakRssKb() - relayKbBefore;
        QVERIFY2(relayGrowthKb < 16 * 1024,
                 qPrintable(QStringLiteral("relay grew by %1 kB; sender backlog %2 bytes, state %3")
                                .arg(relayGrowthKb)
                                .arg(backlog(sender))
                                .arg(int(sender->state()))));

        QWebSocket* c = connected(QStringLiteral("healthy"), &shortIdle);
        QWebSocket* d = connected(QStringLiteral("healthy"), &shortIdle);
        QVERIFY(c && d);
        QSignalSpy toC(c, &QWebSocket::binaryMessageReceived), toD(d, &QWebSocket::binaryMessageReceived);
        const QByteArray big = pattern(1050000, 9);
        for (int i = 0; i < 4; ++i) {
            c->sendBinaryMessage(big);
            d->sendBinaryMessage(big);
        }
        QVERIFY(QTest::qWaitFor([&] { return toC.size() == 4 && toD.size() == 4; }, 15000));
        QCOMPARE(toD.last().first().toByteArray(), big);

        QVERIFY(QTest::qWaitFor([&] { return sender->state() == QAbstractSocket::UnconnectedState; }, 15000));
        QVERIFY2(shortIdle.log().contains(QStringLiteral("cut: idle")), qPrintable(shortIdle.log()));
        QCOMPARE(shortIdle.stop(), 0);
    }
};

QW_TEST_CLASS(RelayTest)
#include "RelayTest.moc"
