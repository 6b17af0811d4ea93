#pragma once
// The study browser's list: the filter row, the study table over StudyListModel and the series
// table of the chosen study. It reads the archive on a pool thread of its own lane with a
// connection of its own and shows the rows in one step when they arrive; refreshes asked for
// meanwhile make one more read, studies deleted while a read was on its way are not shown again,
// and any change to the archive file, whoever made it, reads the list again.

#include "shell/StudyListModel.h"
#include "shell/StudyTable.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class ModalityFilterButton;
class QComboBox;
class QDateEdit;
class QFileSystemWatcher;
class QLineEdit;
class QPoint;
class QTableView;
class QTableWidget;
class QTimer;
class QWidget;

namespace db {
class Database;
}

class StudyListPresenter : public QObject {
    Q_OBJECT
public:
    // `window` parents the boxes; `archiveOpened` tells whether the archive opened at start (a
    // later refresh tries again, quietly).
    StudyListPresenter(db::Database* archive, const QString& databasePath, bool archiveOpened, QWidget* window);

    // The filter row and the study table, in a pane of their own; then the series table.
    QWidget* buildStudyPane(QWidget* parent);
    QTableWidget* buildSeriesTable(QWidget* parent);

    void refresh();
    // True from a refresh until its rows have been shown.
    bool loading() const { return m_loading; }
    // How many reads of the archive refreshes have started so far.
    int readCount() const { return m_reads; }
    void applyFilter();
    // Takes studies out of the list (their records are gone).
    void removeStudies(const QStringList& studyUids);
    // Clears the series table when it shows that study.
    void forgetCurrentStudyIf(const QString& studyUid);
    void selectStudyRow(const QString& studyUid);
    void showSeriesOfRow(int row);
    void openRow(int row);
    void openSeriesRow(int row);

    StudyListModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QTableWidget* seriesTable() const { return m_seriesTable; }
    QLineEdit* filterField() const { return m_filterEdit; }
    ModalityFilterButton* modalityFilter() const { return m_modalityFilter; }
    QComboBox* dateFilter() const { return m_dateFilter; }
    QDateEdit* fromDateField() const { return m_fromDate; }
    QDateEdit* toDateField() const { return m_toDate; }
    QString currentStudyUid() const { return m_currentStudyUid; }

signals:
    // After each read's rows have been shown.
    void refreshed();
    void statusMessage(const QString& text);
    // A double click on a study (empty series) or on a series.
    void openRequested(const QString& studyUid, const QString& seriesUid);
    void contextMenuRequested(const QPoint& position);

private:
    QWidget* buildFilterRow();
    void startRead();
    void followArchiveFile();
    // last: no further read follows this one.
    void applyRead(std::vector<StudyListEntry> entries, const QString& error, bool last);
    void restoreChoice(const QStringList& selected, const QString& current, const QString& top);

    // The pause between a change of the archive file and the read it asks for: a download's
    // commits come a few times a second.
    static constexpr int kArchivePauseMs = 300;

    db::Database* m_db = nullptr;
    QString m_databasePath;
    bool m_archiveOpened = false;
    QWidget* m_window = nullptr;
    StudyListModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QTableWidget* m_seriesTable = nullptr;
    QLineEdit* m_filterEdit = nullptr;
    ModalityFilterButton* m_modalityFilter = nullptr;
    QComboBox* m_dateFilter = nullptr;
    QDateEdit* m_fromDate = nullptr;
    QDateEdit* m_toDate = nullptr;
    QString m_currentStudyUid;
    bool m_loading = false;
    bool m_reading = false;   // a read runs
    bool m_readAgain = false; // asked for while it runs: one more read after it
    int m_reads = 0;
    QFileSystemWatcher* m_archiveWatch = nullptr;
    QTimer* m_archivePause = nullptr;
    QStringList m_removedWhileLoading; // deleted while a read was on its way: not shown again
    QString m_listError;               // the last read's failure, told once
    std::optional<studytable::Filter> m_appliedFilter; // what the rows show now
};
