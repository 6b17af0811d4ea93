#include "StudyListPresenter.h"

#include "widgets/StudyListView.h"

#include "db/Database.h"
#include "widgets/ModalityFilterButton.h"
#include "widgets/plaintext.h"
#include "widgets/tablecolumns.h"
#include "services/jobs.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

struct Read {
    std::vector<StudyListEntry> entries;
    QString error;
};

} // namespace

StudyListPresenter::StudyListPresenter(db::Database* archive, const QString& databasePath, bool archiveOpened,
                                       QWidget* window)
    : QObject(window)
    , m_db(archive)
    , m_databasePath(databasePath)
    , m_archiveOpened(archiveOpened)
    , m_window(window)
{
}

QWidget* StudyListPresenter::buildStudyPane(QWidget* parent)
{
    auto* studyPane = new QWidget(parent);
    auto* paneLayout = new QVBoxLayout(studyPane);
    paneLayout->setContentsMargins(4, 4, 4, 4);
    paneLayout->setSpacing(4);
    paneLayout->addWidget(buildFilterRow());

    m_model = new StudyListModel(this);
    m_table = new StudyListView(studyPane);
    m_table->setModel(m_model);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setStretchLastSection(true);
    tablecolumns::installColumnVisibilityMenu(m_table, QStringLiteral("mainWindow/studyColumnVisibility"));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
    m_table->setSortingEnabled(true);
    // Rows of one height: the view then places 50,000 of them without asking each for its size.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { showSeriesOfRow(index.row()); });
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) { openRow(index.row()); });
    connect(m_table, &QWidget::customContextMenuRequested, this, &StudyListPresenter::contextMenuRequested);
    paneLayout->addWidget(m_table, 0);
    // Widths that show a full name, "YYYY-MM-DD HH:MM:SS" and a description before the user
    // sets their own (stored widths replace these).
    const int studyWidths[] = {220, 100, 150, 230, 90};
    for (int c = 0; c < 5; ++c)
        m_table->setColumnWidth(c, studyWidths[c]);
    return studyPane;
}

QTableWidget* StudyListPresenter::buildSeriesTable(QWidget* parent)
{
    m_seriesTable = new QTableWidget(parent);
    m_seriesTable->setColumnCount(4);
    m_seriesTable->setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("Модальность"),
                                              QStringLiteral("Описание серии"), QStringLiteral("Срезов")});
    m_seriesTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_seriesTable->horizontalHeader()->setStretchLastSection(true);
    m_seriesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_seriesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_seriesTable->setSortingEnabled(true);
    connect(m_seriesTable, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { openSeriesRow(row); });
    m_seriesTable->setColumnWidth(0, 40);
    m_seriesTable->setColumnWidth(1, 90);
    m_seriesTable->setColumnWidth(2, 140);
    return m_seriesTable;
}

QWidget* StudyListPresenter::buildFilterRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);

    m_filterEdit = new QLineEdit(row);
    m_filterEdit->setPlaceholderText(QStringLiteral("Фильтр: ФИО или ID пациента…"));
    m_filterEdit->setClearButtonEnabled(true);
    m_filterEdit->setMinimumWidth(200); // the placeholder stays readable in a narrow pane
    connect(m_filterEdit, &QLineEdit::textChanged, this, &StudyListPresenter::applyFilter);
    layout->addWidget(m_filterEdit, 2);

    m_modalityFilter = new ModalityFilterButton(row);
    connect(m_modalityFilter, &ModalityFilterButton::selectionChanged, this, &StudyListPresenter::applyFilter);
    layout->addWidget(m_modalityFilter, 1);

    m_dateFilter = new QComboBox(row);
    m_dateFilter->addItems({QStringLiteral("Любая дата"), QStringLiteral("Сегодня"), QStringLiteral("Вчера"),
                            QStringLiteral("Последние 10 дней"), QStringLiteral("Последний месяц"),
                            QStringLiteral("Точная дата"), QStringLiteral("Диапазон дат…")});
    layout->addWidget(m_dateFilter, 1);

    const auto makeDate = [row] {
        auto* edit = new QDateEdit(QDate::currentDate(), row);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        edit->setEnabled(false);
        return edit;
    };
    m_fromDate = makeDate();
    m_toDate = makeDate();
    connect(m_fromDate, &QDateEdit::dateChanged, this, &StudyListPresenter::applyFilter);
    connect(m_toDate, &QDateEdit::dateChanged, this, &StudyListPresenter::applyFilter);
    layout->addWidget(m_fromDate, 1);
    layout->addWidget(m_toDate, 1);

    connect(m_dateFilter, &QComboBox::currentIndexChanged, this, [this](int i) {
        m_fromDate->setEnabled(i == studytable::ExactDate || i == studytable::DateRange);
        m_toDate->setEnabled(i == studytable::DateRange);
        applyFilter();
    });
    return row;
}

