#pragma once

#include "PacsOpenCoordinator.h"
#include "PacsSearch.h"
#include "pacs/SeriesResult.h"
#include "pacs/ServerEntry.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class ModalityFilterButton;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QListWidget;
class QLineEdit;
class QProgressBar;
class QPushButton;
class PacsSearchResultsModel;
class QTableView;
class QToolBar;
class QVBoxLayout;

namespace db {
class Database;
}

// The PACS workspace: search of the ticked servers, the results table, and downloading, opening
// or exporting a found study. Every network exchange runs off the GUI thread.
class PacsDownloadDialog : public QDialog {
    Q_OBJECT
public:
    enum DownloadMode { DownloadOnly = 0, DownloadAndOpen = 1, OpenWithoutSaving = 2 };

    // The study browser's operations the dialog calls; the shell fills them in. Without them (no
    // study browser) the row context menu does nothing and no toolbar is shown.
    struct BrowserHooks {
        std::function<void(QToolBar*)> populateTopToolbar;
        std::function<void(const QStringList&)> exportStudiesToExternalArchive;
        std::function<void(const QString&)> exportPortableViewer;
        std::function<void(const QString&)> burnStudyToDisc;
        std::function<void(const QString&)> sendStudyToPacs;
        std::function<void(const QString&)> sendStudyByEmail;
        // Switch to the study browser and select the study's row.
        std::function<void(const QString&)> switchToArchiveAndSelect;
        bool present() const { return bool(switchToArchiveAndSelect); }
    };

    // One study found on one server, with that server's identity (not its list position).
    using CachedResultRow = pacssearch::ResultRow;
    // The last search's rows, shown again by the next dialog of this process.
    static QList<CachedResultRow> s_lastResults;

    explicit PacsDownloadDialog(db::Database* archive, QWidget* parent = nullptr);
    ~PacsDownloadDialog() override;

    void setBrowserHooks(BrowserHooks hooks);
    pacs::PacsOpenCoordinator* coordinator() const { return m_coordinator; }

    void startDownload(DownloadMode mode, const QStringList& seriesUids = {});
    void chooseSeries();
    void withLocalStudy(int row, std::function<void(const QString&)> action);

signals:
    void studiesImported();

public slots:
    // Reads the configured nodes again (after the node settings were saved); nodes still
    // configured keep their check marks.
    void reloadServers();
    void onFindClicked();
    // Gives up the search under way at once: the window is free again, and whatever the search
    // still brings is dropped.
    void onCancelSearchClicked();
    void onPeriodChanged(int index);
    void onCoordinatorFileReceived(int totalReceivedSoFar);
    void onCoordinatorFinished(bool ok, const QString& errorMessage, int receivedFileCount);
    void onCoordinatorCancelled(int receivedFileCount);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setupUi();
    void populateServerCombo();
    // The find button names how the ticked nodes are searched (all nodes when none is ticked).
    void updateFindButtonText();
    void loadLastSearchSettings();
    void saveLastSearchSettings();
    void loadColumnWidths();
    void saveColumnWidths();
    QPair<QString, QString> computeDateRange() const;
    // Prepares the rows on a pool thread; the table fills in chunks once they are ready.
    void showResults(const QList<CachedResultRow>& rows);
    void setBusy(bool busy, const QString& statusText);
    void endSearch();
    void onResultDoubleClicked(int row);
    int currentRow() const;
    void showResultsContextMenu(const QPoint& position);
    void onSeriesListed(const QList<pacs::SeriesResult>& series, const QString& error, const QString& title,
                        int row);
    // Server index and study UID of a table row; index -1 when that server is gone.
    QPair<int, QString> rowTarget(int row) const;

    db::Database* m_archive;
    QVBoxLayout* m_outerLayout = nullptr;
    QListWidget* m_serverList = nullptr;
    QCheckBox* m_selectAllServers = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_idEdit = nullptr;
    QComboBox* m_periodBox = nullptr;
    QDateEdit* m_fromEdit = nullptr;
    QDateEdit* m_toEdit = nullptr;
    ModalityFilterButton* m_modalityButton = nullptr;
    QPushButton* m_findButton = nullptr;
    QPushButton* m_cancelSearchButton = nullptr;
    QTableView* m_resultsTable = nullptr;
    PacsSearchResultsModel* m_results = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QPushButton* m_downloadAndOpenButton = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_chooseSeriesButton = nullptr;
    QLabel* m_statusLabel = nullptr;
    QProgressBar* m_busyIndicator = nullptr;
    QList<pacs::ServerEntry> m_servers;
    pacs::PacsOpenCoordinator* m_coordinator = nullptr;
    DownloadMode m_currentMode = DownloadOnly;
    QString m_currentStudyUid;
    std::function<void(const QString&)> m_pendingAction;
    BrowserHooks m_browser;
    bool m_importNoticePending = false;
    bool m_widthsStored = false;
    // The search under way: its number (a result of another number is dropped) and its stop flag.
    int m_searchNumber = 0;
    std::shared_ptr<std::atomic_bool> m_searchCancel;
    // Lists handed to the table, by number: an older preparation never replaces a newer list.
    int m_shownNumber = 0;
    QToolBar* m_toolbar = nullptr;
};
