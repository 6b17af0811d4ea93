/*
 * Tests retrieval from the mini PACS over the requester's own association, and how the service
 * negotiates or limits what a peer asks for. The helpers send files in their stored encoding, pick
 * the encoding and raw data set out of a file, build an association request by hand, and act as a
 * requester that cancels. A mixed study is written once and reused, while each test or data row
 * runs its own service in its own folder. The calling node has to be configured before a retrieve,
 * which happens ahead of every test. Most checks match files by SOP Instance UID or compare bytes,
 * and the refusals are read from the log or the first answer byte.
 */
#include "support/TestMain.h"

#include "support/DicomPeers.h"
#include "support/MixedStudy.h"
#include "MiniPacsTestServer.h"
#include "PacsTestSupport.h"

#include "db/Database.h"
#include "dicom/DicomFileSummary.h"
#include "pacs/PacsClient.h"

#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/scu.h>

#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QTcpSocket>

using namespace minipacstest;

namespace {

// Reads the transfer syntax UID from the file meta group. A file that cannot be loaded gives an
// empty string, which does not equal the UID of any syntax.
QString storedSyntax(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(path.toLocal8Bit().constData()).bad())
        return QString();
    OFString uid;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
    return QString::fromLatin1(uid.c_str());
}

// The bytes after the file meta group (whose length its first element gives).
QByteArray datasetBytes(const QString& path)
{
    // A DICOM file begins with a 128-byte preamble and "DICM", which end at 132. The first meta
    // element follows with 4 bytes of tag, 2 of VR and 2 of length, so its value sits at 140 to
    // 143 and the rest of the meta group starts at 144.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray all = f.readAll();
    // The size check comes first and also covers the four bytes read at 140. An unreadable, short
    // or foreign file yields an empty array, which callers have to tell apart from real data.
    if (all.size() < 144 || all.mid(128, 4) != "DICM")
        return QByteArray();
    const auto* p = reinterpret_cast<const uchar*>(all.constData()) + 140;
    // The meta group is little endian whatever the data set uses. C8 00 00 00 gives 200, for
    // example, and the data set then starts at 144 + 200 = 344.
    const quint32 metaLength = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
    return all.mid(144 + int(metaLength));
}

// storescu proposes one compressed syntax besides the uncompressed ones, named by an option:
// the files go in groups, each with the option of its syntax.
bool storeAsStored(const Server& server, const QList<fixtures::MixedEntry>& entries, QString* output)
{
    // A syntax missing from this map, such as an uncompressed one, is looked up as an empty
    // option. Those files form a group that is sent without any extra argument.
    const QMap<QString, QString> options{{UID_JPEGProcess1TransferSyntax, QStringLiteral("-xy")},
                                         {UID_JPEGProcess2_4TransferSyntax, QStringLiteral("-xx")},
                                         {UID_JPEGLSLosslessTransferSyntax, QStringLiteral("-xt")},
                                         {UID_RLELosslessTransferSyntax, QStringLiteral("-xr")},
                                         {UID_JPEG2000LosslessOnlyTransferSyntax, QStringLiteral("-xv")},
                                         {UID_JPEG2000TransferSyntax, QStringLiteral("-xw")}};
    QMap<QString, QStringList> groups;
    for (const fixtures::MixedEntry& e : entries)
        groups[options.value(e.transferSyntaxUid)] << e.path;
    // Each group is one storescu run and so one association. The first failing run ends the
    // function, leaving later groups unsent.
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        QStringList args = server.peerArgs();
        if (!it.key().isEmpty())
            args << it.key();
        if (!runDcmtkTool(QStringLiteral("storescu"), args + it.value(), output, 60000))
            return false;
    }
    return true;
}

