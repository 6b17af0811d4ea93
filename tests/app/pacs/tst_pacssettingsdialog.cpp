/*
 * Drives the PACS settings dialog the way a user does: widgets are found by their visible caption,
 * placeholder or row label, then filled and clicked. Each test first saves a start configuration,
 * because the dialog fills its table from the store when it is built, and later compares the
 * table, the stored configuration and, for web nodes, the password file. Message boxes are modal,
 * so their handler is registered before the click that raises them. The node dialog does not
 * block, so its opening and closing are polled. The captions are therefore part of the contract:
 * rewording one in the dialog means rewording it here.
 */
#include "support/DicomPeers.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "db/SettingsStore.h"
#include "pacs/DicomWebNodeDialog.h"
#include "pacs/PacsSettingsDialog.h"
#include "pacs/pacs.h"
#include "pacs/websecrets.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>

namespace {

// Searches all descendants for an exact caption. Callers use the result without a null check, so
// the text passed must match the dialog's letter for letter, ellipsis included.
QPushButton* buttonNamed(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Column 5 holds the check status. A row without that item reads as an empty string, so a polling
// loop simply goes on waiting instead of dereferencing null.
QString statusOf(QTableWidget* table, int row)
{
    return table->item(row, 5) ? table->item(row, 5)->text() : QString();
}

// The node dialog the settings dialog opened (not waited for), and its field of a label.
DicomWebNodeDialog* openNodeDialog(QWidget* settings)
{
    DicomWebNodeDialog* found = nullptr;
    // The lambda stores each lookup in found, so after a timeout found may point to a dialog that
    // exists but is not visible. That is why shown, and not found, decides the return value.
    const bool shown = QTest::qWaitFor(
        [&] { return (found = settings->findChild<DicomWebNodeDialog*>()) && found->isVisible(); }, 5000);
    return shown ? found : nullptr;
}

// Finds an input by the label on its left, since the fields are told apart only by that text.
// Gives null when there is no form, no such label, or the field is not a W, so callers can check
// several fields in one QVERIFY.
template <typename W>
W* fieldOf(DicomWebNodeDialog* dialog, const QString& label)
{
    auto* form = dialog->findChild<QFormLayout*>();
    // With no form the condition fails at once and the function falls through to the null return.
    for (int row = 0; form && row < form->rowCount(); ++row) {
        QLayoutItem* labelItem = form->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem* fieldItem = form->itemAt(row, QFormLayout::FieldRole);
        // itemAt gives null for a row without a label, such as one whose widget spans both
        // columns, and a label item may hold something other than a QLabel.
        auto* l = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
        if (l && l->text() == label && fieldItem)
            return qobject_cast<W*>(fieldItem->widget());
    }
    return nullptr;
}

// isHidden tells whether the label itself was hidden, whatever the state of its parents; a hidden
// label counts as no problem even if old text is still in it.
QString problemOf(DicomWebNodeDialog* dialog)
{
    auto* l = dialog->findChild<QLabel*>(QStringLiteral("problem"));
    return l && !l->isHidden() ? l->text() : QString();
}

} // namespace

// The PACS settings dialog: what is saved from the table, and C-ECHO checks on a worker thread
// against a live Orthanc, a closed port and a peer that never answers.
class PacsSettingsDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function, so servers saved by one test do not turn up
    // in the next one's table.
    void init() { testsupport::clearSettings(); }

