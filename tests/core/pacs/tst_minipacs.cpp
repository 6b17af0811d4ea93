/*
 * Exercises the mini PACS from the outside: DCMTK tools, raw sockets and hand-built data sets talk
 * to a running service, and the tests compare the replies with the files on disk, the archive
 * count and the log. The network tests each start a service in a folder of their own and wait
 * until it serves before a peer connects. The list of configured nodes is shared state, so it is
 * emptied before every test and filled again by the tests that need a known caller or destination.
 * In the longest test the order matters, because queries, moves and gets all rest on the seven
 * files stored at its start. The matching rules are checked directly, without a service.
 */
#include "support/TestMain.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/FileSizeLimit.h"
#include "MiniPacsTestServer.h"
#include "PacsTestSupport.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "pacs/MiniPacs.h"
#include "pacs/pacs.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

using testsupport::runDcmtkTool;

using namespace minipacstest;

class MiniPacsTest : public QObject {
    Q_OBJECT

private:
    // One temporary folder serves the whole class and is removed with it. Tests take separate
    // subfolders through dir(), so that one test's archive and files never enter another's counts.
    QTemporaryDir m_tmp;
    QString dir(const QString& name) { return m_tmp.filePath(name); }

    // Three studies: two of patient DOE^JOHN, P1 (CT, and MR+SR) and a Cyrillic name in ISO_IR 144.
    struct Archive {
        // The UIDs are known only after the files are written, so they are returned for building
        // queries and expected answers. The SR series has no field: it lies in mrStudy and is
        // reached only through its study or patient.
        QString ctStudy, mrStudy, ruStudy, ctSeries, mrSeries;
    };
    // Writes seven files in four subfolders: three CT, two MR and one SR for patient P1, and one
    // CT with the Cyrillic name for P2. The counts in storeFindAndMove (7 in all, 6 for P1, 3 for
    // each of P1's studies) follow from these slice numbers, so a change here has to be carried
    // over there.
    Archive writeArchiveSource(const QString& folder)
    {
        Archive a;
        fixtures::SeriesPlan ct;
        ct.patientName = QStringLiteral("DOE^JOHN");
        ct.patientId = QStringLiteral("P1");
        ct.studyDate = QStringLiteral("20240115");
        ct.slices = 3;
        const auto ctWritten = fixtures::writeSeries(folder + QStringLiteral("/ct"), ct);
        a.ctStudy = ctWritten.studyUid;
        a.ctSeries = ctWritten.seriesUid;

        // Copying the CT plan keeps the patient the same. The cleared UIDs leave the choice to
        // writeSeries, which returns what it used; with the CT study UID kept, both series would
        // fall into one study.
        fixtures::SeriesPlan mr = ct;
        mr.studyUid.clear();
        mr.seriesUid.clear();
        mr.frameOfReferenceUid.clear();
        mr.modality = QStringLiteral("MR");
        mr.studyDate = QStringLiteral("20240301");
        mr.slices = 2;
        const auto mrWritten = fixtures::writeSeries(folder + QStringLiteral("/mr"), mr);
        a.mrStudy = mrWritten.studyUid;
        a.mrSeries = mrWritten.seriesUid;
        fixtures::SeriesPlan sr = mr;
        // The SR takes the study UID the MR files were given but gets a series of its own. That
        // makes one study with two modalities, which the "MR\SR" answer and the three-file study
        // move depend on.
        sr.studyUid = mrWritten.studyUid;
        sr.seriesUid.clear();
        sr.modality = QStringLiteral("SR");
        sr.seriesNumber = 2;
        sr.slices = 1;
        fixtures::writeSeries(folder + QStringLiteral("/sr"), sr);

        fixtures::SeriesPlan ru = ct;
        ru.studyUid.clear();
        ru.seriesUid.clear();
        ru.frameOfReferenceUid.clear();
        ru.patientId = QStringLiteral("P2");
        // The study has no date on purpose. It must stay out of both open date ranges, including
        // "-20240115", where an empty date that sorts before every real one would slip in.
        ru.studyDate = QString();
        ru.slices = 1;
        ru.customize = [](DcmDataset& ds, int) {
            // The declared character set and the bytes of the name have to agree. The name is
            // therefore put in as raw ISO 8859-5 bytes, next to a character set element that says
            // so.
            ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 144");
            fixtures::putRawString(ds, 0x0010, 0x0010, toIso8859_5(QStringLiteral("ИВАНОВ^ИВАН")));
        };
        a.ruStudy = fixtures::writeSeries(folder + QStringLiteral("/ru"), ru).studyUid;
        return a;
    }

private slots:
    void initTestCase() { QVERIFY(m_tmp.isValid()); }

