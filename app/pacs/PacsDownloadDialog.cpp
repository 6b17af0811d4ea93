/*
 * Builds the PACS search window, runs searches on a pool thread and fills the result table from
 * which downloads start. A search goes from the ticked servers and filter fields to a pool task,
 * and its SearchAnswer comes back to the GUI thread, which hands the rows to the model. Rows and
 * list items refer to servers by position in m_servers, so the three have to be kept in step
 * whenever the configuration is reloaded. m_searchNumber tells whether a search's answer is still
 * wanted, and m_shownNumber whether a list prepared earlier may still fill the table. setBusy
 * locks the controls during a search or transfer, while the progress bar and the cancel button are
 * switched by the callers.
 */
#include "PacsDownloadDialog.h"
#include "PacsSearchResultsModel.h"

#include "pacs/pacs.h"
#include "widgets/ModalityFilterButton.h"
#include "widgets/StudyListView.h"
#include "widgets/tablecolumns.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"

#include "db/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QToolBar>
#include <QVBoxLayout>

#include <utility>

// Shared by all dialogs of this class, so a newly opened one can show what the previous search
// found. It is read and replaced on the GUI thread.
QList<PacsDownloadDialog::CachedResultRow> PacsDownloadDialog::s_lastResults;

namespace {

// Column widths are stored under the column number, from 0 to kColumnCount - 1.
constexpr int kColumnCount = PacsSearchResultsModel::ColumnCount;

// What a search's pool task hands back: the nodes' answers and their rows ready for the table.
struct SearchAnswer {
    // If the search is cancelled before its rows are prepared, prepared stays empty.
    pacssearch::SearchOutcome outcome;
    PacsSearchResultsModel::Prepared prepared;
};

} // namespace

// The order of the set-up calls matters: setupUi makes the widgets, populateServerCombo fills the
// list, and only then can loadLastSearchSettings tick servers by position. Widths are loaded
// before any rows are shown, because m_widthsStored decides whether the columns are fitted to
// their texts.
PacsDownloadDialog::PacsDownloadDialog(db::Database* archive, QWidget* parent)
    : QDialog(parent)
    , m_archive(archive)
{
    setWindowTitle(QStringLiteral("Поиск и загрузка исследований с PACS"));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    windowsize::resizeWithinScreen(this, 860, 580);
    setupUi();
    populateServerCombo();
    loadLastSearchSettings();
    loadColumnWidths();

    // The coordinator belongs to the dialog and is connected here once; each download reuses it.
    m_coordinator = new pacs::PacsOpenCoordinator(m_archive, this);
    connect(m_coordinator, &pacs::PacsOpenCoordinator::fileReceived, this,
            &PacsDownloadDialog::onCoordinatorFileReceived);
    connect(m_coordinator, &pacs::PacsOpenCoordinator::finished, this, &PacsDownloadDialog::onCoordinatorFinished);
    connect(m_coordinator, &pacs::PacsOpenCoordinator::cancelled, this, &PacsDownloadDialog::onCoordinatorCancelled);

    // The rows of the previous search are prepared in the background, so the status text can
    // appear a moment before the table fills.
    if (!s_lastResults.isEmpty()) {
        showResults(s_lastResults);
        setBusy(false, QStringLiteral("Показаны результаты предыдущего поиска — %1").arg(s_lastResults.size()));
    }
}

// The pool task holds its own reference to the cancel flag, so setting it here is valid even
// though the task may outlive the dialog. The child widgets still exist at this point, which
// saveColumnWidths needs.
PacsDownloadDialog::~PacsDownloadDialog()
{
    if (m_searchCancel)
        m_searchCancel->store(true);
    saveColumnWidths();
    m_pendingAction = nullptr;
}

// The hooks can be set again later and then replace the earlier ones, but the toolbar is built
// only once, by the first hooks that offer to fill it.
void PacsDownloadDialog::setBrowserHooks(BrowserHooks hooks)
{
    m_browser = std::move(hooks);
    if (m_browser.populateTopToolbar && !m_toolbar) {
        m_toolbar = new QToolBar(this);
        m_browser.populateTopToolbar(m_toolbar);
        // Position 0 puts the toolbar above the search form.
        m_outerLayout->insertWidget(0, m_toolbar);
    }
}

