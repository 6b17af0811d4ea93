// Downloading a study the archive already holds, through a real Orthanc: the viewer shows each
// slice once, the download folder keeps one file per instance, and a full delete leaves nothing.
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "PacsUiTestSupport.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "pacs/PacsOpenCoordinator.h"
#include "shell/ManagedStorage.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTest>

using pacs::PacsOpenCoordinator;

namespace {

QStringList filesUnder(const QString& dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

class PacsRedownloadTest : public QObject {
    Q_OBJECT

    pacsui::OrthancWithStudies m_peer;
    QTemporaryDir m_tmp;
    std::unique_ptr<db::Database> m_archive;
    int m_archiveCount = 0;

    QString folder(const QString& name) const { return m_tmp.filePath(name); }

    // One retrieve to its end; the viewer, when asked for, is the program's own.
    bool retrieve(const QString& studyUid, const QString& target, PacsOpenCoordinator::Mode mode,
                  QPointer<ViewerWindow>* viewer = nullptr, const QStringList& series = {})
    {
        PacsOpenCoordinator c(m_archive.get());
        db::Database* archive = m_archive.get();
        PacsOpenCoordinator::ViewerHooks hooks;
        hooks.open = [archive, viewer](const QString& study, const QString& seriesUid) -> QWidget* {
            auto* w = new ViewerWindow(archive, study, seriesUid);
            w->show();
            if (viewer)
                *viewer = w;
            return w;
        };
        hooks.append = [](QWidget* w, const QString& seriesUid, const QList<db::InstanceRow>& rows) {
            if (auto* v = qobject_cast<ViewerWindow*>(w))
                v->appendInstancesIfSeriesVisible(seriesUid, rows);
        };
        c.setViewerHooks(hooks);
        QSignalSpy finished(&c, &PacsOpenCoordinator::finished);
        c.start(m_peer.server, m_peer.config, studyUid, target, mode, series);
        if (finished.isEmpty() && !finished.wait(60000))
            return false;
        return finished.at(0).at(0).toBool() && QTest::qWaitFor([&] { return !c.isWindingDown(); }, 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QString error;
        QVERIFY2(m_peer.start(&error), qPrintable(error));
    }
    void cleanupTestCase() { m_peer.orthanc.stop(); }
    void init()
    {
        testsupport::clearSettings();
        m_archive = std::make_unique<db::Database>();
        QVERIFY(m_archive->open(folder(QStringLiteral("archive%1.sqlite3").arg(++m_archiveCount))));
    }
    void cleanup()
    {
        pacsui::closeMessageBoxes();
        // Collected first: a viewer takes its own top-level children with it.
        QList<QPointer<QWidget>> viewers;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<ViewerWindow*>(w))
                viewers << w;
        }
        for (const QPointer<QWidget>& w : viewers)
            delete w.data();
        m_archive.reset();
    }

    // «Скачать и открыть» of a series the archive already holds from the user's own folder.
    void downloadAndOpenOfALocalStudyShowsEachSliceOnce()
    {
        for (const QString& f : m_peer.a1.files)
            QVERIFY(m_archive->importFile(*dicom::DicomFile::readSummary(f)));
        const QString target = folder(QStringLiteral("again"));
        QPointer<ViewerWindow> viewer;
        QVERIFY(retrieve(m_peer.a1.studyUid, target, PacsOpenCoordinator::ImportAndOpen, &viewer, {m_peer.a1.seriesUid}));
        QVERIFY(viewer);
        const QList<db::InstanceRow> rows = m_archive->instancesForSeries(m_peer.a1.seriesUid);
        QCOMPARE(rows.size(), 3);
        QTRY_COMPARE(viewer->panel(0)->loadedInstances().size(), rows.size());
        QSet<QString> shown;
        for (const db::InstanceRow& r : viewer->panel(0)->loadedInstances()) {
            shown.insert(r.filePath);
            QVERIFY2(QFile::exists(r.filePath), qPrintable(r.filePath));
        }
        QCOMPARE(shown.size(), 3);
        // Copies that no row names are not left behind in the download folder.
        int named = 0;
        for (const db::InstanceRow& r : rows)
            named += r.filePath.startsWith(target + QLatin1Char('/')) ? 1 : 0;
        QCOMPARE(filesUnder(target).size(), named);
    }

    // The same study downloaded twice keeps one file per instance; a full delete then removes
    // every file of it from the program's storage.
    void twoDownloadsThenAFullDelete()
    {
        const QString target = folder(QStringLiteral("twice"));
        for (int round = 0; round < 2; ++round) {
            QVERIFY(retrieve(m_peer.b.studyUid, target, PacsOpenCoordinator::ImportOnly));
            QCOMPARE(m_archive->instanceFilePathsForStudy(m_peer.b.studyUid).size(), 2);
            QCOMPARE(filesUnder(target).size(), 2);
        }
        const QStringList paths = m_archive->instanceFilePathsForStudy(m_peer.b.studyUid);
        QCOMPARE(managedstorage::removeManagedFiles(paths, {QDir(target).absolutePath()}), 2);
        QVERIFY(m_archive->deleteStudy(m_peer.b.studyUid));
        QCOMPARE(filesUnder(target), QStringList());
    }
};

QW_TEST_CLASS(PacsRedownloadTest)
#include "tst_pacs_redownload.moc"