    // Rows are read back as the user left them: hosts and AE titles trimmed, descriptions kept,
    // rows without host dropped, the method from the combo box.
    void savesWhatTheTableShows()
    {
        pacs::Config start;
        start.localPort = 11200;
        start.localAeTitle = QStringLiteral("ME");
        // The last value, 1, is the retrieve mode and becomes the index of the combo box in column
        // 4. It differs from the 0 a newly added row gets, so a lost value would show.
        start.servers = {{QStringLiteral("10.0.0.5"), 104, QStringLiteral("PACS1"), QStringLiteral("Главный"), 1}};
        pacs::saveConfig(start);

        PacsSettingsDialog dialog;
        auto* table = dialog.findChild<QTableWidget*>();
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(statusOf(table, 0), QStringLiteral("— не проверялось —"));
        QCOMPARE(qobject_cast<QComboBox*>(table->cellWidget(0, 4))->currentIndex(), 1);

        const QList<QLineEdit*> edits = dialog.findChildren<QLineEdit*>();
        QLineEdit* host = nullptr;
        QLineEdit* description = nullptr;
        for (QLineEdit* e : edits) {
            if (e->placeholderText() == QStringLiteral("IP-адрес"))
                host = e;
            if (e->placeholderText() == QStringLiteral("Описание"))
                description = e;
        }
        QVERIFY(host && description);
        // The blanks around the host must be gone when the table is read back. The port field is
        // left alone, so the 104 expected for this row below is the form's own default.
        host->setText(QStringLiteral("  pacs.local "));
        description->setText(QStringLiteral("Второй"));
        buttonNamed(&dialog, QStringLiteral("Добавить"))->click();
        QCOMPARE(table->rowCount(), 2);
        // Adding clears the host field, which is what makes the second click below an attempt with
        // an empty host.
        QVERIFY(host->text().isEmpty());
        QCOMPARE(qobject_cast<QComboBox*>(table->cellWidget(1, 4))->currentIndex(), 0);
        buttonNamed(&dialog, QStringLiteral("Добавить"))->click(); // empty host: nothing
        QCOMPARE(table->rowCount(), 2);

        // Both cells get outer blanks, but only the AE title in column 2 is trimmed; the
        // description in column 3 must keep them.
        table->item(0, 2)->setText(QStringLiteral(" PACS1 "));
        table->item(0, 3)->setText(QStringLiteral("  с пробелами  "));
        // Inserted straight into the table, past the check the add button makes. The row has
        // neither a combo box nor its other items, and its host is only blanks, so three table
        // rows must give two servers.
        table->insertRow(2); // a row whose host stays empty
        table->setItem(2, 0, new QTableWidgetItem(QStringLiteral("   ")));

        const pacs::Config shown = dialog.collectFromUi();
        QCOMPARE(shown.localPort, 11200);
        QCOMPARE(shown.servers.size(), 2);
        QCOMPARE(shown.servers.at(0).aeTitle, QStringLiteral("PACS1"));
        QCOMPARE(shown.servers.at(0).description, QStringLiteral("  с пробелами  "));
        QCOMPARE(shown.servers.at(0).retrieveMode, 1);
        QCOMPARE(shown.servers.at(1).host, QStringLiteral("pacs.local"));
        QCOMPARE(shown.servers.at(1).port, 104);

        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Read from the store again, so this checks what was written and not what the dialog still
        // holds.
        const pacs::Config saved = pacs::loadConfig();
        QCOMPARE(saved.servers.size(), 2);
        QCOMPARE(saved.servers.at(0).description, QStringLiteral("  с пробелами  "));
        QCOMPARE(saved.servers.at(1).host, QStringLiteral("pacs.local"));
    }

    // A port typed as text reads as 0, which the store refuses: the user is told, the dialog
    // stays open and the stored servers are untouched.
    void badPortIsNotSavedSilently()
    {
        pacs::Config start;
        start.servers = {{QStringLiteral("10.0.0.5"), 104, QStringLiteral("PACS1"), QString(), 0}};
        pacs::saveConfig(start);
        PacsSettingsDialog dialog;
        dialog.show();
        auto* table = dialog.findChild<QTableWidget*>();
        table->item(0, 1)->setText(QStringLiteral("abc"));
        QCOMPARE(PacsSettingsDialog::entryFromRow(table, 0).port, 0);
        QString warning;
        // Must be set up before the click: the click does not return until the box is closed, and
        // this handler is what closes it.
        testsupport::whenModal([&](QWidget* w) {
            warning = qobject_cast<QMessageBox*>(w)->text();
            w->close();
        });
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        // Compared with the store's own message for port 0, so the wording can change in one
        // place.
        QCOMPARE(warning, pacs::portError(0));
        QVERIFY(dialog.isVisible());
        // The refused save must leave the earlier port in the store, not 0 and not an empty list.
        QCOMPARE(pacs::loadConfig().servers.at(0).port, 104);
    }

