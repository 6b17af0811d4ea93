#include "support/TestMain.h"

#include "DicomWebTestSupport.h"

#include "dicom/DicomFile.h"
#include "pacs/DicomWebClient.h"
#include "pacs/PacsClient.h"
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

namespace {

const QString kUser = QStringLiteral("radiologist");
const QString kPassword = QStringLiteral("s3cret");

QSet<QString> studyUids(const QList<pacs::StudyResult>& studies)
{
    QSet<QString> uids;
    for (const pacs::StudyResult& s : studies)
        uids.insert(s.studyInstanceUid);
    return uids;
}

} // namespace

// The client against a real archive with its DICOMweb plugin and Basic authentication: searches
// with the filters of a C-FIND, retrieves that give the archive's own files back byte for byte,
// stores that the archive then holds, and refusals that leave nothing behind.
class DicomWebOrthancTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    testsupport::OrthancPeer m_orthanc;
    testsupport::OrthancPeer m_cyrillic;
    pacs::ServerEntry m_node;
    QString m_studyA; // IVANOV^PETR, 2024: CT (3) + MR (2)
    QString m_studyB; // PETROVA^ANNA, 2023: MR (2)
    QString m_ctA, m_mrA;

    // SOP Instance UID → the file Orthanc holds, as it hands it out.
    QMap<QString, QByteArray> archiveFiles(const QString& studyUid)
    {
        const QJsonObject request{{QStringLiteral("Level"), QStringLiteral("Instance")},
                                  {QStringLiteral("Query"), QJsonObject{{QStringLiteral("StudyInstanceUID"), studyUid}}},
                                  {QStringLiteral("Expand"), true}};
        const testsupport::HttpReply found = m_orthanc.http("POST", QStringLiteral("/tools/find"), QJsonDocument(request).toJson());
        QMap<QString, QByteArray> files;
        for (const QJsonValue& v : QJsonDocument::fromJson(found.body).array()) {
            const QJsonObject o = v.toObject();
            const QString sop = o.value(QStringLiteral("MainDicomTags")).toObject().value(QStringLiteral("SOPInstanceUID")).toString();
            files.insert(sop, m_orthanc.http("GET", QStringLiteral("/instances/%1/file").arg(o.value(QStringLiteral("ID")).toString())).body);
        }
        return files;
    }

    static QString sopUidOf(const QString& path)
    {
        const auto summary = dicom::DicomFile::readSummary(path);
        return summary ? summary->sopInstanceUid : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        testsupport::OrthancPeer::Options options;
        options.dicomWeb = true;
        options.user = kUser;
        options.password = kPassword;
        QString error;
        QVERIFY2(m_orthanc.start({}, &error, options), qPrintable(error));
        m_node = webtest::webNode(m_orthanc.dicomWebUrl(), kUser, kPassword);

        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("IVANOV^PETR");
        plan.patientId = QStringLiteral("P0001");
        plan.studyDate = QStringLiteral("20240115");
        plan.studyDescription = QStringLiteral("Chest 0.7 mm");
        plan.studyUid = m_studyA = fixtures::newUid();
        plan.slices = 3;
        m_ctA = fixtures::writeSeries(m_dir.filePath(QStringLiteral("a/ct")), plan).seriesUid;
        plan.modality = QStringLiteral("MR");
        plan.seriesNumber = 7;
        plan.slices = 2;
        m_mrA = fixtures::writeSeries(m_dir.filePath(QStringLiteral("a/mr")), plan).seriesUid;

        fixtures::SeriesPlan other;
        other.patientName = QStringLiteral("PETROVA^ANNA");
        other.patientId = QStringLiteral("P0002");
        other.studyDate = QStringLiteral("20230301");
        other.modality = QStringLiteral("MR");
        other.studyUid = m_studyB = fixtures::newUid();
        other.slices = 2;
        fixtures::writeSeries(m_dir.filePath(QStringLiteral("b")), other);
        QVERIFY2(m_orthanc.storeFolder(m_dir.filePath(QStringLiteral("a")), &error), qPrintable(error));
        QVERIFY2(m_orthanc.storeFolder(m_dir.filePath(QStringLiteral("b")), &error), qPrintable(error));

        // A second archive with Cyrillic names, its answers in UTF-8 as the files hold them.
        testsupport::OrthancPeer::Options plain;
        plain.dicomWeb = true;
        QVERIFY2(m_cyrillic.start({}, &error, plain), qPrintable(error));
        QCOMPARE(m_cyrillic.http("PUT", QStringLiteral("/tools/default-encoding"), "Utf8").status, 200);
        int n = 0;
        for (const QString& patient : {QStringLiteral("ИВАНОВ^ИВАН"), QStringLiteral("ИВАНОВА^МАРИЯ"),
                                       QStringLiteral("ПЕТРОВ^ПЁТР"), QStringLiteral("IVANOV^PETR")}) {
            fixtures::SeriesPlan cyrillic;
            cyrillic.patientName = patient;
            cyrillic.patientId = QStringLiteral("C%1").arg(++n);
            cyrillic.slices = 1;
            fixtures::writeSeries(m_dir.filePath(QStringLiteral("cyrillic/%1").arg(n)), cyrillic);
        }
        QVERIFY2(m_cyrillic.storeFolder(m_dir.filePath(QStringLiteral("cyrillic")), &error), qPrintable(error));
        // What the archive itself answers an escaped Cyrillic name: nothing.
        const testsupport::HttpReply escaped =
            m_cyrillic.http("GET", m_cyrillic.dicomWebRoot() + "/studies?PatientName=%D0%98%D0%92%D0%90%D0%9D%D0%9E%D0%92*");
        QCOMPARE(escaped.status, 200);
        QCOMPARE(escaped.body.count("\"00100010\""), 0);
    }

    void searches_data()
    {
        QTest::addColumn<QStringList>("filter"); // name, id, modalities, from, to
        QTest::addColumn<QString>("expected");   // "A", "B", "AB" or ""
        QTest::addColumn<int>("pageSize");
        // Pages of one study: the paging is walked to its end. (The archive pages searches by
        // modality wrongly: those rows are asked for in one page.)
        QTest::newRow("any, in pages of one") << QStringList{"", "", "", "", ""} << "AB" << 1;
        QTest::newRow("any") << QStringList{"", "", "", "", ""} << "AB" << 1000;
        QTest::newRow("name with *") << QStringList{"IVAN*", "", "", "", ""} << "A" << 1000;
        QTest::newRow("name with ?") << QStringList{"PETROV?*", "", "", "", ""} << "B" << 1000;
        QTest::newRow("no such name") << QStringList{"NOBODY*", "", "", "", ""} << "" << 1000;
        QTest::newRow("patient id") << QStringList{"", "P0002", "", "", ""} << "B" << 1000;
        QTest::newRow("one modality") << QStringList{"", "", "CT", "", ""} << "A" << 1000;
        QTest::newRow("modality list") << QStringList{"", "", "US\\MR", "", ""} << "AB" << 1000;
        QTest::newRow("date range") << QStringList{"", "", "", "20240101", "20241231"} << "A" << 1000;
        QTest::newRow("date range, in pages of one") << QStringList{"", "", "", "20230101", "20241231"} << "AB" << 1;
        QTest::newRow("date from") << QStringList{"", "", "", "20230302", ""} << "A" << 1000;
        QTest::newRow("date to") << QStringList{"", "", "", "", "20231231"} << "B" << 1000;
        QTest::newRow("one day") << QStringList{"", "", "", "20230301", "20230301"} << "B" << 1000;
        QTest::newRow("name and modality") << QStringList{"PETROVA*", "", "CT", "", ""} << "" << 1000;
    }

    void searches()
    {
        QFETCH(QStringList, filter);
        QFETCH(QString, expected);
        QFETCH(int, pageSize);
        const pacs::StudyFilter f{filter[0], filter[1], filter[2], filter[3], filter[4], {}};
        webtest::KnobsScope knobs;
        knobs->qidoPageSize = pageSize;
        QString error;
        const QList<pacs::StudyResult> found = pacs::DicomWebClient::findStudies(m_node, f, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QSet<QString> want;
        if (expected.contains(QLatin1Char('A')))
            want.insert(m_studyA);
        if (expected.contains(QLatin1Char('B')))
            want.insert(m_studyB);
        QCOMPARE(studyUids(found), want);
        QCOMPARE(found.size(), want.size());
    }

    void studyAndSeriesFields()
    {
        QString error;
        QVERIFY2(pacs::PacsClient::testConnection(m_node, {}, &error), qPrintable(error));
        const QList<pacs::StudyResult> found =
            pacs::PacsClient::findStudies(m_node, {}, pacs::StudyFilter{"IVANOV*", "", "", "", "", ""}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(found.size(), 1);
        const pacs::StudyResult& s = found[0];
        QCOMPARE((QStringList{s.patientName, s.patientId, s.studyDate, s.studyTime, s.studyDescription,
                              s.studyInstanceUid, s.numberOfSeries, s.numberOfInstances}),
                 (QStringList{"IVANOV^PETR", "P0001", "20240115", "101500", "Chest 0.7 mm", m_studyA, "2", "5"}));
        QStringList modalities = s.modalitiesInStudy.split(QLatin1Char('\\'));
        modalities.sort();
        QCOMPARE(modalities, (QStringList{"CT", "MR"}));

        const QList<pacs::SeriesResult> series = pacs::PacsClient::findSeries(m_node, {}, m_studyA, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(series.size(), 2);
        QCOMPARE((QStringList{series[0].seriesInstanceUid, series[0].seriesNumber, series[0].modality, series[0].numberOfInstances}),
                 (QStringList{m_ctA, "1", "CT", "3"}));
        QCOMPARE((QStringList{series[1].seriesInstanceUid, series[1].seriesNumber, series[1].modality, series[1].numberOfInstances}),
                 (QStringList{m_mrA, "7", "MR", "2"}));
    }

    void retrievesGiveTheArchivesFiles_data()
    {
        QTest::addColumn<QString>("series"); // "": the whole study
        QTest::addColumn<int>("count");
        QTest::newRow("whole study") << QString() << 5;
        QTest::newRow("one series") << QStringLiteral("MR") << 2;
    }

    void retrievesGiveTheArchivesFiles()
    {
        QFETCH(QString, series);
        QFETCH(int, count);
        QTemporaryDir out;
        QVERIFY(out.isValid());
        const QStringList seriesUids = series.isEmpty() ? QStringList() : QStringList{m_mrA};
        QStringList announced;
        int received = -1;
        QString error;
        bool ok = false;
        // On a worker thread, as the retrieve worker runs it.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            ok = pacs::PacsClient::getStudy(m_node, {}, m_studyA, out.path(), &received, &error,
                                            [&](const QString& path) { announced << path; }, seriesUids);
        }));
        worker->start();
        QVERIFY(worker->wait(120000));
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(received, count);
        QCOMPARE(announced.size(), count);
        QStringList onDisk = webtest::filesUnder(out.path());
        onDisk.sort();
        announced.sort();
        QCOMPARE(onDisk, announced);

        // The files as stored: byte for byte what the archive holds.
        const QMap<QString, QByteArray> archive = archiveFiles(m_studyA);
        QCOMPARE(archive.size(), 5);
        QSet<QString> seen;
        for (const QString& path : std::as_const(announced)) {
            const QString sop = sopUidOf(path);
            QVERIFY2(archive.contains(sop), qPrintable(path));
            QVERIFY(!seen.contains(sop));
            seen.insert(sop);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(f.readAll() == archive.value(sop), qPrintable(sop));
        }
        QStringList uids(seen.begin(), seen.end());
        uids.sort();
        QCOMPARE(uids, m_orthanc.sopInstanceUids(m_studyA, series.isEmpty() ? QString() : m_mrA));
    }

    void storesInBatches()
    {
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("SIDOROV^IVAN");
        plan.patientId = QStringLiteral("P0003");
        plan.studyUid = fixtures::newUid();
        plan.slices = 5;
        const fixtures::WrittenSeries written = fixtures::writeSeries(m_dir.filePath(QStringLiteral("c")), plan);
        webtest::KnobsScope knobs;
        knobs->stowBatchFiles = 2;
        QList<QPair<int, int>> progress;
        QString error;
        QVERIFY2(pacs::PacsClient::sendStudy(m_node, {}, written.files, &error,
                                             [&](int done, int total) { progress << qMakePair(done, total); }),
                 qPrintable(error));
        QCOMPARE(progress, (QList<QPair<int, int>>{{2, 5}, {4, 5}, {5, 5}}));

        // Read back from the archive: the same files.
        QMap<QString, QByteArray> sent;
        for (const QString& path : written.files) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            sent.insert(sopUidOf(path), f.readAll());
        }
        const QMap<QString, QByteArray> archive = archiveFiles(plan.studyUid);
        QCOMPARE(archive.keys(), sent.keys());
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            QVERIFY2(archive.value(it.key()) == it.value(), qPrintable(it.key()));
    }

    // Cyrillic names stored in UTF-8 (ISO_IR 192): the archive's plugin compares a query's escaped
    // bytes as they are, so that an escaped name finds nothing there; the client asks again with
    // those letters widened and matches the name itself.
    void cyrillicNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected"); // patients' names found, sorted
        QTest::newRow("prefix, the search hint's example") << QStringLiteral("ИВАНОВ*")
                                                           << QStringList{"ИВАНОВ^ИВАН", "ИВАНОВА^МАРИЯ"};
        QTest::newRow("whole name in small letters") << QStringLiteral("иванов^иван") << QStringList{"ИВАНОВ^ИВАН"};
        QTest::newRow("one letter left open") << QStringLiteral("ИВАНОВ?^*") << QStringList{"ИВАНОВА^МАРИЯ"};
        QTest::newRow("given name after any family name") << QStringLiteral("*^ПЁТР") << QStringList{"ПЕТРОВ^ПЁТР"};
        QTest::newRow("no such name") << QStringLiteral("СИДОРОВ*") << QStringList();
        QTest::newRow("Latin name beside them") << QStringLiteral("IVANOV*") << QStringList{"IVANOV^PETR"};
    }

    void cyrillicNames()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        const pacs::ServerEntry node = webtest::webNode(m_cyrillic.dicomWebUrl());
        QString error;
        const QList<pacs::StudyResult> found = pacs::DicomWebClient::findStudies(node, pacs::StudyFilter{name, {}, {}, {}, {}, {}}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList names;
        for (const pacs::StudyResult& s : found)
            names << s.patientName;
        names.sort();
        QCOMPARE(names, expected);
    }

    // A wrong password, a missing one, or a cancelled retrieve: the refusal is named, nothing is
    // written, announced or stored.
    void refusalsLeaveNothing_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong password") << QStringLiteral("wrong") << false << QStringLiteral("отклонил имя пользователя, пароль или токен");
        QTest::newRow("no password") << QString() << false << QStringLiteral("отклонил имя пользователя, пароль или токен");
        QTest::newRow("cancelled") << kPassword << true << QStringLiteral("Скачивание отменено");
    }

    void refusalsLeaveNothing()
    {
        QFETCH(QString, secret);
        QFETCH(bool, cancel);
        QFETCH(QString, expected);
        const pacs::ServerEntry node = webtest::webNode(m_orthanc.dicomWebUrl(), kUser, secret);
        QString error;
        if (!cancel) {
            QVERIFY(!pacs::DicomWebClient::echo(node, &error));
            QVERIFY2(error.contains(expected) && error.contains(node.displayName()), qPrintable(error));
            error.clear();
            QVERIFY(pacs::DicomWebClient::findStudies(node, {}, &error).isEmpty());
            QVERIFY2(error.startsWith(QStringLiteral("Ошибка QIDO-RS")) && error.contains(expected), qPrintable(error));
        }

        QTemporaryDir out;
        std::atomic_bool cancelFlag{cancel};
        int received = -1;
        int announced = 0;
        error.clear();
        QVERIFY(!pacs::DicomWebClient::retrieveStudy(node, m_studyA, out.path(), &received, &error,
                                                     [&](const QString&) { ++announced; }, {}, &cancelFlag));
        QVERIFY2(error.contains(expected), qPrintable(error));
        QCOMPARE(received, 0);
        QCOMPARE(announced, 0);
        QCOMPARE(webtest::entriesUnder(out.path()), QStringList());

        if (!cancel) {
            fixtures::SeriesPlan plan;
            plan.studyUid = fixtures::newUid();
            plan.slices = 2;
            const QString folder = m_dir.filePath(QStringLiteral("refused-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
            const fixtures::WrittenSeries written = fixtures::writeSeries(folder, plan);
            error.clear();
            QVERIFY(!pacs::DicomWebClient::sendStudy(node, written.files, &error));
            QVERIFY2(error.startsWith(QStringLiteral("Ошибка STOW-RS")) && error.contains(expected), qPrintable(error));
            QCOMPARE(m_orthanc.sopInstanceUids(plan.studyUid), QStringList());
        }
    }
};

QW_TEST_CLASS(DicomWebOrthancTest)
#include "tst_dicomweb_orthanc.moc"
