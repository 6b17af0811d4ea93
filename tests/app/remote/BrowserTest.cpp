#include "RemoteHostRig.h"
#include "remote/RemoteBrowserDialog.h"
#include "remote/remotebrowsing.h"
#include "remote/remotesecrets.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "dicom/DicomFile.h"
#include "shell/ManagedStorage.h"
#include "viewer/ViewerWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>

using namespace remotetest;
using testsupport::TestRelay;

namespace {
template <typename T>
T* childWith(QWidget* root, const std::function<bool(T*)>& test)
{
    for (T* w : root->findChildren<T*>())
        if (test(w))
            return w;
    return nullptr;
}
QLineEdit* editWithPlaceholder(QWidget* root, const QString& text)
{
    return childWith<QLineEdit>(root, [&](QLineEdit* e) { return e->placeholderText() == text; });
}
QPushButton* button(QWidget* root, const QString& text)
{
    return childWith<QPushButton>(root, [&](QPushButton* b) { return b->text() == text; });
}
} // namespace

class BrowserTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    std::unique_ptr<db::Database> hostArchive;
    std::unique_ptr<db::Database> localArchive;
    std::unique_ptr<TestRelay> relay;
    std::unique_ptr<RemoteAccessServer> host;
    QString ivanovUid;

private slots:
    void initTestCase()
    {
        hostArchive = std::make_unique<db::Database>();
        QVERIFY(hostArchive->open(tmp.filePath(QStringLiteral("host.sqlite3"))));
        localArchive = std::make_unique<db::Database>();
        QVERIFY(localArchive->open(tmp.filePath(QStringLiteral("local.sqlite3"))));
        fixtures::SeriesPlan a;
        a.patientName = QStringLiteral("Иванов^Иван");
        a.studyDate = QStringLiteral("20240131");
        a.slices = 6;
        a.rows = a.columns = 64;
        fixtures::SeriesPlan b;
        b.patientName = QStringLiteral("Петров^Пётр");
        b.patientId = QStringLiteral("P0002");
        b.modality = QStringLiteral("MR");
        b.slices = 2;
        const auto sa = fixtures::writeSeries(tmp.filePath(QStringLiteral("a")), a);
        const auto sb = fixtures::writeSeries(tmp.filePath(QStringLiteral("b")), b);
        ivanovUid = sa.studyUid;
        for (const QString& f : sa.files + sb.files)
            QVERIFY(hostArchive->importFile(*dicom::DicomFile::readSummary(f)));
        relay = std::make_unique<TestRelay>(RemoteTunnelSocket::relayAuth(kToken));
        QVERIFY(relay->start());
        host = std::make_unique<RemoteAccessServer>(hostArchive.get());
        host->start(QStringLiteral("127.0.0.1"), relay->port(), kToken, relay->fingerprint(), QString());
    }
    void cleanupTestCase()
    {
        host.reset();
        relay.reset();
    }

    void datesAndFilters();
    void connectDownloadOpenAndLose();
};

void BrowserTest::datesAndFilters()
{
    using namespace remotebrowsing;
    QCOMPARE(displayDate(QStringLiteral("20240131")), QStringLiteral("2024-01-31"));
    QCOMPARE(displayDate(QStringLiteral("2024013")), QStringLiteral("2024013"));
    const QDate today(2024, 3, 31);
    const Row ivanov{QStringLiteral("Иванов^Иван"), QStringLiteral("P01"), QStringLiteral("2024-03-30"),
                     QStringLiteral("CT,mr")};
    struct Case {
        const char* name;
        QString text;
        QStringList modalities;
        int period;
        QDate first, second;
        bool passes;
    };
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
    QVERIFY(!isSafeStudyUid(QStringLiteral("../1.2")));
    QVERIFY(!isSafeStudyUid(QStringLiteral("1.2/3")));
    QVERIFY(isSafeStudyUid(QStringLiteral("1.2.840.10008")));
}

void BrowserTest::connectDownloadOpenAndLose()
{
    auto* dialog = new RemoteBrowserDialog(localArchive.get());
    QPointer<RemoteBrowserDialog> guard(dialog);
    dialog->show();
    editWithPlaceholder(dialog, QStringLiteral("адрес VPS, например 203.0.113.10"))->setText(QStringLiteral("127.0.0.1"));
    dialog->findChild<QSpinBox*>()->setValue(relay->port());
    childWith<QLineEdit>(dialog, [](QLineEdit* e) { return e->echoMode() == QLineEdit::Password; })->setText(kToken);
    editWithPlaceholder(dialog, QStringLiteral("AA:BB:CC:..."))->setText(relay->fingerprint());
    QLabel* status = childWith<QLabel>(dialog, [](QLabel* l) { return l->text() == QStringLiteral("Не подключено"); });
    QVERIFY(status);
    button(dialog, QStringLiteral("Подключиться"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Подключено: найдено исследований — 2"), 20000);

    // The token is kept privately, not in the settings file.
    QSettings s;
    QVERIFY(!s.contains(QStringLiteral("remoteBrowserConnection/token")));
    QCOMPARE(s.value(QStringLiteral("remoteBrowserConnection/host")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(remotesecrets::read(QStringLiteral("remote-browser-token")), kToken);
    QCOMPARE(QFileInfo(remotesecrets::path(QStringLiteral("remote-browser-token"))).permissions()
                 & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());

    // The archive tab's table (the PACS tab has one of six columns).
    auto* table = childWith<QTableWidget>(dialog, [](QTableWidget* t) { return t->columnCount() == 5; });
    int row = -1;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0)->text().contains(QStringLiteral("Иванов")))
            row = r;
    QVERIFY(row >= 0);
    QCOMPARE(table->item(row, 2)->text(), QStringLiteral("2024-01-31"));
    table->setCurrentCell(row, 0);
    button(dialog, QStringLiteral("Скачать и открыть"))->click();
    ViewerWindow* viewer = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<ViewerWindow*>(w))
                viewer = v;
        return viewer != nullptr;
    }, 60000));
    QVERIFY(dialog->isHidden());
    QVERIFY(localArchive->studyExists(ivanovUid));
    const QStringList paths = localArchive->instanceFilePathsForStudy(ivanovUid);
    QCOMPARE(paths.size(), 6);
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
        QVERIFY2(p.startsWith(folder + QLatin1Char('/')), qPrintable(p));
        QVERIFY(managedstorage::isUnder(p, roots));
    }
    delete viewer;

    // A lost relay says so and empties the table.
    relay->dropAll();
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("Соединение прервано: ")), 15000);
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(!button(dialog, QStringLiteral("Скачать и открыть"))->isEnabled());
    delete dialog;
    QVERIFY(!guard);
}

QW_TEST_CLASS(BrowserTest)
#include "BrowserTest.moc"
