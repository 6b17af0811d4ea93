/*
 * Tests the remote archive dialog against a real hosting server, with a test relay between them.
 * The first two tests check helper functions that parse, validate and filter; the other two drive
 * the dialog's widgets through connecting, listing, downloading and opening a study. The fixture's
 * relay, first host and local archive live for the whole run, so what one test downloads stays in
 * the local archive for the next. Widgets are found by their visible Russian text, so a change of
 * wording in the dialog must be repeated here.
 */
#include "RemoteHostRig.h"
#include "remote/RemoteBrowserDialog.h"
#include "remote/remotebrowsing.h"
#include "remote/remotesecrets.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "dicom/DicomFile.h"
#include "shell/ManagedStorage.h"

#include <dcmtk/dcmdata/dcuid.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>

using namespace remotetest;
using testsupport::TestRelay;

namespace {
// Searches all descendants, not just direct children, and gives the first match or null. T has to
// be written out at the call, because it can't be deduced from a lambda passed as std::function.
template <typename T>
T* childWith(QWidget* root, const std::function<bool(T*)>& test)
{
    for (T* w : root->findChildren<T*>())
        if (test(w))
            return w;
    return nullptr;
}
// The placeholder must match in full, since callers use the result straight away.
QLineEdit* editWithPlaceholder(QWidget* root, const QString& text)
{
    return childWith<QLineEdit>(root, [&](QLineEdit* e) { return e->placeholderText() == text; });
}
QPushButton* button(QWidget* root, const QString& text)
{
    return childWith<QPushButton>(root, [&](QPushButton* b) { return b->text() == text; });
}
// The archive tab's table (the PACS tab has one of six columns).
QTableView* archiveTable(QWidget* root)
{
    return childWith<QTableView>(root, [](QTableView* t) { return t->model()->columnCount() == 5; });
}
// Reads the model row by row and skips the rows hidden in the view. Filtering hides rows without
// renumbering them, so a position in this list is not a model row number.
QStringList shownRows(QTableView* table, int column)
{
    QStringList texts;
    for (int r = 0; r < table->model()->rowCount(); ++r)
        if (!table->isRowHidden(r))
            texts << table->model()->index(r, column).data().toString();
    return texts;
}
} // namespace

class BrowserTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Handed to the host as a raw pointer, so it must outlive the host. Members are destroyed in
    // reverse order, which keeps this true even without cleanupTestCase().
    std::unique_ptr<db::Database> hostArchive;
    std::unique_ptr<db::Database> localArchive;
    // Shared by both hosts and both dialogs, all of which use its port and certificate
    // fingerprint.
    std::unique_ptr<TestRelay> relay;
    std::unique_ptr<RemoteAccessServer> host;
    // UID of the first fixture study, known only after its files are written; it is also the name
    // of that study's download folder.
    QString ivanovUid;

