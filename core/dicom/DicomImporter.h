#pragma once

#include "dicom/DicomFileSummary.h"

#include <QFileInfo>
#include <QObject>
#include <QString>

#include <atomic>

namespace dicom {

// Walks a folder tree on its own thread and hands every DICOM file's summary to its listeners;
// it writes nothing itself. A folder with a DICOMDIR at its top (a medium) is imported through
// it: the files it lists first, then the DICOM files beside them that it does not list, so that a
// sloppy DICOMDIR loses nothing.
class DicomImporter : public QObject {
    Q_OBJECT
public:
    explicit DicomImporter(QObject* parent = nullptr);

    // Callable from any thread, also before the import starts: the walk ends after the file in
    // hand, with progress and finished emitted for what was found so far. The request stays, so
    // any later import on this object ends at once. A queued slot would not do, as the import
    // blocks the object's thread.
    void requestStop() { stopRequested.store(true, std::memory_order_relaxed); }

    // Keeps the walk inside the folder: symbolic links, and files whose real path lies elsewhere,
    // are skipped. For folders whose content is not trusted (a disc or stick that came with a study).
    void setConfinedToRoot(bool confined) { confinedToRoot = confined; }

public slots:
    // The whole import, synchronously on the object's thread.
    void importDirectory(const QString& directoryPath);

signals:
    void progress(int filesScanned, int dicomFilesFound);
    void fileFound(const dicom::DicomFileSummary& summary);
    // A file that was looked at and left out, with the reason in the user's words.
    void fileSkipped(const QString& path, const QString& reason);
    void finished(int totalImported, int totalSkipped);
    void errorOccurred(const QString& message);
    // How the folder was read (through its DICOMDIR, or walked because it has none usable).
    void notice(const QString& message);

private:
    // Reads one file's summary and tells the listeners; true when it was a DICOM file.
    bool importFile(const QString& path, const QFileInfo& info, int* found, int* skipped);

    std::atomic<bool> stopRequested{false};
    bool confinedToRoot = false;
};

} // namespace dicom
