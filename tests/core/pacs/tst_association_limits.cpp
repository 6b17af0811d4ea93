// The mini PACS and the retrieve's storage listener against peers that hold connections open
// without being served (silent, trickling, idle), crowd one address, send instances they were
// not asked for, or query with absurd UID lists.
#include "support/TestMain.h"

#include "MiniPacsTestServer.h"
#include "PacsTestSupport.h"

#include "pacs/MiniPacs.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace minipacstest;
using pacstest::ListenerRun;
using pacstest::RawStoreClient;

namespace {

// A TCP peer from a loopback address of its choice (all of 127/8 is this machine).
class RawPeer {
public:
    RawPeer(quint16 port, const char* from)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        remote.sin_port = htons(port);
        m_connected = ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0
                     && ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0;
    }
    ~RawPeer() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    bool send(const QByteArray& bytes) { return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size(); }
    // True once the other side has closed the connection, waiting at most timeoutMs.
    bool closedByPeer(int timeoutMs) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char byte = 0;
        return ::recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

enum class Holder { Silent, Trickling, IdleAssociation };

// Peers that take slots without being served: silent and trickling ones from two addresses of
// their own (8 each, so that together they fill all 16), idle associations from 127.0.0.1.
class SlotHolders {
public:
    SlotHolders(Holder kind, quint16 port, const QString& calledAe)
    {
        if (kind == Holder::IdleAssociation) {
            for (int i = 0; i < 8; ++i) {
                auto client = std::make_unique<RawStoreClient>();
                if (client->open(port, calledAe.toLatin1().constData()))
                    m_associations.push_back(std::move(client));
            }
            return;
        }
        for (int i = 0; i < 16; ++i)
            m_raw.push_back(std::make_unique<RawPeer>(port, i % 2 ? "127.0.0.2" : "127.0.0.3"));
        if (kind != Holder::Trickling)
            return;
        // An association request that claims 200 bytes, sent one byte at a time, never finished.
        for (auto& peer : m_raw)
            peer->send(QByteArray::fromHex("0100000000C8"));
        m_trickler = std::thread([this] {
            for (int round = 0; round < 100 && !m_done.load(); ++round) {
                for (auto& peer : m_raw)
                    peer->send(QByteArray(1, '\0'));
                QThread::msleep(300);
            }
        });
    }
    ~SlotHolders()
    {
        m_done.store(true);
        if (m_trickler.joinable())
            m_trickler.join();
    }
    int count() const { return int(m_raw.size() + m_associations.size()); }
    // How many raw peers the service has closed, waiting at most timeoutMs for all of them.
    int closedRawPeers(int timeoutMs) const
    {
        QDeadlineTimer deadline(timeoutMs);
        int closed = 0;
        for (const auto& peer : m_raw)
            closed += peer->closedByPeer(int(qMax<qint64>(0, deadline.remainingTime()))) ? 1 : 0;
        return closed;
    }
    int rawPeers() const { return int(m_raw.size()); }

private:
    std::vector<std::unique_ptr<RawPeer>> m_raw;
    std::vector<std::unique_ptr<RawStoreClient>> m_associations;
    std::thread m_trickler;
    std::atomic_bool m_done{false};
};

bool storescu(quint16 port, const QString& calledAe, const QStringList& files, const QString& callingAe = QString(),
              QString* output = nullptr)
{
    QStringList args;
    if (!callingAe.isEmpty())
        args << QStringLiteral("-aet") << callingAe;
    args << QStringLiteral("-aec") << calledAe << QStringLiteral("127.0.0.1") << QString::number(port) << files;
    return testsupport::runDcmtkTool(QStringLiteral("storescu"), args, output, 30000);
}

// A C-FIND identifier at study level whose Study Instance UID key lists uids.
QString writeQuery(const QString& path, const QStringList& uids)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    ds->putAndInsertString(DCM_StudyInstanceUID, uids.join(QLatin1Char('\\')).toLatin1().constData());
    ds->insertEmptyElement(DCM_PatientName);
    file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianImplicit);
    return path;
}

} // namespace

class AssociationLimitsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    fixtures::WrittenSeries m_study;
    const QString m_listenerAe = QStringLiteral("OURS");

    QString dir(const QString& name) const { return m_tmp.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        fixtures::SeriesPlan plan;
        plan.slices = 1;
        m_study = fixtures::writeSeries(dir(QStringLiteral("study")), plan);
    }

    // However the slots are held, a new peer gets in at once (the one waiting longest gives way),
    // and every raw holder is closed by its deadline (the association request within 10 s, a
    // PDU within 15 s of its first byte), not by the 30 s read limit it could reset forever.
    void waitingPeersNeverLockOut_data()
    {
        QTest::addColumn<bool>("miniPacs");
        QTest::addColumn<int>("kind");
        for (const bool mini : {true, false}) {
            const char* service = mini ? "mini PACS" : "listener";
            QTest::addRow("%s, silent", service) << mini << int(Holder::Silent);
            QTest::addRow("%s, trickling", service) << mini << int(Holder::Trickling);
            QTest::addRow("%s, idle associations", service) << mini << int(Holder::IdleAssociation);
        }
    }
    void waitingPeersNeverLockOut()
    {
        QFETCH(bool, miniPacs);
        QFETCH(int, kind);
        const QString work = dir(QStringLiteral("hold-%1-%2").arg(miniPacs).arg(kind));
        std::unique_ptr<Server> server;
        std::unique_ptr<ListenerRun> listener;
        quint16 port = 0;
        QString calledAe;
        if (miniPacs) {
            server = std::make_unique<Server>(work);
            QVERIFY(waitUntilServing(*server));
            port = server->port;
            calledAe = kAe;
        } else {
            port = testsupport::freeLoopbackPort();
            listener = std::make_unique<ListenerRun>(port, m_listenerAe, work, m_study.studyUid);
            QString error;
            QVERIFY2(listener->listener->waitUntilListening(10000, &error), qPrintable(error));
            calledAe = m_listenerAe;
        }
        const auto served = [&] {
            QString output;
            const bool ok = miniPacs ? echo(*server) : storescu(port, calledAe, m_study.files, QString(), &output);
            if (!ok)
                qWarning().noquote() << output;
            return ok;
        };

        SlotHolders holders(Holder(kind), port, calledAe);
        QVERIFY(holders.count() >= 8);
        QTest::qWait(1300); // long enough to count as waiting
        QElapsedTimer clock;
        clock.start();
        QVERIFY(served());
        qInfo("served after %lld ms with %d peers holding slots", clock.elapsed(), holders.count());
        if (holders.rawPeers() > 0)
            QCOMPARE(holders.closedRawPeers(20000), holders.rawPeers());
        QVERIFY(served());
        if (listener)
            QVERIFY(listener->finish());
    }

    // One address holds at most 8 slots: a ninth connection made at once is refused while a
    // peer from another address still gets in; a little later that address's own longest
    // waiting connection gives way to its newcomer.
    void oneAddressGetsItsShare()
    {
        Server server(dir(QStringLiteral("share")));
        QVERIFY(waitUntilServing(server));
        std::vector<std::unique_ptr<RawPeer>> own;
        for (int i = 0; i < 8; ++i)
            own.push_back(std::make_unique<RawPeer>(server.port, "127.0.0.1"));
        RawPeer ninth(server.port, "127.0.0.1");
        QVERIFY(ninth.connected());
        QVERIFY(ninth.closedByPeer(3000));
        QVERIFY(server.waitForLog(QStringLiteral("отклонено соединение от 127.0.0.1: слишком много соединений")));
        for (const auto& peer : own)
            QVERIFY(!peer->closedByPeer(0));
        RawPeer other(server.port, "127.0.0.2");
        QVERIFY(other.connected());
        QVERIFY(!other.closedByPeer(500));
        QTest::qWait(1100);
        QVERIFY(echo(server));
    }

    // While a retrieve runs the listener takes instances from the node being retrieved only: by
    // its address or by its AE title.
    void listenerTakesOnlyTheRetrievedNode_data()
    {
        QTest::addColumn<QString>("nodeHost");
        QTest::addColumn<QString>("nodeAe");
        QTest::addColumn<QString>("callingAe");
        QTest::addColumn<bool>("taken");
        QTest::newRow("its AE title, other address") << "127.0.0.2" << "PACS" << "PACS" << true;
        QTest::newRow("stranger") << "127.0.0.2" << "PACS" << "INTRUDER" << false;
        QTest::newRow("its address, other AE title") << "127.0.0.1" << "PACS" << "STORESCU" << true;
        QTest::newRow("its name, other AE title") << "localhost" << "PACS" << "STORESCU" << true;
    }
    void listenerTakesOnlyTheRetrievedNode()
    {
        QFETCH(QString, nodeHost);
        QFETCH(QString, nodeAe);
        QFETCH(QString, callingAe);
        QFETCH(bool, taken);
        const quint16 port = testsupport::freeLoopbackPort();
        const QString out = dir(QStringLiteral("sender-%1").arg(QTest::currentDataTag()));
        ListenerRun run(port, m_listenerAe, out, m_study.studyUid, {nodeHost, nodeAe});
        QString error;
        QVERIFY2(run.listener->waitUntilListening(10000, &error), qPrintable(error));
        QCOMPARE(storescu(port, m_listenerAe, m_study.files, callingAe), taken);
        QVERIFY(run.finish());
        QCOMPARE(run.receivedFiles().size(), taken ? m_study.files.size() : 0);
        QCOMPARE(pacstest::folderEntries(out).size(), taken ? m_study.files.size() : 0);
    }

    // A Study Instance UID key with thousands of UIDs is matched in chunks, in linear time; past
    // the bound the query is refused with "out of resources" before any matching.
    void longUidListsInFind()
    {
        const QString work = dir(QStringLiteral("uids"));
        Server server(work);
        QVERIFY(waitUntilServing(server));
        configureNodes({node(QStringLiteral("VIEWER"), 1)});
        QString output;
        QVERIFY2(storeFolder(server, dir(QStringLiteral("study")), &output), qPrintable(output));
        QVERIFY(server.waitForStored(1));

        QStringList uids;
        for (int i = 0; i < pacs::minipacs::kMaxUidsPerKey - 1; ++i)
            uids << QStringLiteral("1.2.826.0.1.3680043.99.%1").arg(i);
        uids.insert(uids.size() / 2, m_study.studyUid);
        // Values this long need Implicit VR: in Explicit VR a UI value has a 16-bit length.
        const auto findList = [&](const QString& name) {
            const QString out = work + QLatin1Char('/') + name;
            QDir().mkpath(out);
            QStringList args = server.peerArgs();
            args << QStringLiteral("-v") << QStringLiteral("-S") << QStringLiteral("-xi") << QStringLiteral("-X")
                 << QStringLiteral("-od") << out << writeQuery(out + QStringLiteral(".dcm"), uids);
            testsupport::runDcmtkTool(QStringLiteral("findscu"), args, &output, 60000);
            QList<std::shared_ptr<DcmFileFormat>> responses;
            for (const QString& file : QDir(out).entryList({QStringLiteral("rsp*.dcm")}, QDir::Files, QDir::Name)) {
                auto response = std::make_shared<DcmFileFormat>();
                if (response->loadFile(QDir(out).filePath(file).toUtf8().constData()).good())
                    responses << response;
            }
            return responses;
        };
        auto found = findList(QStringLiteral("at-bound"));
        QVERIFY2(found.size() == 1, qPrintable(output.right(3000)));
        OFString matched;
        found.first()->getDataset()->findAndGetOFString(DCM_StudyInstanceUID, matched);
        QCOMPARE(QString::fromLatin1(matched.c_str()), m_study.studyUid);

        uids << QStringLiteral("1.2.826.0.1.3680043.99.last");
        found = findList(QStringLiteral("past-bound"));
        QVERIFY(found.isEmpty());
        QVERIFY2(output.contains(QStringLiteral("Final Find Response (Refused: OutOfResources)")), qPrintable(output.right(2000)));
        QVERIFY(server.waitForLog(QStringLiteral("больше 10000 UID — запрос отклонён")));
    }
};

QW_TEST_CLASS(AssociationLimitsTest)
#include "tst_association_limits.moc"
