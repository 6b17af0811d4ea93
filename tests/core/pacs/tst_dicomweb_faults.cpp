/*
 * Drives the DICOMweb client's retrieve, search and store calls over real HTTP against a server
 * whose replies are scripted byte by byte. Each test starts a server with a handler that picks a
 * reply from the data row, shrinks the client's limits and timeouts so that a failure comes within
 * seconds, then checks the result, the error text, the files left and, where it matters, the
 * requests the server saw. The small helpers build the multipart and JSON bodies. The tests share
 * one DICOM file written by initTestCase, which Qt runs first; its bytes fill the multipart
 * answers and its path feeds the store tests.
 */
#include "support/TestMain.h"

#include "DicomWebTestSupport.h"

#include "pacs/DicomWebClient.h"
#include "support/DicomFixtures.h"
#include "support/ScriptedHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using testsupport::ScriptedAnswer;
using testsupport::ScriptedHttpServer;

namespace {

// The series UIDs extend the study UID, so a request for either series also contains kStudy. To
// tell the requests apart, match on the series UID, as the "secondfails" row does.
const QString kStudy = QStringLiteral("1.2.826.0.1.3680043.2.1125.1");
const QString kSeries1 = kStudy + QStringLiteral(".1");
const QString kSeries2 = kStudy + QStringLiteral(".2");

// No Content-Length is given, so the body ends when the connection closes. A cut answer therefore
// looks complete to HTTP, and just the missing closing delimiter betrays it. The boundary XyZ must
// agree with partHead() and with the closing delimiters written out below.
const QByteArray kMultipartHead = "HTTP/1.1 200 OK\r\n"
                                  "Content-Type: multipart/related; type=\"application/dicom\"; boundary=XyZ\r\n"
                                  "Connection: close\r\n\r\n";

// Opens a part and leaves it open: the caller appends the content, then a line break that belongs
// to the next delimiter and not to the content.
QByteArray partHead()
{
    return "--XyZ\r\nContent-Type: application/dicom\r\n\r\n";
}

// Builds a complete, well-formed answer. With an empty list it would hold just the closing
// delimiter.
QByteArray wholeAnswer(const QList<QByteArray>& parts)
{
    QByteArray body;
    for (const QByteArray& p : parts)
        body += partHead() + p + "\r\n";
    return kMultipartHead + body + "--XyZ--\r\n";
}

// The extra argument holds whole header lines, each with its own CRLF, as the Warning header in
// searchFaults shows.
QByteArray json(const QByteArray& body, const QByteArray& extra = QByteArray())
{
    return ScriptedHttpServer::answer(200, "OK", "application/dicom+json", body, extra);
}

QByteArray studiesPage(int first, int count)
{
    QByteArray body = "[";
    for (int i = 0; i < count; ++i)
        body += QByteArray(i ? "," : "") + "{\"0020000D\":{\"vr\":\"UI\",\"Value\":[\"1.2.3." + QByteArray::number(first + i) + "\"]}}";
    return body + "]";
}

} // namespace

