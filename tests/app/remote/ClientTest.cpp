/*
 * Drives RemoteAccessClient against a TestRelay held by the test itself, with two kinds of host
 * behind it. A RemoteAccessServer on a small archive serves the tests of listing, resuming, a lost
 * relay and access keys, while a FakeHost with scripted replies gives the malformed, endless or
 * slow ones. Relay, archive and server are made once and shared, so a test that needs another host
 * joins the relay under an id of its own, and a test that sets the relay's filter has to clear it
 * again. The paging and free space rules are checked by calling their functions directly, without
 * a connection.
 */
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
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

using namespace remotetest;
using testsupport::TestRelay;

namespace {

// A file that cannot be opened reads as an empty array, the same as an empty file. Tests that
// depend on the content therefore also check a size or compare with bytes they know.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Leaves the file holding exactly these bytes, whatever it held before. QVERIFY and QCOMPARE
// return from the function they stand in, so a failure here is recorded but the calling test runs
// on.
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
    // The padding must not compress or repeat, or a mixed-up chunk could pass unnoticed. A
    // xorshift generator seeded with z gives each slice its own bytes and the same bytes on each
    // run. Its state must not start at zero, because shifts and xors would keep it there.
    plan.customize = [pad](DcmDataset& ds, int z) {
        std::vector<Uint8> bytes(static_cast<size_t>(pad));
        quint32 x = 2463534242u + quint32(z);
        for (Uint8& b : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = Uint8(x);
        }
        // Private elements need a creator: the value at (0009,0010) reserves the block (0009,1000)
        // to (0009,10FF), which holds the padding at (0009,1010).
        ds.putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "QWTEST");
        ds.putAndInsertUint8Array(DcmTag(0x0009, 0x1010, EVR_OB), bytes.data(), Uint32(pad));
    };
    return fixtures::writeSeries(dir, plan);
}

// The host's transfer copy of file `index`, once the host has made it.
QByteArray hostCopy(const QString& studyUid, int index)
{
    const QDir folder(QDir(remoteproto::transferCacheRoot()).filePath(studyUid));
    // The part of the name after the index is left open, and the dash keeps index 1 from matching
    // file 10. No match or several matches give an empty array rather than a guess.
    const QStringList names = folder.entryList({QStringLiteral("%1-*.dcm").arg(index)}, QDir::Files);
    return names.size() == 1 ? readAll(folder.filePath(names.first())) : QByteArray();
}

// A hand-driven host end on the relay, for answers a real host never gives.
struct FakeHost {
    RemoteTunnelSocket tunnel;
    // May be set or replaced after construction. A test sets it before its client connects, since
    // a frame that arrives while it is empty is dropped without an answer.
    std::function<void(const QJsonObject&)> onRequest;
    explicit FakeHost(const TestRelay& relay, const QString& id)
    {
        // Connected before the tunnel opens so that no early frame is missed. The lambda holds
        // this pointer, so a FakeHost has to stay where it was built. A frame that is not JSON
        // reaches onRequest as an empty object.
        QObject::connect(&tunnel, &RemoteTunnelSocket::frameReceived, [this](const QByteArray& f) {
            if (onRequest)
                onRequest(QJsonDocument::fromJson(f).object());
        });
        tunnel.open(QStringLiteral("127.0.0.1"), relay.port(), id, kToken, kAccessKey, relay.fingerprint());
    }
    // Sends one JSON object as one frame. Replies that must not be JSON go through
    // tunnel.sendFrame directly.
    void send(const QJsonObject& o) { tunnel.sendFrame(QJsonDocument(o).toJson(QJsonDocument::Compact)); }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first and
// cleanupTestCase last. The tests share the members below, and later ones rely on the archive,
// relay and host still running.
class ClientTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // The host keeps working on this database through a plain pointer, so the database has to
    // outlive it. Members are destroyed in reverse order, which puts the archive after both relay
    // and host.
    std::unique_ptr<db::Database> archive;
    std::unique_ptr<TestRelay> relay;
    std::unique_ptr<RemoteAccessServer> host;
    fixtures::WrittenSeries series;

