/*
 * Runs a live LocalApiServer on a loopback port and checks what a request brings about: the HTTP
 * answer, the signals emitted and, for an open request from a page, the question shown to the
 * user. init() starts a fresh server before a test function and again before a data row, so rate
 * counts and connections do not carry over from one case to the next. Ordinary requests go through
 * curl(), and rawExchange() sends those whose exact bytes or segments matter. Signal spies are set
 * up before the request goes out, because a signal may come before the answer has been read. Where
 * nothing should be emitted, a test first waits briefly and then counts.
 */
#include "support/TestMain.h"

#include "BridgeClient.h"
#include "shell/HandoffSecret.h"
#include "shell/LocalApiServer.h"
#include "shell/PageOpenConfirmation.h"

#include <QFile>
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

using bridgetest::curl;
using bridgetest::HttpAnswer;

// The server, its port and its key belong together: init() sets all three, and they hold good
// until cleanup(). The _data functions run before init(), so their rows cannot use the port or the
// key.
class TestBridge : public QObject {
    Q_OBJECT

    std::unique_ptr<kavrilon::LocalApiServer> bridge;
    // Chosen before the server is created; the key is looked up by this number too.
    quint16 port = 0;
    // Read back after listen() the way a second process would get it, not asked of the server
    // object.
    QByteArray key;

    // Returns a list so that callers can join it to json() or withKey() with + or <<.
    static QStringList origin(const QByteArray& value) { return {QStringLiteral("-H"), QStringLiteral("Origin: ") + QString::fromLatin1(value)}; }
    // Takes the value as an argument instead of using the member key, so that a row can also send
    // a wrong one.
    QStringList withKey(const QByteArray& value) const
    {
        return {QStringLiteral("-H"), QStringLiteral("%1: %2").arg(QLatin1String(handoffsecret::kHeaderName), QString::fromLatin1(value))};
    }
    // Sets the content type because curl would otherwise label the data as a form. The body is
    // decoded as UTF-8, so Cyrillic node names reach the command line whole. A body starting with
    // @ would be taken by curl as a file name.
    static QStringList json(const QByteArray& body)
    {
        return {QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
                QString::fromUtf8(body)};
    }

private slots:
    // The order matters: the key is read for a port on which listen() has already succeeded. A
    // failed check here returns at once, and Qt Test then skips the test function.
    void init()
    {
        port = bridgetest::freePort();
        bridge = std::make_unique<kavrilon::LocalApiServer>(port);
        QString error;
        QVERIFY2(bridge->listen(&error), qPrintable(error));
        key = handoffsecret::read(port);
        // The wrong-key row in routes_data() uses the same length, so keep the two in step.
        QCOMPARE(key.size(), 64);
    }
    // Does no harm after listensPrivately(), which has already reset the pointer.
    void cleanup() { bridge.reset(); }