private slots:
    // Qt Test runs this once before the tests, and a failed check here keeps them from running.
    void initTestCase()
    {
        hostArchive = std::make_unique<db::Database>();
        QVERIFY(hostArchive->open(tmp.filePath(QStringLiteral("host.sqlite3"))));
        localArchive = std::make_unique<db::Database>();
        QVERIFY(localArchive->open(tmp.filePath(QStringLiteral("local.sqlite3"))));
        fixtures::SeriesPlan a;
        a.patientName = QStringLiteral("Иванов^Иван");
        a.studyDate = QStringLiteral("20240131");
        // These six images and the five objects below make the 11 files expected after the
        // download.
        a.slices = 6;
        a.rows = a.columns = 64;
        fixtures::SeriesPlan b;
        b.patientName = QStringLiteral("Петров^Пётр");
        // An ID of its own keeps this patient apart from the first one, so the host lists two
        // studies.
        b.patientId = QStringLiteral("P0002");
        b.modality = QStringLiteral("MR");
        b.slices = 2;
        const auto sa = fixtures::writeSeries(tmp.filePath(QStringLiteral("a")), a);
        const auto sb = fixtures::writeSeries(tmp.filePath(QStringLiteral("b")), b);
        ivanovUid = sa.studyUid;
        // A report, a presentation state, a key object selection, a segmentation and a structure set
        // travel with Ivanov's images.
        const QStringList objects =
            fixtures::writeReadingObjects(tmp.filePath(QStringLiteral("a-objects")), sa.files.first())
            + fixtures::writeSegmentationObjects(tmp.filePath(QStringLiteral("a-segmentations")), sa.files.first());
        QCOMPARE(objects.size(), 5);
        for (const QString& f : sa.files + objects + sb.files)
            QVERIFY(hostArchive->importFile(*dicom::DicomFile::readSummary(f)));
        // The relay's credential is derived from kToken, so the host and the dialog must present
        // that same token. The relay starts first because the host needs its port.
        relay = std::make_unique<TestRelay>(RemoteTunnelSocket::relayAuth(kToken));
        QVERIFY(relay->start());
        host = std::make_unique<RemoteAccessServer>(hostArchive.get());
        host->start(QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey, relay->fingerprint(), QString());
    }
    void cleanupTestCase()
    {
        // The host goes first, while the relay it is connected to and the archive it reads still
        // exist.
        host.reset();
        relay.reset();
    }

    void datesAndFilters();
    void connectionCodes_data();
    void connectionCodes();
    void connectDownloadOpenAndLose();
    void manyStudies();
};

void BrowserTest::datesAndFilters()
{
    using namespace remotebrowsing;
    // Only a full eight-digit date is reformatted; the seven-digit one comes back unchanged rather
    // than being guessed at.
    QCOMPARE(displayDate(QStringLiteral("20240131")), QStringLiteral("2024-01-31"));
    QCOMPARE(displayDate(QStringLiteral("2024013")), QStringLiteral("2024013"));
    // A fixed day makes the results independent of the clock. 31 March is chosen because the month
    // before has no 31st.
    const QDate today(2024, 3, 31);
    const Row ivanov{QStringLiteral("Иванов^Иван"), QStringLiteral("P01"), QStringLiteral("2024-03-30"),
                     QStringLiteral("CT,mr")};
    // One filter combination and its expected result. The period is the index passed to
    // periodBounds(); the two dates matter only for 5 (exact date) and 6 (range).
    struct Case {
        const char* name;
        QString text;
        QStringList modalities;
        int period;
        QDate first, second;
        bool passes;
    };
    // The row is dated 30 March, one day before "today", so period 1 rejects it and 2 accepts it.
    // The range ending on 30 March passes because the upper bound is inclusive. Reversed bounds
    // are not swapped: no day is both on or after 31 March and on or before 1 March.
    const QList<Case> cases{
        {"name, any case", QStringLiteral("ива"), {}, 0, {}, {}, true},
        {"ID", QStringLiteral("p0"), {}, 0, {}, {}, true},
        {"other name", QStringLiteral("петр"), {}, 0, {}, {}, false},
        {"MR in CT,mr", {}, {QStringLiteral("MR")}, 0, {}, {}, true},
        {"US absent", {}, {QStringLiteral("US")}, 0, {}, {}, false},
        {"today", {}, {}, 1, {}, {}, false},
        {"yesterday", {}, {}, 2, {}, {}, true},
        {"last 10 days", {}, {}, 3, {}, {}, true},
        {"last month", {}, {}, 4, {}, {}, true},
        {"exact date", {}, {}, 5, QDate(2024, 3, 30), {}, true},
        {"range", {}, {}, 6, QDate(2024, 3, 1), QDate(2024, 3, 30), true},
        {"reversed range", {}, {}, 6, QDate(2024, 3, 31), QDate(2024, 3, 1), false},
    };
    for (const Case& c : cases)
        QVERIFY2(rowPasses(ivanov, c.text, c.modalities, periodBounds(c.period, today, c.first, c.second)) == c.passes,
                 c.name);
    // A date that is not yyyy-MM-dd passes only "any date".
    const Row odd{QStringLiteral("X"), {}, QStringLiteral("2024013"), {}};
    QVERIFY(rowPasses(odd, {}, {}, periodBounds(0, today, {}, {})));
    QVERIFY(!rowPasses(odd, {}, {}, periodBounds(4, today, {}, {})));
    // "Последний месяц" on 31 March starts on the last day of February.
    QCOMPARE(periodBounds(4, today, {}, {}).first, QDate(2024, 2, 29));
    // The UID becomes a folder name under the downloads root, so a path separator in it could lead
    // outside that folder.
    QVERIFY(!isSafeStudyUid(QStringLiteral("../1.2")));
    QVERIFY(!isSafeStudyUid(QStringLiteral("1.2/3")));
    QVERIFY(isSafeStudyUid(QStringLiteral("1.2.840.10008")));
}

