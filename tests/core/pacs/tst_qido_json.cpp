/*
 * Feeds sample answers to the QIDO-RS parsers and checks the fields they extract, then checks how
 * the study parser handles limits and malformed input. The parsers share one pattern: they return
 * a bool, fill a list given by pointer and put the reason for a refusal into a string. Values are
 * compared as text, since the model keeps even counts as strings. The limit tests are driven by a
 * table in which a negative result count stands for a refusal.
 */
#include "support/TestMain.h"

#include "pacs/internal/QidoJson.h"
#include "QidoSamples.h"

#include <QTest>

using pacs::internal::QidoLimits;


class QidoJsonTest : public QObject {
    Q_OBJECT

private slots:
    // Covers the ordinary answer first and then one with unexpected value kinds, reusing the same
    // list for both.
    void studies()
    {
        QList<pacs::StudyResult> studies;
        QString error;
        QVERIFY2(pacs::internal::parseQidoStudies(qidosamples::studies(), &studies, &error), qPrintable(error));
        QCOMPARE(studies.size(), 2);
        const pacs::StudyResult& a = studies[0];
        const QStringList first{a.patientName, a.patientId, a.studyDate, a.studyTime, a.studyDescription,
                                a.modalitiesInStudy, a.studyInstanceUid, a.accessionNumber, a.numberOfSeries,
                                a.numberOfInstances};
        // The description holds quotes and opening brackets, which must survive as text and not
        // count as nesting. Two modalities are joined by a backslash, and the empty accession
        // number keeps its place as an empty string.
        QCOMPARE(first, (QStringList{"Ivanov^Petr", "P-01", "20240131", "101500.25", "CT chest \"low dose\" [[{",
                                     "CT\\SR", "1.2.3.4", "", "3", "412"}));
        const pacs::StudyResult& b = studies[1];
        // Several names keep their places; a missing value stays an empty one between backslashes.
        QCOMPARE(b.patientName, QStringLiteral("\\Second^Name"));
        // The literal is MR, two backslashes, PT: three values of which the middle one is missing.
        QCOMPARE(b.modalitiesInStudy, QStringLiteral("MR\\\\PT"));
        // Kept as the text of the number, with no rounding and no check that a count makes sense.
        QCOMPARE(b.numberOfSeries, QStringLiteral("-0.5"));
        QCOMPARE(b.patientId, QString());

        // Values of kinds the model never uses where they stand read as empty ones.
        QVERIFY2(pacs::internal::parseQidoStudies(qidosamples::oddValues(), &studies, &error), qPrintable(error));
        // The list still held two studies from the first parse, so a size of 1 shows that the
        // parser replaces its content and does not append.
        QCOMPARE(studies.size(), 1);
        const pacs::StudyResult& c = studies[0];
        // The modalities come out as a single backslash: two values, both read as empty.
        QCOMPARE((QStringList{c.studyInstanceUid, c.patientName, c.modalitiesInStudy, c.accessionNumber}),
                 (QStringList{"", "", "\\", ""}));
    }

    void seriesAndInstances()
    {
        const QByteArray series = qidosamples::series();
        QList<pacs::SeriesResult> s;
        QString error;
        QVERIFY2(pacs::internal::parseQidoSeries(series, &s, &error), qPrintable(error));
        QCOMPARE(s.size(), 1);
        QCOMPARE((QStringList{s[0].seriesInstanceUid, s[0].seriesNumber, s[0].modality, s[0].seriesDescription,
                              s[0].numberOfInstances}),
                 (QStringList{"1.2.3.4.1", "2", "CT", "Lung 0.7 mm", "250"}));

        const QByteArray instances = qidosamples::instances();
        QList<pacs::internal::InstanceListing> i;
        QVERIFY2(pacs::internal::parseQidoInstances(instances, &i, &error), qPrintable(error));
        QCOMPARE(i.size(), 2);
        QCOMPARE((QStringList{i[0].seriesUid, i[0].sopInstanceUid, i[0].sopClassUid}),
                 (QStringList{"1.2.3.4.1", "1.2.3.4.1.7", "1.2.840.10008.5.1.4.1.1.2"}));
        // Both syntaxes of the first instance are kept in order; the second instance has none and
        // gives an empty list, not an error.
        QCOMPARE(i[0].syntaxes, (QStringList{"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.1"}));
        QCOMPARE(i[1].syntaxes, QStringList());
    }

