/*
 * Sends requests from viewers through the relay to one shared host and checks the exact replies,
 * their order and their number. The host, the relay and an archive with one three-slice study are
 * set up once and serve every test, while each test connects viewers of its own. Replies are found
 * by their position in a viewer's frame list, so a missing or an extra frame shows up as a wrong
 * one. The PACS tests save a server list that the host reads, and put an empty one back at the
 * end. Retrievals are held up by a node that accepts and stays silent, which makes the places in
 * the line predictable.
 */
#include "RemoteHostRig.h"
#include "remote/RemoteAccessSession.h"
#include "remote/remoteprotocol.h"
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "dicom/DicomFile.h"
#include "pacs/pacs.h"

#include <dcmtk/dcmdata/dctk.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

using namespace remotetest;
using testsupport::TestRelay;

namespace {
const QString kBadRequest = QStringLiteral("некорректный запрос");

// The type is inserted last, so it replaces a "type" that members might already hold.
QJsonObject req(const QString& type, const QJsonObject& members = {})
{
    QJsonObject o = members;
    o.insert(QStringLiteral("type"), type);
    return o;
}

// Binding to port 0 lets the system choose a free port, and the server object closes it on return.
// Nothing reserves the number afterwards: it suits a connection that should be refused, or a
// listener that is opened soon.
quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// A study whose one file's transfer copy is exactly copySize bytes: padded with a private
// element whose length is found from a first copy.
QString writePaddedFile(const QString& dir, const QString& studyUid, qint64 copySize)
{
    // The element (0009,0010) names the private block that (0009,1010) belongs to. The padding is
    // a byte element, so the recompression has no pixels to squeeze there and each byte of pad
    // adds one byte to the copy.
    auto write = [&](const QString& path, long pad) {
        fixtures::SeriesPlan plan;
        plan.studyUid = studyUid;
        plan.slices = 1;
        plan.customize = [pad](DcmDataset& ds, int) {
            ds.putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "QWTEST");
            std::vector<Uint8> bytes(size_t(pad), 0x5a);
            ds.putAndInsertUint8Array(DcmTag(0x0009, 0x1010, EVR_OB), bytes.data(), Uint32(pad));
        };
        return fixtures::writeSingle(path, plan);
    };
    // The copy of a file with 1000 bytes of padding tells how much everything else takes. If that
    // copy had 3000 bytes, base would be 2000, and a copy of 1048576 bytes would need 1046576
    // bytes of padding. The wanted size must be even and larger than base. An empty result means
    // the probe could not be recompressed.
    const QString probe = write(dir + QStringLiteral("/probe.dcm"), 1000);
    if (!dicom::DicomFile::recompressJpegLsLossless(probe, dir + QStringLiteral("/probe-copy.dcm")))
        return {};
    const qint64 base = QFileInfo(dir + QStringLiteral("/probe-copy.dcm")).size() - 1000;
    return write(dir + QStringLiteral("/padded-%1.dcm").arg(copySize), long(copySize - base));
}
// The only PACS node of the settings: it takes connections and never answers, so that a
// retrieval hangs until the test closes it.
struct SilentNode {
    QTcpServer server;
    // The sockets are children of the server and are deleted with it; this list only keeps them at
    // hand so that a test can abort them.
    QList<QTcpSocket*> held;

    bool listen()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        // The signal handler holds a pointer to this object, so a node must stay where it was
        // created. The inner loop takes all connections that are pending, since one signal may
        // stand for several.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* s = server.nextPendingConnection())
                held << s;
        });
        // The saved configuration outlives this object. Each test that uses the node has to save
        // an empty one when it is done, or later tests would find this server.
        pacs::Config config;
        config.localPort = closedPort();
        pacs::ServerEntry node;
        node.host = QStringLiteral("127.0.0.1");
        node.port = server.serverPort();
        node.aeTitle = QStringLiteral("NOBODY");
        config.servers = {node};
        pacs::saveConfig(config);
        return true;
    }
};

} // namespace

class SessionTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Destruction runs from the bottom up: the host goes before the relay and before the archive
    // it points to, and the temporary folder with the database file goes last. Keep this order
    // when adding members.
    std::unique_ptr<db::Database> archive;
    std::unique_ptr<TestRelay> relay;
    std::unique_ptr<RemoteAccessServer> host;
    fixtures::WrittenSeries series;

    void import(const QStringList& files)
    {
        for (const QString& f : files)
            QVERIFY(archive->importFile(*dicom::DicomFile::readSummary(f)));
    }

private slots:
    void initTestCase()
    {
        archive = std::make_unique<db::Database>();
        QVERIFY(archive->open(tmp.filePath(QStringLiteral("index.sqlite3"))));
        fixtures::SeriesPlan plan;
        plan.slices = 3;
        plan.rows = plan.columns = 64;
        // For z = 0 the values run from -1000 to 63 * 31 + 63 * 17 - 1000 = 2024, and each step of
        // z raises the sum by 5, so the slices differ in their pixels.
        plan.pixel = [](int x, int y, int z) { return (x * 31 + y * 17 + z * 5) % 4000 - 1000; };
        series = fixtures::writeSeries(tmp.filePath(QStringLiteral("study")), plan);
        import(series.files);
        relay = std::make_unique<TestRelay>(RemoteTunnelSocket::relayAuth(kToken));
        QVERIFY(relay->start());
        host = std::make_unique<RemoteAccessServer>(archive.get());
        host->start(QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey, relay->fingerprint(), QString());
    }
    void cleanupTestCase()
    {
        // The host is taken down while the relay still runs, so its tunnels close against a live
        // peer.
        host.reset();
        relay.reset();
    }

    void requestTable();
    void fileTransfers_data();
    void fileTransfers();
    void chunkBoundary();
    void pacsFindOnOrthanc();
    void retrievalsQueueAcrossViewers();
    void retrieveQueueBounds();
};

