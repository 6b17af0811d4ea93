#include "ProgramRig.h"
#include "ViewerDrive.h"

#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "services/icons.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

// A radiologist starts the subtraction of a CT angiography from the viewer's additional
// functions and quits the program while the difference volume is still being built: the
// program ends on its own with code 0 within the bound, leaves no crash report and opens no 3D
// window on the way out.
class E2eCtaQuit : public QObject {
    Q_OBJECT

private slots:
    void quitDuringTheBuild()
    {
        if (!e2e::missingProgram({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("import")}).isEmpty())
            QSKIP("Xvfb, xdotool and ImageMagick are installed by ./test.sh");
        e2e::VirtualDisplay display;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        e2e::UserFolders user;
        QVERIFY(user.create());
        // A native and a contrast run on one grid, large enough that the build takes seconds.
        QStringList files;
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("CTA^QUIT");
        plan.patientId = QStringLiteral("CTAQ1");
        plan.studyUid = fixtures::newUid();
        plan.frameOfReferenceUid = fixtures::newUid();
        plan.rows = plan.columns = 512;
        plan.slices = 160;
        plan.rowSpacing = plan.columnSpacing = 0.7;
        for (int phase = 0; phase < 2; ++phase) {
            plan.seriesNumber = phase + 1;
            plan.seriesUid.clear();
            plan.seriesDescription = phase ? QStringLiteral("Arterial") : QStringLiteral("Native");
            plan.pixel = [phase](int x, int y, int) {
                const int dx = x - 256, dy = y - 256;
                return 40 + (phase && dx * dx + dy * dy < 400 ? 300 : 0);
            };
            files += fixtures::writeSeries(user.root.filePath(QStringLiteral("series%1").arg(phase)), plan).files;
        }
        e2e::ProgramRun run;
        const QString viewerTitle = QStringLiteral("CTA QUIT — Fixture study");
        QVERIFY2(e2e::openStudyInProgram(display, user, run, files, plan.studyUid, QStringLiteral("ru_RU.UTF-8"),
                                         viewerTitle, &error),
                 qPrintable(error));
        const QString shots = e2e::shotsFolder(user);
        QVERIFY2(e2e::clickViewerButton(display, viewerTitle, icons::additionalFunctions(),
                                        shots + QStringLiteral("/cta-viewer.png")),
                 "the «Дополнительные функции» button was not found on the screen");
        QTest::qWait(500);
        // Fusion, curtain, the PET MIP, DCE, then the subtraction.
        display.runClient(QStringLiteral("xdotool"),
                          {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("Down"),
                           QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                           QStringLiteral("Return")});
        const QString progressTitle = QStringLiteral("Субтракция КТ-ангиографии");
        QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(progressTitle); }, 30000),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|'))));
        // The proposed pair (native, arterial) is started with Enter.
        display.screenshot(shots + QStringLiteral("/cta-choice.png"));
        QTest::qWait(500);
        QVERIFY(e2e::placeWindow(display, progressTitle,
                                 QStringLiteral("xdotool windowmove \"$w\" 0 0 && xdotool windowfocus \"$w\"")));
        QTest::qWait(500);
        e2e::sendKeys(display, {QStringLiteral("Return")});
        QTest::qWait(500);
        display.screenshot(shots + QStringLiteral("/cta-building.png"));
        // Still building: the 3D window of the result is not there yet.
        for (const QString& title : display.visibleWindowTitles())
            QVERIFY2(!title.startsWith(progressTitle + QStringLiteral(" — ")), qPrintable(title));

        QElapsedTimer clock;
        clock.start();
        const int code = run.stop(15000);
        const QByteArray log = run.log();
        QVERIFY2(code == 0, qPrintable(QStringLiteral("exit %1 after %2 ms\n%3")
                                           .arg(code)
                                           .arg(clock.elapsed())
                                           .arg(QString::fromUtf8(log.right(3000)))));
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(!log.contains("Sanitizer") && !log.contains("runtime error"), log.right(3000).constData());
        QStringList reports;
        for (QDirIterator it(user.root.path(), {QStringLiteral("crash_*")}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            reports << it.next();
        QVERIFY2(reports.isEmpty(), qPrintable(reports.join(QLatin1Char('\n'))));
    }
};

QW_TEST_CLASS(E2eCtaQuit)
#include "tst_cta_quit.moc"
