// The remote browser's saved servers and its PACS tab: what is stored where, and what a host
// is asked and answers.
#include "RemoteHostRig.h"
#include "remote/RemoteBrowserDialog.h"
#include "remote/remotebrowsing.h"
#include "remote/remotesecrets.h"
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestMain.h"

#include "db/settingsarrays.h"
#include "dicom/DicomFile.h"
#include "pacs/pacs.h"
#include "widgets/ModalityFilterButton.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

using namespace remotetest;
using testsupport::TestRelay;

namespace {
// Drives the remote browser window through its own widgets, finding them by visible text,
// placeholder or tooltip, and checks what reaches the settings, the private store and the host.
// The tests share one relay and one local archive, made in initTestCase, and the application's
// QSettings, so each test removes the list or configuration it wrote. Hosts run in the test
// process and meet the window on the relay under a node ID. An answer to a modal dialog is queued
// before the click that opens the dialog, because that click may not return until the dialog has
// closed.
QPushButton* button(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}
QLineEdit* edit(QWidget* root, const QString& placeholder)
{
    for (QLineEdit* e : root->findChildren<QLineEdit*>())
        if (e->placeholderText() == placeholder)
            return e;
    return nullptr;
}
// Takes the first field that masks its text, so a masked field created ahead of the token's would
// be returned instead.
QLineEdit* tokenEdit(QWidget* root)
{
    for (QLineEdit* e : root->findChildren<QLineEdit*>())
        if (e->echoMode() == QLineEdit::Password)
            return e;
    return nullptr;
}
// findText compares the whole text with case by default, so the item must be given exactly as the
// list shows it.
QComboBox* comboWithItem(QWidget* root, const QString& item)
{
    for (QComboBox* c : root->findChildren<QComboBox*>())
        if (c->findText(item) >= 0)
            return c;
    return nullptr;
}
// The items of this list come from the host's answer, so the start of the tooltip is what
// identifies it.
QComboBox* pacsServerCombo(QWidget* root)
{
    for (QComboBox* c : root->findChildren<QComboBox*>())
        if (c->toolTip().startsWith(QStringLiteral("Поиск идёт по PACS-серверам")))
            return c;
    return nullptr;
}
QLabel* labelStartingWith(QWidget* root, const QString& text)
{
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->text().startsWith(text))
            return l;
    return nullptr;
}
// Answers the next modal dialog: an input dialog with text, a message box with a button.
void answerInput(const QString& text)
{
    // Call this before the click that opens the dialog. The zero timer fires in the next event
    // loop to run, which is the modal dialog's own while the click is still waiting.
    QTimer::singleShot(0, [text] {
        auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        // A failed check leaves only this lambda, not the test that queued it; the same holds in
        // answerBox.
        QVERIFY(d);
        d->setTextValue(text);
        d->accept();
    });
}
void answerBox(QMessageBox::StandardButton which)
{
    // Queued before the click, like answerInput. The box must offer the button asked for, since
    // button() returns null for one it lacks.
    QTimer::singleShot(0, [which] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        box->button(which)->click();
    });
}
// Answers every message box that comes up with Ok and keeps its text.
struct BoxWatcher {
    // The timer dies with the watcher, so boxes are answered only within the scope that declares
    // it.
    QTimer poll;
    QStringList texts;
    BoxWatcher()
    {
        QObject::connect(&poll, &QTimer::timeout, [this] {
            // Anything other than a message box, such as the name prompt, fails the cast and stays
            // open for answerInput.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The text is taken before the click, which closes the box.
                texts << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        // Polling also works while a click is held inside a box's own event loop, and it catches
        // boxes that come up later, when a reply arrives.
        poll.start(20);
    }
};
// Reads the list straight from the settings, not from a window, as "name@host". An entry that
// still has a token key adds one more element, so comparing with the expected names also proves
// that no token stayed in plain text.
QStringList savedNames()
{
    QSettings s;
    QStringList names;
    const int n = s.beginReadArray(QStringLiteral("remoteServers"));
    for (int i = 0; i < n; ++i) {
        s.setArrayIndex(i);
        names << s.value(QStringLiteral("name")).toString() + QLatin1Char('@') + s.value(QStringLiteral("host")).toString();
        if (s.contains(QStringLiteral("token")))
            names << QStringLiteral("plain token!");
    }
    s.endArray();
    return names;
}
QLineEdit* accessKeyEdit(QWidget* root)
{
    return edit(root, QStringLiteral("43 символа из кода подключения"));
}
// The port goes to the first spin box found in the window. The node ID field is left alone; tests
// that need one set it themselves after this call.
void fill(QWidget* d, const QString& host, int port, const QString& token, const QString& key, const QString& fp)
{
    edit(d, QStringLiteral("адрес VPS, например 203.0.113.10"))->setText(host);
    d->findChild<QSpinBox*>()->setValue(port);
    tokenEdit(d)->setText(token);
    accessKeyEdit(d)->setText(key);
    edit(d, QStringLiteral("AA:BB:CC:..."))->setText(fp);
}
} // namespace

class BrowserPacsTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Declared after tmp and so destroyed before it: the database is closed before the directory
    // holding its file is removed.
    std::unique_ptr<db::Database> localArchive;
    // Serves all the tests; the hosts on it are told apart by node ID, "spy" in one test and
    // "orth" in another.
    std::unique_ptr<TestRelay> relay;

private slots:
    void initTestCase()
    {
        localArchive = std::make_unique<db::Database>();
        QVERIFY(localArchive->open(tmp.filePath(QStringLiteral("local.sqlite3"))));
        // The relay is given relayAuth(kToken), while hosts and windows are given kToken itself.
        relay = std::make_unique<TestRelay>(RemoteTunnelSocket::relayAuth(kToken));
        QVERIFY(relay->start());
    }
    void cleanupTestCase()
    {
        // The connections made here are remembered; the next test class starts without them.
        QSettings().remove(QStringLiteral("remoteBrowserConnection"));
        // The token and the access key are kept outside the settings group removed above, so they
        // have to be removed by name.
        remotesecrets::remove(QStringLiteral("remote-browser-token"));
        remotesecrets::remove(QStringLiteral("remote-browser-access-key"));
    }

