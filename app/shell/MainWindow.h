#pragma once
// The study browser: the archive's study list with its filters, the series of the chosen study,
// the top toolbar, imports, deletion and protection. A thin window that owns the archive and the
// services and wires collaborators that own their own state: the list and its filters
// (StudyListPresenter), imports (ImportActions over ImportController), the study actions menu
// with deletion and protection (StudyActions), the clean-up at start (StartupCleanup), the
// portable copies (PortableExports), the disc (DiscExport), e-mail (MailExport), the PACS
// workspace and the viewer it replaces (WorkspaceSwitcher) and the settings menu (settingsmenu).

#include "shell/StudyListPresenter.h"
#include "shell/ViewerLauncher.h"

#include <QMainWindow>
#include <QString>

class DiscExport;
class ImportActions;
class ImportController;
class MailExport;
class MiniPacsService;
class PacsDownloadDialog;
class PortableExports;
class QLabel;
class QProgressBar;
class QToolBar;
class RemoteAccessServer;
class StartupCleanup;
class StudyActions;
class StudyListPresenter;
class WorkspaceSwitcher;

namespace db {
class Database;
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

    // The list is read on a pool thread and shown in one step when it arrives (see
    // StudyListPresenter).
    void refreshStudyList();
    void openViewerReplacingPending(QWidget* viewer);
    void bringToFrontAndShowReplacingViewer(QWidget* viewer);
    void selectStudyRow(const QString& studyUid);
    // Starts the clean-up at start on a pool thread and returns (see StartupCleanup).
    void performAutoCleanup();
    static bool isManagedPath(const QString& path);

    // The collaborators, for the workspace's hooks and for tests.
    StudyListPresenter* studyList() const { return m_list; }
    ImportActions* imports() const { return m_imports; }
    ImportController* importController() const;
    StudyActions* studyActions() const { return m_actions; }
    StartupCleanup* startupCleanup() const { return m_cleanup; }
    PortableExports* portableExports() const { return m_portable; }
    DiscExport* discExport() const { return m_disc; }
    MailExport* mailExport() const { return m_mail; }
    WorkspaceSwitcher* workspaces() const { return m_workspaces; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QProgressBar* busyIndicator() const { return m_busy; }

signals:
    // The PACS node settings were saved: lists of nodes read them again.
    void pacsNodesChanged();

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
    void setupUi();
    void wireCollaborators();
    void openStudyViewer(const QString& studyUid, const QString& seriesUid);

    shell::BrowserWindows m_windows;
    db::Database* m_db = nullptr;
    QString m_databasePath;
    MiniPacsService* m_miniPacs = nullptr;
    RemoteAccessServer* m_remoteAccess = nullptr;
    StudyListPresenter* m_list = nullptr;
    ImportActions* m_imports = nullptr;
    StudyActions* m_actions = nullptr;
    StartupCleanup* m_cleanup = nullptr;
    PortableExports* m_portable = nullptr;
    DiscExport* m_disc = nullptr;
    MailExport* m_mail = nullptr;
    WorkspaceSwitcher* m_workspaces = nullptr;
    QProgressBar* m_busy = nullptr;
    QLabel* m_statusLabel = nullptr;
};
