/*
 * Drives PacsClient::getStudy against an in-process C-GET provider that can send the wrong study,
 * misreport its counts or break off halfway. Each test fills in the provider's fields, starts it
 * on a thread through FakeGetRun, calls getStudy from the test thread, and checks the result,
 * error text, file count and output folder. The fields must be set before FakeGetRun is built,
 * because the serving thread reads them without a lock. The provider must also be declared before
 * the run, so that the thread is joined before the provider is destroyed.
 */
#include "support/TestMain.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "PacsTestSupport.h"

#include "pacs/PacsClient.h"

#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scp.h>

#include <QTemporaryDir>
#include <QTest>

#include <thread>

namespace {

// A C-GET provider that misbehaves on purpose: it sends whatever files it is given (of any
// study), claims whatever final status it is told, or drops the association halfway. Orthanc
// is too well-behaved to show these cases.
class FakeGetScp : public DcmSCP {
public:
    // Sent in this order. With an empty list the provider goes straight to its final response,
    // without a single C-STORE.
    QStringList filesToSend;
    Uint16 finalStatus = STATUS_Success;
    int claimedCompleted = -1; // -1: the real count
    // Takes effect after the client has answered the first C-STORE, so one file has been
    // transferred completely when the association breaks.
    bool abortAfterFirst = false;

    FakeGetScp()
    {
        OFList<OFString> syntaxes;
        syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
        syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
        addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel, syntaxes);
        // In C-GET the objects come back over the same association, which makes the client the
        // receiver of storage. The SCP role has to be accepted for this context, or the provider
        // could not send on it.
        addPresentationContext(UID_CTImageStorage, syntaxes, ASC_SC_ROLE_SCP);
        setAETitle("FAKEGET");
        // With a non-blocking wait of one second, the accept loop wakes regularly to ask
        // stopAfterConnectionTimeout. A blocking wait would hang the destructor of FakeGetRun when
        // no client connects.
        setConnectionBlockingMode(DUL_NOBLOCK);
        setConnectionTimeout(1);
        setDIMSEBlockingMode(DIMSE_NONBLOCKING);
        setDIMSETimeout(10);
    }

    // Set from the test thread while the serving thread polls it, hence atomic.
    std::atomic_bool stop{false};

protected:
    // While stop is false the loop goes back to waiting after an association; setting stop is what
    // ends it.
    OFBool stopAfterCurrentAssociation() override { return stop.load(); }

    // The client proposes its contexts in an order of its own: note which one is CT storage.
    void notifyAssociationRequest(const T_ASC_Parameters& params, DcmSCPActionType& action) override
    {
        // The toolkit's query functions take a non-const pointer, though the parameters are only
        // read here.
        auto* p = const_cast<T_ASC_Parameters*>(&params);
        for (int i = 0; i < ASC_countPresentationContexts(p); ++i) {
            T_ASC_PresentationContext pc;
            // Presentation context ids are chosen by the requester, so the id has to be looked up
            // for each association. It is used later as the context for the C-STORE requests.
            if (ASC_getPresentationContext(p, i, &pc).good() && std::string(pc.abstractSyntax) == UID_CTImageStorage)
                storeId = pc.presentationContextID;
        }
        DcmSCP::notifyAssociationRequest(params, action);
    }
    T_ASC_PresentationContextID storeId = 0;
    OFBool stopAfterConnectionTimeout() override { return stop.load(); }

