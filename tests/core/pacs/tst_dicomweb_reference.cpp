/*
 * Runs the same study searches through pacs::PacsClient::findStudies and through a Python script
 * started as a child process, and requires equal rows from both. Setup starts one Orthanc peer,
 * stores a fixed set of studies in it, saves the password under a secret id and fills m_server
 * from the running peer; the data rows then run against that shared state. Both answers are
 * reduced to string lists by comparable() and ordered by sorted() before they are compared. The
 * expected counts depend on the exact studies stored in initTestCase, so the two must change
 * together.
 */
#include "support/TestMain.h"

#include "pacs/PacsClient.h"
#include "pacs/websecrets.h"
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// The study fields both clients fill, with the modalities as a sorted set: an archive may list
// them in any order.
QStringList comparable(const pacs::StudyResult& s)
{
    // Skipping empty parts turns an empty value into an empty list, and a doubled or trailing
    // backslash makes no difference: "MR\CT" and "CT\MR\" both end up as "CT\MR".
    QStringList modalities = s.modalitiesInStudy.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    modalities.sort();
    // The study UID has to stay first, because sorted() orders rows by their first element alone.
    return {s.studyInstanceUid, s.patientName,      s.patientId,         s.studyDate,
            s.studyTime,        s.studyDescription, modalities.join('\\'), s.accessionNumber,
            s.numberOfSeries,   s.numberOfInstances};
}

// Takes the list by value, so the caller's rows keep their order. first() needs a non-empty row,
// which comparable() guarantees, and the UIDs differ between studies, so the order is the same for
// both clients.
QList<QStringList> sorted(QList<QStringList> rows)
{
    std::sort(rows.begin(), rows.end(), [](const QStringList& a, const QStringList& b) { return a.first() < b.first(); });
    return rows;
}

} // namespace