    void savedServers();
    void savedServersHostileSize();
    void pacsQueryTexts();
    void pacsRequestsAsTheHostSeesThem();
    void pacsRetrieveThroughHostFromOrthanc();
};

// One window is taken through reading an old list, refusing, saving, choosing and removing. Each
// step starts from the list and the field values the step before left, so the steps can't be
// reordered on their own.
void BrowserPacsTest::savedServers()
{
    // An older version's list with a plain token: read, and the token moves to the private store.
    {
        QSettings s;
        s.beginWriteArray(QStringLiteral("remoteServers"), 2);
        s.setArrayIndex(0);
        s.setValue(QStringLiteral("name"), QStringLiteral("Clinic"));
        s.setValue(QStringLiteral("host"), QStringLiteral("10.0.0.1"));
        s.setValue(QStringLiteral("token"), QStringLiteral("old-token"));
        s.setValue(QStringLiteral("certFingerprint"), QStringLiteral("AA:01"));
        s.setArrayIndex(1);
        s.setValue(QStringLiteral("host"), QStringLiteral("nameless")); // never shown, gone at the next write
        s.endArray();
    }
    // Opening the window is what rewrites the old list; nothing is clicked before the checks
    // below.
    auto dialog = std::make_unique<RemoteBrowserDialog>(localArchive.get());
    QComboBox* combo = comboWithItem(dialog.get(), QStringLiteral("— выберите сохранённый сервер —"));
    QVERIFY(combo);
    // The prompt line and "Clinic"; the entry without a name is not offered.
    QCOMPARE(combo->count(), 2);
    QCOMPARE(savedNames(), QStringList{QStringLiteral("Clinic@10.0.0.1")});
    QPushButton* remove = button(dialog.get(), QStringLiteral("Удалить"));
    // The prompt line is selected, so there is no server to remove.
    QVERIFY(!remove->isEnabled());

    // Its code has no access key: refused before anything is asked of the relay, and not saved
    // again as it is.
    {
        // The watcher is confined to this block: later steps queue their own answers, and a
        // watcher still polling could press Ok on a box that is to be answered with No or Yes.
        BoxWatcher boxes;
        combo->setCurrentText(QStringLiteral("Clinic"));
        QCOMPARE(tokenEdit(dialog.get())->text(), QStringLiteral("old-token"));
        QVERIFY(accessKeyEdit(dialog.get())->text().isEmpty());
        button(dialog.get(), QStringLiteral("Подключиться"))->click();
        button(dialog.get(), QStringLiteral("Сохранить…"))->click();
        // One box from each of the two clicks.
        QTRY_COMPARE(boxes.texts.size(), 2);
        QCOMPARE(boxes.texts.at(0), remotebrowsing::accessKeyProblem(QString()));
        QVERIFY(boxes.texts.at(0).startsWith(QStringLiteral("Код подключения устарел: в нём нет ключа доступа")));
        QCOMPARE(boxes.texts.at(1), boxes.texts.at(0));
        // The refusal must leave the button usable for another try.
        QVERIFY(button(dialog.get(), QStringLiteral("Подключиться"))->isEnabled());
    }

    // Saved twice under one name: replaced in its place. Names differ by case.
    fill(dialog.get(), QStringLiteral("10.0.0.2"), 9443, QStringLiteral("t2"), kAccessKey, QStringLiteral("AA:02"));
    // Differs from the saved "Clinic" by case alone, so it becomes a second entry.
    answerInput(QStringLiteral("clinic"));
    button(dialog.get(), QStringLiteral("Сохранить…"))->click();
    // The key keeps its length and everything after its first character; the check of the settings
    // file below relies on that.
    fill(dialog.get(), QStringLiteral("10.0.0.3"), 9444, QStringLiteral("t3"), QString(kAccessKey).replace(0, 1, 'B'),
         QStringLiteral("AA:03"));
    answerInput(QStringLiteral("  Clinic "));
    button(dialog.get(), QStringLiteral("Сохранить…"))->click();
    QCOMPARE(savedNames(), (QStringList{QStringLiteral("Clinic@10.0.0.3"), QStringLiteral("clinic@10.0.0.2")}));
    QCOMPARE(combo->currentText(), QStringLiteral("Clinic"));
    QVERIFY(remove->isEnabled());
    QCOMPARE(QSettings().value(QStringLiteral("remoteBrowserConnection/lastServerName")).toString(),
             QStringLiteral("Clinic"));

    // Choosing a server fills the six fields, the token and the access key from the private store.
    combo->setCurrentText(QStringLiteral("clinic"));
    QCOMPARE(edit(dialog.get(), QStringLiteral("адрес VPS, например 203.0.113.10"))->text(), QStringLiteral("10.0.0.2"));
    QCOMPARE(dialog->findChild<QSpinBox*>()->value(), 9443);
    QCOMPARE(tokenEdit(dialog.get())->text(), QStringLiteral("t2"));
    QCOMPARE(accessKeyEdit(dialog.get())->text(), kAccessKey);
    {
        QFile settingsFile(QSettings().fileName());
        QVERIFY(settingsFile.open(QIODevice::ReadOnly));
        // The first character is left out of the search because the two saved keys share all the
        // rest: one search covers both.
        QVERIFY(!settingsFile.readAll().contains(kAccessKey.toLatin1().mid(1)));
    }
    // Choosing a server is enough to remember its name; no connection has been made.
    QCOMPARE(QSettings().value(QStringLiteral("remoteBrowserConnection/lastServerName")).toString(),
             QStringLiteral("clinic"));

    // The remembered name is preselected in a new window.
    auto second = std::make_unique<RemoteBrowserDialog>(localArchive.get());
    QCOMPARE(comboWithItem(second.get(), QStringLiteral("— выберите сохранённый сервер —"))->currentText(),
             QStringLiteral("clinic"));
    second.reset();

    // "No" keeps it; "Yes" removes it and its token, and forgets the remembered name.
    answerBox(QMessageBox::No);
    remove->click();
    QCOMPARE(savedNames().size(), 2);
    answerBox(QMessageBox::Yes);
    remove->click();
    QCOMPARE(savedNames(), QStringList{QStringLiteral("Clinic@10.0.0.3")});
    // Back on the prompt line, which is why the button is disabled again.
    QCOMPARE(combo->currentIndex(), 0);
    QVERIFY(!remove->isEnabled());
    QVERIFY(!QSettings().contains(QStringLiteral("remoteBrowserConnection/lastServerName")));
    QCOMPARE(tokenEdit(dialog.get())->text(), QStringLiteral("t2")); // the fields keep their values

    // A blank name saves nothing; empty fields are refused with the information.
    answerInput(QStringLiteral("   "));
    button(dialog.get(), QStringLiteral("Сохранить…"))->click();
    // With the token empty, a message box has to be the first dialog to appear: answerBox would
    // fail on the name prompt, so the fields must be checked before a name is asked for.
    tokenEdit(dialog.get())->clear();
    answerBox(QMessageBox::Ok);
    button(dialog.get(), QStringLiteral("Сохранить…"))->click();
    // Neither attempt added an entry or replaced the one left.
    QCOMPARE(savedNames().size(), 1);
    QSettings().remove(QStringLiteral("remoteServers"));
}

