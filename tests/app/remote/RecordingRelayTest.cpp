// What whoever holds the relay server learns from a real session: a relay of the test's own, with
// the token, its value in the URL, and the relay's certificate and key (TLS ends there, so it sees
// every WebSocket message as sent), records everything a host and a viewer exchange while the
// viewer lists the archive and downloads a file. Every key that can be made from the token opens
// nothing, and the patient's name, ID and the file's bytes appear nowhere. Given the access key as
// well once the session is over, it opens the greetings and still nothing after them.
#include "RemoteHostRig.h"
#include "remote/RemoteAccessClient.h"
#include "remote/tunnelcrypto.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "dicom/DicomFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>

using namespace remotetest;
using testsupport::TestRelay;

namespace {

const QString kName = QStringLiteral("QUARTZFELD^ODALRIC");
const QString kPatientId = QStringLiteral("ZX-4471-QW");

struct Greeting {
    QByteArray publicKey;
    QByteArray random;
};

// Every key an attacker could build from these base secrets and the greetings' values: the
// secrets themselves, the greeting and salt keys made from them, the former scheme's direction
// keys (HKDF of a secret salted with two randoms) and this scheme's direction keys with every
// value the attacker knows standing in for the X25519 secret it cannot compute.
QList<QByteArray> candidateKeys(const QList<QByteArray>& bases, const QList<Greeting>& greetings)
{
    QList<QByteArray> keys;
    for (const QByteArray& base : bases) {
        const QByteArray hello = RemoteTunnelSocket::helloKey(base);
        const QByteArray salt = RemoteTunnelSocket::pskSalt(base);
        keys << base << hello << salt;
        for (const Greeting& a : greetings) {
            for (const Greeting& b : greetings) {
                if (a.random == b.random)
                    continue;
                keys << tunnelcrypto::hkdf(base, a.random + b.random, QByteArrayLiteral("frames"), 32);
                for (const QByteArray& stand : {a.publicKey, b.publicKey, QByteArray(32, '\0'), base, hello})
                    keys << RemoteTunnelSocket::directionKey(salt, stand, a.publicKey, b.publicKey, a.random, b.random);
            }
        }
    }
    keys.removeAll(QByteArray());
    return keys;
}

// Messages that open under any of the keys, with what they opened to.
QList<QPair<int, QByteArray>> openable(const QList<QByteArray>& messages, const QList<QByteArray>& keys)
{
    QList<QPair<int, QByteArray>> opened;
    for (int i = 0; i < messages.size(); ++i) {
        for (const QByteArray& key : keys) {
            QByteArray plain;
            if (tunnelcrypto::open(key, messages.at(i), plain)) {
                opened.append({i, plain});
                break;
            }
        }
    }
    return opened;
}

} // namespace

class RecordingRelayTest : public QObject {
    Q_OBJECT
private slots:
    void relayLearnsNothing();
};

