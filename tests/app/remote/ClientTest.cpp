#include "RemoteHostRig.h"
#include "remote/RemoteAccessClient.h"
#include "remote/remoteprotocol.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "dicom/DicomFile.h"

#include <dcmtk/dcmdata/dctk.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>

using namespace remotetest;
using testsupport::TestRelay;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A study of `slices` files, each carrying `pad` bytes of noise that the transfer copy keeps as
// they are, so that a file travels in several chunks.
fixtures::WrittenSeries writePaddedSeries(const QString& dir, int slices, int pad)
{
    fixtures::SeriesPlan plan;
    plan.slices = slices;
    plan.rows = plan.columns = 32;
    plan.customize = [pad](DcmDataset& ds, int z) {
        std::vector<Uint8> bytes(static_cast<size_t>(pad));
        quint32 x = 2463534242u + quint32(z);
        for (Uint8& b : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = Uint8(x);
        }
        ds.putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "QWTEST");
        ds.putAndInsertUint8Array(DcmTag(0x0009, 0x1010, EVR_OB), bytes.data(), Uint32(pad));
    };
    return fixtures::writeSeries(dir, plan);
}

// The host's transfer copy of file `index`, once the host has made it.
QByteArray hostCopy(const QString& studyUid, int index)
{
    const QDir folder(QDir(remoteproto::transferCacheRoot()).filePath(studyUid));
    const QStringList names = folder.entryList({QStringLiteral("%1-*.dcm").arg(index)}, QDir::Files);
    return names.size() == 1 ? readAll(folder.filePath(names.first())) : QByteArray();
}

// A hand-driven host end on the relay, for answers a real host never gives.
struct FakeHost {
    RemoteTunnelSocket tunnel;
    std::function<void(const QJsonObject&)> onRequest;
    explicit FakeHost(const TestRelay& relay, const QString& id)
    {
        QObject::connect(&tunnel, &RemoteTunnelSocket::frameReceived, [this](const QByteArray& f) {
            if (onRequest)
                onRequest(QJsonDocument::fromJson(f).object());
        });
        tunnel.open(QStringLiteral("127.0.0.1"), relay.port(), id, kToken, relay.fingerprint());
    }
    void send(const QJsonObject& o) { tunnel.sendFrame(QJsonDocument(o).toJson(QJsonDocument::Compact)); }
};

} // namespace

class ClientTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    std::unique_ptr<db::Database> archive;
    std::unique_ptr<TestRelay> relay;
    std::unique_ptr<RemoteAccessServer> host;
    fixtures::WrittenSeries series;

    bool connectClient(RemoteAccessClient& c, const QString& id = QStringLiteral("primary"))
    {
        QString error;
        const bool ok = c.connectToHost(QStringLiteral("127.0.0.1"), relay->port(), kToken, relay->fingerprint(),
                                        &error, 15000, id);
        if (!ok)
            qWarning() << error;
        return ok;
    }

private slots:
    void initTestCase()
    {
        archive = std::make_unique<db::Database>();
        QVERIFY(archive->open(tmp.filePath(QStringLiteral("index.sqlite3"))));
        series = writePaddedSeries(tmp.filePath(QStringLiteral("study")), 2, 2500000);
        for (const QString& f : series.files)
            QVERIFY(archive->importFile(*dicom::DicomFile::readSummary(f)));
        relay = std::make_unique<TestRelay>(RemoteTunnelSocket::relayAuth(kToken));
        QVERIFY(relay->start());
        host = std::make_unique<RemoteAccessServer>(archive.get());
        host->start(QStringLiteral("127.0.0.1"), relay->port(), kToken, relay->fingerprint(), QString());
    }
    void cleanupTestCase()
    {
        host.reset();
        relay.reset();
    }

    void resumesAndRejects();
    void relayLostMidFile();
    void badHostAnswers_data();
    void badHostAnswers();
    void retrieveNoticesKeepTheWatchdogAwake();
};