// A settings file claiming two billion saved servers: the list is read up to its cap, so the
// window opens with the servers within it; the plain token still moves to the private store, and
// the rewritten list is the capped one.
void BrowserPacsTest::savedServersHostileSize()
{
    // The keys below are written by hand because QSettings arrays count from 1 in the file: entry
    // 1 is the first, entry cap the last one read, and entry cap + 1 the first one beyond it. The
    // entries between them don't exist.
    const int cap = db::settingsarrays::kMaxRemoteServers;
    {
        QSettings s;
        s.setValue(QStringLiteral("remoteServers/size"), 2147483647);
        s.setValue(QStringLiteral("remoteServers/1/name"), QStringLiteral("Первый"));
        s.setValue(QStringLiteral("remoteServers/1/host"), QStringLiteral("10.0.0.1"));
        s.setValue(QStringLiteral("remoteServers/1/token"), QStringLiteral("plain-1"));
        s.setValue(QStringLiteral("remoteServers/%1/name").arg(cap), QStringLiteral("Последний"));
        s.setValue(QStringLiteral("remoteServers/%1/host").arg(cap), QStringLiteral("10.0.0.2"));
        s.setValue(QStringLiteral("remoteServers/%1/name").arg(cap + 1), QStringLiteral("За пределом"));
    }
    // Has to come before the window is made, since the warning is given while the list is read.
    // The test also fails if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("«remoteServers»: объявлено элементов: 2147483647, "
                                                                         "прочитаны первые %1").arg(cap)));
    auto dialog = std::make_unique<RemoteBrowserDialog>(localArchive.get());
    QComboBox* combo = comboWithItem(dialog.get(), QStringLiteral("— выберите сохранённый сервер —"));
    QVERIFY(combo);
    // The prompt line and the two named servers; the missing entries between them add no blank
    // lines.
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(1), QStringLiteral("Первый"));
    QCOMPARE(combo->itemText(2), QStringLiteral("Последний"));
    // The rewritten list has closed the gap: the server from position cap now follows the first
    // directly, and no token is left in plain text.
    QCOMPARE(savedNames(), (QStringList{QStringLiteral("Первый@10.0.0.1"), QStringLiteral("Последний@10.0.0.2")}));
    combo->setCurrentIndex(1);
    QCOMPARE(tokenEdit(dialog.get())->text(), QStringLiteral("plain-1"));
    dialog.reset();
    QSettings().remove(QStringLiteral("remoteServers"));
}

