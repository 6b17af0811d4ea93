/*
 * Drives a real main window through imports, drops, deletions and start-up clean-up, and checks
 * what the user would see together with what the archive and the disk hold. Fixtures write DICOM
 * files, a window is built over a freshly reset data folder, and work is started through its
 * controllers. Results come back through the event loop, so a test has to let it turn before
 * reading the status line, the study list or the files. Message boxes are answered by a polling
 * helper, and a second SQLite connection takes the part of a competing writer.
 */
#include "BrowserRig.h"

#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "shell/ImportController.h"
#include "services/jobs.h"
#include "shell/AutoCleanup.h"
#include "shell/MainWindow.h"
#include "shell/ImportActions.h"
#include "shell/StartupCleanup.h"
#include "shell/StudyActions.h"
#include "shell/ViewerLauncher.h"

#include "db/Settings.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <QApplication>
#include <QDirIterator>
#include <QFileDialog>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <QProcess>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <QDragEnterEvent>
#include <QPushButton>
#include <QProgressBar>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {
// Message boxes opened while fn runs, as "title|text"; each answered with Yes or Ok.
QStringList boxesDuring(const std::function<void()>& fn, int settleMs = 100)
{
    // Works by polling, so it catches a box that blocks inside fn as well as one that is merely
    // opened: a blocking box runs its own event loop, in which the timer still fires. A check that
    // fails inside fn returns from fn only; the caller goes on with the boxes seen so far.
    QStringList seen;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&seen] {
        // Only the active modal widget is looked at, so stacked boxes are answered from the top
        // down, one per tick. Modal widgets that are not message boxes, such as a file dialog, are
        // left alone.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen << box->windowTitle() + QLatin1Char('|') + box->text();
            // A box without a Yes button gets its first button pressed. For a plain message that
            // is the single Ok; for a question with Yes it means this helper always agrees, so a
            // test of No has to answer the box some other way.
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            (yes ? yes : box->buttons().value(0))->click();
        }
    });
    timer.start();
    fn();
    // Boxes that open without blocking, or that are posted when background work ends, appear after
    // fn has returned. Without this wait they would be missed here and stay open into the checks
    // that follow.
    QTest::qWait(settleMs);
    return seen;
}

// Returns full paths in sorted order, because the directory iterator promises no order and callers
// compare the list with other sorted lists. A folder that does not exist gives an empty list,
// which the tests use to mean that nothing was copied.
QStringList filesUnder(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

QString status(MainWindow& w)
{
    return w.statusLabel()->text();
}

// Another connection to the archive file, as another program or thread of ours would hold it.
class OtherConnection {
public:
    explicit OtherConnection(const QString& path)
    {
        // The handle is local to the constructor and is gone when it returns. That matters for the
        // destructor: Qt wants no live QSqlDatabase or QSqlQuery left when a connection is
        // removed. The connection belongs to the thread that creates it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.open();
    }
    ~OtherConnection() { QSqlDatabase::removeDatabase(name); }
    bool exec(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(name));
        return q.exec(sql);
    }

private:
    // The name is fixed, so only one object of this class can exist at a time: adding a second
    // connection under the same name would replace the first and drop the lock it holds.
    const QString name = QStringLiteral("other");
};

QString archivePath()
{
    return browserrig::dataFolder() + QStringLiteral("/index.sqlite3");
}
} // namespace