void ClientTest::resumesAndRejects()
{
    RemoteAccessClient c;
    QVERIFY(connectClient(c));
    QList<RemoteAccessClient::StudyInfo> studies;
    QString error;
    QVERIFY2(c.listStudies(&studies, &error, 15000), qPrintable(error));
    QCOMPARE(studies.size(), 1);
    QCOMPARE(studies.first().uid, series.studyUid);
    QCOMPARE(studies.first().instanceCount, 2);
    int count = 0;
    QVERIFY(c.getFileList(series.studyUid, &count, &error, 15000));
    QCOMPARE(count, 2);

    const QString path = tmp.filePath(QStringLiteral("resume.dcm"));
    QList<qint64> seen;
    QVERIFY2(c.downloadFile(series.studyUid, 0, path, [&](qint64 p, qint64) { seen << p; }, &error, 30000),
             qPrintable(error));
    const QByteArray whole = hostCopy(series.studyUid, 0);
    QVERIFY(whole.size() > 2 * remoteproto::kChunkSize);
    QCOMPARE(readAll(path), whole);
    QCOMPARE(seen.last(), whole.size());
    // The host's transfer cache is private: its folders, the copies and their checksums.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QDir cache(QDir(remoteproto::transferCacheRoot()).filePath(series.studyUid));
    QStringList cached{remoteproto::transferCacheRoot(), cache.absolutePath()};
    for (const QString& name : cache.entryList(QDir::Files))
        cached << cache.filePath(name);
    QCOMPARE(cached.size(), 4); // the copy and its checksum
    for (const QString& p : cached)
        QVERIFY2((QFile::permissions(p) & others) == QFileDevice::Permissions(), qPrintable(p));

    // A partial file of k bytes continues at k: any other start would be refused as a mismatch.
    for (qint64 k : {qint64(1), qint64(remoteproto::kChunkSize) + 7, qint64(whole.size())}) {
        writeBytes(path, whole.left(int(k)));
        seen.clear();
        QVERIFY2(c.downloadFile(series.studyUid, 0, path, [&](qint64 p, qint64) { seen << p; }, &error, 30000),
                 qPrintable(error));
        QCOMPARE(readAll(path), whole);
        QCOMPARE(seen.isEmpty(), k == whole.size()); // a complete file needs no data
    }

    // A larger local file: the host starts at 0, the file goes, and the late chunks of that copy
    // never answer the next request.
    writeBytes(path, whole + QByteArray(10, 'x'));
    QVERIFY(!c.downloadFile(series.studyUid, 0, path, {}, &error, 30000));
    QCOMPARE(error, QStringLiteral("сервер вернул другую позицию файла (0 вместо %1) — докачка невозможна")
                        .arg(whole.size() + 10));
    QVERIFY(!QFile::exists(path));
    QVERIFY(c.tunnelNeedsReopen());
    QVERIFY2(c.getFileList(series.studyUid, &count, &error, 15000), qPrintable(error));
    QVERIFY2(c.downloadFile(series.studyUid, 0, path, {}, &error, 30000), qPrintable(error));
    QCOMPARE(readAll(path), whole);

    // An error reply deletes the partial file; a UID that is not one is never sent.
    writeBytes(path, whole.left(100));
    QVERIFY(!c.downloadFile(series.studyUid, 9, path, {}, &error, 30000));
    QCOMPARE(error, QStringLiteral("некорректный индекс файла: 9"));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!c.downloadFile(QStringLiteral("../1.2"), 0, path, {}, &error, 30000));
    QVERIFY(!QFile::exists(path));
}

void ClientTest::relayLostMidFile()
{
    RemoteAccessClient c;
    QVERIFY(connectClient(c));
    const QString path = tmp.filePath(QStringLiteral("lost.dcm"));
    QFile::remove(path);
    int bigFrames = 0;
    relay->filter = [&](const QByteArray& m) -> QList<QByteArray> {
        if (m.size() > 1000000 && ++bigFrames == 2) {
            QTimer::singleShot(0, relay.get(), [this] { relay->dropAll(); });
            return {};
        }
        return {m};
    };
    QString error;
    QVERIFY(!c.downloadFile(series.studyUid, 1, path, {}, &error, 30000));
    relay->filter = nullptr;
    QCOMPARE(QFileInfo(path).size(), remoteproto::kChunkSize); // the part is kept
    QVERIFY(!c.isConnected());
    QVERIFY(connectClient(c));
    QVERIFY2(c.downloadFile(series.studyUid, 1, path, {}, &error, 30000), qPrintable(error));
    QCOMPARE(readAll(path), hostCopy(series.studyUid, 1));
}

