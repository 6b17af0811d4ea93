// The program on a department's archive: 50,000 studies and 1,000,000 instance rows.
// Usage: bench_archive_scale <folder of a CT series (500 files)> [studies=50000] [rows per study=20]
//   import_ratio: the series' archive import into the full archive against an empty one; the
//     median of 9 rounds that alternate which archive goes first, the study deleted from both
//     between rounds. import_ratio_without_commit: the same without the commit and its disk
//     syncs; import_ratio_best: the fastest round of each. import_steps: SQLite's virtual-machine
//     and full-scan steps per file of the import's statements in each archive, import_pages:
//     pages read and written, and import_plan: the statements' query plans (a plan or a step
//     count that grows with the archive shows here)
//   archive_bytes_per_row: archive file size per instance row
//   start: MainWindow construction to the study list painted with its rows
//   filter: name, modality and date period filters, each to the list repainted
//   open_study: a double click on a study in the middle of the list to the viewer's first image
//   delete_study: a complete deletion of a 500-instance study from the study actions, to its row
//     gone from the list (the rows are deleted on a pool thread)
//   cleanup_start: the clean-up at start (age and size rules on) with nothing to remove: the GUI
//     thread's share, and cleanup_done, until the pool thread's choice has been applied
//   find: a study-level search by patient name wildcard, as the mini PACS answers a C-FIND
//   max_stall: longest gap of a 5 ms GUI-thread timer after the list first painted
#include "BenchMachine.h"
#include "BenchArchive.h"

#include "db/Database.h"
#include "db/Settings.h"
#include "dicom/dicom.h"
#include "shell/MainWindow.h"
#include "shell/StartupCleanup.h"
#include "shell/StudyActions.h"
#include "shell/StudyListModel.h"
#include "support/WidgetRig.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "widgets/ModalityFilterButton.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <atomic>
#include <functional>
#include <map>
#include <vector>

namespace {

class PaintSeen : public QObject {
public:
    bool painted = false;
    // When set, only a paint with this true counts (the list painted with its rows).
    std::function<bool()> counts;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && (!counts || counts()))
            painted = true;
        return false;
    }
};

