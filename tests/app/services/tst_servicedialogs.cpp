/*
 * Drives the settings, bug report and help dialogs as a user would, by finding their child
 * widgets, filling them in and clicking buttons, then checks what was stored, sent or shown.
 * QSettings is the state the dialogs and the tests share: a test stores values before a dialog is
 * built and reads them back after it closes. Network traffic goes to a loopback server whose
 * address is put into the settings. Where a call blocks on a modal window, the handler that
 * answers it has to be registered before the call.
 */
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "LoopbackHttp.h"
#include "ServiceTestUtil.h"
#include "db/Settings.h"
#include "services/BugReportDialog.h"
#include "services/HelpDialog.h"
#include "services/SettingsDialog.h"
#include "services/crashreport.h"
#include "services/serviceactions.h"
#include "services/vendorsite.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QUrlQuery>

using namespace testsupport;

class TestServiceDialogs : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and again before each data row, so no row sees
    // values saved by the one before.
    void init() { clearSettings(); }

    void settingsShowAndSave_data()
    {
        QTest::addColumn<qint64>("stored"); // -1: nothing stored
        QTest::addColumn<int>("storedDays");
        QTest::addColumn<double>("shown");
        // Index in the unit combo box: 0 is MB, 1 is GB, both counted in steps of 1024.
        QTest::addColumn<int>("unit");
        QTest::addColumn<qint64>("saved");
        QTest::addColumn<int>("savedDays");
        // With nothing stored the dialog offers 10 GB, which is 10 x 1024^3 = 10737418240 bytes,
        // and 90 days. The -1 for the stored days is never written.
        QTest::newRow("defaults") << qint64(-1) << -1 << 10.0 << 1 << qint64(10737418240LL) << 90;
        // 1610612736 bytes is 1.5 x 1024^3 and is shown as 1536 MB; saving it untouched must give
        // the same byte count back.
        QTest::newRow("1.5 GiB in MB") << qint64(1610612736) << 30 << 1536.0 << 0 << qint64(1610612736) << 30;
        // Both limits are clamped: 0.1 x 1024^3 is 107374182.4, saved as 107374182 bytes, and 5000
        // days come down to 3650.
        QTest::newRow("zero clamps to 0.1 GB") << qint64(0) << 5000 << 0.1 << 1 << qint64(107374182) << 3650;
    }
    void settingsShowAndSave()
    {
        QFETCH(qint64, stored);
        QFETCH(int, storedDays);
        QFETCH(double, shown);
        QFETCH(int, unit);
        QFETCH(qint64, saved);
        QFETCH(int, savedDays);
        if (stored >= 0) {
            db::cleanup::Settings s;
            s.maxSizeBytes = stored;
            s.maxAgeDays = storedDays;
            s.bySizeEnabled = true;
            db::cleanup::save(s);
        }
        SettingsDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Настройки"));
        auto* size = dialog.findChild<QDoubleSpinBox*>();
        auto* combo = dialog.findChild<QComboBox*>();
        auto* days = dialog.findChild<QSpinBox*>();
        QCOMPARE(size->value(), shown);
        QCOMPARE(combo->currentIndex(), unit);
        // The size limit is switched on just in the rows that stored settings, so the field must
        // be greyed out in the defaults row.
        QCOMPARE(size->isEnabled(), stored >= 0);
        QVERIFY(!days->isEnabled());
        // Greyed-out values are still saved.
        QCheckBox* bySize = dialog.findChildren<QCheckBox*>().at(1);
        // The second check box in child order is the one for the size limit, so adding or
        // reordering check boxes in the dialog shifts this index.
        bySize->setChecked(false);
        QVERIFY(!size->isEnabled() && !combo->isEnabled());
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const db::cleanup::Settings back = db::cleanup::load();
        QCOMPARE(back.maxSizeBytes, saved);
        QCOMPARE(back.maxAgeDays, savedDays);
        QVERIFY(!back.bySizeEnabled);
    }

    void settingsSaveGigabytesAndCancel()
    {
        {
            // The inner scope destroys the first dialog before the second one is built, which then
            // has to start from the stored values.
            SettingsDialog dialog;
            dialog.findChild<QComboBox*>()->setCurrentIndex(1);
            dialog.findChild<QDoubleSpinBox*>()->setValue(1.5);
            dialog.onSaveClicked();
        }
        QCOMPARE(db::cleanup::load().maxSizeBytes, qint64(1610612736));
        SettingsDialog dialog;
        // 7 differs from the saved 1.5 GB in either unit, so a Cancel that saved would change the
        // byte count checked below.
        dialog.findChild<QDoubleSpinBox*>()->setValue(7);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(db::cleanup::load().maxSizeBytes, qint64(1610612736));
    }

    void bugReportSendsDescriptionAndScrubbedLog()
    {
        LoopbackHttp server;
        server.answer(R"({"ok":true})");
        // Points the report at the loopback server, and has to happen before anything is sent.
        QSettings().setValue(QLatin1String(vendorsite::kSiteUrlKey), server.baseUrl());
        // Calls the message handler directly to put one warning in the log. The path has a space
        // in the folder name and another in the file name, so scrubbing that stopped at the first
        // space would leave part of it behind.
        crashreport::messageHandler(QtWarningMsg, QMessageLogContext(),
                                    QStringLiteral("не открыт /media/usb/Пациент Иванов/im 1.dcm"));
        BugReportDialog dialog;
        auto* description = dialog.findChild<QPlainTextEdit*>();
        auto* email = dialog.findChild<QLineEdit*>();
        // Only spaces: refused with a warning, nothing sent.
        description->setPlainText(QStringLiteral("   "));
        QString warning;
        // Registered before the call because the warning box runs inside sendToDeveloper; its text
        // is read straight after the call returns.
        whenMessageBox([&](QMessageBox* box) { warning = box->text(); box->accept(); });
        dialog.sendToDeveloper();
        QVERIFY(warning.startsWith(QStringLiteral("Опишите проблему")));
        QCOMPARE(server.requests, 0);

        description->setPlainText(QStringLiteral("  Не строится MPR  "));
        email->setText(QStringLiteral(" doc@example.org "));
        // The text built here has no log section, while the report that reaches the server below
        // does.
        QVERIFY(!dialog.buildReportText().contains(QStringLiteral("Последние строки")));
        QString thanks;
        whenMessageBox([&](QMessageBox* box) { thanks = box->text(); box->accept(); });
        dialog.sendToDeveloper(); // returns at once; the answer comes later
        // Keeps the event loop running until the server's answer arrives and the thank-you box has
        // been read and closed.
        QTRY_COMPARE(thanks, QStringLiteral("Сообщение отправлено. Спасибо!"));
        const auto form = parseForm(server.lastBody);
        // Form fields are read by position: 0 is the kind of report, 1 the text and 3 the contact
        // address. Reordering the fields in the sender breaks these checks.
        QCOMPARE(form.value(0).second, QStringLiteral("bug"));
        const QString report = form.value(1).second;
        // The spaces typed around the description and the address are gone, both here and in the
        // address remembered in the settings.
        QVERIFY(report.startsWith(QStringLiteral("Не строится MPR\n\n---\nКонтакт: doc@example.org\nВерсия Kavrilon-dcm: 0.6.4\n")));
        QVERIFY(report.contains(QStringLiteral("\nПоследние строки журнала:\n")));
        QVERIFY2(report.contains(QStringLiteral("W: не открыт ‹путь›\n")), qPrintable(report));
        QVERIFY(!report.contains(QStringLiteral("Иванов")));
        QCOMPARE(form.value(3).second, QStringLiteral("doc@example.org"));
        QCOMPARE(QSettings().value(QStringLiteral("crashReports/email")).toString(), QStringLiteral("doc@example.org"));

        // The mail body never carries log lines.
        QSettings().setValue(QLatin1String(vendorsite::kEmailKey), QStringLiteral("dev@example.org"));
        // The recipient was stored after the dialog was built, so the address has to be looked up
        // when the link is made.
        const QUrl mail = dialog.buildMailUrl();
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        QCOMPARE(mail.path(), QStringLiteral("dev@example.org"));
        const QUrlQuery query(mail);
        // FullyDecoded undoes the percent-encoding of spaces, Cyrillic letters and the dash, so
        // the subject can be compared as plain text.
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                 QStringLiteral("Kavrilon-dcm 0.6.4 — сообщение об ошибке"));
        QVERIFY(!query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).contains(QStringLiteral("журнала")));
    }

    void helpHasEveryAnchor()
    {
        HelpDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Помощь"));
        const QString html = userguide::html();
        // Each id must occur both as a link and as a named target; a section renamed on one side
        // leaves a dead entry in the contents.
        for (const char* anchor : {"windows", "import", "archive", "pacs", "remote", "viewer", "mouse",
                                   "tools", "recon", "extra", "calc", "export", "settings", "problems"}) {
            QVERIFY2(html.contains(QStringLiteral("href=\"#%1\"").arg(QLatin1String(anchor))), anchor);
            QVERIFY2(html.contains(QStringLiteral("name=\"%1\"").arg(QLatin1String(anchor))), anchor);
        }
        auto* browser = dialog.findChild<QTextBrowser*>();
        QVERIFY(browser->toPlainText().startsWith(QStringLiteral("Kavrilon-dcm — руководство пользователя")));
        QVERIFY(!browser->openExternalLinks());
    }

    void menuActionsOpenTheirDialogs()
    {
        QWidget window;
        QMenu menu;
        const QList<QAction*> actions = {services::addStorageSettingsAction(&menu, &window),
                                         services::addHelpAction(&menu, &window),
                                         services::addAboutAction(&menu, &window),
                                         services::addBugReportAction(&menu, &window)};
        // Has to stay in the same order as the actions above, since the loop pairs them by index.
        const QStringList titles = {"Настройки", "Помощь", "О программе", "Сообщить об ошибке"};
        for (int i = 0; i < actions.size(); ++i) {
            QString title;
            QWidget* parent = nullptr;
            // trigger() does not return until the dialog closes, so the handler is set up first;
            // it notes title and parent and closes the window. If no dialog came up, the title
            // would stay empty and the comparison fail.
            whenModal([&](QWidget* w) {
                title = w->windowTitle();
                parent = w->parentWidget();
                w->close();
            });
            actions[i]->trigger();
            QCOMPARE(title, titles[i]);
            QCOMPARE(parent, &window);
        }
    }
};

QW_TEST_CLASS(TestServiceDialogs)
#include "tst_servicedialogs.moc"
