/*
 * Loads a generated study into a running Orthanc, pulls it back with the program's own retrieve
 * code and compares the files received with what Orthanc holds. Setup writes the study, starts
 * Orthanc and uploads each file over REST; the tests that follow depend on its server entry,
 * listener port and id map. One data-driven test fetches the whole study by C-MOVE and by C-GET,
 * and downloads Orthanc's copy of each instance to compare against. The other uploads a CT
 * relabelled with a private SOP class under a new study and retrieves it through the worker and a
 * storage listener.
 */
#include "support/TestMain.h"

#include "support/DicomPeers.h"
#include "support/DicomFixtures.h"
#include "support/MixedStudy.h"
#include "PacsTestSupport.h"

#include "dicom/DicomFile.h"
#include "pacs/PacsClient.h"
#include "pacs/PacsRetrieveWorker.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads the syntax from the meta header, which names the encoding the data set was written in;
// without that element the result is an empty text.
QString metaSyntax(DcmFileFormat& file)
{
    OFString uid;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
    return QString::fromLatin1(uid.c_str());
}

// The first element (tag) where two data sets differ, or an empty text when every element of
// both is equal, value for value (pixel data fragments included). Data Set Trailing Padding has
// no meaning and senders drop it: it is left out.
QString firstDifference(DcmDataset& a, DcmDataset& b)
{
    // remove() only detaches the element and hands it over, so it has to be deleted here; when
    // there is none it returns null, and deleting null does nothing. Both data sets are changed by
    // the comparison.
    delete a.remove(DCM_DataSetTrailingPadding);
    delete b.remove(DCM_DataSetTrailingPadding);
    unsigned long i = 0, j = 0;
    // Runs until both sides are used up, so extra elements at the end of the longer data set are
    // found too.
    while (i < a.card() || j < b.card()) {
        DcmElement* x = i < a.card() ? a.getElement(i) : nullptr;
        DcmElement* y = j < b.card() ? b.getElement(j) : nullptr;
        if (!x || !y || x->getTag() != y->getTag()) {
            // A data set keeps its elements in ascending tag order, so of two unequal tags the
            // smaller one is missing on the other side. With (0008,0018) in ours against
            // (0008,0016) in theirs, the answer is "only theirs (0008,0016)".
            const bool ourExtra = x && (!y || x->getTag() < y->getTag());
            return QStringLiteral("%1 %2").arg(ourExtra ? QStringLiteral("only ours") : QStringLiteral("only theirs"),
                                               QString::fromLatin1((ourExtra ? x : y)->getTag().toString().c_str()));
        }
        // The tags agree here, so a difference lies in the content and the tag alone is reported.
        if (x->compare(*y) != 0)
            return QString::fromLatin1(x->getTag().toString().c_str());
        ++i;
        ++j;
    }
    return QString();
}

} // namespace