// Creates the widgets and layouts first and connects the signals last, so the initial values set
// here do not trigger the slots.
void PacsDownloadDialog::setupUi()
{
    // The outer layout has no margins so that a toolbar can reach the window's edges; the inner
    // one holds the content and takes the remaining height.
    m_outerLayout = new QVBoxLayout(this);
    m_outerLayout->setContentsMargins(0, 0, 0, 0);
    m_outerLayout->setSpacing(0);
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(8, 6, 8, 6);
    inner->setSpacing(4);
    m_outerLayout->addLayout(inner, 1);

    auto* form = new QFormLayout;
    form->setVerticalSpacing(3);
    form->setContentsMargins(0, 0, 0, 0);

    auto* serversRow = new QHBoxLayout;
    auto* serverColumn = new QVBoxLayout;
    m_serverList = new QListWidget(this);
    // Servers are chosen by their check boxes alone; a highlighted row would suggest a second kind
    // of choice.
    m_serverList->setSelectionMode(QAbstractItemView::NoSelection);
    m_serverList->setMaximumHeight(104);
    m_serverList->setMaximumWidth(260);
    m_serverList->setStyleSheet(QStringLiteral(
        "QListWidget::indicator { width: 18px; height: 18px; }QListWidget::indicator:unchecked { border: 2px solid "
        "#999; background: #2a2a2a; border-radius: 3px; }QListWidget::indicator:checked { border: 2px solid #33aaff; "
        "background: #33aaff; border-radius: 3px; }QListWidget::item { padding: 3px; }"));
    m_selectAllServers = new QCheckBox(QStringLiteral("Выбрать все серверы"), this);
    serverColumn->addWidget(m_serverList);
    serverColumn->addWidget(m_selectAllServers);
    serversRow->addLayout(serverColumn);
    m_modalityButton = new ModalityFilterButton(this);
    serversRow->addWidget(m_modalityButton, 0, Qt::AlignTop);
    auto* periodColumn = new QVBoxLayout;
    m_periodBox = new QComboBox(this);
    // The order of these seven entries is a contract: the position is stored as periodIndex,
    // passed to pacssearch::dateRange, and compared with 5 and 6 in onPeriodChanged. A new entry
    // in the middle would change the meaning of stored settings.
    m_periodBox->addItems({QStringLiteral("Любая дата"), QStringLiteral("Сегодня"), QStringLiteral("Вчера"),
                          QStringLiteral("Последние 10 дней"), QStringLiteral("Последний месяц"),
                          QStringLiteral("Диапазон дат…"), QStringLiteral("Точная дата")});
    m_fromEdit = new QDateEdit(QDate::currentDate(), this);
    m_toEdit = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* e : {m_fromEdit, m_toEdit}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        // Both dates start locked; onPeriodChanged unlocks those the chosen period uses.
        e->setEnabled(false);
    }
    periodColumn->addWidget(m_periodBox);
    periodColumn->addWidget(m_fromEdit);
    periodColumn->addWidget(m_toEdit);
    periodColumn->addStretch();
    serversRow->addLayout(periodColumn, 1);
    form->addRow(QStringLiteral("Серверы:"), serversRow);

    auto* patientRow = new QHBoxLayout;
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setPlaceholderText(QStringLiteral("Фамилия Имя (можно с * — например Иванов*)"));
    m_idEdit = new QLineEdit(this);
    m_idEdit->setPlaceholderText(QStringLiteral("ID пациента"));
    patientRow->addWidget(m_nameEdit, 2);
    patientRow->addWidget(m_idEdit, 1);
    form->addRow(QStringLiteral("Пациент:"), patientRow);
    inner->addLayout(form);

    m_findButton = new QPushButton(QStringLiteral("Найти (C-FIND)"), this);
    inner->addWidget(m_findButton);

    // A view of a model filled off the GUI thread: a search may find a hundred thousand studies.
    m_results = new PacsSearchResultsModel(this);
    m_resultsTable = new StudyListView(this);
    m_resultsTable->setModel(m_results);
    m_resultsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_resultsTable->horizontalHeader()->setSortIndicatorShown(true);
    // Newest studies first. The indicator is set before sorting is enabled, because enabling it
    // sorts by the column the indicator shows.
    m_resultsTable->horizontalHeader()->setSortIndicator(PacsSearchResultsModel::DateColumn, Qt::DescendingOrder);
    m_resultsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time, since downloads and series choice work on the single current row.
    m_resultsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_resultsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_resultsTable->setSortingEnabled(true);
    m_resultsTable->setContextMenuPolicy(Qt::CustomContextMenu);
    // One line per study, so that a long list can be read down a column.
    m_resultsTable->setWordWrap(false);
    m_resultsTable->verticalHeader()->hide();
    m_resultsTable->horizontalHeader()->setStretchLastSection(true);
    tablecolumns::installColumnVisibilityMenu(m_resultsTable, QStringLiteral("pacsDownloadDialog/resultsColumnVisibility"));
    inner->addWidget(m_resultsTable, 1);

    auto* buttonRow = new QHBoxLayout;
    m_chooseSeriesButton = new QPushButton(QStringLiteral("Выбрать серии…"), this);
    m_chooseSeriesButton->setToolTip(
        QStringLiteral("Показать серии исследования на PACS и скачать или открыть только отмеченные"));
    m_downloadButton = new QPushButton(QStringLiteral("Скачать"), this);
    m_downloadButton->setToolTip(QStringLiteral("Сохранить в локальный архив, без автооткрытия окна просмотра"));
    m_downloadAndOpenButton = new QPushButton(QStringLiteral("Скачать и открыть"), this);
    m_openButton = new QPushButton(QStringLiteral("Открыть"), this);
    m_openButton->setToolTip(QStringLiteral("Только посмотреть — БЕЗ сохранения в локальный архив. Файлы во временной "
                                           "папке, запись и файлы удаляются сами при закрытии окна просмотра."));
    buttonRow->addWidget(m_chooseSeriesButton);
    buttonRow->addStretch();
    buttonRow->addWidget(m_downloadButton);
    buttonRow->addWidget(m_downloadAndOpenButton);
    buttonRow->addWidget(m_openButton);
    inner->addLayout(buttonRow);

    auto* statusRow = new QHBoxLayout;
    m_statusLabel = new QLabel(QStringLiteral("Готово"), this);
    m_statusLabel->setTextFormat(Qt::PlainText); // peers' error comments
    m_statusLabel->setStyleSheet(QStringLiteral("color: #999;"));
    m_busyIndicator = new QProgressBar(this);
    // A range of 0 to 0 makes the bar show activity without a percentage, as the total amount of
    // work is not known.
    m_busyIndicator->setRange(0, 0);
    m_busyIndicator->setFixedWidth(160);
    m_busyIndicator->hide();
    m_cancelSearchButton = new QPushButton(QStringLiteral("Отмена"), this);
    m_cancelSearchButton->setToolTip(QStringLiteral("Прекратить поиск"));
    m_cancelSearchButton->hide();
    statusRow->addWidget(m_statusLabel, 1);
    statusRow->addWidget(m_busyIndicator);
    statusRow->addWidget(m_cancelSearchButton);
    inner->addLayout(statusRow);

    connect(m_periodBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &PacsDownloadDialog::onPeriodChanged);
    // Works in one direction: the box sets all the servers, but ticking servers by hand does not
    // change the box. Each changed item also refreshes the text of the find button through
    // itemChanged.
    connect(m_selectAllServers, &QCheckBox::toggled, this, [this](bool on) {
        for (int i = 0; i < m_serverList->count(); ++i)
            m_serverList->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    });
    connect(m_findButton, &QPushButton::clicked, this, &PacsDownloadDialog::onFindClicked);
    connect(m_cancelSearchButton, &QPushButton::clicked, this, &PacsDownloadDialog::onCancelSearchClicked);
    connect(m_serverList, &QListWidget::itemChanged, this, &PacsDownloadDialog::updateFindButtonText);
    connect(m_downloadButton, &QPushButton::clicked, this, [this] { startDownload(DownloadOnly); });
    connect(m_downloadAndOpenButton, &QPushButton::clicked, this, [this] { startDownload(DownloadAndOpen); });
    connect(m_openButton, &QPushButton::clicked, this, [this] { startDownload(OpenWithoutSaving); });
    connect(m_chooseSeriesButton, &QPushButton::clicked, this, &PacsDownloadDialog::chooseSeries);
    // Only the row of the index is passed on, so a double click in any column does the same.
    connect(m_resultsTable, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { onResultDoubleClicked(index.row()); });
    connect(m_resultsTable, &QWidget::customContextMenuRequested, this, &PacsDownloadDialog::showResultsContextMenu);
}

