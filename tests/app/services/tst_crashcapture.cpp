/*
 * Checks the log ring that a crash report quotes, and the report that a dying process leaves on
 * disk. The log test feeds the message handler of this process; the failures happen in a child
 * started by runCrashChild(), and the crash folder is where the two meet. Those cases keep one
 * order: empty the folder, run the child to its end, look at how it ended, then read what
 * pendingReports() finds. A fault must end as CrashExit, an abort, terminate or qFatal as a normal
 * exit with code 3.
 */
#include "support/TestMain.h"

#include "ServiceTestUtil.h"
#include "services/crashreport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

QString readAll(const QString& path)
{
    // A file that can't be opened reads as empty text, so the caller's search for a phrase fails
    // instead.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void log(const QString& text)
{
    crashreport::messageHandler(QtWarningMsg, QMessageLogContext(), text);
}

} // namespace

class TestCrashCapture : public QObject {
    Q_OBJECT
private slots:
    void ringKeepsNewestLinesOldestFirst()
    {
        // The handler is called directly: this process must not install real crash hooks.
        for (int i = 0; i < 250; ++i)
            log(QStringLiteral("строка %1").arg(i));
        // 500 lines are asked for, but of the 250 logged the ring still holds the last 200:
        // numbers 50 to 249.
        const QList<QByteArray> lines = crashreport::logTail(false, 500).split('\n');
        QCOMPARE(lines.size(), 201); // 200 lines and the empty text after the last "\n"
        QVERIFY(lines.first().endsWith("W: строка 50"));
        QVERIFY(lines.at(199).endsWith("W: строка 249"));
        // "[" and 12 characters stand before "]", which puts it at index 13.
        QVERIFY(lines.first().startsWith('[') && lines.first().indexOf("] W: ") == 13);

        // The last 80 of 250 are numbers 170 to 249; the 81st part is again the empty text at the
        // end.
        const QList<QByteArray> tail = crashreport::logTail(true, 80).split('\n');
        QCOMPARE(tail.size(), 81);
        QVERIFY(tail.first().endsWith("строка 170"));

        // One entry per message, line breaks kept; long messages cut to 600 characters.
        log(QStringLiteral("первая\nвторая"));
        log(QString(1000, QLatin1Char('x')));
        // Two entries are asked for and three lines come back, since the count goes by message.
        const QString two = crashreport::logTailText(2);
        QVERIFY(two.contains(QStringLiteral("W: первая\nвторая\n")));
        QVERIFY(two.contains(QString(600, QLatin1Char('x')) + QLatin1Char('\n')));
        QVERIFY(!two.contains(QString(601, QLatin1Char('x'))));
    }

    void crashTestSwitch()
    {
        bool found = false;
        // The bare switch gives an empty kind, so `found` is what tells it from no switch at all.
        QCOMPARE(crashreport::crashTestKind({QStringLiteral("prog"), QStringLiteral("--crash-test")}, &found), QString());
        QVERIFY(found);
        // The first "=" ends the switch; a later one belongs to the kind.
        QCOMPARE(crashreport::crashTestKind({QStringLiteral("--crash-test=abort=x")}, &found),
                 QStringLiteral("abort=x"));
        // Neither other case nor a longer name counts as the switch. `found` is still true from
        // the calls above, so this also shows that the function sets it back to false.
        crashreport::crashTestKind({QStringLiteral("--Crash-test=abort"), QStringLiteral("--crash-tests")}, &found);
        QVERIFY(!found);
    }

