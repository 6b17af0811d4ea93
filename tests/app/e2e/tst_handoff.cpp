#include "ProgramRig.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestMain.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <unistd.h>

using e2e::ProgramRun;

// The built program started twice by the same user: the second start hands its open link (or
// just "come forward") to the running one over the loopback bridge and ends with 0; requests
// without the key the running instance published are refused.
class E2eHandoff : public QObject {
    Q_OBJECT

    e2e::VirtualDisplay display;
    std::unique_ptr<e2e::UserFolders> user;
    quint16 port = 0;
    ProgramRun first;
    fixtures::WrittenSeries studyA, studyB;

    static QString browserTitle() { return QStringLiteral("Исследования"); }
    static QString viewerTitle(const QString& patient) { return patient + QStringLiteral(" — Fixture study"); }

    QString keyFile() const { return user->runtime() + QStringLiteral("/kavrilon-bridge-%1.key").arg(port); }
    QString hint() { return QString::fromUtf8(first.log().right(4000)); }

    // Starts the program again with these arguments and waits for it to end.
    struct Second {
        int exitCode = -1;
        qint64 ms = 0;
    };
    Second startSecond(const QStringList& args)
    {
        ProgramRun second;
        QElapsedTimer clock;
        clock.start();
        if (!second.start(QStringLiteral(QW_PROGRAM), args, user->environment(display.name(), port)))
            return {};
        const int code = second.waitForExit(30000);
        return {code, clock.elapsed()};
    }

    bool seed(const QString& folder, const QString& patient, fixtures::WrittenSeries* out)
    {
        fixtures::SeriesPlan plan;
        plan.patientName = patient;
        plan.patientId = patient; // a patient of its own: the archive keys patients by ID
        plan.slices = 2;
        *out = fixtures::writeSeries(folder, plan);
        db::Database archive;
        if (!archive.open(user->archiveFile()))
            return false;
        for (const QString& file : out->files) {
            const auto summary = dicom::DicomFile::readSummary(file);
            if (!summary || !archive.importFile(*summary))
                return false;
        }
        return true;
    }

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
        // Two studies the user already keeps in the archive.
        QVERIFY(seed(user->root.filePath(QStringLiteral("studies/a")), QStringLiteral("HANDOFF^ERSTER"), &studyA));
        QVERIFY(seed(user->root.filePath(QStringLiteral("studies/b")), QStringLiteral("HANDOFF^ZWEITER"), &studyB));
        port = testsupport::freeLoopbackPort();

        // The first start carries a link itself: it is served once the program is up.
        QVERIFY(first.start(QStringLiteral(QW_PROGRAM), {QStringLiteral("kavrilon://open?study=") + studyA.studyUid},
                            user->environment(display.name(), port)));
        QVERIFY2(e2e::waitUntil(
                     [&] {
                         const QStringList titles = display.visibleWindowTitles();
                         return titles.contains(browserTitle()) && titles.contains(viewerTitle("HANDOFF ERSTER"));
                     },
                     60000),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|')) + QLatin1Char('\n') + hint()));
        QVERIFY(e2e::waitUntil([&] { return QFile::exists(keyFile()); }, 10000));
    }

    void cleanupTestCase()
    {
        if (!first.isRunning())
            return;
        QCOMPARE(first.stop(), 0);
        // The running instance takes its key with it.
        QVERIFY(!QFile::exists(keyFile()));
    }

