#pragma once

#include "pacs/OpenStudyRequest.h"
#include "db/InstanceRow.h"
#include "dicom/DicomFileSummary.h"
#include "pacs/Config.h"
#include "pacs/ServerEntry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QThread;
class QWidget;

namespace db {
class Database;
}

namespace pacs {

class PacsReceivedImporter;
class PacsRetrieveWorker;
class StorageListener;
struct ReceivedBatch;

// Fetches one study (or some of its series) from a PACS node, imports every received file into
// the archive as it arrives and, depending on the mode, opens a viewer on the first file and
// extends it with the later ones. The network runs on two threads of its own (the storage
// listener for C-MOVE and the retrieve worker), and so does the import of what they receive
// (when the archive is a file); everything here runs on the GUI thread and never waits for them.
class PacsOpenCoordinator : public QObject {
    Q_OBJECT
public:
    enum Mode { ImportOnly = 0, ImportAndOpen = 1, OpenTemporary = 2 };
    Q_ENUM(Mode)

    // The viewer window is built by the shell; it hands in how to make and extend one.
    struct ViewerHooks {
        // Creates and shows a viewer on the study (and series, when not empty). The window deletes
        // itself when closed; null when none could be made.
        std::function<QWidget*(const QString& studyUid, const QString& seriesUid)> open;
        // New rows of a series for a viewer this coordinator opened; the viewer decides whether
        // it shows that series.
        std::function<void(QWidget* viewer, const QString& seriesUid, const QList<db::InstanceRow>& rows)> append;
    };

    explicit PacsOpenCoordinator(db::Database* archive, QObject* parent = nullptr);
    ~PacsOpenCoordinator() override;

    void setViewerHooks(ViewerHooks hooks);

    // Returns at once; results come by signals. Ignored while a retrieve of this coordinator runs.
    // Mode OpenTemporary receives into a private temporary folder of its own (targetFolder is not
    // used), and opens the archive's copy instead when the study is already there.
    void start(const ServerEntry& server, const Config& config, const QString& studyInstanceUid,
               const QString& targetFolder, Mode mode, const QStringList& seriesInstanceUids = {});

    // An open request from the bridge or an open link: opens a study that is in the archive, or
    // asks the user before fetching it from a node that is not configured. A request naming a node
    // (nodeName) is fetched from the configured node of that name, never from anywhere else.
    // Every outcome the user did not cancel is shown to them.
    void openFromRemoteRequest(const OpenStudyRequest& request);

    bool isRunning() const { return m_state != State::Idle; }
    // True while the user is asked whether an unknown node may be contacted: further open
    // requests are refused until the answer (the question is never stacked).
    bool questionPending() const { return !m_question.isNull(); }
    // True while threads of an ended or cancelled retrieve are still winding down.
    bool isWindingDown() const;
    // Threads of the running (or last) retrieve that may still write or import received files:
    // whoever gives the coordinator up mid-retrieve cleans up after them once they have ended.
    QList<QPointer<QThread>> retrieveThreads() const { return threadsOfRetrieve(); }
    // The private folder of the running (or last) temporary open; empty otherwise.
    QString temporaryFolder() const { return m_tempFolder; }

    // "pacs_downloads/<uid>" under the per-user data folder.
    static QString downloadFolderFor(const QString& studyInstanceUid);

signals:
    void fileReceived(int totalReceivedSoFar);
    void finished(bool ok, const QString& errorMessage, int receivedFileCount);
    void cancelled(int receivedFileCount);
    void viewerOpened(QWidget* viewer);

public slots:
    void onFileReceived(const QString& filePath);
    void onDownloadFinished(bool ok, const QString& errorMessage);

private:
    enum class State { Idle, WaitingForPort, Running, Finishing };

    struct Request {
        ServerEntry server;
        Config config;
        QString studyUid;
        QString folder;
        Mode mode = ImportOnly;
        QStringList seriesUids;
        bool remote = false;
    };

    void startRequest(Request request);
    void enqueueFile(const QString& filePath);
    void drainFiles();
    void onBatchImported(const ReceivedBatch& batch);
    void showBatch(const ReceivedBatch& batch);
    void startImporter(int generation);
    void stopImporter(bool cancel);
    void beginRetrieve(int generation);
    void completeFinish(int generation);
    void cancelRetrieve();
    void onViewerDestroyed(QObject* object);
    void failAtOnce(const QString& message);
    void reportToUser(const QString& message, bool warning);
    void reportBusy(const QString& studyUid);
    // Raises a viewer this coordinator opened on the study; false when none is open.
    bool raiseViewerOf(const QString& studyUid);
    void rememberViewer(const QString& studyUid, QWidget* viewer);
    // A request naming a configured node by its name (any kind): fetched from it, or told why not.
    void openFromNamedNode(const QString& studyUid, const QString& nodeName, const OpenStudyRequest& request);
    void continueRemoteOpen(const QString& studyUid, const ServerEntry& server, const Config& config);
    void openLocalCopy(const QString& studyUid);
    void connectTemporaryCleanup(QWidget* viewer);
    void dropTemporaryFolderIfUnused();
    // Threads of the current or last retrieve that may still write or import received files.
    QList<QPointer<QThread>> threadsOfRetrieve() const;

    db::Database* m_archive;
    ViewerHooks m_hooks;

    QThread* m_listenerThread = nullptr;
    StorageListener* m_listener = nullptr;
    QThread* m_retrieveThread = nullptr;
    PacsRetrieveWorker* m_worker = nullptr;
    QPointer<QThread> m_lingeringListenerThread;
    QPointer<QThread> m_lingeringRetrieveThread;
    QThread* m_importThread = nullptr;
    PacsReceivedImporter* m_importer = nullptr;
    QPointer<QThread> m_lingeringImportThread;
    int m_importsOutstanding = 0; // files handed to the importer and not yet reported back
    int m_generation = 0;

    QPointer<QWidget> m_viewer;
    void undoFailedImport();
    QHash<QString, QPointer<QWidget>> m_viewersByStudy; // one viewer per study for open requests
    QPointer<QWidget> m_question;                          // the one "Разрешить?" question
    QPointer<QWidget> m_busyNotice;                        // the one "уже идёт скачивание" notice
    int m_receivedCount = 0;
    State m_state = State::Idle;
    Request m_current;
    QSet<QString> m_wantedSeries;
    QString m_tempFolder;
    QList<QPair<QString, QString>> m_temporaryOpens; // (study, folder) a viewer still shows
    QStringList m_pendingFiles;
    bool m_drainScheduled = false;
    bool m_finishAfterDrain = false;
    bool m_finishOk = false;
    // A DICOMweb retrieve of a study the archive did not hold imports each file as it arrives;
    // when it fails, what it imported is taken out again (nothing half-imported stays).
    bool m_undoOnFailure = false;
    QString m_finishError;
};

} // namespace pacs