// Reading a code and having a usable key are separate results: a code with a missing or damaged
// key is still read, and accessKeyProblem() then explains what is wrong.
void BrowserTest::connectionCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("problem"); // how the refusal starts; empty when the key is usable
    const QString head = QStringLiteral("Адрес: 203.0.113.10\nПорт: 8443\nТокен: tok\nОтпечаток сертификата: AB:CD:EF\n");
    const QString line = QStringLiteral("Ключ доступа: ");
    const QString outdated = QStringLiteral("Код подключения устарел: в нём нет ключа доступа");
    const QString damaged = QStringLiteral("Ключ доступа в коде подключения повреждён");
    QTest::newRow("current, with node id") << head + line + kAccessKey + QStringLiteral("\nID узла: clinic-2") << true
                                           << kAccessKey << QString();
    // Fields are found by their labels, not by position, and the spaces and carriage return around
    // a value are dropped.
    QTest::newRow("lines in another order, spaces around")
        << QStringLiteral("  ") + line + kAccessKey + QStringLiteral("  \r\n") + head << true << kAccessKey << QString();
    QTest::newRow("from before access keys") << head << true << QString() << outdated;
    // One character short of the 43 that the dialog's placeholder asks for. The damaged key is
    // still returned as written, so the check can refuse it.
    QTest::newRow("key cut short") << head + line + kAccessKey.left(42) << true << kAccessKey.left(42) << damaged;
    QTest::newRow("key with padding") << head + line + kAccessKey + QLatin1Char('=') << true << kAccessKey + QLatin1Char('=')
                                      << damaged;
    // The length is right here, so only the check of the alphabet can refuse the key: "+" belongs
    // to plain base64, not to the URL-safe kind.
    QTest::newRow("plain base64 alphabet") << head + line + kAccessKey.left(42) + QLatin1Char('+') << true
                                           << kAccessKey.left(42) + QLatin1Char('+') << damaged;
    // The last letter is the Cyrillic А, which looks like the Latin one but is a different
    // character.
    QTest::newRow("Cyrillic look-alike") << head + line + kAccessKey.left(42) + QStringLiteral("А") << true
                                         << kAccessKey.left(42) + QStringLiteral("А") << damaged;
    QTest::newRow("no address line") << line + kAccessKey << false << QString() << QString();
}

void BrowserTest::connectionCodes()
{
    QFETCH(QString, code);
    QFETCH(bool, read);
    QFETCH(QString, key);
    QFETCH(QString, problem);
    remotebrowsing::ConnectionCode c;
    QCOMPARE(remotebrowsing::parseConnectionCode(code, &c), read);
    // After a failed read the fields have no expected values, so nothing more is compared.
    if (!read)
        return;
    QCOMPARE(c.host, QStringLiteral("203.0.113.10"));
    QCOMPARE(c.port, 8443);
    QCOMPARE(c.token, QStringLiteral("tok"));
    QCOMPARE(c.fingerprint, QStringLiteral("AB:CD:EF"));
    // The expected ID is worked out from the code itself, so the table needs no column for it.
    QCOMPARE(c.hostId, code.contains(QStringLiteral("ID узла")) ? QStringLiteral("clinic-2") : QString());
    QCOMPARE(c.accessKey, key);
    const QString refusal = remotebrowsing::accessKeyProblem(c.accessKey);
    // Only the start of a refusal is compared, which leaves the rest of its wording free to
    // change. For a usable key the refusal must be empty.
    QVERIFY2(problem.isEmpty() ? refusal.isEmpty() : refusal.startsWith(problem), qPrintable(refusal));
}