void StudyListPresenter::refresh()
{
    // Reading and preparing 50,000 rows takes a good part of a second: a pool thread of the list
    // lane does it with a connection of its own, and the rows replace the list in one step when
    // they arrive. A burst of refreshes (every batch of a download asks for one) makes at most one
    // read running and one more after it, which then sees everything asked for meanwhile.
    if (!m_archiveOpened) {
        // Opened at last once another program let go of the file; quietly, as the start said why.
        m_db->setLockWait(250);
        m_archiveOpened = m_db->open(m_databasePath);
        m_db->setLockWait(5000);
    }
    followArchiveFile();
    if (!m_loading)
        m_removedWhileLoading.clear();
    m_loading = true;
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    startRead();
}

void StudyListPresenter::startRead()
{
    m_reading = true;
    m_readAgain = false;
    ++m_reads;
    jobs::run(
        this,
        [path = m_databasePath] {
            auto read = std::make_shared<Read>();
            read->entries = StudyListModel::readArchive(path, &read->error);
            return read;
        },
        [this](const std::shared_ptr<Read>& read) {
            m_reading = false;
            const bool again = m_readAgain;
            // Rows newer than those shown even when another read follows: a long download keeps
            // the list moving instead of holding it until the last batch.
            applyRead(std::move(read->entries), read->error, !again);
            // Studies deleted so far are gone from the archive before the next read begins.
            m_removedWhileLoading.clear();
            if (again)
                startRead();
        },
        jobs::Lane::Lists);
}

void StudyListPresenter::followArchiveFile()
{
    // Every commit to the archive, by any connection of any thread (a download's importer, a
    // prior fetched in the background, a study opened by a link, a receipt of the mini PACS, a
    // viewer's save), rewrites the file: the list reads it again, at most once per pause.
    if (m_databasePath.isEmpty() || !QFileInfo(m_databasePath).isFile())
        return;
    if (m_archiveWatch) {
        // A file removed and made again is no longer watched.
        if (m_archiveWatch->files().isEmpty())
            m_archiveWatch->addPath(m_databasePath);
        return;
    }
    m_archiveWatch = new QFileSystemWatcher(this);
    // Without a watch (a file system that has none) the explicit refreshes remain.
    m_archiveWatch->addPath(m_databasePath);
    m_archivePause = new QTimer(this);
    m_archivePause->setSingleShot(true);
    m_archivePause->setInterval(kArchivePauseMs);
    connect(m_archivePause, &QTimer::timeout, this, &StudyListPresenter::refresh);
    connect(m_archiveWatch, &QFileSystemWatcher::fileChanged, this, [this] {
        if (!m_archivePause->isActive())
            m_archivePause->start(); // not restarted: a steady stream of commits still shows
    });
}

void StudyListPresenter::applyRead(std::vector<StudyListEntry> entries, const QString& error, bool last)
{
    if (last)
        m_loading = false;
    if (!m_removedWhileLoading.isEmpty()) {
        // Read before their deletion was committed.
        const QSet<QString> gone(m_removedWhileLoading.cbegin(), m_removedWhileLoading.cend());
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&gone](const StudyListEntry& e) { return gone.contains(e.uid); }),
                      entries.end());
    }
    // The rows are new; the studies the user had chosen, the current one and the first one in
    // view stay chosen and in view, as the list changes under the user's hand.
    QStringList selected;
    for (const QModelIndex& i : m_table->selectionModel()->selectedRows())
        selected << m_model->uidAt(i.row());
    const QString current = m_model->uidAt(m_table->currentIndex().row());
    // A list seen from its start stays at its start, where new studies arrive.
    const bool atStart = m_table->verticalScrollBar()->value() == 0;
    const QString top = atStart ? QString() : m_model->uidAt(m_table->rowAt(0));
    m_model->setEntries(std::move(entries));
    {
        // The indicator shows the sort the rows keep, quietly, as they come sorted so.
        const QSignalBlocker quiet(m_table->horizontalHeader());
        m_table->horizontalHeader()->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
    }
    m_appliedFilter.reset(); // new rows: the filter runs over them whatever it was
    applyFilter();
    restoreChoice(selected, current, top);
    if (!error.isEmpty() && error != m_listError && m_archiveOpened) {
        // Told once, without a nested event loop; the rows that could be read are shown.
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ошибка базы данных"),
                                    QStringLiteral("Список исследований прочитан не полностью:\n%1").arg(error),
                                    QMessageBox::Ok, m_window);
        plaintext::makePlain(box);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    m_listError = error;
    if (!error.isEmpty())
        emit statusMessage(error.section(QLatin1Char('\n'), 0, 0));
    emit refreshed();
}

