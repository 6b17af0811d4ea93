#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "pacs/PacsSettingsDialog.h"
#include "pacs/PacsOpenCoordinator.h"
#include "pacs/PriorFinder.h"
#include "pacs/priorsearch.h"
#include "pacs/pacs.h"
#include "services/jobs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <memory>

namespace {

using testsupport::ScriptedAnswer;
using testsupport::ScriptedHttpServer;

// Study i of hostileNode(count, salt).
QString hostileStudy(int salt, int i)
{
    return QStringLiteral("1.2.826.0.1.3680043.9.77.%1.%2").arg(salt).arg(i);
}

// A DICOMweb node that lists `count` CT studies of patient P77 (study i of 2000-01-01 + i days),
// says each has a chest series, and answers a retrieve with one part that never ends.
ScriptedHttpServer::Script hostileNode(int count, int salt)
{
    return [count, salt](const QByteArray& head, int) {
        ScriptedAnswer a;
        const QByteArray line = head.left(head.indexOf('\r'));
        if (line.contains("/series?") || line.contains("/series HTTP")) {
            a.bytes = ScriptedHttpServer::answer(
                200, "OK", "application/dicom+json",
                R"([{"0020000E":{"vr":"UI","Value":["1.2.826.0.1.3680043.9.77.1"]},"00080060":{"vr":"CS","Value":["CT"]},)"
                R"("00180015":{"vr":"CS","Value":["CHEST"]},"00200011":{"vr":"IS","Value":[1]}}])");
        } else if (line.contains("/series/")) {
            a.bytes = "HTTP/1.1 200 OK\r\nContent-Type: multipart/related; type=\"application/dicom\"; boundary=XyZ\r\n"
                      "Connection: close\r\n\r\n--XyZ\r\nContent-Type: application/dicom\r\n\r\n";
            a.repeat = QByteArray(1 << 16, 'x');
            a.repeatBytes = qint64(256) << 20;
        } else {
            const QRegularExpression limitRe(QStringLiteral("[?&]limit=(\\d+)")), offsetRe(QStringLiteral("[?&]offset=(\\d+)"));
            const QString text = QString::fromLatin1(line);
            const int limit = limitRe.match(text).hasMatch() ? limitRe.match(text).captured(1).toInt() : count;
            const int offset = offsetRe.match(text).hasMatch() ? offsetRe.match(text).captured(1).toInt() : 0;
            QByteArray body = "[";
            for (int i = offset; i < count && i < offset + limit; ++i) {
                // Listed out of date order, as a node may.
                const int k = (i * 7) % count;
                body += QByteArray(i > offset ? "," : "") + R"({"0020000D":{"vr":"UI","Value":[")"
                      + hostileStudy(salt, k).toLatin1() + R"("]},"00100020":{"vr":"LO","Value":["P77"]},"00080020":{"vr":"DA","Value":[")"
                      + QDate(2000, 1, 1).addDays(k).toString(QStringLiteral("yyyyMMdd")).toLatin1()
                      + R"("]},"00080061":{"vr":"CS","Value":["CT"]},"00100010":{"vr":"PN","Value":[{"Alphabetic":"SIDOROV^IVAN"}]}})";
            }
            a.bytes = ScriptedHttpServer::answer(200, "OK", "application/dicom+json", body + "]");
        }
        return a;
    };
}

} // namespace

