// An archive file that fills the disk, that another program holds locked, or that is damaged:
// a plain message, what can be read is read, and nothing already stored is lost.
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "db/Database.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

using testsupport::sqlite;

using dicom::DicomFileSummary;

namespace {

QList<DicomFileSummary> studies(int first, int count)
{
    QList<DicomFileSummary> out;
    for (int i = first; i < first + count; ++i) {
        DicomFileSummary s;
        s.patientId = QStringLiteral("P%1").arg(i);
        s.patientName = QStringLiteral("PATIENT^%1").arg(i);
        s.studyInstanceUid = QStringLiteral("1.2.3.%1").arg(i);
        s.seriesInstanceUid = s.studyInstanceUid + QStringLiteral(".1");
        s.sopInstanceUid = s.seriesInstanceUid + QStringLiteral(".1");
        s.modality = QStringLiteral("CT");
        s.studyDate = QStringLiteral("2024%1").arg(101 + i % 300, 4, 10, QLatin1Char('0'));
        s.studyDescription = QStringLiteral("КТ органов грудной клетки, исследование %1").arg(i);
        s.filePath = QStringLiteral("/data/archive/%1/image.dcm").arg(i);
        out << s;
    }
    return out;
}

QByteArray digest(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

using Write = std::function<bool(db::Database&)>;

const QString kFull = QStringLiteral("Недостаточно места на диске");
const QString kBusy = QStringLiteral("Архив исследований занят другой программой");
const QString kDamaged = QStringLiteral("Файл архива исследований повреждён");

} // namespace

class BadArchiveTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int files = 0;

    QString filled(int count)
    {
        const QString path = tmp.filePath(QStringLiteral("archive%1.sqlite3").arg(++files));
        db::Database archive;
        if (!archive.open(path) || archive.importFiles(studies(0, count)) != count)
            qWarning("fixture archive not written: %s", qPrintable(archive.lastError()));
        return path;
    }

private slots:
    // The disk fills in the middle of an import (the file may not grow): the import fails with
    // the plain reason, as a whole, and the studies stored before stay whole.
    void fullDiskKeepsWhatIsStored()
    {
        const QString path = filled(20);
        db::Database archive;
        QVERIFY(archive.open(path));
        QSqlQuery pragma(QSqlDatabase::database(archive.connectionName()));
        QVERIFY(pragma.exec(QStringLiteral("PRAGMA page_count;")) && pragma.next());
        const int pages = pragma.value(0).toInt();
        QVERIFY(pragma.exec(QStringLiteral("PRAGMA max_page_count = %1;").arg(pages)));

        QList<int> failed;
        QCOMPARE(archive.importFiles(studies(100, 2000), &failed), 0);
        QCOMPARE(failed.size(), 2000);
        QVERIFY2(archive.lastError().startsWith(kFull), qPrintable(archive.lastError()));
        QCOMPARE(sqlite(path, "SELECT COUNT(*) FROM studies;"), QStringLiteral("20"));
        QCOMPARE(sqlite(path, "SELECT COUNT(*) FROM instances;"), QStringLiteral("20"));
        QCOMPARE(sqlite(path, "PRAGMA integrity_check;"), QStringLiteral("ok"));

        // Room again: the same archive takes the import.
        QVERIFY(pragma.exec(QStringLiteral("PRAGMA max_page_count = 1000000;")));
        QCOMPARE(archive.importFiles(studies(100, 2000)), 2000);
        QCOMPARE(archive.allStudies().size(), 2020);
    }

    // Another program holds the file: an exclusive lock keeps everything from us, a writer's
    // reserved lock still lets the list be read. Either way the open says why, and the rows are
    // all there once the lock goes.
    void lockedByAnotherConnection_data()
    {
        QTest::addColumn<QString>("lockStatement");
        QTest::addColumn<int>("readable");
        QTest::newRow("exclusive") << QStringLiteral("BEGIN EXCLUSIVE;") << 0;
        QTest::newRow("writer's reserved lock") << QStringLiteral("BEGIN IMMEDIATE;") << 30;
    }
    void lockedByAnotherConnection()
    {
        QFETCH(QString, lockStatement);
        QFETCH(int, readable);
        const QString path = filled(30);
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            holder.setDatabaseName(path);
            QVERIFY(holder.open());
            QSqlQuery hold(holder);
            QVERIFY(hold.exec(lockStatement));

            db::Database archive;
            archive.setLockWait(50);
            QVERIFY(!archive.open(path));
            QVERIFY2(archive.lastError().startsWith(kBusy), qPrintable(archive.lastError()));

            db::Database reader;
            reader.setLockWait(50);
            QVERIFY(reader.openForReading(path));
            QString error;
            QCOMPARE(reader.allStudies(&error).size(), readable);
            QVERIFY2(readable > 0 ? error.isEmpty() : error.startsWith(kBusy), qPrintable(error));

            QVERIFY(hold.exec(QStringLiteral("ROLLBACK;")));
            hold.finish();
            holder.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        db::Database archive;
        QVERIFY2(archive.open(path), qPrintable(archive.lastError()));
        QCOMPARE(archive.allStudies().size(), 30);
    }