// Checks the text functions alone, without a window or the relay.
void BrowserPacsTest::pacsQueryTexts()
{
    using namespace remotebrowsing;
    struct NameCase {
        QString typed, sent;
    };
    // Plain text is trimmed and put between asterisks. Text that already has * or ? goes as typed,
    // and an empty name stays empty instead of becoming a pattern.
    for (const NameCase& c : QList<NameCase>{{QStringLiteral("Иван"), QStringLiteral("*Иван*")},
                                             {QStringLiteral(" Иван "), QStringLiteral("*Иван*")},
                                             {QStringLiteral("Ив*"), QStringLiteral("Ив*")},
                                             {QStringLiteral("И?ан"), QStringLiteral("И?ан")},
                                             {QString(), QString()}})
        QCOMPARE(pacsNamePattern(c.typed), c.sent);

    // The last day of March is the awkward case for "a month back", as February has no 31st; 2024
    // is a leap year, so the result is the 29th. The date a is later than b, which gives the
    // reversed range.
    const QDate today(2024, 3, 31), a(2024, 3, 20), b(2024, 3, 10);
    struct DateCase {
        int period;
        QString from, to;
    };
    // The number is the position in the period list. Position 3 reaches ten days back, from the
    // 21st to the 31st. Position 5 uses both chosen dates, and position 6 uses the first for both
    // ends and ignores the second.
    const QList<DateCase> dates{{0, {}, {}},
                                {1, "20240331", "20240331"},
                                {2, "20240330", "20240330"},
                                {3, "20240321", "20240331"},
                                {4, "20240229", "20240331"}, // one calendar month back, clamped
                                {5, "20240320", "20240310"}, // a range as chosen, even reversed
                                {6, "20240320", "20240320"}};
    for (const DateCase& c : dates)
        QCOMPARE(pacsDateRange(c.period, today, a, b), qMakePair(c.from, c.to));

    // A count the server did not give is shown as a question mark, not as zero.
    QCOMPARE(pacsCountsText({}, {}), QStringLiteral("? / ?"));
    QCOMPARE(pacsCountsText(QStringLiteral("2"), QStringLiteral("31")), QStringLiteral("2 / 31"));
}

