/*
 * Runs the QIDO-RS parsers and the multipart reader against a live Orthanc. Two small series of
 * one study are written and stored there, then queried from study to series to instances, and each
 * answer is compared with what was written. The last step downloads one series and checks that the
 * files split from the reply are the same instances the search listed. The steps build on each
 * other, so their order matters.
 */
#include "support/TestMain.h"

#include "dicom/DicomFile.h"
#include "pacs/internal/MultipartReader.h"
#include "pacs/internal/QidoJson.h"
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

// Search answers of a real archive with its web interface and Basic authentication, read by the
// QIDO-RS reader.
class QidoOrthancTest : public QObject {
    Q_OBJECT

private slots:
    // One long test and not several, because starting the archive and filling it serves all the
    // queries that follow.
    void searchesOfARealArchive()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        testsupport::OrthancPeer orthanc;
        testsupport::OrthancPeer::Options options;
        options.dicomWeb = true;
        options.user = QStringLiteral("radiologist");
        options.password = QStringLiteral("s3cret");
        QString error;
        QVERIFY2(orthanc.start({}, &error, options), qPrintable(error));

        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("IVANOV^PETR");
        plan.slices = 3;
        // A fixed study UID in the plan puts both series into one study, as the plan is reused for
        // the second.
        plan.studyUid = fixtures::newUid();
        const fixtures::WrittenSeries ct = fixtures::writeSeries(dir.filePath(QStringLiteral("ct")), plan);
        // Only the fields that differ are changed; patient and study stay as set above.
        plan.modality = QStringLiteral("MR");
        plan.seriesNumber = 7;
        plan.seriesDescription = QStringLiteral("T1 0.7 mm");
        plan.slices = 2;
        const fixtures::WrittenSeries mr = fixtures::writeSeries(dir.filePath(QStringLiteral("mr")), plan);
        // Storing the parent folder covers the ct and mr folders below it. It happens before the
        // parts folder for the download exists.
        QVERIFY2(orthanc.storeFolder(dir.path(), &error), qPrintable(error));

        const QString studies = orthanc.dicomWebRoot() + QStringLiteral("/studies?StudyInstanceUID=") + plan.studyUid;
        // Without credentials, or with wrong ones, the archive answers nothing.
        QCOMPARE(orthanc.http("GET", studies, {}, 30000, "-").status, 401);
        // Basic authentication sends user and password joined by a colon in Base64. The user is
        // right and the password is not, so this tests the password itself.
        QCOMPARE(orthanc.http("GET", studies, {}, 30000, "Basic " + QByteArray("radiologist:wrong").toBase64()).status, 401);

        // Called without an authorization argument, in contrast to the two requests above, and
        // this time the archive must answer.
        testsupport::HttpReply reply = orthanc.http("GET", studies);
        QCOMPARE(reply.status, 200);
        QList<pacs::StudyResult> found;
        QVERIFY2(pacs::internal::parseQidoStudies(reply.body, &found, &error), qPrintable(error));
        QCOMPARE(found.size(), 1);
        const pacs::StudyResult& s = found[0];
        // The counts add up over the study: 2 series, and 3 CT slices plus 2 MR slices make 5
        // instances.
        QCOMPARE((QStringList{s.patientName, s.patientId, s.studyDate, s.studyInstanceUid, s.numberOfSeries,
                              s.numberOfInstances}),
                 (QStringList{"IVANOV^PETR", "P0001", "20240115", plan.studyUid, "2", "5"}));
        // The archive may list the modalities in either order, so they are sorted before the
        // comparison.
        QStringList modalities = s.modalitiesInStudy.split(QLatin1Char('\\'));
        modalities.sort();
        QCOMPARE(modalities, (QStringList{"CT", "MR"}));

