/*
 * Runs the storage listener against DCMTK's command line tools and hand-written peers that stall,
 * send damaged data or break off, and runs the client calls against servers that answer wrongly or
 * not at all. Listener tests start a ListenerRun, wait on waitUntilListening, and end the run with
 * finish(). The peers that serve do so on a thread of their own with bounded waits, so a failing
 * test still comes to an end. Two small series of different studies and one larger slice are
 * written once and shared by the tests.
 */
#include "support/TestMain.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "PacsTestSupport.h"

#include "pacs/PacsClient.h"

#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmnet/scp.h>

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using pacstest::ListenerRun;
using pacstest::RawStoreClient;
using pacstest::deeplyNestedDataset;
using pacstest::writeRawMessage;

namespace {

// A peer that connects and sends the first bytes of an association request, then goes silent.
class StalledRequester {
public:
    explicit StalledRequester(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        // A-ASSOCIATE-RQ claiming 200 bytes, of which only the protocol version arrives.
        const QByteArray head = QByteArray::fromHex("01000000" "00C8" "0001" "0000");
        // Ten bytes go out: a six-byte PDU header and four of the 200 promised, so the listener is
        // left waiting for 196 more. The && keeps the write from running on a socket that did not
        // connect.
        m_connected = m_connected && ::write(m_fd, head.constData(), size_t(head.size())) == head.size();
    }
    ~StalledRequester() { ::close(m_fd); }
    bool connected() const { return m_connected; }

    // True once the other side has closed the connection, waiting at most timeoutMs.
    bool closedByPeer(int timeoutMs) const
    {
        // A timeout of 0 makes this an immediate check. poll reports POLLIN for a close as well as
        // for data, so the recv below has to tell the two apart.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char byte = 0;
        // Zero means an orderly close and a negative result a reset, and both count as closed. A
        // byte received means the peer is still there; that byte is consumed.
        return ::recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// A query node whose one match is deeply nested.
class HostileFindPeer {
public:
    HostileFindPeer()
    {
        m_port = testsupport::freeLoopbackPort();
        // The network is opened here and not on the thread, so the port already accepts
        // connections when the constructor returns. If it fails, no thread starts and m_net needs
        // no serving.
        if (ASC_initializeNetwork(NET_ACCEPTOR, m_port, 10, &m_net).good())
            m_thread = std::thread([this] { serve(); });
    }
    ~HostileFindPeer()
    {
        // The join comes first because serve() uses m_net until it returns.
        if (m_thread.joinable())
            m_thread.join();
        if (m_net)
            ASC_dropNetwork(&m_net);
    }
    quint16 port() const { return m_port; }

private:
    // Handles one association: accepts it, reads the C-FIND request, sends one match and waits for
    // the client to finish. Each wait has a time limit, which keeps the destructor's join from
    // hanging.
    void serve()
    {
        T_ASC_Association* assoc = nullptr;
        if (ASC_receiveAssociation(m_net, &assoc, ASC_DEFAULTMAXPDU, nullptr, nullptr, OFFalse, DUL_NOBLOCK, 20).bad()) {
            // The toolkit may have allocated the association even though receiving it failed, so
            // it is freed here too.
            if (assoc)
                ASC_destroyAssociation(&assoc);
            return;
        }
        const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax};
        const char* classes[] = {UID_FINDStudyRootQueryRetrieveInformationModel};
        ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, classes, 1, syntaxes, 1);
        if (ASC_acknowledgeAssociation(assoc).good()) {
            T_DIMSE_Message rq;
            T_ASC_PresentationContextID pcid = 0;
            DcmDataset* query = nullptr;
            // The command has to be read before its dataset. The query itself is ignored, but must
            // be taken off the connection.
            if (DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 10, &pcid, &rq, nullptr).good()
                && DIMSE_receiveDataSetInMemory(assoc, DIMSE_NONBLOCKING, 10, &pcid, &query, nullptr, nullptr).good()) {
                // The response command is put together by hand because the match is raw bytes,
                // which the toolkit's usual send call, built around a dataset object, would not
                // take.
                DcmDataset command;
                command.putAndInsertString(DCM_AffectedSOPClassUID, UID_FINDStudyRootQueryRetrieveInformationModel);
                command.putAndInsertUint16(DCM_CommandField, 0x8020);
                // Echoes the id of the request, which is how the client ties a response to its
                // query.
                command.putAndInsertUint16(DCM_MessageIDBeingRespondedTo, rq.msg.CFindRQ.MessageID);
                command.putAndInsertUint16(DCM_CommandDataSetType, 0x0000);
                // 0xFF00 is the pending status, meaning that a match follows, so the client has to
                // read the nested dataset.
                command.putAndInsertUint16(DCM_Status, 0xFF00);
                writeRawMessage(assoc, pcid, command, deeplyNestedDataset());
                // Wait (bounded) for the client to give up on the association.
                T_DIMSE_Message next;
                // A release request gets its acknowledgement; after an abort or a timeout the code
                // goes straight to dropping the association.
                if (DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 10, &pcid, &next, nullptr) == DUL_PEERREQUESTEDRELEASE)
                    ASC_acknowledgeRelease(assoc);
            }
            delete query;
        }
        ASC_dropSCPAssociation(assoc);
        ASC_destroyAssociation(&assoc);
    }

    T_ASC_Network* m_net = nullptr;
    quint16 m_port = 0;
    std::thread m_thread;
};

