#pragma once
// Runs the study browser's imports: one folder walk and one archive import at a time, each on a
// thread of its own. Summaries that reach the GUI thread in one turn of the event loop are written
// to the archive in one transaction, so a large folder does not pay one disk sync per file. A
// folder walk's summaries come in batches, and the walk waits while a few hundred are queued.

#include "db/ImportReport.h"
#include "dicom/DicomFileSummary.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QThread;

namespace db {
class Database;
}
namespace dicom {
class DicomImporter;
class ZipImportWorker;
} // namespace dicom

class ImportController : public QObject {
    Q_OBJECT
public:
    // storageFolder: where archive imports keep their copies.
    ImportController(db::Database* archive, QString storageFolder, QObject* parent = nullptr);
    ~ImportController() override;

    bool folderImportRunning() const { return m_folderThread != nullptr; }
    bool zipImportRunning() const { return m_zipThread != nullptr; }

    // False when an import of that kind already runs.
    bool startFolderImport(const QString& folderPath);
    bool startZipImport(const QString& archivePath);

    // Asks both workers to stop after the file in hand, waits for their threads (at most
    // stopWaitMs in all) and writes what they had already found. Used when the program quits. A
    // thread still stuck after that (a file system that does not answer) is abandoned: it keeps
    // its worker, is no longer this object's child, and ends, if ever, on its own.
    void stopAll();
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }
    // Runs on the folder walk's thread before the walk starts (a test holds the walk there).
    void setFolderWalkPrelude(std::function<void()> prelude) { m_folderWalkPrelude = std::move(prelude); }
    // Threads that did not end within the bound of the last stopAll().
    int abandonedThreadCount() const { return m_abandoned; }

    // Largest number of summaries written in one transaction: bounds the time one write takes on
    // the GUI thread.
    static constexpr int kMaxBatch = 128;
    // How long summaries gather before they are written.
    static constexpr int kGatherMs = 20;
    // Summaries of a folder walk queued to this thread at most.
    static constexpr int kDeliveryLimit = 2 * kMaxBatch;

    // What the last finished folder import made of its files: the archive's outcomes and the
    // files the walk left out ("file: reason").
    const db::ImportReport& lastFolderReport() const { return m_folderReport; }
    const QStringList& lastFolderSkipped() const { return m_folderSkipped; }
    // How the last finished folder import read its folder (through a DICOMDIR or by walking it).
    const QStringList& lastFolderNotices() const { return m_folderNotices; }

signals:
    void folderProgress(int filesScanned, int dicomFound);
    // imported excludes files the archive refused to store; those are counted in skipped.
    void folderFinished(int imported, int skipped, int notStored, const QString& storeError);
    void folderError(const QString& message);
    void zipProgress(int filesProcessed);
    void zipFinished(int imported, int skipped, const QString& error);
    // After the archive-import thread has finished: a new archive import may start.
    void zipIdle();

private:
    struct Batch {
        QList<dicom::DicomFileSummary> pending;
        int notStored = 0; // failed writes, refusals not counted
        QString lastError;
        db::ImportReport report;
        QStringList skipped;
        QStringList notices;
    };

    void enqueue(Batch& batch, const dicom::DicomFileSummary& summary);
    void scheduleFlush();
    void flush();
    void flushBatch(Batch& batch);

    db::Database* m_archive;
    QString m_storageFolder;
    QThread* m_folderThread = nullptr;
    dicom::DicomImporter* m_folderImporter = nullptr;
    QThread* m_zipThread = nullptr;
    dicom::ZipImportWorker* m_zipWorker = nullptr;
    // Threads that may still be winding down after their worker reported the end.
    QList<QPointer<QThread>> m_threads;
    Batch m_folderBatch;
    Batch m_zipBatch;
    bool m_flushPosted = false;
    int m_stopWaitMs = 10000;
    int m_abandoned = 0;
    std::function<void()> m_folderWalkPrelude;
    db::ImportReport m_folderReport;
    QStringList m_folderNotices;
    QStringList m_folderSkipped;
};
