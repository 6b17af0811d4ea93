#include "ProgramRig.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

// A web page asks the running program over its bridge to open a study of a configured PACS: the
// study is fetched from a real Orthanc into the archive file and shown in a viewer.
namespace {

bool toolsPresent()
{
    for (const char* tool : {"Xvfb", "xdotool", "curl", "sqlite3"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    }
    return true;
}


} // namespace

class E2ePacsOpen : public QObject {
    Q_OBJECT

private slots:
    void bridgeRequestFetchesAndShowsTheStudy()
    {
        if (!toolsPresent())
            QSKIP("Xvfb, xdotool, curl and sqlite3 are installed by ./test.sh");
        e2e::VirtualDisplay display;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        e2e::UserFolders user;
        QVERIFY(user.create());

        // Orthanc holding one study, with the program's listener as its C-MOVE destination.
        const QString localAe = QStringLiteral("QWE2E");
        const quint16 listenerPort = testsupport::freeLoopbackPort();
        testsupport::OrthancPeer orthanc;
        QVERIFY2(orthanc.start({{QStringLiteral("qw"), localAe, listenerPort}}, &error), qPrintable(error));
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("PACS^BRIDGE");
        plan.slices = 4;
        const fixtures::WrittenSeries study = fixtures::writeSeries(user.root.filePath(QStringLiteral("src")), plan);
        QVERIFY2(orthanc.storeFolder(user.root.filePath(QStringLiteral("src")), &error), qPrintable(error));

        QVERIFY(e2e::writePacsNode(user, orthanc, localAe, listenerPort));

        const quint16 bridgePort = testsupport::freeLoopbackPort();
        e2e::ProgramRun program;
        QVERIFY(program.start(QStringLiteral(QW_PROGRAM), {}, user.environment(display.name(), bridgePort)));
        const auto hint = [&] {
            return display.visibleWindowTitles().join(QLatin1Char('|')) + QLatin1Char('\n')
                   + QString::fromUtf8(program.log().right(4000));
        };
        const auto shows = [&](const QString& title) { return display.visibleWindowTitles().contains(title); };
        QVERIFY2(e2e::waitUntil([&] { return shows(QStringLiteral("Исследования")); }, 60000),
                 qPrintable(hint()));

        // What the web application sends: its Origin, no key.
        const QByteArray body = QStringLiteral("{\"studyInstanceUID\":\"%1\",\"serverHost\":\"127.0.0.1\","
                                               "\"serverPort\":%2,\"serverAeTitle\":\"%3\"}")
                                    .arg(study.studyUid)
                                    .arg(orthanc.dicomPort())
                                    .arg(orthanc.aeTitle())
                                    .toUtf8();
        const e2e::CurlAnswer answer = e2e::curl(bridgePort, "POST", QStringLiteral("/pacs/open"),
                                                 {QStringLiteral("Origin: http://localhost:5173"),
                                                  QStringLiteral("Content-Type: application/json")},
                                                 body);
        QCOMPARE(answer.status, 202);
        // The program asks its user first: Tab from «Отмена» (the default) to «Открыть».
        const QString question = QStringLiteral("Kavrilon-dcm (для ознакомительного просмотра, не медицинское изделие)");
        QVERIFY2(e2e::waitUntil([&] { return shows(question); }, 30000), qPrintable(hint()));
        QVERIFY(display.keysToWindow(question, {QStringLiteral("Tab"), QStringLiteral("space")}));

        const QString viewerTitle = QStringLiteral("PACS BRIDGE — Fixture study");
        QVERIFY2(e2e::waitUntil([&] { return shows(viewerTitle); }, 60000), qPrintable(hint()));
        const QString query = QStringLiteral("SELECT COUNT(*) FROM instances JOIN series USING (series_instance_uid) "
                                             "WHERE series.study_instance_uid = '%1';")
                                  .arg(study.studyUid);
        const auto archived = [&] {
            return display.runClient(QStringLiteral("sqlite3"), {user.archiveFile(), query}).trimmed();
        };
        QVERIFY2(e2e::waitUntil([&] { return archived() == QStringLiteral("4"); }, 60000), qPrintable(archived()));
        if (qEnvironmentVariableIsSet("QW_E2E_SHOTS")) {
            // The series list catches up with arrivals every half second.
            QTest::qWait(1500);
            display.screenshot(qEnvironmentVariable("QW_E2E_SHOTS") + QStringLiteral("/pacsopen.png"));
        }

        QCOMPARE(program.stop(), 0);
        // Downloaded to keep: the study stays in the archive after the program ends.
        QCOMPARE(archived(), QStringLiteral("4"));

        // The next day the page asks for the same study again: fetched again from the PACS over
        // the local copy, it is still one row and one stored file per instance, and the viewer
        // shows each slice once.
        e2e::ProgramRun again;
        QVERIFY(again.start(QStringLiteral(QW_PROGRAM), {}, user.environment(display.name(), bridgePort)));
        QVERIFY2(e2e::waitUntil([&] { return shows(QStringLiteral("Исследования")); }, 60000),
                 qPrintable(QString::fromUtf8(again.log().right(4000))));
        QCOMPARE(e2e::curl(bridgePort, "POST", QStringLiteral("/pacs/open"),
                           {QStringLiteral("Origin: http://localhost:5173"), QStringLiteral("Content-Type: application/json")},
                           body)
                     .status,
                 202);
        QVERIFY2(e2e::waitUntil([&] { return shows(question); }, 30000),
                 qPrintable(QString::fromUtf8(again.log().right(4000))));
        QVERIFY(display.keysToWindow(question, {QStringLiteral("Tab"), QStringLiteral("space")}));
        QVERIFY2(e2e::waitUntil([&] { return shows(viewerTitle); }, 60000),
                 qPrintable(QString::fromUtf8(again.log().right(4000))));
        QTest::qWait(3000); // a fetch over the local copy has long ended
        QCOMPARE(archived(), QStringLiteral("4"));
        const QString downloads = QDir(user.data()).filePath(QStringLiteral("Haldemorn/Quarnelwick/pacs_downloads/")
                                                             + study.studyUid);
        QCOMPARE(QDir(downloads).entryList(QDir::Files).size(), 4);
        QCOMPARE(again.stop(), 0);
    }

