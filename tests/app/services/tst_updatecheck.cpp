/*
 * Feeds update announcements to the version check and compares what comes out, first at the level
 * of a single function call and then through the About dialog. Each test with a _data slot runs
 * once per row of that slot, and the row's columns are fetched by name. The dialog cases serve the
 * feed from a loopback HTTP server, put its address into the settings and arm a message box
 * callback before they start the check. The finish signal comes first and the box's text is
 * collected afterwards, so the checks follow that order.
 */
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "LoopbackHttp.h"
#include "ServiceTestUtil.h"
#include "services/AboutDialog.h"
#include "services/updatecheck.h"
#include "services/vendorsite.h"

#include <QLabel>
#include <QSettings>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace testsupport;
using updatecheck::Outcome;

class TestUpdateCheck : public QObject {
    Q_OBJECT
private slots:
    // Runs before each data row too, so the site address one row stored is not there for the "not
    // configured" row.
    void init() { clearSettings(); }

    void feedVerdicts_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("page");
        const QByteArray site = "https://vendor.example/";
        // As text "10" sorts before "4"; as numbers 10 > 4 makes 0.6.10 newer than the installed
        // 0.6.4.
        QTest::newRow("newer by number, not text") << QByteArray("{\"version\":\"0.6.10\",\"url\":\"https://vendor.example/get\"}")
                                                    << int(Outcome::Newer) << "https://vendor.example/get";
        // The second part decides, 7 against 6. With no url in the feed the page is the site
        // address passed to evaluateFeed.
        QTest::newRow("shorter newer") << QByteArray("{\"version\":\"0.7\"}") << int(Outcome::Newer) << "https://vendor.example/";
        QTest::newRow("same with a zero part") << QByteArray("{\"version\":\"0.6.4.0\"}") << int(Outcome::NotNewer) << "";
        QTest::newRow("same") << QByteArray("{\"version\":\"0.6.4\"}") << int(Outcome::NotNewer) << "";
        QTest::newRow("older") << QByteArray("{\"version\":\"0.5.99\"}") << int(Outcome::NotNewer) << "";
        // The verdict and the page are judged apart: a refused url leaves the outcome Newer and
        // only swaps the page for the site address.
        QTest::newRow("installer url opens the site") << QByteArray("{\"version\":\"1.0\",\"url\":\"https://x.example/Setup.EXE\"}")
                                                      << int(Outcome::Newer) << "https://vendor.example/";
        QTest::newRow("http url is not opened") << QByteArray("{\"version\":\"1.0\",\"url\":\"http://evil.example/get\"}")
                                                << int(Outcome::Newer) << "https://vendor.example/";
        QTest::newRow("file url is not opened") << QByteArray("{\"version\":\"1.0\",\"url\":\"file:///etc/passwd\"}")
                                                << int(Outcome::Newer) << "https://vendor.example/";
        // The suffix is not cut off: read as 0.6.5 this would be newer, but the whole feed is
        // refused.
        QTest::newRow("suffix") << QByteArray("{\"version\":\"0.6.5-beta\"}") << int(Outcome::Unusable) << "";
        QTest::newRow("slash") << QByteArray("{\"version\":\"1.0/../../x\"}") << int(Outcome::Unusable) << "";
        QTest::newRow("dots") << QByteArray("{\"version\":\"..\"}") << int(Outcome::Unusable) << "";
        QTest::newRow("no version") << QByteArray("{\"url\":\"https://x\"}") << int(Outcome::Unusable) << "";
        // Valid JSON, but the version has to be a string.
        QTest::newRow("version not text") << QByteArray("{\"version\":7}") << int(Outcome::Unusable) << "";
        QTest::newRow("not json") << QByteArray("<html>404</html>") << int(Outcome::Unusable) << "";
        QTest::newRow("array") << QByteArray("[\"0.9\"]") << int(Outcome::Unusable) << "";
    }
    void feedVerdicts()
    {
        QFETCH(QByteArray, feed);
        QFETCH(int, outcome);
        QFETCH(QString, page);
        // Every row is judged against installed version 0.6.4.
        const auto v = updatecheck::evaluateFeed(feed, QStringLiteral("0.6.4"), QUrl(QStringLiteral("https://vendor.example/")));
        QCOMPARE(int(v.outcome), outcome);
        QCOMPARE(v.downloadPage.toString(), page);
    }

    void aboutBoxChecksTheLoopbackFeed_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("shown"); // start of the message box text; empty: no box
        QTest::newRow("newer") << QByteArray("{\"version\":\"0.7.1\",\"notes\":\"быстрее\"}") << false
                               << "Доступна новая версия 0.7.1 (у вас установлена 0.6.4).";
        // Silent mode still announces a newer version; the other silent rows expect no box.
        QTest::newRow("newer, silent") << QByteArray("{\"version\":\"0.7.1\"}") << true << "Доступна новая версия 0.7.1";
        QTest::newRow("same") << QByteArray("{\"version\":\"0.6.4\"}") << false << "У вас установлена последняя версия (0.6.4).";
        QTest::newRow("same, silent") << QByteArray("{\"version\":\"0.6.4\"}") << true << "";
        QTest::newRow("older") << QByteArray("{\"version\":\"0.6.3\"}") << false << "У вас установлена последняя версия";
        QTest::newRow("malformed") << QByteArray("{version") << false << "Сайт ответил, но не в ожидаемом формате.";
        QTest::newRow("malformed, silent") << QByteArray("{version") << true << "";
        QTest::newRow("version with a slash") << QByteArray("{\"version\":\"9/../1\"}") << false
                                              << "Сайт ответил, но не в ожидаемом формате.";
        // The empty feed is a marker: the test body builds the huge answer itself, which keeps it
        // out of the table.
        QTest::newRow("100 MB feed") << QByteArray() << false << "Сайт ответил, но не в ожидаемом формате.";
        // "unset" and "closed" are markers as well, telling the test body which site address to
        // store, if any.
        QTest::newRow("not configured") << QByteArray("unset") << false << "Не удалось проверить обновления: адрес сайта";
        QTest::newRow("no server") << QByteArray("closed") << false << "Не удалось проверить обновления (нет соединения";
    }
    void aboutBoxChecksTheLoopbackFeed()
    {
        QFETCH(QByteArray, feed);
        QFETCH(bool, silent);
        QFETCH(QString, shown);
        LoopbackHttp server;
        QByteArray huge;
        if (feed.isEmpty()) {
            // Well-formed JSON with a newer version, so a full read would announce 9.9. The format
            // message expected here shows that the size alone gets it refused.
            huge = "{\"version\":\"9.9\",\"notes\":\"" + QByteArray(100 * 1024 * 1024, 'a') + "\"}";
            server.answer(huge);
        } else {
            server.answer(feed);
        }
        QString site = server.baseUrl();
        // Nothing is expected to listen on port 1, so the connection fails although the loopback
        // server is running.
        if (feed == "closed")
            site = QStringLiteral("http://127.0.0.1:1/");
        if (feed != "unset")
            QSettings().setValue(QLatin1String(vendorsite::kSiteUrlKey), site);

        AboutDialog dialog;
        QSignalSpy finished(&dialog, &AboutDialog::updateCheckFinished);
        bool boxOpenAtFinish = false;
        // Sampled inside the signal, because by the time the test resumes the box may already be
        // answered and closed.
        connect(&dialog, &AboutDialog::updateCheckFinished, this,
                [&] { boxOpenAtFinish = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; });
        QString text, informative;
        QStringList buttons;
        // Armed before the check starts: a box that waits for its answer inside checkForUpdates
        // would otherwise never let the call return.
        whenMessageBox([&](QMessageBox* box) {
            text = box->text();
            informative = box->informativeText();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            // "Позже" closes the offer without opening the download page; boxes lacking that
            // button are accepted.
            if (QAbstractButton* later = buttonNamed(box, QStringLiteral("Позже")))
                later->click();
            else
                box->accept();
        }, 15000);
        dialog.checkForUpdates(silent);
        // The count is looked at first because a check refused at once may emit during the call,
        // and wait() would then wait for a second signal.
        QVERIFY(finished.count() == 1 || finished.wait(15000));
        huge.clear();
        // The reply's handler opens its box and returns: the box is answered afterwards.
        if (shown.isEmpty()) {
            QVERIFY(!qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            QVERIFY2(text.isEmpty(), qPrintable(text));
            return;
        }
        // The reply's handler opens its box, not waits for it; a check refused before any
        // request is the button's own and may wait.
        if (feed != "unset")
            QVERIFY(boxOpenAtFinish);
        QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 15000);
        QVERIFY2(text.startsWith(shown), qPrintable(text));
        if (text.startsWith(QStringLiteral("Доступна"))) {
            // Linux: the download page or later, never an installer.
            buttons.sort();
            // Sorted, О comes before П, so the comparison does not depend on the order in which
            // the platform lays out the buttons.
            QCOMPARE(buttons, QStringList({QStringLiteral("Открыть страницу загрузки"), QStringLiteral("Позже")}));
            // The silent row's feed has no notes, hence the empty text there.
            QCOMPARE(informative, silent ? QString() : QStringLiteral("Что нового: быстрее"));
        }
    }

    void aboutBoxShowsTheSite()
    {
        QSettings().setValue(QLatin1String(vendorsite::kSiteUrlKey), QStringLiteral("https://kavrilon.example/"));
        AboutDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("О программе"));
        auto* link = dialog.findChild<QLabel*>(QStringLiteral("siteLink"));
        // The link shows the bare host, without scheme or trailing slash. QVERIFY leaves the test
        // on failure, so the next line is not reached with a null link.
        QVERIFY(link && link->text().contains(QStringLiteral(">kavrilon.example</a>")));
        QVERIFY(link->openExternalLinks());
    }
};

QW_TEST_CLASS(TestUpdateCheck)
#include "tst_updatecheck.moc"
