// The remote browser's "Скачать и открыть": workers on their own threads, files read and imported
// in batches on an importer thread with its own archive connection (on the pool and the GUI
// thread only for an archive in memory), and the viewer at the end.
#include "remote/RemoteBrowserDialog.h"

#include "remote/RemoteParallelDownloadWorker.h"
#include "remote/RemoteStudyTableModel.h"

#include "db/Database.h"
#include "pacs/PacsReceivedImporter.h"
#include "dicom/DicomFile.h"
#include "services/jobs.h"

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>

namespace {
// Most paths handed to one pooled read by readNextBatch: 70 waiting files go out as 32, 32 and 6.
constexpr int kImportBatch = 32;

// The archive's file, when another connection can open it.
QString archiveFilePath(const db::Database* archive)
{
    const QString name = archive->filePath();
    // A second connection to an in-memory database would see a different, empty one. The empty
    // answer makes startImporter leave importer null, and files then go through readNextBatch and
    // the dialog's own archive.
    if (name.isEmpty() || name == QLatin1String(":memory:") || name.startsWith(QLatin1String("file::memory:")))
        return QString();
    return name;
}
} // namespace

// Overwrites download without looking at it, so no other download may be running. The importer
// starts before the workers because the fileDownloaded handler picks its path by whether importer
// is set.
void RemoteBrowserDialog::startWorkers(const QString& studyUid, const QString& folder, int count)
{
    download = new Download;
    download->studyUid = studyUid;
    download->folder = folder;
    download->fileCount = count;
    auto* progress = new QProgressDialog(QStringLiteral("Скачивание исследования…"), QStringLiteral("Отмена"), 0, count,
                                         this);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    // At the maximum the dialog would otherwise reset and hide itself, though workers may not have
    // reported finished yet. maybeFinishDownload deletes it instead.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    download->progress = progress;
    // Cancelling only asks the workers to stop. The record stays until they report finished, and
    // files already handed over are still imported.
    connect(progress, &QProgressDialog::canceled, this, [this] {
        if (!download || download->failed)
            return;
        download->cancelled = true;
        for (const auto& p : std::as_const(download->workers))
            p.second->requestStop();
    });
    startImporter();
    const Fields f = fields();
    for (const auto& range : RemoteParallelDownloadWorker::plan(count, f.id == QLatin1String("primary") ? QString() : f.id)) {
        auto* worker = new RemoteParallelDownloadWorker(f.host, f.port, f.token, f.accessKey, f.fingerprint, studyUid,
                                                        folder, range.first, range.end, range.connectionId);
        QThread* thread = jobs::makeThread(worker, QStringLiteral("remoteDownload"), [worker] { worker->run(); });
        // Queued to the dialog, so the handler runs on the GUI thread, where the record is used
        // without a lock. A signal delivered after the download ended finds download null.
        connect(worker, &RemoteParallelDownloadWorker::fileDownloaded, this, [this](int, const QString& path) {
            if (!download)
                return;
            if (download->importer) {
                // Counted before the hand-over; until onBatchImported takes it off again,
                // maybeFinishDownload will not end the download.
                ++download->importing;
                download->importer->enqueue(path);
                return;
            }
            download->waiting << path;
            readNextBatch();
        }, Qt::QueuedConnection);
        // The first error wins: it stops the other workers, and whatever they report afterwards is
        // dropped, so the user sees one cause.
        connect(worker, &RemoteParallelDownloadWorker::fileFailed, this, [this](const QString& error) {
            if (!download || download->failed)
                return;
            download->failed = true;
            download->error = error;
            for (const auto& p : std::as_const(download->workers))
                p.second->requestStop();
        }, Qt::QueuedConnection);
        connect(worker, &RemoteParallelDownloadWorker::finished, this, [this] {
            if (!download)
                return;
            ++download->finishedWorkers;
            maybeFinishDownload();
        }, Qt::QueuedConnection);
        // The queued handlers cannot run before this loop returns to the event loop, so
        // finishedWorkers is never compared with a half-filled list.
        download->workers.append({thread, worker});
        thread->start();
    }
}

void RemoteBrowserDialog::startImporter()
{
    const QString path = archiveFilePath(archive);
    if (path.isEmpty())
        return;
    // No folder in the filter: a file of another study is left where it lies, never imported.
    download->importer = new pacs::PacsReceivedImporter(path, {download->studyUid, {}, QString()}, false);
    download->importThread = jobs::makeThread(download->importer, QStringLiteral("remoteImport"));
    connect(download->importer, &pacs::PacsReceivedImporter::batchImported, this,
            &RemoteBrowserDialog::onBatchImported);
    download->importThread->start();
}

// A batch with 10 handled and 8 wanted lowers importing by 10, raises done by 10 and foreign by 2.
// The last batch may come after the last worker, so the end is checked here too.
void RemoteBrowserDialog::onBatchImported(const pacs::ReceivedBatch& batch)
{
    if (!download)
        return;
    download->importing -= batch.handled;
    download->foreign += batch.handled - int(batch.wanted.size());
    download->done += batch.handled;
    if (download->progress) {
        download->progress->setValue(download->done);
        download->progress->setLabelText(
            QStringLiteral("Скачано файлов: %1 из %2").arg(download->done).arg(download->fileCount));
    }
    maybeFinishDownload();
}