// Reads the server list again after the configuration may have changed, and keeps both the ticks
// and the servers of the rows already shown.
void PacsDownloadDialog::reloadServers()
{
    // Ticks are remembered by label, because positions shift. With servers 0 and 2 ticked and
    // server 0 removed, the other one is found again at position 1.
    QSet<QString> checked;
    for (int i = 0; i < m_serverList->count() && i < m_servers.size(); ++i) {
        if (m_serverList->item(i)->checkState() == Qt::Checked)
            checked.insert(pacssearch::serverCheckLabel(m_servers.at(i)));
    }
    // Replaces m_servers, so the old labels have to be collected before this call.
    populateServerCombo();
    for (int i = 0; i < m_serverList->count(); ++i) {
        // A server whose label has changed comes back unticked, unless it is the only one, which
        // populateServerCombo ticks itself.
        if (checked.contains(m_serverList->item(i)->text()))
            m_serverList->item(i)->setCheckState(Qt::Checked);
    }
    // Result rows name their node by position in the list: follow each node to its new place, so
    // that a download never goes to whichever node took its old one.
    m_results->followServers(m_servers);
}

// Rebuilds the list from the saved configuration, item i standing for m_servers[i]. All earlier
// ticks are lost here; callers that need them restore them afterwards.
void PacsDownloadDialog::populateServerCombo()
{
    m_servers = pacs::loadConfig().servers;
    m_serverList->clear();
    for (QPushButton* b : {m_findButton, m_downloadButton, m_downloadAndOpenButton, m_openButton, m_chooseSeriesButton})
        b->setEnabled(!m_servers.isEmpty());
    // Only the message about the empty list is replaced once servers exist; any other status text
    // stays.
    if (!m_servers.isEmpty() && m_statusLabel->text().startsWith(QStringLiteral("Список серверов пуст")))
        m_statusLabel->setText(QStringLiteral("Готово"));
    for (const pacs::ServerEntry& s : m_servers) {
        // Giving the list as the parent appends the item, which keeps the order of m_servers.
        auto* item = new QListWidgetItem(pacssearch::serverCheckLabel(s), m_serverList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // With a single server there is nothing to choose, so it is ticked in advance.
    if (m_servers.size() == 1)
        m_serverList->item(0)->setCheckState(Qt::Checked);
    if (m_servers.isEmpty()) {
        m_statusLabel->setText(
            QStringLiteral("Список серверов пуст — сначала добавьте сервер в «PACS… → Конфигурация»."));
        for (QPushButton* b : {m_findButton, m_downloadButton, m_downloadAndOpenButton, m_openButton, m_chooseSeriesButton})
            b->setEnabled(false);
    }
    updateFindButtonText();
}

namespace {

// DICOMweb nodes are searched with QIDO-RS, the others with C-FIND.
QString searchWays(bool dimse, bool web)
{
    // With neither kind present the text still names C-FIND, so the button is never left with
    // empty brackets. With both kinds it reads "C-FIND, QIDO-RS".
    QStringList ways;
    if (dimse || !web)
        ways << QStringLiteral("C-FIND");
    if (web)
        ways << QStringLiteral("QIDO-RS");
    return ways.join(QStringLiteral(", "));
}

// Sorts the given servers into the two kinds by isDicomWeb; one server of a kind is enough for its
// name to appear.
QString searchWays(const QList<pacs::ServerEntry>& servers)
{
    const bool web = std::any_of(servers.cbegin(), servers.cend(), [](const pacs::ServerEntry& e) { return e.isDicomWeb(); });
    const bool dimse = std::any_of(servers.cbegin(), servers.cend(), [](const pacs::ServerEntry& e) { return !e.isDicomWeb(); });
    return searchWays(dimse, web);
}

} // namespace

// The button names the protocols of the ticked servers, or of all configured servers while none is
// ticked. With one DICOMweb and one ordinary server, ticking only the first gives "Найти
// (QIDO-RS)"; with no ticks both are named.
void PacsDownloadDialog::updateFindButtonText()
{
    bool dimse = false, web = false, anyTicked = false;
    for (int i = 0; i < m_serverList->count() && i < m_servers.size(); ++i)
        anyTicked = anyTicked || m_serverList->item(i)->checkState() == Qt::Checked;
    for (int i = 0; i < m_servers.size(); ++i) {
        // The conditional in the next statement picks the flag to set, so each counted server
        // marks exactly one of the two kinds.
        if (anyTicked && (i >= m_serverList->count() || m_serverList->item(i)->checkState() != Qt::Checked))
            continue;
        (m_servers.at(i).isDicomWeb() ? web : dimse) = true;
    }
    m_findButton->setText(QStringLiteral("Найти (%1)").arg(searchWays(dimse, web)));
}

// Restores the filter fields as they were at the last search. Values that were never stored leave
// the defaults from setupUi in place.
void PacsDownloadDialog::loadLastSearchSettings()
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(QStringLiteral("pacsDialog"));
    const QVariantList ticked = s->value(QStringLiteral("checkedServerIndices")).toList();
    for (const QVariant& v : ticked) {
        bool ok = false;
        const int i = v.toInt(&ok);
        // Servers are stored by position, so a position beyond the present list is skipped.
        if (ok && i >= 0 && i < m_serverList->count())
            m_serverList->item(i)->setCheckState(Qt::Checked);
    }
    if (s->contains(QStringLiteral("checkedModalities")))
        m_modalityButton->setSelectedModalities(s->value(QStringLiteral("checkedModalities")).toStringList());
    // Limited to the seven entries of the period box: a stored 9 becomes 6, and a negative number
    // becomes 0.
    if (s->contains(QStringLiteral("periodIndex")))
        m_periodBox->setCurrentIndex(qBound(0, s->value(QStringLiteral("periodIndex")).toInt(), 6));
    if (s->contains(QStringLiteral("dateFrom")))
        m_fromEdit->setDate(s->value(QStringLiteral("dateFrom")).toDate());
    if (s->contains(QStringLiteral("dateTo")))
        m_toEdit->setDate(s->value(QStringLiteral("dateTo")).toDate());
    s->endGroup();
    // Called directly, because setting the index the box already has sends no signal, and the date
    // fields would then keep their earlier state.
    onPeriodChanged(m_periodBox->currentIndex());
}

// Stores the servers, modalities, period and dates under the keys loadLastSearchSettings reads.
// The patient's name and ID are not stored.
void PacsDownloadDialog::saveLastSearchSettings()
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(QStringLiteral("pacsDialog"));
    QVariantList ticked;
    for (int i = 0; i < m_serverList->count(); ++i) {
        if (m_serverList->item(i)->checkState() == Qt::Checked)
            ticked << i;
    }
    s->setValue(QStringLiteral("checkedServerIndices"), ticked);
    s->setValue(QStringLiteral("checkedModalities"), m_modalityButton->selectedModalities());
    s->setValue(QStringLiteral("periodIndex"), m_periodBox->currentIndex());
    s->setValue(QStringLiteral("dateFrom"), m_fromEdit->date());
    s->setValue(QStringLiteral("dateTo"), m_toEdit->date());
    s->endGroup();
}

