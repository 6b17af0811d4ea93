/*
 * Follows a crash report after the crash: it is shown for review, edited, uploaded, and moved to
 * the handled folder, with old files pruned. The full path takes a real report from the crash
 * child and drives the modal dialog through callbacks armed beforehand, while LoopbackHttp plays
 * the vendor site and keeps what was sent. The other cases call single steps directly, with files
 * or answers made up for them. init() gives every case a fresh context and an empty crash folder,
 * so none may count on what another left.
 */
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "LoopbackHttp.h"
#include "ServiceTestUtil.h"
#include "services/AppContext.h"
#include "services/crashreport.h"
#include "services/vendorsite.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>

#include <memory>
#include <optional>

using namespace testsupport;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failure here leaves this helper and marks the test as failed, but the calling test goes
    // on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList namesIn(const QString& folder, const QString& pattern)
{
    // Sorted by name, which for these dated names is also by date; the comparisons of whole lists
    // rely on it.
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

} // namespace

class TestCrashReview : public QObject {
    Q_OBJECT
    // Each case in a context of its own: the upload limit a case shortens ends with it.
    std::unique_ptr<services::AppContext> appContext;

private slots:
    void init()
    {
        appContext = std::make_unique<services::AppContext>();
        clearSettings();
        clearCrashFolder();
    }

    // Qt Test calls this after a failed case too.
    void cleanup() { appContext.reset(); }