// Does nothing without an importer, and a second call returns early because both pointers are
// cleared. cancel is true when the download is abandoned and false when nothing is left to import.
void RemoteBrowserDialog::stopImporter(bool cancel)
{
    if (!download || !download->importThread)
        return;
    disconnect(download->importer, nullptr, this, nullptr);
    if (cancel)
        download->importer->cancel();
    // A batch under way ends on its own thread; nothing waits for it here.
    jobs::endThread(download->importThread, download->importer);
    download->importThread = nullptr;
    download->importer = nullptr;
}

// Ends the threads but leaves the record itself in place. The list is cleared so that no thread is
// ended twice.
void RemoteBrowserDialog::stopWorkers()
{
    if (!download)
        return;
    stopImporter(true);
    for (const auto& p : std::as_const(download->workers)) {
        p.second->requestStop();
        // A worker in the middle of a file ends it on its own; nothing waits for it here.
        jobs::endThread(p.first, p.second);
    }
    download->workers.clear();
}

// Keeps one read in flight at a time; paths that arrive meanwhile gather in waiting and are taken
// when the reply calls this again.
void RemoteBrowserDialog::readNextBatch()
{
    if (!download || download->reading || download->waiting.isEmpty())
        return;
    const QStringList paths = download->waiting.mid(0, kImportBatch);
    download->waiting.remove(0, paths.size());
    download->reading = true;
    auto* watcher = new QFutureWatcher<QList<dicom::DicomFileSummary>>(this);
    const int files = int(paths.size());
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, files] {
        watcher->deleteLater();
        if (!download)
            return;
        // Cleared first, or readNextBatch would return at once. If that call starts another read,
        // the flag is set again and maybeFinishDownload waits.
        download->reading = false;
        importBatch(watcher->result(), files);
        readNextBatch();
        maybeFinishDownload();
    });
    // The task holds its own copy of the paths and touches nothing of the dialog, so it can
    // outlive the window.
    watcher->setFuture(jobs::future([paths] {
        QList<dicom::DicomFileSummary> out;
        for (const QString& p : paths) {
            // An unreadable file is left out here but still counted through files: 32 paths with
            // 30 summaries move the progress by 32.
            if (auto s = dicom::DicomFile::readSummary(p))
                out.append(*s);
        }
        return out;
    }));
}

// Uses download unchecked, so the caller must have tested it. It runs on the GUI thread, as it
// writes through the dialog's own archive.
void RemoteBrowserDialog::importBatch(const QList<dicom::DicomFileSummary>& summaries, int files)
{
    // Only files of the study asked for: a host cannot rewrite other studies' rows.
    QList<dicom::DicomFileSummary> ours;
    for (const dicom::DicomFileSummary& s : summaries) {
        if (s.studyInstanceUid == download->studyUid)
            ours.append(s);
        else
            ++download->foreign;
    }
    if (!ours.isEmpty())
        archive->importFiles(ours);
    download->done += files;
    if (download->progress) {
        download->progress->setValue(download->done);
        download->progress->setLabelText(
            QStringLiteral("Скачано файлов: %1 из %2").arg(download->done).arg(download->fileCount));
    }
}

// Called after each event that could be the last, and acts only when workers, pooled read, waiting
// paths and importer are all done. With every worker finished but importing at 5, it returns and
// the next batch report tries again.
void RemoteBrowserDialog::maybeFinishDownload()
{
    if (!download || download->finishedWorkers < download->workers.size() || download->reading
        || !download->waiting.isEmpty() || download->importing > 0)
        return;
    stopImporter(false);
    for (const auto& p : std::as_const(download->workers))
        jobs::endThread(p.first, p.second);
    download->workers.clear();
    // The member is cleared before any message or openStudy, so whatever those set off finds no
    // download in progress.
    std::unique_ptr<Download> d(download);
    download = nullptr;
    delete d->progress.data();
    downloadButton->setEnabled(studyModel->rowCount() > 0);
    // Tested before cancelled: if a worker fails after the user cancelled, the error is still
    // shown.
    if (d->failed) {
        warn(QStringLiteral("%1\n\nУже скачанное сохранено — при следующей попытке \"Скачать и открыть\" для этого же "
                            "исследования скачивание продолжится с этого места.")
                 .arg(d->error));
        return;
    }
    if (d->cancelled)
        return;
    // Asks the archive rather than the counters, since done also counts unreadable and foreign
    // files and can be full with nothing imported.
    if (!archive->studyExists(d->studyUid)) {
        warn(QStringLiteral("Не удалось импортировать ни одного файла исследования."));
        return;
    }
    if (openStudy)
        openStudy(d->studyUid);
    hide();
}