// A TCP peer that is no DICOM node: answers a connection with fixed bytes and closes it, or
// (holdOpen) accepts and then says nothing at all.
class BogusPeer {
public:
    explicit BogusPeer(QByteArray answer, bool holdOpen = false)
        : m_answer(std::move(answer))
        , m_holdOpen(holdOpen)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(m_fd, 8);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        // The address was bound with port 0, which lets the system pick a free port; getsockname
        // above reports which one it took.
        m_port = ntohs(addr.sin_port);
        // Started last, once the socket is listening and its port is known.
        m_thread = std::thread([this] { serve(); });
    }

    ~BogusPeer()
    {
        // The order matters: the thread polls m_fd, so it has to be told to stop and joined before
        // the socket is closed.
        m_stop.store(true);
        m_thread.join();
        ::close(m_fd);
    }

    quint16 port() const { return m_port; }

private:
    void serve()
    {
        for (int rounds = 0; rounds < 600 && !m_stop.load(); ++rounds) { // bounded: at most a minute
            pollfd p{m_fd, POLLIN, 0};
            // The wait is kept to 100 ms so that m_stop is noticed soon; 600 such rounds make up
            // the minute.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                continue;
            // The client may already be gone, so the result of the write is dropped on purpose;
            // the odd (void)! quiets the warning about an unused result.
            if (!m_answer.isEmpty())
                (void)!::write(client, m_answer.constData(), size_t(m_answer.size()));
            // A held connection stays open until the loop ends, so the client sees neither data
            // nor a close and has to rely on its own time limit.
            if (m_holdOpen)
                m_held.push_back(client);
            else
                ::close(client);
        }
        for (int fd : m_held)
            ::close(fd);
    }

    QByteArray m_answer;
    bool m_holdOpen = false;
    std::vector<int> m_held;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

// A DICOM node that accepts the association and then never answers a C-ECHO.
class SilentEchoScp : public DcmSCP {
public:
    SilentEchoScp()
    {
        // Accepts the Verification context, so the association succeeds and the silence begins
        // only at the C-ECHO.
        setEnableVerification();
        setAETitle("SILENT");
        setConnectionBlockingMode(DUL_NOBLOCK);
        setConnectionTimeout(1);
    }
    std::atomic_bool stop{false};

protected:
    // Ends acceptAssociations after one association, which lets the thread running it be joined.
    OFBool stopAfterCurrentAssociation() override { return OFTrue; }
    OFBool stopAfterConnectionTimeout() override { return stop.load(); }
    OFCondition handleIncomingCommand(T_DIMSE_Message*, const DcmPresentationContextInfo&) override
    {
        // Sleeps in steps of 100 ms instead of one long wait, so that setting stop frees the
        // thread quickly.
        for (int i = 0; i < 900 && !stop.load(); ++i) // bounded: at most 90 s
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A bad condition ends the association without a C-ECHO response having been sent.
        return DIMSE_BADCOMMANDTYPE;
    }
};

} // namespace