    void limitsAndMalformed_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("maxResults");
        QTest::addColumn<int>("results"); // -1: refused
        // Only a fragment of the message, matched with contains, so the wording around it may
        // change.
        QTest::addColumn<QString>("error");

        // A body of whitespace alone is a successful search without results, the same as an empty
        // array.
        QTest::newRow("no content") << QByteArray(" \r\n") << 10 << 0 << QString();
        QTest::newRow("nothing found") << QByteArray("[]") << 10 << 0 << QString();
        QTest::newRow("at the result limit") << QByteArray("[{}, {}]") << 2 << 2 << QString();
        QTest::newRow("past the result limit") << QByteArray("[{}, {}, {}]") << 2 << -1
                                               << QStringLiteral("больше 2 результатов");
        // The real depth is 4: array, object, object, array. The escaped quote between the
        // brackets checks that the string does not end there, or the 100 braces after it would
        // count as nesting.
        QTest::newRow("brackets inside strings do not nest")
            << QByteArray("[{\"00081030\": {\"vr\": \"LO\", \"Value\": [\"") + QByteArray(100, '[') + "\\\"" +
                   QByteArray(100, '{') + "\"]}}]"
            << 10 << 1 << QString();
        QTest::newRow("nested 100000 deep") << QByteArray(100000, '[') + QByteArray(100000, ']') << 10 << -1
                                            << QStringLiteral("вложен глубже 32 уровней");
        // One level past 32 is enough, and the reason must be the depth although the text is also
        // incomplete, so the depth is judged before the JSON is found malformed.
        QTest::newRow("nested 33 deep, never closed") << QByteArray(33, '{') << 10 << -1
                                                      << QStringLiteral("вложен глубже 32 уровней");
        // If closers could push the depth below zero, 50 of them would bring it to -50, the 40
        // openers would end at -10 and the limit would never be reached.
        QTest::newRow("stray closers before deep nesting")
            << QByteArray(50, ']') + QByteArray(40, '[') << 10 << -1 << QStringLiteral("вложен глубже 32 уровней");
        QTest::newRow("not JSON") << QByteArray("<html>Unauthorized</html>") << 10 << -1 << QStringLiteral("не JSON");
        QTest::newRow("truncated") << QByteArray(qidosamples::studies()).chopped(20) << 10 << -1 << QStringLiteral("не JSON");
        QTest::newRow("an object, not an array") << QByteArray("{\"0020000D\": {}}") << 10 << -1
                                                 << QStringLiteral("не массив результатов");
        // Results are numbered from 1 in the message, so the second element is reported as 2.
        QTest::newRow("a result not an object") << QByteArray("[{}, \"1.2.3\"]") << 10 << -1
                                                << QStringLiteral("результат 2 ответа QIDO-RS не объект");
        // The spaces alone are 2,097,152 bytes against a limit of 1,048,576. The text is otherwise
        // a valid empty array, so nothing but its size can cause the refusal.
        QTest::newRow("over the byte limit") << QByteArray("[") + QByteArray(2 << 20, ' ') + "]" << 10 << -1
                                             << QStringLiteral("больше предела в 1 МБ");
    }

    void limitsAndMalformed()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, maxResults);
        QFETCH(int, results);
        QFETCH(QString, error);
        QidoLimits limits;
        limits.maxResults = maxResults;
        limits.maxBytes = 1 << 20;
        // Starts with one placeholder study, so the checks show that a refusal empties the list
        // and that a success replaces what was in it.
        QList<pacs::StudyResult> studies{pacs::StudyResult{}};
        QString why;
        const bool ok = pacs::internal::parseQidoStudies(json, &studies, &why, limits);
        // A refusal has three parts: a false return, the expected reason and an empty list, so a
        // caller never sees partial results.
        if (results < 0) {
            QVERIFY(!ok);
            QVERIFY2(why.contains(error), qPrintable(why));
            QVERIFY(studies.isEmpty());
            return;
        }
        QVERIFY2(ok, qPrintable(why));
        QCOMPARE(studies.size(), results);
    }
};

QW_TEST_CLASS(QidoJsonTest)
#include "tst_qido_json.moc"
