/*
 * Checks the host's settings window by operating it as a user would: buttons are found by their
 * text, clicked, and the message boxes that follow are read and answered. The tests prepare saved
 * settings first and build the dialog afterwards, since its opening state comes from them. Results
 * are then read from the widgets, the clipboard and the stored settings. All of these outlast or
 * are shared between dialogs, so init clears the stored set-up before each test.
 */
#include "remote/RemoteAccessDialog.h"
#include "remote/remotebrowsing.h"
#include "remote/remotesecrets.h"
#include "remote/remotesettings.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

namespace {
// Searches all levels below the widget for the exact text, so a changed label has to be changed
// here too. Gives null if no button has it.
QPushButton* button(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Answers the message box the dialog opens and returns its text.
QString answerBox(QMessageBox::StandardButton answer)
{
    QMessageBox* box = nullptr;
    // Callers click first and call this next, so the dialog must open its box without blocking
    // inside the click. The box is awaited for up to 3 seconds, and an empty text means that none
    // came.
    if (!QTest::qWaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); }, 3000))
        return {};
    // Taken before the click, because answering closes the box and it may not exist afterwards.
    const QString text = box->text();
    box->button(answer)->click();
    // Lets the event loop run briefly, so that the dialog has acted on the answer before the test
    // looks at the result.
    QTest::qWait(10);
    return text;
}

const QString kNotConfigured = QStringLiteral("Удалённый доступ пока не настроен.");
} // namespace

class DialogTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row, so nothing saved by one reaches the next.
    void init()
    {
        testsupport::clearSettings();
        remotesettings::remove();
    }

    void firstState()
    {
        RemoteAccessDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("Удалённый доступ"));
        // The status line is found as the dialog's first label; a label placed ahead of it would
        // break this and the other tests that look it up the same way.
        QCOMPARE(d.findChildren<QLabel*>().first()->text(), kNotConfigured);
        QVERIFY(!d.findChild<QCheckBox*>()->isEnabled());
        QVERIFY(!button(&d, QStringLiteral("Скопировать код подключения"))->isEnabled());
        QVERIFY(!button(&d, QStringLiteral("Удалить настройку удалённого доступа на этом компьютере"))->isEnabled());
        const QList<QSpinBox*> spins = d.findChildren<QSpinBox*>();
        // The two number fields are told apart by their order in the dialog alone.
        QCOMPARE(spins.at(0)->value(), 22);
        QCOMPARE(spins.at(1)->value(), 8443);
        d.show();
        // Empty address: asked to fill in, nothing starts.
        button(&d, QStringLiteral("Настроить сервер"))->click();
        QCOMPARE(answerBox(QMessageBox::Ok), QStringLiteral("Заполните адрес VPS, логин и пароль."));
        QVERIFY(button(&d, QStringLiteral("Настроить сервер"))->isEnabled());
    }

    void copiedCode_data()
    {
        // A code has five fixed lines; the sixth, with the node id, is there only if an id is set.
        QTest::addColumn<QString>("hostId");
        QTest::addColumn<int>("lines");
        QTest::newRow("no node id") << QString() << 5;
        QTest::newRow("node id") << QStringLiteral("clinic-2") << 6;
    }

    void copiedCode()
    {
        QFETCH(QString, hostId);
        QFETCH(int, lines);
        QVERIFY(remotesettings::saveConnection(QStringLiteral("203.0.113.10"), 8443, QStringLiteral("tok"),
                                               QStringLiteral("AB:CD")));
        remotesettings::setHostId(hostId);
        RemoteAccessDialog d;
        d.show();
        QVERIFY(d.findChildren<QLabel*>().first()->text().startsWith(QStringLiteral("Уже настроено: 203.0.113.10:8443.")));
        button(&d, QStringLiteral("Скопировать код подключения"))->click();
        QVERIFY(answerBox(QMessageBox::Ok).startsWith(QStringLiteral("Код подключения скопирован")));
        const QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'));
        QCOMPARE(copied.size(), lines);
        // The key is not passed to saveConnection, so the test has to load the one in use to know
        // what the code should contain.
        const QString key = remotesettings::load().accessKey;
        QCOMPARE(copied.mid(0, 5), (QStringList{"Адрес: 203.0.113.10", "Порт: 8443", "Токен: tok",
                                                 "Отпечаток сертификата: AB:CD", "Ключ доступа: " + key}));
        if (lines == 6)
            QCOMPARE(copied.at(5), QStringLiteral("ID узла: ") + hostId);
        // The viewer's window reads the same code back, key and all.
        remotebrowsing::ConnectionCode code;
        QVERIFY(remotebrowsing::parseConnectionCode(QApplication::clipboard()->text(), &code));
        QCOMPARE(code.accessKey, key);
        QCOMPARE(code.hostId, hostId);
        QCOMPARE(remotebrowsing::accessKeyProblem(code.accessKey), QString());
    }

    // A set-up from before access keys: the first load makes one, the old codes stop working,
    // and the window says so until a new code has been copied.
    void keyMadeForAnOlderSetUp()
    {
        QVERIFY(remotesettings::saveConnection(QStringLiteral("203.0.113.10"), 8443, QStringLiteral("tok"),
                                               QStringLiteral("AB:CD")));
        // Taking the key away from a complete set-up leaves what an older one would have had:
        // address, port, token and fingerprint, but no key.
        remotesecrets::remove(remotesettings::kAccessKeySecret);
        RemoteAccessDialog d;
        d.show();
        // The pointer is kept for the whole test, because the same label has to lose the notice
        // later, without a new dialog.
        QLabel* status = d.findChildren<QLabel*>().first();
        const QString notice = QStringLiteral("прежние коды подключения больше не действуют");
        QVERIFY2(status->text().contains(notice), qPrintable(status->text()));
        // Read straight from the secret store, which shows that building the dialog has already
        // saved the new key.
        const QString key = remotesecrets::read(remotesettings::kAccessKeySecret);
        QCOMPARE(remotebrowsing::accessKeyProblem(key), QString());
        QCOMPARE(remotesettings::load().accessKey, key); // made once, not on every load
        button(&d, QStringLiteral("Скопировать код подключения"))->click();
        answerBox(QMessageBox::Ok);
        QVERIFY(QApplication::clipboard()->text().contains(QStringLiteral("Ключ доступа: ") + key));
        QVERIFY(!status->text().contains(notice));
        // The stored flag is cleared along with the label, so the notice does not return with the
        // next dialog.
        QVERIFY(!remotesettings::load().newCodeNeeded);
    }

    void deleteRemovesGroupAndToken()
    {
        QVERIFY(remotesettings::saveConnection(QStringLiteral("h"), 1, QStringLiteral("tok"), QStringLiteral("F")));
        // Switched on first, so that the unticked box at the end is a result of the deletion and
        // not the starting state.
        remotesettings::setEnabled(true);
        RemoteAccessDialog d;
        d.show();
        QPushButton* del = button(&d, QStringLiteral("Удалить настройку удалённого доступа на этом компьютере"));
        // "No" keeps everything.
        del->click();
        answerBox(QMessageBox::No);
        QVERIFY(QFileInfo::exists(remotesettings::tokenFilePath()));
        // The same button has to work again after a refusal, and this time the answer is yes.
        del->click();
        QVERIFY(answerBox(QMessageBox::Yes).startsWith(QStringLiteral("Выключить приём подключений")));
        // The set-up is kept in three places, namely the settings group, the token file and the
        // secret store, and each is checked on its own because clearing one does not clear the
        // others.
        QSettings s;
        s.beginGroup(QStringLiteral("remoteAccess"));
        QVERIFY(s.allKeys().isEmpty());
        QVERIFY(!QFileInfo::exists(remotesettings::tokenFilePath()));
        QVERIFY(remotesecrets::read(remotesettings::kAccessKeySecret).isEmpty());
        // The open dialog has to return to its first state by itself, without being built again.
        QCOMPARE(d.findChildren<QLabel*>().first()->text(), kNotConfigured);
        QVERIFY(!d.findChild<QCheckBox*>()->isChecked());
        QVERIFY(!del->isEnabled());
    }
};

QW_TEST_CLASS(DialogTest)
#include "DialogTest.moc"