// Each row is one request and the complete reply expected for it, all sent over the same
// connection. A rejected request must therefore leave the session able to answer the next one.
void SessionTest::requestTable()
{
    Viewer v;
    QVERIFY(v.connect(*relay));
    struct Case {
        const char* name;
        QByteArray request;
        QJsonObject reply;
    };
    auto error = [](const QString& m) { return remoteproto::errorObject(m); };
    const QString uid = series.studyUid;
    // With three files the valid indexes are 0 to 2, so 3 is named in the error as it was sent. A
    // missing index and the fraction 0.5 are both reported as -1. A UID that looks like a path is
    // refused before any lookup, whereas a well-formed unknown UID gives a count of 0.
    const QList<Case> cases{
        {"unknown type", R"({"type":"ListStudies"})", error(QStringLiteral("неизвестная команда: ListStudies"))},
        {"JSON array", "[1,2,3]", error(kBadRequest)},
        {"not JSON", "\x01\x02garbage", error(kBadRequest)},
        {"no type", "{}", error(QStringLiteral("неизвестная команда: "))},
        {"file list", QJsonDocument(req("getFileList", {{"studyUid", uid}})).toJson(),
         QJsonObject{{"type", "fileList"}, {"studyUid", uid}, {"count", 3}}},
        {"file list, unknown study", R"({"type":"getFileList","studyUid":"1.2.3.4"})",
         QJsonObject{{"type", "fileList"}, {"studyUid", "1.2.3.4"}, {"count", 0}}},
        {"file list, path for a UID", R"({"type":"getFileList","studyUid":"../../etc"})", error(kBadRequest)},
        {"file, path for a UID", R"({"type":"getFile","studyUid":"../x","index":0})", error(kBadRequest)},
        {"file, index past the end", QJsonDocument(req("getFile", {{"studyUid", uid}, {"index", 3}})).toJson(),
         error(QStringLiteral("некорректный индекс файла: 3"))},
        {"file, index missing", QJsonDocument(req("getFile", {{"studyUid", uid}})).toJson(),
         error(QStringLiteral("некорректный индекс файла: -1"))},
        {"file, index not whole", QJsonDocument(req("getFile", {{"studyUid", uid}, {"index", 0.5}})).toJson(),
         error(QStringLiteral("некорректный индекс файла: -1"))},
        {"PACS servers, none", R"({"type":"listPacsServers"})", QJsonObject{{"type", "pacsServers"}, {"servers", QJsonArray()}}},
        {"find, no server", R"({"type":"pacsFind","serverIndex":0})",
         error(QStringLiteral("некорректный индекс PACS-сервера: 0"))},
        {"retrieve, no server", QJsonDocument(req("pacsRetrieve", {{"serverIndex", 0}, {"studyUid", uid}})).toJson(),
         error(QStringLiteral("некорректный запрос pacsRetrieve"))},
    };
    // The last three rows of the table expect that no server is configured, so the list is emptied
    // before the first request.
    pacs::saveConfig(pacs::Config{});
    for (const Case& c : cases) {
        const int before = int(v.frames.size());
        v.send(c.request);
        QVERIFY2(v.waitFrames(before + 1), c.name);
        QCOMPARE(v.json(before), c.reply);
    }
    // The archive's studies, with counts as numbers.
    v.send(req(QStringLiteral("listStudies")));
    // Fourteen rows gave one frame each, so this reply is the fifteenth, at position 14. A request
    // answered twice would have shifted it.
    QVERIFY(v.waitFrames(int(cases.size()) + 1));
    const QJsonArray studies = v.json(int(cases.size())).value(QStringLiteral("studies")).toArray();
    QCOMPARE(studies.size(), 1);
    QCOMPARE(studies.at(0)[QStringLiteral("uid")].toString(), uid);
    QCOMPARE(studies.at(0)[QStringLiteral("instanceCount")].toInt(), 3);
    QCOMPARE(studies.at(0)[QStringLiteral("modalities")].toString(), QStringLiteral("CT"));
    QVERIFY(v.tunnel.isPeerReady()); // errors never end the conversation
}

// The copy's size is known only while the test runs, so -2, -3 and -4 are codes that
// fileTransfers() turns into real offsets. The values 0, 1.9 and -5.5 are meant literally. The
// second column says where the host must begin: at the offset sent, or at the byte given.
void SessionTest::fileTransfers_data()
{
    QTest::addColumn<double>("asked");
    QTest::addColumn<QString>("expect"); // "0", "asked", "1"
    QTest::newRow("fresh") << 0.0 << QStringLiteral("asked");
    QTest::newRow("middle") << -2.0 << QStringLiteral("asked"); // −2: half the copy's size
    QTest::newRow("at the size") << -3.0 << QStringLiteral("asked"); // −3: the size itself
    QTest::newRow("past the size") << -4.0 << QStringLiteral("0"); // −4: size + 1
    QTest::newRow("fraction") << 1.9 << QStringLiteral("1");
    QTest::newRow("negative") << -5.5 << QStringLiteral("0");
}