    // Joins the host waiting under this id and waits up to 15 seconds for it. The reason for a
    // failure is logged here, because the caller's QVERIFY would show no more than a false result.
    bool connectClient(RemoteAccessClient& c, const QString& id = QStringLiteral("primary"))
    {
        QString error;
        const bool ok = c.connectToHost(QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey, relay->fingerprint(),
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
        // Two files of 2,500,000 padding bytes each: enough for more than two chunks per file,
        // which the resume and lost relay tests need.
        series = writePaddedSeries(tmp.filePath(QStringLiteral("study")), 2, 2500000);
        for (const QString& f : series.files)
            QVERIFY(archive->importFile(*dicom::DicomFile::readSummary(f)));
        // The relay is given a value derived from the token, while host and clients are given the
        // token itself. It starts before the host because the host needs its port and fingerprint.
        relay = std::make_unique<TestRelay>(RemoteTunnelSocket::relayAuth(kToken));
        QVERIFY(relay->start());
        host = std::make_unique<RemoteAccessServer>(archive.get());
        host->start(QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey, relay->fingerprint(), QString());
    }
    void cleanupTestCase()
    {
        // The host goes first, while the relay it is connected to and the database it reads still
        // exist.
        host.reset();
        relay.reset();
    }

    void resumesAndRejects();
    void wrongOrDamagedAccessKey();
    void relayLostMidFile();
    void badHostAnswers_data();
    void badHostAnswers();
    void retrieveNoticesKeepTheWatchdogAwake();
    void listsFiftyThousandStudies();
    void hostStudyPages();
    void studyPagesFromOtherHosts();
    void freeSpaceBound_data();
    void freeSpaceBound();
    void fileCountBound_data();
    void fileCountBound();
};

// Runs one client through a chain of downloads to the same path. Each step starts from the file
// the step before left behind, so their order matters.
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
    // Read after the download, since the host makes its copy when the file is asked for. The
    // comparison is with this copy and not with the source file, because the copy is what travels.
    const QByteArray whole = hostCopy(series.studyUid, 0);
    // Guards the cases below: with a shorter file, a partial of one chunk and 7 bytes would not be
    // a partial at all.
    QVERIFY(whole.size() > 2 * remoteproto::kChunkSize);
    QCOMPARE(readAll(path), whole);
    // Progress reports the position in the file, not the size of the last chunk, so the last
    // report equals the full size.
    QCOMPARE(seen.last(), whole.size());
    // The host's transfer cache is private: its folders, the copies and their checksums.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QDir cache(QDir(remoteproto::transferCacheRoot()).filePath(series.studyUid));
    QStringList cached{remoteproto::transferCacheRoot(), cache.absolutePath()};
    for (const QString& name : cache.entryList(QDir::Files))
        cached << cache.filePath(name);
    // Two folders and two files. Only file 0 has been fetched so far, so nothing of file 1 is in
    // the cache yet; a download of it added above would change this number.
    QCOMPARE(cached.size(), 4); // the copy and its checksum
    for (const QString& p : cached)
        QVERIFY2((QFile::permissions(p) & others) == QFileDevice::Permissions(), qPrintable(p));

    // A partial file of k bytes continues at k: any other start would be refused as a mismatch.
    for (qint64 k : {qint64(1), qint64(remoteproto::kChunkSize) + 7, qint64(whole.size())}) {
        // The three lengths are a single byte, a point 7 bytes into the second chunk and the
        // complete file, so a resume is tried both off and on the end of the data.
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
    // The second position is the one the client asked for, which is the size of its local file: 10
    // bytes more than the host has.
    QCOMPARE(error, QStringLiteral("сервер вернул другую позицию файла (0 вместо %1) — докачка невозможна")
                        .arg(whole.size() + 10));
    QVERIFY(!QFile::exists(path));
    // The host is still sending the copy from 0 on this tunnel. The next request, made on the same
    // client without connecting again, has to get a fresh tunnel first.
    QVERIFY(c.tunnelNeedsReopen());
    QVERIFY2(c.getFileList(series.studyUid, &count, &error, 15000), qPrintable(error));
    // With the oversized file deleted, this download starts from nothing and ends with the right
    // bytes.
    QVERIFY2(c.downloadFile(series.studyUid, 0, path, {}, &error, 30000), qPrintable(error));
    QCOMPARE(readAll(path), whole);

    // An error reply deletes the partial file; a UID that is not one is never sent.
    writeBytes(path, whole.left(100));
    // The study has files 0 and 1, so index 9 makes the host answer with an error of its own.
    QVERIFY(!c.downloadFile(series.studyUid, 9, path, {}, &error, 30000));
    QCOMPARE(error, QStringLiteral("некорректный индекс файла: 9"));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!c.downloadFile(QStringLiteral("../1.2"), 0, path, {}, &error, 30000));
    QVERIFY(!QFile::exists(path));
}