    // Qt Test runs this before each test function. storeFindAndMove relies on the empty list: its
    // first query must come from a caller the service does not know.
    void init() { configureNodes({}); }

    // Runs one archive through its whole life: store, refused query, query, move and get. The
    // steps share the server and its files, and the node list is replaced along the way, so a step
    // moved elsewhere may meet other nodes than it expects.
    void storeFindAndMove()
    {
        const QString work = dir(QStringLiteral("main"));
        const Archive a = writeArchiveSource(work + QStringLiteral("/src"));
        Server server(work);
        QVERIFY(waitUntilServing(server));

        // C-STORE: every file lands under root/<study>/<sop>.dcm and in the archive.
        QString output;
        QVERIFY2(storeFolder(server, work + QStringLiteral("/src"), &output), qPrintable(output));
        // Waiting is needed because the service reports a stored file on its own side, which need
        // not have happened when the sending tool exits. Seven is 3 CT + 2 MR + 1 SR + 1 Cyrillic.
        QVERIFY(server.waitForStored(7));
        for (const QString& path : server.stored()) {
            QVERIFY(path.startsWith(server.root + QLatin1Char('/')));
            const auto summary = dicom::DicomFile::readSummary(path);
            QVERIFY(summary.has_value());
            // The expected path is rebuilt from the UIDs read out of the stored file itself, so a
            // file under the wrong study or instance name fails here even if the number of files
            // is right.
            QCOMPARE(path, QStringLiteral("%1/%2/%3.dcm").arg(server.root, summary->studyInstanceUid, summary->sopInstanceUid));
        }
        QCOMPARE(server.instancesInArchive(), 7);

        // Query and retrieve need a configured node: calling AE title and host.
        const QString work2 = work + QStringLiteral("/q");
        // No node is configured yet, so the answer must be empty and carry DIMSE status 0x0124,
        // not authorized. An empty list alone would look the same as a query that found nothing.
        QVERIFY(find(server, {QStringLiteral("PatientName=*"), QStringLiteral("StudyInstanceUID")}, work2, &output).isEmpty());
        QVERIFY2(output.contains(QStringLiteral("Status: 0x124")), qPrintable(output));
        QVERIFY(server.waitForLog(QStringLiteral("узел не добавлен")));
        // Two near misses: OTHER has another title than the caller, and VIEWER has the right title
        // but a foreign address. Neither may let the query through, so title and host have to
        // match in the same entry.
        configureNodes({node(QStringLiteral("OTHER"), 1), node(QStringLiteral("VIEWER"), 1, QStringLiteral("10.9.9.9"))});
        QVERIFY(find(server, {QStringLiteral("PatientName=*")}, work2).isEmpty()); // right AE, wrong host

        testsupport::StoreScpPeer dest;
        const QString destDir = work + QStringLiteral("/dest");
        QDir().mkpath(destDir);
        QString error;
        QVERIFY2(dest.start(destDir, QStringLiteral("DEST"), &error), qPrintable(error));
        // The destination is entered as " dest " while the moves ask for DEST, so the lookup has
        // to ignore case and outer spaces. VIEWER's port 1 does not matter here, because nothing
        // is sent to VIEWER on a connection of its own.
        configureNodes({node(QStringLiteral("VIEWER"), 1), node(QStringLiteral(" dest "), dest.port())});

        // C-FIND at each level, compared with what was stored.
        struct Case {
            // One query and its outcome: keys in the tool's name=value form, the tag read from
            // each answer, and the values expected there. The expected list is sorted before the
            // comparison, so a case may give it in any order.
            const char* name;
            QStringList keys;
            DcmTagKey compared;
            QStringList expected;
        };
        // The dates show how the ranges work: "20240201-" takes the MR study of 20240301 and
        // leaves out the CT study of 20240115, while "-20240115" includes its own end date.
        // "XA\mr" needs only one of its values to match, in either case. "M?" picks MR and not SR.
        // A series query with "*" for the study names no study and gets no answers.
        const QList<Case> cases = {
            {"study by name wildcard", {QStringLiteral("PatientName=doe*"), QStringLiteral("StudyInstanceUID")},
             DCM_StudyInstanceUID, {a.ctStudy, a.mrStudy}},
            {"exact name ignores case", {QStringLiteral("PatientName=doe^john"), QStringLiteral("StudyInstanceUID")},
             DCM_StudyInstanceUID, {a.ctStudy, a.mrStudy}},
            {"no wildcard, no partial match", {QStringLiteral("PatientName=DOE"), QStringLiteral("StudyInstanceUID")},
             DCM_StudyInstanceUID, {}},
            {"date from", {QStringLiteral("StudyDate=20240201-"), QStringLiteral("StudyInstanceUID")},
             DCM_StudyInstanceUID, {a.mrStudy}},
            {"date up to", {QStringLiteral("StudyDate=-20240115"), QStringLiteral("StudyInstanceUID")},
             DCM_StudyInstanceUID, {a.ctStudy}},
            {"modalities", {QStringLiteral("ModalitiesInStudy=XA\\mr"), QStringLiteral("StudyInstanceUID")},
             DCM_StudyInstanceUID, {a.mrStudy}},
            {"modalities of a study", {QStringLiteral("StudyInstanceUID=") + a.mrStudy, QStringLiteral("ModalitiesInStudy")},
             DCM_ModalitiesInStudy, {QStringLiteral("MR\\SR")}},
            {"patient level", {QStringLiteral("QueryRetrieveLevel=PATIENT"), QStringLiteral("PatientID=P1"),
                               QStringLiteral("NumberOfPatientRelatedStudies")},
             DCM_NumberOfPatientRelatedStudies, {QStringLiteral("2")}},
            {"series level", {QStringLiteral("QueryRetrieveLevel=SERIES"), QStringLiteral("StudyInstanceUID=") + a.mrStudy,
                              QStringLiteral("Modality=M?"), QStringLiteral("SeriesInstanceUID")},
             DCM_SeriesInstanceUID, {a.mrSeries}},
            {"series without study", {QStringLiteral("QueryRetrieveLevel=SERIES"), QStringLiteral("StudyInstanceUID=*"),
                                      QStringLiteral("SeriesInstanceUID")},
             DCM_SeriesInstanceUID, {}},
        };
        for (const Case& c : cases) {
            QStringList keys = c.keys;
            // Cases that name no level are asked at STUDY level. Without this line they would be
            // refused, as the query without a level further down shows.
            if (keys.filter(QStringLiteral("QueryRetrieveLevel")).isEmpty())
                keys.prepend(QStringLiteral("QueryRetrieveLevel=STUDY"));
            QStringList expected = c.expected;
            expected.sort();
            const QStringList got = values(find(server, keys, work2, &output), c.compared);
            QVERIFY2(got == expected, qPrintable(QStringLiteral("%1: %2 / %3\n%4").arg(QLatin1String(c.name), got.join(QLatin1Char(',')), expected.join(QLatin1Char(',')), server.log().join(QLatin1Char('\n')))));
            // Two cases expect no answers, and a failed query gives none either. Checking the
            // tool's output keeps a failure from passing as an empty result.
            QVERIFY2(!output.contains(QStringLiteral("Failed")), c.name);
        }
        // An answer holds the keys asked for, the character set, the level and the unique key.
        const auto only = find(server, {QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("PatientName=DOE^JOHN")}, work2);
        QStringList bothStudies{a.ctStudy, a.mrStudy};
        bothStudies.sort();
        QCOMPARE(values(only, DCM_StudyInstanceUID), bothStudies);
        QCOMPARE(only.size(), 2);
        // The four elements are PatientName, which was asked for, and SpecificCharacterSet,
        // QueryRetrieveLevel and StudyInstanceUID, which the service adds by itself. An extra or
        // missing element changes the number.
        for (const auto& answer : only)
            QCOMPARE(answer->getDataset()->card(), 4ul);
        // A query without a level is refused.
        QVERIFY(find(server, {QStringLiteral("PatientName=*")}, work2, &output).isEmpty());
        QVERIFY2(output.contains(QStringLiteral("Failed: UnableToProcess")), qPrintable(output));
        QVERIFY(server.waitForLog(QStringLiteral("уровень «» не поддерживается")));

        // A Cyrillic query in ISO_IR 144 finds the Cyrillic name; the answer is in UTF-8.
        {
            // The query goes through a file because the name key has to reach the service as ISO
            // 8859-5 bytes under a matching character set. find() then gets an empty key list and
            // the path of this file.
            DcmFileFormat query;
            DcmDataset& ds = *query.getDataset();
            ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 144");
            ds.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
            fixtures::putRawString(ds, 0x0010, 0x0010, toIso8859_5(QStringLiteral("иванов*")));
            // An empty element matches every study and asks for the value to be returned, which is
            // how the answer comes to be compared with ruStudy.
            ds.insertEmptyElement(DCM_StudyInstanceUID);
            const QString queryPath = work + QStringLiteral("/ru-query.dcm");
            QVERIFY(query.saveFile(queryPath.toUtf8().constData(), EXS_LittleEndianExplicit).good());
            const auto answers = find(server, {}, work2, &output, queryPath);
            QCOMPARE(answers.size(), 1);
            QCOMPARE(value(answers[0], DCM_StudyInstanceUID), a.ruStudy);
            QCOMPARE(value(answers[0], DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
            QCOMPARE(value(answers[0], DCM_PatientName), QStringLiteral("ИВАНОВ^ИВАН"));
        }

        // C-MOVE of a study, then of one series, to the configured node: counts and files equal.
        auto move = [&](const QStringList& keys, const QString& destination, QString* out) {
            // The Study Root model has no PATIENT level, so such a request goes out with -P for
            // Patient Root and the others with -S. The result tells whether the tool succeeded;
            // the callers that expect a refusal or partial failure ignore it and read the status
            // from the output.
            QStringList args = server.peerArgs();
            const bool patientLevel = keys.contains(QStringLiteral("QueryRetrieveLevel=PATIENT"));
            args << QStringLiteral("-d") << (patientLevel ? QStringLiteral("-P") : QStringLiteral("-S"))
                 << QStringLiteral("-aem") << destination;
            for (const QString& key : keys)
                args << QStringLiteral("-k") << key;
            return runDcmtkTool(QStringLiteral("movescu"), args, out, 60000);
        };
        QVERIFY2(move({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=") + a.mrStudy},
                      QStringLiteral("DEST"), &output),
                 qPrintable(output));
        // Three is the two MR slices plus the SR file, so a move at study level has to cover every
        // series of the study.
        QCOMPARE(lastField(output, QStringLiteral("Completed Suboperations")), 3); // completed
        QCOMPARE(lastField(output, QStringLiteral("Failed Suboperations")), 0); // failed
        QCOMPARE(filesUnder(destDir).size(), 3);
        QVERIFY2(move({QStringLiteral("QueryRetrieveLevel=SERIES"), QStringLiteral("StudyInstanceUID=") + a.ctStudy,
                       QStringLiteral("SeriesInstanceUID=") + a.ctSeries},
                      QStringLiteral("DEST"), &output),
                 qPrintable(output));
        // The sub-operation counts start anew with each request, while the folder keeps the first
        // move's files: this move reports 3, and the folder then holds 3 + 3 = 6.
        QCOMPARE(lastField(output, QStringLiteral("Completed Suboperations")), 3);
        QCOMPARE(filesUnder(destDir).size(), 6);
        QVERIFY(server.waitForLog(QStringLiteral("C-MOVE выполнен: отправлено 3 файлов на DEST")));

        // A destination that takes only CT images: the two MR files are counted as failed, not completed.
        testsupport::StoreScpPeer ctOnly;
        const QString ctOnlyDir = work + QStringLiteral("/ctonly");
        QDir().mkpath(ctOnlyDir);
        QVERIFY2(ctOnly.start(ctOnlyDir, QStringLiteral("CTONLY"), &error, true), qPrintable(error));
        configureNodes({node(QStringLiteral("VIEWER"), 1), node(QStringLiteral("CTONLY"), ctOnly.port())});
        // Patient P1 has six instances in two studies. The two MR slices are refused by this
        // destination, and the three CT slices and the file with modality SR are taken, which
        // gives 4 completed and 2 failed.
        move({QStringLiteral("QueryRetrieveLevel=PATIENT"), QStringLiteral("PatientID=P1")}, QStringLiteral("CTONLY"), &output);
        // 0xB000 is the warning status for a retrieve that ended with some sub-operations failed.
        // Neither plain success nor complete failure would describe 4 out of 6.
        QCOMPARE(lastField(output, QStringLiteral("DIMSE Status")), 0xB000);
        QCOMPARE(lastField(output, QStringLiteral("Completed Suboperations")), 4);
        QCOMPARE(lastField(output, QStringLiteral("Failed Suboperations")), 2);
        QCOMPARE(filesUnder(ctOnlyDir).size(), 4);

        // Unknown destination.
        move({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=") + a.ctStudy},
             QStringLiteral("NOWHERE"), &output);
        // 0xA801 is the standard status for an unknown move destination. The only nodes at this
        // point are VIEWER and CTONLY, and the study itself exists, so the title is the one cause
        // left.
        QCOMPARE(lastField(output, QStringLiteral("DIMSE Status")), 0xA801);
        QVERIFY(server.waitForLog(QStringLiteral("получатель «NOWHERE» неизвестен")));
        // C-GET answers on the requester's own association.
        QVERIFY2(runDcmtkTool(QStringLiteral("getscu"),
                              server.peerArgs() << QStringLiteral("-S") << QStringLiteral("-k")
                                                << QStringLiteral("QueryRetrieveLevel=STUDY") << QStringLiteral("-k")
                                                << QStringLiteral("StudyInstanceUID=") + a.ctStudy << QStringLiteral("-od")
                                                << work2,
                              &output, 30000),
                 qPrintable(output));
        // The same folder was handed to the earlier queries as their working folder, so only names
        // that begin with CT are counted: the three slices of the CT study.
        QCOMPARE(filesUnder(work2).filter(QRegularExpression(QStringLiteral("/CT"))).size(), 3);
        // And in the Patient Root model, the patient's every instance.
        const QString work3 = work + QStringLiteral("/patient-get");
        QDir().mkpath(work3);
        QVERIFY2(runDcmtkTool(QStringLiteral("getscu"),
                              server.peerArgs() << QStringLiteral("-P") << QStringLiteral("-k")
                                                << QStringLiteral("QueryRetrieveLevel=PATIENT") << QStringLiteral("-k")
                                                << QStringLiteral("PatientID=P1") << QStringLiteral("-od") << work3,
                              &output, 30000),
                 qPrintable(output));
        // A fresh folder needs no filter. Six is 3 CT + 2 MR + 1 SR; the Cyrillic file belongs to
        // P2 and must not come along.
        QCOMPARE(filesUnder(work3).size(), 6);
    }

    // All the bad input goes to one service instance, and every later step needs it still working.
    // The echo near the end is the final proof before the service is stopped.
    void refusalsAndBadInputKeepTheServiceRunning()
    {
        const QString work = dir(QStringLiteral("bad"));
        Server server(work);
        QVERIFY(waitUntilServing(server));

        // A wrong called AE title is refused and logged.
        QVERIFY(!echo(server, QStringLiteral("SOMEONE")));
        QVERIFY(server.waitForLog(QStringLiteral("вызван AE «SOMEONE»")));

        // Garbage bytes on the port.
        {
            // 0x5A is not a PDU type of the DICOM upper layer, so these bytes cannot begin an
            // association. The results of the last two waits are not checked: whether the peer
            // closes quickly is not the point, only that the service answers afterwards.
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), server.port);
            QVERIFY(socket.waitForConnected(5000));
            socket.write(QByteArray(4096, '\x5a'));
            socket.waitForBytesWritten(5000);
            socket.waitForDisconnected(5000);
        }

        // Study and SOP Instance UIDs that try to leave the root, and a non-image object.
        const QString src = work + QStringLiteral("/src");
        // The first image gets relative paths as both study and instance UID, the second keeps its
        // study and gets an absolute path as instance UID. The option -nb stops dcmodify from
        // leaving backup copies in the folder that is about to be sent and counted.
        fixtures::SeriesPlan plan;
        plan.slices = 2;
        const auto written = fixtures::writeSeries(src, plan);
        QString output;
        QVERIFY2(runDcmtkTool(QStringLiteral("dcmodify"),
                              {QStringLiteral("-nb"), QStringLiteral("-m"), QStringLiteral("StudyInstanceUID=../../x"),
                               QStringLiteral("-m"), QStringLiteral("SOPInstanceUID=../../../y"), written.files[0]},
                              &output),
                 qPrintable(output));
        QVERIFY2(runDcmtkTool(QStringLiteral("dcmodify"),
                              {QStringLiteral("-nb"), QStringLiteral("-m"), QStringLiteral("SOPInstanceUID=/tmp/z"),
                               written.files[1]},
                              &output),
                 qPrintable(output));
        // The dose report is the third object, and the one without pixels. It must be stored like
        // the images, which is why the counts below are three.
        fixtures::writeDoseReport(QDir(src).filePath(QStringLiteral("report.dcm")), 3, QByteArray("12.5"));
        QVERIFY2(storeFolder(server, src, &output), qPrintable(output));
        QVERIFY(server.waitForStored(3));
        // One line for the association, with its count.
        QVERIFY2(server.waitForLog(QStringLiteral("Принято снимков от ")), qPrintable(server.log().join(QLatin1Char('\n'))));
        // The wait only shows that a line exists. The count shows that the three files were summed
        // up in one line, and the ending ": 3" that the sum is right.
        QCOMPARE(server.log().filter(QStringLiteral("Принято снимков от ")).size(), 1);
        QVERIFY(server.log().filter(QStringLiteral("Принято снимков от ")).constFirst().endsWith(QStringLiteral(": 3")));
        for (const QString& path : server.stored())
            QVERIFY2(path.startsWith(server.root + QLatin1Char('/')) && !path.contains(QStringLiteral("..")), qPrintable(path));
        // These look on the disk itself for names the edited UIDs ask for, besides checking the
        // paths the service reports. For the instance UID "/tmp/z", a path taken over unchanged
        // would end up as /tmp/z.dcm.
        QVERIFY(!QFileInfo::exists(work + QStringLiteral("/x")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/z.dcm")));
        // Sending the same objects again keeps one file per instance.
        QVERIFY2(storeFolder(server, src, &output), qPrintable(output));
        // After the second sending the same path may be in the list twice, so distinct paths are
        // counted. Three distinct paths and three files mean that an odd UID is given the same
        // file name each time it arrives.
        const QStringList all = server.stored();
        QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), 3);
        QCOMPARE(filesUnder(server.root).size(), 3);

        QVERIFY(echo(server));
        // The service has to be stopped before the log is read, as its closing message must be the
        // very last line.
        server.stop();
        QVERIFY(server.log().constLast().contains(QStringLiteral("Мини-PACS остановлен")));
    }

    // Three kinds of trouble hit one service in turn. The nested data set comes before any good
    // image, because its check needs an empty root; the large image is refused first and accepted
    // later, once the size limit is gone.
    void slowPeersHostileDataAndAFullDisk()
    {
        const QString work = dir(QStringLiteral("hostile"));
        Server server(work);
        QVERIFY(waitUntilServing(server));

        // A peer that sends the start of an association request and goes silent holds only its
        // own connection: others are served meanwhile, well within the 30 s read limit.
        QTcpSocket stalled;
        // The socket lives until the end of the function, so this side does not close it and the
        // later steps run with the silent peer still around.
        stalled.connectToHost(QStringLiteral("127.0.0.1"), server.port);
        QVERIFY(stalled.waitForConnected(5000));
        // Ten bytes of an A-ASSOCIATE-RQ: type 01, a reserved byte, the length 000000C8 = 200,
        // then the protocol version and two more bytes. Only 4 of the promised 200 bytes arrive,
        // so a reader has to wait for the other 196.
        stalled.write(QByteArray::fromHex("01000000" "00C8" "0001" "0000"));
        QVERIFY(stalled.waitForBytesWritten(5000));
        // The tool is given 10 s, well under the read limit of 30 s. A service that handled
        // connections one after another would still be waiting for the silent peer by then.
        QVERIFY(runDcmtkTool(QStringLiteral("echoscu"), server.peerArgs(), nullptr, 10000));

        // A data set nested fifty thousand deep is refused by the structure guard; nothing is kept.
        {
            pacstest::RawStoreClient client;
            QVERIFY(client.open(server.port, kAe.toLatin1().constData()));
            // The sending itself must succeed. The refusal has to come as a regular response with
            // a status, not as a broken connection, and the release after it needs the association
            // still alive.
            QVERIFY(client.sendRawDataset(pacstest::deeplyNestedDataset()).good());
            QCOMPARE(client.storeResponseStatus(), int(STATUS_STORE_Error_CannotUnderstand));
            client.release();
        }
        QVERIFY(server.waitForLog(QStringLiteral("Вложенность")));
        QCOMPARE(filesUnder(server.root).size(), 0);

        // A full disk: the small images before and after the large one are stored, the large one
        // is refused with a failure status on the same association, and the service goes on.
        fixtures::SeriesPlan small;
        small.slices = 2;
        const auto smallSeries = fixtures::writeSeries(work + QStringLiteral("/src/small"), small);
        // 512 x 512 is 262144 pixels. Even at one byte each they fill the limit of 256 x 1024 =
        // 262144 bytes set below, and the header takes the file past it.
        fixtures::SeriesPlan large;
        large.rows = 512;
        large.columns = 512;
        large.slices = 1;
        const auto largeSeries = fixtures::writeSeries(work + QStringLiteral("/src/large"), large);
        QString output;
        {
            // The limit stands in for a full disk and lasts as long as this object. The source
            // images are written before it, since the large one is itself bigger than the limit
            // allows.
            testsupport::FileSizeLimit full;
            QVERIFY(full.impose(256 * 1024));
            QStringList args = server.peerArgs();
            // The order small, large, small puts the failure in the middle of one association.
            // Without --no-halt storescu stops at the first refused file and the last image is
            // never sent; -v prints the responses that are checked below.
            args << QStringLiteral("-v") << QStringLiteral("--no-halt") << smallSeries.files[0] << largeSeries.files[0] << smallSeries.files[1];
            runDcmtkTool(QStringLiteral("storescu"), args, &output, 60000);
            // The wait stays inside the block so that the limit is still in force while the
            // service finishes its files.
            QVERIFY2(server.waitForStored(2), qPrintable(output + server.log().join(QLatin1Char('\n'))));
        }
        QVERIFY2(output.contains(QStringLiteral("Received Store Response (Refused: OutOfResources)")), qPrintable(output));
        QCOMPARE(output.count(QStringLiteral("Received Store Response (Success)")), 2);
        QVERIFY(server.waitForLog(QStringLiteral("Ошибка приёма снимка")));
        QCOMPARE(server.instancesInArchive(), 2);
        QStringList kept = filesUnder(server.root);
        QCOMPARE(kept.size(), 2); // no partial file left behind
        // The files on disk must be exactly those the service reported. A leftover of the refused
        // image would show up as an extra path, and a report without a file as a missing one.
        QStringList reported = server.stored();
        reported.sort();
        QCOMPARE(kept, reported);
        for (const QString& path : kept)
            QVERIFY(dicom::DicomFile::readSummary(path).has_value());

        // With room again the same image is taken.
        QVERIFY2(runDcmtkTool(QStringLiteral("storescu"), server.peerArgs() << largeSeries.files[0], &output, 60000),
                 qPrintable(output));
        // The count runs on from before: two small images and now the large one. It also shows
        // that the failed attempt left nothing behind that blocks the same instance.
        QVERIFY(server.waitForStored(3));
        QCOMPARE(server.instancesInArchive(), 3);
    }

    void busyPortIsReportedOnceAndAUnreadableArchiveStopsTheStart()
    {
        const QString work = dir(QStringLiteral("busy"));
        Server first(work);
        QVERIFY(waitUntilServing(first));
        {
            // Same port: one error line however long it stays busy.
            QDir().mkpath(work + QStringLiteral("/2"));
            // The second service has its own database and root and shares only the port with the
            // first, so a failure to start can have no other cause.
            pacs::MiniPacsOptions options{kAe, first.port, work + QStringLiteral("/2/index.sqlite3"), work + QStringLiteral("/2/r"), {}};
            // runMiniPacs does not return while the port is busy, so it runs on a thread and is
            // told to end through this flag, which both sides share.
            auto stop = std::make_shared<std::atomic_bool>(false);
            QStringList lines;
            QMutex mutex;
            std::thread t([&] {
                // The log callback runs on the other thread and appends under the mutex. The
                // lambdas hold references to locals of this block, so the thread has to be joined
                // before the block ends; after the join the lines can be read without the lock.
                pacs::runMiniPacs(
                    options, [&](const QString& l) { QMutexLocker lock(&mutex); lines << l; }, [](const QString&) {}, stop);
            });
            // The port stays taken for 4.5 s before the stop, which gives repeated error lines
            // time to appear. Exactly one is allowed, and it must name the port.
            QThread::msleep(4500);
            stop->store(true);
            t.join();
            QCOMPARE(lines.filter(QStringLiteral("Ошибка сервера")).size(), 1);
            QVERIFY(lines.filter(QStringLiteral("Ошибка сервера")).constFirst().contains(QString::number(first.port)));
        }
        QVERIFY(echo(first));

        // An archive that cannot be opened: one line, and the body ends on its own.
        QStringList lines;
        // A free port is chosen so that only the database can fail: its folder does not exist.
        pacs::MiniPacsOptions broken{kAe, testsupport::freeLoopbackPort(), work + QStringLiteral("/no/such/dir/index.sqlite3"),
                                     work + QStringLiteral("/r"), {}};
        // The call is made on the test's own thread with a flag that is never set. Getting past it
        // shows that the service gave up by itself; if it kept retrying, the test would hang here.
        pacs::runMiniPacs(broken, [&](const QString& l) { lines << l; }, [](const QString&) {},
                          std::make_shared<std::atomic_bool>(false));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].startsWith(QStringLiteral("Мини-PACS: не удалось открыть базу:")));
    }

