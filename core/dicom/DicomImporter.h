#pragma once

#include "dicom/DicomFileSummary.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace dicom {

// Walks a folder tree on its own thread and hands every DICOM file's summary to its listeners;
// it writes nothing itself. A folder with a DICOMDIR at its top (a medium) is imported through
// it: the files it lists first, then the DICOM files beside them that it does not list, so that a
// sloppy DICOMDIR loses nothing. The files are read on every core; the listeners hear of them in
// the walk's order all the same, from the walk's thread.
class DicomImporter : public QObject {
    Q_OBJECT
public:
    explicit DicomImporter(QObject* parent = nullptr);

    // Callable from any thread, also before the import starts: the walk ends after the files in
    // hand (those the readers have taken are still told), with progress and finished emitted for
    // what was found so far. The request stays, so
    // any later import on this object ends at once. A queued slot would not do, as the import
    // blocks the object's thread.
    void requestStop();

    // A listener that writes what it is given (the archive) bounds what waits for it: the walk
    // holds back the next batch of filesFound while limit or more summaries delivered are not yet
    // acknowledged. 0, the default, waits for nobody. Set before the import starts.
    void setDeliveryLimit(int limit) { deliveryLimit = limit; }
    // What the listener calls, from any thread, with the number of summaries of a filesFound it
    // has taken off its queue. It stays safe to call once the importer is gone (a batch still
    // queued when its thread ended and deleted it).
    std::function<void(int)> acknowledger() const;

    // Keeps the walk inside the folder: symbolic links, and files whose real path lies elsewhere,
    // are skipped. For folders whose content is not trusted (a disc or stick that came with a study).
    void setConfinedToRoot(bool confined) { confinedToRoot = confined; }

public slots:
    // The whole import, synchronously on the object's thread.
    void importDirectory(const QString& directoryPath);

signals:
    void progress(int filesScanned, int dicomFilesFound);
    void fileFound(const dicom::DicomFileSummary& summary);
    // The same summaries in batches (up to 64, or what gathered in 20 ms), for listeners on
    // another thread: one queued event per batch instead of one per file. Every batch of a walk is
    // emitted before its finished.
    void filesFound(const QList<dicom::DicomFileSummary>& summaries);
    // A file that was looked at and left out, with the reason in the user's words.
    void fileSkipped(const QString& path, const QString& reason);
    void finished(int totalImported, int totalSkipped);
    void errorOccurred(const QString& message);
    // How the folder was read (through its DICOMDIR, or walked because it has none usable).
    void notice(const QString& message);

private:
    class Walk;
    friend class Walk;

    struct Pace;

    bool stopping() const { return stopRequested.load(std::memory_order_relaxed); }
    // Until fewer than deliveryLimit of the delivered summaries wait unacknowledged, or a stop.
    void waitForListener(qint64 delivered);

    std::atomic<bool> stopRequested{false};
    bool confinedToRoot = false;
    int deliveryLimit = 0;
    // Shared with the acknowledgers handed out.
    std::shared_ptr<Pace> pace;
};

} // namespace dicom