    void crashIsOfferedAndUploadCarriesWhatWasShown()
    {
        const QByteArray savedUser = qgetenv("USERNAME");
        // Set before the child starts, as the child copies this environment, and put back after
        // the dialog has closed, so writing and showing the report happen under the same user
        // name.
        qputenv("USERNAME", "радиолог");
        const ChildRun run = runCrashChild({QStringLiteral("--log=Открыт /home/радиолог/Мои документы/снимок 1.dcm"),
                                            QStringLiteral("--log=Вошёл Радиолог с 10.1.2.3"),
                                            QStringLiteral("--crash-test=segv")});
        QVERIFY(run.finished);
        QCOMPARE(crashreport::pendingReports().size(), 1);

        LoopbackHttp server;
        server.answer(R"({"ok":true})");
        QSettings().setValue(QLatin1String(vendorsite::kSiteUrlKey), server.baseUrl());
        // An old address is stored first, to see that the empty one from the dialog replaces it.
        QSettings().setValue(QStringLiteral("crashReports/email"), QStringLiteral("old@example.org"));

        QString shown, intro, thanks;
        bool closedBySend = false;
        // Armed before showPendingReportsDialog(), which does not return until the dialog is
        // closed.
        whenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QDialog*>(w);
            QVERIFY(dialog);
            intro = dialog->findChildren<QLabel*>().value(0)->text();
            auto* report = dialog->findChild<QPlainTextEdit*>(QStringLiteral("reportEdit"));
            shown = report->toPlainText();
            report->appendPlainText(QStringLiteral("правка пользователя"));
            // Read again after the edit: this is the text the upload must carry to the letter.
            shown = report->toPlainText();
            dialog->findChild<QPlainTextEdit*>(QStringLiteral("commentEdit"))
                ->setPlainText(QStringLiteral("  открывал КТ  "));
            dialog->findChild<QLineEdit*>(QStringLiteral("emailEdit"))->setText(QStringLiteral("  "));
            // Has to be armed before the click, since the thank-you box blocks whatever opens it.
            whenMessageBox([&](QMessageBox* box) {
                thanks = box->text();
                box->accept();
            });
            buttonNamed(dialog, QStringLiteral("Отправить разработчику"))->click();
            // The upload returns at once; the dialog closes once the answer is in.
            closedBySend = QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, 10000);
            // If the upload fails to close the dialog, it is closed here; otherwise the modal loop
            // would keep the test hanging.
            if (!closedBySend)
                dialog->reject();
        });
        crashreport::showPendingReportsDialog(nullptr);
        qputenv("USERNAME", savedUser);

        QVERIFY(intro.startsWith(QStringLiteral("В прошлый раз программа завершилась аварийно.")));
        QVERIFY2(shown.contains(QStringLiteral("Причина: необработанное исключение")), qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("W: Открыт ‹путь›\n")));
        QVERIFY(shown.contains(QStringLiteral("W: Вошёл ‹пользователь› с ‹адрес›\n")));
        // The first letter is left out so that both "Радиолог" and "радиолог" would be caught.
        QVERIFY(!shown.contains(QStringLiteral("адиолог")));
        QCOMPARE(thanks, QStringLiteral("Отчёт отправлен. Спасибо!"));
        QVERIFY(closedBySend);

        QCOMPARE(server.requests, 1);
        QCOMPARE(server.lastPath, QByteArray("/crash-report.php"));
        QCOMPARE(server.lastHeaders.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(server.lastHeaders.value("user-agent").startsWith("Kavrilon-dcm/0.6.4 ("));
        const auto form = parseForm(server.lastBody);
        QCOMPARE(form.size(), 5);
        QCOMPARE(form[0], qMakePair(QStringLiteral("kind"), QStringLiteral("crash")));
        QCOMPARE(form[1], qMakePair(QStringLiteral("report"), shown));
        // The spaces typed around the comment are gone, and an address of two spaces arrives as an
        // empty field, not as a missing one.
        QCOMPARE(form[2], qMakePair(QStringLiteral("comment"), QStringLiteral("открывал КТ")));
        QCOMPARE(form[3], qMakePair(QStringLiteral("email"), QString()));
        QCOMPARE(form[4], qMakePair(QStringLiteral("version"), QStringLiteral("0.6.4")));
        // Spaces must travel as %20. parseForm() would leave a "+" standing, and a real plus sign
        // has to be encoded as well.
        QVERIFY(!server.lastBody.contains(' ') && !server.lastBody.contains('+'));

        // Offered once: moved aside, and the empty address replaced the stored one.
        QVERIFY(crashreport::pendingReports().isEmpty());
        QCOMPARE(namesIn(crashreport::crashFolderPath() + QStringLiteral("/handled"), QStringLiteral("crash_*.txt")).size(), 1);
        QCOMPARE(QSettings().value(QStringLiteral("crashReports/email")).toString(), QString());
    }

    // "loopback" stands for the server's address, which is known only once it listens; an empty
    // answer makes the server stay silent.
    void uploadFailuresSayWhy_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused with a message") << "loopback" << QByteArray(R"({"ok":false,"message":"Слишком часто"})") << "Слишком часто";
        // The text "true" must not pass for the boolean.
        QTest::newRow("ok not boolean") << "loopback" << QByteArray(R"({"ok":"true"})") << "не в ожидаемом формате";
        QTest::newRow("not json") << "loopback" << QByteArray("<html>") << "не в ожидаемом формате";
        QTest::newRow("silent server") << "loopback" << QByteArray() << "не ответил за 0.5 с";
        QTest::newRow("not configured") << "" << QByteArray() << "не настроен";
        QTest::newRow("plain http elsewhere") << "http://example.org/" << QByteArray() << "https://";
    }
    void uploadFailuresSayWhy()
    {
        QFETCH(QString, site);
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        LoopbackHttp server;
        if (answer.isEmpty())
            server.stayQuiet();
        else
            server.answer(answer);
        // Half a second keeps the silent row short and is the 0.5 с its message must name.
        crashreport::setUploadTimeoutMs(500);
        QSettings().setValue(QLatin1String(vendorsite::kSiteUrlKey),
                             site == QLatin1String("loopback") ? server.baseUrl() : site);
        QObject context;
        // Empty means no answer yet, which a plain bool could not tell from a failed upload.
        std::optional<bool> sent;
        QString why;
        crashreport::uploadReport(QStringLiteral("bug"), QStringLiteral("x"), QString(), QString(), &context,
                                  [&](bool ok, const QString& reason) {
                                      sent = ok;
                                      why = reason;
                                  });
        QVERIFY(!sent); // never at once: the caller's code after the call runs first
        QTRY_VERIFY_WITH_TIMEOUT(sent.has_value(), 10000);
        QVERIFY(!*sent);
        QVERIFY2(why.contains(error), qPrintable(why));
        if (site != QLatin1String("loopback"))
            QCOMPARE(server.requests, 0);
    }

    void longReportIsCutAtACharacterBoundary()
    {
        // The one-byte "a" shifts the two-byte letters to odd offsets: they start at 1, 3, 5 and
        // so on. A cut at an even number of bytes would therefore split a letter.
        const QString report = QStringLiteral("a") + QString(25000, QChar(0x0436)); // 50001 bytes
        const QByteArray cut = crashreport::cutReport(report);
        const QByteArray marker = QStringLiteral("\n…(отчёт сокращён)").toUtf8();
        QVERIFY(cut.endsWith(marker));
        const QByteArray body = cut.left(cut.size() - marker.size());
        // The lower bound stops the cut from dropping more than the few bytes a split character
        // can cost.
        QVERIFY(body.size() <= crashreport::kMaxUploadBytes && body.size() >= crashreport::kMaxUploadBytes - 4);
        // A broken character decodes to the replacement character, which encodes to other bytes,
        // so the round trip would differ.
        QCOMPARE(QString::fromUtf8(body).toUtf8(), body); // no broken character
        QCOMPARE(crashreport::cutReport(QStringLiteral("короткий")), QStringLiteral("короткий").toUtf8());
    }

    void reviewTextAndPruning()
    {
        const QString folder = crashreport::crashFolderPath();
        // Ten reports of 10000 bytes: "R", the digit and 9998 fillers. The digit also ends the
        // date in the name, so R9 is the newest.
        for (int i = 0; i < 10; ++i)
            writeFile(folder + QStringLiteral("/crash_2026010%1_000000.txt").arg(i),
                      QByteArray("R") + QByteArray::number(i) + QByteArray(9998, 'x'));
        // Broken files are shown as far as they can be read, never dropped silently.
        writeFile(folder + QStringLiteral("/crash_20260000_000000.txt"), QByteArray("\xff\xfe\xd0"));
        const QStringList pending = crashreport::pendingReports();
        QCOMPARE(pending.size(), 11);
        const QString text = crashreport::collectPendingText(pending);
        const QStringList parts = text.split(QStringLiteral("\n==========\n\n"));
        // Eleven reports are pending but five are shown, newest first: R9 down to R5.
        QCOMPARE(parts.size(), 5);
        QVERIFY(parts.first().startsWith(QLatin1String("R9")));
        QVERIFY(parts.last().startsWith(QLatin1String("R5")));

        // Dumps 00 to 07 are made; pruning must leave the newest five, 03 to 07.
        for (int i = 0; i < 8; ++i)
            writeFile(folder + QStringLiteral("/crash_2026020%1_000000.dmp").arg(i), "d");
        const QString handled = folder + QStringLiteral("/handled");
        QDir().mkpath(handled);
        // These 25 and the 11 moved below make 36 handled reports, of which 30 may stay. The
        // newest, 0134, and the freshly moved 0109 must be among them.
        for (int i = 10; i < 35; ++i)
            writeFile(handled + QStringLiteral("/crash_202601%1_000000.txt").arg(i), "h");
        // Gets the whole pending list, including the reports that the text left out, so none is
        // offered again.
        crashreport::markReportsHandled(pending);
        QVERIFY(crashreport::pendingReports().isEmpty());
        QCOMPARE(namesIn(folder, QStringLiteral("crash_*.dmp")),
                 QStringList({"crash_20260203_000000.dmp", "crash_20260204_000000.dmp", "crash_20260205_000000.dmp",
                              "crash_20260206_000000.dmp", "crash_20260207_000000.dmp"}));
        const QStringList kept = namesIn(handled, QStringLiteral("crash_*.txt"));
        QCOMPARE(kept.size(), 30);
        QCOMPARE(kept.last(), QStringLiteral("crash_20260134_000000.txt"));
        QVERIFY(kept.contains(QStringLiteral("crash_20260109_000000.txt")));
    }

    void savingToAnUnwritableFileIsReported()
    {
        QString error;
        QVERIFY(!crashreport::saveTextFile(QStringLiteral("/nonexistent-folder/x.txt"), QStringLiteral("т"), &error));
        QVERIFY(!error.isEmpty());
        // Cleared so that the message of the first failure can't satisfy the next check.
        error.clear();
        // On Linux this device opens normally and fails on writing for lack of space, so the error
        // has to be noticed after a successful open.
        QVERIFY(!crashreport::saveTextFile(QStringLiteral("/dev/full"), QString(70000, QLatin1Char('x')), &error));
        QVERIFY(!error.isEmpty());
        const QString ok = QDir::home().filePath(QStringLiteral("отчёт.txt"));
        QVERIFY(crashreport::saveTextFile(ok, QStringLiteral("текст"), &error));
        QFile f(ok);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The bytes must match exactly: UTF-8 with no mark in front and no line end added.
        QCOMPARE(f.readAll(), QStringLiteral("текст").toUtf8());
    }
};

QW_TEST_CLASS(TestCrashReview)
#include "tst_crashreview.moc"
