#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "HoldingRelay.h"
#include "PacsUiTestSupport.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "pacs/PacsOpenCoordinator.h"
#include "pacs/pacs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>

using pacs::PacsOpenCoordinator;
using pacsui::RecordingViewer;

// Retrieves from a real Orthanc into a real archive file: import, open, open without saving,
// remote requests, and everything that must not be imported or deleted.
class PacsOpenCoordinatorTest : public QObject {
    Q_OBJECT

    pacsui::OrthancWithStudies m_peer;
    QTemporaryDir m_tmp;
    std::unique_ptr<db::Database> m_archive;
    int m_archiveCount = 0;

    QString folder(const QString& name) const { return m_tmp.filePath(name); }
    int instanceCount(const QString& studyUid) const { return m_archive->instanceFilePathsForStudy(studyUid).size(); }

    // Waits for the coordinator's end signal and for its threads to wind down.
    static bool waitForEnd(PacsOpenCoordinator& c, QSignalSpy& finished)
    {
        if (finished.isEmpty() && !finished.wait(60000))
            return false;
        return QTest::qWaitFor([&] { return !c.isWindingDown(); }, 20000);
    }

    void importFiles(const QStringList& files)
    {
        for (const QString& f : files)
            QVERIFY(m_archive->importFile(*dicom::DicomFile::readSummary(f)));
    }

    // A retrieve held after its first instance through a relay, for the tests that act while a
    // transfer is surely under way.
    struct HeldRetrieve {
        pacs::Config config;
        std::unique_ptr<pacsui::HoldingRelay> relay = std::make_unique<pacsui::HoldingRelay>();
    };
    // listen: the relay starts listening on the given port (on the relay's own thread).
    bool holdRetrieves(HeldRetrieve* held, const std::function<bool(quint16)>& listen = {})
    {
        held->config = m_peer.config;
        held->config.localAeTitle = QStringLiteral("QWRELAY");
        held->config.localPort = testsupport::freeLoopbackPort();
        if (!(listen ? listen(held->config.localPort) : held->relay->listen(held->config.localPort)))
            return false;
        const QByteArray destination =
            QStringLiteral("{\"AET\":\"QWRELAY\",\"Host\":\"127.0.0.1\",\"Port\":%1}").arg(held->relay->port()).toUtf8();
        return m_peer.orthanc.http("PUT", QStringLiteral("/modalities/relay"), destination).status == 200;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QString error;
        QVERIFY2(m_peer.start(&error), qPrintable(error));
    }
    void cleanupTestCase() { m_peer.orthanc.stop(); }

    void init()
    {
        testsupport::clearSettings();
        m_archive = std::make_unique<db::Database>();
        QVERIFY(m_archive->open(folder(QStringLiteral("archive%1.sqlite3").arg(++m_archiveCount))));
    }
    void cleanup()
    {
        pacsui::closeMessageBoxes();
        m_archive.reset();
    }

    // The whole study by C-MOVE and one series by C-GET: only what was asked for lands in the
    // archive, counted as it arrives.
    void importOnly_data()
    {
        QTest::addColumn<int>("retrieveMode");
        QTest::addColumn<bool>("oneSeries");
        QTest::newRow("C-MOVE study") << 0 << false;
        QTest::newRow("C-GET study") << 1 << false;
        QTest::newRow("C-MOVE series") << 0 << true;
        QTest::newRow("C-GET series") << 1 << true;
    }
    void importOnly()
    {
        QFETCH(int, retrieveMode);
        QFETCH(bool, oneSeries);
        pacs::ServerEntry server = m_peer.server;
        server.retrieveMode = retrieveMode;
        PacsOpenCoordinator c(m_archive.get());
        QList<QPointer<RecordingViewer>> viewers;
        c.setViewerHooks(pacsui::recordingHooks(&viewers));
        QSignalSpy received(&c, &PacsOpenCoordinator::fileReceived);
        QSignalSpy finished(&c, &PacsOpenCoordinator::finished);
        const QString target = folder(QStringLiteral("import-%1-%2").arg(retrieveMode).arg(oneSeries));
        c.start(server, m_peer.config, m_peer.a1.studyUid, target, PacsOpenCoordinator::ImportOnly,
                oneSeries ? QStringList{m_peer.a2.seriesUid} : QStringList{});
        QVERIFY(c.isRunning());
        QVERIFY(waitForEnd(c, finished));
        const int expected = oneSeries ? 3 : 6;
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(finished.at(0).at(1).toString(), QString());
        QCOMPARE(finished.at(0).at(2).toInt(), expected);
        QCOMPARE(received.size(), expected);
        QCOMPARE(received.last().at(0).toInt(), expected);
        QCOMPARE(instanceCount(m_peer.a1.studyUid), expected);
        QCOMPARE(m_archive->instancesForSeries(m_peer.a1.seriesUid).size(), oneSeries ? 0 : 3);
        QVERIFY(viewers.isEmpty());
        QVERIFY(!c.isRunning());
    }

