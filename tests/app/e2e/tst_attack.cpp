#include "ProgramRig.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestMain.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

using e2e::ProgramRun;

// The built program as a hostile process on the same machine sees it: floods of open requests,
// a borrowed Origin, sockets held open without a request, hosts with control characters, and a
// second start while the program is busy with all that.
namespace {

// One HTTP exchange over a socket of its own; the status (0: no answer).
int exchange(quint16 port, const QByteArray& request, QByteArray* body = nullptr)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return 0;
    socket.write(request);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000 && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(200);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    if (body)
        *body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

QByteArray openRequest(const QByteArray& json, const QByteArray& extraHeaders)
{
    return "POST /pacs/open HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extraHeaders
           + "Content-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

const QByteArray kPage = "Origin: http://localhost:5173\r\n";
// The program's questions and notices carry its name as their title.
const QString kQuestion = QStringLiteral("Kavrilon-dcm (для ознакомительного просмотра, не медицинское изделие)");

} // namespace

class E2eAttack : public QObject {
    Q_OBJECT

    e2e::VirtualDisplay display;
    std::unique_ptr<e2e::UserFolders> user;
    quint16 port = 0;
    ProgramRun program;
    fixtures::WrittenSeries kept;
    QByteArray key;

    static QString viewerTitle() { return QStringLiteral("ATTACK KEPT — Fixture study"); }
    static bool isQuestionOrNotice(const QString& title) { return title.startsWith(QLatin1String("Kavrilon-dcm")); }
    QString hint() { return display.visibleWindowTitles().join(QLatin1Char('|')) + QLatin1Char('\n') + QString::fromUtf8(program.log().right(3000)); }
    QByteArray withKey() const { return "X-Kavrilon-Handoff: " + key + "\r\n"; }
    int health() { return exchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + withKey() + "\r\n"); }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"Xvfb", "xdotool", "curl"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("Xvfb, xdotool and curl are installed by ./test.sh");
        }
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        user = std::make_unique<e2e::UserFolders>();
        QVERIFY(user->create());
        QVERIFY(QDir().mkpath(QFileInfo(user->archiveFile()).path()));
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("ATTACK^KEPT");
        plan.patientId = QStringLiteral("ATTACK");
        plan.slices = 2;
        kept = fixtures::writeSeries(user->root.filePath(QStringLiteral("kept")), plan);
        {
            db::Database archive;
            QVERIFY(archive.open(user->archiveFile()));
            for (const QString& file : kept.files) {
                const auto summary = dicom::DicomFile::readSummary(file);
                QVERIFY(summary && archive.importFile(*summary));
            }
        }
        port = testsupport::freeLoopbackPort();
        QVERIFY(program.start(QStringLiteral(QW_PROGRAM), {}, user->environment(display.name(), port)));
        QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(QStringLiteral("Исследования")); },
                                60000),
                 qPrintable(hint()));
        const QString keyFile = user->runtime() + QStringLiteral("/kavrilon-bridge-%1.key").arg(port);
        QVERIFY(e2e::waitUntil([&] { return QFile::exists(keyFile); }, 10000));
        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        key = file.readAll().trimmed();
    }

    void cleanupTestCase()
    {
        const int code = program.isRunning() ? program.stop() : 0;
        const QByteArray log = program.log();
        QVERIFY2(code == 0, log.right(4000).constData());
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
            QVERIFY2(!log.contains(report), log.right(4000).constData());
    }

    // An Origin header proves nothing outside a browser: a request with a page's Origin and no
    // key opens nothing until the user agrees; while the question waits, further ones get 409.
    // With the key a study opens at once, one viewer however often it is asked for.
    void borrowedOrigin_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QTest::newRow("allowed page's origin") << kPage << 202;
        QTest::newRow("foreign origin") << QByteArray("Origin: http://evil.example\r\n") << 403;
        QTest::newRow("no origin, no key") << QByteArray() << 403;
        QTest::newRow("null origin") << QByteArray("Origin: null\r\n") << 403;
        QTest::newRow("the key") << QByteArray() << 202;
    }
    void borrowedOrigin()
    {
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        const bool keyed = QByteArray(QTest::currentDataTag()) == "the key";
        if (keyed)
            headers = withKey();
        const QByteArray json = "{\"studyInstanceUID\":\"" + kept.studyUid.toLatin1() + "\"}";
        QList<int> statuses;
        for (int i = 0; i < 12; ++i)
            statuses << exchange(port, openRequest(json, headers));
        if (status == 403) {
            QCOMPARE(statuses.count(403), statuses.size());
            return;
        }
        if (!keyed) {
            QCOMPARE(statuses.first(), 202);
            QCOMPARE(statuses.count(202) + statuses.count(409) + statuses.count(429), statuses.size());
            QVERIFY2(statuses.count(409) >= 5, qPrintable(QString::number(statuses.count(409))));
            QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().filter(QRegularExpression(
                                                     QStringLiteral("^Kavrilon-dcm"))).size() == 1; }, 30000),
                     qPrintable(hint()));
            QTest::qWait(1000); // a viewer opened without asking would be up by now
            QVERIFY2(!display.visibleWindowTitles().contains(viewerTitle()), qPrintable(hint()));
            // Declined (Escape): nothing opens, and the next request is taken again.
            QVERIFY(display.keysToWindow(kQuestion, {QStringLiteral("Escape")}));
            QVERIFY2(e2e::waitUntil([&] { return program.log().contains("declined by the user"); }, 10000),
                     qPrintable(hint()));
            QTest::qWait(500);
            QVERIFY2(!display.visibleWindowTitles().contains(viewerTitle()), qPrintable(hint()));
            QVERIFY2(program.log().contains("open request without key from origin http://localhost:5173"),
                     program.log().right(3000).constData());
            return;
        }
        QVERIFY2(statuses.count(202) >= 5, qPrintable(QString::number(statuses.count(202))));
        QCOMPARE(statuses.count(202) + statuses.count(429), statuses.size());
        QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(viewerTitle()); }, 30000),
                 qPrintable(hint()));
        QTest::qWait(1000); // any second viewer would be up by now
        QCOMPARE(display.visibleWindowTitles().count(viewerTitle()), 1);
    }

    // Sockets that never send a request, or trickle one, do not lock anyone out: with 40 silent
    // and 8 trickling connections held, /health is answered, and the silent ones are closed.
    void heldSocketsLockNobodyOut()
    {
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        std::vector<std::unique_ptr<QTcpSocket>> trickling;
        for (int i = 0; i < 48; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(socket->waitForConnected(3000));
            (i < 40 ? silent : trickling).push_back(std::move(socket));
        }
        const QByteArray line = "GET /health HTTP/1.1\r\n";
        for (int round = 0; round < 3; ++round) {
            for (auto& socket : trickling) {
                socket->write(line.mid(round, 1));
                socket->flush();
            }
            QTest::qWait(300);
        }
        QCOMPARE(health(), 200);
        QVERIFY(e2e::waitUntil(
            [&] {
                for (auto& socket : silent) {
                    socket->waitForReadyRead(0);
                    if (socket->state() == QAbstractSocket::ConnectedState)
                        return false;
                }
                return true;
            },
            10000));
        QCOMPARE(health(), 200);
    }

    // Hosts with control characters are refused at the door: by the bridge with 400, and in an
    // open link of a second start, which then only brings the program forward.
    void controlCharactersInHosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("NUL") << QStringLiteral("127.0.0.1\\u0000evil.example");
        QTest::newRow("line feed") << QStringLiteral("127.0.0.1\\nevil.example");
        QTest::newRow("escape") << QStringLiteral("127.0.0.1\\u001b[2J");
    }
    void controlCharactersInHosts()
    {
        QFETCH(QString, host);
        const QByteArray json = "{\"studyInstanceUID\":\"1.2.826.0.1.3680043.77\",\"serverHost\":\"" + host.toLatin1()
                                + "\",\"serverPort\":104,\"serverAeTitle\":\"X\"}";
        QByteArray body;
        QCOMPARE(exchange(port, openRequest(json, withKey()), &body), 400);
        QVERIFY2(body.contains("serverHost"), body.constData());

        ProgramRun second;
        QVERIFY(second.start(QStringLiteral(QW_PROGRAM),
                             {QStringLiteral("kavrilon://open?study=1.2.826.0.1.3680043.77&host=127.0.0.1%00evil.example"
                                             "&port=104&aet=X")},
                             user->environment(display.name(), port)));
        QCOMPARE(second.waitForExit(30000), 0);
        QTest::qWait(500);
        QCOMPARE(display.visibleWindowTitles().filter(QRegularExpression(QStringLiteral("^Kavrilon-dcm"))).size(), 0);
    }

    // A flood of open requests for a node nobody configured asks the user once; while that
    // question waits, every further request is answered 409 at once, a second start says it
    // could not hand its link over and ends non-zero, and the bridge still answers.
    void floodAsksOnce()
    {
        QList<int> statuses;
        for (int i = 0; i < 300; ++i) {
            const QByteArray json = "{\"studyInstanceUID\":\"1.2.826.0.1.3680043.88." + QByteArray::number(i)
                                    + "\",\"serverHost\":\"127.0.0.1\",\"serverPort\":" + QByteArray::number(1 + i % 7)
                                    + ",\"serverAeTitle\":\"FLOOD\"}";
            statuses << exchange(port, openRequest(json, kPage));
        }
        QCOMPARE(statuses.count(202) + statuses.count(409) + statuses.count(429), statuses.size());
        QVERIFY2(statuses.count(409) >= 250, qPrintable(QString::number(statuses.count(409))));
        QVERIFY2(e2e::waitUntil([&] { return !display.visibleWindowTitles().filter(
                                                  QRegularExpression(QStringLiteral("^Kavrilon-dcm"))).isEmpty(); },
                                10000),
                 qPrintable(hint()));
        QTest::qWait(500);
        QCOMPARE(display.visibleWindowTitles().filter(QRegularExpression(QStringLiteral("^Kavrilon-dcm"))).size(), 1);

        ProgramRun second;
        QVERIFY(second.start(QStringLiteral(QW_PROGRAM), {QStringLiteral("kavrilon://open?study=") + kept.studyUid},
                             user->environment(display.name(), port)));
        QCOMPARE(second.waitForExit(30000), 1);
        QVERIFY2(second.log().contains(QStringLiteral("Запрос не передан уже запущенной копии программы").toLocal8Bit()),
                 second.log().constData());
        // The refusal itself (409) is checked on the flood above; a second start whose three-second
        // hand-off runs out first (a loaded machine, a sanitizer build) says the same to its user.
        QVERIFY2(second.log().contains("HTTP 409")
                     || second.log().contains(QStringLiteral("Операция отменена").toLocal8Bit()),
                 second.log().constData());
        QCOMPARE(health(), 200);
        QVERIFY(program.isRunning());
    }
};

QW_TEST_CLASS(E2eAttack)
#include "tst_attack.moc"