// Answers a real archive would not give, from a scripted server: each is refused with a text that
// says what went wrong, leaves no file in the output folder and announces nothing.
class DicomWebFaultsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_dicom; // one small DICOM file, as an archive would send it

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        fixtures::SeriesPlan plan;
        plan.slices = 1;
        const fixtures::WrittenSeries s = fixtures::writeSeries(m_dir.filePath(QStringLiteral("one")), plan);
        // value(0) gives an empty name if no file was written, so the open below fails the test
        // where an index would abort the run.
        QFile f(s.files.value(0));
        QVERIFY(f.open(QIODevice::ReadOnly));
        m_dicom = f.readAll();
        // The fault rows send the first 200 or 300 bytes, or half of the file. Above 600 bytes
        // each of these is a real cut, and half is still more than 300.
        QVERIFY(m_dicom.size() > 600);
    }

    // The kind picks the handler's branch and some of the limits. The expected text is a fragment
    // of the client's message, so rows that quote a limit (1 s, 2 MB) must change together with
    // the values set in retrieveFaults().
    void retrieveFaults_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("seriesGiven");
        QTest::addColumn<QString>("expected"); // "": the retrieve works
        QTest::newRow("server error") << "500" << true << "HTTP 500 Internal Server Error";
        QTest::newRow("credentials refused") << "401" << true << "отклонил имя пользователя, пароль или токен";
        QTest::newRow("truncated part") << "truncated" << true << "ответ оборвался посреди части 1";
        QTest::newRow("short of its length") << "short" << true << "закрыл соединение";
        QTest::newRow("stall mid-part") << "stall" << true << "сервер перестал отвечать";
        QTest::newRow("no answer at all") << "silent" << true << "сервер не ответил за 1 с";
        QTest::newRow("endless answer") << "endless" << true << "ответ больше предела в 2 МБ";
        QTest::newRow("oversize part") << "oversize" << true << "часть 1 больше предела";
        QTest::newRow("missing boundary") << "noboundary" << true << "нет границы частей";
        QTest::newRow("no delimiter in the body") << "nodelimiter" << true << "нет разделителя частей";
        QTest::newRow("part not DICOM") << "notdicom" << true << "часть 1 ответа не DICOM-файл";
        QTest::newRow("one series of two fails") << "secondfails" << true << "серия " + kSeries2 + ": HTTP 500";
        QTest::newRow("cancelled midway") << "cancel" << true << "Скачивание отменено";
        QTest::newRow("empty study") << "empty" << false << "на узле нет объектов";
        // With no series given, the client asks for a listing first. A 501 there must not end the
        // retrieve: it falls back to one request for the whole study.
        QTest::newRow("series not listed: the study in one answer") << "nolisting" << false << "";
    }

    // Runs one retrieve per row. Failing rows must leave the output folder empty, report zero
    // files and make no announcement, even where some objects had already come whole.
    void retrieveFaults()
    {
        QFETCH(QString, kind);
        QFETCH(bool, seriesGiven);
        QFETCH(QString, expected);
        // A local copy lets the handler capture the bytes by value rather than reach them through
        // the test object.
        const QByteArray dicom = m_dicom;
        ScriptedHttpServer server;
        QVERIFY(server.start([kind, dicom](const QByteArray& head, int) {
            ScriptedAnswer a;
            // True for the series listing, with or without a query string. A retrieve of one
            // series has "/series/" and the UID in its path, so it matches neither form.
            const bool qido = head.contains("/series?") || head.contains("/series HTTP");
            // In the "secondfails" row just requests naming kSeries2 get the 500. The one for
            // kSeries1 drops to the last branch and gets a whole file, which the failed retrieve
            // must then take back.
            if (kind == "500" || (kind == "secondfails" && head.contains(kSeries2.toLatin1())))
                a.bytes = ScriptedHttpServer::answer(500, "Internal Server Error", "text/plain", "boom");
            else if (kind == "401")
                a.bytes = ScriptedHttpServer::answer(401, "Unauthorized", "text/plain", "no", "WWW-Authenticate: Basic realm=\"x\"\r\n");
            else if (kind == "truncated")
                a.bytes = kMultipartHead + partHead() + dicom.left(dicom.size() / 2);
            else if (kind == "short")
                a.bytes = "HTTP/1.1 200 OK\r\nContent-Type: multipart/related; type=\"application/dicom\"; boundary=XyZ\r\n"
                          "Content-Length: 100000\r\nConnection: close\r\n\r\n" + partHead() + dicom.left(300);
            else if (kind == "stall" || kind == "cancel") {
                // The stall and cancel rows share this answer: a part is open and 300 bytes of it
                // are sent, then nothing. Which error results depends on the timeout and the timer
                // set further down.
                a.bytes = kMultipartHead + partHead() + dicom.left(300);
                a.stall = true;
            } else if (kind == "silent") {
                // No bytes at all, not even a status line, unlike the stall row, where the answer
                // has begun.
                a.stall = true;
            } else if (kind == "endless") {
                a.bytes = kMultipartHead + partHead();
                a.repeat = QByteArray(64 * 1024, 'x');
                // 256 MiB in 64 KiB pieces, 128 times the 2 MiB total allowed below, so the client
                // has to stop by its own limit long before the server runs out.
                a.repeatBytes = qint64(256) << 20;
            } else if (kind == "oversize")
                a.bytes = wholeAnswer({dicom + QByteArray(200 * 1024, '\0')});
            else if (kind == "noboundary")
                a.bytes = "HTTP/1.1 200 OK\r\nContent-Type: multipart/related; type=\"application/dicom\"\r\nConnection: close\r\n\r\n"
                          + partHead() + dicom + "\r\n--XyZ--\r\n";
            else if (kind == "nodelimiter")
                a.bytes = kMultipartHead + dicom;
            else if (kind == "notdicom")
                a.bytes = wholeAnswer({"<html>not an image</html>"});
            else if (kind == "empty")
                a.bytes = qido ? json("[]") : ScriptedHttpServer::answer(204, "No Content", QByteArray(), QByteArray());
            else if (kind == "nolisting")
                a.bytes = qido ? ScriptedHttpServer::answer(501, "Not Implemented", "text/plain", "")
                               : wholeAnswer({dicom});
            else
                a.bytes = wholeAnswer({dicom});
            return a;
        }));

        pacs::ServerEntry node = webtest::webNode(server.baseUrl());
        node.web.connectTimeoutSeconds = 1;
        // The cancel row needs a stall timeout far above its 300 ms timer, or the stall error
        // could be reported before the cancellation.
        node.web.stallTimeoutSeconds = kind == "cancel" ? 60 : 1;
        webtest::KnobsScope knobs;
        // The total limit of 2 MiB is what the "endless" row quotes. The "oversize" row adds 200
        // KiB to the file and lowers the part limit to 64 KiB, so it is the part limit that is
        // passed.
        knobs->multipart.maxTotalBytes = qint64(2) << 20;
        if (kind == "oversize")
            knobs->multipart.maxPartBytes = 64 * 1024;
        QTemporaryDir out;
        QVERIFY(out.isValid());
        // Declared ahead of the call because both the timer's lambda and the client hold its
        // address.
        std::atomic_bool cancel{false};
        // The timer fires from this thread's event loop, so the flag is set only if the client
        // keeps events running while it waits.
        if (kind == "cancel")
            QTimer::singleShot(300, [&cancel] { cancel = true; });
        // Starts at -1 so that the checks for 0 and 1 prove the client wrote the count, on failure
        // as well as on success.
        int received = -1;
        QStringList announced;
        QString error;
        // An empty series list makes the client find out the series itself, which the "empty" and
        // "nolisting" rows rely on. The last argument, used in announcedAsStored(), is left at its
        // default here: files are not announced before the retrieve has succeeded.
        const bool ok = pacs::DicomWebClient::retrieveStudy(
            node, kStudy, out.path(), &received, &error, [&](const QString& path) { announced << path; },
            seriesGiven ? QStringList{kSeries1, kSeries2} : QStringList(), &cancel);
        if (expected.isEmpty()) {
            QVERIFY2(ok, qPrintable(error));
            QCOMPARE(received, 1);
            QCOMPARE(webtest::filesUnder(out.path()), announced);
            // The space after the UID ends the request path, which proves the last request was for
            // the whole study and not for a series or a listing.
            QVERIFY(server.requestHeads().last().startsWith("GET /studies/" + kStudy.toLatin1() + " "));
            return;
        }
        QVERIFY(!ok);
        QVERIFY2(error.contains(expected), qPrintable(error));
        // A cancellation is the user's own doing, so its text is not required to carry the service
        // and node prefix.
        if (kind != "cancel")
            QVERIFY2(error.startsWith(QStringLiteral("Ошибка WADO-RS (узел Архив DICOMweb): ")), qPrintable(error));
        QCOMPARE(received, 0);
        QCOMPARE(announced, QStringList());
        QCOMPARE(webtest::entriesUnder(out.path()), QStringList());
    }

    // Files announced as they arrive: each whole part is told of before the answer ends; a failure
    // after some still removes every file (the caller undoes their import), and a part that is
    // not DICOM is never told of.
    void announcedAsStored_data()
    {
        QTest::addColumn<QString>("tail");
        // How many files must have been announced by the end, counting those that a later failure
        // removes again.
        QTest::addColumn<int>("told");
        QTest::addColumn<QString>("expected"); // "": the retrieve works
        QTest::newRow("whole answer") << "close" << 3 << "";
        QTest::newRow("cut in the third part") << "cut" << 2 << "ответ оборвался посреди части 3";
        QTest::newRow("third part not DICOM") << "html" << 2 << "часть 3 ответа не DICOM-файл";
    }

    // Sends three parts in one answer, with the third varied by the row, and records at each
    // announcement whether the file was already complete on disk.
    void announcedAsStored()
    {
        QFETCH(QString, tail);
        QFETCH(int, told);
        QFETCH(QString, expected);
        const QByteArray dicom = m_dicom;
        ScriptedHttpServer server;
        QVERIFY(server.start([tail, dicom](const QByteArray&, int) {
            ScriptedAnswer a;
            // Two whole parts and the head of a third; the tail decides whether that one is
            // completed, cut after 200 bytes or filled with HTML.
            a.bytes = kMultipartHead + partHead() + dicom + "\r\n" + partHead() + dicom + "\r\n" + partHead();
            if (tail == "close")
                a.bytes += dicom + "\r\n--XyZ--\r\n";
            else if (tail == "cut")
                a.bytes += dicom.left(200);
            else
                a.bytes += "<html>not an image</html>\r\n--XyZ--\r\n";
            return a;
        }));
        pacs::ServerEntry node = webtest::webNode(server.baseUrl());
        node.web.stallTimeoutSeconds = 1;
        QTemporaryDir out;
        QVERIFY(out.isValid());
        QStringList announced;
        // Filled inside the callback, since a check after the call could not tell when a file
        // became whole, and in the failing rows the files are gone by then.
        QStringList presentWhenTold;
        int received = -1;
        QString error;
        // The final true asks for announcements as each part is stored. The nullptr before it
        // means no cancel flag.
        const bool ok = pacs::DicomWebClient::retrieveStudy(
            node, kStudy, out.path(), &received, &error,
            [&](const QString& path) {
                announced << path;
                if (QFileInfo(path).size() == dicom.size())
                    presentWhenTold << path;
            },
            {kSeries1}, nullptr, true);
        // Holds for failing rows too: with a cut third part, two paths stay announced although
        // their files no longer exist.
        QCOMPARE(announced.size(), told);
        QCOMPARE(presentWhenTold, announced); // each file whole when told of
        if (expected.isEmpty()) {
            QVERIFY2(ok, qPrintable(error));
            QCOMPARE(received, told);
            QStringList files = webtest::filesUnder(out.path());
            // Both lists are sorted because the folder's listing need not follow the order of
            // arrival.
            files.sort();
            announced.sort();
            QCOMPARE(files, announced);
            return;
        }
        QVERIFY(!ok);
        QVERIFY2(error.contains(expected), qPrintable(error));
        QCOMPARE(webtest::entriesUnder(out.path()), QStringList());
    }

    // Rows with an empty expected text must succeed; searchFaults() checks those by kind, with the
    // number of studies found and of requests made.
    void searchFaults_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("endless pages") << "endless" << "найдено больше 20 исследований";
        QTest::newRow("JSON nested 100,000 deep") << "deep" << "вложен глубже";
        QTest::newRow("not JSON") << "garbage" << "не JSON";
        QTest::newRow("server error") << "500" << "HTTP 500";
        QTest::newRow("offset ignored") << "sameagain" << "";
        QTest::newRow("more announced by a warning") << "warning" << "";
    }

    // Tests how the client pages through search results: when it asks for another page, from which
    // offset, and when it gives up.
    void searchFaults()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        ScriptedHttpServer server;
        // The index is the request's number from 0, so the "endless" row serves studies 0-4, then
        // 5-9 and so on without a last page.
        QVERIFY(server.start([kind](const QByteArray&, int index) {
            ScriptedAnswer a;
            if (kind == "endless")
                a.bytes = json(studiesPage(index * 5, 5));
            else if (kind == "deep")
                a.bytes = json(QByteArray(100000, '[') + QByteArray(100000, ']'));
            else if (kind == "garbage")
                a.bytes = json("[{\"0020000D\": ");
            else if (kind == "500")
                a.bytes = ScriptedHttpServer::answer(500, "Internal Server Error", "text/plain", "boom");
            else if (kind == "sameagain")
                a.bytes = json(studiesPage(0, 5));
            else if (kind == "warning") // the server's pages hold 3, fewer than asked, and it says so
                a.bytes = index < 2 ? json(studiesPage(index * 3, 3),
                                           "Warning: 299 archive: \"There are additional results that can be requested\"\r\n")
                                    : json(studiesPage(6, 1));
            return a;
        }));
        const pacs::ServerEntry node = webtest::webNode(server.baseUrl());
        webtest::KnobsScope knobs;
        // A full page has 5 studies, so a page of 5 calls for another request. The "warning" pages
        // hold 3, which alone would look like the end of the results; the Warning header is what
        // keeps the client asking.
        knobs->qidoPageSize = 5;
        // Four pages of 5 reach the limit of 20 exactly, and the fifth passes it. This is why a
        // failing search may make at most 5 requests.
        knobs->maxStudies = 20;
        QString error;
        const QList<pacs::StudyResult> found = pacs::DicomWebClient::findStudies(node, {}, &error);
        if (kind == "sameagain") {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(found.size(), 5);
            // The second page repeats the first five UIDs and brings nothing new. The client must
            // stop there and keep each study once, or a server that ignores the offset would hold
            // it until the study limit.
            QCOMPARE(server.requestCount(), 2);
        } else if (kind == "warning") {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // 3 + 3 + 1 studies; the third page comes without a warning and ends the search.
            QCOMPARE(found.size(), 7);
            const QList<QByteArray> heads = server.requestHeads();
            QCOMPARE(heads.size(), 3);
            // The offset advances by the studies received, 3 and then 6. Stepping by the page size
            // of 5 would skip two studies after each short page.
            QVERIFY(heads[1].contains("offset=3") && heads[2].contains("offset=6"));
        } else {
            // A failed search returns nothing, even when earlier pages were good, as in the
            // "endless" row.
            QVERIFY(found.isEmpty());
            QVERIFY2(error.startsWith(QStringLiteral("Ошибка QIDO-RS (узел Архив DICOMweb): ")) && error.contains(expected),
                     qPrintable(error));
            QVERIFY(server.requestCount() <= 5);
        }
    }

    // Where each service is asked, and with which credentials; the secret never reaches the log.
    void pathsAndCredentials_data()
    {
        QTest::addColumn<int>("auth");
        QTest::addColumn<QByteArray>("header"); // the Authorization header expected; empty: none
        QTest::newRow("none") << int(pacs::WebNode::None) << QByteArray();
        // Basic credentials are the base64 form of user, colon and password, so the log check
        // further down has to look for the encoded form as well as the plain one.
        QTest::newRow("basic") << int(pacs::WebNode::Basic) << "Basic " + QByteArray("doctor:pa55 word").toBase64();
        QTest::newRow("bearer") << int(pacs::WebNode::Bearer) << QByteArray("Bearer pa55 word");
    }

    void pathsAndCredentials()
    {
        QFETCH(int, auth);
        QFETCH(QByteArray, header);
        const QByteArray dicom = m_dicom;
        ScriptedHttpServer server;
        // Routes by method and path: a POST is a store, the search path gets one study, and
        // whatever else arrives gets a multipart answer.
        QVERIFY(server.start([dicom](const QByteArray& head, int) {
            ScriptedAnswer a;
            if (head.startsWith("POST"))
                a.bytes = ScriptedHttpServer::answer(200, "OK", "application/dicom+json", "{}");
            else if (head.contains("/qido-rs/"))
                a.bytes = json(studiesPage(0, 1));
            else
                a.bytes = wholeAnswer({dicom});
            return a;
        }));
        // The slashes are mixed on purpose: the base URL ends in one, two service paths begin with
        // one and the third ends in one. The request lines checked below must have single slashes
        // at each join.
        pacs::ServerEntry node = webtest::webNode(server.baseUrl() + QStringLiteral("/pacs/"), QStringLiteral("doctor"),
                                                  QStringLiteral("pa55 word"));
        node.web.auth = auth;
        node.web.qidoPath = QStringLiteral("/qido-rs");
        node.web.wadoPath = QStringLiteral("wado-rs/");
        node.web.stowPath = QStringLiteral("/stow-rs");

        // A Qt message handler is a plain function pointer, so its lambda can capture nothing and
        // reaches the list and the former handler through statics. They outlive the test, so they
        // are set anew for every row.
        static QStringList* logged = nullptr;
        QStringList messages;
        logged = &messages;
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (logged)
                *logged << text;
            // Passes each message on, so that the test's normal output is kept while it is being
            // recorded.
            if (previous)
                previous(type, context, text);
        });
        QString error;
        const bool echoed = pacs::DicomWebClient::echo(node, &error);
        QTemporaryDir out;
        // The received count is optional and is passed as null here. Naming one series keeps this
        // to a single request, with no listing before it.
        const bool retrieved = pacs::DicomWebClient::retrieveStudy(node, kStudy, out.path(), nullptr, &error, {}, {kSeries1});
        const bool sent = pacs::DicomWebClient::sendStudy(node, {m_dir.filePath(QStringLiteral("one/IM0001.dcm"))}, &error);
        // Restored before the first check after the calls: a failing QVERIFY returns at once and
        // would leave the handler installed with a pointer to a list that no longer exists.
        qInstallMessageHandler(previous);
        logged = nullptr;
        QVERIFY2(echoed && retrieved && sent, qPrintable(error));

        // Qt may send a GET again on a new connection when the one it chose was closed under it.
        QList<QByteArray> heads;
        for (const QByteArray& head : server.requestHeads()) {
            if (!heads.contains(head))
                heads << head;
        }
        // One request each for echo, retrieve and store, in that order, which the indexes below
        // depend on.
        QCOMPARE(heads.size(), 3);
        // The echo is a search limited to one study, so it also proves that the search path and
        // the credentials work.
        QVERIFY2(heads[0].startsWith("GET /pacs/qido-rs/studies?limit=1 HTTP/1.1"), heads[0].constData());
        QVERIFY2(heads[1].startsWith("GET /pacs/wado-rs/studies/" + kStudy.toLatin1() + "/series/" + kSeries1.toLatin1() + " HTTP/1.1"),
                 heads[1].constData());
        QVERIFY(heads[1].contains("Accept: multipart/related; type=\"application/dicom\"; transfer-syntax=*"));
        QVERIFY2(heads[2].startsWith("POST /pacs/stow-rs/studies HTTP/1.1"), heads[2].constData());
        for (const QByteArray& head : heads) {
            const bool hasHeader = head.contains("\r\nAuthorization: ");
            QCOMPARE(hasHeader, !header.isEmpty());
            if (!header.isEmpty())
                QVERIFY2(head.contains("\r\nAuthorization: " + header + "\r\n"), head.constData());
        }
        // mid(7) takes the token after "Bearer "; for Basic it also skips the first encoded
        // character, and the rest still matches any log line holding the whole value. Without
        // credentials a control character stands in, because an empty string is contained in every
        // message.
        for (const QString& m : std::as_const(messages))
            QVERIFY2(!m.contains(QLatin1String("pa55")) && !m.contains(QLatin1String(header.isEmpty() ? "\x01" : header.mid(7).constData())),
                     qPrintable(m));
    }

    void storeAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // The client counts the items of the failure list, whatever they hold: one item gives "1
        // of 2", and two empty items give "2 of 2".
        const QByteArray failed1 = "{\"00081198\":{\"vr\":\"SQ\",\"Value\":[{\"00081197\":{\"vr\":\"US\",\"Value\":[42752]}}]}}";
        const QByteArray failed2 = "{\"00081198\":{\"vr\":\"SQ\",\"Value\":[{},{}]}}";
        QTest::newRow("stored") << 200 << QByteArray("{}") << "";
        QTest::newRow("some refused") << 202 << failed1 << "сервер не принял 1 из 2 объектов (HTTP 202)";
        QTest::newRow("all refused") << 409 << failed2 << "сервер не принял 2 из 2 объектов (HTTP 409)";
        // With no list to count, the message falls back to the HTTP status and its reason phrase.
        QTest::newRow("conflict without a list") << 409 << QByteArray() << "HTTP 409 Conflict";
        QTest::newRow("credentials refused") << 403 << QByteArray() << "отклонил имя пользователя, пароль или токен";
    }

    // Sends two objects per row and checks both directions: how the client reads the server's
    // verdict, and whether the request body can be taken apart again into the same files.
    void storeAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        const QByteArray reason = status == 200 ? "OK" : status == 202 ? "Accepted" : status == 409 ? "Conflict" : "Forbidden";
        ScriptedHttpServer server;
        // Capturing by reference works because status, reason and body are declared before the
        // server and so outlive it.
        QVERIFY(server.start([&](const QByteArray&, int) {
            ScriptedAnswer a;
            a.bytes = ScriptedHttpServer::answer(status, reason, "application/dicom+json", body);
            return a;
        }));
        const pacs::ServerEntry node = webtest::webNode(server.baseUrl());
        const QString file = m_dir.filePath(QStringLiteral("one/IM0001.dcm"));
        QVERIFY(QFile::exists(file));
        QString error;
        // The same file goes twice, which gives the total of 2 in the expected texts and two parts
        // to find in the request.
        const bool ok = pacs::DicomWebClient::sendStudy(node, {file, file}, &error);
        // A 2xx status is not enough for success: the 202 row fails because its body lists a
        // refused object.
        QCOMPARE(ok, expected.isEmpty());
        QVERIFY2(error.contains(expected), qPrintable(error));
        // The request as sent: one multipart body holding both files whole.
        const QByteArray head = server.requestHeads().value(0);
        QVERIFY2(head.startsWith("POST /studies HTTP/1.1"), head.constData());
        QVERIFY(head.contains("Content-Type: multipart/related; type=\"application/dicom\"; boundary="));
        const QString parts = m_dir.filePath(QStringLiteral("parts-%1").arg(status));
        QVERIFY(QDir().mkpath(parts));
        // Takes the header value up to its line end. The client chooses the boundary itself, so
        // the reader must get it from here.
        const QByteArray type = head.mid(head.indexOf("multipart/related")).split('\r').first();
        // Uses the client's own multipart reader on the request, writing each part to a file in
        // the folder made above. It takes the whole body in one feed, and finish() must then
        // confirm that the body was complete.
        pacs::internal::MultipartReader reader(QString::fromLatin1(type), parts);
        QVERIFY2(reader.feed(server.requestBodies().value(0)) && reader.finish(), qPrintable(reader.error()));
        QCOMPARE(reader.parts().size(), 2);
        for (const pacs::internal::MultipartPart& part : reader.parts()) {
            QCOMPARE(part.contentType, QStringLiteral("application/dicom"));
            QFile f(part.path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll() == m_dicom);
        }
    }
};

// The moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file;
// it has to come after the class.
QW_TEST_CLASS(DicomWebFaultsTest)
#include "tst_dicomweb_faults.moc"