    // Answers a C-GET by sending each file as a C-STORE request, waiting for the client's response
    // before the next one, and closing with one final C-GET response. Other commands go to the
    // base class.
    OFCondition handleIncomingCommand(T_DIMSE_Message* msg, const DcmPresentationContextInfo& info) override
    {
        if (msg->CommandField != DIMSE_C_GET_RQ)
            return DcmSCP::handleIncomingCommand(msg, info);
        const T_DIMSE_C_GetRQ request = msg->msg.CGetRQ;
        T_ASC_PresentationContextID id = 0;
        DcmDataset* identifier = nullptr;
        // The identifier has to be read off the association although its content is ignored;
        // otherwise its bytes would be taken for the client's next message.
        OFCondition cond = receiveDIMSEDataset(&id, &identifier);
        delete identifier;
        if (cond.bad())
            return cond;

        int completed = 0;
        int failed = 0;
        Uint16 messageId = 100;
        for (const QString& path : filesToSend) {
            DcmFileFormat file;
            file.loadFile(path.toLocal8Bit().constData());
            OFString sopInstance;
            file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
            T_DIMSE_Message store;
            // Zeroed because this is a plain C struct: optional fields and their flags would
            // otherwise hold whatever was on the stack.
            memset(&store, 0, sizeof(store));
            store.CommandField = DIMSE_C_STORE_RQ;
            T_DIMSE_C_StoreRQ& rq = store.msg.CStoreRQ;
            rq.MessageID = messageId++;
            OFStandard::strlcpy(rq.AffectedSOPClassUID, UID_CTImageStorage, sizeof(rq.AffectedSOPClassUID));
            OFStandard::strlcpy(rq.AffectedSOPInstanceUID, sopInstance.c_str(), sizeof(rq.AffectedSOPInstanceUID));
            rq.DataSetType = DIMSE_DATASET_PRESENT;
            rq.Priority = DIMSE_PRIORITY_MEDIUM;
            // Goes out on the CT storage context noted earlier, not on the context that carried
            // the C-GET request.
            cond = sendDIMSEMessage(storeId, &store, file.getDataset());
            if (cond.bad())
                return cond;
            T_DIMSE_Message rsp;
            memset(&rsp, 0, sizeof(rsp));
            DcmDataset* detail = nullptr;
            cond = receiveDIMSECommand(&id, &rsp, &detail);
            delete detail;
            if (cond.bad())
                return cond;
            // A file refused by the client counts as failed. For two own files and one foreign one
            // the real counts are 2 completed and 1 failed.
            if (rsp.msg.CStoreRSP.DimseStatus == STATUS_Success)
                ++completed;
            else
                ++failed;
            if (abortAfterFirst)
                return DIMSE_BADCOMMANDTYPE; // the toolkit aborts the association
        }

        T_DIMSE_Message done;
        memset(&done, 0, sizeof(done));
        done.CommandField = DIMSE_C_GET_RSP;
        T_DIMSE_C_GetRSP& r = done.msg.CGetRSP;
        r.MessageIDBeingRespondedTo = request.MessageID;
        OFStandard::strlcpy(r.AffectedSOPClassUID, request.AffectedSOPClassUID, sizeof(r.AffectedSOPClassUID));
        r.DimseStatus = finalStatus;
        r.DataSetType = DIMSE_DATASET_NULL;
        r.NumberOfRemainingSubOperations = 0;
        // A claimed number replaces both counts: with claimedCompleted at 3, the client hears 3
        // completed and 0 failed whatever it answered.
        r.NumberOfCompletedSubOperations = Uint16(claimedCompleted >= 0 ? claimedCompleted : completed);
        r.NumberOfFailedSubOperations = Uint16(claimedCompleted >= 0 ? 0 : failed);
        r.NumberOfWarningSubOperations = 0;
        // These flags tell the toolkit which optional fields to encode. Without them the counts
        // set above would not be sent.
        r.opts = O_GET_AFFECTEDSOPCLASSUID | O_GET_NUMBEROFREMAININGSUBOPERATIONS | O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS
            | O_GET_NUMBEROFFAILEDSUBOPERATIONS | O_GET_NUMBEROFWARNINGSUBOPERATIONS;
        return sendDIMSEMessage(info.presentationContextID, &done, nullptr);
    }
};

// Serves one association on a thread of its own.
class FakeGetRun {
public:
    // The port is opened before the thread starts, so a client may connect at once and waits in
    // the backlog until the provider accepts.
    explicit FakeGetRun(FakeGetScp& scp)
        : m_scp(scp)
    {
        m_port = testsupport::freeLoopbackPort();
        m_scp.setPort(m_port);
        m_ok = m_scp.openListenPort().good();
        if (m_ok)
            m_thread = std::thread([this] { m_scp.acceptAssociations(); });
    }
    // The stop flag must be set before the join, since the accept loop runs until it sees it.
    ~FakeGetRun()
    {
        m_scp.stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    bool ok() const { return m_ok; }
    pacs::ServerEntry server() const { return {QStringLiteral("127.0.0.1"), m_port, QStringLiteral("FAKEGET"), {}, 1}; }

private:
    // Held by reference and used by the thread, so the provider has to outlive this object.
    FakeGetScp& m_scp;
    quint16 m_port = 0;
    bool m_ok = false;
    std::thread m_thread;
};

} // namespace

