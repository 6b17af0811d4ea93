#include "support/TestMain.h"

#include "DicomWebTestSupport.h"

#include "pacs/DicomWebClient.h"
#include "pacs/PacsClient.h"
#include "support/DicomFixtures.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestCertificates.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>

using testsupport::ScriptedAnswer;
using testsupport::ScriptedHttpServer;

namespace {

const QString kStudy = QStringLiteral("1.2.826.0.1.3680043.2.1125.7");
const QString kSeries1 = kStudy + QStringLiteral(".1");
const QString kSeries2 = kStudy + QStringLiteral(".2");

// A TLS terminator in front of a plain HTTP server, as stunnel or socat would stand there: once
// the server behind it has closed, it ends the TLS session with a close_notify and leaves the TCP
// connection open until the client closes it.
const char* const kCloseNotifyFront = R"PY(
import socket, ssl, sys, threading
cert, key, backend = sys.argv[1], sys.argv[2], int(sys.argv[3])
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)

def serve(raw):
    raw.settimeout(20)
    tls = None
    try:
        tls = ctx.wrap_socket(raw, server_side=True)
        head = b''
        while b'\r\n\r\n' not in head:
            chunk = tls.recv(65536)
            if not chunk:
                return
            head += chunk
        length = 0
        for line in head.split(b'\r\n\r\n')[0].split(b'\r\n')[1:]:
            if line.lower().startswith(b'content-length:'):
                length = int(line.split(b':')[1])
        body = head.split(b'\r\n\r\n', 1)[1]
        while len(body) < length:
            chunk = tls.recv(65536)
            if not chunk:
                return
            body += chunk
        back = socket.create_connection(('127.0.0.1', backend))
        back.sendall(head.split(b'\r\n\r\n')[0] + b'\r\n\r\n' + body)
        while True:
            chunk = back.recv(65536)
            if not chunk:
                break
            tls.sendall(chunk)
        back.close()
        tls.unwrap()
    except Exception:
        pass
    finally:
        (tls or raw).close()

while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
)PY";

const QByteArray kMultipartHead = "HTTP/1.1 200 OK\r\n"
                                  "Content-Type: multipart/related; type=\"application/dicom\"; boundary=XyZ\r\n"
                                  "Connection: close\r\n\r\n";

QByteArray partHead()
{
    return "--XyZ\r\nContent-Type: application/dicom\r\n\r\n";
}

QByteArray json(const QByteArray& body, const QByteArray& extra = QByteArray())
{
    return ScriptedHttpServer::answer(200, "OK", "application/dicom+json", body, extra);
}

// Studies first .. first + count - 1, each with a description of descriptionChars letters.
QByteArray studiesPage(int first, int count, int descriptionChars = 0, const QStringList& names = {})
{
    QByteArray body = "[";
    for (int i = 0; i < count; ++i) {
        body += QByteArray(i ? "," : "") + "{\"0020000D\":{\"vr\":\"UI\",\"Value\":[\"1.2.3." + QByteArray::number(first + i)
              + "\"]}";
        if (descriptionChars > 0)
            body += ",\"00081030\":{\"vr\":\"LO\",\"Value\":[\"" + QByteArray(descriptionChars, 'd') + "\"]}";
        if (i < names.size())
            body += ",\"00100010\":{\"vr\":\"PN\",\"Value\":[{\"Alphabetic\":\"" + names[i].toUtf8() + "\"}]}";
        body += "}";
    }
    return body + "]";
}

} // namespace

