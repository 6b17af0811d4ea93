#pragma once
// The study browser: the archive's study list with its filters, the series of the chosen study,
// the top toolbar, imports, deletion and protection. A thin window over small collaborators: the
// tables (StudyTable), imports (ImportController), managed storage (ManagedStorage), the clean-up
// policy (AutoCleanup), the interface scale dialog and the viewer seam (ViewerLauncher).

#include "shell/StudyListModel.h"
#include "shell/StudyTable.h"
#include "shell/ViewerLauncher.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class ImportController;
struct ExternalArchiveRun;
class MiniPacsService;
class RemoteAccessServer;
class ModalityFilterButton;
class PacsDownloadDialog;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QTableView;
class QTableWidget;
class QThread;
class QToolBar;

namespace db {
class Database;
struct StudyRow;
}
namespace studydeletion {
struct Outcome;
}

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    // The viewers and the PACS workspace it opens come from the factories handed in.
    explicit MainWindow(shell::BrowserWindows windows, QWidget* parent = nullptr);
    ~MainWindow() override;

    db::Database* archive() const { return m_db; }
    MiniPacsService* miniPacsService() const { return m_miniPacs; }
    RemoteAccessServer* remoteAccessServer() const { return m_remoteAccess; }
    QString databasePath() const { return m_databasePath; }

    // Toolbar, workspaces and start-up action.
    void populateTopToolbar(QToolBar* bar, bool pacsMode);
    void showPacsWorkspace();
    // Gives a PACS workspace this browser's top bar, study actions and list refresh.
    void connectPacsWorkspace(PacsDownloadDialog* workspace);
    void switchToArchive();
    void bringToFrontAndShow();
    void applyStartupAction();

    // Settings menu and the interface scale dialog.
    static QMenu* buildSettingsMenu(MainWindow* browser, QWidget* anchor);
    void showInterfaceScaleDialog(QWidget* parent);

    // Study list and viewers. The list is read on a pool thread and shown in one step when it
    // arrives; studyListLoading() is true until then, and studyListRefreshed follows each arrival.
    void refreshStudyList();
    bool studyListLoading() const { return m_listLoading; }
    StudyListModel* studyListModel() const { return m_studyModel; }
    void openViewerReplacingPending(QWidget* viewer);
    void bringToFrontAndShowReplacingViewer(QWidget* viewer);
    void selectStudyRow(const QString& studyUid);

    // Study actions, deletion, protection and the clean-up at start.
    void showStudyContextMenu(const QPoint& position);
    static bool isManagedPath(const QString& path);
    void deleteStudiesRecordOnly(const QStringList& studyUids);
    void deleteStudiesCompletely(const QStringList& studyUids);
    // True when the record is gone (the list is left to the caller).
    bool deleteStudyRecordOnly(const QString& studyUid);
    // Starts the deletion on a pool thread and returns; false when the study is being deleted
    // already. The study leaves the list when its rows are committed, a failure shows its warning
    // then, and the managed files go after the commit. A closed window loses none of it.
    bool deleteStudyCompletely(const QString& studyUid);
    bool completeDeletionRunning() const { return !m_deleting.isEmpty(); }
    void toggleStudyProtection(const QString& studyUid, bool currentlyProtected);
    // Starts the clean-up at start on a pool thread and returns; autoCleanupFinished tells when
    // its result has been applied (with the number of studies the policy chose).
    void performAutoCleanup();
    bool autoCleanupRunning() const { return m_autoCleanupRunning; }

    // Portable studies: the copy for a stick, the external archive, the disc and the e-mail ZIP
    // (MainWindowPortable.cpp, MainWindowDisc.cpp, MainWindowMail.cpp). The copying runs in the
    // background behind the busy windows; these return once it has started.
    void exportPortableViewer(const QString& studyUid);
    void exportStudiesToExternalArchive(const QStringList& studyUids);
    bool exportStudyFilesOnly(const QString& studyUid, const QString& folder, QString* error = nullptr);
    // Synchronous forms of the layout, for callers already off the GUI thread's hot path (tests).
    bool buildPortableExport(const QString& studyUid, const QString& target, QString* error, bool anonymize,
                             bool compressLossless);
    void addPreparedViewers(const QString& target, bool includeMac, bool includeWindows, const QString& title);
    void burnStudyToDisc(const QString& studyUid);
    bool createPortableStudyZip(const QStringList& files, const QString& zipPath, QString* error,
                                const std::function<void(int, int)>& progress, QString* savedPath = nullptr) const;
    void sendStudyByEmail(const QString& studyUid);
    void showEmailSendMenu(const QString& zipPath, const QString& patientName);
    // The folder whose program copy travels with a portable study: the program's own by default.
    QString programFolder() const { return m_programFolder; }
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }

    // Import.
    QMenu* buildOpenMenu(QWidget* parent, std::function<void()> beforeAction = {});
    void startImport(const QString& folderPath);
    void startZipImport(const QString& archivePath);
    void onZipImportFinished(int imported, int skipped, const QString& errorText);

    // Widgets reached by tests and by the workspace switch.
    QTableView* studyTable() const { return m_studyTable; }
    QTableWidget* seriesTable() const { return m_seriesTable; }
    QLineEdit* filterField() const { return m_filterEdit; }
    ModalityFilterButton* modalityFilter() const { return m_modalityFilter; }
    QComboBox* dateFilter() const { return m_dateFilter; }
    QDateEdit* fromDateField() const { return m_fromDate; }
    QDateEdit* toDateField() const { return m_toDate; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QProgressBar* busyIndicator() const { return m_busy; }
    QString currentStudyUid() const { return m_currentStudyUid; }
    QWidget* pendingViewer() const { return m_pendingViewer; }
    QDialog* pacsWorkspace() const { return m_pacsWorkspace; }
    ImportController* importController() const { return m_imports; }

signals:
    void autoCleanupFinished(int chosen);
    void studyListRefreshed();

public slots:
    void onImportFolderClicked();
    void onImportZipClicked();
    void onImportProgress(int scanned, int found);
    void onImportFinished(int imported, int skipped);
    void onStudySelected(int row, int column);
    void onStudyDoubleClicked(int row, int column);
    void onSeriesDoubleClicked(int row, int column);
    void applyStudyFilter();
    void loadColumnWidths();
    void saveColumnWidths();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    shell::BrowserWindows m_windows;
    void setupUi();
    QWidget* buildFilterRow();
    void connectImports();
    void openStudyViewer(const QString& studyUid, const QString& seriesUid);
    void onPacsWorkspaceFinished(QDialog* dialog);
    void forgetCurrentStudyIf(const QString& studyUid);
    void removeStudiesFromList(const QStringList& studyUids);
    QStringList managedRoots() const;
    void startAutoCleanup();
    void applyAutoCleanup(const QStringList& chosen, const QString& error, const studydeletion::Outcome& outcome);
    bool startCompleteDeletion(const QStringList& studyUids);
    void applyCompleteDeletion(const studydeletion::Outcome& outcome);
    void applyStudyList(quint64 generation, std::vector<StudyListEntry> entries, const QString& error);
    bool findStudyRow(const QString& studyUid, db::StudyRow* row) const;
    // Each distinct file of the study once, in series and instance order.
    QStringList studyFileList(const QString& studyUid) const;
    QStringList portableProgramFiles() const;
    void runExternalArchiveStep(const std::shared_ptr<ExternalArchiveRun>& run);

    db::Database* m_db = nullptr;
    QPointer<QWidget> m_pendingViewer;
    QPointer<QDialog> m_pacsWorkspace;
    QTableView* m_studyTable = nullptr;
    StudyListModel* m_studyModel = nullptr;
    QLineEdit* m_filterEdit = nullptr;
    ModalityFilterButton* m_modalityFilter = nullptr;
    QComboBox* m_dateFilter = nullptr;
    QDateEdit* m_fromDate = nullptr;
    QDateEdit* m_toDate = nullptr;
    QTableWidget* m_seriesTable = nullptr;
    QProgressBar* m_busy = nullptr;
    QLabel* m_statusLabel = nullptr;
    QString m_currentStudyUid;
    ImportController* m_imports = nullptr;
    MiniPacsService* m_miniPacs = nullptr;
    RemoteAccessServer* m_remoteAccess = nullptr;
    QString m_databasePath;
    QString m_programFolder;
    bool m_autoCleanupRunning = false;
    QSet<QString> m_deleting; // complete deletions not committed yet
    bool m_autoCleanupAfterList = false; // asked for while the list was being read
    // The list read last asked for; older reads that arrive after it are dropped.
    quint64 m_listGeneration = 0;
    bool m_listLoading = false;
    QStringList m_removedWhileLoading; // deleted while a read was on its way: not shown again
    QString m_listError;               // the last read's failure, told once
    bool m_archiveOpened = false;
    // Raised when the window goes: a clean-up still choosing stops rather than outlive the program.
    std::shared_ptr<std::atomic_bool> m_autoCleanupStop = std::make_shared<std::atomic_bool>(false);
    std::optional<studytable::Filter> m_appliedFilter; // what the rows show now
};

// True when the system has an optical drive (the CD/DVD entry of the Open menu).
bool hasOpticalDrive();
