#include "ProgramRig.h"
#include "ViewerDrive.h"

#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "services/icons.h"
#include "services/theme.h"

#include <QDirIterator>
#include <QImage>
#include <QTest>

// The program ended (SIGTERM, as a desktop session ends it, or the study browser closed: the same
// path once the event loop has returned) while a window's volume work still runs: it ends with
// code 0 and the sanitizers have nothing to say, also after the exit handlers have destroyed the
// static pools and caches. A child process opens the window and ends as the program does.
class E2eQuitDuringBuild : public QObject {
    Q_OBJECT

    // The MPR button's face opens MPR; its menu drops from the arrow at its right, and «3D VRT»
    // is its second entry. The viewer is widened and slid left so that the whole toolbar shows.
    static bool openVrtFromTheMprMenu(const e2e::VirtualDisplay& display, const e2e::UserFolders& user,
                                      const QString& viewerTitle)
    {
        if (!display.raiseWindow(viewerTitle)
            || !e2e::placeWindow(display, viewerTitle,
                                 QStringLiteral("xdotool windowsize \"$w\" 2400 900 && xdotool windowmove \"$w\" -800 0")))
            return false;
        const int iconSize = theme::toolbarIconSize();
        const QImage mprIcon =
            icons::mprLetters().pixmap(iconSize, iconSize).toImage().convertToFormat(QImage::Format_ARGB32);
        const QString shot = e2e::shotsFolder(user) + QStringLiteral("/quit-vrt-viewer.png");
        QPoint mpr;
        for (int attempt = 0; attempt < 15 && mpr.isNull(); ++attempt) {
            QTest::qWait(700);
            if (display.screenshot(shot))
                mpr = e2e::findIcon(QImage(shot).convertToFormat(QImage::Format_RGB32), mprIcon);
        }
        if (mpr.isNull())
            return false;
        display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(mpr.x() + iconSize / 2 + 5),
                                                      QString::number(mpr.y()), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(700);
        e2e::sendKeys(display, {QStringLiteral("Down"), QStringLiteral("Down")});
        display.screenshot(e2e::shotsFolder(user) + QStringLiteral("/quit-vrt-menu.png"));
        e2e::sendKeys(display, {QStringLiteral("Return")});
        return true;
    }

private slots:
    void quitDuringTheBuild_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("MPR") << QStringLiteral("mpr");
        QTest::newRow("3D") << QStringLiteral("3d");
        QTest::newRow("endoscopy") << QStringLiteral("endoscopy");
        QTest::newRow("curved MPR") << QStringLiteral("curved");
        QTest::newRow("vessel profile") << QStringLiteral("profile");
        QTest::newRow("disc burn") << QStringLiteral("disc");
    }

    void quitDuringTheBuild()
    {
        QFETCH(QString, kind);
        e2e::VirtualDisplay display;
        QString error;
        if (!display.start(&error))
            QSKIP(qPrintable(QStringLiteral("no virtual X server (./test.sh installs Xvfb): %1").arg(error)));
        e2e::UserFolders user;
        QVERIFY(user.create());
        QProcessEnvironment env = user.environment(display.name(), 0);
        // Every report halts the child; the windows it leaves open at its end are no leak of
        // interest here (Mesa's allocations could not be named in a suppression anyway).
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   QStringLiteral("detect_leaks=0:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=0"));
        env.insert(QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("print_stacktrace=1:halt_on_error=1"));
        e2e::ProgramRun run;
        QVERIFY(run.start(QStringLiteral(QW_QUIT_CHILD), {kind}, env));
        QVERIFY2(e2e::waitUntil([&] { return run.log().contains("ready\n") || !run.isRunning(); }, 120000),
                 run.log().right(3000).constData());
        // The work has started and runs for seconds: SIGTERM now reaches the program mid-build.
        QVERIFY2(run.isRunning(), run.log().right(3000).constData());
        const int code = run.stop(60000);
        const QByteArray log = run.log();
        QVERIFY2(!log.contains("Sanitizer") && !log.contains("runtime error"), log.right(6000).constData());
        QVERIFY2(code == 0, qPrintable(QStringLiteral("exit %1\n%2").arg(code).arg(QString::fromUtf8(log.right(3000)))));
    }

    // The same through the program itself, as a radiologist ends it: the MPR window (F2) or the
    // 3D window (the MPR button's menu, «3D VRT») opened from the viewer, and while it still
    // builds its volume the session ends (SIGTERM) or the study browser is closed. The program
    // ends with code 0 within 5 s, the sanitizers have nothing to say and no crash report is left.
    void quitWhileAWindowBuildsInTheProgram_data()
    {
        QTest::addColumn<bool>("vrt");
        QTest::addColumn<bool>("closeBrowser");
        QTest::newRow("MPR, SIGTERM") << false << false;
        QTest::newRow("MPR, browser closed") << false << true;
        QTest::newRow("3D VRT, SIGTERM") << true << false;
        QTest::newRow("3D VRT, browser closed") << true << true;
    }
    void quitWhileAWindowBuildsInTheProgram()
    {
        QFETCH(bool, vrt);
        QFETCH(bool, closeBrowser);
        if (!e2e::missingProgram({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("import")}).isEmpty())
            QSKIP("Xvfb, xdotool and ImageMagick are installed by ./test.sh");
        e2e::VirtualDisplay display;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        e2e::UserFolders user;
        QVERIFY(user.create());
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("BUILD^QUIT");
        plan.rows = plan.columns = 384;
        plan.slices = 240;
        plan.rowSpacing = 0.7;
        plan.columnSpacing = 0.9;
        plan.sliceSpacing = plan.sliceThickness = 1.25;
        plan.windowCenter = 40;
        plan.windowWidth = 400;
        plan.pixel = [](int x, int y, int) {
            const int dx = x - 192, dy = y - 192;
            return dx * dx + dy * dy < 150 * 150 ? 40 : -1000;
        };
        const fixtures::WrittenSeries series = fixtures::writeSeries(user.root.filePath(QStringLiteral("study")), plan);
        e2e::ProgramRun run;
        const QString viewerTitle = QStringLiteral("BUILD QUIT — Fixture study");
        QVERIFY2(e2e::openStudyInProgram(display, user, run, series.files, series.studyUid,
                                         QStringLiteral("ru_RU.UTF-8"), viewerTitle, &error),
                 qPrintable(error));
        const QString prefix = vrt ? QStringLiteral("3D VRT — ") : QStringLiteral("MPR — ");
        if (vrt) {
            QVERIFY2(openVrtFromTheMprMenu(display, user, viewerTitle), "the MPR button was not found on the screen");
        } else {
            QVERIFY(e2e::focusWindowAt(display, viewerTitle, 640, 600));
            e2e::sendKeys(display, {QStringLiteral("F2")});
        }
        QVERIFY2(e2e::waitUntil([&] {
                     for (const QString& t : display.visibleWindowTitles())
                         if (t.startsWith(prefix))
                             return true;
                     return false;
                 }, 30000),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|'))));
        QTest::qWait(300);
        int code = -1;
        if (closeBrowser) {
            const QString browser = display.windowId(QStringLiteral("Исследования"));
            // A close request that arrives while the program is busy can be lost, as a click on a
            // close button can: while the browser still shows, the user clicks again. Each request
            // is given 5 s; a browser gone with the program still running is not asked again.
            for (int attempt = 1; attempt <= 3 && run.isRunning(); ++attempt) {
                if (attempt > 1 && display.windowId(QStringLiteral("Исследования")).isEmpty())
                    break;
                QVERIFY2(display.askToClose(browser), qPrintable(display.visibleWindowTitles().join(QLatin1Char('|'))));
                code = run.waitForExit(5000);
                if (attempt > 1)
                    qDebug() << "close request" << attempt << (run.isRunning() ? "lost" : "took");
            }
            if (run.isRunning())
                run.kill();
        } else {
            code = run.stop(5000);
        }
        const QByteArray log = run.log();
        QVERIFY2(!log.contains("Sanitizer") && !log.contains("runtime error"), log.right(6000).constData());
        QVERIFY2(code == 0, qPrintable(QStringLiteral("exit %1\n%2").arg(code).arg(QString::fromUtf8(log.right(3000)))));
        QStringList reports;
        for (QDirIterator it(user.root.path(), {QStringLiteral("crash_*")}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            reports << it.next();
        QVERIFY2(reports.isEmpty(), qPrintable(reports.join(QLatin1Char('\n'))));
    }
};

QW_TEST_CLASS(E2eQuitDuringBuild)
#include "tst_quit_during_build.moc"