void BrowserTest::connectDownloadOpenAndLose()
{
    auto* dialog = new RemoteBrowserDialog(localArchive.get());
    // Becomes null when the dialog is destroyed, which the last line of the test checks.
    QPointer<RemoteBrowserDialog> guard(dialog);
    // The shell opens the downloaded study; here the opener only notes which one it was given.
    QStringList opened;
    dialog->setOpenStudy([&opened](const QString& studyUid) { opened << studyUid; });
    dialog->show();
    // The code as the hosting window copies it, pasted whole.
    QApplication::clipboard()->setText(QStringLiteral("Адрес: 127.0.0.1\nПорт: %1\nТокен: %2\nОтпечаток сертификата: "
                                                      "%3\nКлюч доступа: %4")
                                           .arg(relay->port())
                                           .arg(kToken, relay->fingerprint(), kAccessKey));
    button(dialog, QStringLiteral("Вставить код подключения"))->click();
    QCOMPARE(dialog->findChild<QSpinBox*>()->value(), int(relay->port()));
    // The label is found by its initial text, so this must happen before connecting changes it.
    // The pointer then follows every later status.
    QLabel* status = childWith<QLabel>(dialog, [](QLabel* l) { return l->text() == QStringLiteral("Не подключено"); });
    QVERIFY(status);
    button(dialog, QStringLiteral("Подключиться"))->click();
    // Connecting is asynchronous, so the wait keeps the event loop running until both fixture
    // studies are reported or 20 seconds pass.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Подключено: найдено исследований — 2"), 20000);

    // The token is kept privately, not in the settings file.
    QSettings s;
    QVERIFY(!s.contains(QStringLiteral("remoteBrowserConnection/token")));
    QCOMPARE(s.value(QStringLiteral("remoteBrowserConnection/host")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(remotesecrets::read(QStringLiteral("remote-browser-token")), kToken);
    QCOMPARE(remotesecrets::read(QStringLiteral("remote-browser-access-key")), kAccessKey);
    // Masks out everything but the read bits for group and others; both must be clear.
    QCOMPARE(QFileInfo(remotesecrets::path(QStringLiteral("remote-browser-token"))).permissions()
                 & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());

    // The archive tab's table (the PACS tab has one of six columns).
    auto* table = archiveTable(dialog);
    QAbstractItemModel* rows = table->model();
    // The row is looked up by patient name, so the test does not depend on the order of the list.
    int row = -1;
    for (int r = 0; r < rows->rowCount(); ++r)
        if (rows->index(r, 0).data().toString().contains(QStringLiteral("Иванов")))
            row = r;
    QVERIFY(row >= 0);
    QCOMPARE(rows->index(row, 2).data().toString(), QStringLiteral("2024-01-31"));
    // The download takes the study from the table's current row, so this must be set before the
    // click.
    table->setCurrentIndex(rows->index(row, 0));
    button(dialog, QStringLiteral("Скачать и открыть"))->click();
    // Comparing the whole list also shows that the opener was called with this UID and, up to this
    // point, only once.
    QTRY_COMPARE_WITH_TIMEOUT(opened, QStringList{ivanovUid}, 60000);
    // The dialog is hidden, not destroyed: its status label and model are used again below.
    QVERIFY(dialog->isHidden());
    QVERIFY(localArchive->studyExists(ivanovUid));
    const QStringList paths = localArchive->instanceFilePathsForStudy(ivanovUid);
    // Six images plus the five objects derived from them.
    QCOMPARE(paths.size(), 11);
    // The count alone would not show which objects arrived, so the SOP classes are read back from
    // the downloaded files.
    QSet<QString> classes;
    for (const QString& p : paths)
        if (const auto summary = dicom::DicomFile::readSummary(p))
            classes << summary->sopClassUid;
    for (const char* readingObject : {UID_Comprehensive3DSRStorage, UID_GrayscaleSoftcopyPresentationStateStorage,
                                      UID_KeyObjectSelectionDocumentStorage, UID_SegmentationStorage,
                                      UID_RTStructureSetStorage})
        QVERIFY2(classes.contains(QLatin1String(readingObject)), readingObject);
    const QString folder = QDir(RemoteBrowserDialog::downloadsRoot()).filePath(ivanovUid);
    // Downloaded studies are private to the user: their folders are 0700.
    for (const QString& f : {RemoteBrowserDialog::downloadsRoot(), folder})
        QCOMPARE(QFile::permissions(f) & (QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
    // Inside the managed roots, so that deleting the study with its files removes them.
    const QStringList roots =
        managedstorage::roots(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    for (const QString& p : paths) {
        // The slash matters: without it a folder ending in "1.2" would also match a path inside
        // "1.23".
        QVERIFY2(p.startsWith(folder + QLatin1Char('/')), qPrintable(p));
        QVERIFY(managedstorage::isUnder(p, roots));
    }

    // A lost relay says so and empties the table.
    relay->dropAll();
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("Соединение прервано: ")), 15000);
    QCOMPARE(rows->rowCount(), 0);
    QVERIFY(!button(dialog, QStringLiteral("Скачать и открыть"))->isEnabled());
    delete dialog;
    QVERIFY(!guard);
}

void BrowserTest::manyStudies()
{
    // 5,000 studies from a host that lists them oldest first, and one real study to download.
    QTemporaryDir dir;
    // Declared before the host that reads it, so it is destroyed after that host.
    db::Database big;
    QVERIFY(big.open(dir.filePath(QStringLiteral("index.sqlite3"))));
    constexpr int kStudies = 5000;
    QVERIFY(insertStudies(big, kStudies));
    fixtures::SeriesPlan plan;
    plan.patientName = QStringLiteral("Сидоров^Сидор");
    plan.patientId = QStringLiteral("S0001");
    // The date expected at the bottom of the newest-first list, and at the top once the order is
    // turned round.
    plan.studyDate = QStringLiteral("20200101");
    plan.slices = 2;
    const auto real = fixtures::writeSeries(dir.filePath(QStringLiteral("real")), plan);
    for (const QString& f : real.files)
        QVERIFY(big.importFile(*dicom::DicomFile::readSummary(f)));
    RemoteAccessServer bigHost(&big);
    // The first host has not been stopped and uses the same relay, so this one gets a name, "big",
    // which the dialog must also be given.
    bigHost.start(QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey, relay->fingerprint(), QStringLiteral("big"));

    RemoteBrowserDialog dialog(localArchive.get());
    QString opened;
    dialog.setOpenStudy([&](const QString& uid) { opened = uid; });
    dialog.show();
    // The fields are filled in one by one here, while the previous test pasted a whole code.
    // Setting each of them also replaces anything kept from that earlier connection.
    editWithPlaceholder(&dialog, QStringLiteral("адрес VPS, например 203.0.113.10"))->setText(QStringLiteral("127.0.0.1"));
    dialog.findChild<QSpinBox*>()->setValue(relay->port());
    // The token field is recognised by its password echo mode, as the first such edit found in the
    // dialog.
    childWith<QLineEdit>(&dialog, [](QLineEdit* e) { return e->echoMode() == QLineEdit::Password; })->setText(kToken);
    editWithPlaceholder(&dialog, QStringLiteral("43 символа из кода подключения"))->setText(kAccessKey);
    editWithPlaceholder(&dialog, QStringLiteral("AA:BB:CC:..."))->setText(relay->fingerprint());
    editWithPlaceholder(&dialog, QStringLiteral("оставьте пустым, если не указан в коде подключения"))
        ->setText(QStringLiteral("big"));
    QTableView* table = archiveTable(&dialog);
    QAbstractItemModel* rows = table->model();
    // The list is shown in one go, already newest first: no rows are moved or sorted on the GUI
    // thread after it arrives.
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy relayouts(rows, &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy inserts(rows, &QAbstractItemModel::rowsInserted);
    QLabel* status = childWith<QLabel>(&dialog, [](QLabel* l) { return l->text() == QStringLiteral("Не подключено"); });
    QVERIFY(status);
    button(&dialog, QStringLiteral("Подключиться"))->click();
    // 5,000 generated studies plus the real one make 5,001.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Подключено: найдено исследований — %1").arg(kStudies + 1),
                              60000);
    QCOMPARE(rows->rowCount(), kStudies + 1);
    QCOMPARE(relayouts.count(), 0);
    QCOMPARE(inserts.count(), 0);
    // At least one, because the model may also be reset for other reasons, such as being cleared.
    QVERIFY(resets.count() >= 1);
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), 2);
    QCOMPARE(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    const QStringList dates = shownRows(table, 2);
    QCOMPARE(dates.size(), kStudies + 1);
    QCOMPARE(dates.first(), QStringLiteral("2024-12-31"));
    QCOMPARE(dates.last(), QStringLiteral("2020-01-01"));
    // Dates written as yyyy-MM-dd sort as text in calendar order, so comparing strings is enough.
    // Equal neighbours are allowed.
    for (int i = 1; i < dates.size(); ++i)
        QVERIFY2(dates.at(i - 1) >= dates.at(i), qPrintable(dates.at(i)));

    // The user's own sort still works: a click on the date header turns the order round.
    const QHeaderView* header = table->horizontalHeader();
    // Mouse events for a header go to its viewport. The point is the middle of the date section,
    // away from the edges, where a press would start resizing the column.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(2) + header->sectionSize(2) / 2, header->height() / 2));
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(shownRows(table, 2).first(), QStringLiteral("2020-01-01"));

    // The text filter: "P123" is in the IDs P123 and P1230…P1239 only.
    auto* filter = editWithPlaceholder(&dialog, QStringLiteral("ФИО/ID…"));
    // Typed in lower case to show that case is ignored for IDs too.
    filter->setText(QStringLiteral("p123"));
    QStringList ids = shownRows(table, 1);
    // The table is in date order, so the IDs are sorted before comparing. The expected list is
    // already sorted, as "P123" comes before "P1230".
    ids.sort();
    QStringList expected{QStringLiteral("P123")};
    for (int d = 0; d < 10; ++d)
        expected << QStringLiteral("P123%1").arg(d);
    QCOMPARE(ids, expected);

    // A filtered row's UID is the one downloaded and opened.
    filter->setText(QStringLiteral("сидоров"));
    QCOMPARE(shownRows(table, 1), QStringList{QStringLiteral("S0001")});
    // Hidden rows keep their numbers, so the one visible row can be anywhere in the model. The
    // loop ends because the check above proved that such a row exists.
    int row = 0;
    while (table->isRowHidden(row))
        ++row;
    // The column does not matter, only the row. After both a sort and a filter, it must still lead
    // to the right UID.
    table->setCurrentIndex(rows->index(row, 3));
    button(&dialog, QStringLiteral("Скачать и открыть"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(opened, real.studyUid, 60000);
    // Counted by UID, because the local archive is shared with the previous test.
    QCOMPARE(localArchive->instanceFilePathsForStudy(real.studyUid).size(), 2);
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included here, after the definition.
QW_TEST_CLASS(BrowserTest)
#include "BrowserTest.moc"
