#pragma once
// The viewer's window of remote access: the connection code of a hosting workstation, the host's
// studies, and "Скачать и открыть" over four tunnels with each file imported as it arrives. No
// call waits on the GUI thread: the dialog's own requests run on the client's thread and the
// downloads on worker threads, and closing the window mid-call leaves them to end on their own.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

#include "dicom/DicomFileSummary.h"

class ModalityFilterButton;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class QTableWidget;
class QThread;
class QToolButton;
class QWidget;
class RemoteClientThread;
class RemoteParallelDownloadWorker;
class RemoteStudyFilterModel;
class RemoteStudyTableModel;

namespace db {
class Database;
}
namespace pacs {
class PacsReceivedImporter;
struct ReceivedBatch;
}

class RemoteBrowserDialog : public QDialog {
    Q_OBJECT
public:
    RemoteBrowserDialog(db::Database* archive, QWidget* parent = nullptr);
    ~RemoteBrowserDialog() override;

    // How a downloaded study is opened: the shell refreshes its list and shows the viewer (this
    // folder knows no viewer window). Without it the study is only imported.
    void setOpenStudy(std::function<void(const QString& studyUid)> open) { openStudy = std::move(open); }

    // Where downloaded studies lie: "remote_downloads" under the application data folder.
    static QString downloadsRoot();

private slots:
    void onConnectClicked();
    void onPasteCodeClicked();
    void onDownloadAndOpenClicked();
    void onPacsFindClicked();
    void onPacsDownloadClicked();
    void onPacsPeriodChanged(int index);

private:
    // One stored connection code; its token and access key lie in the private secret store, not
    // in the settings.
    struct SavedServer {
        QString name;
        QString host;
        int port = 8443;
        QString token;
        QString accessKey;
        QString certFingerprint;
        QString hostId;
    };
    struct Fields {
        QString host;
        int port = 0;
        QString token;
        QString accessKey;
        QString fingerprint;
        QString id;
    };
    struct Download {
        QString studyUid;
        QString folder;
        int fileCount = 0;
        int done = 0;
        int finishedWorkers = 0;
        QList<QPair<QThread*, RemoteParallelDownloadWorker*>> workers;
        QStringList waiting; // reported, not yet read
        bool reading = false;
        bool failed = false;
        bool cancelled = false;
        QString error;
        int foreign = 0; // files of another study, never imported
        // Reads and imports off the GUI thread, through a connection of its own to the archive.
        QThread* importThread = nullptr;
        pacs::PacsReceivedImporter* importer = nullptr;
        int importing = 0; // handed to the importer, not yet reported back
        QPointer<QProgressDialog> progress;
    };

    void setupUi();
    QWidget* buildLocalArchiveTab();
    void loadConnectionSettings();
    void saveConnectionSettings();
    void setParamsExpanded(bool expanded);
    QString connectionId() const;
    Fields fields() const;
    void refreshRemoteStudies();
    void applyLocalFilter();
    void downloadAndOpenStudy(const QString& studyUid);
    void startWorkers(const QString& studyUid, const QString& folder, int count);
    void stopWorkers();
    void readNextBatch();
    void importBatch(const QList<dicom::DicomFileSummary>& summaries, int files);
    void startImporter();
    void onBatchImported(const pacs::ReceivedBatch& batch);
    void stopImporter(bool cancel);
    void maybeFinishDownload();
    void onConnectionLost(const QString& reason);
    void warn(const QString& text);

    // Saved servers: the array "remoteServers" and the name last chosen.
    static QList<SavedServer> loadSavedServers();
    static void storeSavedServers(const QList<SavedServer>& servers);
    void populateSavedServerCombo(const QString& name);
    void onSavedServerChanged(int index);
    void onSaveServerClicked();
    void onDeleteServerClicked();

    // The PACS tab: searches and retrieves run by the host with its own PACS settings.
    QWidget* buildPacsTab();
    QPair<QString, QString> computePacsDateRange() const;
    void loadPacsServers();

    db::Database* archive;
    RemoteClientThread* link = nullptr;
    std::function<void(const QString&)> openStudy;
    Download* download = nullptr;

    QComboBox* savedCombo = nullptr;
    QPushButton* saveServerButton = nullptr;
    QPushButton* deleteServerButton = nullptr;
    QToolButton* paramsToggle = nullptr;
    QWidget* paramsPanel = nullptr;
    QLineEdit* hostEdit = nullptr;
    QSpinBox* portSpin = nullptr;
    QLineEdit* tokenEdit = nullptr;
    QLineEdit* accessKeyEdit = nullptr;
    QLineEdit* fingerprintEdit = nullptr;
    QLineEdit* nodeIdEdit = nullptr;
    QPushButton* connectButton = nullptr;
    QPushButton* pasteButton = nullptr;
    QLabel* statusLabel = nullptr;
    QLineEdit* filterEdit = nullptr;
    ModalityFilterButton* modalityButton = nullptr;
    QComboBox* periodCombo = nullptr;
    QDateEdit* dateFrom = nullptr;
    QDateEdit* dateTo = nullptr;
    RemoteStudyTableModel* studyModel = nullptr;
    RemoteStudyFilterModel* studyFilter = nullptr;
    QTableView* studyTable = nullptr;
    QPushButton* downloadButton = nullptr;
    QTabWidget* tabs = nullptr;

    QComboBox* pacsServerCombo = nullptr;
    QLineEdit* pacsNameEdit = nullptr;
    QLineEdit* pacsIdEdit = nullptr;
    QPushButton* pacsFindButton = nullptr;
    ModalityFilterButton* pacsModalityButton = nullptr;
    QComboBox* pacsPeriodCombo = nullptr;
    QDateEdit* pacsDateFrom = nullptr;
    QDateEdit* pacsDateTo = nullptr;
    QLabel* pacsStatusLabel = nullptr;
    QTableWidget* pacsTable = nullptr;
    QPushButton* pacsRetrieveButton = nullptr;
};