// The temporary folder is a member and lives as long as the test object, so the tests share it.
// Each one therefore uses its own subfolder or file names, while the settings and the data folder
// start afresh for each run.
class TestBrowserImport : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void init()
    {
        // Qt Test calls this before each test function, and before each data row of a data-driven
        // one. Saved settings and archive rows of an earlier run would otherwise change the exact
        // counts compared below.
        testsupport::clearSettings();
        browserrig::resetDataFolder();
    }

    // A folder of two series and one file that is not DICOM: exact texts and counts, files left
    // where they lie; a second folder import while the first runs gets the box.
    void folderImport()
    {
        // Three CT slices and two MR slices make the 5 added files, and notes.txt is the 1
        // skipped. That gives 6 files in the folder, the number checked at the end to show that
        // the import neither moved nor removed anything.
        const QString dir = tmp.filePath(QStringLiteral("folder"));
        fixtures::writeSeries(dir + "/s1", browserrig::plan("A^B", "P1", "20240101", "CT", 3));
        fixtures::writeSeries(dir + "/s2", browserrig::plan("C^D", "P2", "20240102", "MR", 2));
        QFile junk(dir + "/notes.txt");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not dicom");
        junk.close();

        MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        QStringList boxes = boxesDuring([&] {
            w.imports()->startImport(dir);
            // The window is never shown here, so isVisible() would be false whatever the
            // indicator's state. isVisibleTo() asks whether it would show if the window did.
            QVERIFY(w.busyIndicator()->isVisibleTo(&w));
            QCOMPARE(status(w), QStringLiteral("Сканирование: %1").arg(dir));
            w.imports()->startImport(dir); // still running: nothing has reached the GUI thread yet
        });
        QCOMPARE(boxes, QStringList{QStringLiteral("Импорт уже выполняется|Дождитесь завершения текущего импорта.")});
        QTRY_COMPARE(status(w), QStringLiteral("Импорт завершён: добавлено 5, уже в архиве 0, заменено 0, пропущено 1"));
        QVERIFY(!w.busyIndicator()->isVisibleTo(&w));
        QCOMPARE(browserrig::listedStudies(w), 2);
        // A folder import records the files where they are; only archive imports fill this managed
        // folder.
        QVERIFY(filesUnder(browserrig::dataFolder() + "/imported_from_zip").isEmpty());
        QCOMPARE(filesUnder(dir).size(), 6);
    }

    // The choosers are opened, not waited for (the PACS workspace's Open menu opens them from a
    // timer); the folder chosen still starts the import.
    void choosersOpenWithoutWaiting()
    {
        const QString dir = tmp.filePath(QStringLiteral("chosen"));
        fixtures::writeSeries(dir, browserrig::plan("CHOSEN^ONE", "PC", "20240105", "CT", 2));
        MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        w.show();
        const struct {
            void (MainWindow::*choose)();
            QString title;
        } cases[] = {{&MainWindow::onImportZipClicked, QStringLiteral("Выберите архив с DICOM-исследованием")},
                     {&MainWindow::onImportFolderClicked, QStringLiteral("Выберите папку с DICOM-исследованиями")}};
        for (const auto& c : cases) {
            // The guard is the context object of the timer, so leaving the loop body cancels the
            // pending shot. Without it, a timer from the first chooser could close an unrelated
            // dialog ten seconds later.
            QObject guard; // a chooser that waits would hold the test here: it is closed instead
            QTimer::singleShot(10000, &guard, [] {
                if (QWidget* modal = QApplication::activeModalWidget())
                    modal->close();
            });
            (w.*c.choose)();
            // The dialog must still be open after the call returns. A chooser that waited would
            // have been closed by then, leaving no modal widget, and the check fails with the
            // expected title as its message.
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY2(dialog, qPrintable(c.title));
            QCOMPARE(dialog->windowTitle(), c.title);
            // The archive chooser is only dismissed, so no archive import starts and the final
            // status text can come only from the folder chosen in the second round.
            if (c.choose == &MainWindow::onImportZipClicked) {
                dialog->reject();
                continue;
            }
            dialog->setDirectory(dir);
            testsupport::chooseFile(dialog, dir);
            // Queued, so that the dialog is accepted from the event loop, as a click would do it,
            // and not from inside this loop body. The QTRY_COMPARE after the loop turns the event
            // loop that delivers it.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
        QTRY_COMPARE(status(w), QStringLiteral("Импорт завершён: добавлено 2, уже в архиве 0, заменено 0, пропущено 0"));
        QCOMPARE(browserrig::listedStudies(w), 1);
    }

    // Drops: two folders start one import and the box once; a folder and an archive start both;
    // anything else is refused at the door.
    void drops()
    {
        const QString a = tmp.filePath("dropA"), b = tmp.filePath("dropB");
        fixtures::writeSeries(a, browserrig::plan("DROP^A", "PA", "20240103", "CT", 1));
        // Series B is kept by name because the archive below is made from the same folder: the
        // same slice then arrives both as a loose file and as an archive entry.
        const fixtures::WrittenSeries seriesB = fixtures::writeSeries(b, browserrig::plan("DROP^B", "PB", "20240104", "CT", 1));
        const QString rar = tmp.filePath("study.rar");
        QFile(rar).open(QIODevice::WriteOnly);
        // The upper-case suffix checks that the suffix test ignores case when the drag is judged.
        const QString zip = tmp.filePath("drop.ZIP");
        QProcess p;
        p.setWorkingDirectory(b);
        p.start("zip", {"-qr", zip, "."});
        QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);

        MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        const auto mime = [](const QStringList& paths) {
            auto* m = new QMimeData;
            QList<QUrl> urls;
            for (const QString& path : paths)
                urls << QUrl::fromLocalFile(path);
            // A web address ending in .zip rides along with each drop. It must not count as an
            // archive: the drag that holds only the .rar and this address has to be refused.
            urls << QUrl(QStringLiteral("https://example.invalid/x.zip"));
            m->setUrls(urls);
            return m;
        };
        // Drag and drop events only point at their mime data and do not own it. Each object is
        // declared before its event, so it is destroyed after it.
        std::unique_ptr<QMimeData> refused(mime({rar}));
        QDragEnterEvent enterRefused(QPoint(5, 5), Qt::CopyAction, refused.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enterRefused);
        QVERIFY(!enterRefused.isAccepted());
        // One usable path is enough: the .rar beside the archive does not spoil the drag.
        std::unique_ptr<QMimeData> upper(mime({rar, zip}));
        QDragEnterEvent enterZip(QPoint(5, 5), Qt::CopyAction, upper.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enterZip);
        QVERIFY(enterZip.isAccepted());

        std::unique_ptr<QMimeData> folders(mime({a, b}));
        QDropEvent dropFolders(QPointF(5, 5), Qt::CopyAction, folders.get(), Qt::LeftButton, Qt::NoModifier);
        // The first folder starts the import and the second finds it running, which is the one
        // expected box.
        const QStringList boxes = boxesDuring([&] { QApplication::sendEvent(&w, &dropFolders); });
        QCOMPARE(boxes, QStringList{QStringLiteral("Импорт уже выполняется|Дождитесь завершения текущего импорта.")});
        // The next drop brings a folder again, so the running import has to end first; otherwise
        // that folder would be turned away with the same box.
        QTRY_VERIFY(!w.importController()->folderImportRunning());

        std::unique_ptr<QMimeData> both(mime({b, zip}));
        QDragEnterEvent enterBoth(QPoint(5, 5), Qt::CopyAction, both.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enterBoth); // a drop goes to the widget that accepted the drag
        QDropEvent dropBoth(QPointF(5, 5), Qt::CopyAction, both.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &dropBoth);
        // Folder and archive imports have separate running states and do not shut each other out.
        // Both are checked straight after the drop, before the event loop can deliver an end.
        QVERIFY2(w.importController()->folderImportRunning() && w.importController()->zipImportRunning(), qPrintable(w.statusLabel()->text()));
        QTRY_VERIFY(!w.importController()->folderImportRunning() && !w.importController()->zipImportRunning());
        // Study A was only in the first drop, study B in both. The count of 2 therefore also shows
        // that the first drop imported A: had it taken B instead, A would never have been stored
        // and the count would be 1.
        QCOMPARE(browserrig::listedStudies(w), 2);
        // The folder's slice and the archive's copy of it are one instance, whichever import
        // stored it first: one file of it is kept, and no unused copy stays behind.
        const QList<db::InstanceRow> rowsB = w.archive()->instancesForSeries(seriesB.seriesUid);
        QCOMPARE(rowsB.size(), 1);
        const QStringList zipCopies = filesUnder(browserrig::dataFolder() + "/imported_from_zip");
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link, so that one file has two spellings. The slash added to the folder name
        // keeps a sibling whose name merely starts the same from matching.
        const QString kept = QFileInfo(rowsB.first().filePath).canonicalFilePath();
        if (kept.startsWith(QFileInfo(b).canonicalFilePath() + QLatin1Char('/')))
            QCOMPARE(zipCopies.size(), 0);
        else
            QCOMPARE(zipCopies.size() == 1 ? QFileInfo(zipCopies.first()).canonicalFilePath() : QString(), kept);
    }

    void archiveImports_data()
    {
        // Each row runs archiveImports() once. The tool is the program to start and also becomes
        // part of the file names, which keeps the rows apart in the shared temporary folder.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("zip") << "zip" << "zip";
        QTest::newRow("7z, upper-case suffix") << "7z" << "7Z";
    }
    // ZIP and 7-Zip: copies under the managed folder, the archive rows point at them; a second
    // import of the same archive adds no copy.
    void archiveImports()
    {
        QFETCH(QString, tool);
        QFETCH(QString, suffix);
        const QString src = tmp.filePath("zsrc-" + tool);
        fixtures::writeSeries(src + "/s", browserrig::plan("Z^Z", "PZ", "20240105", "CT", 3));
        const QString archive = tmp.filePath("study-" + tool + "." + suffix);
        bool ok = false;
        // The tool runs inside the source folder and is given the relative name s, so the entries
        // are stored as s/... and not under an absolute path. For 7z the format is named outright
        // and does not depend on the suffix.
        const QStringList args = tool == "zip" ? QStringList{"-qr", archive, "s"} : QStringList{"a", "-t7z", archive, "s"};
        QProcess p;
        p.setWorkingDirectory(src);
        p.start(tool, args);
        // A tool that is not installed also ends here: the process never starts, waitForFinished()
        // returns false and the test fails.
        ok = p.waitForFinished(60000) && p.exitCode() == 0;
        QVERIFY2(ok, qPrintable(p.readAllStandardError()));

        MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        for (int round = 0; round < 2; ++round) {
            w.imports()->startZipImport(archive);
            // In the second round the label still holds the end text of the first, which is the
            // very text awaited next. Checking the starting text first proves that the new import
            // has replaced it.
            QCOMPARE(status(w), QStringLiteral("Распаковка и импорт архива: %1").arg(archive));
            // The second round reports 3 added as well: the archive import counts the slices it
            // handled, and the copies and rows compared after the loop show that nothing was
            // doubled.
            QTRY_COMPARE(status(w), QStringLiteral("Импорт из архива завершён: добавлено 3, пропущено 0"));
            // The end text alone does not show that the running state has been cleared, and the
            // next round must not start before it is.
            QTRY_VERIFY(!w.importController()->zipImportRunning());
        }
        const QStringList copies = filesUnder(browserrig::dataFolder() + "/imported_from_zip");
        QCOMPARE(copies.size(), 3);
        QCOMPARE(browserrig::listedStudies(w), 1);
        const QString uid = browserrig::listedUid(w, 0);
        QStringList stored = w.archive()->instanceFilePathsForStudy(uid);
        stored.sort();
        // Equal sorted lists mean that each row points at a managed copy, no copy is without a
        // row, and no path is listed twice.
        QCOMPARE(stored, copies);
    }

    // Bad input: nothing DICOM, a missing folder, a broken archive.
    void badImports()
    {
        MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        const QString empty = tmp.filePath("no-dicom");
        QDir().mkpath(empty);
        QFile(empty + "/a.txt").open(QIODevice::WriteOnly);
        // The wait is inside the lambda so that the box timer watches the whole import, not just
        // the call that starts it. A folder without DICOM is no error: one file skipped, no box.
        QStringList boxes = boxesDuring([&] { w.imports()->startImport(empty); QTRY_VERIFY(!w.importController()->folderImportRunning()); });
        QVERIFY(boxes.isEmpty());
        QCOMPARE(status(w), QStringLiteral("Импорт завершён: добавлено 0, уже в архиве 0, заменено 0, пропущено 1"));

        const QString missing = tmp.filePath("missing");
        boxes = boxesDuring([&] { w.imports()->startImport(missing); QTRY_VERIFY(!w.importController()->folderImportRunning()); });
        // A missing folder is reported by one box that names the path, and the import still ends
        // with its usual summary, all zeros, so the status line is not left at the scanning text.
        QCOMPARE(boxes, QStringList{QStringLiteral("Ошибка импорта|Путь не существует или не является папкой: %1").arg(missing)});
        QCOMPARE(status(w), QStringLiteral("Импорт завершён: добавлено 0, уже в архиве 0, заменено 0, пропущено 0"));

        const QString broken = tmp.filePath("broken.zip");
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The first four bytes are the signature of a ZIP entry, so the file looks like an archive
        // at its start and fails only when it is really read.
        f.write(QByteArray("PK\x03\x04 this is not really a zip archive"));
        f.close();
        boxes = boxesDuring([&] { w.imports()->startZipImport(broken); QTRY_VERIFY(!w.importController()->zipImportRunning()); });
        QCOMPARE(boxes.size(), 1);
        // The title and the separator take 22 characters, so a length above 25 demands at least 4
        // characters of explanation without tying the test to the wording of the unpacking tool.
        QVERIFY2(boxes.first().startsWith(QStringLiteral("Ошибка импорта архива|")) && boxes.first().size() > 25, qPrintable(boxes.first()));
        QCOMPARE(status(w), QStringLiteral("Импорт из архива завершён: добавлено 0, пропущено 0"));
        QCOMPARE(browserrig::listedStudies(w), 0);
    }

    // A summary the archive refuses is not counted as added; the end says how many were not stored.
    void refusedSummariesAreNotCounted()
    {
        const QString dir = tmp.filePath("refused");
        fixtures::writeSeries(dir, browserrig::plan("R^R", "PR", "20240107", "CT", 3));
        fixtures::SeriesPlan bad = browserrig::plan("R^R", "PR", "20240107", "CT", 1);
        // Only the header claims 90000 frames. The file is still DICOM that can be read, so it
        // gets past the walk and is refused when its summary is to be stored.
        bad.customize = [](DcmDataset& ds, int) { ds.putAndInsertString(DCM_NumberOfFrames, "90000"); };
        fixtures::writeSingle(dir + "/lying-frames.dcm", bad);

        MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        const QStringList boxes = boxesDuring([&] { w.imports()->startImport(dir); QTRY_VERIFY(!w.importController()->folderImportRunning()); });
        // Four files were found: the three sound slices are added and the refused one moves to the
        // skipped count, so the numbers still add up to 4.
        QCOMPARE(status(w), QStringLiteral("Импорт завершён: добавлено 3, уже в архиве 0, заменено 0, пропущено 1"));
        QCOMPARE(boxes.size(), 1);
        // The box gives the number of files, then the reason, then the path at the end. The text
        // between reason and path is left free.
        QVERIFY2(boxes.first().startsWith(QStringLiteral("Ошибка импорта|Не импортированы файлы: 1\nЧисло кадров в файле (90000)"))
                     && boxes.first().endsWith(dir + QStringLiteral("/lying-frames.dcm")),
                 qPrintable(boxes.first()));
    }

    // A damaged copy of a stored slice is refused by name, an identical copy is counted as already
    // stored, and a second import of the same folder adds nothing.
    void copiesOfStoredSlicesAreCountedHonestly()
    {
        const QString dir = tmp.filePath("copies");
        const fixtures::WrittenSeries good = fixtures::writeSeries(dir + "/good", browserrig::plan("K^K", "PK", "20240109", "CT", 2));
        QVERIFY(QFile::copy(good.files[0], dir + "/copy.dcm"));
        QVERIFY(QFile::copy(good.files[1], dir + "/cut.dcm"));
        // Cutting 100 bytes off the end leaves the header whole, so the identifiers are still
        // those of the second good slice. The cut file must neither replace that slice nor count
        // as a copy of it.
        QVERIFY(QFile::resize(dir + "/cut.dcm", QFileInfo(good.files[1]).size() - 100)); // inside the pixels
        QFile(dir + "/empty.dcm").open(QIODevice::WriteOnly);

        MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        // Five files are walked each time. First round: 2 added, 1 identical copy, 2 refused.
        // Second round: both good slices and the copy are already stored, which makes 3, and the
        // same 2 are refused. It does not matter which of two identical files is met first.
        for (const QString& expected : {QStringLiteral("добавлено 2, уже в архиве 1, заменено 0, пропущено 2"),
                                        QStringLiteral("добавлено 0, уже в архиве 3, заменено 0, пропущено 2")}) {
            const QStringList boxes = boxesDuring([&] { w.imports()->startImport(dir); QTRY_VERIFY(!w.importController()->folderImportRunning()); });
            QCOMPARE(status(w), QStringLiteral("Импорт завершён: ") + expected);
            QCOMPARE(boxes.size(), 1);
            const QStringList lines = boxes.first().split(QLatin1Char('\n'));
            QCOMPARE(lines.value(0), QStringLiteral("Ошибка импорта|Не импортированы файлы: 2"));
            // The two refusals are expected in a fixed order, the cut file before the empty one.
            // The first is compared only by its beginning because more detail may follow.
            QVERIFY2(lines.value(1).startsWith(dir + "/cut.dcm: файл обрезан"), qPrintable(lines.value(1)));
            QCOMPARE(lines.value(2), dir + "/empty.dcm: пустой файл");
            // Two paths for the study, in both rounds: the identical copy gets no row of its own.
            QCOMPARE(w.archive()->instanceFilePathsForStudy(good.studyUid).size(), 2);
        }
        QCOMPARE(filesUnder(dir).size(), 5); // the user's files are never deleted
    }

    // Stopping a large walk ends it early; what was found is still stored.
    void stopEndsALargeImportEarly()
    {
        const QString dir = tmp.filePath("large");
        fixtures::SeriesPlan p = browserrig::plan("L^L", "PL", "20240108", "CT", 400);
        fixtures::writeSeries(dir, p);
        MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        w.imports()->startImport(dir);
        // Called before the event loop turns, so the walk has had almost no time for its 400
        // files. The running state must be down as soon as the call returns; the end text follows
        // through the event loop.
        w.importController()->stopAll();
        QVERIFY(!w.importController()->folderImportRunning());
        QTRY_VERIFY(status(w).startsWith(QStringLiteral("Импорт завершён")));
        // The stop may come before the first file is found. Then no study is listed, and asking
        // for the UID of row 0 would have nothing to return, so 0 is taken instead.
        const int stored = browserrig::listedStudies(w) ? w.archive()->instanceFilePathsForStudy(
                                                            browserrig::listedUid(w, 0)).size()
                                                      : 0;
        QVERIFY2(stored < 400, qPrintable(QString::number(stored)));
        // The exact number depends on timing, so the test requires agreement: whatever was stored
        // is what the status reports, with nothing counted as skipped.
        QCOMPARE(status(w), QStringLiteral("Импорт завершён: добавлено %1, уже в архиве 0, заменено 0, пропущено 0").arg(stored));
    }

    // A walk stuck in the file system (a share that stopped answering) does not hold the end of
    // the program: the stop gives up after its bound and leaves the thread to itself, and the
    // window goes while the walk still hangs.
    void stuckWalkIsLeftBehind()
    {
        const QString dir = tmp.filePath("stuck");
        fixtures::writeSeries(dir, browserrig::plan("S^S", "PS", "20240109", "CT", 2));
        // Both flags are declared outside the window's block because the walking thread reads them
        // after the window is gone. They must outlive that thread, which the wait at the end
        // ensures.
        std::atomic_bool entered{false};
        std::atomic_bool release{false};
        {
            MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
            w.importController()->setStopWaitMs(300);
            w.importController()->setFolderWalkPrelude([&entered, &release] {
                entered = true;
                // The hang is bounded at 3000 steps of 10 ms, about 30 seconds, so a failed test
                // cannot leave the thread sleeping for good.
                for (int i = 0; i < 3000 && !release.load(); ++i)
                    QThread::msleep(10);
            });
            w.imports()->startImport(dir);
            // The walk must be inside the hang before the stop is called; stopped earlier, it
            // could end in the ordinary way and no thread would be left behind.
            QTRY_VERIFY(entered.load());
            QElapsedTimer clock;
            clock.start();
            w.importController()->stopAll();
            // The stop waits 300 ms by the setting above. The limit of 5 seconds leaves room for a
            // slow machine, yet is far below the 30 seconds of the hang, so a stop that waited for
            // the walk would fail.
            QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(w.importController()->abandonedThreadCount(), 1);
            QVERIFY(!w.importController()->folderImportRunning());
        }
        release = true; // it ends later, reaching nobody
        QVERIFY(jobs::waitForAll(10000));
    }

    // Complete deletion removes exactly the managed files (and the folders it empties); files
    // outside the roots and in sibling folders stay. Record-only deletion keeps every file.
    void deletion()
    {
        const QString data = browserrig::dataFolder();
        fixtures::SeriesPlan p = browserrig::plan("DEL^ONE", "PD", "20240110", "CT", 2);
        // One study UID is set for the four series that follow, so a single study has files in two
        // managed roots, in a look-alike folder and outside the data folder.
        p.studyUid = fixtures::newUid();
        const auto managed = fixtures::writeSeries(data + "/pacs_downloads/series1", p);
        const auto received = fixtures::writeSeries(data + "/minipacs_received/s", p);
        p.seriesUid.clear();
        // The folder name begins with the name of a managed root. A test by plain text prefix
        // would take these files for managed ones and delete them.
        const auto sibling = fixtures::writeSeries(data + "/pacs_downloads_old/series2", p);
        const auto outside = fixtures::writeSeries(tmp.filePath("outside"), p);
        fixtures::SeriesPlan other = browserrig::plan("KEEP^RECORD", "PK", "20240111", "CT", 1);
        const auto kept = fixtures::writeSeries(data + "/pacs_downloads/series3", other);

        MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        QVERIFY(browserrig::store(w.archive(), managed.files + received.files + sibling.files + outside.files + kept.files));
        w.refreshStudyList();
        QCOMPARE(browserrig::listedStudies(w), 2);
        // The order of the two rows is not assumed; the patient name, shown with a space in place
        // of the caret, tells which one to select.
        const int delRow = browserrig::cellText(w.studyList()->table(), 0, 0) == "DEL ONE" ? 0 : 1;
        // The study is selected first so that the test can later see the selection and the series
        // table being emptied when the study goes.
        w.onStudySelected(delRow, 0);
        QCOMPARE(w.studyList()->currentStudyUid(), p.studyUid);
        QVERIFY(w.studyList()->seriesTable()->rowCount() > 0);

        QStringList boxes = boxesDuring([&] { w.studyActions()->deleteStudiesCompletely({p.studyUid}); });
        QCOMPARE(boxes, QStringList{QStringLiteral("Удалить полностью|Удалить исследование полностью (запись + файлы в управляемом хранилище)?")});
        // The record goes off the GUI thread, then the files.
        QTRY_VERIFY(!w.studyActions()->completeDeletionRunning());
        QVERIFY(!w.archive()->studyExists(p.studyUid));
        for (const QString& f : managed.files + received.files)
            QTRY_VERIFY2(!QFile::exists(f), qPrintable(f));
        QTRY_VERIFY(!QDir(data + "/pacs_downloads/series1").exists());
        // The series folders go once they are empty, but the managed roots stay, even
        // minipacs_received, which has nothing left in it.
        QVERIFY(QDir(data + "/pacs_downloads").exists());
        QVERIFY(QDir(data + "/minipacs_received").exists());
        for (const QString& f : sibling.files + outside.files + kept.files)
            QVERIFY2(QFile::exists(f), qPrintable(f));
        QVERIFY(!w.archive()->studyExists(p.studyUid));
        QCOMPARE(browserrig::listedStudies(w), 1);
        QVERIFY(w.studyList()->currentStudyUid().isEmpty());
        QCOMPARE(w.studyList()->seriesTable()->rowCount(), 0);

        // Record only, answered No and then Yes.
        const QString keptUid = browserrig::listedUid(w, 0);
        // Armed before the call, since the question may block inside it. boxesDuring() cannot be
        // used here because it would answer Yes.
        testsupport::whenModal([](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::No)->click(); });
        w.studyActions()->deleteStudiesRecordOnly({keptUid});
        QVERIFY(w.archive()->studyExists(keptUid));
        boxes = boxesDuring([&] { w.studyActions()->deleteStudiesRecordOnly({keptUid}); });
        QVERIFY(boxes.first().startsWith(QStringLiteral("Удалить запись|Удалить исследование из списка?")));
        QVERIFY(!w.archive()->studyExists(keptUid));
        // This file lies in a managed root, so it is the kind of deletion, not the place, that
        // spares it.
        QVERIFY(QFile::exists(kept.files.first()));
        QCOMPARE(browserrig::listedStudies(w), 0);

        // A UID no longer in the archive: the warning, nothing else lost.
        boxes = boxesDuring([&] { w.studyActions()->deleteStudyRecordOnly(QStringLiteral("1.2.3.4.gone")); });
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes.first().startsWith(QStringLiteral("Ошибка|Не удалось удалить исследование:\n")));
    }

    // Complete deletions wait for another writer: while it holds the archive the studies stay
    // listed and a second request for a study on its way out adds nothing; once it lets go, both
    // deletions and an import started beside them end committed, without a message.
    void completeDeletionBesideOtherWrites()
    {
        const QString data = browserrig::dataFolder();
        const auto a = fixtures::writeSeries(data + "/pacs_downloads/a", browserrig::plan("DEL^A", "PA", "20240110", "CT", 3));
        const auto b = fixtures::writeSeries(data + "/pacs_downloads/b", browserrig::plan("DEL^B", "PB", "20240111", "MR", 2));
        const auto c = fixtures::writeSeries(data + "/pacs_downloads/c", browserrig::plan("KEEP^C", "PC", "20240112"));
        const QString later = tmp.filePath("beside");
        const auto d = fixtures::writeSeries(later, browserrig::plan("NEW^D", "PD", "20240113"));
        MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        QVERIFY(browserrig::store(w.archive(), a.files + b.files + c.files));
        w.refreshStudyList();
        QCOMPARE(browserrig::listedStudies(w), 3);

        OtherConnection other(archivePath());
        // Takes SQLite's write lock at once. Other connections can still read the archive, so the
        // list keeps working, but a deletion has to wait.
        QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE;")));
        const QStringList boxes = boxesDuring([&] {
            w.studyActions()->deleteStudiesCompletely({a.studyUid});
            // Study A is already on its way out, so the request is turned down with false and
            // without a box.
            QVERIFY(!w.studyActions()->deleteStudyCompletely(a.studyUid));
            // The question speaks of both selected studies, hence the 2 in the text expected
            // below, though only B is new work.
            w.studyActions()->deleteStudiesCompletely({a.studyUid, b.studyUid});
            // Gives the background deletion time to run into the lock. The checks after it show
            // the order that is kept: while the record is not deleted, the rows stay in the list
            // and the files on disk.
            QTest::qWait(200);
            QVERIFY(w.studyActions()->completeDeletionRunning());
            QVERIFY(w.studyList()->model()->rowOf(a.studyUid) >= 0);
            QVERIFY(w.studyList()->model()->rowOf(b.studyUid) >= 0);
            QVERIFY(QFile::exists(a.files.first()));
            QVERIFY(other.exec(QStringLiteral("ROLLBACK;")));
            // Folder imports write their batches from this thread: started only once the lock
            // held on this thread is gone.
            w.imports()->startImport(later);
            QTRY_VERIFY(!w.studyActions()->completeDeletionRunning());
            QTRY_VERIFY2(status(w).startsWith(QStringLiteral("Импорт завершён: добавлено 2,")), qPrintable(status(w)));
        });
        QCOMPARE(boxes, (QStringList{QStringLiteral("Удалить полностью|Удалить исследование полностью (запись + файлы в "
                                                    "управляемом хранилище)?"),
                                     QStringLiteral("Удалить полностью|Удалить полностью 2 исследований (запись + файлы в "
                                                    "управляемом хранилище)?")}));
        // Checked before the list is refreshed by hand, so the rows must have been taken out by
        // the deletion itself.
        QCOMPARE(w.studyList()->model()->rowOf(a.studyUid), -1);
        QCOMPARE(w.studyList()->model()->rowOf(b.studyUid), -1);
        for (const QString& f : a.files + b.files)
            QTRY_VERIFY2(!QFile::exists(f), qPrintable(f));
        QVERIFY(QFile::exists(c.files.first()));
        // Three studies were stored, two deleted and one imported, which leaves C and D. The count
        // is read from the database file, not from the window.
        QCOMPARE(testsupport::sqlite(archivePath(), "SELECT COUNT(*) FROM studies;"), QStringLiteral("2"));
        w.refreshStudyList();
        QCOMPARE(browserrig::listedStudies(w), 2);
    }

    // The archive refuses the deletion: the warning with the archive's reason, the study stays
    // listed and stored whole, and no file is touched.
    void completeDeletionRefused()
    {
        const QString data = browserrig::dataFolder();
        const auto a = fixtures::writeSeries(data + "/pacs_downloads/a", browserrig::plan("KEPT^A", "PA", "20240110", "CT", 3));
        MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        QVERIFY(browserrig::store(w.archive(), a.files));
        w.refreshStudyList();
        QCOMPARE(browserrig::listedStudies(w), 1);
        {
            OtherConnection other(archivePath());
            // A trigger is part of the database schema, so it stays in force after this connection
            // closes. ABORT makes the DELETE on studies fail with the given text, which is looked
            // for in the warning.
            QVERIFY(other.exec(QStringLiteral("CREATE TRIGGER kept BEFORE DELETE ON studies "
                                              "BEGIN SELECT RAISE(ABORT, 'studies are kept here'); END;")));
        }
        const QStringList boxes = boxesDuring([&] {
            w.studyActions()->deleteStudiesCompletely({a.studyUid});
            // The warning may open only after the running state has dropped, so this call allows
            // 300 ms instead of the usual 100 for it to appear and be answered.
            QTRY_VERIFY(!w.studyActions()->completeDeletionRunning());
        }, 300);
        QCOMPARE(boxes.size(), 2);
        // The 0 shows the order of work: the record is tried first, and when that fails no file
        // has been removed.
        QVERIFY2(boxes.last().startsWith(QStringLiteral("Ошибка|Файлы удалены (0), но не удалось удалить запись в базе:\n")),
                 qPrintable(boxes.last()));
        QVERIFY2(boxes.last().contains(QStringLiteral("studies are kept here")), qPrintable(boxes.last()));
        QVERIFY(w.studyList()->model()->rowOf(a.studyUid) >= 0);
        // All three slices are still there, so rows of the study that went before the refusal, if
        // any, were rolled back with it.
        QCOMPARE(testsupport::sqlite(archivePath(), "SELECT COUNT(*) FROM instances;"), QStringLiteral("3"));
        for (const QString& f : a.files)
            QVERIFY2(QFile::exists(f), qPrintable(f));
    }

    // The window closes while a deletion waits for the archive: the deletion still commits and its
    // files go; nothing reaches the closed window.
    void windowClosedWhileDeleting()
    {
        const QString data = browserrig::dataFolder();
        const auto a = fixtures::writeSeries(data + "/pacs_downloads/a", browserrig::plan("GONE^A", "PA", "20240110"));
        const auto c = fixtures::writeSeries(data + "/pacs_downloads/c", browserrig::plan("KEEP^C", "PC", "20240112"));
        {
            // Created with new so that the window can be destroyed while the other connection
            // still holds the lock; a local window would last until the end of the block.
            auto* w = new MainWindow(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
            QVERIFY(browserrig::store(w->archive(), a.files + c.files));
            OtherConnection other(archivePath());
            QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE;")));
            QVERIFY(w->studyActions()->deleteStudyCompletely(a.studyUid));
            // The destructor must not wait for the deletion to finish: the lock it needs is
            // released only by the next statement, on this same thread.
            delete w;
            QVERIFY(other.exec(QStringLiteral("ROLLBACK;")));
        }
        for (const QString& f : a.files)
            QTRY_VERIFY2(!QFile::exists(f), qPrintable(f));
        // The query returns the UIDs of all studies left, so equality with one UID also proves
        // that no other study remains.
        QCOMPARE(testsupport::sqlite(archivePath(), "SELECT study_instance_uid FROM studies;"), c.studyUid);
        QVERIFY(QFile::exists(c.files.first()));
        MainWindow again(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        QCOMPARE(browserrig::listedStudies(again), 1);
    }

    // Protection: toggled twice comes back; a protected study survives the clean-up at start while
    // an old unprotected one goes with its managed files.
    void protectionAndCleanup()
    {
        const QString data = browserrig::dataFolder();
        const auto old = fixtures::writeSeries(data + "/imported_from_zip/old", browserrig::plan("OLD", "P1", "20000101"));
        const auto prot = fixtures::writeSeries(data + "/imported_from_zip/prot", browserrig::plan("PROT", "P2", "20000102"));
        // Dated today, so its age is far below the 30-day limit whenever the test is run.
        const auto recent = fixtures::writeSeries(data + "/imported_from_zip/new",
                                                  browserrig::plan("NEW", "P3", QDate::currentDate().toString("yyyyMMdd")));
        {
            MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
            QVERIFY(browserrig::store(w.archive(), old.files + prot.files + recent.files));
            // The second argument is the present state, not the wanted one: false protects the
            // study, true releases it, and the last false protects it again.
            w.studyActions()->toggleStudyProtection(prot.studyUid, false);
            w.studyActions()->toggleStudyProtection(prot.studyUid, true);
            w.studyActions()->toggleStudyProtection(prot.studyUid, false);
            QVERIFY(browserrig::listedStudies(w) == 3);
            // The list marks a protected study with a lock sign before the name. The -1 asks for
            // all matches, so exactly one row may carry this text.
            QCOMPARE(w.studyList()->table()->model()->match(w.studyList()->table()->model()->index(0, 0), Qt::DisplayRole,
                                                    QStringLiteral("\U0001F512 PROT"), -1, Qt::MatchExactly).size(),
                     1);
        }
        db::cleanup::Settings policy;
        policy.byAgeEnabled = true;
        policy.maxAgeDays = 30;
        // Saved only after the first window has gone, so the policy is first applied by the window
        // created below.
        db::cleanup::save(policy);
        // The choice on its own, as the pool thread makes it; a raised stop flag chooses nothing.
        const QString archivePath = data + "/index.sqlite3";
        // Both studies from 2000 are older than 30 days, but one is protected. The files were
        // stored moments ago, so the age is counted from the study date and not from the time of
        // import.
        QCOMPARE(autocleanup::chooseFromArchive(archivePath, policy, QDate::currentDate()), QStringList{old.studyUid});
        std::atomic_bool stop{true};
        QVERIFY(autocleanup::chooseFromArchive(archivePath, policy, QDate::currentDate(), nullptr, &stop).isEmpty());
        MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        // Chosen off the GUI thread, applied in one step: the list shows all three until then.
        QSignalSpy finished(w.startupCleanup(), &StartupCleanup::finished);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 1);
        QCOMPARE(w.statusLabel()->text(), QStringLiteral("Автоочистка при запуске: удалено исследований — 1"));
        QVERIFY(!w.archive()->studyExists(old.studyUid));
        QVERIFY(w.archive()->studyExists(prot.studyUid));
        QVERIFY(w.archive()->studyExists(recent.studyUid));
        // The files are removed after the record, so their going is waited for and not checked at
        // once.
        QTRY_VERIFY(!QFile::exists(old.files.first()));
        QVERIFY(QFile::exists(prot.files.first()));
        QCOMPARE(browserrig::listedStudies(w), 2);
        // Writes the default policy back, so that the age limit set here does not stay in the
        // settings.
        db::cleanup::save(db::cleanup::Settings());
    }

    // A study whose files were removed by hand: a clear message, no viewer, the record stays.
    void studyWithoutFiles()
    {
        const auto s = fixtures::writeSeries(tmp.filePath("vanishing"), browserrig::plan("GONE", "PG", "20240112"));
        MainWindow w(shell::BrowserWindows{&browserrig::TestViewers::make, {}});
        QVERIFY(browserrig::store(w.archive(), s.files));
        w.refreshStudyList();
        QCOMPARE(browserrig::listedStudies(w), 1);
        // Removed only after the summaries were stored, so the archive still lists a study whose
        // paths lead nowhere.
        QDir(tmp.filePath("vanishing")).removeRecursively();
        // The counter is shared by the windows of earlier tests, so it is set to zero before it
        // can show that no viewer was made.
        browserrig::TestViewers::created() = 0;
        // Opened, not waited for: a double click leads here.
        const QStringList boxes = boxesDuring([&] {
            w.onStudyDoubleClicked(0, 0);
            // The box must still be open when the double-click handler returns. Had the handler
            // waited for the answer, the timer would have closed the box inside it and no modal
            // widget would be left.
            QVERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        });
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes.first().startsWith(QStringLiteral("Ошибка|Файлы исследования не найдены на диске")));
        QCOMPARE(browserrig::TestViewers::created(), 0);
        QVERIFY(w.archive()->studyExists(s.studyUid));
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the generated moc source is included
// below, after the full class definition.
QW_TEST_CLASS(TestBrowserImport)
#include "tst_browserimport.moc"