    // Another writer holds the write lock for a moment (an import beside a deletion, two
    // deletions): a write waits for it and then succeeds. A write that read first and asked for
    // the lock later was failed by SQLite at once, without waiting.
    void writersWaitForTheWriteLock_data()
    {
        QTest::addColumn<Write>("write");
        QTest::addColumn<QString>("studiesAfter");
        QTest::addColumn<QString>("instancesAfter");
        QTest::newRow("one study's record") << Write([](db::Database& a) { return a.deleteStudy("1.2.3.1"); })
                                            << "9" << "9";
        QTest::newRow("studies with their files") << Write([](db::Database& a) {
            QStringList files, deleted;
            return a.deleteStudies({"1.2.3.1", "1.2.3.2"}, &files, false, &deleted) && deleted.size() == 2
                && files.size() == 2;
        }) << "8" << "8";
        QTest::newRow("an import") << Write([](db::Database& a) { return a.importFiles(studies(50, 3)) == 3; })
                                   << "13" << "13";
    }
    void writersWaitForTheWriteLock()
    {
        QFETCH(Write, write);
        QFETCH(QString, studiesAfter);
        QFETCH(QString, instancesAfter);
        const QString path = filled(10);
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
            holder.setDatabaseName(path);
            QVERIFY(holder.open());
            QSqlQuery hold(holder);
            // Opened before the lock is taken (open itself waits for it), written once it is held.
            std::atomic_bool opened{false};
            std::atomic_bool go{false};
            bool ok = false;
            QString error;
            QThread* writer = QThread::create([&] {
                db::Database archive;
                archive.setLockWait(20000);
                if (!archive.open(path)) {
                    error = archive.lastError();
                    opened = true;
                    return;
                }
                opened = true;
                while (!go.load())
                    QThread::msleep(1);
                ok = write(archive);
                error = archive.lastError();
            });
            writer->start();
            QTRY_VERIFY(opened.load());
            QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE;")));
            go = true;
            QThread::msleep(150); // the write meets the lock meanwhile
            QVERIFY(hold.exec(QStringLiteral("ROLLBACK;")));
            QVERIFY(writer->wait(20000));
            delete writer;
            QVERIFY2(ok, qPrintable(error));
            hold.finish();
            holder.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        QCOMPARE(sqlite(path, "SELECT COUNT(*) FROM studies;"), studiesAfter);
        QCOMPARE(sqlite(path, "SELECT COUNT(*) FROM instances;"), instancesAfter);
        QCOMPARE(sqlite(path, "PRAGMA integrity_check;"), QStringLiteral("ok"));
    }

    // A page of the study table overwritten from its middle on: the list keeps the rows read
    // before the damage and says the file is damaged; opening and reading write nothing to it.
    void damagedPageIsReadUpToTheDamage()
    {
        const QString path = filled(600);
        const int pageSize = sqlite(path, "PRAGMA page_size;").toInt();
        const QStringList leaves = sqlite(path, "SELECT pageno FROM dbstat WHERE name = 'studies' AND "
                                                "pagetype = 'leaf' ORDER BY pageno;")
                                       .split(QLatin1Char('\n'));
        QVERIFY2(leaves.size() > 4, qPrintable(leaves.join(QLatin1Char(','))));
        const qint64 page = leaves.at(leaves.size() / 2).toLongLong();
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek((page - 1) * pageSize + pageSize / 2));
            QCOMPARE(f.write(QByteArray(pageSize / 2, '\xff')), qint64(pageSize / 2));
        }
        const QByteArray damaged = digest(path);

        db::Database reader;
        QVERIFY(reader.openForReading(path));
        QString error;
        const QList<db::StudyRow> rows = reader.allStudies(&error);
        QVERIFY2(error.startsWith(kDamaged), qPrintable(error));
        QVERIFY2(rows.size() < 600, qPrintable(QString::number(rows.size())));

        db::Database archive;
        archive.open(path); // may refuse the file; it must leave it as it is either way
        QString listError;
        archive.allStudies(&listError);
        QCOMPARE(digest(path), damaged);
    }
};

QW_TEST_CLASS(BadArchiveTest)
#include "tst_bad_archive.moc"