template <typename F>
bool spinUntil(F done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

const QString kMiddleDate = QStringLiteral("20190601");

dicom::DicomFileSummary syntheticRow(int study, int series, int instance, const QString& date)
{
    static const QStringList names = {"ИВАНОВ^ИВАН", "PETROV^PETR", "SMITH^JOHN", "КУЗНЕЦОВА^АННА", "MÜLLER^HANS"};
    dicom::DicomFileSummary s;
    s.patientId = QStringLiteral("P%1").arg(study % 20000, 6, 10, QLatin1Char('0'));
    s.patientName = names[study % names.size()] + QString::number(study % 20000);
    s.studyInstanceUid = QStringLiteral("1.2.826.0.1.3680043.99.%1").arg(study);
    s.studyDate = date;
    s.studyTime = QStringLiteral("%1").arg(80000 + study % 100000, 6, 10, QLatin1Char('0'));
    s.studyDescription = QStringLiteral("КТ органов грудной клетки");
    s.seriesInstanceUid = s.studyInstanceUid + QStringLiteral(".%1").arg(series);
    s.seriesNumber = QString::number(series);
    static const char* const modalities[] = {"CT", "CT", "MR", "CR", "CT", "US", "MR"};
    s.modality = QLatin1String(modalities[study % 7]);
    s.sopInstanceUid = s.seriesInstanceUid + QStringLiteral(".%1").arg(instance);
    s.sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    s.instanceNumber = instance + 1;
    s.rows = s.columns = 512;
    s.pixelSpacingX = s.pixelSpacingY = 0.7;
    s.sliceThickness = 1.0;
    s.sliceLocation = instance;
    s.imagePositionZ = instance;
    s.orientationRowX = s.orientationColY = 1.0;
    s.hasSpatialInfo = true;
    s.windowCenter = 40;
    s.windowWidth = 400;
    s.rescaleSlope = 1;
    s.rescaleIntercept = -1024;
    s.frameOfReferenceUid = s.studyInstanceUid + QStringLiteral(".9");
    s.filePath = QStringLiteral("/srv/archive/%1/%2/%3.dcm").arg(study).arg(series).arg(instance);
    return s;
}

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// Rows written straight through the archive's bulk import, a batch per transaction.
bool fillArchive(db::Database& archive, int studies, int rowsPerStudy)
{
    QList<dicom::DicomFileSummary> batch;
    const auto flush = [&] {
        const bool ok = archive.importFiles(batch) == batch.size();
        batch.clear();
        return ok;
    };
    for (int i = 0; i < studies; ++i) {
        const QString date = QDate(2012, 1, 1).addDays(i % 4000).toString(QStringLiteral("yyyyMMdd"));
        const int series = rowsPerStudy >= 4 ? 2 : 1;
        for (int k = 0; k < rowsPerStudy; ++k)
            batch << syntheticRow(i, 1 + k % series, k, date);
        if (batch.size() >= 20000 && !flush())
            return false;
    }
    // The study that the deletion figure removes: 500 instances.
    for (int k = 0; k < 500; ++k)
        batch << syntheticRow(studies + 1, 1, k, kMiddleDate);
    return flush();
}

sqlite3* handleOf(const db::Database& archive)
{
    const QVariant handle = QSqlDatabase::database(archive.connectionName(), false).driver()->handle();
    return qstrcmp(handle.typeName(), "sqlite3*") == 0 ? *static_cast<sqlite3* const*>(handle.constData()) : nullptr;
}

// What SQLite did for an import, statement by statement: virtual-machine steps (a B-tree seek is
// one step whatever the tree's depth, so they stay equal when nothing scans) and full-scan steps.
struct StepCount {
    std::map<QString, std::pair<qint64, qint64>> bySql; // vm steps, full-scan steps
    QElapsedTimer clock;                                 // started with the import
    qint64 lastEndNs = 0;                                // when the last statement before COMMIT ended
    qint64 commitNs = 0;                                 // the commit, its disk syncs included
    int pagesRead = 0;    // not in the connection's cache: read from the file
    int pagesWritten = 0; // written to the file at the commit
    qint64 vm() const
    {
        qint64 n = 0;
        for (const auto& e : bySql)
            n += e.second.first;
        return n;
    }
    qint64 fullScan() const
    {
        qint64 n = 0;
        for (const auto& e : bySql)
            n += e.second.second;
        return n;
    }
};

int countSteps(unsigned, void* context, void* statement, void*)
{
    auto* count = static_cast<StepCount*>(context);
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    auto& entry = count->bySql[QString::fromUtf8(sqlite3_sql(stmt))];
    entry.first += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    entry.second += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    // SQLite's own statement times come in whole milliseconds: the commit is timed here.
    const qint64 now = count->clock.nsecsElapsed();
    if (qstrcmp(sqlite3_sql(stmt), "COMMIT") == 0)
        count->commitNs = now - count->lastEndNs;
    else
        count->lastEndNs = now;
    return 0;
}

double importMs(db::Database& archive, const QList<dicom::DicomFileSummary>& summaries, StepCount* steps = nullptr)
{
    sqlite3* handle = handleOf(archive);
    if (steps && handle) {
        // The statements are prepared once per connection: their counters hold every earlier run.
        for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s; s = sqlite3_next_stmt(handle, s)) {
            sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 1);
            sqlite3_stmt_status(s, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
        }
        sqlite3_trace_v2(handle, SQLITE_TRACE_PROFILE, countSteps, steps);
        steps->clock.start();
        int current = 0, highest = 0;
        sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
        sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 1);
    }
    // The commit's disk sync would otherwise also wait for whatever earlier writes (the fill's
    // hundreds of megabytes) the system has not written back yet.
    ::sync();
    QElapsedTimer t;
    t.start();
    if (archive.importFiles(summaries) != summaries.size())
        std::fprintf(stderr, "import failed: %s\n", qPrintable(archive.lastError()));
    const double ms = t.nsecsElapsed() / 1e6;
    if (steps && handle) {
        sqlite3_trace_v2(handle, 0, nullptr, nullptr);
        int highest = 0;
        sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_MISS, &steps->pagesRead, &highest, 1);
        sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_WRITE, &steps->pagesWritten, &highest, 1);
    }
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The query plans of the statements an import ran, on the full archive; "SCAN" marks a walk of a
// whole table or index.
void printImportPlans(const db::Database& archive, const StepCount& steps)
{
    sqlite3* handle = handleOf(archive);
    int scans = 0;
    for (const auto& e : steps.bySql) {
        QStringList details;
        sqlite3_stmt* plan = nullptr;
        const QByteArray sql = "EXPLAIN QUERY PLAN " + e.first.toUtf8();
        if (handle && sqlite3_prepare_v2(handle, sql.constData(), int(sql.size()), &plan, nullptr) == SQLITE_OK) {
            while (sqlite3_step(plan) == SQLITE_ROW)
                details << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
        }
        sqlite3_finalize(plan);
        for (const QString& d : std::as_const(details))
            scans += d.startsWith(QLatin1String("SCAN")) ? 1 : 0;
        std::printf("import_plan: %s -> %s (%lld steps)\n", qPrintable(e.first.simplified().left(40)),
                    details.isEmpty() ? "no lookup" : qPrintable(details.join(QLatin1String("; "))),
                    static_cast<long long>(e.second.first));
    }
    std::printf("import_plan_scans: %d\n", scans);
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures show as they come on a long run
    testsupport::isolateUserFolders();
    QApplication app(argc, argv);
    dicom::registerCodecs();
    dicom::registerMetaTypes();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder of a CT series> [studies=50000] [rows per study=20]\n", argv[0]);
        return 2;
    }
    const int studies = argc > 2 ? std::atoi(argv[2]) : 50000;
    const int rowsPerStudy = argc > 3 ? std::atoi(argv[3]) : 20;
    QList<dicom::DicomFileSummary> series = bench::readSummaries(QString::fromLocal8Bit(argv[1]));
    if (series.isEmpty()) {
        std::fprintf(stderr, "no DICOM files in %s\n", argv[1]);
        return 1;
    }
    // The real study sits in the middle of the list by date.
    for (dicom::DicomFileSummary& s : series)
        s.studyDate = kMiddleDate;
    const QString realStudy = series.first().studyInstanceUid;
    const QString doomedStudy = QStringLiteral("1.2.826.0.1.3680043.99.%1").arg(studies + 1);

    QDir(dataFolder()).removeRecursively();
    QDir().mkpath(dataFolder());
    const QString path = QDir(dataFolder()).filePath(QStringLiteral("index.sqlite3"));
    {
        QTemporaryDir scratch;
        db::Database empty;
        if (!empty.open(scratch.filePath(QStringLiteral("empty.sqlite3"))))
            return 1;
        db::Database archive;
        QElapsedTimer fill;
        fill.start();
        if (!archive.open(path) || !fillArchive(archive, studies, rowsPerStudy)) {
            std::fprintf(stderr, "filling the archive failed: %s\n", qPrintable(archive.lastError()));
            return 1;
        }
        std::printf("fill: %.1f s (%d studies, %lld rows)\n", fill.elapsed() / 1000.0, studies + 1,
                    static_cast<long long>(studies) * rowsPerStudy + 500);
        // 500 files take some 15 ms, the commit's disk syncs half of it: single runs swing by half.
        // Rounds alternate which archive goes first; the study leaves both before the next one.
        constexpr int kRounds = 9;
        std::vector<double> emptyMs, fullMs, ratios, workRatios, emptyCommit, fullCommit;
        StepCount emptySteps, fullSteps;
        for (int round = 0; round < kRounds; ++round) {
            const bool last = round == kRounds - 1;
            emptySteps = StepCount();
            fullSteps = StepCount();
            double e = 0, f = 0;
            if (round % 2 == 0) {
                e = importMs(empty, series, &emptySteps);
                f = importMs(archive, series, &fullSteps);
            } else {
                f = importMs(archive, series, &fullSteps);
                e = importMs(empty, series, &emptySteps);
            }
            emptyMs.push_back(e);
            fullMs.push_back(f);
            ratios.push_back(f / std::max(e, 0.001));
            emptyCommit.push_back(emptySteps.commitNs / 1e6);
            fullCommit.push_back(fullSteps.commitNs / 1e6);
            workRatios.push_back((f - fullCommit.back()) / std::max(e - emptyCommit.back(), 0.001));
            std::printf("import_round_%d: empty %.1f ms (commit %.1f), full %.1f ms (commit %.1f)\n", round + 1, e,
                        emptyCommit.back(), f, fullCommit.back());
            // The last round's study stays in the full archive: the window opens it below.
            if (!last && (!empty.deleteStudy(realStudy) || !archive.deleteStudy(realStudy))) {
                std::fprintf(stderr, "deleting the imported study failed\n");
                return 1;
            }
        }
        std::printf("import_empty: %.1f ms, import_full: %.1f ms (medians, %d files; commits %.1f and %.1f ms)\n",
                    median(emptyMs), median(fullMs), int(series.size()), median(emptyCommit), median(fullCommit));
        std::printf("import_ratio: %.2f (median of %d rounds; %.2f-%.2f)\n", median(ratios), kRounds,
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
        std::printf("import_ratio_without_commit: %.2f (median)\n", median(workRatios));
        // Other programs' disk traffic only ever adds to a round: the fastest round of each archive
        // is the steadiest figure on a busy machine.
        const double bestEmpty = *std::min_element(emptyMs.begin(), emptyMs.end());
        const double bestFull = *std::min_element(fullMs.begin(), fullMs.end());
        std::printf("import_ratio_best: %.2f (fastest rounds: empty %.1f ms, full %.1f ms)\n",
                    bestFull / std::max(bestEmpty, 0.001), bestEmpty, bestFull);
        const double files = std::max<double>(1.0, double(series.size()));
        std::printf("import_steps: empty %.1f, full %.1f per file; full-scan steps %lld, %lld\n",
                    emptySteps.vm() / files, fullSteps.vm() / files, static_cast<long long>(emptySteps.fullScan()),
                    static_cast<long long>(fullSteps.fullScan()));
        // Equal steps leave the pages: the full archive's B-trees are deeper and the pages a new
        // study's rows land in already exist, so the commit journals their old contents.
        std::printf("import_pages: empty %d read, %d written; full %d read, %d written\n", emptySteps.pagesRead,
                    emptySteps.pagesWritten, fullSteps.pagesRead, fullSteps.pagesWritten);
        printImportPlans(archive, fullSteps);
    }
    const long long rows = static_cast<long long>(studies) * rowsPerStudy + 500 + series.size();
    std::printf("archive_bytes_per_row: %lld\n", QFileInfo(path).size() / rows);

    // Nothing to remove: every study is younger than the age limit and the files fit the size one.
    db::cleanup::Settings policy;
    policy.byAgeEnabled = true;
    policy.maxAgeDays = 100000;
    policy.bySizeEnabled = true;
    policy.maxSizeBytes = qint64(1) << 50;
    db::cleanup::save(policy);

    shell::BrowserWindows windows;
    windows.viewer = [](db::Database* archive, const QString& study, const QString& seriesUid) -> QWidget* {
        return new ViewerWindow(archive, study, seriesUid, nullptr, false);
    };

    QElapsedTimer clock;
    qint64 last = 0, maxStall = 0;
    const char* stallPhase = "";
    const char* phase = "start";
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (now - last > maxStall) {
            maxStall = now - last;
            stallPhase = phase;
        }
        last = now;
    });

    PaintSeen listPaint;
    clock.start();
    // The stall watch runs from the start: the list is read off the GUI thread now.
    last = 0;
    ticker.start();
    auto* window = new MainWindow(windows);
    const qint64 constructed = clock.elapsed();
    window->studyList()->table()->viewport()->installEventFilter(&listPaint);
    window->show();
    // The window paints an empty list at once; the figure is the list painted with its rows.
    listPaint.counts = [window] { return window->studyList()->table()->model()->rowCount() > 0; };
    spinUntil([&] { return !window->studyList()->loading(); }, 60000);
    const qint64 listArrived = clock.elapsed();
    spinUntil([&] { return listPaint.painted; }, 60000);
    listPaint.counts = nullptr;
    std::printf("start: %lld ms (%d studies; window made %lld ms, rows arrived %lld ms)\n",
                static_cast<long long>(clock.elapsed()), window->studyList()->table()->model()->rowCount(),
                static_cast<long long>(constructed), static_cast<long long>(listArrived));
    // The clean-up at start chooses on a pool thread while the list is already shown.
    spinUntil([&] { return !window->startupCleanup()->running(); }, 120000);
    std::printf("cleanup_at_start_done: %lld ms\n", static_cast<long long>(clock.elapsed()));
    spinUntil([] { return false; }, 300); // the start-up action and first timers
    {
        // The parts of the list's read for the record (the archive's query, the preparation of
        // the rows), on a thread as the window does it.
        std::atomic<qint64> queryMs{0}, prepareMs{0};
        QThread* reading = QThread::create([&] {
            QElapsedTimer part;
            part.start();
            db::Database reader;
            reader.openForReading(path);
            const QList<db::StudyRow> rows = reader.allStudies();
            queryMs = part.restart();
            StudyListModel::entriesFor(rows);
            prepareMs = part.elapsed();
        });
        reading->start();
        spinUntil([&] { return reading->isFinished(); }, 120000);
        reading->wait();
        delete reading;
        std::printf("list_read: query %lld ms, rows prepared %lld ms\n", static_cast<long long>(queryMs.load()),
                    static_cast<long long>(prepareMs.load()));
    }
    const auto timed = [&](const char* figure, const std::function<void()>& act) {
        phase = figure;
        listPaint.painted = false;
        QElapsedTimer t;
        t.start();
        act();
        spinUntil([&] { return listPaint.painted; }, 60000);
        std::printf("filter_%s: %.1f ms\n", figure, t.nsecsElapsed() / 1e6);
        spinUntil([] { return false; }, 50);
    };
    timed("name", [&] { window->studyList()->filterField()->setText(QStringLiteral("smith^john1234")); });
    window->studyList()->filterField()->clear();
    spinUntil([] { return false; }, 50);
    timed("modality", [&] { window->studyList()->modalityFilter()->setSelectedModalities({QStringLiteral("MR")}); });
    window->studyList()->modalityFilter()->setSelectedModalities({});
    spinUntil([] { return false; }, 50);
    timed("date", [&] {
        window->studyList()->fromDateField()->setDate(QDate(2019, 5, 1));
        window->studyList()->toDateField()->setDate(QDate(2019, 6, 30));
        window->studyList()->dateFilter()->setCurrentIndex(6);
    });
    window->studyList()->dateFilter()->setCurrentIndex(0);
    spinUntil([] { return false; }, 50);

    // A double click in the middle of the list, as the user would give it.
    phase = "open_study";
    QTableView* table = window->studyList()->table();
    const int row = window->studyList()->model()->rowOf(realStudy);
    if (row < 0) {
        std::fprintf(stderr, "the imported study is not in the list\n");
        return 1;
    }
    std::printf("open_study_row: %d of %d\n", row, table->model()->rowCount());
    table->scrollTo(table->model()->index(row, 0), QAbstractItemView::PositionAtCenter);
    spinUntil([] { return false; }, 100);
    const QPoint at = table->visualRect(table->model()->index(row, 0)).center();
    PaintSeen firstImage;
    ViewerWindow* viewer = nullptr;
    clock.restart();
    last = 0;
    const qint64 clickedAt = clock.nsecsElapsed();
    // The first click of the pair selects the study (its series are listed), the second opens it.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
    const bool opened = spinUntil(
        [&] {
            if (!viewer) {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if ((viewer = qobject_cast<ViewerWindow*>(w))) {
                        viewer->panel(0)->graphicsView()->viewport()->installEventFilter(&firstImage);
                        break;
                    }
            }
            return viewer && firstImage.painted && !viewer->panel(0)->loadedInstances().isEmpty();
        },
        60000);
    std::printf("open_study: %.0f ms%s\n", (clock.nsecsElapsed() - clickedAt) / 1e6,
                opened ? "" : viewer ? " (never painted)" : " (no viewer opened)");
    if (viewer) {
        spinUntil([&] { return !viewer->thumbnailsPending(); }, 60000);
        viewer->close();
    }
    spinUntil([] { return false; }, 200);

    // As the study actions menu does it, its question answered "Yes": the record goes in one
    // transaction on a pool thread, its row leaves the list, then the files are removed.
    phase = "delete_study";
    testsupport::whenModal([](QWidget* box) {
        if (auto* question = qobject_cast<QMessageBox*>(box))
            question->button(QMessageBox::Yes)->click();
    });
    QElapsedTimer t;
    t.start();
    window->studyActions()->deleteStudiesCompletely({doomedStudy});
    const qint64 asked = t.nsecsElapsed();
    spinUntil([&] { return !window->studyActions()->completeDeletionRunning(); }, 60000);
    std::printf("delete_study: %.0f ms (%s; the GUI thread's share to the question answered %.1f ms)\n",
                t.nsecsElapsed() / 1e6,
                window->studyList()->model()->rowOf(doomedStudy) < 0 && !window->archive()->studyExists(doomedStudy)
                    ? "deleted"
                    : "still there",
                asked / 1e6);
    spinUntil([] { return false; }, 100);

    // The GUI thread's share of the clean-up (starting it; applying an empty result is a signal),
    // and the time until the pool thread's choice has been applied.
    phase = "cleanup_start";
    t.restart();
    window->performAutoCleanup();
    const qint64 gui = t.nsecsElapsed();
    spinUntil([&] { return !window->startupCleanup()->running(); }, 120000);
    std::printf("cleanup_start: %.1f ms (GUI thread), cleanup_done: %.0f ms\n", gui / 1e6, t.nsecsElapsed() / 1e6);
    spinUntil([] { return false; }, 100);

    phase = "find";
    {
        // The mini PACS answers on a thread of its own with its own connection: so does this.
        std::atomic<double> findMs{-1};
        std::atomic<int> foundCount{0};
        QThread* finder = QThread::create([&] {
            db::Database pacsSide;
            pacsSide.open(path);
            db::StudyQuery query;
            query.patientName = QStringLiteral("SMITH^JOHN12*");
            QElapsedTimer ft;
            ft.start();
            const QList<db::StudyRow> found = pacsSide.findStudies(query);
            QStringList uids;
            for (const db::StudyRow& r : found)
                uids << r.studyInstanceUid;
            pacsSide.sopInstanceCountsForStudies(uids);
            foundCount = int(found.size());
            findMs = ft.nsecsElapsed() / 1e6;
        });
        finder->start();
        spinUntil([&] { return finder->isFinished(); }, 120000);
        finder->wait();
        delete finder;
        std::printf("find: %.0f ms (%d studies)\n", findMs.load(), foundCount.load());
    }
    spinUntil([] { return false; }, 100);
    std::printf("max_stall: %lld ms (in %s)\n", static_cast<long long>(maxStall), stallPhase);
    ticker.stop();
    delete window;
    return 0;
}