    // Files of another study or of a series not asked for reach the storage listener during a
    // C-MOVE of one series: neither is imported, nor kept in the folder.
    void foreignFileIsDropped()
    {
        HeldRetrieve held;
        QVERIFY(holdRetrieves(&held));
        PacsOpenCoordinator c(m_archive.get());
        QSignalSpy finished(&c, &PacsOpenCoordinator::finished);
        const QString target = folder(QStringLiteral("foreign"));
        c.start(m_peer.server, held.config, m_peer.a1.studyUid, target, PacsOpenCoordinator::ImportOnly,
                {m_peer.a1.seriesUid});
        QVERIFY(QTest::qWaitFor([&] { return held.relay->holding(); }, 30000));

        // Another sender reaches the listener meanwhile: a file of the study's other series and
        // one of another study.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not asked for")));
        for (const QString& stray : {m_peer.a2.files.first(), m_peer.b.files.first()})
            testsupport::runDcmtkTool(QStringLiteral("storescu"),
                                      {QStringLiteral("-aec"), held.config.localAeTitle, QStringLiteral("127.0.0.1"),
                                       QString::number(held.config.localPort), stray});
        held.relay->release();
        QVERIFY(waitForEnd(c, finished));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(instanceCount(m_peer.a1.studyUid), 3);
        QCOMPARE(m_archive->instancesForSeries(m_peer.a2.seriesUid).size(), 0);
        QVERIFY(!m_archive->studyExists(m_peer.b.studyUid));
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }

    // Destroyed in the middle of an open without saving where no event loop runs any more (the
    // program's end): its threads have ended and its folder and rows are gone when it is. The
    // relay runs on a thread of its own here and lets the held instance go shortly after the
    // destruction began, as a live node would keep sending.
    void destroyedDuringRetrieveEndsItsThreads()
    {
        HeldRetrieve held;
        QThread relayThread;
        relayThread.start();
        QObject onRelayThread;
        onRelayThread.moveToThread(&relayThread);
        pacsui::HoldingRelay* relay = nullptr;
        QMetaObject::invokeMethod(&onRelayThread, [&] { relay = new pacsui::HoldingRelay; },
                                  Qt::BlockingQueuedConnection);
        held.relay.reset(relay);
        QVERIFY(holdRetrieves(&held, [&](quint16 port) {
            bool listening = false;
            QMetaObject::invokeMethod(&onRelayThread, [&] { listening = relay->listen(port); },
                                      Qt::BlockingQueuedConnection);
            return listening;
        }));

        auto c = std::make_unique<PacsOpenCoordinator>(m_archive.get());
        QList<QPointer<RecordingViewer>> viewers;
        c->setViewerHooks(pacsui::recordingHooks(&viewers));
        c->start(m_peer.server, held.config, m_peer.b.studyUid, QString(), PacsOpenCoordinator::OpenTemporary);
        const QString temp = c->temporaryFolder();
        QVERIFY(QDir(temp).exists());
        QVERIFY(QTest::qWaitFor([&] { return relay->holding() && !viewers.isEmpty(); }, 30000));
        QVERIFY(m_archive->studyExists(m_peer.b.studyUid));

        QMetaObject::invokeMethod(&onRelayThread, [relay] { QTimer::singleShot(300, relay, [relay] { relay->release(); }); });
        c.reset();
        QVERIFY(!QDir(temp).exists());
        QVERIFY(!m_archive->studyExists(m_peer.b.studyUid));
        // The listener's thread has ended: its port is free at once.
        QTcpServer port;
        QVERIFY(port.listen(QHostAddress::LocalHost, held.config.localPort));
        port.close();

        QMetaObject::invokeMethod(&onRelayThread, [&] { held.relay.reset(); }, Qt::BlockingQueuedConnection);
        relayThread.quit();
        relayThread.wait();
        for (const QPointer<RecordingViewer>& v : std::as_const(viewers))
            delete v.data();
        QTest::qWait(50); // late clean-ups of the closed viewer find nothing left to remove
        QVERIFY(!QDir(temp).exists());
    }

