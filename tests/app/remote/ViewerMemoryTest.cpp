// Hosts that send the viewer more than it may hold: a file answered with a frame larger than any
// the tunnel carries, a study list without end. The viewer stops at once with the reason, and its
// memory stays bounded however much the host pushes. The host speaks raw WebSocket frames on the viewer's relay connection, as a host that
// hands out a connection code for a relay of its own can.

#include "RemoteHostRig.h"
#include "remote/RemoteAccessClient.h"
#include "remote/remoteprotocol.h"
#include "support/TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtEndian>

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator(); // the sanitizer runtime's; its header is not installed
#endif

using namespace remotetest;
using testsupport::TestRelay;

namespace {

// A field of /proc/self/status in kB, −1 when missing.
qint64 statusKb(const QByteArray& field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Under the address sanitizer freed blocks wait in a quarantine of up to 256 MB before they are
// reused; emptied now and then, the resident size shows what the program itself holds.
void dropQuarantine()
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#endif
}

// Starts the peak resident size (VmHWM) again from the current one.
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// The header of one final binary frame of `length` bytes, unmasked as a server sends it.
QByteArray bigFrameHeader(quint64 length)
{
    QByteArray h(10, '\0');
    h[0] = char(0x82);
    h[1] = char(127);
    qToBigEndian(length, h.data() + 2);
    return h;
}

// Writes the host's bytes into one raw connection while little is waiting to leave, so that the
// test's own end holds a few megabytes at most; stops at `limit` bytes or when the connection ends.
struct Flood {
    QSslSocket* raw = nullptr;
    qint64 limit = 0;
    qint64 sent = 0;
    void start()
    {
        raw->write(bigFrameHeader(0x7FFF0000)); // almost 2 GB
        QObject::connect(raw, &QIODevice::bytesWritten, raw, [this] { pump(); });
        QObject::connect(raw, &QSslSocket::encryptedBytesWritten, raw, [this] { pump(); });
        pump();
    }
    void pump()
    {
        static const QByteArray block(512 * 1024, '\x5a');
        while (sent < limit && raw->state() == QAbstractSocket::ConnectedState
               && raw->bytesToWrite() + raw->encryptedBytesToWrite() < (4 << 20)) {
            raw->write(block);
            sent += block.size();
        }
    }
};

} // namespace

class ViewerMemoryTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    void hugeFrameIsCutAtOnce();
    void studyListIsBounded();
};

void ViewerMemoryTest::hugeFrameIsCutAtOnce()
{
    TestRelay relay(RemoteTunnelSocket::relayAuth(kToken));
    QVERIFY(relay.start());
    const QString id = QStringLiteral("hostile");

    // The host's end of the tunnel only to get the viewer past the greetings; its answer to the
    // file request is what the flood writes.
    RemoteTunnelSocket hostEnd;
    hostEnd.open(QStringLiteral("127.0.0.1"), relay.port(), id, kToken, kAccessKey, relay.fingerprint());
    QVERIFY(QTest::qWaitFor([&] { return relay.waitingIds().contains(id); }, 10000));

    Flood flood;
    flood.limit = qint64(640) << 20;
    RemoteAccessClient viewer;
    QString error;
    QVERIFY2(viewer.connectToHost(QStringLiteral("127.0.0.1"), relay.port(), kToken, kAccessKey, relay.fingerprint(),
                                  &error, 15000, id),
             qPrintable(error));
    const QWebSocket* viewerSocket = viewer.findChild<QWebSocket*>();
    QVERIFY(viewerSocket);
    QObject::connect(&hostEnd, &RemoteTunnelSocket::frameReceived, &relay, [&](const QByteArray&) {
        // The relay's end of the viewer's connection.
        for (QSslSocket* s : relay.findChildren<QSslSocket*>())
            if (s->state() == QAbstractSocket::ConnectedState && s->peerPort() == viewerSocket->localPort())
                flood.raw = s;
        if (flood.raw && flood.sent == 0)
            flood.start();
    });

    const qint64 before = statusKb("VmRSS");
    QVERIFY(before > 0);
    const bool peakReset = resetPeak();
    qint64 peak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = qMax(peak, statusKb("VmRSS")); });
    sampler.start(20);
    const QString path = tmp.filePath(id + QStringLiteral(".dcm"));
    const bool ok = viewer.downloadFile(QStringLiteral("1.2.826.0.1.3680043.9.7777.1"), 0, path, {}, &error, 30000);
    sampler.stop();
    if (peakReset)
        peak = qMax(peak, statusKb("VmHWM"));
    const qint64 growthMb = (peak - before) / 1024;
    qInfo("host pushed %lld MB; viewer's resident size grew by %lld MB: %s", flood.sent >> 20, growthMb,
          qPrintable(error));

    QVERIFY(flood.raw);
    QVERIFY(!ok);
    QCOMPARE(error, RemoteTunnelSocket::oversizeText());
    QVERIFY2(growthMb < 300, qPrintable(QStringLiteral("grew by %1 MB").arg(growthMb)));
    // Cut at the bound, not after the host had pushed all it wanted.
    QVERIFY2(flood.sent < flood.limit, qPrintable(QStringLiteral("%1 MB pushed").arg(flood.sent >> 20)));
}