// Once a width has been restored, m_widthsStored keeps the columns from being fitted to their
// texts when rows arrive.
void PacsDownloadDialog::loadColumnWidths()
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(QStringLiteral("pacsDialog/columnWidths"));
    for (int c = 0; c < kColumnCount; ++c) {
        const QString key = QString::number(c);
        // A hidden column reports a width of 0. Such a value is skipped, so the column has a
        // usable width when it is shown again.
        if (s->contains(key) && s->value(key).toInt() > 0) {
            m_resultsTable->setColumnWidth(c, s->value(key).toInt());
            m_widthsStored = true;
        }
    }
}

// Called from the destructor, so the widths at closing time are what the next dialog starts with.
void PacsDownloadDialog::saveColumnWidths()
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(QStringLiteral("pacsDialog/columnWidths"));
    for (int c = 0; c < kColumnCount; ++c)
        s->setValue(QString::number(c), m_resultsTable->columnWidth(c));
}

// Entry 5 is the date range and uses both fields; entry 6 is the exact date and uses only the
// first. The other periods need no input.
void PacsDownloadDialog::onPeriodChanged(int index)
{
    m_fromEdit->setEnabled(index == 5 || index == 6);
    m_toEdit->setEnabled(index == 5);
}

// Today's date is passed in at the moment of the search, so "yesterday" stays right in a window
// left open past midnight.
QPair<QString, QString> PacsDownloadDialog::computeDateRange() const
{
    return pacssearch::dateRange(m_periodBox->currentIndex(), m_fromEdit->date(), m_toEdit->date(), QDate::currentDate());
}