    // A row holds the kind passed on the command line, text the report must contain, and whether
    // the child must die by a signal.
    void eachKindLeavesOneReport_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("signalled");
        QTest::newRow("segv") << "segv" << "Причина: необработанное исключение\nСигнал: 11" << true;
        QTest::newRow("bare") << "" << "Причина: необработанное исключение\n" << true;
        // Kinds are matched by case: this one must end in the write to address 0, not in abort().
        QTest::newRow("ABORT is no abort") << "ABORT" << "Операция: запись по адресу 0x0\n" << true;
        QTest::newRow("abort") << "abort" << "Причина: abort() — аварийная остановка\n" << false;
        QTest::newRow("terminate") << "terminate"
                                   << "Причина: std::terminate — исключение C++ не перехвачено\n" << false;
        QTest::newRow("qfatal") << "qfatal" << "Причина: qFatal: Тестовая авария через qFatal\n" << false;
    }
    void eachKindLeavesOneReport()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QFETCH(bool, signalled);
        // Reports of an earlier row would spoil the count of exactly one.
        clearCrashFolder();
        const QString arg = kind.isEmpty() ? QStringLiteral("--crash-test")
                                           : QStringLiteral("--crash-test=") + kind;
        const ChildRun run = runCrashChild({QStringLiteral("--log=перед аварией"), arg});
        QVERIFY2(run.finished, run.stderrText.constData());
        if (signalled) {
            QCOMPARE(run.status, QProcess::CrashExit);
        } else {
            QCOMPARE(run.status, QProcess::NormalExit);
            QCOMPARE(run.exitCode, 3);
        }
        const QStringList reports = crashreport::pendingReports();
        QCOMPARE(reports.size(), 1);
        QVERIFY(QFileInfo(reports.first()).fileName().contains(
            QRegularExpression(QStringLiteral("^crash_\\d{8}_\\d{6}\\.txt$"))));
        const QString text = readAll(reports.first());
        QVERIFY2(text.startsWith(QStringLiteral("Аварийное завершение Kavrilon-dcm\nВремя: ")), qPrintable(text));
        QVERIFY2(text.contains(reason), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Версия Kavrilon-dcm: 0.6.4\n")));
        QVERIFY(text.contains(QStringLiteral("Работала: 0 мин\n")));
        QVERIFY(text.contains(QRegularExpression(QStringLiteral("\nПоток: \\d+\n"))));
        // Stack frames, one line each, numbered from 0.
        QVERIFY2(text.contains(QStringLiteral("\nСтек вызовов:\n  #00 ")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("\n  #03 ")));
        const QString shown = kind.isEmpty() ? QStringLiteral("segv") : kind;
        // The two log lines are searched from this heading on, so the same words higher up in the
        // report can't satisfy the check. A missing heading gives -1 and fails the next line.
        const int logAt = text.indexOf(QStringLiteral("\nПоследние строки журнала:\n"));
        QVERIFY(logAt > 0);
        QVERIFY(text.indexOf(QStringLiteral("W: перед аварией\n"), logAt) > 0);
        QVERIFY(text.indexOf(QStringLiteral("W: Тестовая авария (--crash-test=%1)\n").arg(shown), logAt) > 0);
    }

    // Scrubbing must take out patient data, paths and addresses, yet leave enough of the stack to
    // find the failure.
    void reviewedReportKeepsTheStackAndLosesPatientData()
    {
        clearCrashFolder();
        const ChildRun run = runCrashChild(
            {QStringLiteral("--log=открыт /data/DICOM/IVANOV IVAN/IM 0001.dcm"),
             QStringLiteral("--log=C-STORE PN=IVANOV^IVAN ID=P0000 DOB=19700101 от ivanov@clinic.example"),
             QStringLiteral("--crash-test=segv")});
        QVERIFY2(run.finished, run.stderrText.constData());
        const QStringList reports = crashreport::pendingReports();
        QCOMPARE(reports.size(), 1);
        const QString text = crashreport::scrubPersonalData(readAll(reports.first()));
        // Where it failed is still there: modules by name, our own function by name; the addresses
        // of this process's memory are not.
        QVERIFY2(text.contains(QStringLiteral("crashreport::runCrashTest(")), qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral(R"(\n  #\d\d qw_crash_child \([^+\n]+\)\n)"))),
                 qPrintable(text));
        QVERIFY(text.contains(QRegularExpression(QStringLiteral(R"(\n  #\d\d libQt6Core\.so\.6\b)"))));
        // Cuts out the text from the stack heading to the next blank line. The ban on "0x" holds
        // for this part.
        const QString stack = text.section(QStringLiteral("Стек вызовов:"), 1).section(QStringLiteral("\n\n"), 0, 0);
        // At least four frames are required, as an empty stack would have no addresses either.
        QVERIFY2(stack.count(QStringLiteral("\n  #")) >= 4 && !stack.contains(QLatin1String("0x")), qPrintable(stack));
        for (const char* gone : {"/data/", "IVANOV", "P0000", "19700101", "ivanov@", "build-test", "/lib/"})
            QVERIFY2(!text.contains(QLatin1String(gone)), gone);
        // The labels stay and the values give way to placeholders, so a reader still sees what
        // kind of data stood there.
        QVERIFY(text.contains(QStringLiteral("PN=‹имя› ID=‹ID› DOB=‹дата рождения› от ‹почта›")));
    }

    // The overflowing thread has no room left for a signal handler on its own stack. A report can
    // be written only if the handler runs on an alternate stack, which on Linux is set for each
    // thread separately.
    void stackOverflowInAWorkerThreadIsReported()
    {
        clearCrashFolder();
        const ChildRun run = runCrashChild({QStringLiteral("--overflow-in-thread")});
        QVERIFY2(run.finished, run.stderrText.constData());
        QCOMPARE(run.status, QProcess::CrashExit);
        const QStringList reports = crashreport::pendingReports();
        QCOMPARE(reports.size(), 1);
        const QString text = readAll(reports.first());
        QVERIFY2(text.contains(QStringLiteral("Сигнал: 11")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("\nСтек вызовов:\n  #00 ")));
    }

    // Both threads reach the crash path in one process; one report and exit code 3 show that the
    // second neither wrote its own nor changed the ending.
    void twoThreadsFailingGiveOneReport()
    {
        clearCrashFolder();
        const ChildRun run = runCrashChild({QStringLiteral("--abort-in-two-threads")});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 3);
        const QStringList reports = crashreport::pendingReports();
        QCOMPARE(reports.size(), 1);
        QVERIFY(readAll(reports.first()).contains(QStringLiteral("Причина: abort() — аварийная остановка\n")));
    }

    void fullDiskWhileWritingLeavesAShortReportAndNoSecondCrash()
    {
        clearCrashFolder();
        const ChildRun run = runCrashChild({QStringLiteral("--file-size-limit=120"), QStringLiteral("--crash-test=abort")});
        QVERIFY(run.finished);
        // A second failure while writing would show as CrashExit instead.
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 3);
        const QStringList reports = crashreport::pendingReports();
        QCOMPARE(reports.size(), 1);
        // Exactly the limit: what fitted was written and kept, not thrown away.
        QCOMPARE(QFileInfo(reports.first()).size(), qint64(120));
        // The short report is still offered and readable at the next start.
        QVERIFY(crashreport::collectPendingText(reports).startsWith(QStringLiteral("Аварийное завершение Kavrilon-dcm\n")));
    }

    void unwritableFolderEndsWithoutReportOrHang()
    {
        clearCrashFolder();
        const QString folder = crashreport::crashFolderPath();
        // A plain file where the folder should be: no report can be created, even as root.
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const ChildRun run = runCrashChild({QStringLiteral("--crash-test=abort")});
        // The blocker is removed and the folder restored before the checks on the run, because a
        // failed check returns at once and would leave a plain file in the way of the next cases.
        QVERIFY(QFile::remove(folder));
        QDir().mkpath(folder);
        // A child that hangs is killed after the wait and comes back with finished false.
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 3);
        QVERIFY(crashreport::pendingReports().isEmpty());
    }
};

QW_TEST_CLASS(TestCrashCapture)
#include "tst_crashcapture.moc"
