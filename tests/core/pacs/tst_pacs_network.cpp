/*
 * Starts one DICOM node on loopback, loads it with three generated studies and then runs the
 * PacsClient calls and PacsRetrieveWorker against it. initTestCase must succeed first, because the
 * later slots compare their results with the UIDs and files it records in the members. C-MOVE
 * tests also start a ListenerRun on m_listenerPort, the port the node was given for this client,
 * so two such runs must not overlap. C-GET tests need no listener, and the send tests start their
 * own storage peer. A test that needs other settings changes a copy of m_server or m_config, and
 * output goes to folders named per test under m_tmp.
 */
#include "support/TestMain.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "PacsTestSupport.h"

#include "pacs/PacsClient.h"
#include "pacs/PacsRetrieveWorker.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using pacstest::ListenerRun;

// Echo, query, retrieve and send against a real Orthanc (and storescp as a send target).
class PacsNetworkTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Members are destroyed in reverse order, so the node goes away before the temporary directory
    // declared above it.
    testsupport::OrthancPeer m_orthanc;
    pacs::Config m_config;
    pacs::ServerEntry m_server;
    // Chosen before the node starts, since the node is told at startup which port belongs to this
    // client's AE title.
    quint16 m_listenerPort = 0;

    fixtures::WrittenSeries m_a1, m_a2, m_a3; // study A: series numbers 10, 2, 1
    fixtures::WrittenSeries m_b;            // study B: MR
    fixtures::WrittenSeries m_big;          // study C: 200 instances

    // Only builds a path; nothing is created on disk here.
    QString folder(const QString& name) const { return m_tmp.filePath(name); }

