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
    , m_archive(archive)
    , m_storageFolder(std::move(storageFolder))
{
}

ImportController::~ImportController()
{
    stopAll();
}

bool ImportController::startFolderImport(const QString& folderPath)
{
    if (m_folderThread)
        return false;
    m_folderImporter = new dicom::DicomImporter;
    // The walk reads on every core; what waits on this thread for the archive stays bounded, so
    // one turn of the event loop never writes more than a couple of transactions.
    m_folderImporter->setDeliveryLimit(kDeliveryLimit);
    m_folderThread = jobs::makeThread(m_folderImporter, QStringLiteral("folderImport"));
    m_threads.removeAll(QPointer<QThread>());
    m_threads << m_folderThread;
    m_folderBatch = Batch();

    dicom::DicomImporter* importer = m_folderImporter;
    QThread* thread = m_folderThread;
    connect(thread, &QThread::started, importer, [importer, folderPath, prelude = m_folderWalkPrelude] {
        if (prelude)
            prelude();
        importer->importDirectory(folderPath);
    });
    connect(importer, &dicom::DicomImporter::filesFound, this,
            [this, acknowledge = importer->acknowledger()](const QList<dicom::DicomFileSummary>& found) {
                acknowledge(int(found.size()));
                for (const dicom::DicomFileSummary& s : found)
                    enqueue(m_folderBatch, s);
            });
    connect(importer, &dicom::DicomImporter::fileSkipped, this, [this](const QString& path, const QString& reason) {
        m_folderBatch.skipped << QStringLiteral("%1: %2").arg(path, reason);
    });
    connect(importer, &dicom::DicomImporter::notice, this,
            [this](const QString& message) { m_folderBatch.notices << message; });
    connect(importer, &dicom::DicomImporter::progress, this, &ImportController::folderProgress);
    connect(importer, &dicom::DicomImporter::errorOccurred, this, &ImportController::folderError);
    connect(importer, &dicom::DicomImporter::finished, this, [this](int imported, int skipped) {
        // Every summary of this walk arrived before its end: write them before reporting.
        flush();
        const int notStored = m_folderBatch.notStored;
        const QString error = m_folderBatch.lastError;
        m_folderReport = m_folderBatch.report;
        m_folderSkipped = m_folderBatch.skipped;
        m_folderNotices = m_folderBatch.notices;
        const int refused = int(m_folderReport.refused.size());
        m_folderBatch = Batch();
        m_folderThread = nullptr;
        m_folderImporter = nullptr;
        emit folderFinished(imported - notStored - refused, skipped + notStored + refused, notStored, error);
    });
    connect(importer, &dicom::DicomImporter::finished, thread, &QThread::quit);
    thread->start();
    jobs::deleteWhenFinished(thread, importer);
    return true;
}

bool ImportController::startZipImport(const QString& archivePath)
{
    if (m_zipThread)
        return false;
    m_zipWorker = new dicom::ZipImportWorker(archivePath, m_storageFolder);
    m_zipThread = jobs::makeThread(m_zipWorker, QStringLiteral("zipImport"));
    m_threads.removeAll(QPointer<QThread>());
    m_threads << m_zipThread;
    m_zipBatch = Batch();

    dicom::ZipImportWorker* worker = m_zipWorker;
    QThread* thread = m_zipThread;
    connect(thread, &QThread::started, worker, &dicom::ZipImportWorker::run);
    connect(worker, &dicom::ZipImportWorker::fileFound, this,
            [this](const dicom::DicomFileSummary& s) { enqueue(m_zipBatch, s); });
    connect(worker, &dicom::ZipImportWorker::progress, this, &ImportController::zipProgress);
    connect(worker, &dicom::ZipImportWorker::finished, this, [this](int imported, int skipped, const QString& error) {
        flush();
        const int notStored = m_zipBatch.notStored + int(m_zipBatch.report.refused.size());
        QString text = error;
        if (notStored > 0) {
            const QStringList reasons = m_zipBatch.report.refused.isEmpty() ? QStringList{m_zipBatch.lastError}
                                                                           : m_zipBatch.report.refused.mid(0, 20);
            const QString line = QStringLiteral("Не удалось записать в базу файлов: %1\n%2").arg(notStored).arg(reasons.join(QLatin1Char('\n')));
            text = text.isEmpty() ? line : text + QLatin1Char('\n') + line;
        }
        m_zipBatch = Batch();
        emit zipFinished(imported - notStored, skipped + notStored, text);
    });
    connect(worker, &dicom::ZipImportWorker::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, this, [this, thread] {
        if (m_zipThread == thread) {
            m_zipThread = nullptr;
            m_zipWorker = nullptr;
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
    if (m_flushPosted)
        return;
    m_flushPosted = true;
    // An import delivers a few summaries per turn of the event loop; a transaction per turn would pay
    // a disk sync for each. Gathering for a few milliseconds gives batches of dozens instead, and the
    // study list learns of the files no later.
    QTimer::singleShot(kGatherMs, this, [this] { flush(); });
}

void ImportController::flush()
{
    m_flushPosted = false;
    flushBatch(m_folderBatch);
    flushBatch(m_zipBatch);
}

void ImportController::flushBatch(Batch& batch)
{
    if (batch.pending.isEmpty())
        return;
    db::ImportReport report;
    const int stored = m_archive->importFiles(batch.pending, nullptr, &report);
    const int failed = int(batch.pending.size()) - stored - int(report.refused.size());
    if (failed > 0) {
        batch.notStored += failed;
        batch.lastError = m_archive->lastError();
    }
    batch.pending.clear();
    // Copies no row refers to any longer, now that the commit is done: only the program's own
    // copies are deleted, a file the user imported from where it lies is never touched.
    if (!report.unusedFiles.isEmpty())
        managedstorage::removeManagedFiles(report.unusedFiles, managedstorage::roots(QFileInfo(m_storageFolder).path()));
    report.unusedFiles.clear();
    batch.report.merge(report);
}

void ImportController::stopAll()
{
    if (m_folderImporter)
        m_folderImporter->requestStop();
    if (m_zipWorker)
        m_zipWorker->requestStop();
    // Only at the window's end, after the event loop: bounded, and a thread that does not end
    // in time is left to the program's final wait.
    for (const QPointer<QThread>& t : std::as_const(m_threads)) {
        if (t) {
            t->quit();
            jobs::remember(t);
        }
    }
    if (!jobs::waitFor(m_threads, m_stopWaitMs)) {
        // Deleting a running thread with this object would end the program: left to itself.
        for (const QPointer<QThread>& t : std::as_const(m_threads)) {
            if (t && t->isRunning()) {
                ++m_abandoned;
                qWarning("an import thread did not stop within %d ms and is left to end on its own", m_stopWaitMs);
            }
        }
        // Their workers' reports no longer reach this object, and nothing refers to them.
        m_folderThread = nullptr;
        m_folderImporter = nullptr;
        m_zipThread = nullptr;
        m_zipWorker = nullptr;
    }
    m_threads.clear();
    // Summaries still queued to this object were found before the stop: store them too.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    flush();
}