// Collects the filter on the GUI thread, hands copies to a pool task and returns; the second
// lambda shows the answer.
void PacsDownloadDialog::onFindClicked()
{
    // Comes before the check for ticked servers, so the fields are stored even when no search
    // starts.
    saveLastSearchSettings();
    QList<pacs::ServerEntry> ticked;
    for (int i = 0; i < m_serverList->count() && i < m_servers.size(); ++i) {
        if (m_serverList->item(i)->checkState() == Qt::Checked)
            ticked << m_servers.at(i);
    }
    if (ticked.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Поиск"), QStringLiteral("Отметьте хотя бы один сервер."));
        return;
    }
    // Loaded anew for each search, so changed settings apply without reopening the window.
    const pacs::Config config = pacs::loadConfig();
    const pacs::StudyFilter filter = pacssearch::studyFilter(m_nameEdit->text(), m_idEdit->text(), computeDateRange(),
                                                             m_modalityButton->selectedModalities());
    const QString ways = searchWays(ticked);
    setBusy(true, QStringLiteral("Выполняется %1 по %2 серверам…").arg(ways).arg(ticked.size()));
    m_busyIndicator->show();
    m_cancelSearchButton->show();
    m_cancelSearchButton->setEnabled(true);

    // The queries run on a pool thread, one server after another; the window stays live and is
    // never held by them: «Отмена» frees it at once, and the answer of a search given up (or
    // replaced) is dropped when it comes.
    const int number = ++m_searchNumber;
    // Shared between the dialog and the task: the dialog can let go of the flag in endSearch while
    // the task still reads it.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_searchCancel = cancel;
    // The rows are prepared against the full list and not just the ticked servers, because a row's
    // server index is later used in m_servers.
    const QList<pacs::ServerEntry> servers = m_servers;
    const int count = ticked.size();
    jobs::run(
        this,
        [ticked, config, filter, cancel, servers] {
            auto answer = std::make_unique<SearchAnswer>();
            answer->outcome = pacssearch::searchServers(ticked, config, filter, cancel.get());
            // Preparing a long list takes time, so it is skipped for a search already given up.
            if (!cancel->load())
                answer->prepared = PacsSearchResultsModel::prepare(answer->outcome.rows, servers);
            return answer;
        },
        [this, number, count, ways](std::unique_ptr<SearchAnswer> answer) {
            // Checked before endSearch, which would otherwise drop the cancel flag of a newer
            // search. If search 4 is cancelled the number becomes 5 and the next search gets 6, so
            // the late answer of 4 is ignored.
            if (number != m_searchNumber)
                return;
            endSearch();
            const pacssearch::SearchOutcome& outcome = answer->outcome;
            const int found = int(outcome.rows.size());
            setBusy(false, found == 0 ? QStringLiteral("Ничего не найдено.")
                                      : QStringLiteral("Найдено исследований: %1 (по %2 серверам)").arg(found).arg(count));
            // The last list may be long: it is let go off this thread.
            jobs::detach([old = std::exchange(s_lastResults, outcome.rows)]() mutable { old.clear(); });
            // Makes a list still being prepared by showResults outdated, so that it cannot
            // overwrite these rows.
            ++m_shownNumber;
            m_results->setRows(std::move(answer->prepared));
            // Until the user has set widths of their own, the texts of the first rows fit their columns.
            if (!m_widthsStored && found > 0)
                m_resultsTable->resizeColumnsToContents();
            // Server errors open a message only when nothing was found; if some servers answered
            // with studies, the rows are shown without it.
            if (found == 0 && !outcome.errors.isEmpty())
                plaintext::notify(QMessageBox::Warning, this, ways,
                                  outcome.errors.join(QLatin1Char('\n')));
        });
}

