#pragma once

#include "pacs/Config.h"
#include "pacs/ServerEntry.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

namespace pacs {

class StorageListener;

// Runs one retrieve off the GUI thread: C-GET or WADO-RS (files announced by fileReceived) or C-MOVE (files
// arrive through the storage listener). finished is emitted exactly once.
class PacsRetrieveWorker : public QObject {
    Q_OBJECT
public:
    PacsRetrieveWorker(ServerEntry server, Config config, QString studyInstanceUid, QString outputFolder,
                       QStringList seriesInstanceUids, QObject* parent = nullptr);

    // For C-MOVE: the listener that receives the instances. The retrieve waits until it listens
    // and fails with its text when it cannot, instead of ending with no files. It must outlive run().
    void setStorageListener(StorageListener* listener) { m_listener = listener; }

    // From a DICOMweb node, files are announced as each arrives rather than all at the end; the
    // caller then undoes their import when the retrieve fails. Before run().
    void setAnnounceAsStored(bool on) { m_announceAsStored = on; }

    // Any thread, also before run() starts.
    void cancel() { cancelRequested.store(true); }

public slots:
    void run();

signals:
    void fileReceived(QString filePath);
    void finished(bool ok, QString errorMessage);

private:
    ServerEntry server;
    Config config;
    QString studyInstanceUid;
    QString outputFolder;
    QStringList seriesInstanceUids;
    std::atomic_bool cancelRequested{false};
    StorageListener* m_listener = nullptr;
    bool m_announceAsStored = false;
};

} // namespace pacs