    // One check over four rows; rows are removed and added while it runs. Each result lands on
    // the server it was started for, or nowhere when that row is gone.
    void echoResultsFollowTheirServers()
    {
        testsupport::OrthancPeer orthanc;
        QString error;
        QVERIFY2(orthanc.start({}, &error), qPrintable(error));
        // The system completes the TCP connection for a listening socket, but nothing here ever
        // reads or replies, so the check gets connected and then has to run into its timeout.
        QTcpServer silent; // accepts connections and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Nothing listens on this port, so the connection is refused at once, unlike the silent
        // peer's.
        const quint16 closedPort = testsupport::freeLoopbackPort();

        pacs::Config start;
                start.servers = {
            {QStringLiteral("127.0.0.1"), closedPort, QStringLiteral("CLOSED"), QStringLiteral("closed"), 0},
            {QStringLiteral("127.0.0.1"), orthanc.dicomPort(), QStringLiteral("ORTHANC"), QStringLiteral("live"), 0},
            {QStringLiteral("127.0.0.1"), int(silent.serverPort()), QStringLiteral("SILENT"), QStringLiteral("silent"), 0},
            {QStringLiteral("127.0.0.1"), 104, QStringLiteral("NOHOST"), QStringLiteral("nohost"), 0},
        };
        pacs::saveConfig(start);
        PacsSettingsDialog dialog;
        dialog.show();
        auto* table = dialog.findChild<QTableWidget*>();
        // Done after loading, so the store still has a host for this row while the table has none.
        // The check must go by the table and report the missing address.
        table->item(3, 0)->setText(QString()); // a host removed but not yet saved
        QPushButton* checkAll = buttonNamed(&dialog, QStringLiteral("Проверить все серверы"));
        QPushButton* checkOne = buttonNamed(&dialog, QStringLiteral("Проверить выбранный (C-ECHO)"));
        checkAll->click();
        // Both buttons are locked while a check runs, so a second one cannot start over the same
        // rows.
        QVERIFY(!checkAll->isEnabled() && !checkOne->isEnabled());
        for (int row = 0; row < 4; ++row)
            QCOMPARE(statusOf(table, row), QStringLiteral("⏳ Проверка…"));

        // Before any result is delivered: remove "closed" (row 0) and add a new row at the end.
        table->setCurrentCell(0, 0);
        // Rows move up by one: live goes from 1 to 0, silent from 2 to 1, no host from 3 to 2. A
        // result filed by its starting row number would now land on a neighbour. This must stay
        // ahead of the first wait, which runs the event loop and could let results in before the
        // move.
        buttonNamed(&dialog, QStringLiteral("Удалить выбранный"))->click();
        for (QLineEdit* e : dialog.findChildren<QLineEdit*>())
            if (e->placeholderText() == QStringLiteral("IP-адрес"))
                e->setText(QStringLiteral("127.0.0.1"));
        buttonNamed(&dialog, QStringLiteral("Добавить"))->click();
        // Rows now: live, silent, no host, new.

        QTRY_VERIFY_WITH_TIMEOUT(statusOf(table, 0).startsWith(QStringLiteral("✅ Отвечает (")), 30000);
        QVERIFY(statusOf(table, 0).endsWith(QStringLiteral(" мс)")));
        QCOMPARE(table->item(0, 5)->foreground().color(), QColor(60, 160, 60));
        // The silent row is compared below without a wait of its own, so this relies on results
        // coming in the order of the rows. The 90 seconds leave room for the silent peer's
        // timeout, which comes first.
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(table, 2), QStringLiteral("❌ не указан IP-адрес"), 90000);
        QCOMPARE(table->item(2, 5)->toolTip(), QStringLiteral("не указан IP-адрес"));
        QCOMPARE(table->item(2, 5)->foreground().color(), QColor(200, 60, 60));
        // The silent peer: the program's words in the cell, the toolkit's text after them in the tip.
        const QString silentText = QStringLiteral("Сервер %1 (127.0.0.1:%2) не ответил на проверку связи")
                                   .arg(QStringLiteral("SILENT")).arg(silent.serverPort());
        QCOMPARE(statusOf(table, 1), QStringLiteral("❌ ") + silentText);
        // The tip must carry real detail: a length above the message plus 5 leaves at least 4
        // characters after the colon and blank.
        QVERIFY2(table->item(1, 5)->toolTip().startsWith(silentText + QStringLiteral(": "))
                     && table->item(1, 5)->toolTip().size() > silentText.size() + 5,
                 qPrintable(table->item(1, 5)->toolTip()));
        // This row was added after the check began, so it must still read as unchecked when the
        // others have their results.
        QCOMPARE(statusOf(table, 3), QStringLiteral("— не проверялось —"));
        // The buttons come back only when the whole run has ended, not with the first result.
        QTRY_VERIFY_WITH_TIMEOUT(checkAll->isEnabled() && checkOne->isEnabled(), 10000);