    // Mode 1: one viewer on the first file, later files of its series handed to it; closing it
    // afterwards only forgets it.
    void importAndOpenGrowsTheViewer()
    {
        PacsOpenCoordinator c(m_archive.get());
        QList<QPointer<RecordingViewer>> viewers;
        c.setViewerHooks(pacsui::recordingHooks(&viewers, m_archive.get()));
        QSignalSpy opened(&c, &PacsOpenCoordinator::viewerOpened);
        QSignalSpy finished(&c, &PacsOpenCoordinator::finished);
        QSignalSpy cancelled(&c, &PacsOpenCoordinator::cancelled);
        c.start(m_peer.server, m_peer.config, m_peer.a1.studyUid, folder(QStringLiteral("open")),
                PacsOpenCoordinator::ImportAndOpen, {m_peer.a1.seriesUid});
        QVERIFY(waitForEnd(c, finished));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(viewers.size(), 1);
        QCOMPARE(viewers.at(0)->studyUid, m_peer.a1.studyUid);
        QCOMPARE(viewers.at(0)->seriesUid, m_peer.a1.seriesUid);
        // The viewer opens on what arrived first and is handed the rest as it arrives.
        QList<int> sizes = {viewers.at(0)->initialRows};
        sizes << viewers.at(0)->appendedSizes;
        QVERIFY(sizes.first() >= 1);
        QCOMPARE(sizes.last(), 3);
        QVERIFY(std::is_sorted(sizes.cbegin(), sizes.cend()));
        viewers.at(0)->close();
        QTRY_VERIFY(viewers.at(0).isNull());
        QCOMPARE(cancelled.size(), 0);
        QCOMPARE(instanceCount(m_peer.a1.studyUid), 3);
    }