    // Every route, method and kind of caller, answered exactly; the CORS origin header only for
    // an allowed page.
    void routes_data()
    {
        // Values in a row must follow the columns in order and in exact type. A bare literal is
        // stored as QString, which suits "path"; the byte columns need an explicit QByteArray.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("originHeader"); // empty: none sent
        QTest::addColumn<QByteArray>("keyHeader");    // "right": the published key; empty: none
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answerBody");
        QTest::addColumn<bool>("cors");
        // Counts openStudyRequested, the signal that opens without asking the user.
        QTest::addColumn<int>("opens");
        QTest::addColumn<int>("focuses");
        QTest::addColumn<int>("pages"); // open requests handed on for the user to confirm

        const QByteArray dev = "http://localhost:5173";
        // routes() compares these four values with the signal arguments, so a change here needs
        // the same change there.
        const QByteArray open = R"({"studyInstanceUID":"1.2.3","serverHost":"pacs","serverPort":11112,"serverAeTitle":"ORTHANC"})";
        QTest::newRow("health, allowed page") << QByteArray("GET") << "/health" << dev << QByteArray() << QByteArray() << 200 << QByteArray("ok") << true << 0 << 0 << 0;
        QTest::newRow("health, every allowed origin") << QByteArray("GET") << "/health" << QByteArray("http://127.0.0.1:4173") << QByteArray() << QByteArray() << 200 << QByteArray("ok") << true << 0 << 0 << 0;
        QTest::newRow("health, foreign page") << QByteArray("GET") << "/health" << QByteArray("http://localhost:8080") << QByteArray() << QByteArray() << 403 << QByteArray("forbidden") << false << 0 << 0 << 0;
        // The origin has to match as a whole string. This row and the next name the same place as
        // an allowed origin to a human reader, yet get 403.
        QTest::newRow("trailing slash is foreign") << QByteArray("GET") << "/health" << QByteArray("http://localhost:5173/") << QByteArray() << QByteArray() << 403 << QByteArray("forbidden") << false << 0 << 0 << 0;
        QTest::newRow("scheme in capitals is foreign") << QByteArray("GET") << "/health" << QByteArray("HTTP://localhost:5173") << QByteArray() << QByteArray() << 403 << QByteArray("forbidden") << false << 0 << 0 << 0;
        // Without an Origin header the key alone decides: none or a wrong one gives 403, the right
        // one 202.
        QTest::newRow("no origin, no key") << QByteArray("POST") << "/focus" << QByteArray() << QByteArray() << QByteArray("{}") << 403 << QByteArray("forbidden") << false << 0 << 0 << 0;
        // 64 characters like the real key, so the refusal must come from the value and not from
        // the length.
        QTest::newRow("no origin, wrong key") << QByteArray("POST") << "/focus" << QByteArray() << QByteArray(64, 'a') << QByteArray("{}") << 403 << QByteArray("forbidden") << false << 0 << 0 << 0;
        QTest::newRow("no origin, right key") << QByteArray("POST") << "/focus" << QByteArray() << QByteArray("right") << QByteArray("{}") << 202 << QByteArray("accepted") << false << 0 << 1 << 0;
        // The key does not make up for a foreign origin; a request carrying both is refused.
        QTest::newRow("foreign page with the key") << QByteArray("POST") << "/focus" << QByteArray("http://evil.example") << QByteArray("right") << QByteArray("{}") << 403 << QByteArray("forbidden") << false << 0 << 0 << 0;
        QTest::newRow("focus, page") << QByteArray("POST") << "/focus" << dev << QByteArray() << QByteArray() << 202 << QByteArray("accepted") << true << 0 << 1 << 0;
        // Compare with the next row: same page and same body, but without the key the request goes
        // to the user (pages 1, opens 0), and with it straight to the program (opens 1, pages 0).
        QTest::newRow("open, page") << QByteArray("POST") << "/pacs/open" << dev << QByteArray() << open << 202 << QByteArray("accepted") << true << 0 << 0 << 1;
        QTest::newRow("open, page with the key") << QByteArray("POST") << "/pacs/open" << dev << QByteArray("right") << open << 202 << QByteArray("accepted") << true << 1 << 0 << 0;
        QTest::newRow("open, instance") << QByteArray("POST") << "/pacs/open" << QByteArray() << QByteArray("right") << open << 202 << QByteArray("accepted") << false << 1 << 0 << 0;
        // The path is compared with its query string, so "?x=1" makes it unknown. The origin was
        // accepted before that, which is why the 404 still carries the CORS header and the page
        // can read it.
        QTest::newRow("open with query string") << QByteArray("POST") << "/pacs/open?x=1" << dev << QByteArray() << open << 404 << QByteArray("not found") << true << 0 << 0 << 0;
        // HTTP methods are case-sensitive, so "get" matches no route.
        QTest::newRow("method in lower case") << QByteArray("get") << "/health" << dev << QByteArray() << QByteArray() << 404 << QByteArray("not found") << true << 0 << 0 << 0;
        QTest::newRow("path in capitals") << QByteArray("GET") << "/HEALTH" << dev << QByteArray() << QByteArray() << 404 << QByteArray("not found") << true << 0 << 0 << 0;
        QTest::newRow("GET focus") << QByteArray("GET") << "/focus" << dev << QByteArray() << QByteArray() << 404 << QByteArray("not found") << true << 0 << 0 << 0;
        // A refused preflight has an empty body, unlike the "forbidden" of the other 403 answers.
        QTest::newRow("preflight, foreign") << QByteArray("OPTIONS") << "/pacs/open" << QByteArray("http://localhost:8080") << QByteArray() << QByteArray() << 403 << QByteArray() << false << 0 << 0 << 0;
        // A preflight is a browser's question about an origin; without one it is refused even with
        // the right key.
        QTest::newRow("preflight, none") << QByteArray("OPTIONS") << "/pacs/open" << QByteArray() << QByteArray("right") << QByteArray() << 403 << QByteArray() << false << 0 << 0 << 0;
    }
    void routes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, originHeader);
        QFETCH(QByteArray, keyHeader);
        QFETCH(QByteArray, body);
        QFETCH(int, opens);
        QFETCH(int, focuses);
        // All three signals are watched in each row, so a request that sets off the wrong one
        // fails as surely as one that sets off none.
        QSignalSpy openSpy(bridge.get(), &kavrilon::LocalApiServer::openStudyRequested);
        QSignalSpy focusSpy(bridge.get(), &kavrilon::LocalApiServer::focusRequested);
        QSignalSpy pageSpy(bridge.get(), &kavrilon::LocalApiServer::pageOpenRequested);
        QStringList args;
        // An empty column leaves the header out altogether; an empty Origin header would be a
        // different case.
        if (!originHeader.isEmpty())
            args << origin(originHeader);
        // "right" stands in for the key because the rows are built before init() has read it.
        if (!keyHeader.isEmpty())
            args << withKey(keyHeader == "right" ? key : keyHeader);
        if (!body.isEmpty())
            args << json(body);
        const HttpAnswer answer = curl(port, method, path, args);
        QTEST(answer.status, "status");
        QTEST(answer.body, "answerBody");
        QFETCH(bool, cors);
        // The header must repeat the caller's own origin, not "*", and must be missing or empty
        // when cors is false. Names are looked up in lower case.
        QCOMPARE(answer.headers.value("access-control-allow-origin"), cors ? originHeader : QByteArray());
        QCOMPARE(answer.headers.value("connection"), QByteArray("close"));
        // Holds for empty bodies too, where the header has to say 0.
        QCOMPARE(answer.headers.value("content-length"), QByteArray::number(answer.body.size()));
        QTest::qWait(20); // a signal that should not come has its chance to
        QCOMPARE(int(openSpy.size()), opens);
        QCOMPARE(int(focusSpy.size()), focuses);
        QTEST(int(pageSpy.size()), "pages");
        // Both open signals carry study, host, port and AE title in this order; the page signal
        // puts the origin in front. Dropping that first argument lets one set of checks serve
        // both.
        QList<QVariant> handedOn = openSpy.isEmpty() ? QList<QVariant>() : openSpy.first();
        if (!pageSpy.isEmpty()) {
            QCOMPARE(pageSpy.first().at(0).toString(), QString::fromLatin1(originHeader));
            handedOn = pageSpy.first().mid(1);
        }
        // Stays empty for health, focus and refused requests, which hand on no study.
        if (!handedOn.isEmpty()) {
            QCOMPARE(handedOn.at(0).toString(), QStringLiteral("1.2.3"));
            QCOMPARE(handedOn.at(1).toString(), QStringLiteral("pacs"));
            QCOMPARE(handedOn.at(2).toInt(), 11112);
            QCOMPARE(handedOn.at(3).toString(), QStringLiteral("ORTHANC"));
        }
    }

    // The preflight answer, byte for byte.
    void preflightIsExact()
    {
        // Comparing the raw bytes also fixes the order of the headers and shows that no others are
        // sent. Content-Type is the one request header offered, so a browser will not let a page
        // add the key header to a cross-origin request.
        const QByteArray raw = bridgetest::rawExchange(
            port, {"OPTIONS /pacs/open HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1:5173\r\n"
                   "Access-Control-Request-Method: POST\r\n\r\n"});
        QCOMPARE(raw, QByteArray("HTTP/1.1 204 No Content\r\n"
                                 "Access-Control-Allow-Origin: http://127.0.0.1:5173\r\n"
                                 "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
                                 "Access-Control-Allow-Headers: Content-Type\r\n"
                                 "Content-Length: 0\r\n"
                                 "Connection: close\r\n\r\n"));
    }

    // Bodies that are not the expected object get 400 and no signal; defaults fill what is missing.
    void openBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // Rows with status 400 put 0 here; openBodies() returns before it would be compared.
        QTest::addColumn<int>("port"); // emitted port when accepted
        // 104 is the port filled in when the request names none.
        QTest::newRow("missing server members") << QByteArray(R"({"studyInstanceUID":"1.2.3"})") << 202 << 104;
        // JSON has a single number type, so 4242.0 is a whole port number, while 104.5 further
        // down is refused.
        QTest::newRow("port as integral number") << QByteArray(R"({"studyInstanceUID":"1.2.3","serverPort":4242.0})") << 202 << 4242;
        QTest::newRow("not json") << QByteArray("study=1.2.3") << 400 << 0;
        QTest::newRow("array") << QByteArray(R"(["1.2.3"])") << 400 << 0;
        // openBodies() then passes no data arguments at all, so the POST goes out without a body.
        QTest::newRow("empty body") << QByteArray() << 400 << 0;
        QTest::newRow("empty object: no study") << QByteArray("{}") << 400 << 0;
        QTest::newRow("uid of wrong type") << QByteArray(R"({"studyInstanceUID":123})") << 400 << 0;
        QTest::newRow("port as text") << QByteArray(R"({"studyInstanceUID":"1.2.3","serverPort":"11112"})") << 400 << 0;
        QTest::newRow("port fraction") << QByteArray(R"({"studyInstanceUID":"1.2.3","serverPort":104.5})") << 400 << 0;
        QTest::newRow("port 0") << QByteArray(R"({"studyInstanceUID":"1.2.3","serverPort":0})") << 400 << 0;
        // Above 65535, the highest port. Cut down to 16 bits it would turn into 4464, a valid port
        // nobody asked for, so it has to be refused.
        QTest::newRow("port 70000") << QByteArray(R"({"studyInstanceUID":"1.2.3","serverPort":70000})") << 400 << 0;
        QTest::newRow("uid with slash") << QByteArray(R"({"studyInstanceUID":"1.2/3"})") << 400 << 0;
        QTest::newRow("uid with dot-dot") << QByteArray(R"({"studyInstanceUID":"1..2"})") << 400 << 0;
        // In a raw literal both backslashes are sent, and JSON reads them as one. In DICOM a
        // backslash separates several values, so it may stand neither in a UID nor in an AE title.
        QTest::newRow("uid with backslash") << QByteArray(R"({"studyInstanceUID":"1.2\\3"})") << 400 << 0;
        // DICOM limits a UID to 64 characters. The raw literal ends just after the opening quote
        // of the value, and the ordinary literal at the end closes both value and object.
        QTest::newRow("uid of 200 digits") << QByteArray(R"({"studyInstanceUID":")") + QByteArray(200, '1') + "\"}" << 400 << 0;
        QTest::newRow("aet with backslash") << QByteArray(R"({"studyInstanceUID":"1.2","serverAeTitle":"A\\B"})") << 400 << 0;
        QTest::newRow("host with path") << QByteArray(R"({"studyInstanceUID":"1.2","serverHost":"a/b"})") << 400 << 0;
    }
    void openBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QSignalSpy opens(bridge.get(), &kavrilon::LocalApiServer::pageOpenRequested);
        // No key is sent, so an accepted body shows up in pageOpenRequested.
        QStringList args = origin("http://localhost:4173");
        if (!body.isEmpty())
            args << json(body);
        const HttpAnswer answer = curl(port, "POST", QStringLiteral("/pacs/open"), args);
        QCOMPARE(answer.status, status);
        // A refusal must give a reason in the body, and the wait gives a wrongly emitted signal
        // time to arrive before the count.
        if (status == 400) {
            QVERIFY(!answer.body.isEmpty());
            QTest::qWait(50);
            QCOMPARE(opens.size(), 0);
            return;
        }
        QTRY_COMPARE(opens.size(), 1);
        // Argument 3 is the port, after origin, study and host. The quoted "port" is the data
        // column, not the member of that name.
        QTEST(opens.first().at(3).toInt(), "port");
    }

    // "serverName" names a configured node: handed on as given to the user's question (a page) or
    // to the program (the key); refused beside an address, of the wrong type or unsafe to show.
    void openWithNodeName_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("node");
        // Left open after the comma on purpose; each row adds its members and the closing brace.
        const QByteArray study = R"({"studyInstanceUID":"1.2.3",)";
        // Non-ASCII text checks that the name survives the way through UTF-8 and JSON unchanged.
        QTest::newRow("page") << study + R"("serverName":"Облачный архив"})" << false << 202 << QStringLiteral("Облачный архив");
        QTest::newRow("instance") << study + R"("serverName":"Cloud"})" << true << 202 << QStringLiteral("Cloud");
        // 104 is also the default, so it does not count as a second address beside the name; 11112
        // two rows down does.
        QTest::newRow("port 104 beside it") << study + R"("serverName":"Cloud","serverPort":104})" << true << 202
                                            << QStringLiteral("Cloud");
        QTest::newRow("with host") << study + R"("serverName":"Cloud","serverHost":"pacs"})" << false << 400 << QString();
        QTest::newRow("with other port") << study + R"("serverName":"Cloud","serverPort":11112})" << true << 400 << QString();
        QTest::newRow("with AE title") << study + R"("serverName":"Cloud","serverAeTitle":"AE"})" << false << 400 << QString();
        QTest::newRow("number") << study + R"("serverName":7})" << false << 400 << QString();
        // Plain ASCII, so that characters and bytes come to the same number.
        QTest::newRow("65 characters") << study + "\"serverName\":\"" + QByteArray(65, 'n') + "\"}" << false << 400 << QString();
        QTest::newRow("control character") << study + R"("serverName":"A\u0007B"})" << false << 400 << QString();
        // U+202E reverses the display order of the text after it, so the name could read
        // differently in the question from what it is. It is refused for a caller with the key as
        // well.
        QTest::newRow("right-to-left override") << study + R"("serverName":"A\u202eB"})" << true << 400 << QString();
    }
    void openWithNodeName()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, keyed);
        QFETCH(int, status);
        QSignalSpy pages(bridge.get(), &kavrilon::LocalApiServer::pageOpenRequested);
        QSignalSpy opens(bridge.get(), &kavrilon::LocalApiServer::openStudyRequested);
        // A keyed caller sends no Origin, as another instance of the program would; a page sends
        // its origin and no key.
        const HttpAnswer answer =
            curl(port, "POST", QStringLiteral("/pacs/open"), (keyed ? withKey(key) : origin("http://localhost:4173")) + json(body));
        QCOMPARE(answer.status, status);
        if (status != 202) {
            // The reason has to name the member at fault, not just report a bad request.
            QVERIFY(answer.body.contains("serverName"));
            QTest::qWait(50);
            QCOMPARE(pages.size() + opens.size(), 0);
            return;
        }
        // The key decides which signal is due; the other one must stay silent, as checked below.
        QSignalSpy& spy = keyed ? opens : pages;
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE((keyed ? pages : opens).size(), 0);
        // Drops the origin from the page signal, so that index 0 is the study and index 4 the node
        // name in both cases.
        const QList<QVariant> args = spy.first().mid(keyed ? 0 : 1);
        QTEST(args.at(4).toString(), "node");
        // With a node name the address stays empty: neither a host nor an AE title is made up for
        // it.
        QVERIFY(args.at(1).toString().isEmpty() && args.at(3).toString().isEmpty());
        // Rebuilds the request as it was handed on and checks that the question ends with the
        // node's name, so the user sees which server is meant.
        pacs::OpenStudyRequest request{args.at(0).toString(), QString(), 104, QString(), args.at(4).toString()};
        QVERIFY(shell::PageOpenConfirmation::questionText(QStringLiteral("http://localhost:4173"), request)
                    .endsWith(QStringLiteral("\nPACS-узел из настроек: ") + request.nodeName));
    }

    // Hosts are checked whole (no control characters) and handed on in the form people read.
    void openHostForms_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("handedOn");
        QTest::newRow("NUL inside") << QByteArray("127.0.0.1\\u0000evil.example") << 400 << QString();
        QTest::newRow("line feed inside") << QByteArray("pacs\\nevil") << 400 << QString();
        // 2130706433 is 127 * 16777216 + 1, the loopback address written as one number. The user
        // must be shown the dotted form.
        QTest::newRow("decimal number") << QByteArray("2130706433") << 202 << QStringLiteral("127.0.0.1");
        // In the short form the last part fills all remaining bytes: 0x7f is 127, and 1 becomes
        // 0.0.1.
        QTest::newRow("hex short form") << QByteArray("0x7f.1") << 202 << QStringLiteral("127.0.0.1");
        QTest::newRow("name as it is") << QByteArray("pacs.clinic.local") << 202 << QStringLiteral("pacs.clinic.local");
    }
    void openHostForms()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        QSignalSpy opens(bridge.get(), &kavrilon::LocalApiServer::pageOpenRequested);
        // The host goes in unescaped, so the escapes written in the rows reach the server's JSON
        // parser as they are.
        const QByteArray body = QByteArray("{\"studyInstanceUID\":\"1.2.3\",\"serverHost\":\"") + host + "\"}";
        const HttpAnswer answer = curl(port, "POST", QStringLiteral("/pacs/open"), origin("http://localhost:4173") + json(body));
        QCOMPARE(answer.status, status);
        if (status != 202) {
            QTest::qWait(50);
            QCOMPARE(opens.size(), 0);
            return;
        }
        QTRY_COMPARE(opens.size(), 1);
        // Argument 2 is the host, after origin and study.
        QTEST(opens.first().at(2).toString(), "handedOn");
    }

    // A flood of open requests is held to a few per second, answered at once, never queued.
    void openRequestsAreRateLimited()
    {
        QSignalSpy opens(bridge.get(), &kavrilon::LocalApiServer::pageOpenRequested);
        const QByteArray body = R"({"studyInstanceUID":"1.2.3"})";
        QList<int> statuses;
        // Three more than one second allows, sent back to back, so at least three have to be
        // refused.
        for (int i = 0; i < kavrilon::LocalApiServer::kMaxOpenRequestsPerSecond + 3; ++i)
            statuses << bridgetest::parseAnswer(bridgetest::rawExchange(
                                                    port, {"POST /pacs/open HTTP/1.1\r\nOrigin: http://localhost:5173\r\n"
                                                           "Content-Length: " + QByteArray::number(body.size())
                                                           + "\r\n\r\n" + body},
                                                    0, 3000))
                            .status;
        QVERIFY2(statuses.count(429) >= 3, qPrintable(QString::number(statuses.count(429))));
        // Each request gets one of the two answers; none is dropped, delayed into a timeout or
        // answered otherwise.
        QCOMPARE(statuses.count(202) + statuses.count(429), statuses.size());
        // One signal for each accepted request and none for a refused one, with no waiting:
        // nothing is held back for later.
        QCOMPARE(int(opens.size()), statuses.count(202));
        // The limit is per second, not for ever.
        QTest::qWait(1100);
        // Goes out after more than a full second, when the earlier requests no longer count.
        QCOMPARE(curl(port, "POST", QStringLiteral("/pacs/open"), origin("http://localhost:5173") + json(body)).status, 202);
    }

    // While the program waits for the user's answer to an earlier request, open requests are
    // answered 409 at once (and do not use up the rate); the other routes are served as ever.
    void openRequestsWaitForTheQuestion()
    {
        bool onHold = true;
        // The server calls this function to learn whether a question is open, so changing the
        // variable is enough to release it.
        bridge->setOpenRequestsOnHold([&onHold] { return onHold; });
        QSignalSpy opens(bridge.get(), &kavrilon::LocalApiServer::pageOpenRequested);
        const QByteArray body = R"({"studyInstanceUID":"1.2.3"})";
        // Twice the rate limit: if refused requests were counted, 429 would turn up in place of
        // 409 once the limit was reached.
        for (int i = 0; i < 2 * kavrilon::LocalApiServer::kMaxOpenRequestsPerSecond; ++i) {
            const auto answer = curl(port, "POST", QStringLiteral("/pacs/open"), origin("http://localhost:5173") + json(body));
            QCOMPARE(answer.status, 409);
            QVERIFY(answer.body.contains("waiting for the user's answer"));
        }
        QCOMPARE(curl(port, "GET", QStringLiteral("/health"), origin("http://localhost:5173")).status, 200);
        QCOMPARE(opens.size(), 0);
        // From here the same request is taken, which shows that the hold was the sole reason for
        // the refusals.
        onHold = false;
        QCOMPARE(curl(port, "POST", QStringLiteral("/pacs/open"), origin("http://localhost:5173") + json(body)).status, 202);
    }

    // Any local process can send an allowed Origin: without the key an open request changes
    // nothing until the user answers the question that names the page and the study; one
    // question at a time, further requests meanwhile 409. Only "Открыть" opens.
    void pageOpenWaitsForTheUser_data()
    {
        // The texts have to match the button captions exactly, since the test finds the button by
        // them.
        QTest::addColumn<QString>("answer"); // a button's text, or a key
        QTest::addColumn<int>("opens");
        QTest::newRow("Открыть") << QStringLiteral("Открыть") << 1;
        QTest::newRow("Отмена") << QStringLiteral("Отмена") << 0;
        QTest::newRow("Escape") << QStringLiteral("Escape") << 0;
        // Return pressed by someone typing elsewhere must not open a study, so the opening button
        // may not be the one that Enter triggers.
        QTest::newRow("a stray Enter") << QStringLiteral("Enter") << 0;
    }
    void pageOpenWaitsForTheUser()
    {
        QFETCH(QString, answer);
        shell::PageOpenConfirmation confirmation;
        // Joins server and question both ways: the signal leads to ask(), and isPending() below
        // tells the server to hold further requests. Having the confirmation as context ends the
        // connection when it is destroyed.
        connect(bridge.get(), &kavrilon::LocalApiServer::pageOpenRequested, &confirmation,
                [&confirmation](const QString& origin, const QString& uid, const QString& host, int port, const QString& aet,
                                const QString& node) {
                    confirmation.ask(origin, pacs::OpenStudyRequest{uid, host, port, aet, node});
                });
        bridge->setOpenRequestsOnHold([&confirmation] { return confirmation.isPending(); });
        // Must stay empty to the end: a page's request may reach the program through confirmed()
        // alone.
        QSignalSpy direct(bridge.get(), &kavrilon::LocalApiServer::openStudyRequested);
        QSignalSpy confirmed(&confirmation, &shell::PageOpenConfirmation::confirmed);
        // Looks afresh at each call and counts visible boxes only, because a closed one may still
        // exist until it is deleted.
        const auto shownBoxes = [] {
            QList<QMessageBox*> boxes;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    boxes << box;
            return boxes;
        };

        // The AE title carries markup to show that text from a request appears literally in the
        // question.
        const QByteArray body = R"({"studyInstanceUID":"1.2.3","serverHost":"pacs","serverPort":11112,"serverAeTitle":"<b>AE</b>"})";
        // The 202 arrives before the user has answered; it means that the request was taken, not
        // that the study was opened.
        QCOMPARE(curl(port, "POST", QStringLiteral("/pacs/open"), origin("http://localhost:5173") + json(body)).status, 202);
        QTRY_COMPARE(shownBoxes().size(), 1);
        QMessageBox* box = shownBoxes().first();
        QVERIFY(box->text().startsWith(QStringLiteral("Открыть исследование по запросу с http://localhost:5173?")));
        QVERIFY(box->text().contains(QStringLiteral("1.2.3")));
        QVERIFY(box->text().contains(QStringLiteral("pacs:11112 (AE: <b>AE</b>)")));
        // With the default format Qt would guess rich text from the tags and show a bold AE, so
        // the user would not see the value as sent.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // Another request meanwhile is refused at once and asks nothing more.
        QCOMPARE(curl(port, "POST", QStringLiteral("/pacs/open"), origin("http://localhost:5173") + json(body)).status, 409);
        QTest::qWait(50);
        QCOMPARE(shownBoxes().size(), 1);
        // Neither way of opening may have fired while the question is still unanswered.
        QCOMPARE(direct.size() + confirmed.size(), 0);

        if (answer == QLatin1String("Escape") || answer == QLatin1String("Enter")) {
            QTest::keyClick(box, answer == QLatin1String("Escape") ? Qt::Key_Escape : Qt::Key_Return);
        } else {
            QPushButton* button = nullptr;
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answer)
                    button = qobject_cast<QPushButton*>(b);
            // Fails here, not with a null pointer below, if a caption has changed.
            QVERIFY(button);
            button->click();
        }
        // Waits for the question to be settled first; the count of confirmations is meaningful
        // only after that.
        QTRY_VERIFY(!confirmation.isPending());
        QFETCH(int, opens);
        QCOMPARE(int(confirmed.size()), opens);
        QCOMPARE(direct.size(), 0);
        if (opens) {
            // confirmed() leaves out the origin, so the study is argument 0 here, not 1 as in
            // pageOpenRequested.
            QCOMPARE(confirmed.first().at(0).toString(), QStringLiteral("1.2.3"));
            QCOMPARE(confirmed.first().at(1).toString(), QStringLiteral("pacs"));
            QCOMPARE(confirmed.first().at(2).toInt(), 11112);
            QCOMPARE(confirmed.first().at(3).toString(), QStringLiteral("<b>AE</b>"));
        }
        // Answered: the next request is taken again.
        QCOMPARE(curl(port, "POST", QStringLiteral("/pacs/open"), origin("http://localhost:5173") + json(body)).status, 202);
        QTRY_COMPARE(shownBoxes().size(), 1);
        // This second question is never answered; deleting its box keeps it from being counted
        // among the visible ones in the next row.
        delete shownBoxes().first();
    }

    // Chrome's private-network question is answered yes for our own pages only.
    void privateNetworkPreflight()
    {
        // %1 is filled in by QByteArray::replace() on a copy, so the template serves both origins.
        const QByteArray ask = "OPTIONS /pacs/open HTTP/1.1\r\nOrigin: %1\r\n"
                               "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Private-Network: true\r\n\r\n";
        const HttpAnswer ours = bridgetest::parseAnswer(
            bridgetest::rawExchange(port, {QByteArray(ask).replace("%1", "http://localhost:5173")}));
        QCOMPARE(ours.status, 204);
        QCOMPARE(ours.headers.value("access-control-allow-private-network"), QByteArray("true"));
        const HttpAnswer foreign = bridgetest::parseAnswer(
            bridgetest::rawExchange(port, {QByteArray(ask).replace("%1", "https://evil.example")}));
        QCOMPARE(foreign.status, 403);
        // The header must be absent, not merely something other than "true".
        QVERIFY(!foreign.headers.contains("access-control-allow-private-network"));
    }

    // What a browser never sends, over a raw socket: the answer or the cut-off is clear.
    void framing_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        // Only the first line is compared, except for the empty case, where not one byte may come
        // back.
        QTest::addColumn<QByteArray>("statusLine"); // empty: closed without an answer
        QTest::addColumn<int>("focuses");
        const QByteArray origin = "Origin: http://localhost:5173\r\n";
        // Cuts the request inside a header name and between the two body bytes, so the server has
        // to collect segments until head and body are complete.
        QTest::newRow("split over segments") << QList<QByteArray>{"POST /focus HTTP/1.1\r\n", origin + "Content-Le", "ngth: 2\r\n\r\n", "{", "}"}
                                             << QByteArray("HTTP/1.1 202 Accepted") << 1;
        // Header names are case-insensitive in HTTP. Here head and body also arrive in one piece.
        QTest::newRow("upper-case headers") << QList<QByteArray>{"POST /focus HTTP/1.1\r\nORIGIN: http://localhost:5173\r\nCONTENT-LENGTH: 2\r\n\r\n{}"}
                                            << QByteArray("HTTP/1.1 202 Accepted") << 1;
        QTest::newRow("negative length") << QList<QByteArray>{"POST /focus HTTP/1.1\r\n" + origin + "Content-Length: -5\r\n\r\n{}"}
                                         << QByteArray("HTTP/1.1 400 Bad Request") << 0;
        QTest::newRow("garbled length") << QList<QByteArray>{"POST /focus HTTP/1.1\r\n" + origin + "Content-Length: 2x\r\n\r\n{}"}
                                        << QByteArray("HTTP/1.1 400 Bad Request") << 0;
        // Does not fit in 32 bits, yet it is a proper number: it has to count as too large (413),
        // not as garbled (400) or wrapped round to a small length.
        QTest::newRow("huge length") << QList<QByteArray>{"POST /focus HTTP/1.1\r\n" + origin + "Content-Length: 99999999999\r\n\r\n{}"}
                                     << QByteArray("HTTP/1.1 413 Payload Too Large") << 0;
        // One byte over 64 * 1024 = 65536. No body follows, so the refusal must come from the
        // announced length alone.
        QTest::newRow("body over 64 KiB") << QList<QByteArray>{"POST /focus HTTP/1.1\r\n" + origin + "Content-Length: 65537\r\n\r\n"}
                                          << QByteArray("HTTP/1.1 413 Payload Too Large") << 0;
        // 17408 bytes of padding against a limit of 16384, with no blank line to end the head. The
        // server has to refuse while still reading, not wait for the end.
        QTest::newRow("head over 16 KiB") << QList<QByteArray>{"GET /health HTTP/1.1\r\nX-Pad: " + QByteArray(17 * 1024, 'a')}
                                          << QByteArray("HTTP/1.1 431 Request Header Fields Too Large") << 0;
        QTest::newRow("request line without path") << QList<QByteArray>{"GARBAGE\r\n\r\n"} << QByteArray() << 0;
    }
    void framing()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QByteArray, statusLine);
        QFETCH(int, focuses);
        QSignalSpy focusSpy(bridge.get(), &kavrilon::LocalApiServer::focusRequested);
        bool closed = false;
        const QByteArray raw = bridgetest::rawExchange(port, chunks, 150, 5000, &closed);
        // The connection has to end in each row, whether an answer was sent or not.
        QVERIFY(closed);
        if (statusLine.isEmpty())
            QCOMPARE(raw, QByteArray());
        else
            QVERIFY2(raw.startsWith(statusLine + "\r\n"), raw.left(80).constData());
        QCOMPARE(int(focusSpy.size()), focuses);
        // The bridge still serves afterwards.
        QCOMPARE(curl(port, "GET", QStringLiteral("/health"), origin("http://localhost:5173")).status, 200);
    }

    // A silent peer is answered 408 and cut off after the idle time; a flood of connections is
    // capped, and the bridge serves again once they are gone.
    void idleAndConnectionLimits()
    {
        bridge->setIdleTimeout(400);
        bool closed = false;
        // Sends the request line and then nothing, so that the idle time is what runs out here and
        // not the wait for a request line.
        const QByteArray raw = bridgetest::rawExchange(port, {"GET /health HTTP/1.1\r\n"}, 0, 5000, &closed);
        QVERIFY(closed);
        QVERIFY2(raw.startsWith("HTTP/1.1 408 Request Timeout\r\n"), raw.constData());

        // Connections that never send a request line hold no slot for long, and give way to new
        // ones when the slots run out: 36 silent sockets do not lock a client out.
        bridge->setIdleTimeout(60000);
        // The idle time is now a minute, so the disconnects seen below must come from the rule
        // about missing request lines.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < kavrilon::LocalApiServer::kMaxConnections + 4; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, port);
        }
        // Runs the event loop so that the connections are really made and taken before the client
        // tries to get in.
        QTest::qWait(300);
        QCOMPARE(curl(port, "GET", QStringLiteral("/health"), origin("http://localhost:5173")).status, 200);
        // The deadline is reckoned from the request-line timeout with two seconds to spare; the
        // check keeps the event loop running, without which the sockets would not notice that they
        // were closed.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(idle.cbegin(), idle.cend(),
                                             [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; }),
                                 kavrilon::LocalApiServer::kRequestLineTimeoutMs + 2000);

        // Slots held by requests under way (a request line, then silence) are not given away.
        std::vector<std::unique_ptr<QTcpSocket>> started;
        for (int i = 0; i < kavrilon::LocalApiServer::kMaxConnections + 4; ++i) {
            started.push_back(std::make_unique<QTcpSocket>());
            started.back()->connectToHost(QHostAddress::LocalHost, port);
            // Connects one socket at a time and sends its line at once, so that it already counts
            // as a request under way when the next one arrives.
            QVERIFY(started.back()->waitForConnected(1000));
            started.back()->write("GET /health HTTP/1.1\r\n");
            started.back()->flush();
            // Lets the server read the line first; a socket still without one could be given up
            // for the newcomer.
            QTest::qWait(5);
        }
        QTest::qWait(300);
        int open = 0;
        for (const auto& s : started)
            open += s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        // The four connections over the cap were turned away and none of the earlier ones was cut
        // off to make room.
        QCOMPARE(open, int(kavrilon::LocalApiServer::kMaxConnections));
        // Destroying the sockets closes them, but the server frees the slots only as it notices,
        // so the next check repeats until it is served.
        started.clear();
        QTRY_COMPARE(curl(port, "GET", QStringLiteral("/health"), origin("http://localhost:5173")).status, 200);
    }

    // Only the IPv4 loopback listens; the port can be held once; the key file is private and goes
    // with the bridge.
    void listensPrivately()
    {
        QTcpSocket v6;
        // The server is bound to the IPv4 loopback, so the same port on ::1 has to refuse.
        v6.connectToHost(QHostAddress::LocalHostIPv6, port);
        QVERIFY(!v6.waitForConnected(1000));

        // The first server still holds the port, so listen() must fail and say why.
        kavrilon::LocalApiServer second(port);
        QString error;
        QVERIFY(!second.listen(&error));
        QVERIFY(!error.isEmpty());

        const QString keyFile = handoffsecret::filePath(port);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
        // The mask leaves the permission bits: 0600 means that the owner may read and write, and
        // group and others nothing.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // Destroyed here and not in cleanup(), so that the removal of the key file can be checked.
        bridge.reset();
        QVERIFY(!QFileInfo::exists(keyFile));
    }

    // A key file that others could read (or that is a link) is not trusted by the reader.
    void keyFileMustBePrivate()
    {
        const QString keyFile = handoffsecret::filePath(port);
        // Adds read permission for others, which makes the mode 0604; that single bit is enough
        // for the reader to return nothing and report an error.
        QVERIFY(QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QString error;
        QVERIFY(handoffsecret::read(port, &error).isEmpty());
        QVERIFY(!error.isEmpty());
        // QFile::link() does not replace an existing file, so the name has to be free first.
        QVERIFY(QFile::remove(keyFile));
        QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), keyFile));
        QVERIFY(handoffsecret::read(port).isEmpty());
        // Removes the link itself, not the file it points to.
        QFile::remove(keyFile);
    }
};

// The class with Q_OBJECT is declared in a source file, so the moc output has to be included after
// it; without that the test slots would have no meta-object code to link against.
QW_TEST_CLASS(TestBridge)
#include "tst_bridge.moc"