// What one DICOMweb search or retrieve may cost, and answers ended as TLS terminators end them.
class DicomWebLimitsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_file;
    QByteArray m_dicom;
    testsupport::TestCertificates m_certs;
    QString m_pin;

    // Starts the close_notify front before backendPort; its port, 0 when it did not start.
    quint16 startFront(QProcess& front, quint16 backendPort)
    {
        const QString script = m_dir.filePath(QStringLiteral("front.py"));
        QFile f(script);
        if (!f.exists() && (!f.open(QIODevice::WriteOnly) || f.write(kCloseNotifyFront) < 0))
            return 0;
        f.close();
        front.start(QStringLiteral("/usr/bin/python3"),
                    {script, m_certs.serverCert, m_certs.serverKey, QString::number(backendPort)});
        if (!front.waitForStarted(10000) || !front.waitForReadyRead(10000))
            return 0;
        return quint16(front.readLine().trimmed().toUInt());
    }

    // A test's front, stopped when it ends however it ends.
    struct FrontProcess : QProcess {
        ~FrontProcess() override
        {
            kill();
            waitForFinished(5000);
        }
    };

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        fixtures::SeriesPlan plan;
        plan.slices = 1;
        const fixtures::WrittenSeries s = fixtures::writeSeries(m_dir.filePath(QStringLiteral("one")), plan);
        m_file = s.files.value(0);
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        m_dicom = f.readAll();
        QString error;
        QVERIFY2(m_certs.make(&error), qPrintable(error));
        QFile cert(m_certs.serverCert);
        QVERIFY(cert.open(QIODevice::ReadOnly));
        m_pin = QString::fromLatin1(QSslCertificate(cert.readAll(), QSsl::Pem).digest(QCryptographicHash::Sha256).toHex());
    }

    // Answers without Content-Length behind a TLS terminator that ends them with a close_notify:
    // a whole answer is taken at once, a cut one stays an error.
    void closeNotifyEndsTheAnswer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected"); // "": works
        QTest::newRow("series retrieved") << "retrieve" << "";
        QTest::newRow("search answer without a length") << "search" << "";
        QTest::newRow("store answer without a length") << "store" << "";
        QTest::newRow("answer cut in a part") << "cut" << "сервер перестал отвечать";
    }

    void closeNotifyEndsTheAnswer()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        const QByteArray dicom = m_dicom;
        ScriptedHttpServer server;
        QVERIFY(server.start([kind, dicom](const QByteArray& head, int) {
            ScriptedAnswer a;
            if (head.contains("/series?") || head.contains("/series HTTP")) {
                a.bytes = json("[{\"0020000E\":{\"vr\":\"UI\",\"Value\":[\"" + kSeries1.toLatin1()
                               + "\"]}},{\"0020000E\":{\"vr\":\"UI\",\"Value\":[\"" + kSeries2.toLatin1() + "\"]}}]");
            } else if (kind == "store") {
                a.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/dicom+json\r\nConnection: close\r\n\r\n{}";
            } else if (kind == "search") {
                a.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/dicom+json\r\nConnection: close\r\n\r\n"
                        + studiesPage(0, 3);
            } else {
                a.bytes = kMultipartHead + partHead() + dicom + "\r\n" + partHead();
                a.bytes += kind == "cut" ? dicom.left(300) : dicom + "\r\n--XyZ--\r\n";
            }
            return a;
        }));
        FrontProcess front;
        const quint16 port = startFront(front, server.port());
        QVERIFY(port > 0);

        pacs::ServerEntry node = webtest::webNode(QStringLiteral("https://127.0.0.1:%1").arg(port));
        node.web.pinnedSha256 = m_pin;
        node.web.stallTimeoutSeconds = 3;
        QString error;
        if (kind == "store") {
            QVERIFY2(pacs::DicomWebClient::sendStudy(node, {m_file}, &error), qPrintable(error));
            QCOMPARE(server.requestBodies().value(0).count(m_dicom), 1);
        } else if (kind == "search") {
            const QList<pacs::StudyResult> found = pacs::DicomWebClient::findStudies(node, {}, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(found.size(), 3);
        } else {
            QTemporaryDir out;
            int received = -1;
            const bool ok = pacs::DicomWebClient::retrieveStudy(node, kStudy, out.path(), &received, &error);
            if (expected.isEmpty()) {
                QVERIFY2(ok, qPrintable(error));
                QCOMPARE(received, 4);
                QCOMPARE(webtest::filesUnder(out.path()).size(), 4);
            } else {
                QVERIFY(!ok);
                QVERIFY2(error.contains(expected), qPrintable(error));
                QCOMPARE(webtest::entriesUnder(out.path()), QStringList());
            }
        }
    }

    // A search that would not end: answers too large to keep, a server that always says more
    // remain, one that stops sending, and the user's cancel. Each ends with what was found (none
    // when cancelled) and says why; the server is asked a bounded number of times.
    void searchEndsWithinItsLimits_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("found"); // -1: some, far fewer than the server would give
        QTest::addColumn<QString>("expected");
        QTest::newRow("answers too large to keep") << "large" << -1 << "найдено слишком много — уточните условия поиска";
        QTest::newRow("more remain on every page") << "warning" << 10 << "больше 10 запросов к серверу";
        QTest::newRow("server stops sending") << "stall" << 5 << "поиск не закончился за 3 с";
        QTest::newRow("cancelled midway") << "cancel" << 0 << "Поиск отменён";
    }

    void searchEndsWithinItsLimits()
    {
        QFETCH(QString, kind);
        QFETCH(int, found);
        QFETCH(QString, expected);
        ScriptedHttpServer server;
        QVERIFY(server.start([kind](const QByteArray&, int index) {
            ScriptedAnswer a;
            if (index >= 40) // a client that never stops would be told so here
                a.bytes = ScriptedHttpServer::answer(500, "Internal Server Error", "text/plain", "too many requests");
            else if (kind == "large")
                a.bytes = json(studiesPage(index * 5, 5, 1000));
            else if (kind == "warning")
                a.bytes = json(studiesPage(index, 1), "Warning: 299 archive: \"There are additional results\"\r\n");
            else if (index == 0)
                a.bytes = json(studiesPage(0, 5));
            else
                a.stall = true;
            return a;
        }));
        pacs::ServerEntry node = webtest::webNode(server.baseUrl());
        node.web.stallTimeoutSeconds = 10;
        webtest::KnobsScope knobs;
        knobs->qidoPageSize = 5;
        knobs->maxSearchBytes = 64 * 1024; // some 28 studies with a 1,000-letter description each
        knobs->maxSearchPages = 10;
        // Long enough for the first page on a loaded machine, short enough to keep the test quick.
        knobs->searchSeconds = kind == "stall" ? 3 : 60;
        std::atomic_bool cancel{false};
        if (kind == "cancel")
            QTimer::singleShot(300, [&cancel] { cancel = true; });
        QString error;
        const QList<pacs::StudyResult> results =
            pacs::PacsClient::findStudies(node, {}, pacs::StudyFilter{}, &error, kind == "cancel" ? &cancel : nullptr);
        if (found < 0)
            QVERIFY2(results.size() >= 20 && results.size() <= 30, qPrintable(QString::number(results.size())));
        else
            QCOMPARE(results.size(), found);
        QVERIFY2(error.contains(expected), qPrintable(error));
        if (kind != "cancel")
            QVERIFY2(error.startsWith(QStringLiteral("Ошибка QIDO-RS (узел Архив DICOMweb): ")), qPrintable(error));
        QVERIFY(server.requestCount() <= 10);
    }

    // A host that lists the series of a study without end, each with a long description: the
    // listing keeps little per series and is cut, and nothing is retrieved.
    void endlessSeriesListingIsCut()
    {
        ScriptedHttpServer server;
        QVERIFY(server.start([](const QByteArray& head, int index) {
            ScriptedAnswer a;
            if (index >= 40 || !head.contains("/series")) {
                a.bytes = ScriptedHttpServer::answer(500, "Internal Server Error", "text/plain", "no");
                return a;
            }
            QByteArray body = "[";
            for (int i = 0; i < 5; ++i)
                body += QByteArray(i ? "," : "") + "{\"0020000E\":{\"vr\":\"UI\",\"Value\":[\"1.2.4." + QByteArray::number(index * 5 + i)
                      + "\"]},\"0008103E\":{\"vr\":\"LO\",\"Value\":[\"" + QByteArray(100000, 's') + "\"]}}";
            a.bytes = json(body + "]");
            return a;
        }));
        const pacs::ServerEntry node = webtest::webNode(server.baseUrl());
        webtest::KnobsScope knobs;
        knobs->qidoPageSize = 5;
        knobs->maxSearchBytes = 64 * 1024;
        QTemporaryDir out;
        int received = -1;
        QString error;
        QVERIFY(!pacs::DicomWebClient::retrieveStudy(node, kStudy, out.path(), &received, &error));
        QVERIFY2(error.contains(QStringLiteral("сервер перечисляет серии без конца")), qPrintable(error));
        QCOMPARE(received, 0);
        QVERIFY(server.requestCount() <= 10);
        QCOMPARE(webtest::entriesUnder(out.path()), QStringList());
    }

    // A host that sends more files than a retrieve may take, spread over its series answers: the
    // retrieve is cut with every file removed.
    void retrieveFilesBounded()
    {
        const QByteArray dicom = m_dicom;
        ScriptedHttpServer server;
        QVERIFY(server.start([dicom](const QByteArray& head, int) {
            ScriptedAnswer a;
            if (head.contains("/series?") || head.contains("/series HTTP"))
                a.bytes = json("[{\"0020000E\":{\"vr\":\"UI\",\"Value\":[\"" + kSeries1.toLatin1()
                               + "\"]}},{\"0020000E\":{\"vr\":\"UI\",\"Value\":[\"" + kSeries2.toLatin1() + "\"]}}]");
            else
                a.bytes = kMultipartHead + partHead() + dicom + "\r\n" + partHead() + dicom + "\r\n" + partHead() + dicom
                        + "\r\n--XyZ--\r\n";
            return a;
        }));
        const pacs::ServerEntry node = webtest::webNode(server.baseUrl());
        webtest::KnobsScope knobs;
        knobs->maxRetrieveParts = 4;
        QTemporaryDir out;
        int received = -1;
        int announced = 0;
        QString error;
        QVERIFY(!pacs::DicomWebClient::retrieveStudy(node, kStudy, out.path(), &received, &error,
                                                     [&](const QString&) { ++announced; }));
        QVERIFY2(error.contains(QStringLiteral("сервер прислал больше 4 объектов")), qPrintable(error));
        QCOMPARE(received, 0);
        QCOMPARE(announced, 0);
        QCOMPARE(webtest::entriesUnder(out.path()), QStringList());
    }

    // What goes wrong is said in Russian alone: Qt's English texts stay in the log.
    void errorsSayTheCauseInRussian_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nobody listens") << "refused" << "сервер не принимает соединения";
        QTest::newRow("certificate of an unknown authority") << "untrusted" << "сертификат выдан неизвестным центром сертификации";
        QTest::newRow("answer not JSON") << "garbage" << "ответ QIDO-RS не JSON";
    }

    void errorsSayTheCauseInRussian()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        ScriptedHttpServer server;
        QVERIFY(server.start([](const QByteArray&, int) {
            ScriptedAnswer a;
            a.bytes = json("[{\"0020000D\": ");
            return a;
        }));
        QString url = server.baseUrl();
        FrontProcess front;
        if (kind == "refused") {
            // A port just freed: nothing listens there.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
            probe.close();
        } else if (kind == "untrusted") {
            const quint16 port = startFront(front, server.port());
            QVERIFY(port > 0);
            url = QStringLiteral("https://127.0.0.1:%1").arg(port);
        }
        const pacs::ServerEntry node = webtest::webNode(url);
        QString error;
        QVERIFY(pacs::DicomWebClient::findStudies(node, {}, &error).isEmpty());
        const QString prefix = QStringLiteral("Ошибка QIDO-RS (узел Архив DICOMweb): ");
        QVERIFY2(error.startsWith(prefix) && error.contains(expected), qPrintable(error));
        QString cause = error.mid(prefix.size());
        cause.remove(QRegularExpression(QStringLiteral("\\b(QIDO-RS|JSON|HTTP)\\b")));
        QVERIFY2(!cause.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}"))), qPrintable(error));
    }

    // An archive that compares the query's escaped bytes finds no Cyrillic name: asked again with
    // those letters widened, the name is matched here; the node is asked so at once afterwards.
    void literalNodeRemembered()
    {
        const QStringList names{QStringLiteral("ИВАНОВ^ИВАН"), QStringLiteral("ИВАНОВА^МАРИЯ"), QStringLiteral("ПЕТРОВ^ПЁТР")};
        ScriptedHttpServer server;
        QVERIFY(server.start([names](const QByteArray& head, int) {
            ScriptedAnswer a;
            a.bytes = json(head.contains("PatientName=%D0") ? QByteArray("[]") : studiesPage(0, 3, 0, names));
            return a;
        }));
        const pacs::ServerEntry node = webtest::webNode(server.baseUrl());
        // The widened answers hold more studies than a search may find; the matches do not.
        webtest::KnobsScope knobs;
        knobs->maxStudies = 2;
        QString error;
        QList<pacs::StudyResult> found =
            pacs::DicomWebClient::findStudies(node, pacs::StudyFilter{QStringLiteral("ИВАНОВ*"), {}, {}, {}, {}, {}}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(found.size(), 2);
        QCOMPARE(server.requestCount(), 2);
        found = pacs::DicomWebClient::findStudies(node, pacs::StudyFilter{QStringLiteral("петров^пётр"), {}, {}, {}, {}, {}}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].patientName, names[2]);
        QCOMPARE(server.requestCount(), 3);
        QVERIFY(!server.requestHeads().last().contains("PatientName"));
    }

};

QW_TEST_CLASS(DicomWebLimitsTest)
#include "tst_dicomweb_limits.moc"