// An A-ASSOCIATE-RQ proposing contexts presentation contexts of one storage class each, written
// byte by byte: the toolkit's own client stops at 128.
QByteArray associateRequest(int contexts)
{
    // Lengths in association messages are big endian, high byte first: 16384 is 0x4000 and goes
    // out as 00 00 40 00 in four bytes.
    auto be16 = [](QByteArray& b, int v) { b.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF)); };
    auto be32 = [](QByteArray& b, quint32 v) {
        for (int s = 24; s >= 0; s -= 8)
            b.append(char((v >> s) & 0xFF));
    };
    // Builds one item that carries a UID: type, a reserved zero byte, a two-byte length and the
    // text. The length counts only the text, not the four bytes before it.
    auto sub = [&](char type, const QByteArray& uid) {
        QByteArray b;
        b.append(type).append('\0');
        be16(b, int(uid.size()));
        return b + uid;
    };
    QByteArray body;
    be16(body, 1); // protocol version
    body.append(2, '\0');
    // AE titles are fixed fields of 16 bytes filled with spaces, the called one first and the
    // calling one second. The 32 zero bytes after them are reserved; a wrong width would shift
    // everything that follows.
    body.append(QByteArray("MINIPACS").leftJustified(16, ' '));
    body.append(QByteArray("VIEWER").leftJustified(16, ' '));
    body.append(32, '\0');
    body += sub(0x10, "1.2.840.10008.3.1.1.1");
    for (int i = 0; i < contexts; ++i) {
        // Each context names an abstract syntax (item 0x30) of its own by ending the UID in i, and
        // a single transfer syntax (item 0x40).
        const QByteArray items = sub(0x30, QByteArray("1.2.840.10008.5.1.4.1.1.9999.") + QByteArray::number(i))
                                 + sub(0x40, UID_LittleEndianExplicitTransferSyntax);
        QByteArray pc;
        pc.append(char(0x20)).append('\0');
        // The extra 4 is the context ID and its three companion bytes, which belong to the
        // content. For i = 0 the two items take 34 + 23 = 57 bytes, so the length is 61.
        be16(pc, int(items.size() + 4));
        // Context IDs are odd and one byte wide: i = 0 gives 1 and i = 127 gives 255. From i = 128
        // the value 257 wraps to 1 again, so a request beyond 128 contexts has to repeat IDs.
        pc.append(char((2 * i + 1) & 0xFF)).append(3, '\0');
        body += pc + items;
    }
    QByteArray user;
    // Sub-item 0x51 announces the largest PDU the requester will take, 16384 bytes. It is 8 bytes
    // long in all, and that is the length put into the user information item 0x50 around it.
    user.append(char(0x51)).append('\0');
    be16(user, 4);
    be32(user, 16384);
    // The explicit size 2 is needed because the second byte is zero; built from the literal alone,
    // the array would end after 0x50.
    const QByteArray userItem = QByteArray("\x50\x00", 2) + [&] { QByteArray l; be16(l, int(user.size())); return l; }() + user;
    body += userItem;
    QByteArray pdu;
    pdu.append(char(0x01)).append('\0');
    // The PDU length leaves out the six bytes of type, reserved byte and length itself, so it is
    // simply the size of the body.
    be32(pdu, quint32(body.size()));
    return pdu + body;
}

// A C-GET requester that sends a C-CANCEL while the first instance is with it, before it
// answers that instance; the rest it takes as they come.
class CancellingGetScu : public DcmSCU {
public:
    // Has to be set after negotiation and before the C-GET is sent, because the cancel must go out
    // on the context of the request it ends. Zero is never a valid context ID.
    T_ASC_PresentationContextID getContext = 0;
    int received = 0;
    bool cancelSent = false;
    // The starting values 0xFFFF and -1 differ from what the test expects, so a retrieve that ends
    // without a final response cannot pass for a cancelled one.
    Uint16 finalStatus = 0xFFFF;
    int finalCompleted = -1;

protected:
    OFCondition handleSTORERequest(const T_ASC_PresentationContextID, DcmDataset* incoming, OFBool& more,
                                   Uint16& status) override
    {
        delete incoming;
        // The data itself is of no interest, only how many instances arrive. Success is reported
        // for each and the session goes on even after the cancel, because the final response with
        // the counts is still to come.
        ++received;
        status = STATUS_Success;
        more = OFTrue;
        if (!cancelSent) {
            // The flag is set before sending so that a retrieve is cancelled once at most. The
            // cancel goes out before this function returns, and so ahead of the store response;
            // the service can find it before it starts on the next file.
            cancelSent = true;
            return sendCANCELRequest(getContext);
        }
        return EC_Normal;
    }

