/*
 * Loads three earlier studies into an Orthanc server, opens a fourth, newer one from local files
 * and checks which of the three reach the program's archive. The fixtures differ only in Patient
 * ID and date, so these decide the outcome. The archive is read from outside with sqlite3, while
 * the layout is only captured in a screenshot. Server, uploads and node settings must be in place
 * before the program opens the study, because the prior is looked for during that run.
 */
#include "ProgramRig.h"
#include "ViewerDrive.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestMain.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QFile>
#include <QTest>

// A chest CT opened in the program while the patient's two earlier chest CTs, and a namesake's
// study under another Patient ID, wait on a real Orthanc: the latest prior alone is fetched and
// laid beside the study by the chest protocol.
namespace {

// Every study shares the name, descriptions and slice count, which leaves ID and date as the only
// differences. No study UID is set here, so callers take it from what writeSeries returns.
fixtures::SeriesPlan chest(const QString& id, const QString& date)
{
    fixtures::SeriesPlan plan;
    plan.patientName = QStringLiteral("SOKOLOV^PETR");
    plan.patientId = id;
    plan.studyDate = date;
    plan.studyDescription = QStringLiteral("CT CHEST");
    plan.seriesDescription = QStringLiteral("Lung 1.0");
    plan.slices = 12;
    plan.customize = [](DcmDataset& ds, int) { ds.putAndInsertString(DCM_BodyPartExamined, "CHEST"); };
    return plan;
}

} // namespace

class E2ePriors : public QObject {
    Q_OBJECT

private slots:
    void latestPriorFetchedAndLaidBeside()
    {
        const QString missing = e2e::missingProgram({QStringLiteral("Xvfb"), QStringLiteral("xdotool"),
                                                     QStringLiteral("sqlite3")});
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing + QStringLiteral(" is installed by ./test.sh")));
        e2e::VirtualDisplay display;
        QString error;
        QVERIFY2(display.start(&error, QStringLiteral("1920x1080x24")), qPrintable(error));
        e2e::UserFolders user;
        QVERIFY(user.create());

        const QString localAe = QStringLiteral("QWPRIOR");
        // Orthanc and the program's node settings both receive this AE title and port; they must
        // agree for the server to reach the program's listener.
        const quint16 listenerPort = testsupport::freeLoopbackPort();
        testsupport::OrthancPeer orthanc;
        QVERIFY2(orthanc.start({{QStringLiteral("qw"), localAe, listenerPort}}, &error), qPrintable(error));
        const QString source = user.root.filePath(QStringLiteral("src"));
        const fixtures::WrittenSeries current = fixtures::writeSeries(source + QStringLiteral("/current"),
                                                                      chest(QStringLiteral("P100"), QStringLiteral("20240115")));
        QMap<QString, QString> onPacs; // study UID by what it is
        // The current study is dated 20240115. The namesake of 20231201 lies closer to it than the
        // latest prior of 20230601, so a choice by name and date alone would fetch P200 and fail
        // the test.
        const QList<std::pair<QString, fixtures::SeriesPlan>> remote = {
            {QStringLiteral("latest"), chest(QStringLiteral("P100"), QStringLiteral("20230601"))},
            {QStringLiteral("older"), chest(QStringLiteral("P100"), QStringLiteral("20220310"))},
            {QStringLiteral("namesake"), chest(QStringLiteral("P200"), QStringLiteral("20231201"))},
        };
        for (const auto& [label, plan] : remote) {
            const fixtures::WrittenSeries written = fixtures::writeSeries(source + QLatin1Char('/') + label, plan);
            onPacs.insert(label, written.studyUid);
            for (const QString& path : written.files) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                // Each file is posted on its own and must be accepted, or a missing prior could be
                // the fault of the upload.
                QCOMPARE(orthanc.http("POST", QStringLiteral("/instances"), file.readAll()).status, 200);
            }
        }
        QVERIFY(e2e::writePacsNode(user, orthanc, localAe, listenerPort));

        e2e::ProgramRun program;
        const QString viewerTitle = QStringLiteral("SOKOLOV PETR — CT CHEST");
        QVERIFY2(e2e::openStudyInProgram(display, user, program, current.files, current.studyUid,
                                         QStringLiteral("ru_RU.UTF-8"), viewerTitle, &error),
                 qPrintable(error));
        // Counts the stored instances of one study by joining through their series. COUNT(*)
        // yields a row even without a match, so a study that was never fetched reads as the text
        // 0.
        const auto studyCount = [&](const QString& uid) {
            return display.runClient(QStringLiteral("sqlite3"),
                                     {user.archiveFile(), QStringLiteral("SELECT COUNT(*) FROM instances i JOIN series s "
                                                                         "USING (series_instance_uid) WHERE "
                                                                         "s.study_instance_uid = '%1';").arg(uid)})
                .trimmed();
        };
        // Twelve is the slice count set in chest(), so a partly received prior keeps the wait
        // going. The result is checked only after the screenshot, which leaves a picture of a
        // failed run too.
        const bool fetched = e2e::waitUntil([&] { return studyCount(onPacs.value(QStringLiteral("latest"))) == QLatin1String("12"); },
                                            60000);
        // For the person reading the run: the study and its prior side by side.
        QTest::qWait(2500);
        QVERIFY(e2e::placeWindow(display, viewerTitle,
                                 QStringLiteral("xdotool windowsize \"$w\" 1920 1040 && xdotool windowmove \"$w\" 0 0")));
        QTest::qWait(1500);
        display.screenshot(e2e::shotsFolder(user) + QStringLiteral("/priors.png"));
        QVERIFY2(fetched, program.log().right(4000).constData());
        // These counts come after the wait for the latest prior and the two pauses of four seconds
        // together, which gives an unwanted fetch time to show up.
        QCOMPARE(studyCount(onPacs.value(QStringLiteral("older"))), QStringLiteral("0"));
        QCOMPARE(studyCount(onPacs.value(QStringLiteral("namesake"))), QStringLiteral("0"));

        // The program is stopped before its log is read, because leak reports are written only at
        // exit.
        const int exitCode = program.stop();
        const QByteArray log = program.log();
        QVERIFY2(exitCode == 0, log.right(4000).constData());
        // The exit code alone is not enough: by default the undefined behaviour sanitizer prints
        // its runtime error and lets the program carry on.
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
            QVERIFY2(!log.contains(report), log.right(4000).constData());
    }
};

QW_TEST_CLASS(E2ePriors)
#include "tst_priors.moc"