        reply = orthanc.http("GET", orthanc.dicomWebRoot() + QStringLiteral("/studies/%1/series").arg(plan.studyUid));
        QCOMPARE(reply.status, 200);
        QList<pacs::SeriesResult> series;
        QVERIFY2(pacs::internal::parseQidoSeries(reply.body, &series, &error), qPrintable(error));
        // The order of series in the answer is not relied on. Sorted by modality, CT stands at
        // index 0 and MR at index 1 for the checks below.
        std::sort(series.begin(), series.end(),
                  [](const pacs::SeriesResult& a, const pacs::SeriesResult& b) { return a.modality < b.modality; });
        QCOMPARE(series.size(), 2);
        QCOMPARE((QStringList{series[0].seriesInstanceUid, series[0].seriesNumber, series[0].modality,
                              series[0].numberOfInstances}),
                 (QStringList{ct.seriesUid, "1", "CT", "3"}));
        QCOMPARE((QStringList{series[1].seriesInstanceUid, series[1].seriesNumber, series[1].modality,
                              series[1].seriesDescription, series[1].numberOfInstances}),
                 (QStringList{mr.seriesUid, "7", "MR", "T1 0.7 mm", "2"}));

        // Asks for the MR series alone, so a CT instance in the answer would fail the series check
        // in the loop.
        reply = orthanc.http("GET", orthanc.dicomWebRoot()
                                        + QStringLiteral("/studies/%1/series/%2/instances").arg(plan.studyUid, mr.seriesUid));
        QCOMPARE(reply.status, 200);
        QList<pacs::internal::InstanceListing> instances;
        QVERIFY2(pacs::internal::parseQidoInstances(reply.body, &instances, &error), qPrintable(error));
        QStringList uids;
        for (const pacs::internal::InstanceListing& i : std::as_const(instances)) {
            QCOMPARE(i.seriesUid, mr.seriesUid);
            QVERIFY(!i.sopClassUid.isEmpty());
            uids << i.sopInstanceUid;
        }
        uids.sort();
        // The collected UIDs are sorted just above, so the peer's own list has to come in sorted
        // order for this to match.
        QCOMPARE(uids, orthanc.sopInstanceUids(plan.studyUid, mr.seriesUid));

        // The series retrieved as the archive sends it, fed to the multipart reader in chunks.
        reply = orthanc.http("GET", orthanc.dicomWebRoot() + QStringLiteral("/studies/%1/series/%2").arg(plan.studyUid, mr.seriesUid));
        QCOMPARE(reply.status, 200);
        // mkdir fails if the folder already exists, so the reader is sure to start with an empty
        // one.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("parts")));
        // The reader needs the content type of the reply because the boundary between parts is
        // given there, not in the body.
        pacs::internal::MultipartReader reader(QString::fromLatin1(reply.contentType), dir.filePath(QStringLiteral("parts")));
        // Small chunks let boundaries and part headers fall across two calls, as they can on a
        // network. A body of 2500 bytes would arrive as 1000, 1000 and 500, since mid stops at the
        // end.
        for (qsizetype at = 0; at < reply.body.size(); at += 1000)
            QVERIFY2(reader.feed(reply.body.mid(at, 1000)), qPrintable(reader.error()));
        // Called once after the last chunk; only then can the reader tell a complete body from one
        // that was cut short.
        QVERIFY2(reader.finish(), qPrintable(reader.error()));
        QStringList retrieved;
        for (const pacs::internal::MultipartPart& part : reader.parts()) {
            // The type may carry parameters after a semicolon, such as a transfer syntax, so only
            // the text before the first one is compared.
            QCOMPARE(part.contentType.section(QLatin1Char(';'), 0, 0).trimmed(), QStringLiteral("application/dicom"));
            // Each part is a file on disk, and reading its summary shows that it was cut out as a
            // readable DICOM file.
            const auto summary = dicom::DicomFile::readSummary(part.path);
            QVERIFY(summary.has_value());
            retrieved << summary->sopInstanceUid;
        }
        retrieved.sort();
        // Ties the two services together: the instances downloaded are exactly those the search
        // listed, with none lost or doubled.
        QCOMPARE(retrieved, uids);
    }
};

QW_TEST_CLASS(QidoOrthancTest)
#include "tst_qido_orthanc.moc"