void SessionTest::fileTransfers()
{
    QFETCH(double, asked);
    QFETCH(QString, expect);
    Viewer v;
    QVERIFY(v.connect(*relay));
    // First learn the copy's size with a full transfer.
    v.send(req(QStringLiteral("getFile"), {{"studyUid", series.studyUid}, {"index", 1}}));
    // Two frames are enough because this small copy fits into a single chunk behind its header.
    QVERIFY(v.waitFrames(2));
    const QJsonObject header = v.json(0);
    QCOMPARE(header.value(QStringLiteral("type")).toString(), QStringLiteral("fileHeader"));
    const qint64 size = header.value(QStringLiteral("sizeBytes")).toInteger();
    const QByteArray whole = v.frames.at(1);
    QCOMPARE(whole.size(), size);
    QCOMPARE(header.value(QStringLiteral("sha256")).toString().toLatin1(),
             QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex());
    // The copy is JPEG-LS lossless and holds the stored file's pixels.
    const QString copyPath = tmp.filePath(QStringLiteral("copy-%1.dcm").arg(QTest::currentDataTag()));
    QFile out(copyPath);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(whole);
    out.close();
    DcmFileFormat copy;
    QVERIFY(copy.loadFile(copyPath.toLocal8Bit().constData()).good());
    // The original transfer syntax is the one the file was read in, so this checks the bytes that
    // were sent and not a later conversion in memory.
    QCOMPARE(copy.getDataset()->getOriginalXfer(), EXS_JPEGLSLossless);

    qint64 offset = qint64(asked);
    if (asked == -2.0)
        offset = size / 2;
    else if (asked == -3.0)
        offset = size;
    else if (asked == -4.0)
        offset = size + 1;
    QJsonObject again = req(QStringLiteral("getFile"), {{"studyUid", series.studyUid}, {"index", 1}});
    // The fraction and the negative value go out as doubles, because the conversion to qint64
    // above would have cut off the very part under test. All other rows send the whole number.
    again.insert(QStringLiteral("offset"), asked == 1.9 || asked == -5.5 ? QJsonValue(asked) : QJsonValue(offset));
    // Clearing the list makes the header of the second transfer frame 0 again.
    v.frames.clear();
    v.send(again);
    // For a copy of 5000 bytes, "middle" would send 2500 and start there; "past the size" would
    // send 5001 and start at 0; "fraction" would send 1.9 and start at 1.
    const qint64 start = expect == QLatin1String("asked") ? offset : expect.toLongLong();
    // An offset equal to the size is valid and means that the viewer has everything: the header
    // comes alone, without an empty chunk.
    QVERIFY(v.waitFrames(start == size ? 1 : 2));
    QTest::qWait(100); // nothing else follows
    QCOMPARE(v.frames.size(), start == size ? 1 : 2);
    QCOMPARE(v.json(0).value(QStringLiteral("offset")).toInteger(), start);
    QCOMPARE(v.json(0).value(QStringLiteral("sizeBytes")).toInteger(), size); // the same copy, reused
    if (start < size)
        QCOMPARE(v.frames.at(1), whole.mid(start));
}

// The largest chunk is 1048576 bytes. A copy of exactly that size must come in one chunk with no
// empty one after it, and a copy two bytes longer needs a second chunk.
void SessionTest::chunkBoundary()
{
    struct Case {
        qint64 size;
        int chunks;
    };
    // DICOM files have even lengths, so "one more" is two bytes here.
    for (const Case c : {Case{1048576, 1}, Case{1048578, 2}}) {
        // A new study for each size makes the padded file the only one of its study, so index 0 is
        // certain to be it.
        const QString uid = fixtures::newUid();
        const QString file = writePaddedFile(tmp.path(), uid, c.size);
        QVERIFY(!file.isEmpty());
        import({file});
        Viewer v;
        QVERIFY(v.connect(*relay));
        v.send(req(QStringLiteral("getFile"), {{"studyUid", uid}, {"index", 0}}));
        QVERIFY(v.waitFrames(1 + c.chunks));
        // waitFrames() is content with at least the wanted number, so the pause gives a surplus
        // frame time to arrive before the exact count is compared.
        QTest::qWait(100);
        QCOMPARE(v.json(0).value(QStringLiteral("sizeBytes")).toInteger(), c.size);
        QCOMPARE(v.frames.size(), 1 + c.chunks);
        QCOMPARE(v.frames.at(1).size(), 1048576);
    }
}