// A host that promises more studies on every page, each page as large as a frame may be: the
// viewer stops keeping them at its bound, long before the page limit, with the reason.
void ViewerMemoryTest::studyListIsBounded()
{
    TestRelay relay(RemoteTunnelSocket::relayAuth(kToken));
    QVERIFY(relay.start());
    const QString id = QStringLiteral("endless-list");
    RemoteTunnelSocket hostEnd;
    hostEnd.open(QStringLiteral("127.0.0.1"), relay.port(), id, kToken, kAccessKey, relay.fingerprint());
    QVERIFY(QTest::qWaitFor([&] { return relay.waitingIds().contains(id); }, 10000));

    // A page of 2,000 studies of about 450 bytes each; the host gives up after 300 of them.
    QJsonArray page;
    for (int i = 0; i < remoteproto::kStudiesPerPage; ++i)
        page.append(QJsonObject{{QStringLiteral("uid"), QStringLiteral("1.2.3.%1").arg(i)},
                                {QStringLiteral("patientName"), QString(200, QLatin1Char('N'))},
                                {QStringLiteral("studyDescription"), QString(180, QLatin1Char('D'))}});
    int pages = 0;
    QObject::connect(&hostEnd, &RemoteTunnelSocket::frameReceived, &relay, [&](const QByteArray& request) {
        dropQuarantine();
        if (++pages > 300)
            return;
        const QJsonObject asked = QJsonDocument::fromJson(request).object();
        hostEnd.sendFrame(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("studies")},
                                                    {QStringLiteral("offset"), asked.value(QStringLiteral("offset"))},
                                                    {QStringLiteral("more"), true},
                                                    {QStringLiteral("studies"), page}})
                              .toJson(QJsonDocument::Compact));
    });

    RemoteAccessClient viewer;
    QString error;
    QVERIFY2(viewer.connectToHost(QStringLiteral("127.0.0.1"), relay.port(), kToken, kAccessKey, relay.fingerprint(),
                                  &error, 15000, id),
             qPrintable(error));
    dropQuarantine();
    const qint64 before = statusKb("VmRSS");
    const bool peakReset = resetPeak();
    qint64 peak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = qMax(peak, statusKb("VmRSS")); });
    sampler.start(20);
    QList<RemoteAccessClient::StudyInfo> studies;
    const bool ok = viewer.listStudies(&studies, &error, 5000);
    sampler.stop();
    if (peakReset)
        peak = qMax(peak, statusKb("VmHWM"));
    const qint64 growthMb = (peak - before) / 1024;
    qInfo("host sent %d pages; viewer's resident size grew by %lld MB: %s", qMin(pages, 300), growthMb,
          qPrintable(error));
    QVERIFY(!ok);
    QVERIFY(studies.isEmpty());
    QCOMPARE(error, QStringLiteral("сервер прислал слишком большой список исследований (более 200000 исследований "
                                   "или 32 МБ) — список не принят"));
    QVERIFY2(growthMb < 300, qPrintable(QStringLiteral("grew by %1 MB").arg(growthMb)));
}

QW_TEST_CLASS(ViewerMemoryTest)
#include "ViewerMemoryTest.moc"
