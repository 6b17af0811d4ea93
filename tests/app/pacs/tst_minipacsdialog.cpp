/*
 * Drives the mini PACS dialog through its own widgets and checks that the service, the saved
 * settings, the status line and the log agree with each other. A test changes the fields and then
 * clicks "Применить", which is the step that saves the settings and starts or stops the server.
 * Each test makes its own service and dialog over one archive that is opened once for the class,
 * and the settings are cleared before every test.
 */
#include "support/TestMain.h"
#include "support/DicomPeers.h"
#include "support/WidgetRig.h"

#include "db/Database.h"
#include "pacs/MiniPacsDialog.h"
#include "pacs/MiniPacsService.h"
#include "pacs/pacs.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Matches the whole caption and returns null when no button has it.
QPushButton* button(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The label is known by its leading mark, ● when the server runs and ○ when it is stopped, so it
// is found in either state.
QLabel* statusLabel(QWidget* dialog)
{
    for (QLabel* l : dialog->findChildren<QLabel*>()) {
        if (l->text().startsWith(QStringLiteral("● ")) || l->text().startsWith(QStringLiteral("○ ")))
            return l;
    }
    return nullptr;
}

} // namespace

class MiniPacsDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Declared after the temporary folder, so it is destroyed first and the database is closed
    // before its folder is removed.
    db::Database m_archive;
    QString archivePath() const { return m_tmp.filePath(QStringLiteral("index.sqlite3")); }

private slots:
    void initTestCase()
    {
        testsupport::isolateUserFolders();
        QVERIFY(m_archive.open(archivePath()));
    }
    // QtTest calls this before each test, so a port or an enabled flag saved by one does not fill
    // the dialog of the next.
    void init() { testsupport::clearSettings(); }

    void statusFollowsTheListeningServiceAndTheLog()
    {
        MiniPacsService service(&m_archive, archivePath());
        MiniPacsDialog dialog(&service);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Kavrilon-dcm как PACS-сервер"));
        // These lookups go by type alone and take the first match; another check box or spin box
        // placed earlier in the dialog would be picked instead.
        auto* enable = dialog.findChild<QCheckBox*>();
        auto* port = dialog.findChild<QSpinBox*>();
        auto* log = dialog.findChild<QPlainTextEdit*>();
        QPushButton* apply = button(&dialog, QStringLiteral("Применить"));
        QVERIFY(enable && port && log && apply && statusLabel(&dialog));
        QCOMPARE(statusLabel(&dialog)->text(), QStringLiteral("○ Сервер остановлен"));
        // The hint names this system's firewall, not another system's.
        bool hintSeen = false;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->text().contains(QStringLiteral("брандмауэре"))) {
                hintSeen = true;
                QVERIFY2(!label->text().contains(QStringLiteral("Windows")), qPrintable(label->text()));
                QVERIFY(label->text().contains(QStringLiteral("разрешить входящий порт в брандмауэре системы.")));
            }
        }
        // Without this the loop would pass even if no label held the hint.
        QVERIFY(hintSeen);

        enable->setChecked(true);
        port->setValue(testsupport::freeLoopbackPort());
        QTest::mouseClick(apply, Qt::LeftButton);
        // The server reports that it listens some time after the click, so the status is polled.
        QTRY_COMPARE_WITH_TIMEOUT(statusLabel(&dialog)->text(), QStringLiteral("● Сервер работает"), 10000);
        QCOMPARE(statusLabel(&dialog)->styleSheet(), QStringLiteral("color:#4caf6a;"));
        // The title field was not touched and the settings are empty, so this is the default
        // title.
        QVERIFY(log->toPlainText().contains(QStringLiteral("Мини-PACS запущен: AE «KAVRILON»")));

        // A busy port: the server does not listen, so the dialog does not say it runs.
        QTcpServer holder;
        // Holds its port until the end of the test, so the service cannot listen there.
        QVERIFY(holder.listen(QHostAddress::Any, 0));
        port->setValue(holder.serverPort());
        QTest::mouseClick(apply, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains(QStringLiteral("Ошибка сервера")), 10000);
        // Compared without waiting: by the time the error is in the log, the status must already
        // have changed.
        QCOMPARE(statusLabel(&dialog)->text(), QStringLiteral("○ Сервер остановлен"));

        enable->setChecked(false);
        QTest::mouseClick(apply, Qt::LeftButton);
        QCOMPARE(statusLabel(&dialog)->text(), QStringLiteral("○ Сервер остановлен"));
        QCOMPARE(statusLabel(&dialog)->styleSheet(), QStringLiteral("color:#999;"));
        // The status read "stopped" before this click too, so the log line is what shows the stop
        // itself.
        QVERIFY(log->toPlainText().contains(QStringLiteral("Мини-PACS остановлен")));
        QVERIFY(!service.isRunning());
    }

    void aeTitleRulesAndThePortClash()
    {
        MiniPacsService service(&m_archive, archivePath());
        MiniPacsDialog dialog(&service);
        auto* ae = dialog.findChild<QLineEdit*>();
        auto* enable = dialog.findChild<QCheckBox*>();
        auto* port = dialog.findChild<QSpinBox*>();
        QPushButton* apply = button(&dialog, QStringLiteral("Применить"));
        ae->clear();
        QTest::keyClicks(ae, QStringLiteral("AB #!"));
        // The Cyrillic letter is sent as a hand-made key event carrying its text, as keyClicks is
        // meant for Latin characters.
        QKeyEvent cyrillic(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("ж"));
        QApplication::sendEvent(ae, &cyrillic);
        QTest::keyClicks(ae, QStringLiteral("_-cd0123456789XYZ"));
        // The space, #, ! and ж are dropped. "AB", "_-cd" and ten digits make 16, so XYZ no longer
        // fits.
        QCOMPARE(ae->text(), QStringLiteral("AB_-cd0123456789")); // others refused, 16 at most

        // The port of the PACS download listener is refused while the server is enabled.
        pacs::Config config = pacs::loadConfig();
        enable->setChecked(true);
        port->setValue(config.localPort);
        bool warned = false;
        // Set up before the click, because the warning is modal and the click does not return
        // until it is closed.
        testsupport::whenModal([&warned](QWidget* box) {
            warned = qobject_cast<QMessageBox*>(box) != nullptr;
            box->close();
        });
        QTest::mouseClick(apply, Qt::LeftButton);
        QVERIFY(warned);
        QCOMPARE(MiniPacsService::loadSettings().enabled, false); // nothing saved
        QVERIFY(!service.isRunning());

        // Disabled, the same port is accepted; an empty AE title is saved as the default.
        enable->setChecked(false);
        ae->clear();
        QTest::mouseClick(apply, Qt::LeftButton);
        // The clash matters only for an enabled server, so the port is saved here.
        QCOMPARE(MiniPacsService::loadSettings().port, config.localPort);
        QCOMPARE(MiniPacsService::loadSettings().aeTitle, QStringLiteral("KAVRILON"));
        // The default goes to the settings only; the field itself stays empty.
        QCOMPARE(ae->text(), QString());
    }
};

QW_TEST_CLASS(MiniPacsDialogTest)
#include "tst_minipacsdialog.moc"