void ClientTest::wrongOrDamagedAccessKey()
{
    const QString id = QStringLiteral("primary-w3");
    // Waits until the host is on offer under this id. Without this, the failure below could come
    // from a missing host instead of the wrong key.
    QVERIFY(QTest::qWaitFor([&] { return relay->waitingIds().contains(id); }, 10000));
    const int sessions = host->sessionCount();
    QString error;
    {
        // The host's greeting arrives and does not open: the code, not the network, is named.
        RemoteAccessClient wrong;
        // Only the first character differs, so the key keeps its 43 characters, passes the check
        // of its form and fails later, when the two ends try to agree on the encryption.
        QVERIFY(!wrong.connectToHost(QStringLiteral("127.0.0.1"), relay->port(), kToken,
                                     QString(kAccessKey).replace(0, 1, QLatin1Char('B')), relay->fingerprint(), &error,
                                     3000, id));
        QVERIFY2(error.startsWith(QStringLiteral("Удалённый компьютер ответил, но шифрованное соединение не "
                                                 "установилось: ключ доступа")),
                 qPrintable(error));
        QVERIFY(error.contains(QStringLiteral("скопировать новый код подключения в окне «Удалённый доступ»")));
        QVERIFY(!wrong.isConnected());
        // A key that is not one at all never reaches the relay.
        RemoteAccessClient damaged;
        // One character short of 43, so the form check refuses it before a connection is tried.
        QVERIFY(!damaged.connectToHost(QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey.left(42),
                                       relay->fingerprint(), &error, 15000, id));
        QVERIFY2(error.startsWith(QStringLiteral("Ключ доступа должен состоять из 43 символов")), qPrintable(error));
        QVERIFY(host->sessionCount() <= sessions); // none was made; an earlier viewer's may still be ending
    }
    // The host took no harm: the right key joins on the same identifier.
    RemoteAccessClient right;
    // Uses the id that the wrong key was tried on, which shows the host offers it again after a
    // failed join.
    QVERIFY(connectClient(right, id));
    QList<RemoteAccessClient::StudyInfo> studies;
    QVERIFY2(right.listStudies(&studies, &error, 15000), qPrintable(error));
    QVERIFY(!studies.isEmpty());
}

// Cuts the connection while the second chunk is on its way, then checks that the first chunk stays
// on disk and that a new connection completes the file from there.
void ClientTest::relayLostMidFile()
{
    RemoteAccessClient c;
    QVERIFY(connectClient(c));
    const QString path = tmp.filePath(QStringLiteral("lost.dcm"));
    // The download has to start at 0, or the size expected after the cut would not be exactly one
    // chunk.
    QFile::remove(path);
    int bigFrames = 0;
    // The relay forwards what the filter returns, so an empty list swallows the message. Only
    // messages above 1,000,000 bytes are counted, which leaves the small control messages out and
    // makes the second one counted the second chunk.
    relay->filter = [&](const QByteArray& m) -> QList<QByteArray> {
        if (m.size() > 1000000 && ++bigFrames == 2) {
            // Dropping the connections waits for the next turn of the event loop, because the
            // relay is still handling this message while the filter runs.
            QTimer::singleShot(0, relay.get(), [this] { relay->dropAll(); });
            return {};
        }
        return {m};
    };
    QString error;
    QVERIFY(!c.downloadFile(series.studyUid, 1, path, {}, &error, 30000));
    // The filter refers to the local counter, so it must be gone before the function ends. The
    // second download also needs the relay to pass everything again.
    relay->filter = nullptr;
    QCOMPARE(QFileInfo(path).size(), remoteproto::kChunkSize); // the part is kept
    QVERIFY(!c.isConnected());
    // Here the client does not reconnect by itself in the test: the lost connection is replaced
    // first, and then the same path is resumed.
    QVERIFY(connectClient(c));
    QVERIFY2(c.downloadFile(series.studyUid, 1, path, {}, &error, 30000), qPrintable(error));
    QCOMPARE(readAll(path), hostCopy(series.studyUid, 1));
}