// Our QIDO-RS study search against an independent Python client (requests, the way the common
// DICOMweb client library searches), both asking the same archive with Basic authentication.
class DicomWebReferenceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Held by pointer so that the peer is created in initTestCase and destroyed in
    // cleanupTestCase, not with the test object.
    std::unique_ptr<testsupport::OrthancPeer> m_orthanc;
    pacs::ServerEntry m_server;
    int m_studies = 0;

    const QString m_user = QStringLiteral("radiologist");
    // The colon is deliberate input: Basic authentication joins user and password with a colon, so
    // only the first one may act as the separator.
    const QString m_password = QStringLiteral("s3cret:pw");

    // The reference client's matches; false with a message when it failed.
    bool referenceSearch(const pacs::StudyFilter& f, QList<QStringList>* rows, QString* error)
    {
        QStringList args{QStringLiteral(QW_DICOMWEB_REFERENCE), QStringLiteral("search"), QStringLiteral("--url"),
                         m_server.web.baseUrl, QStringLiteral("--user"), m_user, QStringLiteral("--password"),
                         m_password};
        // One page each (the reference pages by 100): Orthanc applies offsets before it matches
        // ModalitiesInStudy, so small pages of a modality search would lose studies.
        const QList<QPair<QString, QString>> options{{QStringLiteral("--patient-name"), f.patientName},
                                                     {QStringLiteral("--patient-id"), f.patientId},
                                                     {QStringLiteral("--modalities"), f.modalities},
                                                     {QStringLiteral("--date-from"), f.dateFrom},
                                                     {QStringLiteral("--date-to"), f.dateTo}};
        // An empty filter field adds no flag at all, so the script sees no constraint for it
        // instead of an empty value.
        for (const auto& [flag, value] : options) {
            if (!value.isEmpty())
                args << flag << value;
        }
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), args);
        // waitForFinished also returns false when the interpreter could not be started, so a
        // failed start, a run over 60 seconds, a crash and a non-zero exit code all end in this
        // branch.
        if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
            // After a timeout the child is still running; it is killed and waited for so that its
            // error output can be read and the QProcess is not destroyed around a live process.
            python.kill();
            python.waitForFinished(5000);
            *error = QString::fromUtf8(python.readAllStandardError());
            return false;
        }
        QJsonParseError parse;
        // Standard output has to hold one JSON array and nothing else; a stray line printed by the
        // script would make the parse fail.
        const QJsonDocument doc = QJsonDocument::fromJson(python.readAllStandardOutput(), &parse);
        if (!doc.isArray()) {
            *error = parse.errorString();
            return false;
        }
        for (const QJsonValue& v : doc.array()) {
            const QJsonObject o = v.toObject();
            pacs::StudyResult s;
            // toString() yields an empty string for a missing key and also for a JSON number, so
            // the script has to deliver even the series and instance counts as strings to match
            // our rows.
            s.patientName = o.value(QStringLiteral("patientName")).toString();
            s.patientId = o.value(QStringLiteral("patientId")).toString();
            s.studyDate = o.value(QStringLiteral("studyDate")).toString();
            s.studyTime = o.value(QStringLiteral("studyTime")).toString();
            s.studyDescription = o.value(QStringLiteral("studyDescription")).toString();
            s.modalitiesInStudy = o.value(QStringLiteral("modalitiesInStudy")).toString();
            s.studyInstanceUid = o.value(QStringLiteral("studyInstanceUid")).toString();
            s.accessionNumber = o.value(QStringLiteral("accessionNumber")).toString();
            s.numberOfSeries = o.value(QStringLiteral("numberOfSeries")).toString();
            s.numberOfInstances = o.value(QStringLiteral("numberOfInstances")).toString();
            // Passing through StudyResult lets the reference rows use the same comparable() as
            // ours, so field order and modality handling cannot drift apart.
            rows->append(comparable(s));
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_orthanc = std::make_unique<testsupport::OrthancPeer>();
        testsupport::OrthancPeer::Options options;
        options.dicomWeb = true;
        // The peer gets the same credentials that the Python client and m_server use later.
        options.user = m_user;
        options.password = m_password;
        QString error;
        QVERIFY2(m_orthanc->start({}, &error, options), qPrintable(error));

        // Three patients, six studies; one study holds a CT and an MR series.
        struct StudyPlan {
            const char* name;
            const char* id;
            const char* date;
            QStringList modalities;
            const char* description;
        };
        // The counts in the data table are worked out from this list. For example, MR occurs in
        // Head, Knee and Spine, which gives the 3 expected for "one modality".
        const QList<StudyPlan> plans{
            {"IVANOV^PETR", "P1001", "20230110", {"CT"}, "Chest"},
            {"IVANOV^PETR", "P1001", "20240115", {"CT", "MR"}, "Head"},
            {"IVANOV^PETR", "P1001", "20241120", {"MR"}, "Knee"},
            {"PETROVA^ANNA", "P2002", "20240115", {"CT"}, "Abdomen"},
            {"PETROVA^ANNA", "P2002", "20240301", {"US"}, "Thyroid"},
            {"SIDOROV^IVAN^S", "P3003", "20220605", {"MR"}, "Spine"},
        };
        // Counts series, not studies: the six plans write seven folders, s0 to s6, so the CT and
        // MR series of the Head study do not share a folder.
        int n = 0;
        for (const StudyPlan& p : plans) {
            fixtures::SeriesPlan plan;
            plan.patientName = QString::fromLatin1(p.name);
            plan.patientId = QString::fromLatin1(p.id);
            plan.studyDate = QString::fromLatin1(p.date);
            plan.studyDescription = QString::fromLatin1(p.description);
            // Set once per plan, outside the modality loop, so that two series of one plan fall
            // into the same study while plans with the same patient stay separate studies.
            plan.studyUid = fixtures::newUid();
            plan.slices = 2;
            plan.rows = plan.columns = 8;
            for (const QString& modality : p.modalities) {
                plan.modality = modality;
                // Cleared before each write so that no series UID is carried over from the
                // previous modality.
                plan.seriesUid.clear();
                fixtures::writeSeries(m_dir.filePath(QStringLiteral("s%1").arg(n++)), plan);
                ++plan.seriesNumber;
            }
        }
        m_studies = int(plans.size());
        QVERIFY2(m_orthanc->storeFolder(m_dir.path(), &error), qPrintable(error));

        const QString secretId = pacs::websecrets::newSecretId();
        // The server entry holds only the secret id, so the password must be stored under that id
        // before the first search.
        QVERIFY2(pacs::websecrets::write(secretId, m_password, &error), qPrintable(error));
        m_server.kind = pacs::ServerEntry::DicomWeb;
        m_server.description = QStringLiteral("Orthanc DICOMweb");
        // The port and the DICOMweb root are asked of the peer, so this can only run after start()
        // has succeeded.
        m_server.web.baseUrl =
            QStringLiteral("http://127.0.0.1:%1%2").arg(m_orthanc->httpPort()).arg(m_orthanc->dicomWebRoot());
        m_server.web.auth = pacs::WebNode::Basic;
        m_server.web.user = m_user;
        m_server.web.secretId = secretId;
    }

    void cleanupTestCase() { m_orthanc.reset(); }

    void sameMatchesAsTheReference_data()
    {
        // An empty string in a filter column means no constraint on that field.
        QTest::addColumn<QString>("patientName");
        QTest::addColumn<QString>("patientId");
        QTest::addColumn<QString>("modalities");
        QTest::addColumn<QString>("dateFrom");
        QTest::addColumn<QString>("dateTo");
        QTest::addColumn<int>("expected");
        QTest::newRow("everything") << "" << "" << "" << "" << "" << 6;
        QTest::newRow("name exact") << "PETROVA^ANNA" << "" << "" << "" << "" << 2;
        QTest::newRow("name wildcard") << "IVANOV*" << "" << "" << "" << "" << 3;
        // The question mark stands for exactly one character, here the N of IVAN.
        QTest::newRow("name with ?") << "SIDOROV^IVA?^S" << "" << "" << "" << "" << 1;
        QTest::newRow("patient id") << "" << "P2002" << "" << "" << "" << 2;
        QTest::newRow("one modality") << "" << "" << "MR" << "" << "" << 3;
        // The C++ literal holds one backslash, and the listed values are alternatives: three
        // studies with CT plus one with US make 4.
        QTest::newRow("two modalities") << "" << "" << "CT\\US" << "" << "" << 4;
        QTest::newRow("date from") << "" << "" << "" << "20240115" << "" << 4;
        QTest::newRow("date to") << "" << "" << "" << "" << "20231231" << 2;
        // Both ends of the range count: two studies of 20240115 and the one dated 20240301 itself
        // give 3.
        QTest::newRow("date range") << "" << "" << "" << "20240101" << "20240301" << 3;
        QTest::newRow("one day") << "" << "" << "" << "20240115" << "20240115" << 2;
        // The conditions combine: of the three IVANOV studies, Chest is from 2023 and Knee is MR
        // only, so just Head remains.
        QTest::newRow("name, modality and dates") << "IVANOV*" << "" << "CT" << "20240101" << "20241231" << 1;
        QTest::newRow("nothing matches") << "NOBODY*" << "" << "" << "" << "" << 0;
    }

    void sameMatchesAsTheReference()
    {
        QFETCH(QString, patientName);
        QFETCH(QString, patientId);
        QFETCH(QString, modalities);
        QFETCH(QString, dateFrom);
        QFETCH(QString, dateTo);
        QFETCH(int, expected);
        // The values are positional, so their order must follow the member order of StudyFilter.
        const pacs::StudyFilter filter{patientName, patientId, modalities, dateFrom, dateTo, {}};

        QString error;
        QList<QStringList> theirRows;
        QVERIFY2(referenceSearch(filter, &theirRows, &error), qPrintable(error));
        QCOMPARE(theirRows.size(), expected); // the table itself holds, so equality is not vacuous

        const QList<pacs::StudyResult> ours = pacs::PacsClient::findStudies(m_server, {}, filter, &error);
        // referenceSearch leaves error untouched on success, so text found here comes from our own
        // search. Checking it first keeps a failed search from passing as an empty result in the
        // row that expects 0.
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QList<QStringList> ourRows;
        for (const pacs::StudyResult& s : ours)
            ourRows << comparable(s);
        QCOMPARE(sorted(ourRows), sorted(theirRows));
    }
};

QW_TEST_CLASS(DicomWebReferenceTest)
#include "tst_dicomweb_reference.moc"
