/*
 * Writes one synthetic series and exports it twice, as a stick folder and as a ZIP that is
 * unpacked again, then starts the program copy inside each result. The test slot prepares one
 * display and one set of user folders that both runs share. startsPortable performs a run from
 * start to stop, so the second copy begins after the first has been told to end. Both exports take
 * the same series files and the same program file list.
 */
#include "ProgramRig.h"

#include "shell/portable.h"
#include "shell/portablezip.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

// The study written for a stick and packed for e-mail the way the browser does it, with the
// built program as the program copy; each copy, started from its folder, opens the study alone.
class E2ePortableExport : public QObject {
    Q_OBJECT

    bool startsPortable(e2e::VirtualDisplay& display, e2e::UserFolders& user, const QString& folder,
                        const QString& shot)
    {
        e2e::ProgramRun run;
        if (!run.start(folder + QStringLiteral("/quarnelwick"), {},
                       user.environment(display.name(), testsupport::freeLoopbackPort())))
            return false;
        const QString viewerTitle = QStringLiteral("EXPORT STICK — Fixture study");
        // The caret in the patient name EXPORT^STICK appears as a space in the title. The wait
        // ends as soon as the title is there, or after 60 seconds without it.
        const bool shown = e2e::waitUntil([&] { return display.visibleWindowTitles().contains(viewerTitle); }, 60000);
        if (!shown)
            qWarning("%s", (display.visibleWindowTitles().join(QLatin1Char('|')) + QLatin1Char('\n')
                            + QString::fromUtf8(run.log().right(4000)))
                               .toUtf8()
                               .constData());
        if (shown && qEnvironmentVariableIsSet("QW_E2E_SHOTS"))
            display.screenshot(qEnvironmentVariable("QW_E2E_SHOTS") + QLatin1Char('/') + shot);
        // The whole list is compared, so an extra window fails the run even when the viewer itself
        // is there.
        const bool alone = display.visibleWindowTitles() == QStringList{viewerTitle};
        // stop() stands first because && would otherwise skip it when no viewer appeared; the exit
        // code counts in either case.
        return run.stop() == 0 && shown && alone;
    }

private slots:
    void stickAndZipStartPortable()
    {
        for (const char* tool : {"Xvfb", "xdotool", "unzip"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("Xvfb, xdotool and unzip are installed by ./test.sh");
        }
        e2e::VirtualDisplay display;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        e2e::UserFolders user;
        QVERIFY(user.create());

        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("EXPORT^STICK");
        plan.slices = 3;
        const fixtures::WrittenSeries series = fixtures::writeSeries(user.root.filePath(QStringLiteral("archive")), plan);
        const QString programFolder = QFileInfo(QStringLiteral(QW_PROGRAM)).absolutePath();
        const portable::ExportPlan exportPlan{series.files, programFolder,
                                              portable::programFiles(programFolder, QStringLiteral(QW_PROGRAM))};
        // The copy must be the executable alone, under the very name that startsPortable starts.
        QCOMPARE(exportPlan.programFiles, QStringList{QStringLiteral("quarnelwick")});

        const QString stick = user.root.filePath(QStringLiteral("stick/EXPORT_STICK"));
        QVERIFY2(portable::writeLayout(exportPlan, stick, false, true, {}, &error), qPrintable(error));
        QVERIFY(startsPortable(display, user, stick, QStringLiteral("stick.png")));

        const QString zip = user.root.filePath(QStringLiteral("mail/EXPORT_STICK.zip"));
        QDir().mkpath(QFileInfo(zip).absolutePath());
        QVERIFY2(portablezip::create(series.files, programFolder, exportPlan.programFiles, zip, &error, {}),
                 qPrintable(error));
        const QString unpacked = user.root.filePath(QStringLiteral("unpacked"));
        bool ok = false;
        // The program has to come out at the top level of the archive and still be executable,
        // since startsPortable runs it straight from the unpacked folder.
        testsupport::runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), zip, QStringLiteral("-d"), unpacked}, &ok);
        QVERIFY(ok);
        QVERIFY(startsPortable(display, user, unpacked, QStringLiteral("zip.png")));
    }
};

QW_TEST_CLASS(E2ePortableExport)
#include "tst_portableexport.moc"