// Each row is written for a client that already holds the 4 bytes "abcd" and so asks for position
// 4. An empty error means the download has to succeed; kept says whether the local file is still
// there afterwards.
void ClientTest::badHostAnswers_data()
{
    QTest::addColumn<QByteArray>("first");  // the host's first frame
    QTest::addColumn<QByteArray>("data");   // raw frame after it, if any
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("kept");
    // Builds a header with all its members present. Rows that need one left out or of another kind
    // write their own JSON.
    auto header = [](qint64 size, qint64 offset, const QByteArray& sha) {
        return QJsonDocument(QJsonObject{{"type", "fileHeader"}, {"sizeBytes", size}, {"offset", offset},
                                         {"sha256", QString::fromLatin1(sha)}})
            .toJson(QJsonDocument::Compact);
    };
    const QByteArray body("0123456789");
    // The checksum covers the whole file, the 4 bytes already on disk included, and not just the
    // part sent: "abcd" and the 10 bytes of body make the announced 14.
    const QByteArray sha = QCryptographicHash::hash(QByteArray("abcd") + body, QCryptographicHash::Sha256).toHex();
    // The bytes are no JSON at all. The escape ends before the g, which is not a hexadecimal
    // digit.
    QTest::newRow("garbage") << QByteArray("\x01\x02garbage") << QByteArray() << "некорректный заголовок файла" << false;
    QTest::newRow("other type") << QByteArray(R"({"type":"studies"})") << QByteArray()
                                << "неожиданный ответ вместо заголовка файла" << false;
    QTest::newRow("wrong offset") << header(14, 0, sha) << QByteArray()
                                  << "сервер вернул другую позицию файла (0 вместо 4) — докачка невозможна" << false;
    // The one row that succeeds: position 4 plus 10 bytes reaches 14 and the checksum agrees.
    QTest::newRow("good") << header(14, 4, sha) << body << QString() << true;
    // The length is right and only the last byte differs, so nothing but the checksum can find it.
    // The file is deleted, because resuming from damaged bytes could not end well.
    QTest::newRow("bytes not the host's") << header(14, 4, sha) << QByteArray("0123456780")
                                          << "файл 0 пришёл повреждённым (контрольная сумма не совпала) — он будет "
                                             "скачан заново"
                                          << false;
    // Eleven bytes from position 4 would end at 15, one past the announced 14.
    QTest::newRow("more than announced") << header(14, 4, sha) << body + "!" << "некорректный ответ сервера" << false;
    // A file without a size or hash has no end and no proof: refused before any byte is written.
    const QString noSize = QStringLiteral("сервер не сообщил размер или контрольную сумму файла 0 — файл не принят");
    QTest::newRow("size -1, no hash") << header(-1, 4, "") << QByteArray() << noSize << false;
    QTest::newRow("no hash") << header(14, 4, "") << body << noSize << false;
    // A SHA-256 in hexadecimal has 64 digits; 63 is treated like no checksum.
    QTest::newRow("short hash") << header(14, 4, sha.left(63)) << body << noSize << false;
    QTest::newRow("size missing") << QJsonDocument(QJsonObject{{"type", "fileHeader"}, {"offset", 4},
                                                               {"sha256", QString::fromLatin1(sha)}})
                                         .toJson(QJsonDocument::Compact)
                                  << body << noSize << false;
    QTest::newRow("size not whole") << QJsonDocument(QJsonObject{{"type", "fileHeader"}, {"sizeBytes", 14.5},
                                                                 {"offset", 4}, {"sha256", QString::fromLatin1(sha)}})
                                           .toJson(QJsonDocument::Compact)
                                    << body << noSize << false;
    // A petabyte never fits: refused at the header, before the disk fills.
    QTest::newRow("past the free space") << header(qint64(1) << 50, 4, sha) << body
                                         << "недостаточно места на диске для файла fake-past-the-free-space.dcm: нужно "
                                            "1073741824 МБ, свободно "
                                         << false;
}