    // A second start with an open link ends with 0 at once, and the running instance opens the
    // study in a viewer; no second browser appears.
    void linkIsHandedOver()
    {
        const Second second = startSecond({QStringLiteral("kavrilon://open?study=") + studyB.studyUid});
        QCOMPARE(second.exitCode, 0);
        qInfo("the second start with a link ended after %lld ms", second.ms);
        QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(viewerTitle("HANDOFF ZWEITER")); },
                                30000),
                 qPrintable(hint()));
        QCOMPARE(display.visibleWindowTitles().count(browserTitle()), 1);
        if (qEnvironmentVariableIsSet("QW_E2E_SHOTS"))
            display.screenshot(qEnvironmentVariable("QW_E2E_SHOTS") + QStringLiteral("/handoff.png"));
    }

    // Without a usable link the running instance only comes forward: the browser rises above the
    // viewer that was on top, and no window is added. (The input focus would tell as much, but
    // without a window manager the X server refuses a focus change stamped older than the last.)
    void otherStartsBringTheBrowserForward_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no arguments") << QStringList();
        QTest::newRow("a file") << QStringList{QStringLiteral("/some/file.dcm")};
        QTest::newRow("a link with port 70000") << QStringList{QStringLiteral("kavrilon://open?study=1.2&port=70000")};
        QTest::newRow("a link with a path in the UID")
            << QStringList{QStringLiteral("kavrilon://open?study=../1.2&host=127.0.0.1")};
    }
    void otherStartsBringTheBrowserForward()
    {
        QFETCH(QStringList, args);
        QVERIFY(display.raiseWindow(viewerTitle("HANDOFF ERSTER")));
        QVERIFY2(e2e::waitUntil([&] { return display.topWindowTitle() == viewerTitle("HANDOFF ERSTER"); }, 10000),
                 qPrintable(display.runClient(QStringLiteral("xwininfo"),
                                              {QStringLiteral("-root"), QStringLiteral("-children")})));
        QStringList before = display.visibleWindowTitles();
        before.sort();

        const Second second = startSecond(args);
        QCOMPARE(second.exitCode, 0);
        QVERIFY2(e2e::waitUntil([&] { return display.topWindowTitle() == browserTitle(); }, 30000),
                 qPrintable(display.topWindowTitle() + QLatin1Char('\n') + hint()));
        QStringList after = display.visibleWindowTitles();
        after.sort();
        QCOMPARE(after, before);
    }

    // The key opens the bridge; a wrong one or none gets 403 for every route.
    void requestsWithoutTheKeyAreRefused()
    {
        QFile file(keyFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray key = file.readAll().trimmed();
        QCOMPARE(key.size(), 64);
        const QString header = QStringLiteral("X-Kavrilon-Handoff: ");
        QCOMPARE(e2e::curl(port, "GET", QStringLiteral("/health"), {header + QString::fromLatin1(key)}).status, 200);

        QByteArray wrong = key;
        wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
        const QByteArray open = QStringLiteral("{\"studyInstanceUID\":\"%1\"}").arg(studyA.studyUid).toUtf8();
        for (const QStringList& headers : {QStringList{header + QString::fromLatin1(wrong)}, QStringList{}}) {
            QCOMPARE(e2e::curl(port, "GET", QStringLiteral("/health"), headers).status, 403);
            QCOMPARE(e2e::curl(port, "POST", QStringLiteral("/focus"), headers, "{}").status, 403);
            QCOMPARE(e2e::curl(port, "POST", QStringLiteral("/pacs/open"),
                               headers + QStringList{QStringLiteral("Content-Type: application/json")}, open)
                         .status,
                     403);
        }
    }

    // A process of another user cannot read the key in this user's runtime folder, so what it
    // sends is refused like any request without the key.
    void otherUserIsRefused()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("switching to another user needs root and setpriv");
        const QString script = QStringLiteral(
            "key=$(cat \"$1\" 2>/dev/null)\n"
            "[ -n \"$key\" ] && echo read-the-key\n"
            "curl -s --noproxy '*' -m 20 -o /dev/null -w '%{http_code}' -X POST -H \"X-Kavrilon-Handoff: $key\" "
            "--data-binary '{}' \"http://127.0.0.1:$2/focus\"\n");
        QProcess p;
        p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                            QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"),
                                            script, QStringLiteral("sh"), keyFile(), QString::number(port)});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), QStringLiteral("403"));
    }

    // After a crash, which leaves its lock and its key behind, the next start is a first
    // instance again, and a start after that hands over to it.
    void startAfterACrash()
    {
        first.kill();
        QVERIFY(QFile::exists(keyFile()));
        QVERIFY(e2e::waitUntil([&] { return display.visibleWindowTitles().isEmpty(); }, 10000));
        QVERIFY(first.start(QStringLiteral(QW_PROGRAM), {}, user->environment(display.name(), port)));
        QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles() == QStringList{browserTitle()}; }, 60000),
                 qPrintable(hint()));
        QCOMPARE(startSecond({QStringLiteral("kavrilon://open?study=") + studyA.studyUid}).exitCode, 0);
        QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(viewerTitle("HANDOFF ERSTER")); },
                                30000),
                 qPrintable(hint()));
    }
};

QW_TEST_CLASS(E2eHandoff)
#include "tst_handoff.moc"