void SessionTest::pacsFindOnOrthanc()
{
    testsupport::OrthancPeer orthanc;
    QString error;
    QVERIFY2(orthanc.start({}, &error), qPrintable(error));
    QVERIFY2(orthanc.storeFolder(tmp.filePath(QStringLiteral("study")), &error), qPrintable(error));
    pacs::Config config;
    pacs::ServerEntry good;
    good.host = QStringLiteral("127.0.0.1");
    good.port = orthanc.dicomPort();
    good.aeTitle = orthanc.aeTitle();
    good.description = QStringLiteral("Orthanc");
    // The second entry serves two checks: without a description its host becomes its name in the
    // list, and its closed port makes a search fail.
    pacs::ServerEntry dead = good;
    dead.port = closedPort();
    dead.description.clear();
    config.servers = {good, dead};
    pacs::saveConfig(config);

    Viewer v;
    QVERIFY(v.connect(*relay));
    // All four requests are sent without waiting in between. The replies are then read by
    // position, so the host must answer in the order of sending, slow network searches included.
    v.send(req(QStringLiteral("listPacsServers")));
    v.send(req(QStringLiteral("pacsFind"), {{"serverIndex", 0}, {"patientName", "TEST*"}}));
    v.send(req(QStringLiteral("pacsFind"), {{"serverIndex", 0}, {"patientName", "NOBODY"}}));
    v.send(req(QStringLiteral("pacsFind"), {{"serverIndex", 1}}));
    QVERIFY(v.waitFrames(4, 60000));
    const QJsonArray servers = v.json(0).value(QStringLiteral("servers")).toArray();
    QCOMPARE(servers.size(), 2);
    QCOMPARE(servers.at(0)[QStringLiteral("name")].toString(), QStringLiteral("Orthanc"));
    QCOMPARE(servers.at(1)[QStringLiteral("name")].toString(), QStringLiteral("127.0.0.1")); // host when no description
    const QJsonArray found = v.json(1).value(QStringLiteral("results")).toArray();
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0)[QStringLiteral("uid")].toString(), series.studyUid);
    // The number is passed on here as text, while listStudies gives its instance count as a
    // number.
    QVERIFY(found.at(0)[QStringLiteral("numberOfInstances")].isString());
    QCOMPARE(v.json(2), (QJsonObject{{"type", "pacsResults"}, {"results", QJsonArray()}}));
    QCOMPARE(v.json(3).value(QStringLiteral("type")).toString(), QStringLiteral("error"));
    // Only the part naming the operation, the address and the AE title is fixed; the network error
    // that follows may differ.
    QVERIFY(v.json(3).value(QStringLiteral("message")).toString().startsWith(
        QStringLiteral("C-FIND (127.0.0.1:%1, AE ORTHANC): ").arg(dead.port)));
    pacs::saveConfig(pacs::Config{});
}

void SessionTest::retrievalsQueueAcrossViewers()
{
    // A node that takes the connection and never answers holds the first retrieval while the
    // others line up; closing it then fails each retrieval quickly, and the line moves in order.
    SilentNode silentNode;
    QVERIFY(silentNode.listen());
    QTcpServer& silent = silentNode.server;
    QList<QTcpSocket*>& held = silentNode.held;
    Viewer a, b, c;
    QVERIFY(a.connect(*relay));
    QVERIFY(b.connect(*relay));
    QVERIFY(c.connect(*relay));
    const QJsonObject retrieve = req(QStringLiteral("pacsRetrieve"), {{"serverIndex", 0}, {"studyUid", "1.2.3.99"}});
    a.send(retrieve);
    // The node's first connection proves that this retrieval has left the line and is running.
    // Requests from different viewers have no order among themselves, so each one is confirmed
    // before the next viewer sends.
    QVERIFY(QTest::qWaitFor([&] { return !held.isEmpty(); }, 10000)); // the first retrieval is under way
    b.send(retrieve);
    QVERIFY(b.waitFrames(1));
    c.send(retrieve);
    QVERIFY(c.waitFrames(1));
    // The position counts from the running retrieval: 1 is next, 2 has one request before it.
    QCOMPARE(b.json(0), (QJsonObject{{"type", "pacsRetrieveQueued"}, {"position", 1}}));
    QCOMPARE(c.json(0), (QJsonObject{{"type", "pacsRetrieveQueued"}, {"position", 2}}));
    // Both steps are needed. Aborting the held sockets fails the running retrieval, and the closed
    // port makes the following ones fail instead of hanging in their turn.
    silent.close();
    for (QTcpSocket* s : held)
        s->abort();
    // The first frame this viewer gets is the error: a retrieval that starts at once has no notice
    // of waiting before it.
    QVERIFY(a.waitFrames(1, 60000));
    QCOMPARE(a.json(0).value(QStringLiteral("type")).toString(), QStringLiteral("error"));
    QVERIFY(c.waitFrames(2, 60000));
    QCOMPARE(c.json(1), (QJsonObject{{"type", "pacsRetrieveQueued"}, {"position", 1}}));
    // This viewer's second frame is already its error. Reaching the head of the line is not
    // announced; only those still waiting are told their new place.
    QVERIFY(b.waitFrames(2, 60000));
    QCOMPARE(b.json(1).value(QStringLiteral("type")).toString(), QStringLiteral("error"));
    QVERIFY(c.waitFrames(3, 60000));
    QCOMPARE(c.json(2).value(QStringLiteral("type")).toString(), QStringLiteral("error"));
    QVERIFY(!QDir(remoteproto::pacsDownloadsRoot()).exists(QStringLiteral("../x")));
    pacs::saveConfig(pacs::Config{});
}