// Plays one row: the fake host answers a request with the header frame and, if the row has one,
// the data frame straight after it.
void ClientTest::badHostAnswers()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, data);
    QFETCH(QString, error);
    QFETCH(bool, kept);
    // The row's tag becomes part of the id and of the file name, so no row meets the host or the
    // file of another.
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
    // These 4 bytes are what the rows' positions, sizes and checksums are built on; changing them
    // means changing the data as well.
    writeBytes(path, "abcd");
    QString got;
    // Both outcomes go through this line: the call has to succeed exactly when the row expects no
    // error.
    QCOMPARE(c.downloadFile(series.studyUid, 0, path, {}, &got, 5000), error.isEmpty());
    // The free space in the message is the disk's own: the text is known up to it.
    if (QByteArray(QTest::currentDataTag()) == "past the free space")
        QVERIFY2(got.startsWith(error), qPrintable(got));
    else
        QCOMPARE(got, error);
    QCOMPARE(QFile::exists(path), kept);
}

void ClientTest::listsFiftyThousandStudies()
{
    // A host of 50,000 studies: the whole list is about 10 MB, ten times what one frame may hold.
    QTemporaryDir dir;
    // Folder, database and host are declared in this order so that they are destroyed in reverse,
    // the host before the database it reads.
    db::Database big;
    QVERIFY(big.open(dir.filePath(QStringLiteral("index.sqlite3"))));
    constexpr int kStudies = 50000;
    QVERIFY(insertStudies(big, kStudies));
    RemoteAccessServer bigHost(&big);
    bigHost.start(QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey, relay->fingerprint(), QStringLiteral("big"));
    int largest = 0;
    int requests = 0;
    // Only measures: each message is passed on unchanged, while its size and number are kept for
    // the checks at the end.
    relay->filter = [&](const QByteArray& m) -> QList<QByteArray> {
        largest = qMax(largest, int(m.size()));
        ++requests;
        return {m};
    };
    // QVERIFY returns early on failure, and the filter refers to local variables. The guard is
    // declared after them, so it clears the filter before they are gone.
    const auto unfilter = qScopeGuard([this] { relay->filter = nullptr; });
    RemoteAccessClient c;
    QVERIFY(connectClient(c, QStringLiteral("big")));
    QList<RemoteAccessClient::StudyInfo> studies;
    QString error;
    QVERIFY2(c.listStudies(&studies, &error, 60000), qPrintable(error));
    const QList<db::StudyRow> rows = big.allStudies();
    QCOMPARE(rows.size(), kStudies);
    QCOMPARE(studies.size(), kStudies);
    for (int i = 0; i < kStudies; ++i) {
        const RemoteAccessClient::StudyInfo& s = studies.at(i);
        const db::StudyRow& r = rows.at(i);
        // Compares position by position, so a study skipped, repeated or moved at a page boundary
        // shows up at the first index where the lists part. Plain comparisons with one QFAIL avoid
        // running 50,000 checks for each field.
        if (s.uid != r.studyInstanceUid || s.patientName != r.patientName || s.studyDate != r.studyDate
            || s.studyDescription != r.studyDescription || s.modalities != r.modalities || s.seriesCount != 1)
            QFAIL(qPrintable(QStringLiteral("study %1 differs: %2").arg(i).arg(s.uid)));
    }
    // Each page fits a frame, and the pages were few: full ones, not a study at a time.
    QVERIFY2(largest < 1048576, qPrintable(QString::number(largest)));
    // The bound grows with the number of full pages: four messages for each, and 20 more. Sending
    // studies singly would go far past it.
    QVERIFY2(requests < 4 * (kStudies / remoteproto::kStudiesPerPage) + 20, qPrintable(QString::number(requests)));
    bigHost.stop();
}

