#include "support/TestMain.h"

#include "shell/AutoCleanup.h"
#include "shell/InterfaceScaleDialog.h"
#include "shell/ManagedStorage.h"
#include "shell/StudyTable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The browser's rules that need no window: date texts, filter periods and rows, managed paths,
// the clean-up choice and the scale preselection.
class TestBrowserLogic : public QObject {
    Q_OBJECT

private slots:
    void dateTimeText_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("full") << "20240115" << "101530.123" << "2024-01-15 10:15:30";
        QTest::newRow("short time adds nothing") << "20240115" << "1015" << "2024-01-15";
        QTest::newRow("four-character date as stored") << "2024" << "" << "2024";
        QTest::newRow("empty") << "" << "101530" << " 10:15:30";
        QTest::newRow("padded, whole seconds") << " 20240229 " << "235959 " << "2024-02-29 23:59:59";
        QTest::newRow("no such day, as stored") << "20230229" << "101530" << "20230229 10:15:30";
        QTest::newRow("month 13, as stored") << "20241301" << "" << "20241301";
        QTest::newRow("dotted date") << "2024.01.15" << "" << "2024-01-15";
        QTest::newRow("hour 24, as stored") << "20240115" << "240000" << "2024-01-15 240000";
        QTest::newRow("six-digit fraction") << "20240115" << "101530.123456" << "2024-01-15 10:15:30";
        QTest::newRow("dot without fraction") << "20240115" << "101530." << "2024-01-15 101530.";
        QTest::newRow("colon form") << "20240115" << "10:15:30" << "2024-01-15 10:15:30";
        QTest::newRow("letters") << "2024011x" << "10153x" << "2024011x 10153x";
    }
    void dateTimeText()
    {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, text);
        QCOMPARE(studytable::dateTimeText(date, time), text);
    }

    void periods_data()
    {
        QTest::addColumn<int>("period");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        const QDate from(2024, 2, 10), to(2024, 2, 20);
        QTest::newRow("any") << int(studytable::AnyDate) << QDate(2024, 3, 31) << QDate() << QDate();
        QTest::newRow("today") << int(studytable::Today) << QDate(2024, 3, 31) << QDate(2024, 3, 31) << QDate(2024, 3, 31);
        QTest::newRow("yesterday") << int(studytable::Yesterday) << QDate(2024, 3, 1) << QDate(2024, 2, 29) << QDate(2024, 2, 29);
        QTest::newRow("ten days") << int(studytable::LastTenDays) << QDate(2024, 3, 5) << QDate(2024, 2, 24) << QDate(2024, 3, 5);
        QTest::newRow("month, leap") << int(studytable::LastMonth) << QDate(2024, 3, 31) << QDate(2024, 2, 29) << QDate(2024, 3, 31);
        QTest::newRow("month, common") << int(studytable::LastMonth) << QDate(2023, 3, 31) << QDate(2023, 2, 28) << QDate(2023, 3, 31);
        QTest::newRow("exact") << int(studytable::ExactDate) << QDate(2024, 3, 31) << from << from;
        QTest::newRow("range") << int(studytable::DateRange) << QDate(2024, 3, 31) << from << to;
    }
    void periods()
    {
        QFETCH(int, period);
        QFETCH(QDate, today);
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        QDate f, l;
        studytable::periodBounds(period, today, QDate(2024, 2, 10), QDate(2024, 2, 20), &f, &l);
        QCOMPARE(f, first);
        QCOMPARE(l, last);
    }

    void rowFilter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("modalities");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("mods");
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("passes");
        const QDate d(2024, 1, 15);
        const QString lock = QStringLiteral("\U0001F512 ");
        QTest::newRow("lower case finds upper case name") << "иванов" << QStringList() << QDate() << QDate() << "ИВАНОВ^ИВАН" << "7" << "CT" << "" << true;
        QTest::newRow("id matches") << "p00" << QStringList() << QDate() << QDate() << "X" << "P0042" << "CT" << "" << true;
        QTest::newRow("placeholder id matches") << "0002" << QStringList() << QDate() << QDate() << "X" << "0002" << "CT" << "" << true;
        QTest::newRow("padlock finds protected") << lock.trimmed() << QStringList() << QDate() << QDate() << lock + "A" << "1" << "CT" << "" << true;
        QTest::newRow("no text match") << "zzz" << QStringList() << QDate() << QDate() << "A" << "1" << "CT" << "" << false;
        QTest::newRow("CT passes CT,SR") << "" << QStringList{"CT"} << QDate() << QDate() << "A" << "1" << "CT,SR" << "" << true;
        QTest::newRow("modality substring") << "" << QStringList{"ct"} << QDate() << QDate() << "A" << "1" << "XCTY" << "" << true;
        QTest::newRow("modality miss") << "" << QStringList{"MR", "US"} << QDate() << QDate() << "A" << "1" << "CT,SR" << "" << false;
        QTest::newRow("date inside") << "" << QStringList() << d << d << "A" << "1" << "CT" << "2024-01-15 10:00:00" << true;
        QTest::newRow("date outside") << "" << QStringList() << d << d << "A" << "1" << "CT" << "2024-01-16" << false;
        QTest::newRow("unparsable date hidden by period") << "" << QStringList() << d << d << "A" << "1" << "CT" << "2024" << false;
        QTest::newRow("date at the range's ends") << "" << QStringList() << d << d.addDays(30) << "A" << "1" << "CT" << "2024-02-14 23:59:59" << true;
        QTest::newRow("day that does not exist") << "" << QStringList() << d << d.addDays(60) << "A" << "1" << "CT" << "2024-02-30" << false;
        QTest::newRow("month 13") << "" << QStringList() << d << d.addDays(600) << "A" << "1" << "CT" << "2024-13-01" << false;
        QTest::newRow("letters in the day") << "" << QStringList() << d << d << "A" << "1" << "CT" << "2024-01-1x" << false;
        QTest::newRow("stored as written, not digits") << "" << QStringList() << d << d << "A" << "1" << "CT" << "15.01.2024" << false;
        QTest::newRow("reversed range hides all") << "" << QStringList() << d.addDays(1) << d << "A" << "1" << "CT" << "2024-01-15" << false;
        QTest::newRow("no period shows undated") << "" << QStringList() << QDate() << QDate() << "A" << "1" << "CT" << "" << true;
    }
    void rowFilter()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, modalities);
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QString, mods);
        QFETCH(QString, date);
        QFETCH(bool, passes);
        studytable::Filter filter{text, modalities, first, last};
        QCOMPARE(studytable::rowPasses(name, id, mods, date, filter), passes);
    }

    // Only whole path segments under a root count, through links and dot segments alike.
    void managedPaths()
    {
        QTemporaryDir tmp;
        const QString data = tmp.filePath(QStringLiteral("data"));
        QDir().mkpath(data + QStringLiteral("/pacs_downloads/s1"));
        QDir().mkpath(data + QStringLiteral("/pacs_downloads_old"));
        QDir().mkpath(tmp.filePath(QStringLiteral("elsewhere")));
        QVERIFY(QFile::link(data, tmp.filePath(QStringLiteral("link"))));
        const QStringList roots = managedstorage::roots(data);
        struct Case {
            QString path;
            bool managed;
        } cases[] = {
            {data + "/pacs_downloads/s1/a.dcm", true},
            {data + "/pacs_downloads", true},
            {data + "/imported_from_zip/x/y.dcm", true}, // root not made yet
            {data + "/minipacs_received/x.dcm", true},
            {data + "/pacs_downloads_old/a.dcm", false},
            {data + "/pacs_downloads1/a.dcm", false},
            {data + "/imported_from_zip_old/a.dcm", false},
            {data + "/pacs_downloads/../elsewhere.dcm", false},
            {data + "//pacs_downloads/./s1/a.dcm", true},
            {tmp.filePath("link") + "/pacs_downloads/s1/a.dcm", true},
            {tmp.filePath("elsewhere/a.dcm"), false},
            {QString(), false},
        };
        for (const Case& c : cases)
            QVERIFY2(managedstorage::isUnder(c.path, roots) == c.managed, qPrintable(c.path));
    }

    void cleanupChoice_data()
    {
        QTest::addColumn<bool>("byAge");
        QTest::addColumn<bool>("bySize");
        QTest::addColumn<qint64>("maxSize");
        QTest::addColumn<QStringList>("chosen");
        // Rows oldest first: empty date, ten years old protected, 91 days, 90 days, recent; 100 bytes each.
        QTest::newRow("off") << false << false << qint64(0) << QStringList();
        QTest::newRow("by age: 91 days goes, 90 stays, protected stays") << true << false << qint64(0) << QStringList{"d91"};
        QTest::newRow("by size: empty date first") << false << true << qint64(350) << QStringList{"undated", "d91"};
        QTest::newRow("by size below protected: all unprotected go") << false << true << qint64(50)
                                                                    << QStringList{"undated", "d91", "d90", "recent"};
        QTest::newRow("both: size counts age choices and skips them") << true << true << qint64(300)
                                                                      << QStringList{"d91", "undated", "d90"};
        QTest::newRow("within limit") << false << true << qint64(500) << QStringList();
    }
    void cleanupChoice()
    {
        QFETCH(bool, byAge);
        QFETCH(bool, bySize);
        QFETCH(qint64, maxSize);
        QFETCH(QStringList, chosen);
        const QDate today(2025, 6, 30);
        const auto row = [](const QString& uid, const QDate& date, bool prot) {
            db::StudyRow r;
            r.studyInstanceUid = uid;
            r.studyDate = date.isValid() ? date.toString(QStringLiteral("yyyyMMdd")) : QString();
            r.isProtected = prot;
            return r;
        };
        const QList<db::StudyRow> rows = {row("undated", QDate(), false), row("old protected", today.addYears(-10), true),
                                          row("d91", today.addDays(-91), false), row("d90", today.addDays(-90), false),
                                          row("recent", today, false)};
        db::cleanup::Settings policy;
        policy.byAgeEnabled = byAge;
        policy.bySizeEnabled = bySize;
        policy.maxAgeDays = 90;
        policy.maxSizeBytes = maxSize;
        QCOMPARE(autocleanup::chooseStudies(rows, policy, today, [](const QString&) { return qint64(100); }), chosen);
    }

    void scalePreselection()
    {
        QCOMPARE(InterfaceScaleDialog::closestIndex(InterfaceScaleDialog::iconPercents(), 0.875), 0); // tie: 75 %
        QCOMPARE(InterfaceScaleDialog::closestIndex(InterfaceScaleDialog::overallPercents(), 1.2), 3);  // 125 %
        QCOMPARE(InterfaceScaleDialog::closestIndex(InterfaceScaleDialog::fontPercents(), 1.0), 1);
    }
};

QW_TEST_CLASS(TestBrowserLogic)
#include "tst_browserlogic.moc"
