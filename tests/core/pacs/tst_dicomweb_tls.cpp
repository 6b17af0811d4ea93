/*
 * Checks echo, study retrieval and study search of pacs::DicomWebClient over HTTPS with different
 * certificate pins. Setup starts one TLS peer and stores a single two-slice study, whose UID stays
 * in m_studyUid for the retrievals. Each data row then builds its own server entry, sets the pin
 * from the peer's real fingerprint and expects either full success or a refusal with a given
 * message and no files written.
 */
#include "support/TestMain.h"

#include "DicomWebTestSupport.h"

#include "pacs/DicomWebClient.h"
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"

#include <QTemporaryDir>
#include <QTest>

// The client against an archive behind HTTPS with a self-signed certificate: a pinned
// certificate is trusted whatever its chain, any other pin is refused, and without a pin the
// system's authorities decide (and refuse a self-signed one).
class DicomWebTlsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    testsupport::OrthancPeer m_orthanc;
    QString m_studyUid;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        testsupport::OrthancPeer::Options options;
        options.dicomWeb = true;
        options.tls = true;
        options.user = QStringLiteral("radiologist");
        options.password = QStringLiteral("s3cret");
        QString error;
        QVERIFY2(m_orthanc.start({}, &error, options), qPrintable(error));
        // A SHA-256 digest is 32 bytes, so 64 hex digits without separators; the pin variants
        // below are cut from this form.
        QCOMPARE(m_orthanc.certificateSha256().size(), 64);
        fixtures::SeriesPlan plan;
        plan.studyUid = m_studyUid = fixtures::newUid();
        plan.slices = 2;
        fixtures::writeSeries(m_dir.filePath(QStringLiteral("s")), plan);
        QVERIFY2(m_orthanc.storeFolder(m_dir.filePath(QStringLiteral("s")), &error), qPrintable(error));
    }

    void pinnedCertificate_data()
    {
        QTest::addColumn<QString>("pin"); // "right", "right, with colons in capitals", "wrong" or ""
        QTest::addColumn<QString>("expected"); // "": works
        QTest::newRow("pinned") << QStringLiteral("right") << QString();
        QTest::newRow("pinned, written with colons") << QStringLiteral("colons") << QString();
        // The expected texts differ on purpose: this one says the certificate does not match the
        // pinned one, the next that it failed verification, so the two refusals cannot be
        // confused.
        QTest::newRow("another certificate pinned") << QStringLiteral("wrong") << QStringLiteral("не совпадает с закреплённым");
        QTest::newRow("no pin, self-signed") << QString() << QStringLiteral("сертификат сервера не прошёл проверку");
    }

    void pinnedCertificate()
    {
        QFETCH(QString, pin);
        QFETCH(QString, expected);
        pacs::ServerEntry node = webtest::webNode(m_orthanc.dicomWebUrl(), QStringLiteral("radiologist"), QStringLiteral("s3cret"));
        // Over plain HTTP no certificate would be checked and the pin rows would prove nothing.
        QVERIFY(node.web.baseUrl.startsWith(QLatin1String("https://")));
        const QString sha = m_orthanc.certificateSha256();
        if (pin == QLatin1String("right")) {
            node.web.pinnedSha256 = sha;
        } else if (pin == QLatin1String("colons")) {
            // Rewrites the digest as upper-case byte pairs: "ab12" becomes "AB:12".
            QStringList pairs;
            for (int i = 0; i < sha.size(); i += 2)
                pairs << sha.mid(i, 2).toUpper();
            node.web.pinnedSha256 = pairs.join(QLatin1Char(':'));
        } else if (pin == QLatin1String("wrong")) {
            // Changes only the first byte, so the pin keeps its length and form. A digest that
            // already starts with 00 gets 11 instead, which makes the result differ in either
            // case.
            node.web.pinnedSha256 = QString(sha).replace(0, 2, sha.startsWith(QLatin1String("00")) ? "11" : "00");
        }

        QString error;
        const bool echoed = pacs::DicomWebClient::echo(node, &error);
        QTemporaryDir out;
        int received = 0;
        // Kept apart from error so that the messages of echo and retrieval can be checked
        // independently.
        QString retrieveError;
        const bool retrieved = pacs::DicomWebClient::retrieveStudy(node, m_studyUid, out.path(), &received, &retrieveError);
        if (expected.isEmpty()) {
            QVERIFY2(echoed, qPrintable(error));
            QVERIFY2(retrieved, qPrintable(retrieveError));
            QCOMPARE(received, 2);
            QCOMPARE(webtest::filesUnder(out.path()).size(), 2);
            const QList<pacs::StudyResult> found = pacs::DicomWebClient::findStudies(node, {}, &error);
            QCOMPARE(found.size(), 1);
        } else {
            QVERIFY(!echoed);
            QVERIFY2(error.contains(expected), qPrintable(error));
            QVERIFY(!retrieved);
            QVERIFY2(retrieveError.contains(expected), qPrintable(retrieveError));
            // A refused connection must leave nothing behind in the target folder.
            QCOMPARE(webtest::entriesUnder(out.path()), QStringList());
        }
    }
};

QW_TEST_CLASS(DicomWebTlsTest)
#include "tst_dicomweb_tls.moc"