// Calls the host's paging function directly, first for the choice of rows and then for the limit
// in bytes.
void ClientTest::hostStudyPages()
{
    QTemporaryDir dir;
    db::Database small;
    QVERIFY(small.open(dir.filePath(QStringLiteral("index.sqlite3"))));
    QVERIFY(insertStudies(small, 5));
    const QList<db::StudyRow> rows = small.allStudies();
    // The last three members are what the page has to report: the offset really used, the number
    // of studies and whether more follow.
    struct Case {
        const char* name;
        QJsonObject request;
        int offset;
        int count;
        bool more;
    };
    const int pageMax = remoteproto::kStudiesPerPage;
    // There are five studies. Offset 3 with limit 2 takes rows 3 and 4 and ends the list; offset
    // 99 is reported back as it came, with no studies; offset -3 counts as 0. A limit of 0 acts
    // like a missing one and gives all five.
    const QList<Case> cases{
        {"no paging members", {}, 0, 5, false},
        {"middle page", {{"offset", 2}, {"limit", 2}}, 2, 2, true},
        {"last page", {{"offset", 3}, {"limit", 2}}, 3, 2, false},
        {"at the end", {{"offset", 5}}, 5, 0, false},
        {"past the end", {{"offset", 99}}, 99, 0, false},
        {"negative offset", {{"offset", -3}, {"limit", 1}}, 0, 1, true},
        {"limit 0", {{"limit", 0}}, 0, 5, false},
        {"limit at the page size", {{"offset", 1}, {"limit", pageMax}}, 1, 4, false},
        {"limit past the page size", {{"offset", 1}, {"limit", pageMax + 1}}, 1, 4, false},
    };
    for (const Case& k : cases) {
        const QJsonObject page = remoteproto::studiesPage(small, k.request);
        QCOMPARE(page.value(QStringLiteral("type")).toString(), QStringLiteral("studies"));
        QVERIFY2(page.value(QStringLiteral("offset")).toInt() == k.offset, k.name);
        QVERIFY2(page.value(QStringLiteral("total")).toInt() == 5, k.name);
        QVERIFY2(page.value(QStringLiteral("more")).toBool() == k.more, k.name);
        const QJsonArray studies = page.value(QStringLiteral("studies")).toArray();
        QVERIFY2(studies.size() == k.count, k.name);
        // The page has to follow the order of allStudies from the reported offset on. An empty
        // page skips the loop, so an offset past the end never indexes the rows.
        for (int i = 0; i < studies.size(); ++i)
            QCOMPARE(studies.at(i)[QStringLiteral("uid")].toString(), rows.at(k.offset + i).studyInstanceUid);
    }

    // Long descriptions: a page holds what fits under the byte bound, a study larger than the
    // bound still travels alone, and the walk goes on where the page ended.
    QTemporaryDir longDir;
    db::Database wordy;
    QVERIFY(wordy.open(longDir.filePath(QStringLiteral("index.sqlite3"))));
    // Each description takes two fifths of the byte bound. Two make four fifths and fit, a third
    // would make six fifths, so the page ends after two and says that more follow.
    QVERIFY(insertStudies(wordy, 3, remoteproto::kStudyPageBytes * 2 / 5));
    QJsonObject page = remoteproto::studiesPage(wordy, {});
    QCOMPARE(page.value(QStringLiteral("studies")).toArray().size(), 2);
    // The 1024 bytes leave room for the JSON around the studies.
    QVERIFY(QJsonDocument(page).toJson(QJsonDocument::Compact).size() < remoteproto::kStudyPageBytes + 1024);
    QVERIFY(page.value(QStringLiteral("more")).toBool());
    QTemporaryDir hugeDir;
    db::Database huge;
    QVERIFY(huge.open(hugeDir.filePath(QStringLiteral("index.sqlite3"))));
    // The description alone fills the bound, so the study with its other members is larger. Offset
    // 1 of 2 is the last study: it still has to be sent, and nothing follows it.
    QVERIFY(insertStudies(huge, 2, remoteproto::kStudyPageBytes));
    page = remoteproto::studiesPage(huge, {{"offset", 1}});
    QCOMPARE(page.value(QStringLiteral("studies")).toArray().size(), 1);
    QVERIFY(!page.value(QStringLiteral("more")).toBool());
}