    // Pins down the rules behind the queries and file names without any network, so a failure here
    // explains failures in the tests above.
    void matchingRules()
    {
        using namespace pacs::minipacs;
        QVERIFY(matchesWildcard(QStringLiteral("DOE^JOHN"), QStringLiteral("doe*")));
        QVERIFY(matchesWildcard(QStringLiteral("doe"), QStringLiteral("DOE")));
        QVERIFY(!matchesWildcard(QStringLiteral("DOE^JOHN"), QStringLiteral("DOE")));
        // An empty pattern matches everything, as a query key sent without a value must not narrow
        // the result.
        QVERIFY(matchesWildcard(QStringLiteral("anything"), QString()));
        // "?" stands for exactly one character: "1?" fits "12" but not "123", so the pattern has
        // to cover the whole value.
        QVERIFY(matchesWildcard(QStringLiteral("12"), QStringLiteral("1?")));
        QVERIFY(!matchesWildcard(QStringLiteral("123"), QStringLiteral("1?")));
        // A list holds exact values separated by backslashes, and one equal value is enough. "*"
        // has no special meaning in it, so "1.2*" does not match "1.2".
        QVERIFY(matchesList(QStringLiteral("1.2"), QStringLiteral("1.3\\1.2")));
        QVERIFY(!matchesList(QStringLiteral("1.2"), QStringLiteral("1.2*")));
        QVERIFY(isDicomUid(QStringLiteral("1.2.840.10008")));
        // Each entry breaks one rule for UIDs: characters other than digits and dots, an empty
        // part between dots, a dot at the start or end, or no text at all.
        for (const char* bad : {"../x", "1..2", ".1", "1.2.", "/tmp/z", ""})
            QVERIFY2(!isDicomUid(QString::fromLatin1(bad)), bad);
        // A malformed UID still has to become a usable file name: without a slash it stays a
        // single path component, and different UIDs must give different names or one instance
        // would overwrite another.
        QVERIFY(!nameForUid(QStringLiteral("../x")).contains(QLatin1Char('/')));
        QVERIFY(nameForUid(QStringLiteral("../x")) != nameForUid(QStringLiteral("../y")));
    }
};

QW_TEST_CLASS(MiniPacsTest)
#include "tst_minipacs.moc"
