// The browser's list while the archive changes under it: bursts of received files with their
// refreshes never hold up a save on a small or a large pool and end with every study listed;
// a burst of refreshes reads the archive at most twice; a commit by any connection reaches the
// list without anyone asking for a refresh.
#include "support/TestMain.h"

#include "db/Database.h"
#include "services/jobs.h"
#include "shell/StudyListModel.h"
#include "shell/StudyListPresenter.h"

#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

// One study of one file, as a received file's summary stores it.
dicom::DicomFileSummary study(const QString& uid, const QString& date)
{
    dicom::DicomFileSummary s;
    s.patientId = QStringLiteral("P-") + uid;
    s.patientName = QStringLiteral("RECEIVED^") + uid;
    s.studyInstanceUid = QStringLiteral("1.2.826.0.1.3680043.9.7.") + uid;
    s.studyDate = date;
    s.studyTime = QStringLiteral("101500");
    s.seriesInstanceUid = s.studyInstanceUid + QStringLiteral(".1");
    s.sopInstanceUid = s.seriesInstanceUid + QStringLiteral(".1");
    s.modality = QStringLiteral("CT");
    s.filePath = QStringLiteral("/received/%1.dcm").arg(uid);
    return s;
}

// The browser's list over an archive file, as the browser builds it.
struct ListRig {
    QTemporaryDir dir;
    QString path;
    db::Database archive;
    QWidget window;
    std::unique_ptr<StudyListPresenter> list;

    bool open(int studies)
    {
        path = dir.filePath(QStringLiteral("index.sqlite3"));
        if (!archive.open(path))
            return false;
        for (int i = 0; i < studies; ++i) {
            if (!archive.importFile(study(QStringLiteral("a%1").arg(i), QStringLiteral("20230101"))))
                return false;
        }
        list = std::make_unique<StudyListPresenter>(&archive, path, true, &window);
        list->buildStudyPane(&window);
        list->buildSeriesTable(&window);
        list->refresh();
        return settled();
    }

    bool settled() { return QTest::qWaitFor([this] { return !list->loading(); }, 30000); }
    int listed() const { return list->model()->rowCount(); }
};

} // namespace

class TestStudyListRefresh : public QObject {
    Q_OBJECT

private slots:
    void init() { m_context = std::make_unique<jobs::JobContext>(); }
    void cleanup() { m_context.reset(); }

    // 200 refreshes in one go read the archive twice at most. Then every burst of received files
    // asks for a refresh, as a download does, while a save (a task of the work lane) runs; the
    // save ends, the list shows every study, and no pool task waited for work queued behind it.
    void burstsWhileASaveRuns_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("pool of 2") << 2;
        QTest::newRow("pool of 8") << 8;
    }

    void burstsWhileASaveRuns()
    {
        QFETCH(int, threads);
        for (jobs::Lane lane : {jobs::Lane::Work, jobs::Lane::Lists})
            m_context->pool(lane)->setMaxThreadCount(threads);
        const quint64 blockedBefore = jobs::poolBlockedTasks();
        ListRig rig;
        QVERIFY(rig.open(3));
        QCOMPARE(rig.listed(), 3);
        constexpr int kBursts = 200;
        // Before anything writes to the file, whose changes ask for reads of their own.
        const int readsBefore = rig.list->readCount();
        for (int i = 0; i < kBursts; ++i)
            rig.list->refresh();
        QVERIFY(rig.settled());
        QVERIFY2(rig.list->readCount() - readsBefore <= 2,
                 qPrintable(QStringLiteral("%1 reads").arg(rig.list->readCount() - readsBefore)));

        bool saved = false;
        // A download's importer writes with a connection of its own.
        db::Database importer;
        QVERIFY(importer.open(rig.path));
        for (int i = 0; i < kBursts; ++i) {
            QVERIFY(importer.importFile(study(QStringLiteral("r%1").arg(i), QStringLiteral("20240102"))));
            rig.list->refresh();
            QCoreApplication::processEvents();
            if (i == kBursts / 2) {
                // The save begins with the refreshes in full flow.
                const QString path = rig.path;
                jobs::run(
                    &rig.window,
                    [path] {
                        db::Database writer;
                        return writer.open(path) && writer.importFile(study(QStringLiteral("saved"), QStringLiteral("20240103")));
                    },
                    [&saved](bool ok) { saved = ok; });
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(saved, 30000);
        rig.list->refresh();
        QVERIFY(rig.settled());
        QCOMPARE(rig.listed(), 3 + kBursts + 1);
        QCOMPARE(rig.list->model()->rowOf(QStringLiteral("1.2.826.0.1.3680043.9.7.saved")), 0); // newest first
        QCOMPARE(jobs::poolBlockedTasks(), blockedBefore);
    }

    // Studies written by a connection the list knows nothing of (a prior fetched in the
    // background, a study opened by a link) or by the browser's own (a viewer's save) are listed
    // without a refresh asked for, and the study the user had chosen stays chosen.
    void commitsByAnyoneReachTheList_data()
    {
        QTest::addColumn<bool>("ownConnection");
        QTest::newRow("another connection") << false;
        QTest::newRow("the browser's connection") << true;
    }

    void commitsByAnyoneReachTheList()
    {
        QFETCH(bool, ownConnection);
        ListRig rig;
        QVERIFY(rig.open(2));
        QCOMPARE(rig.listed(), 2);
        const QString chosen = rig.list->model()->uidAt(1);
        rig.list->table()->selectRow(1);

        const dicom::DicomFileSummary fetched = study(QStringLiteral("fetched"), QStringLiteral("20240105"));
        if (ownConnection) {
            QVERIFY(rig.archive.importFile(fetched));
        } else {
            db::Database other;
            QVERIFY(other.open(rig.path));
            QVERIFY(other.importFile(fetched));
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.listed(), 3, 10000);
        QVERIFY(rig.settled());
        QCOMPARE(rig.list->model()->uidAt(0), fetched.studyInstanceUid);
        const QModelIndexList selected = rig.list->table()->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(rig.list->model()->uidAt(selected.first().row()), chosen);
    }

private:
    std::unique_ptr<jobs::JobContext> m_context;
};

QW_TEST_CLASS(TestStudyListRefresh)
#include "tst_studylistrefresh.moc"