// Feeds listStudies from scripted hosts, to check both what it accepts and how many requests it
// makes before it gives up.
void ClientTest::studyPagesFromOtherHosts()
{
    struct Case {
        const char* name;
        std::function<QJsonObject(const QJsonObject& request)> reply;
        int studies; // listed, or −1 for a refused list
        int requests;
    };
    auto study = [](int i) { return QJsonObject{{"uid", QStringLiteral("1.2.3.%1").arg(i)}, {"patientName", "X"}}; };
    // Reads the offset the client asked for; a request without one counts as 0.
    auto at = [](const QJsonObject& request) { return qint64(request.value("offset").toDouble()); };
    auto page = [&](qint64 offset, int n, bool more) {
        QJsonArray a;
        for (int i = 0; i < n; ++i)
            a.append(study(int(offset) + i));
        return QJsonObject{{"type", "studies"}, {"studies", a}, {"offset", offset}, {"more", more}};
    };
    // The three pages start at 0, 2 and 4 with two studies each, and only the last says that
    // nothing follows: 6 studies from 3 requests. An empty page that promises more, or a page from
    // another offset, is refused at once, since going on could loop or leave a gap.
    const QList<Case> cases{
        // A host without pages answers with its whole list at once; the viewer takes it.
        {"whole list",
         [&](const QJsonObject&) {
             return QJsonObject{{"type", "studies"}, {"studies", QJsonArray{study(0), study(1), study(2)}}};
         },
         3, 1},
        {"three pages", [&](const QJsonObject& r) { return page(at(r), 2, at(r) < 4); }, 6, 3},
        // A host that always promises more is asked a bounded number of times.
        {"endless", [&](const QJsonObject& r) { return page(at(r), 1, true); }, -1,
         RemoteAccessClient::kMaxStudyPages},
        {"more but empty", [&](const QJsonObject& r) { return page(at(r), 0, true); }, -1, 1},
        {"page from elsewhere", [&](const QJsonObject& r) { return page(at(r) + 1, 1, true); }, -1, 1},
    };
    for (const Case& k : cases) {
        const QString id = QStringLiteral("fake-pages-%1").arg(QString::fromLatin1(k.name).replace(' ', '-'));
        FakeHost fake(*relay, id);
        int asked = 0;
        fake.onRequest = [&](const QJsonObject& r) {
            if (r.value(QStringLiteral("limit")).toInt() != remoteproto::kStudiesPerPage)
                qWarning() << "no page size asked:" << r;
            ++asked;
            fake.send(k.reply(r));
        };
        RemoteAccessClient c;
        QVERIFY(connectClient(c, id));
        // Starts with one blank entry, so that a refused list can be told from a cleared one. On
        // success the sizes show that the entry was replaced and not added to.
        QList<RemoteAccessClient::StudyInfo> studies{{}};
        QString error;
        const bool ok = c.listStudies(&studies, &error, 5000);
        QVERIFY2(ok == (k.studies >= 0), k.name);
        QCOMPARE(asked, k.requests);
        if (ok) {
            QCOMPARE(studies.size(), k.studies);
            // The uids count up from 0, so after three pages the last of 6 studies is 1.2.3.5.
            QCOMPARE(studies.last().uid, QStringLiteral("1.2.3.%1").arg(k.studies - 1));
        } else {
            QCOMPARE(studies.size(), 1); // the caller's list is kept
            QVERIFY2(error == QStringLiteral("некорректный ответ сервера")
                         || error == QStringLiteral("сервер прислал слишком длинный список исследований (более %1 "
                                                    "страниц)")
                                         .arg(RemoteAccessClient::kMaxStudyPages),
                     qPrintable(error));
        }
    }
}