    // A DICOMweb retrieve imports and shows each file as it arrives; when the archive stops
    // answering midway, what it imported leaves the archive again and its viewer closes, for a
    // study kept and one opened without saving alike.
    void failedWebRetrieveLeavesNothing_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("download and open") << int(PacsOpenCoordinator::ImportAndOpen);
        QTest::newRow("open without saving") << int(PacsOpenCoordinator::OpenTemporary);
    }
    void failedWebRetrieveLeavesNothing()
    {
        QFETCH(int, mode);
        QByteArray body;
        const QByteArray partHead = "--XyZ\r\nContent-Type: application/dicom\r\n\r\n";
        for (int i = 0; i < 3; ++i) {
            QFile f(m_peer.a1.files.at(i));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            body += partHead + (i < 2 ? bytes + "\r\n" : bytes.left(200));
        }
        testsupport::ScriptedHttpServer server;
        QVERIFY(server.start([body](const QByteArray&, int) {
            testsupport::ScriptedAnswer a;
            a.bytes = "HTTP/1.1 200 OK\r\nContent-Type: multipart/related; type=\"application/dicom\"; boundary=XyZ\r\n"
                      "Connection: close\r\n\r\n" + body;
            a.stall = true; // two whole files, a third begun, then nothing
            return a;
        }));
        pacs::ServerEntry web;
        web.kind = pacs::ServerEntry::DicomWeb;
        web.description = QStringLiteral("Сбойный архив");
        web.web.baseUrl = server.baseUrl();
        web.web.stallTimeoutSeconds = 2;

        PacsOpenCoordinator c(m_archive.get());
        QList<QPointer<RecordingViewer>> viewers;
        c.setViewerHooks(pacsui::recordingHooks(&viewers, m_archive.get()));
        QSignalSpy finished(&c, &PacsOpenCoordinator::finished);
        const QString target = folder(QStringLiteral("webfail%1").arg(mode));
        c.start(web, m_peer.config, m_peer.a1.studyUid, mode == PacsOpenCoordinator::OpenTemporary ? QString() : target,
                static_cast<PacsOpenCoordinator::Mode>(mode), {m_peer.a1.seriesUid});
        // The first files are shown while the transfer still runs.
        QTRY_COMPARE_WITH_TIMEOUT(viewers.size(), 1, 10000);
        QVERIFY(instanceCount(m_peer.a1.studyUid) >= 1);
        QVERIFY(waitForEnd(c, finished));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY2(finished.at(0).at(1).toString().contains(QStringLiteral("сервер перестал отвечать")),
                 qPrintable(finished.at(0).at(1).toString()));
        QTRY_VERIFY(viewers.at(0).isNull());
        QTRY_VERIFY(!m_archive->studyExists(m_peer.a1.studyUid));
        if (mode != PacsOpenCoordinator::OpenTemporary)
            QVERIFY(!QDir(target).exists());
    }

    // Open without saving of a new study: it and its private folder exist while the viewer does.
    void openTemporaryRemovesWhatItAdded()
    {
        PacsOpenCoordinator c(m_archive.get());
        QList<QPointer<RecordingViewer>> viewers;
        c.setViewerHooks(pacsui::recordingHooks(&viewers));
        QSignalSpy finished(&c, &PacsOpenCoordinator::finished);
        c.start(m_peer.server, m_peer.config, m_peer.b.studyUid, QStringLiteral("/tmp/not-used"),
                PacsOpenCoordinator::OpenTemporary);
        const QString temp = c.temporaryFolder();
        QVERIFY(temp.startsWith(QDir::tempPath() + QStringLiteral("/quarnelwick_temp-")));
        QVERIFY(waitForEnd(c, finished));
        QCOMPARE(finished.at(0).at(2).toInt(), 2);
        QCOMPARE(instanceCount(m_peer.b.studyUid), 2);
        QVERIFY(QDir(temp).exists());
        QCOMPARE(viewers.size(), 1);
        // The whole study was asked for: the viewer opens on the study, whatever series came first.
        QCOMPARE(viewers.at(0)->seriesUid, QString());
        viewers.at(0)->close();
        QTRY_VERIFY(!m_archive->studyExists(m_peer.b.studyUid));
        QTRY_VERIFY(!QDir(temp).exists());
    }

    // Open without saving of a study the user already keeps (protected too) shows the archive's
    // copy without any network and leaves it in place afterwards.
    void openTemporaryKeepsAnExistingStudy()
    {
        importFiles(m_peer.a1.files);
        QVERIFY(m_archive->setStudyProtected(m_peer.a1.studyUid, true));
        PacsOpenCoordinator c(m_archive.get());
        QList<QPointer<RecordingViewer>> viewers;
        c.setViewerHooks(pacsui::recordingHooks(&viewers));
        QSignalSpy finished(&c, &PacsOpenCoordinator::finished);
        pacs::ServerEntry nowhere = m_peer.server;
        nowhere.port = testsupport::freeLoopbackPort();
        c.start(nowhere, m_peer.config, m_peer.a1.studyUid, QString(), PacsOpenCoordinator::OpenTemporary);
        QVERIFY(waitForEnd(c, finished));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(viewers.size(), 1);
        QCOMPARE(viewers.at(0)->studyUid, m_peer.a1.studyUid);
        viewers.at(0)->close();
        QTRY_VERIFY(viewers.at(0).isNull());
        QTest::qWait(50);
        QCOMPARE(instanceCount(m_peer.a1.studyUid), 3);
        for (const QString& f : m_peer.a1.files)
            QVERIFY(QFile::exists(f));
    }

    // Closing the viewer while the study still arrives stops the retrieve: the relay between
    // Orthanc and our listener lets the first instance through and holds the next one, and the
    // viewer is closed as soon as it opens on that first instance. Mode 1 keeps what arrived;
    // mode 2 removes it and its folder. Either way the rest, released afterwards, is refused.
    void closingTheViewerCancels_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("import and open") << int(PacsOpenCoordinator::ImportAndOpen);
        QTest::newRow("open without saving") << int(PacsOpenCoordinator::OpenTemporary);
    }
    void closingTheViewerCancels()
    {
        QFETCH(int, mode);
        HeldRetrieve held;
        QVERIFY(holdRetrieves(&held));
        const pacs::Config& config = held.config;
        pacsui::HoldingRelay& relay = *held.relay;

        PacsOpenCoordinator c(m_archive.get());
        QList<QPointer<RecordingViewer>> viewers;
        c.setViewerHooks(pacsui::recordingHooks(&viewers));
        QSignalSpy finished(&c, &PacsOpenCoordinator::finished);
        QSignalSpy cancelled(&c, &PacsOpenCoordinator::cancelled);
        connect(&c, &PacsOpenCoordinator::viewerOpened, this, [](QWidget* v) { delete v; });
        const QString folderGiven = folder(QStringLiteral("cancel-%1").arg(mode));
        c.start(m_peer.server, config, m_peer.a1.studyUid, folderGiven, PacsOpenCoordinator::Mode(mode));
        const QString target = mode == PacsOpenCoordinator::OpenTemporary ? c.temporaryFolder() : folderGiven;
        QVERIFY(QTest::qWaitFor([&] { return !cancelled.isEmpty() || !finished.isEmpty(); }, 30000));
        QCOMPARE(finished.size(), 0);
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(cancelled.at(0).at(0).toInt(), 1);
        QVERIFY(relay.holding()); // the second instance is still on its way
        QVERIFY(!c.isRunning());

        relay.release();
        QVERIFY(QTest::qWaitFor([&] { return !c.isWindingDown(); }, 30000));
        QCoreApplication::processEvents(); // anything the ended threads still posted
        QCOMPARE(finished.size(), 0);
        QCOMPARE(cancelled.size(), 1);
        if (mode == PacsOpenCoordinator::ImportAndOpen) {
            // The first instance stays; nothing else was imported or left behind, not even the
            // refused instance's temporary file.
            QCOMPARE(instanceCount(m_peer.a1.studyUid), 1);
            QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden).size(), 1);
        } else {
            QTRY_VERIFY(!m_archive->studyExists(m_peer.a1.studyUid));
            QTRY_VERIFY(!QDir(target).exists());
        }

        // The listener's port is free again: the next retrieve, through the relay that now holds
        // nothing, gets the whole study.
        QSignalSpy again(&c, &PacsOpenCoordinator::finished);
        c.start(m_peer.server, config, m_peer.a1.studyUid, folderGiven, PacsOpenCoordinator::ImportOnly);
        QVERIFY(waitForEnd(c, again));
        QCOMPARE(again.at(0).at(0).toBool(), true);
        QCOMPARE(instanceCount(m_peer.a1.studyUid), 6);
    }

    // Refusing and unreachable peers, and UIDs that would leave the target folder.
    void failuresImportNothing_data()
    {
        QTest::addColumn<QString>("studyUid");
        QTest::addColumn<int>("retrieveMode");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<QString>("textStart");
        QTest::newRow("closed port C-MOVE") << QString() << 0 << true << "Не удалось скачать исследование:\n";
        QTest::newRow("closed port C-GET") << QString() << 1 << true << "Не удалось скачать исследование:\n";
        QTest::newRow("unknown study") << "1.2.3.4.5.6.7" << 0 << false << "Не удалось скачать исследование:\n";
        QTest::newRow("parent path") << "../../etc" << 0 << false << "Некорректный UID";
        QTest::newRow("slash") << "1.2/../3" << 0 << false << "Некорректный UID";
        QTest::newRow("leading zero") << "1.02.3" << 1 << false << "Некорректный UID";
        QTest::newRow("too long") << QString(65, QLatin1Char('1')) << 0 << false << "Некорректный UID";
    }
    void failuresImportNothing()
    {
        QFETCH(QString, studyUid);
        QFETCH(int, retrieveMode);
        QFETCH(bool, closedPort);
        QFETCH(QString, textStart);
        pacs::ServerEntry server = m_peer.server;
        server.retrieveMode = retrieveMode;
        if (closedPort)
            server.port = testsupport::freeLoopbackPort();
        const QString uid = studyUid.isEmpty() ? m_peer.a1.studyUid : studyUid;
        const QString root = folder(QStringLiteral("fail/%1").arg(QTest::currentDataTag()));
        PacsOpenCoordinator c(m_archive.get());
        QSignalSpy finished(&c, &PacsOpenCoordinator::finished);
        c.start(server, m_peer.config, uid, QDir(root).filePath(uid), PacsOpenCoordinator::ImportOnly);
        QVERIFY(waitForEnd(c, finished));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        const QString text = finished.at(0).at(1).toString();
        QVERIFY2(text.startsWith(textStart), qPrintable(text));
        QCOMPARE(finished.at(0).at(2).toInt(), 0);
        QVERIFY(m_archive->allStudies().isEmpty());
        if (textStart == QLatin1String("Некорректный UID"))
            QVERIFY(!QDir(root).exists()); // no folder made from a bad UID
    }

    // Open requests from the bridge or a link.
    void remoteRequestOpensFromArchiveWithoutNetwork()
    {
        importFiles(m_peer.b.files);
        PacsOpenCoordinator c(m_archive.get());
        QList<QPointer<RecordingViewer>> viewers;
        c.setViewerHooks(pacsui::recordingHooks(&viewers));
        QSignalSpy opened(&c, &PacsOpenCoordinator::viewerOpened);
        // Repeated requests raise the viewer that is open: one viewer per study.
        for (int i = 0; i < 5; ++i)
            c.openFromRemoteRequest({m_peer.b.studyUid, QStringLiteral("203.0.113.1"), 104, QStringLiteral("X"), {}});
        QCOMPARE(opened.size(), 1);
        QCOMPARE(viewers.size(), 1);
        QCOMPARE(viewers.at(0)->studyUid, m_peer.b.studyUid);
        QCOMPARE(viewers.at(0)->seriesUid, QString());
        QVERIFY(!c.isRunning());
        delete viewers.at(0).data();
        c.openFromRemoteRequest({m_peer.b.studyUid, QStringLiteral("203.0.113.1"), 104, QStringLiteral("X"), {}});
        QCOMPARE(opened.size(), 2); // closed: the next request opens a new one
        viewers.at(1)->close();
    }

    void remoteRequestWarnings_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("text");
        QTest::newRow("blank uid") << "  " << "127.0.0.1"
                                   << "Некорректный запрос на открытие исследования — не передан UID.";
        QTest::newRow("bad uid") << "1.2.3;rm -rf" << "127.0.0.1" << "Некорректный UID";
        QTest::newRow("no host") << "1.2.3.4" << " "
                                 << "Исследование 1.2.3.4 не найдено в локальном архиве, а адрес PACS-сервера не "
                                    "передан — нечего скачивать.";
    }
    void remoteRequestWarnings()
    {
        QFETCH(QString, uid);
        QFETCH(QString, host);
        QFETCH(QString, text);
        PacsOpenCoordinator c(m_archive.get());
        c.openFromRemoteRequest({uid, host, 104, QStringLiteral("ORTHANC"), {}});
        QVERIFY(!c.isRunning());
        const QStringList shown = pacsui::visibleMessageTexts();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.at(0).startsWith(text), qPrintable(shown.at(0)));
    }

    // An unknown server is asked about; No starts nothing, Yes retrieves without storing the node.
    void remoteRequestUnknownServerAsks()
    {
        pacs::Config stored = m_peer.config;
        pacs::saveConfig(stored); // no servers configured
        PacsOpenCoordinator c(m_archive.get());
        QList<QPointer<RecordingViewer>> viewers;
        c.setViewerHooks(pacsui::recordingHooks(&viewers));
        const pacs::OpenStudyRequest request{m_peer.b.studyUid, m_peer.server.host, m_peer.server.port,
                                             m_peer.server.aeTitle, {}};
        const auto shownBox = []() -> QMessageBox* {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                    return b;
            }
            return nullptr;
        };
        // The question does not wait here; while it is open, a flood of requests asks nothing more.
        c.openFromRemoteRequest(request);
        QVERIFY(c.questionPending());
        for (int i = 0; i < 300; ++i)
            c.openFromRemoteRequest({QStringLiteral("1.2.3.%1").arg(i), QStringLiteral("198.51.100.%1").arg(i % 250),
                                     104, QStringLiteral("FLOOD"), {}});
        QStringList shown = pacsui::visibleMessageTexts();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.at(0).contains(QStringLiteral("%1:%2 (AE: ORTHANC)").arg(m_peer.server.host).arg(m_peer.server.port)));
        QMessageBox* box = shownBox();
        QVERIFY(box);
        box->button(QMessageBox::No)->click();
        QVERIFY(!c.questionPending());
        QVERIFY(!c.isRunning());

        QSignalSpy finished(&c, &PacsOpenCoordinator::finished);
        c.openFromRemoteRequest(request);
        box = shownBox();
        QVERIFY(box);
        box->button(QMessageBox::Yes)->click();
        QVERIFY(c.isRunning());
        QVERIFY(waitForEnd(c, finished));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(instanceCount(m_peer.b.studyUid), 2);
        QCOMPARE(viewers.size(), 1);
        QVERIFY(pacs::loadConfig().servers.isEmpty());
        QVERIFY(QDir(PacsOpenCoordinator::downloadFolderFor(m_peer.b.studyUid)).exists());
        viewers.at(0)->close();
    }

    // A configured server named with other letter case is used as stored, without a question; a
    // second request while it runs, and a failing one, are told to the user.
    void remoteRequestKnownServerAndReports()
    {
        pacs::Config stored = m_peer.config;
        pacs::ServerEntry known = m_peer.server;
        known.retrieveMode = 1; // the stored method must be the one used
        stored.servers = {known};
        pacs::saveConfig(stored);
        PacsOpenCoordinator c(m_archive.get());
        QList<QPointer<RecordingViewer>> viewers;
        c.setViewerHooks(pacsui::recordingHooks(&viewers));
        QSignalSpy finished(&c, &PacsOpenCoordinator::finished);
        c.openFromRemoteRequest({m_peer.a1.studyUid, QStringLiteral("127.0.0.1"), m_peer.server.port,
                                 QStringLiteral("orthanc"), {}});
        QVERIFY(c.isRunning());
        // However many requests come meanwhile, one notice says so.
        for (int i = 0; i < 20; ++i)
            c.openFromRemoteRequest({i ? QStringLiteral("1.2.826.0.1.%1").arg(i) : m_peer.b.studyUid,
                                     QStringLiteral("127.0.0.1"), m_peer.server.port, QStringLiteral("ORTHANC"), {}});
        QStringList shown = pacsui::visibleMessageTexts();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.at(0).contains(QStringLiteral("уже идёт скачивание")), qPrintable(shown.at(0)));
        QVERIFY(waitForEnd(c, finished));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(instanceCount(m_peer.a1.studyUid), 6);
        QVERIFY(!m_archive->studyExists(m_peer.b.studyUid));
        pacsui::closeMessageBoxes();
        for (const auto& v : viewers)
            if (v)
                v->close();

        // A study the server does not have: the failure reaches the user.
        finished.clear();
        c.openFromRemoteRequest({QStringLiteral("1.2.826.0.1.99"), QStringLiteral("127.0.0.1"), m_peer.server.port,
                                 QStringLiteral("ORTHANC"), {}});
        QVERIFY(waitForEnd(c, finished));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        shown = pacsui::visibleMessageTexts();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.at(0), finished.at(0).at(1).toString());
    }

    // A request naming a configured node by its name: found whatever the letter case and spaces
    // around it, fetched from it without a question; an unknown name, a name shared by two nodes
    // or a name beside an address fetch nothing and say why. A DICOMweb node is fetched from
    // on the request itself (no listener).
    void remoteRequestNamedNode()
    {
        pacs::Config stored = m_peer.config;
        pacs::ServerEntry web;
        web.kind = pacs::ServerEntry::DicomWeb;
        web.description = QStringLiteral("Облако");
        web.web.baseUrl = QStringLiteral("http://127.0.0.1:%1/dicom-web").arg(testsupport::freeLoopbackPort());
        pacs::ServerEntry twin = web;
        twin.description = QStringLiteral("Дубль");
        pacs::ServerEntry known = m_peer.server; // "Тестовый PACS"
        known.retrieveMode = 1;
        stored.servers = {web, twin, known, twin};
        pacs::saveConfig(stored);
        PacsOpenCoordinator c(m_archive.get());
        QList<QPointer<RecordingViewer>> viewers;
        c.setViewerHooks(pacsui::recordingHooks(&viewers));
        QSignalSpy finished(&c, &PacsOpenCoordinator::finished);

        const QString uid = m_peer.a1.studyUid;
        const struct {
            const char* name;
            const char* host;
            const char* text;
        } refused[] = {
            {"Нет такого", "", "PACS-узел «Нет такого» не настроен — исследование %1 не скачано."},
            {"дубль", "", "PACS-узлов с названием «дубль» настроено несколько"},
            {"Тестовый PACS", "127.0.0.1", "Запрос на открытие исследования %1 называет и PACS-узел «Тестовый PACS», и адрес"},
        };
        for (const auto& r : refused) {
            const pacs::OpenStudyRequest request{uid, QString::fromUtf8(r.host), 104, QString(), QString::fromUtf8(r.name)};
            c.openFromRemoteRequest(request);
            QVERIFY(!c.isRunning() && !c.questionPending());
            const QStringList shown = pacsui::visibleMessageTexts();
            QCOMPARE(shown.size(), 1);
            QString expected = QString::fromUtf8(r.text);
            if (expected.contains(QLatin1String("%1")))
                expected = expected.arg(uid);
            QVERIFY2(shown.at(0).startsWith(expected), qPrintable(shown.at(0)));
            pacsui::closeMessageBoxes();
        }

        pacs::OpenStudyRequest request{uid, QString(), 104, QString(), QStringLiteral("  тестовый pacs ")};
        c.openFromRemoteRequest(request);
        QVERIFY(c.isRunning());
        QVERIFY(!c.questionPending());
        QVERIFY(waitForEnd(c, finished));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(instanceCount(uid), 6);
        QCOMPARE(viewers.size(), 1);
        QVERIFY(pacsui::visibleMessageTexts().isEmpty());
        viewers.at(0)->close();

        // The web node answers nothing here (its port is closed): the failure is told, nothing kept.
        finished.clear();
        request.studyInstanceUid = m_peer.b.studyUid;
        request.nodeName = QStringLiteral("ОБЛАКО");
        c.openFromRemoteRequest(request);
        QVERIFY(c.isRunning());
        QVERIFY(waitForEnd(c, finished));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(!m_archive->studyExists(m_peer.b.studyUid));
        const QStringList shown = pacsui::visibleMessageTexts();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.at(0).startsWith(QStringLiteral("Не удалось скачать исследование")), qPrintable(shown.at(0)));
        pacsui::closeMessageBoxes(); // a notice left open would answer the next test's questions
    }
};

QW_TEST_CLASS(PacsOpenCoordinatorTest)
#include "tst_pacsopencoordinator.moc"