// The prior of an opened study found and fetched from a real Orthanc (C-MOVE, C-GET, DICOMweb)
// into a real archive file. Orthanc holds two earlier chest CTs and a head CT of the patient, a
// later abdominal CT and a later CT that names no body part, and a chest CT of another Patient ID
// under the same name and birth date that is later still: only the latest chest CT of the patient
// may arrive. No description names a region: the body parts come from the nodes' series.
class PriorFinderTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    testsupport::OrthancPeer m_orthanc;
    pacs::Config m_config;
    fixtures::WrittenSeries m_current, m_older, m_latest, m_head, m_abdomen, m_unnamed, m_namesake;
    std::unique_ptr<db::Database> m_archive;
    int m_archiveCount = 0;

    fixtures::WrittenSeries write(const QString& name, const QString& patientId, const QString& date,
                                  const char* bodyPart)
    {
        fixtures::SeriesPlan p;
        p.patientName = QStringLiteral("SIDOROV^IVAN");
        p.patientId = patientId;
        p.birthDate = QStringLiteral("19600203");
        p.studyDate = date;
        p.slices = 2;
        p.customize = [bodyPart](DcmDataset& ds, int) { ds.putAndInsertString(DCM_BodyPartExamined, bodyPart); };
        return fixtures::writeSeries(m_tmp.filePath(name), p);
    }

    void importFiles(const QStringList& files)
    {
        for (const QString& f : files)
            QVERIFY(m_archive->importFile(*dicom::DicomFile::readSummary(f)));
    }
    int instances(const QString& studyUid) const { return m_archive->instanceFilePathsForStudy(studyUid).size(); }

    pacs::ServerEntry dimseNode(int retrieveMode) const
    {
        pacs::ServerEntry node(QStringLiteral("127.0.0.1"), m_orthanc.dicomPort(), m_orthanc.aeTitle(),
                               QStringLiteral("Архив"), retrieveMode);
        return node;
    }
    pacs::ServerEntry webNode() const
    {
        pacs::ServerEntry node;
        node.kind = pacs::ServerEntry::DicomWeb;
        node.description = QStringLiteral("Архив DICOMweb");
        node.web.baseUrl = m_orthanc.dicomWebUrl();
        return node;
    }

    // Runs a finder over the archive until it reports; the spies keep what it said.
    struct Run {
        std::unique_ptr<pacs::PriorFinder> finder;
        std::unique_ptr<QSignalSpy> ready, notFound;
        qint64 ms = 0;
    };
    void runFinder(const pacs::Config& config, Run* run)
    {
        run->finder = std::make_unique<pacs::PriorFinder>(m_archive.get(), config);
        run->ready = std::make_unique<QSignalSpy>(run->finder.get(), &pacs::PriorFinder::priorReady);
        run->notFound = std::make_unique<QSignalSpy>(run->finder.get(), &pacs::PriorFinder::notFound);
        QElapsedTimer clock;
        clock.start();
        run->finder->start(m_current.studyUid);
        QVERIFY(run->finder->isRunning());
        QVERIFY(QTest::qWaitFor([&] { return !run->ready->isEmpty() || !run->notFound->isEmpty(); }, 90000));
        run->ms = clock.elapsed();
        QVERIFY(!run->finder->isRunning());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_config.localAeTitle = QStringLiteral("QWPRIOR");
        m_config.localPort = testsupport::freeLoopbackPort();
        QString error;
        testsupport::OrthancOptions options;
        options.dicomWeb = true;
        QVERIFY2(m_orthanc.start({{QStringLiteral("qw"), m_config.localAeTitle, quint16(m_config.localPort)}}, &error, options),
                 qPrintable(error));
        m_current = write(QStringLiteral("current"), QStringLiteral("P77"), QStringLiteral("20240501"), "CHEST");
        m_older = write(QStringLiteral("pacs/older"), QStringLiteral("P77"), QStringLiteral("20220301"), "CHEST");
        m_latest = write(QStringLiteral("pacs/latest"), QStringLiteral("P77"), QStringLiteral("20230601"), "CHEST");
        m_head = write(QStringLiteral("pacs/head"), QStringLiteral("P77"), QStringLiteral("20230310"), "HEAD");
        m_abdomen = write(QStringLiteral("pacs/abdomen"), QStringLiteral("P77"), QStringLiteral("20231120"), "ABDOMEN");
        m_unnamed = write(QStringLiteral("pacs/unnamed"), QStringLiteral("P77"), QStringLiteral("20231205"), "");
        m_namesake = write(QStringLiteral("pacs/namesake"), QStringLiteral("P78"), QStringLiteral("20240101"), "CHEST");
        QVERIFY2(m_orthanc.storeFolder(m_tmp.filePath(QStringLiteral("pacs")), &error), qPrintable(error));
    }
    void cleanupTestCase() { m_orthanc.stop(); }

    void init()
    {
        testsupport::clearSettings();
        m_archive = std::make_unique<db::Database>();
        QVERIFY(m_archive->open(m_tmp.filePath(QStringLiteral("archive%1.sqlite3").arg(++m_archiveCount))));
        importFiles(m_current.files);
    }
    void cleanup()
    {
        // A fetch's threads may still be winding down; they use the archive file.
        QVERIFY(jobs::JobContext::current().waitUntilEnded(20000));
        m_archive.reset();
    }

    // By every retrieve method, with and without the name and birth date required: the latest
    // chest CT arrives whole and is reported; the head CT, the older one and the namesake's never.
    void fetchesLatestRelevantPrior_data()
    {
        QTest::addColumn<int>("method"); // 0 C-MOVE, 1 C-GET, 2 DICOMweb
        QTest::addColumn<bool>("matchName");
        QTest::newRow("C-MOVE") << 0 << false;
        QTest::newRow("C-GET, name and birth date") << 1 << true;
        QTest::newRow("QIDO-RS + WADO-RS") << 2 << false;
        QTest::newRow("QIDO-RS + WADO-RS, name and birth date") << 2 << true;
    }
    void fetchesLatestRelevantPrior()
    {
        QFETCH(int, method);
        QFETCH(bool, matchName);
        pacs::Config config = m_config;
        config.servers << (method == 2 ? webNode() : dimseNode(method));
        config.priorsMatchNameAndBirthDate = matchName;
        Run run;
        runFinder(config, &run);
        QVERIFY2(run.notFound->isEmpty(), run.notFound->isEmpty() ? "" : qPrintable(run.notFound->at(0).at(0).toString()));
        QCOMPARE(run.ready->size(), 1);
        QCOMPARE(run.ready->at(0).at(0).toString(), m_latest.studyUid);
        QCOMPARE(run.ready->at(0).at(1).toBool(), true);
        QCOMPARE(instances(m_latest.studyUid), 2);
        QCOMPARE(instances(m_older.studyUid), 0);
        QCOMPARE(instances(m_head.studyUid), 0);
        QCOMPARE(instances(m_abdomen.studyUid), 0);
        QCOMPARE(instances(m_unnamed.studyUid), 0);
        QCOMPARE(instances(m_namesake.studyUid), 0);
    }

    // One Orthanc configured twice, by DIMSE and by DICOMweb, answers each study twice: the
    // answers are one study each, so that the look-ups of body parts reach the chest CT behind
    // the later unnamed and abdominal CTs, and the chest CT outranks the CT of unknown region. The
    // status line says which prior and why.
    void oneArchiveAsTwoNodes_data()
    {
        QTest::addColumn<bool>("webFirst");
        QTest::newRow("DIMSE node first") << false;
        QTest::newRow("DICOMweb node first") << true;
    }
    void oneArchiveAsTwoNodes()
    {
        QFETCH(bool, webFirst);
        pacs::Config config = m_config;
        config.servers << dimseNode(1);
        if (webFirst)
            config.servers.prepend(webNode());
        else
            config.servers << webNode();
        Run run;
        runFinder(config, &run);
        QVERIFY2(run.notFound->isEmpty(), run.notFound->isEmpty() ? "" : qPrintable(run.notFound->at(0).at(0).toString()));
        QCOMPARE(run.ready->size(), 1);
        QCOMPARE(run.ready->at(0).at(0).toString(), m_latest.studyUid);
        QCOMPARE(run.ready->at(0).at(2).toString(),
                 QStringLiteral("Предыдущее исследование: Fixture study от 01.06.2023 — та же область (грудная клетка), "
                                "та же модальность"));
        QCOMPARE(instances(m_latest.studyUid), 2);
        QCOMPARE(instances(m_abdomen.studyUid), 0);
        QCOMPARE(instances(m_unnamed.studyUid), 0);
    }

    // A colleague's key-object note of the study is in the archive before any of its images: the
    // note decides nothing (no abdominal CT is fetched for it); the search runs once more when the
    // images are in, however many series say so at once.
    void waitsForTheFirstImages()
    {
        const QStringList objects =
            fixtures::writeReadingObjects(m_tmp.filePath(QStringLiteral("objects")), m_current.files.first());
        QCOMPARE(objects.size(), 3);
        db::Database archive;
        QVERIFY(archive.open(m_tmp.filePath(QStringLiteral("archive-note-first.sqlite3"))));
        QVERIFY(archive.importFile(*dicom::DicomFile::readSummary(objects.at(2)))); // KO.dcm
        pacs::Config config = m_config;
        config.servers << dimseNode(1);
        pacs::PriorFinder finder(&archive, config);
        QSignalSpy ready(&finder, &pacs::PriorFinder::priorReady);
        QSignalSpy notFound(&finder, &pacs::PriorFinder::notFound);
        QSignalSpy status(&finder, &pacs::PriorFinder::status);
        finder.seriesArrived(); // nothing to search again yet
        QCOMPARE(status.size(), 0);
        finder.start(m_current.studyUid);
        QVERIFY(QTest::qWaitFor([&] { return !ready.isEmpty() || !notFound.isEmpty(); }, 60000));
        QCOMPARE(ready.size(), 0);
        QCOMPARE(notFound.at(0).at(0).toString(),
                 QStringLiteral("В исследовании пока нет снимков — предыдущее будет подобрано, когда они придут"));
        QVERIFY(!finder.isRunning());
        QCOMPARE(archive.studiesForPatient(QStringLiteral("P77"), m_current.studyUid).size(), 0);

        for (const QString& f : m_current.files)
            QVERIFY(archive.importFile(*dicom::DicomFile::readSummary(f)));
        for (int i = 0; i < 3; ++i)
            finder.seriesArrived();
        QVERIFY(QTest::qWaitFor([&] { return !ready.isEmpty(); }, 60000));
        QCOMPARE(ready.at(0).at(0).toString(), m_latest.studyUid);
        QCOMPARE(notFound.size(), 1);
        int searches = 0;
        for (const QList<QVariant>& s : std::as_const(status))
            searches += s.at(0).toString() == QStringLiteral("Поиск предыдущих исследований…");
        QCOMPARE(searches, 2);
        QVERIFY(jobs::JobContext::current().waitUntilEnded(20000)); // the fetch's threads use the archive
        QCOMPARE(archive.instanceFilePathsForStudy(m_abdomen.studyUid).size(), 0);
    }

    // The archive's copy of the prior is taken as it is: nothing is fetched. A node not marked for
    // the search is not asked at all, and then nothing is found.
    void localPriorAndUnmarkedNode_data()
    {
        QTest::addColumn<bool>("localPrior");
        QTest::addColumn<bool>("searchNode");
        QTest::newRow("prior in the archive") << true << true;
        QTest::newRow("node not marked") << false << false;
    }
    void localPriorAndUnmarkedNode()
    {
        QFETCH(bool, localPrior);
        QFETCH(bool, searchNode);
        if (localPrior)
            importFiles(m_latest.files);
        pacs::Config config = m_config;
        config.servers << dimseNode(1);
        config.servers.last().searchPriors = searchNode;
        Run run;
        runFinder(config, &run);
        if (localPrior) {
            QCOMPARE(run.ready->size(), 1);
            QCOMPARE(run.ready->at(0).at(0).toString(), m_latest.studyUid);
            QCOMPARE(run.ready->at(0).at(1).toBool(), false);
        } else {
            QCOMPARE(run.notFound->size(), 1);
            QCOMPARE(run.notFound->at(0).at(0).toString(), QStringLiteral("Других исследований пациента нет"));
        }
        QCOMPARE(m_archive->studiesForPatient(QStringLiteral("P77"), m_current.studyUid).size(), localPrior ? 1 : 0);
    }

    // A node that is not there (a stopped PACS): told in Russian, by name, in its time limits; a
    // prior the archive holds is still reported.
    void silentNodeIsNamed_data()
    {
        QTest::addColumn<bool>("localPrior");
        QTest::newRow("nothing else") << false;
        QTest::newRow("prior in the archive") << true;
    }
    void silentNodeIsNamed()
    {
        QFETCH(bool, localPrior);
        if (localPrior)
            importFiles(m_older.files);
        pacs::Config config = m_config;
        config.servers << pacs::ServerEntry(QStringLiteral("127.0.0.1"), testsupport::freeLoopbackPort(),
                                            QStringLiteral("GONE"), QStringLiteral("Выключенный PACS"));
        Run run;
        runFinder(config, &run);
        QVERIFY(run.ms < 35000);
        if (localPrior) {
            QCOMPARE(run.ready->size(), 1);
            QCOMPARE(run.ready->at(0).at(0).toString(), m_older.studyUid);
            return;
        }
        QCOMPARE(run.notFound->size(), 1);
        const QString message = run.notFound->at(0).at(0).toString();
        QVERIFY2(message.contains(QStringLiteral("PACS не ответил")) && message.contains(QStringLiteral("Выключенный PACS: ")),
                 qPrintable(message));
    }

    // The receiving port held by another download (of the study being opened, say): the C-MOVE
    // of the prior waits for it instead of failing, and goes once it is free.
    void busyPortIsWaitedFor()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::Any, quint16(m_config.localPort)));
        pacs::Config config = m_config;
        config.servers << dimseNode(0);
        pacs::PriorFinder finder(m_archive.get(), config);
        QSignalSpy ready(&finder, &pacs::PriorFinder::priorReady);
        QSignalSpy notFound(&finder, &pacs::PriorFinder::notFound);
        QSignalSpy status(&finder, &pacs::PriorFinder::status);
        finder.start(m_current.studyUid);
        QVERIFY(QTest::qWaitFor([&] { return status.size() >= 2; }, 30000));
        QVERIFY(status.last().at(0).toString().contains(QStringLiteral("ждёт окончания другой загрузки")));
        QTest::qWait(1500);
        QVERIFY(ready.isEmpty() && notFound.isEmpty());
        holder.close();
        QVERIFY(QTest::qWaitFor([&] { return !ready.isEmpty() || !notFound.isEmpty(); }, 30000));
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.at(0).at(0).toString(), m_latest.studyUid);
        QCOMPARE(instances(m_latest.studyUid), 2);
    }

    // A viewer closed while the prior is on its way: nothing is reported after the cancel.
    void cancelStopsReports()
    {
        pacs::Config config = m_config;
        config.servers << dimseNode(0);
        pacs::PriorFinder finder(m_archive.get(), config);
        QSignalSpy ready(&finder, &pacs::PriorFinder::priorReady);
        QSignalSpy notFound(&finder, &pacs::PriorFinder::notFound);
        bool cancelled = false;
        // Cancelled as the fetch begins, as a viewer closing then would.
        connect(&finder, &pacs::PriorFinder::status, &finder, [&](const QString& text) {
            if (text.startsWith(QStringLiteral("Загрузка предыдущего исследования"))) {
                finder.cancel();
                cancelled = true;
            }
        });
        finder.start(m_current.studyUid);
        QVERIFY(QTest::qWaitFor([&] { return cancelled; }, 30000));
        QVERIFY(!finder.isRunning());
        QTest::qWait(1500);
        QVERIFY(ready.isEmpty());
        QVERIFY(notFound.isEmpty());
    }

    // A node marked for priors answers every opened study without anyone watching: what it lists
    // is taken up to a patient's real history (the latest answers), and a prior it sends without
    // end is cut at the size limit, or not asked for at all while the disk is at the free-space
    // floor; a cut prior leaves nothing in the archive or on the disk.
    void hostileNodeIsBounded_data()
    {
        QTest::addColumn<int>("listed");
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<QString>("reason");
        QTest::newRow("endless prior") << 3 << false << "исследование больше предела в 8 МБ";
        QTest::newRow("disk at the floor") << 3 << true << "недостаточно места на диске";
        QTest::newRow("thousands of studies listed") << 1500 << false << "исследование больше предела в 8 МБ";
    }
    void hostileNodeIsBounded()
    {
        QFETCH(int, listed);
        QFETCH(bool, diskFull);
        QFETCH(QString, reason);
        ScriptedHttpServer node;
        static int salt = 100;
        QVERIFY(node.start(hostileNode(listed, ++salt)));
        pacs::Config config = m_config;
        pacs::ServerEntry web = webNode();
        web.web.baseUrl = node.baseUrl();
        config.servers = {web};

        const dicom::hanging::StudyCandidate current = priorsearch::archivedStudy(*m_archive, m_current.studyUid);
        const priorsearch::Outcome outcome = priorsearch::search(current, {}, config);
        QCOMPARE(outcome.candidates.size(), qMin(listed, priorsearch::kMaxNodeAnswers));
        for (const dicom::hanging::StudyCandidate& c : outcome.candidates)
            QVERIFY2(c.studyDate >= QDate(2000, 1, 1).addDays(listed - priorsearch::kMaxNodeAnswers).toString(QStringLiteral("yyyyMMdd")),
                     qPrintable(c.studyDate));
        const QString prior = hostileStudy(salt, listed - 1);
        QCOMPARE(outcome.candidates.at(outcome.choice.index).studyUid, prior);

        const int before = node.requestCount();
        pacs::PriorFinder finder(m_archive.get(), config);
        priorfetch::Limits limits;
        limits.maxBytes = qint64(8) << 20;
        if (diskFull)
            limits.freeFloor = db::freespace::available(m_tmp.path()) + (qint64(1) << 40);
        finder.setFetchLimits(limits);
        QSignalSpy ready(&finder, &pacs::PriorFinder::priorReady);
        QSignalSpy notFound(&finder, &pacs::PriorFinder::notFound);
        finder.start(m_current.studyUid);
        QVERIFY(QTest::qWaitFor([&] { return !ready.isEmpty() || !notFound.isEmpty(); }, 60000));
        QCOMPARE(ready.size(), 0);
        const QString message = notFound.at(0).at(0).toString();
        QVERIFY2(message.startsWith(QStringLiteral("Предыдущее исследование от ")) && message.contains(reason),
                 qPrintable(message));
        QVERIFY(!finder.isRunning());
        QVERIFY(jobs::JobContext::current().waitUntilEnded(30000));
        QCoreApplication::processEvents();
        QCOMPARE(instances(prior), 0);
        QVERIFY(!QDir(pacs::PacsOpenCoordinator::downloadFolderFor(prior)).exists());
        bool retrieved = false;
        for (const QByteArray& head : node.requestHeads().mid(before))
            retrieved = retrieved || head.left(head.indexOf('\r')).contains("/series/");
        QCOMPARE(retrieved, !diskFull);
        QCOMPARE(notFound.size(), 1);
    }

    // The settings in the node configuration: each node's box and the matching box, saved and read
    // back under their keys; beside them, what the mark sends to a node, and the size limit of a
    // fetched prior (2 GB unless set).
    void settingsRoundTrip()
    {
        pacs::Config config = m_config;
        config.servers << dimseNode(0) << webNode();
        config.servers[1].searchPriors = false;
        pacs::saveConfig(config);
        PacsSettingsDialog dialog;
        auto* table = dialog.findChild<QTableWidget*>();
        QVERIFY(table);
        QCheckBox* match = nullptr;
        for (QCheckBox* box : dialog.findChildren<QCheckBox*>())
            if (box->text() == QStringLiteral("Сопоставлять также по имени и дате рождения"))
                match = box;
        QVERIFY(match);
        QVERIFY(!match->isChecked());
        const int column = table->columnCount() - 1;
        QCOMPARE(table->horizontalHeaderItem(column)->text().simplified(), QStringLiteral("Искать предыдущие исследования"));
        QCOMPARE(table->item(0, column)->checkState(), Qt::Checked);
        QCOMPARE(table->item(1, column)->checkState(), Qt::Unchecked);
        table->item(0, column)->setCheckState(Qt::Unchecked);
        table->item(1, column)->setCheckState(Qt::Checked);
        match->setChecked(true);
        auto* warning = dialog.findChild<QLabel*>(QStringLiteral("priorMarkWarning"));
        QVERIFY(warning);
        QVERIFY2(warning->text().startsWith(QStringLiteral(
                     "Отмеченному узлу при каждом открытии исследования отправляется идентификатор пациента")),
                 qPrintable(warning->text()));
        QCOMPARE(table->item(0, column)->toolTip(), warning->text());
        QSpinBox* limit = nullptr;
        for (QSpinBox* box : dialog.findChildren<QSpinBox*>())
            if (box->suffix() == QStringLiteral(" МБ"))
                limit = box;
        QVERIFY(limit);
        QCOMPARE(limit->value(), 2048);
        QCOMPARE(priorfetch::loadLimits().maxBytes, qint64(2048) << 20);
        limit->setValue(300);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(priorfetch::loadLimits().maxBytes, qint64(300) << 20);
        QCOMPARE(priorfetch::loadLimits().freeFloor, qint64(512) << 20);
        const pacs::Config saved = pacs::loadConfig();
        QCOMPARE(saved.servers.size(), 2);
        QCOMPARE(saved.servers.at(0).searchPriors, false);
        QCOMPARE(saved.servers.at(1).searchPriors, true);
        QCOMPARE(saved.priorsMatchNameAndBirthDate, true);
        if (const QString shots = qEnvironmentVariable("QW_SHOTS_DIR"); !shots.isEmpty()) {
            dialog.show();
            QTest::qWait(50);
            dialog.grab().save(QDir(shots).filePath(QStringLiteral("pacs_settings_priors.png")));
        }
    }
};

QW_TEST_CLASS(PriorFinderTest)
#include "tst_priorfinder.moc"
