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
class QTableWidget;
class QThread;
class QToolButton;
class QWidget;
class RemoteClientThread;
class RemoteParallelDownloadWorker;

namespace db {
class Database;
}

class RemoteBrowserDialog : public QDialog {
    Q_OBJECT
public:
    RemoteBrowserDialog(db::Database* archive, QWidget* parent = nullptr);
    ~RemoteBrowserDialog() override;

    // How a downloaded study is opened; the shell refreshes its list and shows the viewer. Without
    // it a viewer window is shown maximized.
    void setOpenStudy(std::function<void(const QString& studyUid)> open) { openStudy = std::move(open); }

    // Where downloaded studies lie: "remote_downloads" under the application data folder.
    static QString downloadsRoot();

private slots:
    void onConnectClicked();
    void onDownloadAndOpenClicked();

private:
    struct Fields {
        QString host;
        int port = 0;
        QString token;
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
    void maybeFinishDownload();
    void onConnectionLost(const QString& reason);
    void warn(const QString& text);

    db::Database* archive;
    RemoteClientThread* link = nullptr;
    std::function<void(const QString&)> openStudy;
    Download* download = nullptr;

    QToolButton* paramsToggle = nullptr;
    QWidget* paramsPanel = nullptr;
    QLineEdit* hostEdit = nullptr;
    QSpinBox* portSpin = nullptr;
    QLineEdit* tokenEdit = nullptr;
    QLineEdit* fingerprintEdit = nullptr;
    QLineEdit* nodeIdEdit = nullptr;
    QPushButton* connectButton = nullptr;
    QLabel* statusLabel = nullptr;
    QLineEdit* filterEdit = nullptr;
    ModalityFilterButton* modalityButton = nullptr;
    QComboBox* periodCombo = nullptr;
    QDateEdit* dateFrom = nullptr;
    QDateEdit* dateTo = nullptr;
    QTableWidget* studyTable = nullptr;
    QPushButton* downloadButton = nullptr;
};