    OFCondition handleCGETResponse(const T_ASC_PresentationContextID presID, RetrieveResponse* response,
                                   OFBool& more) override
    {
        // The base class runs first because it decides whether more responses are due. Only when
        // it clears the flag is this the final response, whose status and completed count are
        // kept.
        const OFCondition cond = DcmSCU::handleCGETResponse(presID, response, more);
        if (!more) {
            finalStatus = response->m_status;
            finalCompleted = int(response->m_numberOfCompletedSubops);
        }
        return cond;
    }
};

} // namespace

// C-GET of the mini PACS: instances go back on the requester's association, as stored where it
// accepted the stored syntax, decompressed where it asked for uncompressed data only.
class MiniPacsGetTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Instances in different transfer syntaxes that belong to one study. Written once before the
    // tests and only read by them, each test sends what it needs to its own service.
    fixtures::MixedStudy m_study;

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_study = fixtures::writeMixedStudy(m_tmp.filePath(QStringLiteral("study")));
        QVERIFY2(m_study.ok(), qPrintable(m_study.error));
    }

    // VIEWER is the calling title in every retrieve here and has to be known for them to be
    // served. Port 1 is enough, since C-GET returns the files on the association the requester
    // opened.
    void init() { configureNodes({node(QStringLiteral("VIEWER"), 1)}); }

    // Follows each file from the source through storescu and the archive to our own client. The
    // received files are matched by SOP Instance UID, because their order and names need not agree
    // with the source.
    void servesEveryInstanceAsStored()
    {
        const QString work = m_tmp.filePath(QStringLiteral("stored"));
        Server server(work);
        QVERIFY(waitUntilServing(server));
        QString output;
        QVERIFY2(storeAsStored(server, m_study.entries, &output), qPrintable(output));
        QVERIFY(server.waitForStored(int(m_study.entries.size())));

        // Our own client: one context per class and syntax, so each file comes as stored.
        pacs::Config config;
        // The client must call itself VIEWER, the only node configured, or the retrieve would be
        // refused.
        config.localAeTitle = QStringLiteral("VIEWER");
        const pacs::ServerEntry pacsNode{QStringLiteral("127.0.0.1"), server.port, kAe, {}, 1};
        const QString out = work + QStringLiteral("/got");
        QStringList files;
        int count = 0;
        QString error;
        QVERIFY2(pacs::PacsClient::getStudy(pacsNode, config, m_study.studyUid, out, &count, &error,
                                            [&files](const QString& p) { files << p; }),
                 qPrintable(error));
        QCOMPARE(files.size(), m_study.entries.size());
        QMap<QString, QString> archived; // SOP Instance UID -> the archive's file
        for (const QString& path : server.stored())
            archived.insert(pacstest::sopInstanceUidOf(path), path);
        for (const QString& path : std::as_const(files)) {
            const QString sop = pacstest::sopInstanceUidOf(path);
            // Finds the source entry with the same instance UID. The pointer refers into
            // m_study.entries and stays valid because the list is read through as_const and not
            // changed.
            const fixtures::MixedEntry* entry = nullptr;
            for (const fixtures::MixedEntry& e : std::as_const(m_study.entries))
                entry = e.sopInstanceUid == sop ? &e : entry;
            QVERIFY2(entry, qPrintable(sop));
            // storescu converts implicit VR files to explicit on the way in: the archive's syntax.
            QCOMPARE(storedSyntax(path), storedSyntax(archived.value(sop)));
            // Only uncompressed files may have changed syntax on the way into the archive. A
            // compressed one has to come back in the syntax of its source file as well.
            if (DcmXfer(entry->transferSyntaxUid.toLatin1().constData()).isEncapsulated())
                QCOMPARE(storedSyntax(path), entry->transferSyntaxUid);
            // The archive's own bytes, not a transcode.
            const QByteArray ours = datasetBytes(path);
            // Needed before the comparison: datasetBytes gives an empty array for a file it cannot
            // read, and two empty arrays would count as equal.
            QVERIFY(!ours.isEmpty());
            QVERIFY2(ours == datasetBytes(archived.value(sop)), qPrintable(entry->label));
        }
        QVERIFY(server.waitForLog(QStringLiteral("C-GET выполнен")));
    }

    // HTJ2K: the toolkit's message layer refuses every message on a context in a syntax it does
    // not know and ends the association, so such a context is refused at negotiation (a sender
    // can then convert) by the mini PACS and the storage listener alike; both keep serving.
    void htj2kContextsAreRefused()
    {
        // Two services run side by side, the mini PACS and the storage listener, and both must be
        // listening before the first association is tried.
        const QString work = m_tmp.filePath(QStringLiteral("htj2k"));
        Server server(work);
        QVERIFY(waitUntilServing(server));
        const quint16 port = testsupport::freeLoopbackPort();
        pacstest::ListenerRun run(port, QStringLiteral("QWHTJ2K"), work + QStringLiteral("/listener"));
        QString error;
        QVERIFY2(run.listener->waitUntilListening(10000, &error), qPrintable(error));
        // Against each peer, a request with HTJ2K as its only syntax must fail to open. The same
        // storage class in explicit VR must then be accepted, which shows that the syntax was
        // refused and not the class, and that the peer is still serving.
        for (const auto& [peerPort, called] : {std::pair<quint16, const char*>{server.port, "MINIPACS"}, {port, "QWHTJ2K"}}) {
            pacstest::RawStoreClient htj2k;
            QVERIFY(!htj2k.open(peerPort, called, UID_MRImageStorage, "1.2.840.10008.1.2.4.201"));
            pacstest::RawStoreClient explicitVr;
            QVERIFY(explicitVr.open(peerPort, called, UID_MRImageStorage, UID_LittleEndianExplicitTransferSyntax));
            explicitVr.release();
        }
    }

    // DCMTK's getscu proposes one context per class: the syntax the mini PACS picks decides
    // whether a file goes as stored or decompressed.
    void getscuReceivesAsProposed_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("syntax");
        // JPEG-LS and RLE instances have to be decompressed to meet the request. The other two
        // rows cover a multi-frame image and an object without pixels, which must arrive in the
        // same explicit VR syntax.
        QTest::newRow("JPEG-LS, uncompressed asked") << "jpeg-ls" << "+x=" << UID_LittleEndianExplicitTransferSyntax;
        QTest::newRow("RLE colour, uncompressed asked") << "rle-rgb" << "+x=" << UID_LittleEndianExplicitTransferSyntax;
        QTest::newRow("enhanced MR") << "enhanced-mr" << "+x=" << UID_LittleEndianExplicitTransferSyntax;
        QTest::newRow("key objects") << "kos" << "+x=" << UID_LittleEndianExplicitTransferSyntax;
    }

    void getscuReceivesAsProposed()
    {
        QFETCH(QString, label);
        QFETCH(QString, option);
        QFETCH(QString, syntax);
        // The folder name includes the row's values, so each row starts with an empty archive. The
        // retrieve can then return one file only, the entry stored by this row.
        const QString work = m_tmp.filePath(QStringLiteral("getscu-%1%2").arg(label, option));
        Server server(work);
        QVERIFY(waitUntilServing(server));
        const fixtures::MixedEntry* entry = m_study.find(label);
        QVERIFY(entry);
        QString output;
        QVERIFY2(storeAsStored(server, {*entry}, &output), qPrintable(output));
        QVERIFY(server.waitForStored(1));
        const QString out = work + QStringLiteral("/got");
        QDir().mkpath(out);
        QVERIFY2(runDcmtkTool(QStringLiteral("getscu"),
                              server.peerArgs() << QStringLiteral("-S") << option << QStringLiteral("-k")
                                                << QStringLiteral("QueryRetrieveLevel=SERIES") << QStringLiteral("-k")
                                                << QStringLiteral("StudyInstanceUID=") + m_study.studyUid
                                                << QStringLiteral("-k")
                                                << QStringLiteral("SeriesInstanceUID=") + entry->seriesUid
                                                << QStringLiteral("-od") << out,
                              &output, 60000),
                 qPrintable(output));
        const QStringList got = filesUnder(out);
        // The instance UID is compared besides the syntax, so a decompressed file still has to be
        // the same instance and not a newly numbered copy.
        QCOMPARE(got.size(), 1);
        QCOMPARE(pacstest::sopInstanceUidOf(got.first()), entry->sopInstanceUid);
        QCOMPARE(storedSyntax(got.first()), syntax);
    }

    // A study of 100,000 instances: more than the 16-bit counts of a retrieve response can say.
    // C-GET and C-MOVE are refused before any file is read; the service keeps answering.
    void hugeStudyIsRefused()
    {
        const QString work = m_tmp.filePath(QStringLiteral("huge"));
        QDir().mkpath(work);
        const QString study = QStringLiteral("1.2.826.0.1.3680043.99.77");
        {
            // The index is filled directly, as sending 100,000 files would take far too long. The
            // block closes the database before the service opens the same file.
            db::Database archive;
            QVERIFY(archive.open(work + QStringLiteral("/index.sqlite3")));
            QList<dicom::DicomFileSummary> batch;
            for (int i = 0; i < 100000; ++i) {
                dicom::DicomFileSummary s;
                s.patientId = QStringLiteral("HUGE");
                s.patientName = QStringLiteral("HUGE^STUDY");
                s.studyInstanceUid = study;
                // Every thousand instances share a series, 100 series in all. For i = 2500 the
                // series ends in .3 and the instance in .3.2500, so no UID occurs twice.
                s.seriesInstanceUid = study + QStringLiteral(".%1").arg(1 + i / 1000);
                s.sopInstanceUid = s.seriesInstanceUid + QStringLiteral(".%1").arg(i);
                s.sopClassUid = QString::fromLatin1(UID_CTImageStorage);
                s.modality = QStringLiteral("CT");
                s.instanceNumber = i + 1;
                // These files do not exist. A service that started sending would run into missing
                // files, so the expected log line has to come from the count alone.
                s.filePath = work + QStringLiteral("/missing/%1.dcm").arg(i);
                batch << s;
            }
            QCOMPARE(archive.importFiles(batch), int(batch.size()));
        }
        Server server(work);
        QVERIFY(waitUntilServing(server));
        // DEST must be configured, or the move would be refused for its unknown destination before
        // the size of the study matters. Nothing needs to listen on its port 1.
        configureNodes({node(QStringLiteral("VIEWER"), 1), node(QStringLiteral("DEST"), 1)});
        const QStringList keys{QStringLiteral("-S"), QStringLiteral("-k"), QStringLiteral("QueryRetrieveLevel=STUDY"),
                               QStringLiteral("-k"), QStringLiteral("StudyInstanceUID=") + study};
        QString output;
        // The tool's own result is not checked, since a refusal is what is wanted. The log line
        // tells that the request failed for having more than 65535 files and not for another
        // reason.
        runDcmtkTool(QStringLiteral("getscu"), server.peerArgs() + keys + QStringList{QStringLiteral("-od"), work},
                     &output, 60000);
        QVERIFY2(server.waitForLog(QStringLiteral("C-GET от VIEWER: больше 65535 файлов — запрос отклонён")),
                 qPrintable(output));
        runDcmtkTool(QStringLiteral("movescu"), server.peerArgs() + keys + QStringList{QStringLiteral("-aem"), QStringLiteral("DEST")},
                     &output, 60000);
        QVERIFY2(server.waitForLog(QStringLiteral("C-MOVE от VIEWER: больше 65535 файлов — запрос отклонён")),
                 qPrintable(output));
        QVERIFY(echo(server));
    }

    // A C-CANCEL ends the retrieve between two files, with the cancel status and the counts so far.
    void cancelStopsBetweenFiles()
    {
        const QString work = m_tmp.filePath(QStringLiteral("cancel"));
        fixtures::SeriesPlan plan;
        // Twelve slices leave plenty to send after the first one, so an early stop is easy to tell
        // from a retrieve that simply finished.
        plan.slices = 12;
        const fixtures::WrittenSeries series = fixtures::writeSeries(work + QStringLiteral("/src"), plan);
        Server server(work);
        QVERIFY(waitUntilServing(server));
        QString output;
        QVERIFY2(storeFolder(server, work + QStringLiteral("/src"), &output), qPrintable(output));
        QVERIFY(server.waitForStored(plan.slices));

        CancellingGetScu scu;
        scu.setAETitle("VIEWER");
        scu.setPeerAETitle("MINIPACS");
        scu.setPeerHostName("127.0.0.1");
        scu.setPeerPort(server.port);
        OFList<OFString> syntaxes;
        syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
        scu.addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel, syntaxes);
        // In a C-GET the files come back as C-STORE requests from the service, so the requester
        // has to propose the storage class in the SCP role. Without it the service could not send
        // on this association.
        scu.addPresentationContext(UID_CTImageStorage, syntaxes, ASC_SC_ROLE_SCP);
        QVERIFY(scu.initNetwork().good());
        QVERIFY(scu.negotiateAssociation().good());
        // Context IDs are settled only by the negotiation, so the lookup has to follow it. The
        // empty syntax name accepts whichever transfer syntax was agreed.
        scu.getContext = scu.findPresentationContextID(UID_GETStudyRootQueryRetrieveInformationModel, "");
        QVERIFY(scu.getContext != 0);
        DcmDataset keys;
        keys.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        keys.putAndInsertString(DCM_StudyInstanceUID, series.studyUid.toLatin1().constData());
        // Has to stand before the call that triggers the warning. Qt Test also fails the test if
        // the announced message never appears, so this line checks the cancel status too.
        QTest::ignoreMessage(QtWarningMsg, "DIMSE status is: Cancel: SubOperationsTerminatedDueToCancelIndication");
        // Returns after the final response; the handlers of CancellingGetScu run inside this call,
        // so the fields read below are complete by then.
        QVERIFY(scu.sendCGETRequest(scu.getContext, &keys, nullptr).good());
        scu.releaseAssociation();

        QCOMPARE(scu.finalStatus, Uint16(STATUS_GET_Cancel));
        // The cancel leaves while the first instance is being handled, so exactly that one is
        // received and counted as completed: 1 of 12, the same numbers as in the log line.
        QCOMPARE(scu.received, 1);
        QCOMPARE(scu.finalCompleted, 1);
        QVERIFY(server.waitForLog(QStringLiteral("C-GET от VIEWER отменён: отправлено 1 из 12")));
    }

    // An association request with more contexts than an association holds (128) is refused or
    // dropped, never accepted; the service keeps answering.
    void overlongContextListsAreRefused_data()
    {
        QTest::addColumn<int>("contexts");
        // 129 is one more than the 128 allowed and tests the edge itself. 10000 makes a request
        // far larger than any regular one.
        QTest::newRow("129") << 129;
        QTest::newRow("10000") << 10000;
    }

    void overlongContextListsAreRefused()
    {
        QFETCH(int, contexts);
        const QString work = m_tmp.filePath(QStringLiteral("limits-%1").arg(contexts));
        Server server(work);
        QVERIFY(waitUntilServing(server));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port);
        QVERIFY(socket.waitForConnected(5000));
        socket.write(associateRequest(contexts));
        QByteArray answer;
        // Reads until the six bytes of a PDU header are there, the peer closes, or 30 s pass
        // without data. The first byte then tells the answer: 02 would be an acceptance, 03 is a
        // rejection.
        while (answer.size() < 6 && socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(30000))
            answer += socket.readAll();
        // A-ASSOCIATE-RJ, not an acceptance nor silence.
        QVERIFY2(!answer.isEmpty() && answer.at(0) == 0x03, answer.left(1).toHex().constData());
        // The connection is dropped at once, and the echo after it shows that the refused request
        // did not keep the service from new associations.
        socket.abort();
        QVERIFY(echo(server));
    }
};

QW_TEST_CLASS(MiniPacsGetTest)
#include "tst_minipacs_get.moc"