void RecordingRelayTest::relayLearnsNothing()
{
    QTemporaryDir dir;
    fixtures::SeriesPlan plan;
    plan.patientName = kName;
    plan.patientId = kPatientId;
    plan.slices = 2;
    plan.rows = plan.columns = 64;
    // Noise, so that the lossless copy stays large enough to travel in several chunks worth searching.
    plan.pixel = [](int x, int y, int slice) {
        quint32 h = (quint32(x) * 73856093u) ^ (quint32(y) * 19349663u) ^ (quint32(slice) * 83492791u);
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        return int((h ^ (h >> 15)) % 2000);
    };
    const fixtures::WrittenSeries series = fixtures::writeSeries(dir.filePath(QStringLiteral("study")), plan);
    db::Database archive;
    QVERIFY(archive.open(dir.filePath(QStringLiteral("index.sqlite3"))));
    for (const QString& f : series.files)
        QVERIFY(archive.importFile(*dicom::DicomFile::readSummary(f)));

    QString cert, key;
    QVERIFY(TestRelay::makeCertificate(dir.path(), QStringLiteral("relay"), &cert, &key));
    TestRelay relay(RemoteTunnelSocket::relayAuth(kToken));
    QList<QByteArray> recorded;
    relay.filter = [&recorded](const QByteArray& m) {
        recorded << m;
        return QList<QByteArray>{m};
    };
    QVERIFY(relay.start(cert, key));

    const QString downloaded = dir.filePath(QStringLiteral("downloaded.dcm"));
    {
        RemoteAccessServer host(&archive);
        host.start(QStringLiteral("127.0.0.1"), relay.port(), kToken, kAccessKey, relay.fingerprint(), QString());
        RemoteAccessClient viewer;
        QString error;
        QVERIFY2(viewer.connectToHost(QStringLiteral("127.0.0.1"), relay.port(), kToken, kAccessKey, relay.fingerprint(),
                                      &error, 15000, QStringLiteral("primary")),
                 qPrintable(error));
        QList<RemoteAccessClient::StudyInfo> studies;
        QVERIFY2(viewer.listStudies(&studies, &error, 15000), qPrintable(error));
        QCOMPARE(studies.size(), 1);
        QCOMPARE(studies.first().patientId, kPatientId); // it did travel, sealed
        int count = 0;
        QVERIFY2(viewer.getFileList(series.studyUid, &count, &error, 15000), qPrintable(error));
        QCOMPARE(count, 2);
        QVERIFY2(viewer.downloadFile(series.studyUid, 0, downloaded, {}, &error, 15000), qPrintable(error));
    }
    QFile file(downloaded);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray fileBytes = file.readAll();
    QVERIFY(fileBytes.size() > 4000);
    qint64 recordedBytes = 0;
    for (const QByteArray& m : recorded)
        recordedBytes += m.size();
    QVERIFY(recordedBytes > fileBytes.size());

    // What must not show: the name and ID as the archive and the DICOM file spell them, and runs
    // of the file from its header to its pixels.
    QList<QByteArray> secrets{kName.toUtf8(), QByteArrayLiteral("QUARTZFELD"), kPatientId.toUtf8()};
    for (int i = 0; i < 8; ++i)
        secrets << fileBytes.mid(132 + (fileBytes.size() - 164) * i / 8, 32); // past the empty preamble
    for (const QByteArray& m : recorded)
        for (const QByteArray& s : secrets)
            QVERIFY2(!m.contains(s), s.toHex().constData());

    // The greetings' values, taken with the access key: the attacker below is given them even
    // where it could not read them itself.
    const QByteArray psk = tunnelcrypto::accessKeyBytes(kAccessKey);
    QList<Greeting> greetings;
    QList<int> greetingIndexes;
    for (const auto& [index, plain] : openable(recorded, {RemoteTunnelSocket::helloKey(psk)})) {
        const QJsonObject o = QJsonDocument::fromJson(plain).object();
        greetings << Greeting{QByteArray::fromBase64(o.value(QStringLiteral("e")).toString().toLatin1()),
                              QByteArray::fromBase64(o.value(QStringLiteral("r")).toString().toLatin1())};
        greetingIndexes << index;
        QCOMPARE(greetings.last().publicKey.size(), 32);
    }
    QVERIFY(greetings.size() >= 2); // the paired host's and the viewer's, and other waiting tunnels'

    // Everything derivable from the token, the former schemes included.
    const QByteArray token = kToken.toUtf8();
    const QList<QByteArray> tokenBases{
        tunnelcrypto::hkdf(token, {}, QByteArrayLiteral("e2e"), 32),
        QCryptographicHash::hash(token, QCryptographicHash::Sha256),
        QByteArray::fromHex(RemoteTunnelSocket::relayAuth(kToken).toLatin1()),
        tunnelcrypto::hkdf(token, {}, QByteArrayLiteral("hello v2"), 32),
        tunnelcrypto::hkdf(token, {}, QByteArrayLiteral("psk v2"), 32),
    };
    const QList<QByteArray> fromToken = candidateKeys(tokenBases, greetings);
    QVERIFY(fromToken.size() > 100);
    const auto openedWithToken = openable(recorded, fromToken);
    QVERIFY2(openedWithToken.isEmpty(), qPrintable(QString::number(openedWithToken.size())));

    // With the access key too, after the session: the greetings open and tell nothing of the
    // patient; the confirmations, requests, answers and file chunks after them stay closed.
    const QList<QByteArray> withKey = candidateKeys(tokenBases + QList<QByteArray>{psk}, greetings);
    const auto openedWithKey = openable(recorded, withKey);
    QList<int> openedIndexes;
    for (const auto& [index, plain] : openedWithKey) {
        openedIndexes << index;
        for (const QByteArray& s : secrets)
            QVERIFY(!plain.contains(s));
    }
    QCOMPARE(openedIndexes, greetingIndexes);
    QVERIFY(recorded.size() > greetingIndexes.size() + 4);
}

QW_TEST_CLASS(RecordingRelayTest)
#include "RecordingRelayTest.moc"