// The archive's study of every kind (enhanced images, radiographs, RT, SR, KOS, GSPS, JPEG,
// JPEG-LS, RLE and JPEG 2000 images) held by Orthanc, retrieved by C-MOVE through the storage
// listener and by C-GET: every instance arrives in the syntax Orthanc stores it in, equal to
// Orthanc's copy element by element.
class MixedRetrievalTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    testsupport::OrthancPeer m_orthanc;
    pacs::Config m_config;
    pacs::ServerEntry m_server;
    // Picked once and used three ways: Orthanc is told at start to send to it, the config carries
    // it, and each listener run is opened on it. These must stay equal, or C-MOVE has nowhere to
    // deliver.
    quint16 m_listenerPort = 0;
    fixtures::MixedStudy m_study;
    QMap<QString, QString> m_orthancIds; // SOP Instance UID -> Orthanc's instance id

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        fixtures::MixedStudyOptions options;
        options.realEnhancedMr = true;
        m_study = fixtures::writeMixedStudy(m_tmp.filePath(QStringLiteral("study")), options);
        QVERIFY2(m_study.ok(), qPrintable(m_study.error));

        // The port must be known before Orthanc starts, because the peer list passed to start()
        // already contains it.
        m_listenerPort = testsupport::freeLoopbackPort();
        m_config.localAeTitle = QStringLiteral("QWMIXED");
        m_config.localPort = m_listenerPort;
        QString error;
        QVERIFY2(m_orthanc.start({{QStringLiteral("qw"), m_config.localAeTitle, m_listenerPort}}, &error),
                 qPrintable(error));
        m_server = {QStringLiteral("127.0.0.1"), m_orthanc.dicomPort(), m_orthanc.aeTitle(), {}, 0};

        // Through the REST interface, which keeps the bytes as they are; each one must be taken.
        for (const fixtures::MixedEntry& e : std::as_const(m_study.entries)) {
            QFile f(e.path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const testsupport::HttpReply reply = m_orthanc.http("POST", QStringLiteral("/instances"), f.readAll());
            const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
            // Status 200 is not enough: Orthanc also gives it for an instance it already holds,
            // with "AlreadyStored" in place of "Success". Two study files sharing a SOP Instance
            // UID would therefore stop here.
            QVERIFY2(reply.status == 200 && answer.value(QStringLiteral("Status")).toString() == QLatin1String("Success"),
                     qPrintable(e.label + QLatin1Char(' ') + QString::fromUtf8(reply.body)));
            // Orthanc's REST paths take its own id, not the SOP Instance UID, so the id is kept
            // for downloading the copy later.
            m_orthancIds.insert(e.sopInstanceUid, answer.value(QStringLiteral("ID")).toString());
        }
    }

    void everyInstanceArrivesAsStored_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("C-MOVE") << 0;
        QTest::newRow("C-GET") << 1;
    }

    void everyInstanceArrivesAsStored()
    {
        QFETCH(int, mode);
        // Each mode has its own folder, so files left by the C-MOVE row can't be counted as
        // received by C-GET.
        const QString out = m_tmp.filePath(QStringLiteral("received-%1").arg(mode));
        QString error;
        QStringList files;
        if (mode == 0) {
            pacstest::ListenerRun run(m_listenerPort, m_config.localAeTitle, out, m_study.studyUid);
            // The listener must be accepting connections before the move is requested, since
            // Orthanc opens its own association back to it.
            QVERIFY2(run.listener->waitUntilListening(10000, &error), qPrintable(error));
            QVERIFY2(pacs::PacsClient::moveStudy(m_server, m_config, m_study.studyUid, &error), qPrintable(error));
            // The run is finished before its list of files is read; only then does the test rely
            // on that list.
            QVERIFY(run.finish());
            files = run.receivedFiles();
        } else {
            int count = 0;
            QVERIFY2(pacs::PacsClient::getStudy(m_server, m_config, m_study.studyUid, out, &count, &error,
                                                [&files](const QString& p) { files << p; }),
                     qPrintable(error));
            // The count returned and the number of calls to the file callback must agree.
            QCOMPARE(count, int(files.size()));
        }
        // Together with the lookup and the set of seen UIDs below, this proves that each instance
        // arrived exactly once: as many files as entries, every UID known, none repeated.
        QCOMPARE(files.size(), m_study.entries.size());

        QSet<QString> seen;
        for (const QString& path : std::as_const(files)) {
            DcmFileFormat ours;
            QVERIFY2(ours.loadFile(path.toLocal8Bit().constData()).good(), qPrintable(path));
            OFString uid;
            ours.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
            const QString sop = QString::fromLatin1(uid.c_str());
            // Stays null when no entry has the received UID, so an instance foreign to the study
            // fails the check after the loop.
            const fixtures::MixedEntry* entry = nullptr;
            for (const fixtures::MixedEntry& e : std::as_const(m_study.entries))
                entry = e.sopInstanceUid == sop ? &e : entry;
            QVERIFY2(entry, qPrintable(sop));
            seen << sop;
            QCOMPARE(metaSyntax(ours), entry->transferSyntaxUid);

            const testsupport::HttpReply copy =
                m_orthanc.http("GET", QStringLiteral("/instances/%1/file").arg(m_orthancIds.value(sop)));
            QCOMPARE(copy.status, 200);
            const QString copyPath = m_tmp.filePath(QStringLiteral("orthanc-copy.dcm"));
            QFile f(copyPath);
            // The same file is reused for every instance. Truncating it keeps the tail of a longer
            // earlier copy from staying behind a shorter one.
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(copy.body);
            // Closing flushes the buffered bytes; DCMTK opens the file by name and would otherwise
            // read an incomplete copy.
            f.close();
            DcmFileFormat theirs;
            QVERIFY(theirs.loadFile(copyPath.toLocal8Bit().constData()).good());
            QCOMPARE(metaSyntax(theirs), entry->transferSyntaxUid);
            // DCMTK can leave large values in the file until they are needed, so both sides are
            // loaded in full before they are compared.
            ours.loadAllDataIntoMemory();
            theirs.loadAllDataIntoMemory();
            const QString diff = firstDifference(*ours.getDataset(), *theirs.getDataset());
            QVERIFY2(diff.isEmpty(), qPrintable(entry->label + QStringLiteral(": differs at ") + diff));
        }
        QCOMPARE(seen.size(), m_study.entries.size());

        // The CT dose page reads the retrieved report's total.
        for (const QString& path : std::as_const(files)) {
            if (pacstest::sopInstanceUidOf(path) == m_study.find(QStringLiteral("dose-sr"))->sopInstanceUid) {
                // Despite its name, the call returns the dose total itself, and no value when
                // there is none to give. The checks above have already shown that every entry of
                // the study arrived.
                const std::optional<double> dlp = dicom::DicomFile::isDoseReport(path);
                QVERIFY(dlp.has_value());
                QCOMPARE(*dlp, 1234.5);
            }
        }
    }

    // A private storage class no list holds: the retrieve asks the node for the study's classes
    // and the listener takes the class it names.
    void privateClassNamedByTheNodeArrives()
    {
        const QString path = m_tmp.filePath(QStringLiteral("private.dcm"));
        // A study of its own, so the retrieve below can expect exactly one file.
        const QString study = fixtures::newUid();
        const char* const privateClass = "1.2.826.0.1.3680043.9.7433.1.1";
        {
            DcmFileFormat file;
            QVERIFY(file.loadFile(m_study.find(QStringLiteral("ct"))->path.toLocal8Bit().constData()).good());
            file.loadAllDataIntoMemory();
            DcmDataset* ds = file.getDataset();
            ds->putAndInsertString(DCM_SOPClassUID, privateClass);
            ds->putAndInsertString(DCM_SOPInstanceUID, fixtures::newUid().toLatin1().constData());
            ds->putAndInsertString(DCM_StudyInstanceUID, study.toLatin1().constData());
            // EWM_updateMeta rewrites the SOP class and instance UIDs in the meta header from the
            // changed data set; otherwise the header would still name the CT it was copied from.
            QVERIFY(file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit, EET_UndefinedLength,
                                  EGL_recalcGL, EPD_noChange, 0, 0, EWM_updateMeta)
                        .good());
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(m_orthanc.http("POST", QStringLiteral("/instances"), f.readAll()).status, 200);

        const QString out = m_tmp.filePath(QStringLiteral("private-received"));
        pacstest::ListenerRun run(m_listenerPort, m_config.localAeTitle, out, study);
        pacs::PacsRetrieveWorker worker(m_server, m_config, study, out, {});
        worker.setStorageListener(run.listener);
        // Starts false, so a run that ends without emitting finished fails the test as well.
        bool ok = false;
        QString error;
        connect(&worker, &pacs::PacsRetrieveWorker::finished, this, [&](bool done, const QString& why) {
            ok = done;
            error = why;
        });
        // Called directly rather than on another thread, so a finished signal emitted inside it
        // reaches the lambda at once, and ok and error are set before they are checked.
        worker.run();
        QVERIFY2(ok, qPrintable(error));
        QVERIFY(run.finish());
        QCOMPARE(run.receivedFiles().size(), 1);
        DcmFileFormat received;
        QVERIFY(received.loadFile(run.receivedFiles().first().toLocal8Bit().constData()).good());
        OFString sopClass;
        received.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass);
        // The private class must come back unchanged, not replaced by a standard one.
        QCOMPARE(QString::fromLatin1(sopClass.c_str()), QString::fromLatin1(privateClass));
    }

    // Qt Test calls this after the last test, even when one has failed, so the server is stopped
    // in either case.
    void cleanupTestCase() { m_orthanc.stop(); }
};

QW_TEST_CLASS(MixedRetrievalTest)
#include "tst_mixed_retrieval.moc"