// Frees the window at once instead of waiting for the task. The guard works because m_searchCancel
// is set only while a search is running.
void PacsDownloadDialog::onCancelSearchClicked()
{
    if (!m_searchCancel)
        return;
    // The flag must be set before endSearch, which gives up the dialog's reference to it.
    m_searchCancel->store(true);
    ++m_searchNumber; // whatever the given-up search still brings is dropped
    endSearch();
    setBusy(false, QStringLiteral("Поиск отменён."));
}

// Clears what belongs to a search alone. The controls stay locked until the caller also calls
// setBusy(false, …).
void PacsDownloadDialog::endSearch()
{
    m_searchCancel.reset();
    m_busyIndicator->hide();
    m_cancelSearchButton->hide();
}

// Shows rows kept from an earlier search. They are prepared on a pool thread like fresh ones, and
// the table stays empty until they are ready.
void PacsDownloadDialog::showResults(const QList<CachedResultRow>& rows)
{
    // Each new list takes a number; the completion below compares it with the latest and gives up
    // if another list has come since.
    const int number = ++m_shownNumber;
    m_results->clear();
    jobs::run(
        this,
        [rows, servers = m_servers] {
            return std::make_unique<PacsSearchResultsModel::Prepared>(PacsSearchResultsModel::prepare(rows, servers));
        },
        [this, number](std::unique_ptr<PacsSearchResultsModel::Prepared> prepared) {
            // A search that ended meanwhile shows its own rows.
            if (number != m_shownNumber)
                return;
            // Read before the move below, after which the contents of prepared can no longer be
            // relied on.
            const bool any = !prepared->rows.isEmpty();
            m_results->setRows(std::move(*prepared));
            if (!m_widthsStored && any)
                m_resultsTable->resizeColumnsToContents();
        });
}