void BrowserPacsTest::pacsRequestsAsTheHostSeesThem()
{
    // A host of the test's own on its node ID, recording each request.
    RemoteTunnelSocket host;
    QList<QJsonObject> requests;
    auto reply = [&](const QJsonObject& o) { host.sendFrame(QJsonDocument(o).toJson(QJsonDocument::Compact)); };
    // Connected before the host is opened, so no request can arrive unrecorded.
    connect(&host, &RemoteTunnelSocket::frameReceived, &host, [&](const QByteArray& frame) {
        const QJsonObject r = QJsonDocument::fromJson(frame).object();
        requests << r;
        const QString type = r.value(QStringLiteral("type")).toString();
        // The server indexes 3 and 7 differ from the list positions 0 and 1, so a request that
        // carried the position would be noticed. The find result leaves its counts empty, and a
        // retrieve is answered with an error to exercise the failure message.
        if (type == QLatin1String("listStudies"))
            reply({{"type", "studies"}, {"studies", QJsonArray()}});
        else if (type == QLatin1String("listPacsServers"))
            reply({{"type", "pacsServers"},
                   {"servers", QJsonArray{QJsonObject{{"index", 3}, {"name", "Главный"}},
                                          QJsonObject{{"index", 7}, {"name", "Резерв"}}}}});
        else if (type == QLatin1String("pacsFind"))
            reply({{"type", "pacsResults"},
                   {"results", QJsonArray{QJsonObject{{"uid", "1.2.3.4"},
                                                      {"patientName", "Иванов^Иван"},
                                                      {"studyDate", "20240131"},
                                                      {"numberOfSeries", ""},
                                                      {"numberOfInstances", ""}}}}});
        else if (type == QLatin1String("pacsRetrieve"))
            reply({{"type", "error"}, {"message", "нет связи с PACS"}});
    });
    host.open(QStringLiteral("127.0.0.1"), relay->port(), QStringLiteral("spy"), kToken, kAccessKey, relay->fingerprint());

    BoxWatcher boxes;
    auto* dialog = new RemoteBrowserDialog(localArchive.get());
    QPointer<RemoteBrowserDialog> guard(dialog);
    dialog->show();
    // The label is found by its first text, so this must happen before connecting; the pointer
    // then serves for every later text.
    QLabel* status = labelStartingWith(dialog, QStringLiteral("Сначала подключитесь"));
    QVERIFY(status);
    fill(dialog, QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey, relay->fingerprint());
    edit(dialog, QStringLiteral("оставьте пустым, если не указан в коде подключения"))->setText(QStringLiteral("spy"));
    button(dialog, QStringLiteral("Подключиться"))->click();
    // This text replaces the first one when the connection is up and the servers are listed.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Выберите сервер и нажмите \"Найти\"."), 20000);
    QCOMPARE(boxes.texts, QStringList());
    QComboBox* servers = pacsServerCombo(dialog);
    QCOMPARE(servers->count(), 2);
    // The second server, which the host knows as index 7.
    servers->setCurrentIndex(1);

    struct Case {
        QString name;
        QString id;
        int period;
        QString sentName, sentFrom, sentTo;
    };
    // Both dates are set below to 31 and 1 January. The exact date sends the 31st for both ends,
    // the range sends them reversed as chosen, and the last case sends every text and date empty.
    const QList<Case> cases{{QStringLiteral("Иван"), QStringLiteral(" P01 "), 6, QStringLiteral("*Иван*"), "20240131", "20240131"},
                            {QStringLiteral("Ив*"), {}, 5, QStringLiteral("Ив*"), "20240131", "20240101"},
                            {{}, {}, 0, {}, {}, {}}};
    // The PACS tab's period list: range before exact date.
    QComboBox* period = nullptr;
    // itemText gives an empty string for a position a list doesn't have, so shorter lists are
    // passed over.
    for (QComboBox* c : dialog->findChildren<QComboBox*>())
        if (c->itemText(5) == QStringLiteral("Диапазон дат"))
            period = c;
    QVERIFY(period);
    QCOMPARE(period->itemText(6), QStringLiteral("Точная дата"));
    // The search starts at the parent of the period list, which keeps it to that tab's own fields.
    // The start date is expected first.
    const QList<QDateEdit*> edits = period->parentWidget()->findChildren<QDateEdit*>();
    QCOMPARE(edits.size(), 2);
    QDateEdit* from = edits.at(0);
    QDateEdit* to = edits.at(1);
    period->parentWidget()->findChild<ModalityFilterButton*>()->setSelectedModalities(
        {QStringLiteral("CT"), QStringLiteral("MR")});
    from->setDate(QDate(2024, 1, 31));
    to->setDate(QDate(2024, 1, 1));
    QLineEdit* name = edit(dialog, QStringLiteral("ФИО пациента…"));
    QLineEdit* id = edit(dialog, QStringLiteral("ID пациента"));
    auto* table = period->parentWidget()->findChild<QTableWidget*>();
    for (const Case& c : cases) {
        name->setText(c.name);
        id->setText(c.id);
        period->setCurrentIndex(c.period);
        // isHidden reports only a field's own hiding, so the check holds whichever tab is in
        // front. The first date shows for a range and an exact date, the second for a range alone.
        QCOMPARE(!from->isHidden(), c.period >= 5);
        QCOMPARE(!to->isHidden(), c.period == 5);
        const int before = int(requests.size());
        button(dialog, QStringLiteral("Найти"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Найдено исследований: 1"), 15000);
        // One click sends exactly one request.
        QCOMPARE(requests.size(), before + 1);
        const QJsonObject r = requests.last();
        QCOMPARE(r.value("serverIndex").toInt(), 7); // the host's index, not the combo's position
        QCOMPARE(r.value("patientName").toString(), c.sentName);
        QCOMPARE(r.value("patientId").toString(), c.id.trimmed());
        // One backslash between the two, the separator DICOM uses for multiple values.
        QCOMPARE(r.value("modality").toString(), QStringLiteral("CT\\MR"));
        QCOMPARE(r.value("dateFrom").toString(), c.sentFrom);
        QCOMPARE(r.value("dateTo").toString(), c.sentTo);
        // Every search ends with the same text. Without clearing it, the next wait would succeed
        // at once on the old text and check the previous request.
        status->setText(QString());
    }
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("2024-01-31"));
    QCOMPARE(table->item(0, 5)->text(), QStringLiteral("? / ?"));

    // The retrieve goes to the server chosen now, with the selected result's UID; a failure says so.
    servers->setCurrentIndex(0);
    table->setCurrentCell(0, 0);
    button(dialog, QStringLiteral("Скачать в архив удалённого компьютера"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 15000);
    QCOMPARE(boxes.texts,
             QStringList{QStringLiteral("Не удалось получить исследование с PACS удалённого компьютера:\nнет связи с PACS")});
    // The whole object is compared, so an extra field would fail as well.
    QCOMPARE(requests.last(), (QJsonObject{{"type", "pacsRetrieve"}, {"serverIndex", 3}, {"studyUid", "1.2.3.4"}}));
    delete dialog;
    QVERIFY(!guard);
}

void BrowserPacsTest::pacsRetrieveThroughHostFromOrthanc()
{
    // The host fetches a study from its PACS (Orthanc, C-GET) into its own archive; the viewer
    // then finds it on the "Локальный архив" tab.
    fixtures::SeriesPlan plan;
    plan.patientName = QStringLiteral("SIDOROV^SIDOR");
    plan.slices = 3;
    plan.rows = plan.columns = 32;
    // The returned study UID is what the host's archive and the viewer's table are checked against
    // at the end.
    const auto series = fixtures::writeSeries(tmp.filePath(QStringLiteral("pacs-study")), plan);
    testsupport::OrthancPeer orthanc;
    QString error;
    QVERIFY2(orthanc.start({}, &error), qPrintable(error));
    QVERIFY2(orthanc.storeFolder(tmp.filePath(QStringLiteral("pacs-study")), &error), qPrintable(error));
    pacs::Config config;
    pacs::ServerEntry entry;
    entry.host = QStringLiteral("127.0.0.1");
    entry.port = orthanc.dicomPort();
    entry.aeTitle = orthanc.aeTitle();
    entry.description = QStringLiteral("Orthanc");
    entry.retrieveMode = 1;
    config.servers = {entry};
    // Saved before the host starts, since the host answers from this configuration. The window
    // only learns of the server through the host.
    pacs::saveConfig(config);

    db::Database hostArchive;
    // The host has a database of its own, so a study found there can't have come from the viewer's
    // archive.
    QVERIFY(hostArchive.open(tmp.filePath(QStringLiteral("host.sqlite3"))));
    RemoteAccessServer server(&hostArchive);
    server.start(QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey, relay->fingerprint(), QStringLiteral("orth"));

    BoxWatcher boxes;
    auto* dialog = new RemoteBrowserDialog(localArchive.get());
    dialog->show();
    fill(dialog, QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey, relay->fingerprint());
    edit(dialog, QStringLiteral("оставьте пустым, если не указан в коде подключения"))->setText(QStringLiteral("orth"));
    QLabel* status = labelStartingWith(dialog, QStringLiteral("Сначала подключитесь"));
    button(dialog, QStringLiteral("Подключиться"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Выберите сервер и нажмите \"Найти\"."), 20000);
    QCOMPARE(pacsServerCombo(dialog)->currentText(), QStringLiteral("Orthanc"));
    // Typed without a wildcard, it is sent as *SIDOROV* and so matches SIDOROV^SIDOR.
    edit(dialog, QStringLiteral("ФИО пациента…"))->setText(QStringLiteral("SIDOROV"));
    button(dialog, QStringLiteral("Найти"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Найдено исследований: 1"), 30000);
    QTableWidget* pacsTable = nullptr;
    QTableView* archiveTable = nullptr;
    // A QTableWidget is a QTableView too, so this finds both tables: the one with six columns
    // holds the PACS results, and the other is the archive's list.
    for (QTableView* t : dialog->findChildren<QTableView*>()) {
        if (auto* widget = qobject_cast<QTableWidget*>(t); widget && widget->columnCount() == 6)
            pacsTable = widget;
        else
            archiveTable = t;
    }
    // One series of three images, as the plan above made it.
    QCOMPARE(pacsTable->item(0, 5)->text(), QStringLiteral("1 / 3"));
    pacsTable->setCurrentCell(0, 0);

    // No box has come up so far, so the first one after the click belongs to the retrieve.
    QCOMPARE(boxes.texts, QStringList());
    button(dialog, QStringLiteral("Скачать в архив удалённого компьютера"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 60000);
    const QString info = boxes.texts.first();
    QVERIFY2(info.startsWith(QStringLiteral("Исследование получено и сохранено в локальном архиве удалённого компьютера.")),
             qPrintable(info));
    QVERIFY(hostArchive.studyExists(series.studyUid));
    // The window has switched to the archive tab by itself.
    QCOMPARE(dialog->findChild<QTabWidget*>()->currentIndex(), 0);
    // The host's list arrives after the switch, so the row is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(archiveTable->model()->rowCount(), 1, 15000);
    QCOMPARE(archiveTable->model()->index(0, 0).data(Qt::UserRole).toString(), series.studyUid);
    // The window goes first, while the host and its database, both local to this test, still
    // exist.
    delete dialog;
    // The saved configuration outlives this test; an empty one keeps later tests from being
    // offered an Orthanc that has stopped.
    pacs::saveConfig(pacs::Config{});
}

QW_TEST_CLASS(BrowserPacsTest)
#include "BrowserPacsTest.moc"