// C-GET outcomes that only a misbehaving provider produces.
class PacsGetEdgeTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    fixtures::WrittenSeries m_own;
    fixtures::WrittenSeries m_other;

    QString folder(const QString& name) const { return m_tmp.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        fixtures::SeriesPlan plan;
        plan.slices = 2;
        m_own = fixtures::writeSeries(folder(QStringLiteral("own")), plan);
        plan.slices = 1;
        // The second series has to belong to another study, as the refusal test depends on the two
        // UIDs being different.
        plan.studyUid.clear();
        m_other = fixtures::writeSeries(folder(QStringLiteral("other")), plan);
    }

    void confirmedButNothingDelivered()
    {
        FakeGetScp scp;
        FakeGetRun run(scp);
        QVERIFY(run.ok());
        QString error;
        // Starting at -1 shows that getStudy really set the count to 0.
        int count = -1;
        const QString out = folder(QStringLiteral("nothing"));
        QVERIFY(!pacs::PacsClient::getStudy(run.server(), pacs::Config(), m_own.studyUid, out, &count, &error));
        QCOMPARE(error, QStringLiteral("Сервер подтвердил запрос, но не передал ни одного файла"));
        QCOMPARE(count, 0);
    }

    void otherStudyIsRefusedAndNotCounted()
    {
        FakeGetScp scp;
        // The foreign file sits between the two own ones, so the test also shows that refusing it
        // does not end the transfer: the third file still arrives.
        scp.filesToSend = {m_own.files.first(), m_other.files.first(), m_own.files.last()};
        scp.claimedCompleted = 3; // the provider even claims success
        FakeGetRun run(scp);
        QVERIFY(run.ok());
        QString error;
        int count = -1;
        QStringList announced;
        const QString out = folder(QStringLiteral("mixed"));
        // The callback collects the announced paths, which must match the files kept: two, without
        // the refused one.
        QVERIFY(!pacs::PacsClient::getStudy(run.server(), pacs::Config(), m_own.studyUid, out, &count, &error,
                                            [&announced](const QString& p) { announced << p; }));
        QVERIFY2(error.startsWith(QStringLiteral("Не сохранено 1 из полученных файлов: Получен объект другого исследования")),
                 qPrintable(error));
        QCOMPARE(count, 2);
        QCOMPARE(announced.size(), 2);
        QCOMPARE(pacstest::sopInstanceUidsOf(announced), pacstest::sopInstanceUidsOf(m_own.files));
        QCOMPARE(pacstest::folderEntries(out).size(), 2);
    }

    void failedStatusIsReported()
    {
        FakeGetScp scp;
        scp.filesToSend = {m_own.files.first()};
        scp.finalStatus = 0xA702; // out of resources
        FakeGetRun run(scp);
        QVERIFY(run.ok());
        QString error;
        int count = -1;
        QVERIFY(!pacs::PacsClient::getStudy(run.server(), pacs::Config(), m_own.studyUid, folder(QStringLiteral("failed")),
                                            &count, &error));
        QVERIFY2(error.startsWith(QStringLiteral("Сервер отклонил запрос")), qPrintable(error));
        // The file arrived before the bad final status and still counts, although the call as a
        // whole fails.
        QCOMPARE(count, 1);
    }

    void droppedHalfwayIsAFailure()
    {
        FakeGetScp scp;
        // Two files are listed, so breaking off after the first leaves one that is not sent.
        scp.filesToSend = m_own.files;
        scp.abortAfterFirst = true;
        FakeGetRun run(scp);
        QVERIFY(run.ok());
        QString error;
        int count = -1;
        const QString out = folder(QStringLiteral("dropped"));
        QVERIFY(!pacs::PacsClient::getStudy(run.server(), pacs::Config(), m_own.studyUid, out, &count, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(count, 1); // the whole first file, nothing partial
        QCOMPARE(pacstest::folderEntries(out).size(), 1);
    }
};

QW_TEST_CLASS(PacsGetEdgeTest)
#include "tst_pacs_get_edge.moc"