    // The user quits (the session's SIGTERM) while a study still arrives: the program ends at
    // once and cleanly, its retrieve's threads ended before the archive and codecs went, and no
    // temporary file or folder of it stays behind.
    void quitDuringRetrieveEndsCleanly()
    {
        if (!toolsPresent())
            QSKIP("Xvfb, xdotool, curl and sqlite3 are installed by ./test.sh");
        e2e::VirtualDisplay display;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        e2e::UserFolders user;
        QVERIFY(user.create());

        const QString localAe = QStringLiteral("QWE2E");
        const quint16 listenerPort = testsupport::freeLoopbackPort();
        testsupport::OrthancPeer orthanc;
        QVERIFY2(orthanc.start({{QStringLiteral("qw"), localAe, listenerPort}}, &error), qPrintable(error));
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("PACS^QUIT");
        plan.slices = 300;
        const fixtures::WrittenSeries study = fixtures::writeSeries(user.root.filePath(QStringLiteral("src")), plan);
        QVERIFY2(orthanc.storeFolder(user.root.filePath(QStringLiteral("src")), &error), qPrintable(error));
        QVERIFY(e2e::writePacsNode(user, orthanc, localAe, listenerPort));

        const quint16 bridgePort = testsupport::freeLoopbackPort();
        e2e::ProgramRun program;
        QVERIFY(program.start(QStringLiteral(QW_PROGRAM), {}, user.environment(display.name(), bridgePort)));
        const auto shows = [&](const QString& title) { return display.visibleWindowTitles().contains(title); };
        QVERIFY2(e2e::waitUntil([&] { return shows(QStringLiteral("Исследования")); }, 60000),
                 qPrintable(QString::fromUtf8(program.log().right(4000))));
        const QByteArray body = QStringLiteral("{\"studyInstanceUID\":\"%1\",\"serverHost\":\"127.0.0.1\","
                                               "\"serverPort\":%2,\"serverAeTitle\":\"%3\"}")
                                    .arg(study.studyUid)
                                    .arg(orthanc.dicomPort())
                                    .arg(orthanc.aeTitle())
                                    .toUtf8();
        QCOMPARE(e2e::curl(bridgePort, "POST", QStringLiteral("/pacs/open"),
                           {QStringLiteral("Origin: http://localhost:5173"), QStringLiteral("Content-Type: application/json")},
                           body)
                     .status,
                 202);
        // The program asks its user first: Tab from «Отмена» (the default) to «Открыть».
        const QString question = QStringLiteral("Kavrilon-dcm (для ознакомительного просмотра, не медицинское изделие)");
        QVERIFY2(e2e::waitUntil([&] { return shows(question); }, 30000),
                 qPrintable(QString::fromUtf8(program.log().right(4000))));
        QVERIFY(display.keysToWindow(question, {QStringLiteral("Tab"), QStringLiteral("space")}));
        // The first files are in: the retrieve runs.
        const QString downloads = QDir(user.data()).filePath(QStringLiteral("Haldemorn/Quarnelwick/pacs_downloads/")
                                                             + study.studyUid);
        QVERIFY2(e2e::waitUntil([&] { return !QDir(downloads).entryList(QDir::Files).isEmpty(); }, 60000),
                 qPrintable(QString::fromUtf8(program.log().right(4000))));

        // Ended by itself, and not by the program's own bounded wait for its threads giving up:
        // the retrieve's threads ended when told to.
        QCOMPARE(program.stop(), 0);
        const QByteArray log = program.log();
        QVERIFY2(!log.contains("Background work still running"), log.right(4000).constData());
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
            QVERIFY2(!log.contains(report), log.right(4000).constData());
        QCOMPARE(QDir(user.tmp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // Nothing half-received: every file left in the study's folder is a finished one.
        for (const QString& name : QDir(downloads).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(name.endsWith(QLatin1String(".dcm")) && !name.startsWith(QLatin1Char('.')), qPrintable(name));
    }
};

QW_TEST_CLASS(E2ePacsOpen)
#include "tst_pacsopen.moc"