// Locks or unlocks the search and download controls together with the status text. The table is
// locked too, so no second download can start from a double click or the context menu while one is
// running.
void PacsDownloadDialog::setBusy(bool busy, const QString& statusText)
{
    const bool haveServers = !m_servers.isEmpty();
    for (QWidget* w : std::initializer_list<QWidget*>{m_findButton, m_downloadButton, m_downloadAndOpenButton,
                                                       m_openButton, m_chooseSeriesButton})
        w->setEnabled(!busy && haveServers);
    m_serverList->setEnabled(!busy);
    m_resultsTable->setEnabled(!busy);
    m_statusLabel->setText(statusText);
}

// Gives the server position and study UID of a row, or -1 with an empty UID for a row outside the
// table. Callers still have to check the position against m_servers.
QPair<int, QString> PacsDownloadDialog::rowTarget(int row) const
{
    if (row < 0 || row >= m_results->rowCount())
        return {-1, QString()};
    return {m_results->serverIndex(row), m_results->studyUid(row)};
}

// Gives -1 when no row is current, for example in an empty table.
int PacsDownloadDialog::currentRow() const
{
    const QModelIndex current = m_resultsTable->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void PacsDownloadDialog::keyPressEvent(QKeyEvent* event)
{
    // QDialog closes on Escape. The key is consumed here, so a stray press does not close the
    // window and lose a running search or its results.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