private slots:
    // If a check fails here, Qt Test skips the test functions, so they can rely on the node being
    // up and filled.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_listenerPort = testsupport::freeLoopbackPort();
        m_config.localAeTitle = QStringLiteral("QWTEST");
        m_config.localPort = m_listenerPort;
        QString error;
        // A C-MOVE request names its destination by AE title alone. The node therefore needs this
        // entry to turn the title into a port, and every ListenerRun that expects files has to use
        // the same title and port.
        QVERIFY2(m_orthanc.start({{QStringLiteral("qw"), m_config.localAeTitle, m_listenerPort}}, &error),
                 qPrintable(error));
        m_server.host = QStringLiteral("127.0.0.1");
        m_server.port = m_orthanc.dicomPort();
        m_server.aeTitle = m_orthanc.aeTitle();

        // The study UID is set once and the plan is reused, which puts all three series into one
        // study: 3 series of 2 slices give the 6 instances checked below. The series are written
        // with descending numbers so that a sorted result cannot come from the writing order.
        fixtures::SeriesPlan a;
        a.patientName = QStringLiteral("IVANOV^PETR");
        a.patientId = QStringLiteral("PA1");
        a.studyDate = QStringLiteral("20240115");
        a.studyUid = fixtures::newUid();
        a.slices = 2;
        a.seriesNumber = 10;
        m_a1 = fixtures::writeSeries(folder(QStringLiteral("src/a1")), a);
        a.seriesNumber = 2;
        m_a2 = fixtures::writeSeries(folder(QStringLiteral("src/a2")), a);
        a.seriesNumber = 1;
        m_a3 = fixtures::writeSeries(folder(QStringLiteral("src/a3")), a);

        fixtures::SeriesPlan b;
        b.patientName = QStringLiteral("PETROVA^ANNA");
        b.patientId = QStringLiteral("PB2");
        b.studyDate = QStringLiteral("20230301");
        b.modality = QStringLiteral("MR");
        b.slices = 3;
        m_b = fixtures::writeSeries(folder(QStringLiteral("src/b")), b);

        // Tiny 8 by 8 images keep 200 instances cheap, while the count leaves room for a cancel to
        // land in the middle of a transfer.
        fixtures::SeriesPlan c;
        c.patientName = QStringLiteral("BIG^STUDY");
        c.patientId = QStringLiteral("PC3");
        c.studyDate = QStringLiteral("20220505");
        c.rows = 8;
        c.columns = 8;
        c.slices = 200;
        m_big = fixtures::writeSeries(folder(QStringLiteral("src/c")), c);

        // The parent folder is sent in one go. The counts after it stop the run early if the node
        // holds only part of the data, which would otherwise show up as confusing failures in
        // later tests.
        QVERIFY2(m_orthanc.storeFolder(folder(QStringLiteral("src")), &error), qPrintable(error));
        QCOMPARE(m_orthanc.sopInstanceUids(a.studyUid).size(), 6);
        QCOMPARE(m_orthanc.sopInstanceUids(m_big.studyUid).size(), 200);
    }

    void cleanupTestCase() { m_orthanc.stop(); }

    // ---- verification ---------------------------------------------------------------------

    void echoSucceeds()
    {
        QString error;
        QVERIFY2(pacs::PacsClient::testConnection(m_server, m_config, &error), qPrintable(error));
        QVERIFY(error.isEmpty());
        // The error pointer is optional, so a caller that wants only the yes or no may pass null.
        QVERIFY(pacs::PacsClient::testConnection(m_server, m_config, nullptr));
    }

    // A port nobody listens on has to read differently from a node that answered and said no. The
    // client's own texts for the latter begin with "Сервер", as in "Сервер отклонил запрос", so
    // that word must be absent here.
    void echoFailsOnClosedPort()
    {
        pacs::ServerEntry closed = m_server;
        closed.port = testsupport::freeLoopbackPort();
        QString error;
        QVERIFY(!pacs::PacsClient::testConnection(closed, m_config, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY2(!error.contains(QStringLiteral("Сервер")), qPrintable(error)); // the toolkit's own text
    }

    // Cut to 16 bits these ports would reach the node; they are refused before any connection.
    void portOutsideRangeIsRefused()
    {
        // Both offsets are multiples of 65536, so the low 16 bits stay those of the real port.
        // With port 4242, the loop would try 69778 and -61294, and each cuts back to 4242.
        for (const int offset : {65536, -65536}) {
            pacs::ServerEntry wrapped = m_server;
            wrapped.port = m_server.port + offset;
            QString error;
            QVERIFY(!pacs::PacsClient::testConnection(wrapped, m_config, &error));
            QCOMPARE(error, QStringLiteral("Неверный порт %1: допустимы значения от 1 до 65535").arg(wrapped.port));
            // Starting from -1 shows that getStudy writes the count itself, even when it refuses
            // before connecting.
            int count = -1;
            QVERIFY(!pacs::PacsClient::getStudy(wrapped, m_config, m_a1.studyUid, folder(QStringLiteral("wrapped")), &count,
                                                &error));
            QCOMPARE(count, 0);
            QVERIFY(!pacs::PacsClient::sendStudy(wrapped, m_config, m_a1.files, &error));
            QVERIFY(error.startsWith(QStringLiteral("Неверный порт ")));
        }
    }

    // The extra true argument, left out by the send tests, starts a peer that does not offer
    // Verification. Reaching the port is then not enough: the connection test has to fail with the
    // specific text, not a general network error.
    void echoFailsWithoutVerification()
    {
        testsupport::StoreScpPeer scp;
        QString error;
        QVERIFY2(scp.start(folder(QStringLiteral("ctonly")), QStringLiteral("CTONLY"), &error, true), qPrintable(error));
        pacs::ServerEntry target{QStringLiteral("127.0.0.1"), scp.port(), QStringLiteral("CTONLY"), {}, 0};
        error.clear();
        QVERIFY(!pacs::PacsClient::testConnection(target, m_config, &error));
        QCOMPARE(error, QStringLiteral("Сервер не поддерживает C-ECHO (Verification SOP Class)"));
    }

    // ---- query ----------------------------------------------------------------------------

    void findStudiesFilters_data()
    {
        // An empty string leaves that criterion out. A range with one empty bound is open on that
        // side: with only "to" set to 20221231, just the study of 20220505 matches. Patient lists
        // must be written in sorted order, because the test sorts what it finds before comparing.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("modalities");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("patients");
        QTest::newRow("everything") << "" << "" << "" << "" << "" << QStringList{"BIG^STUDY", "IVANOV^PETR", "PETROVA^ANNA"};
        QTest::newRow("name wildcard") << "*IVAN*" << "" << "" << "" << "" << QStringList{"IVANOV^PETR"};
        QTest::newRow("patient id") << "" << "PB2" << "" << "" << "" << QStringList{"PETROVA^ANNA"};
        QTest::newRow("modality") << "" << "" << "MR" << "" << "" << QStringList{"PETROVA^ANNA"};
        QTest::newRow("closed range") << "" << "" << "" << "20230101" << "20231231" << QStringList{"PETROVA^ANNA"};
        QTest::newRow("open start") << "" << "" << "" << "" << "20221231" << QStringList{"BIG^STUDY"};
        QTest::newRow("open end") << "" << "" << "" << "20240101" << "" << QStringList{"IVANOV^PETR"};
        QTest::newRow("no match") << "NOBODY*" << "" << "" << "" << "" << QStringList{};
    }

    void findStudiesFilters()
    {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QString, modalities);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, patients);
        QString error;
        const QList<pacs::StudyResult> found =
            pacs::PacsClient::findStudies(m_server, m_config, {name, id, modalities, from, to, {}}, &error);
        // Checked before the names, because an empty list is a valid answer in the "no match" row
        // and only the error text tells it from a failed query.
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList names;
        for (const pacs::StudyResult& s : found)
            names << s.patientName;
        // The order in which the node returns studies is not part of the expectation.
        names.sort();
        QCOMPARE(names, patients);
    }

    void findStudyFields()
    {
        QString error;
        const QList<pacs::StudyResult> found =
            pacs::PacsClient::findStudies(m_server, m_config, {QString(), QStringLiteral("PA1"), {}, {}, {}, {}}, &error);
        // QCOMPARE leaves the function on a mismatch, so first() below is not reached with an
        // empty list.
        QCOMPARE(found.size(), 1);
        const pacs::StudyResult& s = found.first();
        QCOMPARE(s.studyInstanceUid, m_a1.studyUid);
        QCOMPARE(s.patientId, QStringLiteral("PA1"));
        QCOMPARE(s.studyDate, QStringLiteral("20240115"));
        QCOMPARE(s.modalitiesInStudy, QStringLiteral("CT"));
        // DICOM pads text values to an even length, so "3" may arrive as "3 ". The counts are
        // trimmed here because the client may hand them over with the padding.
        QCOMPARE(s.numberOfSeries.trimmed(), QStringLiteral("3"));
        QCOMPARE(s.numberOfInstances.trimmed(), QStringLiteral("6"));
    }

    // A cancelled C-FIND stops at the next match, tells the node and keeps nothing.
    void findCancelledKeepsNothing()
    {
        // Set before the call, so the first match already finds the search cancelled. The empty
        // result shows that this match is not handed out.
        std::atomic_bool cancel{true};
        QString error;
        const QList<pacs::StudyResult> found =
            pacs::PacsClient::findStudies(m_server, m_config, pacs::StudyFilter{}, &error, &cancel);
        QCOMPARE(found.size(), 0);
        QCOMPARE(error, QStringLiteral("Поиск отменён"));
        // The node still answers the next search in full.
        cancel = false;
        error.clear();
        // The same flag is passed again, now false, so it is its value and not its presence that
        // stops a search. The three results are studies A, B and C.
        QCOMPARE(pacs::PacsClient::findStudies(m_server, m_config, pacs::StudyFilter{}, &error, &cancel).size(), 3);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Pins numeric order. Series 1, 2 and 10 must come back as m_a3, m_a2, m_a1; sorting the
    // numbers as text would give 1, 10, 2 and put m_a1 in the middle.
    void findSeriesSortedByNumber()
    {
        QString error;
        const QList<pacs::SeriesResult> series = pacs::PacsClient::findSeries(m_server, m_config, m_a1.studyUid, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(series.size(), 3);
        QCOMPARE(series[0].seriesInstanceUid, m_a3.seriesUid);
        QCOMPARE(series[1].seriesInstanceUid, m_a2.seriesUid);
        QCOMPARE(series[2].seriesInstanceUid, m_a1.seriesUid);
        QCOMPARE(series[2].seriesNumber.trimmed(), QStringLiteral("10"));
        QCOMPARE(series[0].modality, QStringLiteral("CT"));
        QCOMPARE(series[0].numberOfInstances.trimmed(), QStringLiteral("2"));
    }

    // ---- C-MOVE ---------------------------------------------------------------------------

    void moveArrivesThroughListener_data()
    {
        // Data functions run after initTestCase, so the series UIDs are already filled in. An
        // empty list asks for the whole study.
        QTest::addColumn<QStringList>("series");
        QTest::newRow("whole study") << QStringList{};
        QTest::newRow("two series") << QStringList{m_a3.seriesUid, m_a1.seriesUid};
    }

    void moveArrivesThroughListener()
    {
        QFETCH(QStringList, series);
        const QString out = folder(QStringLiteral("move-%1").arg(QTest::currentDataTag()));
        ListenerRun run(m_listenerPort, m_config.localAeTitle, out, m_a1.studyUid);
        QString error;
        // The node delivers over a separate connection back to this port, so the listener has to
        // be accepting before the move request goes out.
        QVERIFY(run.listener->waitUntilListening(10000, &error));
        QVERIFY2(pacs::PacsClient::moveStudy(m_server, m_config, m_a1.studyUid, &error, series), qPrintable(error));
        // The run is ended before its files are examined, so the list and the folder no longer
        // change.
        QVERIFY(run.finish());

        QStringList expected;
        // The node's own index supplies the expectation: 6 UIDs for the whole study, or 2 + 2 = 4
        // for the two series. The per-series lists are appended in request order, hence the sort
        // before comparing.
        if (series.isEmpty())
            expected = m_orthanc.sopInstanceUids(m_a1.studyUid);
        for (const QString& s : series)
            expected += m_orthanc.sopInstanceUids(m_a1.studyUid, s);
        expected.sort();
        QCOMPARE(run.receivedFiles().size(), expected.size());
        QCOMPARE(pacstest::sopInstanceUidsOf(run.receivedFiles()), expected);
        QCOMPARE(pacstest::folderEntries(out).size(), expected.size()); // nothing else left behind
    }

    void moveCancelEndsWithCancelledText()
    {
        const QString out = folder(QStringLiteral("move-cancel"));
        // Declared before the run so that it outlives the callback holding a reference to it. It
        // is atomic because the file callback may set it from another thread while moveStudy is
        // blocking this one.
        std::atomic_bool cancel{false};
        ListenerRun run(m_listenerPort, m_config.localAeTitle, out, m_big.studyUid);
        pacs::StorageListener* listener = run.listener;
        // The first file triggers both halves of a cancel: the flag makes moveStudy give up its
        // request, and abort() stops the receiving side.
        run.onFile = [&cancel, listener](const QString&) {
            cancel.store(true);
            listener->abort(); // as the coordinator does on cancel
        };
        QString error;
        QVERIFY(run.listener->waitUntilListening(10000, &error));
        QVERIFY(!pacs::PacsClient::moveStudy(m_server, m_config, m_big.studyUid, &error, {}, &cancel));
        QCOMPARE(error, QStringLiteral("Скачивание отменено"));
        // The listener was aborted on purpose, so this run is finished with true, unlike the
        // others.
        QVERIFY(run.finish(true));
        const QStringList files = run.receivedFiles();
        QVERIFY(!files.isEmpty());
        // How many files arrive before the cancel takes hold depends on timing, so the test asks
        // only for at least one and fewer than the full 200.
        QVERIFY(files.size() < 200);
        // Every announced file is whole, and nothing was left under another name.
        QCOMPARE(pacstest::folderEntries(out).size(), files.size());
        for (const QString& f : files)
            QVERIFY(!pacstest::sopInstanceUidOf(f).isEmpty());
    }

    void moveFailuresAreReported_data()
    {
        // An empty destination leaves the move aimed at this client's own listener, which the last
        // row needs for its refusal to happen. The expected text is only a prefix, as details may
        // follow it.
        QTest::addColumn<QString>("study");
        QTest::addColumn<QString>("listenerStudy");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("expected");
        // Orthanc does not know the destination: a failed final status, not a silent success.
        QTest::newRow("unknown destination") << m_a1.studyUid << m_a1.studyUid << "NOBODY" << "Сервер отклонил запрос";
        // Nothing matches: Orthanc answers with a failure status.
        QTest::newRow("unknown study") << "1.2.3.4.5.6.7.8.9" << QString() << QString() << "Сервер отклонил запрос";
        // The listener refuses instances of another study; the node's sub-operations fail.
        QTest::newRow("other study refused") << m_b.studyUid << m_a1.studyUid << QString() << "Сервер отклонил запрос";
    }

    void moveFailuresAreReported()
    {
        QFETCH(QString, study);
        QFETCH(QString, listenerStudy);
        QFETCH(QString, destination);
        QFETCH(QString, expected);
        const QString out = folder(QStringLiteral("move-fail-%1").arg(QTest::currentDataTag()));
        ListenerRun run(m_listenerPort, m_config.localAeTitle, out, listenerStudy);
        // A copy, so the changed destination does not leak into later tests.
        pacs::Config config = m_config;
        config.moveDestinationAeTitle = destination;
        QString error;
        QVERIFY(run.listener->waitUntilListening(10000, &error));
        QVERIFY(!pacs::PacsClient::moveStudy(m_server, config, study, &error));
        QVERIFY2(error.startsWith(expected), qPrintable(error));
        // The request fails but the listener itself must still end normally, with no file
        // announced and none left in the folder.
        QVERIFY(run.finish());
        QVERIFY(run.receivedFiles().isEmpty());
        QVERIFY(pacstest::folderEntries(out).isEmpty());
    }

    void retrieveFailsWhenListenerCannotStart()
    {
        // Holding a port chosen by the system for the whole test makes the listener's own attempt
        // to open it fail. The run below uses that port instead of m_listenerPort.
        QTcpServer occupier;
        QVERIFY(occupier.listen(QHostAddress::Any, 0));
        ListenerRun run(occupier.serverPort(), m_config.localAeTitle, folder(QStringLiteral("busy")), m_a1.studyUid);
        pacs::PacsRetrieveWorker worker(m_server, m_config, m_a1.studyUid, folder(QStringLiteral("busy")), {});
        worker.setStorageListener(run.listener);
        QSignalSpy finished(&worker, &pacs::PacsRetrieveWorker::finished);
        // Called directly, so the worker runs in this thread and the spy is complete on return.
        // The worker has to notice that its listener never came up and finish once with the
        // listener's error, rather than wait for files.
        worker.run();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QVERIFY2(finished.first().at(1).toString().startsWith(QStringLiteral("Ошибка приёма соединения: ")),
                 qPrintable(finished.first().at(1).toString()));
        QVERIFY(run.finish());
        // The listener also reports the failure on its own, independently of the worker.
        QVERIFY(!run.errorMessages().isEmpty());
    }

    // ---- C-GET ----------------------------------------------------------------------------

    void getWritesEveryInstance()
    {
        const QString out = folder(QStringLiteral("get/nested")); // created on the first file
        QStringList announced;
        int count = -1;
        QString error;
        QVERIFY2(pacs::PacsClient::getStudy(m_server, m_config, m_a1.studyUid, out, &count, &error,
                                            [&announced](const QString& p) { announced << p; }),
                 qPrintable(error));
        QCOMPARE(count, 6);
        QCOMPARE(announced.size(), 6);
        // Six distinct paths show that instances from the three series do not overwrite each other
        // in the one shared folder.
        QCOMPARE(QSet<QString>(announced.begin(), announced.end()).size(), 6);
        QCOMPARE(pacstest::sopInstanceUidsOf(announced), m_orthanc.sopInstanceUids(m_a1.studyUid));
        QCOMPARE(pacstest::folderEntries(out).size(), 6);
    }

    void getOfUnknownStudyFails()
    {
        QString error;
        int count = -1;
        const QString out = folder(QStringLiteral("get-unknown"));
        QVERIFY(!pacs::PacsClient::getStudy(m_server, m_config, QStringLiteral("1.2.3.4.5.6.7.8.9"), out, &count, &error));
        QVERIFY2(error.startsWith(QStringLiteral("Сервер отклонил запрос")), qPrintable(error));
        // The count is written on failure too, replacing the -1 it started with.
        QCOMPARE(count, 0);
        QVERIFY(pacstest::folderEntries(out).isEmpty());
    }

    void getOfSeriesAndCancel()
    {
        QString error;
        int count = -1;
        const QString out = folder(QStringLiteral("get-series"));
        // The empty callback is allowed, and the series list narrows the study from 6 instances to
        // the 2 of m_a2.
        QVERIFY2(pacs::PacsClient::getStudy(m_server, m_config, m_a1.studyUid, out, &count, &error, {}, {m_a2.seriesUid}),
                 qPrintable(error));
        QCOMPARE(count, 2);

        // Cancel after the first file: the next dataset is dropped unwritten.
        std::atomic_bool cancel{false};
        const QString cancelled = folder(QStringLiteral("get-cancel"));
        // The callback sets the flag after a file is written and before the next is handled, so
        // the result is exactly one file. The C-MOVE cancel test cannot be that strict.
        QVERIFY(!pacs::PacsClient::getStudy(m_server, m_config, m_big.studyUid, cancelled, &count, &error,
                                            [&cancel](const QString&) { cancel.store(true); }, {}, &cancel));
        QCOMPARE(error, QStringLiteral("Скачивание отменено"));
        QCOMPARE(count, 1);
        QCOMPARE(pacstest::folderEntries(cancelled).size(), 1);
    }

    // ---- retrieve worker ------------------------------------------------------------------

    void workerReportsBothModes()
    {
        pacs::ServerEntry getServer = m_server;
        // Mode 1 makes the worker use C-GET, so it gets no storage listener. The second worker
        // keeps the mode of m_server and goes through C-MOVE.
        getServer.retrieveMode = 1;
        pacs::PacsRetrieveWorker getter(getServer, m_config, m_b.studyUid, folder(QStringLiteral("worker-get")), {});
        // Spies have to be attached before run(), since the signals are emitted while it executes.
        QSignalSpy files(&getter, &pacs::PacsRetrieveWorker::fileReceived);
        QSignalSpy done(&getter, &pacs::PacsRetrieveWorker::finished);
        getter.run();
        QCOMPARE(files.size(), 3);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(0).toBool(), true);
        QVERIFY(done.first().at(1).toString().isEmpty());

        const QString out = folder(QStringLiteral("worker-move"));
        ListenerRun run(m_listenerPort, m_config.localAeTitle, out, m_b.studyUid);
        pacs::PacsRetrieveWorker mover(m_server, m_config, m_b.studyUid, out, {});
        mover.setStorageListener(run.listener);
        QSignalSpy moverFiles(&mover, &pacs::PacsRetrieveWorker::fileReceived);
        QSignalSpy moverDone(&mover, &pacs::PacsRetrieveWorker::finished);
        mover.run();
        QCOMPARE(moverDone.size(), 1);
        QVERIFY2(moverDone.first().at(0).toBool(), qPrintable(moverDone.first().at(1).toString()));
        // In C-MOVE mode the files are announced by the listener, not the worker. The worker's own
        // signal stays silent, which keeps a receiver of both from counting a file twice, and the
        // 3 files are found on the run instead.
        QCOMPARE(moverFiles.size(), 0);
        QVERIFY(run.finish());
        QCOMPARE(run.receivedFiles().size(), 3);

        // Cancelled before run: the first request is cut short and the run reports it.
        pacs::PacsRetrieveWorker early(getServer, m_config, m_big.studyUid, folder(QStringLiteral("worker-early")), {});
        QSignalSpy earlyDone(&early, &pacs::PacsRetrieveWorker::finished);
        // A cancel that comes before run() must survive the start: run() may not reset it, or a
        // retrieve cancelled early would go ahead.
        early.cancel();
        early.run();
        QCOMPARE(earlyDone.size(), 1);
        QCOMPARE(earlyDone.first().at(1).toString(), QStringLiteral("Скачивание отменено"));
    }

    // ---- C-STORE --------------------------------------------------------------------------

    void sendDeliversEveryFile()
    {
        const QString out = folder(QStringLiteral("scp-in"));
        testsupport::StoreScpPeer scp;
        QString error;
        QVERIFY2(scp.start(out, QStringLiteral("STORESCP"), &error), qPrintable(error));
        const pacs::ServerEntry target{QStringLiteral("127.0.0.1"), scp.port(), QStringLiteral("STORESCP"), {}, 0};

        const QStringList files = m_a1.files + m_a2.files + m_a3.files;
        QList<QPair<int, int>> calls;
        QVERIFY2(pacs::PacsClient::sendStudy(target, m_config, files, &error,
                                             [&calls](int done, int total) { calls.append({done, total}); }),
                 qPrintable(error));
        // Progress is reported once per file with a running count and a fixed total: (1, 6), (2,
        // 6) up to (6, 6).
        QList<QPair<int, int>> expected;
        for (int i = 1; i <= files.size(); ++i)
            expected.append({i, int(files.size())});
        QCOMPARE(calls, expected);
        // The peer is stopped before its folder is read, so it is no longer writing there.
        scp.stop();
        QStringList delivered;
        for (const QString& name : QDir(out).entryList(QDir::Files))
            delivered << QDir(out).filePath(name);
        // Compared by the UIDs inside the files, because the peer may choose file names of its
        // own.
        QCOMPARE(pacstest::sopInstanceUidsOf(delivered), pacstest::sopInstanceUidsOf(files));
    }

    void sendReportsFailedFiles()
    {
        testsupport::StoreScpPeer scp;
        QString error;
        QVERIFY2(scp.start(folder(QStringLiteral("scp-in2")), QStringLiteral("STORESCP"), &error), qPrintable(error));
        const pacs::ServerEntry target{QStringLiteral("127.0.0.1"), scp.port(), QStringLiteral("STORESCP"), {}, 0};

        const QString broken = folder(QStringLiteral("broken.dcm"));
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a DICOM file");
        // Closing flushes the buffered text to disk before sendStudy opens the file.
        f.close();
        QStringList files = m_b.files; // three
        // The unreadable file goes second, so the list is one MR file, the broken one, two more MR
        // files and a CT file. Delivering 4 of 5 proves that sending goes on after a failure.
        files.insert(1, broken);
        files << m_a1.files.first();
        int callbacks = 0;
        QVERIFY(!pacs::PacsClient::sendStudy(target, m_config, files, &error, [&callbacks](int, int) { ++callbacks; }));
        // Failed files count as progress too, so a progress display still reaches its total.
        QCOMPARE(callbacks, 5);
        QVERIFY2(error.startsWith(QStringLiteral("Отправлено 4 из 5 — не удалось отправить 1 файлов:\nbroken.dcm: файл не читается")),
                 qPrintable(error));

        error.clear();
        // An empty list is an error with its own text, not a send that trivially succeeds.
        QVERIFY(!pacs::PacsClient::sendStudy(target, m_config, {}, &error));
        QCOMPARE(error, QStringLiteral("Нет файлов для отправки"));

        pacs::ServerEntry closed = target;
        closed.port = testsupport::freeLoopbackPort();
        callbacks = 0;
        QVERIFY(!pacs::PacsClient::sendStudy(closed, m_config, files, &error, [&callbacks](int, int) { ++callbacks; }));
        // Without a connection no file is attempted, so there is no progress call, in contrast to
        // the unreadable file above.
        QCOMPARE(callbacks, 0);
        QVERIFY(!error.isEmpty());
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included below,
// after the full definition.
QW_TEST_CLASS(PacsNetworkTest)
#include "tst_pacs_network.moc"