void SessionTest::retrieveQueueBounds()
{
    // The first retrieval hangs on a silent node while eight viewers fill the line, two requests
    // each; past the per-viewer and the overall bound a request gets an error at once.
    SilentNode silentNode;
    QVERIFY(silentNode.listen());
    QTcpServer& silent = silentNode.server;
    QList<QTcpSocket*>& held = silentNode.held;
    constexpr int kPerViewer = RemoteAccessServer::kMaxQueuedRetrievesPerSession;
    constexpr int kViewers = RemoteAccessServer::kMaxQueuedRetrieves / kPerViewer;
    // The division must leave no remainder, or the viewers would not fill the line completely and
    // the refusal for a full line could not be provoked.
    static_assert(kViewers * kPerViewer == RemoteAccessServer::kMaxQueuedRetrieves);
    std::vector<std::unique_ptr<Viewer>> viewers;
    // Viewer 0 owns the running retrieval, viewers 1 to kViewers fill the line, and the last one
    // comes too late.
    for (int i = 0; i < kViewers + 2; ++i) {
        viewers.push_back(std::make_unique<Viewer>());
        QVERIFY(viewers.back()->connect(*relay));
    }
    auto retrieve = [](int n) {
        return req(QStringLiteral("pacsRetrieve"), {{"serverIndex", 0}, {"studyUid", QStringLiteral("1.2.3.%1").arg(n)}});
    };
    Viewer& first = *viewers.front();
    first.send(retrieve(0));
    QVERIFY(QTest::qWaitFor([&] { return !held.isEmpty(); }, 10000));
    // Collects every place a viewer has been told, in order of arrival, so the list grows with
    // each notice and its last entry is the newest.
    auto queued = [](const Viewer& v) {
        QList<int> positions;
        for (int i = 0; i < v.frames.size(); ++i)
            if (v.json(i).value(QStringLiteral("type")).toString() == QLatin1String("pacsRetrieveQueued"))
                positions << v.json(i).value(QStringLiteral("position")).toInt();
        return positions;
    };
    for (int v = 1; v <= kViewers; ++v) {
        for (int k = 0; k < kPerViewer; ++k)
            viewers[v]->send(retrieve(v * 10 + k));
        QVERIFY(viewers[v]->waitFrames(kPerViewer));
        // With two requests each, viewer 1 holds places 1 and 2 and viewer 8 holds 15 and 16. The
        // formula and the later {5, 6} are written for a share of two.
        QCOMPARE(queued(*viewers[v]), (QList<int>{2 * v - 1, 2 * v}));
    }
    // One more from a viewer with a full share, and one from a new viewer into the full line.
    Viewer& greedy = *viewers[kViewers];
    // At this moment both bounds are reached, since this viewer has its full share and the line is
    // full as well. The expected text shows that the viewer's own share is checked first. The late
    // viewer has nothing queued and so meets the overall bound.
    greedy.send(retrieve(99));
    QVERIFY(greedy.waitFrames(kPerViewer + 1));
    QCOMPARE(greedy.json(kPerViewer),
             remoteproto::errorObject(QStringLiteral("Слишком много загрузок с PACS от этого подключения: в очереди уже %1 — "
                                  "дождитесь их завершения.")
                       .arg(kPerViewer)));
    Viewer& late = *viewers.back();
    late.send(retrieve(100));
    QVERIFY(late.waitFrames(1));
    QCOMPARE(late.json(0), remoteproto::errorObject(QStringLiteral("Очередь загрузок с PACS на удалённом компьютере заполнена (%1 "
                                                "запросов) — повторите позже.")
                                     .arg(RemoteAccessServer::kMaxQueuedRetrieves)));

    // The third viewer leaves: only the requests behind its place hear of their new ones.
    viewers[3]->tunnel.close();
    // Viewers 4 to 8 stand behind the third, which makes 5 * 2 = 10 requests. Ten notices in all
    // mean that both of its requests were taken out in one step; moving the line up once for each
    // would have given twenty.
    const int behind = (kViewers - 3) * kPerViewer;
    QVERIFY(QTest::qWaitFor([&] { return int(queued(*viewers[kViewers]).size()) == kPerViewer + kPerViewer; }, 10000));
    int notices = 0;
    for (int v = 1; v <= kViewers; ++v)
        if (v != 3)
            notices += int(queued(*viewers[v]).size()) - kPerViewer;
    QCOMPARE(notices, behind);
    QCOMPARE(queued(*viewers[1]).size(), kPerViewer);
    // Viewer 4 began at places 7 and 8 and moves up by the two that were freed.
    QCOMPARE(queued(*viewers[4]).mid(kPerViewer), (QList<int>{5, 6}));

    // The node goes away and every retrieval fails in turn: each move of the line tells each
    // request behind the head its place once, 13 + 12 + … + 0 notices for the 14 left.
    silent.close();
    for (QTcpSocket* s : held)
        s->abort();
    auto errors = [](const Viewer& v) {
        int n = 0;
        for (int i = 0; i < v.frames.size(); ++i)
            n += v.json(i).value(QStringLiteral("type")).toString() == QLatin1String("error");
        return n;
    };
    // The last viewer's second request ends the line, so its final error marks the end of the
    // whole run. It has one error more than its share because of the refused request.
    QVERIFY(QTest::qWaitFor([&] { return errors(*viewers[kViewers]) == kPerViewer + 1; }, 120000));
    const int left = RemoteAccessServer::kMaxQueuedRetrieves - kPerViewer;
    int drained = 0;
    for (int v = 1; v <= kViewers; ++v) {
        if (v == 3)
            continue;
        const QList<int> positions = queued(*viewers[v]);
        QCOMPARE(errors(*viewers[v]), v == kViewers ? kPerViewer + 1 : kPerViewer);
        // The notices from joining are subtracted, and for viewers behind the third also those
        // from its leaving. Viewer 1 was told 1, 2 and later 1 again, which leaves one; the
        // request in the last place, 14, accounts for 13.
        drained += int(positions.size()) - kPerViewer - (v > 3 ? kPerViewer : 0);
        QCOMPARE(positions.last(), 1); // each viewer's second request came to the head
    }
    // With 14 requests left this is 14 * 13 / 2 = 91 notices.
    QCOMPARE(drained, left * (left - 1) / 2);
    QCOMPARE(errors(first), 1);
    pacs::saveConfig(pacs::Config{});
}

QW_TEST_CLASS(SessionTest)
#include "SessionTest.moc"