void ClientTest::freeSpaceBound_data()
{
    QTest::addColumn<qint64>("available");
    QTest::addColumn<qint64>("needed");
    QTest::addColumn<bool>("fits");
    const qint64 reserve = RemoteAccessClient::kFreeSpaceReserve;
    // The file fits if the free space less its size still leaves the whole reserve: reserve + 1000
    // less 1000 is just enough, one byte less is not.
    QTest::newRow("reserve left exactly") << reserve + 1000 << qint64(1000) << true;
    QTest::newRow("one byte into the reserve") << reserve + 999 << qint64(1000) << false;
    QTest::newRow("nothing needed, reserve free") << reserve << qint64(0) << true;
    QTest::newRow("nothing needed, reserve short") << reserve - 1 << qint64(0) << false;
    // A negative amount stands for an unknown one and is refused even when nothing is needed.
    QTest::newRow("free space unknown") << qint64(-1) << qint64(0) << false;
}

void ClientTest::freeSpaceBound()
{
    QFETCH(qint64, available);
    QFETCH(qint64, needed);
    QFETCH(bool, fits);
    QCOMPARE(RemoteAccessClient::enoughFreeSpace(available, needed), fits);
}

void ClientTest::fileCountBound_data()
{
    QTest::addColumn<QJsonValue>("count");
    QTest::addColumn<bool>("taken");
    const int cap = RemoteAccessClient::kMaxStudyFiles;
    QTest::newRow("at the cap") << QJsonValue(cap) << true;
    QTest::newRow("past the cap") << QJsonValue(cap + 1) << false;
    // Fits an int and is still refused, so the cap decides and not the range of the type.
    QTest::newRow("2^31-1") << QJsonValue(2147483647) << false;
    QTest::newRow("negative") << QJsonValue(-1) << false;
    QTest::newRow("fraction") << QJsonValue(2.5) << false;
    // Undefined tells the test to leave the member out of the reply. A list without a count is
    // accepted and read as 0 files.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << true;
}

void ClientTest::fileCountBound()
{
    QFETCH(QJsonValue, count);
    QFETCH(bool, taken);
    const QString id = QStringLiteral("fake-count-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    FakeHost fake(*relay, id);
    fake.onRequest = [&](const QJsonObject& r) {
        QJsonObject reply{{"type", "fileList"}, {"studyUid", r.value(QStringLiteral("studyUid"))}};
        if (!count.isUndefined())
            reply.insert(QStringLiteral("count"), count);
        fake.send(reply);
    };
    RemoteAccessClient c;
    QVERIFY(connectClient(c, id));
    // No row sends -7, so finding it afterwards proves that a refused count never reached the
    // caller.
    int got = -7;
    QString error;
    QCOMPARE(c.getFileList(series.studyUid, &got, &error, 5000), taken);
    if (taken) {
        QCOMPARE(got, count.toInt(0));
    } else {
        QCOMPARE(got, -7);
        QVERIFY2(error.startsWith(QStringLiteral("сервер сообщил недопустимое число файлов исследования: ")),
                 qPrintable(error));
        QVERIFY(error.endsWith(QStringLiteral("(допустимо не более %1)").arg(RemoteAccessClient::kMaxStudyFiles)));
    }
}

void ClientTest::retrieveNoticesKeepTheWatchdogAwake()
{
    FakeHost fake(*relay, QStringLiteral("fake-retrieve"));
    // Declared after the fake host and so destroyed before it, which keeps a late tick from
    // sending through a tunnel that is gone.
    QTimer notices;
    int sent = 0;
    QObject::connect(&notices, &QTimer::timeout, [&] {
        // Ticks 1 to 7 report progress with their own number; the eighth ends the retrieve.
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
            // Anything but a retrieve gets bytes that are not JSON. The list request at the end of
            // the test uses this branch.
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
    // The queue position arrives through its own callback and is not mixed into the progress
    // numbers.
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