        // A single check of the live row again.
        table->setCurrentCell(0, 0);
        checkOne->click();
        QCOMPARE(statusOf(table, 0), QStringLiteral("⏳ Проверка…"));
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(table, 0).startsWith(QStringLiteral("✅")), 30000);
        QTRY_VERIFY(checkOne->isEnabled());
        QVERIFY(orthanc.http("GET", QStringLiteral("/system")).status == 200);
    }

    // A DICOMweb node added through its dialog next to a DIMSE server: bad addresses refused with
    // a reason, the password stored only in the private file (0600), kept when not retyped,
    // replaced when retyped, and gone with the node.
    void webNodeRoundTrip()
    {
        pacs::Config start;
        // The DIMSE server takes row 0, so the web node is row 1 in the table and index 1 in the
        // store throughout this test.
        start.servers = {{QStringLiteral("10.0.0.5"), 104, QStringLiteral("PACS1"), QStringLiteral("Главный"), 1}};
        pacs::saveConfig(start);
        // Passwords live in a file apart from the settings, so it is removed here to start without
        // any left from before.
        QFile::remove(pacs::websecrets::filePath());
        // Mixes ASCII and Cyrillic, so the test also covers non-ASCII passwords.
        const QString password = QStringLiteral("s3cr3t-Пароль");

        PacsSettingsDialog dialog;
        dialog.show();
        auto* table = dialog.findChild<QTableWidget*>();
        buttonNamed(&dialog, QStringLiteral("Добавить DICOMweb-узел…"))->click();
        DicomWebNodeDialog* node = openNodeDialog(&dialog);
        QVERIFY(node);
        auto* name = fieldOf<QLineEdit>(node, QStringLiteral("Название (описание):"));
        auto* url = fieldOf<QLineEdit>(node, QStringLiteral("Базовый URL:"));
        auto* auth = fieldOf<QComboBox>(node, QStringLiteral("Аутентификация:"));
        auto* user = fieldOf<QLineEdit>(node, QStringLiteral("Имя пользователя:"));
        auto* secret = fieldOf<QLineEdit>(node, QStringLiteral("Пароль:"));
        auto* pin = fieldOf<QLineEdit>(node, QStringLiteral("Отпечаток сертификата (SHA-256):"));
        QVERIFY(name && url && auth && user && secret && pin);
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        QPushButton* ok = node->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);

        // Each address is paired with just the start of its expected message. The cases are:
        // empty, a scheme other than HTTP, no scheme, no host (three slashes leave it empty), and
        // a user name and password inside the URL.
        const struct {
            const char* url;
            const char* problemStart;
        } refused[] = {
            {"", "Укажите базовый URL"},
            {"ftp://archive.example/dicom-web", "Базовый URL «ftp://"},
            {"archive.example/dicom-web", "Базовый URL «archive"},
            {"https:///dicom-web", "В базовом URL «https:///dicom-web» нет имени"},
            {"https://user:pw@archive.example/dicom-web", "Не указывайте имя и пароль в URL"},
        };
        for (const auto& r : refused) {
            url->setText(QString::fromUtf8(r.url));
            ok->click();
            QVERIFY2(problemOf(node).startsWith(QString::fromUtf8(r.problemStart)), qPrintable(problemOf(node)));
            // A refusal leaves the dialog open, so the next address is typed into the same fields.
            QVERIFY(node->isVisible());
        }
        url->setText(QStringLiteral(" https://archive.example:8443/dicom-web "));
        name->setText(QStringLiteral("Облачный архив"));
        // The enum value is used as a combo index, so the items must stand in the order of the
        // enum.
        auth->setCurrentIndex(pacs::WebNode::Basic);
        user->setText(QStringLiteral("doctor"));
        // The URL passes now, so the missing password is the next problem reported.
        ok->click();
        QCOMPARE(problemOf(node), QStringLiteral("Введите пароль."));
        secret->setText(password);
        // Only four hex digits, where a SHA-256 fingerprint has 64.
        pin->setText(QStringLiteral("AB:CD"));
        ok->click();
        QVERIFY(problemOf(node).startsWith(QStringLiteral("Отпечаток сертификата SHA-256")));
        // Without the colons this is 2 + 2 + 60 = 64 hex digits. It is stored in lower case
        // without colons, as "ab" followed by 62 times "c".
        pin->setText(QStringLiteral("AB:CC:") + QString(60, QLatin1Char('C')));
        ok->click();
        // Waits until the closed dialog is destroyed; openNodeDialog searches by type and could
        // otherwise find this one again.
        QTRY_VERIFY(!dialog.findChild<DicomWebNodeDialog*>());

        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(1, 0)->text(), QStringLiteral("https://archive.example:8443/dicom-web"));
        QCOMPARE(table->item(1, 4)->text(), QStringLiteral("DICOMweb"));
        // A web node has no retrieve method to choose, so column 4 holds plain text and no combo
        // box.
        QVERIFY(!table->cellWidget(1, 4));
        const pacs::ServerEntry shown = PacsSettingsDialog::entryFromRow(table, 1);
        QVERIFY(shown.isDicomWeb());
        QCOMPARE(shown.web.pinnedSha256, QStringLiteral("ab") + QString(62, QLatin1Char('c')));
        // The row already carries the key under which the password will be stored, although
        // nothing is written under it yet.
        QVERIFY(!shown.web.secretId.isEmpty());
        // Nothing is stored before Save.
        QVERIFY(pacs::websecrets::read(shown.web.secretId).isEmpty());

        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        pacs::Config saved = pacs::loadConfig();
        QCOMPARE(saved.servers.size(), 2);
        QVERIFY(!saved.servers.at(0).isDicomWeb());
        const pacs::ServerEntry web = saved.servers.at(1);
        QVERIFY(web.isDicomWeb());
        QCOMPARE(web.description, QStringLiteral("Облачный архив"));
        QCOMPARE(web.web.baseUrl, QStringLiteral("https://archive.example:8443/dicom-web"));
        QCOMPARE(web.web.auth, int(pacs::WebNode::Basic));
        QCOMPARE(web.web.user, QStringLiteral("doctor"));
        QCOMPARE(web.web.pinnedSha256, shown.web.pinnedSha256);
        QCOMPARE(pacs::websecrets::read(web.web.secretId), password);
        const QFileDevice::Permissions mode = QFile::permissions(pacs::websecrets::filePath());
        QVERIFY(mode.testFlag(QFileDevice::ReadOwner) && mode.testFlag(QFileDevice::WriteOwner));
        // The result must be 0: no execute bit, and nothing for group or others. The ReadUser and
        // WriteUser flags are not in the mask because Qt sets them as well for the current user.
        QCOMPARE(int(mode & (QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                             | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
                             | QFileDevice::ExeOther)),
                 0);
        QFile ini(db::SettingsStore::current().fileName());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray iniText = ini.readAll();
        // Finding the address first shows that this is the file the node was written to; otherwise
        // the missing password below would prove nothing.
        QVERIFY(iniText.contains("archive.example:8443"));
        // The ASCII part is searched for separately, as it would show even if the Cyrillic letters
        // were written in escaped form.
        QVERIFY(!iniText.contains(password.toUtf8()) && !iniText.contains("s3cr3t"));

        // Opened again: the password is not shown, and stays unless retyped.
        PacsSettingsDialog again;
        again.show();
        auto* againTable = again.findChild<QTableWidget*>();
        QCOMPARE(againTable->item(1, 0)->text(), web.web.baseUrl);
        // The cell's rectangle is taken next, so the window has to be on screen and laid out
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        const QPoint urlCell = againTable->visualItemRect(againTable->item(1, 0)).center();
        // An item view accepts a double click only on the index pressed before it, so a press and
        // release on the same cell go first. Events go to the viewport because visualItemRect
        // gives viewport coordinates.
        QTest::mousePress(againTable->viewport(), Qt::LeftButton, {}, urlCell);
        QTest::mouseRelease(againTable->viewport(), Qt::LeftButton, {}, urlCell);
        QTest::mouseDClick(againTable->viewport(), Qt::LeftButton, {}, urlCell);
        node = openNodeDialog(&again);
        QVERIFY(node);
        // Fetched anew: the earlier field pointers belong to the first node dialog, which is gone.
        secret = fieldOf<QLineEdit>(node, QStringLiteral("Пароль:"));
        QVERIFY(secret->text().isEmpty());
        QVERIFY(secret->placeholderText().startsWith(QStringLiteral("сохранён")));
        // Changes something other than the password, so the node is really rewritten while the
        // password field stays empty.
        fieldOf<QLineEdit>(node, QStringLiteral("Путь WADO-RS (скачивание):"))->setText(QStringLiteral("/wado"));
        node->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY(!again.findChild<DicomWebNodeDialog*>());
        again.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        saved = pacs::loadConfig();
        QCOMPARE(saved.servers.at(1).web.wadoPath, QStringLiteral("/wado"));
        // The key stays the same across the edit, which is how the untouched password remains
        // attached to the node.
        QCOMPARE(saved.servers.at(1).web.secretId, web.web.secretId);
        QCOMPARE(pacs::websecrets::read(web.web.secretId), password);

        // Retyped, then the node removed in the same session: nothing of it stays.
        PacsSettingsDialog third;
        third.show();
        auto* thirdTable = third.findChild<QTableWidget*>();
        thirdTable->setCurrentCell(1, 3);
        buttonNamed(&third, QStringLiteral("Изменить…"))->click();
        node = openNodeDialog(&third);
        QVERIFY(node);
        // The new password is only pending when the node is removed. Save must then neither write
        // it nor leave the old one under the same key.
        fieldOf<QLineEdit>(node, QStringLiteral("Пароль:"))->setText(QStringLiteral("другой"));
        node->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY(!third.findChild<DicomWebNodeDialog*>());
        thirdTable->setCurrentCell(1, 3);
        buttonNamed(&third, QStringLiteral("Удалить выбранный"))->click();
        third.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        QCOMPARE(pacs::loadConfig().servers.size(), 1);
        QVERIFY(pacs::websecrets::read(web.web.secretId).isEmpty());
    }

    void checkWithoutRowsOrSelection()
    {
        // An empty configuration gives a table without rows, hence also without a selection.
        pacs::saveConfig(pacs::Config());
        PacsSettingsDialog dialog;
        dialog.show();
        QStringList texts;
        testsupport::whenModal([&](QWidget* w) {
            texts << qobject_cast<QMessageBox*>(w)->text();
            w->close();
        });
        buttonNamed(&dialog, QStringLiteral("Проверить все серверы"))->click();
        // Registered again for the second click, as each call serves one box. The comparison below
        // also checks the order: first the empty list, then the missing selection.
        testsupport::whenModal([&](QWidget* w) {
            texts << qobject_cast<QMessageBox*>(w)->text();
            w->close();
        });
        buttonNamed(&dialog, QStringLiteral("Проверить выбранный (C-ECHO)"))->click();
        QCOMPARE(texts, (QStringList{QStringLiteral("Список серверов пуст."),
                                     QStringLiteral("Сначала выберите сервер в списке.")}));
    }
};

// The class has Q_OBJECT inside a .cpp file, so its moc output must be included here, after the
// class definition.
QW_TEST_CLASS(PacsSettingsDialogTest)
#include "tst_pacssettingsdialog.moc"