// The storage listener facing real DCMTK tools and misbehaving peers, and the client facing
// peers that are not DICOM nodes at all.
class PacsListenerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    const QString m_ae = QStringLiteral("QWLISTEN");
    fixtures::WrittenSeries m_own;
    fixtures::WrittenSeries m_other;
    QString m_large;

    QString folder(const QString& name) const { return m_tmp.filePath(name); }

    // Sends files with DCMTK's storescu and returns whether the tool succeeded. The called AE
    // title is a parameter so that a test can also address the listener by a wrong name.
    bool storescu(quint16 port, const QString& calledAe, const QStringList& files)
    {
        return testsupport::runDcmtkTool(QStringLiteral("storescu"),
                                         QStringList{QStringLiteral("-aec"), calledAe, QStringLiteral("127.0.0.1"),
                                                     QString::number(port)}
                                             + files);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        fixtures::SeriesPlan plan;
        plan.slices = 2;
        m_own = fixtures::writeSeries(folder(QStringLiteral("own")), plan);
        // The second series must belong to a study other than m_own, since the listener is tested
        // on refusing it.
        plan.studyUid.clear();
        plan.slices = 1;
        m_other = fixtures::writeSeries(folder(QStringLiteral("other")), plan);
        fixtures::SeriesPlan big;
        // Shares the accepted study, so a transfer of this slice can't fail for being foreign. Its
        // 256 by 256 pixels leave data still to send after the first fragment.
        big.studyUid = m_own.studyUid;
        big.rows = 256;
        big.columns = 256;
        big.slices = 1;
        m_large = fixtures::writeSeries(folder(QStringLiteral("large")), big).files.first();
    }

    void acceptsOnlyOwnTitleAndStudy()
    {
        const quint16 port = testsupport::freeLoopbackPort();
        const QString out = folder(QStringLiteral("in-own"));
        // The process-wide input correction of the toolkit stays as the rest of the program set it.
        const OFBool correction = dcmEnableAutomaticInputDataCorrection.get();
        // The last argument limits the run to one study; objects from another one are answered
        // with a failure.
        ListenerRun run(port, m_ae, out, m_own.studyUid);
        QString error;
        // The port is opened on the listener's own thread, so sending before this returns could
        // find nothing listening.
        QVERIFY(run.listener->waitUntilListening(10000, &error));

        QVERIFY(storescu(port, m_ae, m_own.files));
        QCOMPARE(dcmEnableAutomaticInputDataCorrection.get(), correction);
        QVERIFY(!storescu(port, QStringLiteral("SOMEONE"), m_own.files)); // association rejected
        // The tool's result is not looked at; the refusal is checked through the listener's error
        // list and folder below.
        storescu(port, m_ae, m_other.files); // answered with a failure status
        // The called title is right this time, so what fails is the echo itself and not the
        // addressing.
        QVERIFY(!testsupport::runDcmtkTool(QStringLiteral("echoscu"),
                                           {QStringLiteral("-aec"), m_ae, QStringLiteral("127.0.0.1"), QString::number(port)}));
        QVERIFY(run.finish());

        QCOMPARE(run.receivedFiles().size(), 2);
        QCOMPARE(pacstest::sopInstanceUidsOf(run.receivedFiles()), pacstest::sopInstanceUidsOf(m_own.files));
        // Counts what is on disk as well as what was announced, so a leftover from the refused
        // object would show.
        QCOMPARE(pacstest::folderEntries(out).size(), 2);
        const QStringList errors = run.errorMessages();
        // Three attempts were turned down but one error is expected: the wrong title and the echo
        // are not reported, only the foreign object is.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Получен объект другого исследования")), qPrintable(errors.first()));
    }

    void brokenTransfersLeaveNothing()
    {
        const quint16 port = testsupport::freeLoopbackPort();
        const QString out = folder(QStringLiteral("in-broken"));
        ListenerRun run(port, m_ae, out, m_own.studyUid);
        QString error;
        QVERIFY(run.listener->waitUntilListening(10000, &error));

        // Dataset bytes that do not parse: an element longer than what follows.
        {
            RawStoreClient client;
            QVERIFY(client.open(port, m_ae.toLatin1().constData()));
            // The element announces 0x00f0, or 240, bytes of value and just six follow. The size
            // of 14 is passed explicitly because the literal contains zero bytes, which would
            // otherwise end it early. Sending still succeeds; the damage shows up at the listener.
            QVERIFY(client.sendRawDataset(QByteArray("\x08\x00\x18\x00" "UI" "\xf0\x00" "1.2.3.", 14)).good());
            QTest::qWait(300); // let the listener read it before this client goes away
        }
        // Sequences, and UN elements of undefined length, nested fifty thousand deep.
        for (const char* vr : {"SQ", "UN"}) {
            RawStoreClient client;
            QVERIFY(client.open(port, m_ae.toLatin1().constData()));
            QVERIFY(client.sendRawDataset(deeplyNestedDataset(vr)).good());
            // Connections are served side by side, so this pause also helps the errors arrive in
            // sending order, which the indexes checked below depend on.
            QTest::qWait(300);
        }
        // A transfer dropped after its first fragment.
        {
            DcmFileFormat file;
            QVERIFY(file.loadFile(m_large.toLocal8Bit().constData()).good());
            RawStoreClient client;
            QVERIFY(client.open(port, m_ae.toLatin1().constData()));
            // A bad result is what is wanted here: the helper itself breaks off the transfer.
            QVERIFY(client.sendAndDropHalfway(file.getDataset()).bad());
        }
        // The listener keeps serving afterwards.
        QVERIFY(storescu(port, m_ae, {m_own.files.first()}));
        QVERIFY(run.finish());

        // One file from five attempts: the valid one sent last. The folder check that follows
        // makes sure the broken ones left no partial files.
        QCOMPARE(run.receivedFiles().size(), 1);
        QCOMPARE(pacstest::folderEntries(out).size(), 1);
        // The first three arrived whole and were refused once on disk; the last never arrived.
        const QStringList errors = run.errorMessages();
        QCOMPARE(errors.size(), 4);
        QVERIFY2(errors[0].startsWith(QStringLiteral("Получен повреждённый объект — не сохранён: ")), qPrintable(errors[0]));
        QVERIFY2(errors[1].contains(QStringLiteral("Вложенность")), qPrintable(errors[1]));
        QVERIFY2(errors[2].contains(QStringLiteral("Вложенность")), qPrintable(errors[2]));
        QVERIFY2(errors[3].startsWith(QStringLiteral("Ошибка приёма файла по C-STORE: ")), qPrintable(errors[3]));
    }

    // One peer stalls halfway through its association request: the others are served meanwhile,
    // and the stalled one is dropped once the network time limit has passed.
    void stalledRequestBlocksNobody()
    {
        const quint16 port = testsupport::freeLoopbackPort();
        const QString out = folder(QStringLiteral("in-stalled"));
        ListenerRun run(port, m_ae, out, m_own.studyUid);
        QString error;
        QVERIFY(run.listener->waitUntilListening(10000, &error));

        StalledRequester stalled(port);
        QVERIFY(stalled.connected());
        QTest::qWait(200); // taken from the backlog before the others arrive
        QVERIFY(storescu(port, m_ae, m_own.files));
        // Must come right after the store above, while the time limit for the stalled request has
        // not yet run out.
        QVERIFY(!stalled.closedByPeer(0)); // still waited for: served side by side, not after it
        QCOMPARE(run.receivedFiles().size(), 2);

        // The 35 seconds have to exceed the listener's network time limit, otherwise this would
        // give up before the drop it waits for.
        QVERIFY(stalled.closedByPeer(35000));
        // The connection may be closed slightly before the error is reported, so the message is
        // polled for and not expected at once.
        QTRY_VERIFY_WITH_TIMEOUT(!run.errorMessages().isEmpty(), 5000);
        QVERIFY2(run.errorMessages().first().startsWith(QStringLiteral("Ошибка приёма соединения: ")),
                 qPrintable(run.errorMessages().first()));
        QVERIFY(storescu(port, m_ae, {m_own.files.first()}));
        QVERIFY(run.finish());
        // Two files from the first store and one from the second. The repeated object gets a file
        // of its own instead of replacing the earlier one: 2 + 1 = 3.
        QCOMPARE(pacstest::folderEntries(out).size(), 3);
    }

    // The coordinator may stop the listener through a queued call while run() holds its thread.
    void queuedStopEndsRun()
    {
        ListenerRun run(testsupport::freeLoopbackPort(), m_ae, folder(QStringLiteral("in-queued")));
        QString error;
        QVERIFY(run.listener->waitUntilListening(10000, &error));
        // A queued call is delivered when the receiving thread handles its events, so this works
        // only if run() does that while serving. The call goes by name, which requires stop to be
        // known to Qt's meta-object system.
        QVERIFY(QMetaObject::invokeMethod(run.listener, "stop", Qt::QueuedConnection));
        // With a timeout of 0, waitUntilListening serves as a probe of the current state, repeated
        // for up to ten seconds.
        QVERIFY(QTest::qWaitFor([&run] { return run.listener->waitUntilListening(0, nullptr) == false; }, 10000));
        QVERIFY(run.finish());
    }

    void unusablePortIsReported_data()
    {
        QTest::addColumn<int>("offset"); // added to a port that is free or taken
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("reason");
        QTest::newRow("taken") << 0 << true << QString();
        // Cut to 16 bits these would be the free port itself: refused instead.
        QTest::newRow("above 65535") << 65536 << false << QStringLiteral("Неверный порт ");
        QTest::newRow("negative") << -65536 << false << QStringLiteral("Неверный порт ");
    }

    void unusablePortIsReported()
    {
        QFETCH(int, offset);
        QFETCH(bool, taken);
        QFETCH(QString, reason);
        QTcpServer occupier;
        // Port 0 lets the system choose. In the "taken" row the server keeps the port occupied; in
        // the others it is just a way to find a free one.
        QVERIFY(occupier.listen(QHostAddress::Any, 0));
        // Held as an int so that adding the offset can leave the 16-bit range. With 40000, the
        // sums are 105536 and -25536, and both have 40000 as their low 16 bits.
        int port = occupier.serverPort();
        if (!taken)
            occupier.close();
        ListenerRun run(port + offset, m_ae, folder(QStringLiteral("in-busy")));
        QString error;
        QVERIFY(!run.listener->waitUntilListening(10000, &error));
        // The "taken" row has an empty reason, so only the prefix is checked there; the other rows
        // must name the bad port.
        QVERIFY2(error.startsWith(QStringLiteral("Ошибка приёма соединения: ") + reason), qPrintable(error));
        // A second message proves that the listener tries again after a failure and does not give
        // up on the first.
        QTRY_VERIFY_WITH_TIMEOUT(run.errorMessages().size() >= 2, 10000); // retried every 200 ms
        QVERIFY(run.finish());
        if (!taken) // nothing listens on the low 16 bits either
            QVERIFY(!testsupport::runDcmtkTool(QStringLiteral("echoscu"),
                                               {QStringLiteral("127.0.0.1"), QString::number(port)}));
    }

    // Both silences run side by side: each takes the full network time limit.
    void silentPeersEndInErrors()
    {
        BogusPeer mute(QByteArray(), true); // TCP accepted, association never answered
        SilentEchoScp scp;                  // association accepted, C-ECHO never answered
        const quint16 scpPort = testsupport::freeLoopbackPort();
        scp.setPort(scpPort);
        // Opened before the thread starts, so the client call below can't arrive ahead of the
        // port.
        QVERIFY(scp.openListenPort().good());
        std::thread scpThread([&scp] { scp.acceptAssociations(); });

        pacs::Config config;
        QString muteError;
        // Starts as true so that a call which did not run would fail the test. The thread writes
        // this and muteError, so neither may be read before the join.
        bool muteOk = true;
        std::thread muteCall([&] {
            muteOk = pacs::PacsClient::testConnection({QStringLiteral("127.0.0.1"), mute.port(), QStringLiteral("MUTE"), {}, 0},
                                                      config, &muteError);
        });
        QString silentError;
        const bool silentOk = pacs::PacsClient::testConnection(
            {QStringLiteral("127.0.0.1"), scpPort, QStringLiteral("SILENT"), {}, 0}, config, &silentError);
        muteCall.join();
        // Set only after the client call has returned: stopping earlier would end the association
        // and replace the silence under test with a disconnect.
        scp.stop.store(true);
        scpThread.join();

        QVERIFY(!silentOk);
        QVERIFY(!silentError.isEmpty());
        QVERIFY(!muteOk);
        QVERIFY(!muteError.isEmpty());
    }

    void hostileQueryMatchIsRefused()
    {
        HostileFindPeer peer;
        QString error;
        const QList<pacs::StudyResult> found = pacs::PacsClient::findStudies(
            {QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("HOSTILE"), {}, 0}, pacs::Config(), {}, &error);
        // The match was announced as pending but could not be accepted, so no half-read study may
        // appear in the result.
        QVERIFY(found.isEmpty());
        QVERIFY2(error.contains(QStringLiteral("Вложенность")), qPrintable(error));
    }

    void clientSurvivesBogusPeers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("closes at once") << QByteArray();
        QTest::newRow("web server") << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        // Looks like the start of an association acceptance whose length field is 0xfffffff0,
        // about four gigabytes. The client must fail without waiting for or setting aside that
        // much. The size of 8 is explicit because of the zero bytes.
        QTest::newRow("huge PDU length") << QByteArray("\x02\x00\xff\xff\xff\xf0\x00\x01", 8);
    }

    void clientSurvivesBogusPeers()
    {
        QFETCH(QByteArray, answer);
        BogusPeer peer(answer);
        // One peer is enough for all the calls below, since it goes on accepting connections and
        // gives each the same answer.
        const pacs::ServerEntry server{QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("BOGUS"), {}, 0};
        pacs::Config config;
        QString error;
        QVERIFY(!pacs::PacsClient::testConnection(server, config, &error));
        QVERIFY(!error.isEmpty());
        // Cleared between calls, so that text left by the previous one can't pass for a new error.
        error.clear();
        QVERIFY(pacs::PacsClient::findStudies(server, config, {}, &error).isEmpty());
        QVERIFY(!error.isEmpty());
        error.clear();
        QVERIFY(!pacs::PacsClient::moveStudy(server, config, m_own.studyUid, &error));
        QVERIFY(!error.isEmpty());
        const QString out = folder(QStringLiteral("bogus-get"));
        int count = -1;
        QVERIFY(!pacs::PacsClient::getStudy(server, config, m_own.studyUid, out, &count, &error));
        // The count has to be set to 0 even when no association came about; it started at -1.
        QCOMPARE(count, 0);
        QVERIFY(pacstest::folderEntries(out).isEmpty());
        int callbacks = 0;
        QVERIFY(!pacs::PacsClient::sendStudy(server, config, m_own.files, &error, [&callbacks](int, int) { ++callbacks; }));
        // No file was sent, so progress must not have been reported, not even a first step of
        // zero.
        QCOMPARE(callbacks, 0);
    }
};

QW_TEST_CLASS(PacsListenerTest)
#include "tst_pacs_listener.moc"
