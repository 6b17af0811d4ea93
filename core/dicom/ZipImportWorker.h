#pragma once

#include "dicom/DicomFileSummary.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

namespace dicom {

// Imports the DICOM files of a ZIP or 7-Zip archive: unpacks into a temporary folder, copies each
// DICOM file into the permanent storage folder under a name made from its UIDs, and hands its
// summary to the owner. One worker imports one archive. Archives that would unpack to more than
// the disk or a sane study can hold are refused before or while unpacking, never unpacked whole.
class ZipImportWorker : public QObject {
    Q_OBJECT
public:
    ZipImportWorker(QString archivePath, QString storageFolder, QObject* parent = nullptr);

    // Lower-case hexadecimal MD5 of the UID's UTF-8 bytes: names of study folders and instance files.
    static QString storageKey(const QString& uid);

    // Callable from any thread, also before run() starts: run() then ends within a second, with
    // what was stored so far reported and the temporary folder removed. A queued slot would not
    // do, as run() blocks the worker's thread.
    void requestStop() { stopRequested.store(true, std::memory_order_relaxed); }

public slots:
    // The whole import; emits finished exactly once.
    void run();

signals:
    void fileFound(const dicom::DicomFileSummary& summary);
    void progress(int filesProcessed);
    void finished(int imported, int skipped, const QString& errorMessage);

private:
    bool extractZip(const QString& targetFolder, QString* error);
    bool extract7z(const QString& targetFolder, QString* error);
    bool stopping() const { return stopRequested.load(std::memory_order_relaxed); }

    struct UnpackBudget;

    QString archivePath;
    QString storageFolder;
    std::atomic<bool> stopRequested{false};
    UnpackBudget* budget = nullptr;  // of the run in progress
    QStringList encryptedEntries;    // names of the entries skipped as encrypted
};

} // namespace dicom