void ClientTest::badHostAnswers_data()
{
    QTest::addColumn<QByteArray>("first");  // the host's first frame
    QTest::addColumn<QByteArray>("data");   // raw frame after it, if any
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("kept");
    auto header = [](qint64 size, qint64 offset, const QByteArray& sha) {
        return QJsonDocument(QJsonObject{{"type", "fileHeader"}, {"sizeBytes", size}, {"offset", offset},
                                         {"sha256", QString::fromLatin1(sha)}})
            .toJson(QJsonDocument::Compact);
    };
    const QByteArray body("0123456789");
    const QByteArray sha = QCryptographicHash::hash(QByteArray("abcd") + body, QCryptographicHash::Sha256).toHex();
    QTest::newRow("garbage") << QByteArray("\x01\x02garbage") << QByteArray() << "некорректный заголовок файла" << false;
    QTest::newRow("other type") << QByteArray(R"({"type":"studies"})") << QByteArray()
                                << "неожиданный ответ вместо заголовка файла" << false;
    QTest::newRow("wrong offset") << header(14, 0, sha) << QByteArray()
                                  << "сервер вернул другую позицию файла (0 вместо 4) — докачка невозможна" << false;
    QTest::newRow("good") << header(14, 4, sha) << body << QString() << true;
    QTest::newRow("bytes not the host's") << header(14, 4, sha) << QByteArray("0123456780")
                                          << "файл 0 пришёл повреждённым (контрольная сумма не совпала) — он будет "
                                             "скачан заново"
                                          << false;
    QTest::newRow("more than announced") << header(14, 4, sha) << body + "!" << "некорректный ответ сервера" << false;
}

void ClientTest::badHostAnswers()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, data);
    QFETCH(QString, error);
    QFETCH(bool, kept);
    const QString id = QStringLiteral("fake-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    FakeHost fake(*relay, id);
    fake.onRequest = [&](const QJsonObject&) {
        fake.tunnel.sendFrame(first);
        if (!data.isEmpty())
            fake.tunnel.sendFrame(data);
    };
    RemoteAccessClient c;
    QVERIFY(connectClient(c, id));
    const QString path = tmp.filePath(id + QStringLiteral(".dcm"));
    writeBytes(path, "abcd");
    QString got;
    QCOMPARE(c.downloadFile(series.studyUid, 0, path, {}, &got, 5000), error.isEmpty());
    QCOMPARE(got, error);
    QCOMPARE(QFile::exists(path), kept);
}

void ClientTest::retrieveNoticesKeepTheWatchdogAwake()
{
    FakeHost fake(*relay, QStringLiteral("fake-retrieve"));
    QTimer notices;
    int sent = 0;
    QObject::connect(&notices, &QTimer::timeout, [&] {
        if (++sent < 8)
            fake.send({{"type", "pacsRetrieveProgress"}, {"received", sent}});
        else
            fake.send({{"type", "pacsRetrieveDone"}, {"studyUid", "1.2.3"}, {"receivedFileCount", 7}});
    });
    fake.onRequest = [&](const QJsonObject& r) {
        if (r.value(QStringLiteral("type")).toString() == QLatin1String("pacsRetrieve")) {
            fake.send({{"type", "pacsRetrieveQueued"}, {"position", 1}});
            notices.start(150);
        } else {
            fake.tunnel.sendFrame("late chunk of something");
        }
    };
    RemoteAccessClient c;
    QVERIFY(connectClient(c, QStringLiteral("fake-retrieve")));
    QList<int> progress, queue;
    QString error;
    // 8 notices 150 ms apart take over a second; each restarts a 400 ms watchdog.
    QVERIFY2(c.pacsRetrieve(0, QStringLiteral("1.2.3"), [&](int n) { progress << n; }, &error, 400,
                            [&](int p) { queue << p; }),
             qPrintable(error));
    notices.stop();
    QCOMPARE(queue, QList<int>{1});
    QCOMPARE(progress, (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    // A stray frame answering a list request is no list.
    QList<RemoteAccessClient::StudyInfo> studies{{}};
    QVERIFY(!c.listStudies(&studies, &error, 5000));
    QCOMPARE(error, QStringLiteral("некорректный ответ сервера"));
    QCOMPARE(studies.size(), 1);
}

QW_TEST_CLASS(ClientTest)
#include "ClientTest.moc"