void StudyListPresenter::restoreChoice(const QStringList& selected, const QString& current, const QString& top)
{
    QItemSelectionModel* selection = m_table->selectionModel();
    if (!top.isEmpty()) {
        const int r = m_model->rowOf(top);
        if (r >= 0)
            m_table->scrollTo(m_model->index(r, 0), QAbstractItemView::PositionAtTop);
    }
    const int currentRow = current.isEmpty() ? -1 : m_model->rowOf(current);
    if (currentRow >= 0)
        selection->setCurrentIndex(m_model->index(currentRow, 0), QItemSelectionModel::NoUpdate);
    if (selected.isEmpty())
        return;
    // One pass over the rows, runs of neighbours as one range: a whole list chosen stays quick.
    const QSet<QString> wanted(selected.cbegin(), selected.cend());
    const int last = m_model->columnCount() - 1;
    QItemSelection rows;
    int runStart = -1;
    for (int r = 0, n = m_model->rowCount(); r <= n; ++r) {
        const bool in = r < n && wanted.contains(m_model->uidAt(r));
        if (in && runStart < 0)
            runStart = r;
        if (!in && runStart >= 0) {
            rows.select(m_model->index(runStart, 0), m_model->index(r - 1, last));
            runStart = -1;
        }
    }
    selection->select(rows, QItemSelectionModel::Select);
}

void StudyListPresenter::applyFilter()
{
    studytable::Filter filter;
    filter.text = m_filterEdit->text().trimmed();
    filter.modalities = m_modalityFilter->selectedModalities();
    studytable::periodBounds(m_dateFilter->currentIndex(), QDate::currentDate(), m_fromDate->date(), m_toDate->date(),
                             &filter.first, &filter.last);
    // A change that leaves the filter as it was (a date field while the period ignores it) leaves
    // the rows too.
    if (m_appliedFilter && *m_appliedFilter == filter)
        return;
    m_model->setFilter(filter);
    m_appliedFilter = filter;
}

void StudyListPresenter::removeStudies(const QStringList& studyUids)
{
    m_model->removeStudies(studyUids);
    // A read on its way may have been made before these deletions were committed.
    if (m_loading)
        m_removedWhileLoading += studyUids;
}

void StudyListPresenter::forgetCurrentStudyIf(const QString& studyUid)
{
    if (studyUid != m_currentStudyUid)
        return;
    m_currentStudyUid.clear();
    m_seriesTable->setRowCount(0);
}

void StudyListPresenter::selectStudyRow(const QString& studyUid)
{
    const int r = m_model->rowOf(studyUid);
    if (r < 0)
        return; // filtered out, or not in the list
    m_table->selectRow(r);
    m_table->scrollTo(m_model->index(r, 0), QAbstractItemView::PositionAtCenter);
}

void StudyListPresenter::showSeriesOfRow(int row)
{
    const QString uid = m_model->uidAt(row);
    if (uid.isEmpty())
        return;
    m_currentStudyUid = uid;
    studytable::fillSeriesTable(m_seriesTable, m_db->seriesForStudy(m_currentStudyUid));
}

void StudyListPresenter::openRow(int row)
{
    const QString uid = m_model->uidAt(row);
    if (!uid.isEmpty())
        emit openRequested(uid, QString());
}

void StudyListPresenter::openSeriesRow(int row)
{
    const QTableWidgetItem* item = m_seriesTable->item(row, 0);
    if (!item || m_currentStudyUid.isEmpty())
        return;
    emit openRequested(m_currentStudyUid, item->data(studytable::kUidRole).toString());
}
