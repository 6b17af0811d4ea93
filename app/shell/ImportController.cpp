#include "ImportController.h"
#include "ManagedStorage.h"

#include "db/Database.h"
#include "dicom/DicomImporter.h"
#include "dicom/ZipImportWorker.h"
#include "services/jobs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

ImportController::ImportController(db::Database* archive, QString storageFolder, QObject* parent)
    : QObject(parent)
    , archive_(archive)
    , storageFolder_(std::move(storageFolder))
{
}

ImportController::~ImportController()
{
    stopAll();
}

bool ImportController::startFolderImport(const QString& folderPath)
{
    if (folderThread_)
        return false;
    folderImporter_ = new dicom::DicomImporter;
    folderThread_ = jobs::makeThread(folderImporter_, QStringLiteral("folderImport"));
    threads_.removeAll(QPointer<QThread>());
    threads_ << folderThread_;
    folderBatch_ = Batch();

    dicom::DicomImporter* importer = folderImporter_;
    QThread* thread = folderThread_;
    connect(thread, &QThread::started, importer, [importer, folderPath, prelude = folderWalkPrelude_] {
        if (prelude)
            prelude();
        importer->importDirectory(folderPath);
    });
    connect(importer, &dicom::DicomImporter::fileFound, this,
            [this](const dicom::DicomFileSummary& s) { enqueue(folderBatch_, s); });
    connect(importer, &dicom::DicomImporter::fileSkipped, this, [this](const QString& path, const QString& reason) {
        folderBatch_.skipped << QStringLiteral("%1: %2").arg(path, reason);
    });
    connect(importer, &dicom::DicomImporter::progress, this, &ImportController::folderProgress);
    connect(importer, &dicom::DicomImporter::errorOccurred, this, &ImportController::folderError);
    connect(importer, &dicom::DicomImporter::finished, this, [this](int imported, int skipped) {
        // Every summary of this walk arrived before its end: write them before reporting.
        flush();
        const int notStored = folderBatch_.notStored;
        const QString error = folderBatch_.lastError;
        folderReport_ = folderBatch_.report;
        folderSkipped_ = folderBatch_.skipped;
        const int refused = int(folderReport_.refused.size());
        folderBatch_ = Batch();
        folderThread_ = nullptr;
        folderImporter_ = nullptr;
        emit folderFinished(imported - notStored - refused, skipped + notStored + refused, notStored, error);
    });
    connect(importer, &dicom::DicomImporter::finished, thread, &QThread::quit);
    thread->start();
    jobs::deleteWhenFinished(thread, importer);
    return true;
}

bool ImportController::startZipImport(const QString& archivePath)
{
    if (zipThread_)
        return false;
    zipWorker_ = new dicom::ZipImportWorker(archivePath, storageFolder_);
    zipThread_ = jobs::makeThread(zipWorker_, QStringLiteral("zipImport"));
    threads_.removeAll(QPointer<QThread>());
    threads_ << zipThread_;
    zipBatch_ = Batch();

    dicom::ZipImportWorker* worker = zipWorker_;
    QThread* thread = zipThread_;
    connect(thread, &QThread::started, worker, &dicom::ZipImportWorker::run);
    connect(worker, &dicom::ZipImportWorker::fileFound, this,
            [this](const dicom::DicomFileSummary& s) { enqueue(zipBatch_, s); });
    connect(worker, &dicom::ZipImportWorker::progress, this, &ImportController::zipProgress);
    connect(worker, &dicom::ZipImportWorker::finished, this, [this](int imported, int skipped, const QString& error) {
        flush();
        const int notStored = zipBatch_.notStored + int(zipBatch_.report.refused.size());
        QString text = error;
        if (notStored > 0) {
            const QStringList reasons = zipBatch_.report.refused.isEmpty() ? QStringList{zipBatch_.lastError}
                                                                           : zipBatch_.report.refused.mid(0, 20);
            const QString line = QStringLiteral("Не удалось записать в базу файлов: %1\n%2").arg(notStored).arg(reasons.join(QLatin1Char('\n')));
            text = text.isEmpty() ? line : text + QLatin1Char('\n') + line;
        }
        zipBatch_ = Batch();
        emit zipFinished(imported - notStored, skipped + notStored, text);
    });
    connect(worker, &dicom::ZipImportWorker::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, this, [this, thread] {
        if (zipThread_ == thread) {
            zipThread_ = nullptr;
            zipWorker_ = nullptr;
            emit zipIdle();
        }
    });
    thread->start();
    jobs::deleteWhenFinished(thread, worker);
    return true;
}

void ImportController::enqueue(Batch& batch, const dicom::DicomFileSummary& summary)
{
    batch.pending << summary;
    if (batch.pending.size() >= kMaxBatch)
        flushBatch(batch);
    else
        scheduleFlush();
}

void ImportController::scheduleFlush()
{
    if (flushPosted_)
        return;
    flushPosted_ = true;
    // A walk delivers a summary or two per turn of the event loop; a transaction per turn would pay
    // a disk sync for each. Gathering for a few milliseconds gives batches of dozens instead, and the
    // study list learns of the files no later.
    QTimer::singleShot(kGatherMs, this, [this] { flush(); });
}

void ImportController::flush()
{
    flushPosted_ = false;
    flushBatch(folderBatch_);
    flushBatch(zipBatch_);
}

void ImportController::flushBatch(Batch& batch)
{
    if (batch.pending.isEmpty())
        return;
    db::ImportReport report;
    const int stored = archive_->importFiles(batch.pending, nullptr, &report);
    const int failed = int(batch.pending.size()) - stored - int(report.refused.size());
    if (failed > 0) {
        batch.notStored += failed;
        batch.lastError = archive_->lastError();
    }
    batch.pending.clear();
    // Copies no row refers to any longer, now that the commit is done: only the program's own
    // copies are deleted, a file the user imported from where it lies is never touched.
    if (!report.unusedFiles.isEmpty())
        managedstorage::removeManagedFiles(report.unusedFiles, managedstorage::roots(QFileInfo(storageFolder_).path()));
    report.unusedFiles.clear();
    batch.report.merge(report);
}

void ImportController::stopAll()
{
    if (folderImporter_)
        folderImporter_->requestStop();
    if (zipWorker_)
        zipWorker_->requestStop();
    // Only at the window's end, after the event loop: bounded, and a thread that does not end
    // in time is left to the program's final wait.
    for (const QPointer<QThread>& t : std::as_const(threads_)) {
        if (t) {
            t->quit();
            jobs::remember(t);
        }
    }
    if (!jobs::waitFor(threads_, stopWaitMs_)) {
        // Deleting a running thread with this object would end the program: left to itself.
        for (const QPointer<QThread>& t : std::as_const(threads_)) {
            if (t && t->isRunning()) {
                ++abandoned_;
                qWarning("an import thread did not stop within %d ms and is left to end on its own", stopWaitMs_);
            }
        }
        // Their workers' reports no longer reach this object, and nothing refers to them.
        folderThread_ = nullptr;
        folderImporter_ = nullptr;
        zipThread_ = nullptr;
        zipWorker_ = nullptr;
    }
    threads_.clear();
    // Summaries still queued to this object were found before the stop: store them too.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    flush();
}
