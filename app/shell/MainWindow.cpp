#include "MainWindow.h"

#include "ImportController.h"
#include "widgets/StudyListView.h"
#include "StudyTable.h"
#include "ViewerLauncher.h"
#include "portable.h"

#include "db/Database.h"
#include "db/privatefiles.h"
#include "pacs/MiniPacsService.h"
#include "remote/RemoteAccessServer.h"
#include "remote/remotesettings.h"
#include "widgets/ModalityFilterButton.h"
#include "widgets/tablecolumns.h"
#include "widgets/windowsize.h"
#include "widgets/toolbaroverflow.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"

#include "db/SettingsStore.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
const char* const kMaximizedKey = "mainWindow/maximized";
const char* const kReadyText = "Готово — двойной клик по пациенту или серии открывает просмотр";
}

MainWindow::MainWindow(QWidget* parent)
    : MainWindow(shell::BrowserWindows(), parent)
{
}

MainWindow::MainWindow(shell::BrowserWindows windows, QWidget* parent)
    : QMainWindow(parent)
    , m_windows(std::move(windows))
{
    setWindowTitle(QStringLiteral("Исследования"));
    windowsize::resizeWithinScreen(this, 1000, 700);
    // Shown as the user left it: a maximised browser comes back maximised.
    if (db::SettingsStore::current().value(QLatin1String(kMaximizedKey), false).toBool())
        setWindowState(Qt::WindowMaximized);
    setAcceptDrops(true);
    // In a build tree the program copy of portable studies is the bundle the build made.
    m_programFolder = portable::programCopyFolder(QCoreApplication::applicationDirPath(),
                                                  QCoreApplication::applicationFilePath());

    m_db = new db::Database(this);
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    privatefiles::makePrivateFolder(dataFolder); // a failure shows as the archive's own open error below
    m_databasePath = QDir(dataFolder).filePath(QStringLiteral("index.sqlite3"));
    // At start no other connection of ours exists: a lock is another program's, and the window
    // says so at once rather than after the usual wait for our own writers.
    m_db->setLockWait(250);
    m_archiveOpened = m_db->open(m_databasePath);
    m_db->setLockWait(5000);
    // Stored studies and caches an older version left readable by others become private, once: from
    // then on the umask and the writers keep them so. A large archive takes a while, so on a pool
    // thread (the program's end waits for the pool).
    if (!db::SettingsStore::current().value(QStringLiteral("privateFilesTightened")).toBool()) {
        const QString cacheFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        jobs::detach([dataFolder, cacheFolder] {
            privatefiles::tightenTree(dataFolder);
            privatefiles::tightenTree(cacheFolder);
            db::SettingsStore::current().setValue(QStringLiteral("privateFilesTightened"), true);
        });
    }
    if (!m_archiveOpened) {
        plaintext::critical(this, QStringLiteral("Ошибка базы данных"),
                            QStringLiteral("Не удалось открыть локальную базу исследований:\n%1").arg(m_db->lastError()),
                            QMessageBox::Ok);
    }

    setupUi();
    m_imports = new ImportController(m_db, QDir(dataFolder).filePath(QStringLiteral("imported_from_zip")), this);
    connectImports();
    loadColumnWidths();
    refreshStudyList();
    // Chosen on a pool thread once the list has arrived, so the two reads do not compete; its
    // result comes back to this thread and refreshes the list when it removed anything.
    performAutoCleanup();

    // The remote-access host joins here once it exists; it would be created before the mini PACS.
    m_miniPacs = new MiniPacsService(m_db, m_databasePath, this);
    connect(m_miniPacs, &MiniPacsService::archiveChanged, this, &MainWindow::refreshStudyList);
    m_miniPacs->restartFromSettings();
    m_remoteAccess = new RemoteAccessServer(m_db, this);
    remotesettings::startFromSettings(m_remoteAccess);

    QTimer::singleShot(0, this, [this] { applyStartupAction(); });
}

MainWindow::~MainWindow()
{
    m_autoCleanupStop->store(true);
    saveColumnWidths();
    // Workers are asked to stop rather than left to finish a walk of thousands of files; what they
    // found is still written before the archive closes.
    m_imports->disconnect(this);
    m_imports->stopAll();
    m_pendingViewer = nullptr;
    m_pacsWorkspace = nullptr;
    // Everything that holds the archive goes before it: the mini PACS stops its thread, and the
    // objects others parented to this window (the PACS open coordinator, the remote-access host)
    // are deleted while the archive still exists.
    delete m_miniPacs;
    m_miniPacs = nullptr;
    const QObjectList kids = children();
    for (QObject* child : kids) {
        // Qt's own helpers (layouts, actions, timers of the window) stay with the base class.
        if (child != m_db && !child->isWidgetType() && !QByteArray(child->metaObject()->className()).startsWith('Q'))
            delete child;
    }
    m_imports = nullptr;
    delete m_db;
    m_db = nullptr;
}

void MainWindow::setupUi()
{
    QToolBar* bar = addToolBar(QStringLiteral("Основное"));
    toolbaroverflow::showArrow(bar);
    populateTopToolbar(bar, false);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* studyPane = new QWidget(splitter);
    auto* paneLayout = new QVBoxLayout(studyPane);
    paneLayout->setContentsMargins(4, 4, 4, 4);
    paneLayout->setSpacing(4);
    paneLayout->addWidget(buildFilterRow());

    m_studyModel = new StudyListModel(this);
    m_studyTable = new StudyListView(studyPane);
    m_studyTable->setModel(m_studyModel);
    m_studyTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_studyTable->horizontalHeader()->setStretchLastSection(true);
    tablecolumns::installColumnVisibilityMenu(m_studyTable, QStringLiteral("mainWindow/studyColumnVisibility"));
    m_studyTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_studyTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_studyTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_studyTable->horizontalHeader()->setSortIndicator(m_studyModel->sortColumn(), m_studyModel->sortOrder());
    m_studyTable->setSortingEnabled(true);
    // Rows of one height: the view then places 50,000 of them without asking each for its size.
    m_studyTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_studyTable->verticalHeader()->setDefaultSectionSize(m_studyTable->fontMetrics().height() + 8);
    m_studyTable->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_studyTable, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { onStudySelected(index.row(), index.column()); });
    connect(m_studyTable, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { onStudyDoubleClicked(index.row(), index.column()); });
    connect(m_studyTable, &QWidget::customContextMenuRequested, this, &MainWindow::showStudyContextMenu);
    paneLayout->addWidget(m_studyTable, 0);
    // Widths that show a full name, "YYYY-MM-DD HH:MM:SS" and a description before the user
    // sets their own (stored widths replace these).
    const int studyWidths[] = {220, 100, 150, 230, 90};
    for (int c = 0; c < 5; ++c)
        m_studyTable->setColumnWidth(c, studyWidths[c]);

    m_seriesTable = new QTableWidget(splitter);
    m_seriesTable->setColumnCount(4);
    m_seriesTable->setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("Модальность"),
                                              QStringLiteral("Описание серии"), QStringLiteral("Срезов")});
    m_seriesTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_seriesTable->horizontalHeader()->setStretchLastSection(true);
    m_seriesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_seriesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_seriesTable->setSortingEnabled(true);
    connect(m_seriesTable, &QTableWidget::cellDoubleClicked, this, &MainWindow::onSeriesDoubleClicked);
    m_seriesTable->setColumnWidth(0, 40);
    m_seriesTable->setColumnWidth(1, 90);
    m_seriesTable->setColumnWidth(2, 140);

    splitter->addWidget(studyPane);
    splitter->addWidget(m_seriesTable);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({660, 340});
    setCentralWidget(splitter);

    m_busy = new QProgressBar(this);
    m_busy->setRange(0, 0);
    m_busy->setFixedWidth(160);
    m_busy->hide();
    m_statusLabel = new QLabel(QString::fromUtf8(kReadyText), this);
    m_statusLabel->setTextFormat(Qt::PlainText); // folder names and error texts
    statusBar()->addWidget(m_statusLabel, 1);
    statusBar()->addPermanentWidget(m_busy, 0);
}

QWidget* MainWindow::buildFilterRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);

    m_filterEdit = new QLineEdit(row);
    m_filterEdit->setPlaceholderText(QStringLiteral("Фильтр: ФИО или ID пациента…"));
    m_filterEdit->setClearButtonEnabled(true);
    m_filterEdit->setMinimumWidth(200); // the placeholder stays readable in a narrow pane
    connect(m_filterEdit, &QLineEdit::textChanged, this, &MainWindow::applyStudyFilter);
    layout->addWidget(m_filterEdit, 2);

    m_modalityFilter = new ModalityFilterButton(row);
    connect(m_modalityFilter, &ModalityFilterButton::selectionChanged, this, &MainWindow::applyStudyFilter);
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
    connect(m_fromDate, &QDateEdit::dateChanged, this, &MainWindow::applyStudyFilter);
    connect(m_toDate, &QDateEdit::dateChanged, this, &MainWindow::applyStudyFilter);
    layout->addWidget(m_fromDate, 1);
    layout->addWidget(m_toDate, 1);

    connect(m_dateFilter, &QComboBox::currentIndexChanged, this, [this](int i) {
        m_fromDate->setEnabled(i == studytable::ExactDate || i == studytable::DateRange);
        m_toDate->setEnabled(i == studytable::DateRange);
        applyStudyFilter();
    });
    return row;
}

void MainWindow::loadColumnWidths()
{
    const auto settings = db::SettingsStore::current().open();
    const auto load = [&settings](QTableView* table, const QString& group) {
        settings->beginGroup(group);
        for (int i = 0; i < table->model()->columnCount(); ++i) {
            const QString key = QString::number(i);
            if (settings->contains(key))
                table->setColumnWidth(i, settings->value(key).toInt());
        }
        settings->endGroup();
    };
    load(m_studyTable, QStringLiteral("mainWindow/studyColumnWidths"));
    load(m_seriesTable, QStringLiteral("mainWindow/seriesColumnWidths"));
}

void MainWindow::saveColumnWidths()
{
    const auto settings = db::SettingsStore::current().open();
    const auto save = [&settings](QTableView* table, const QString& group) {
        settings->beginGroup(group);
        for (int i = 0; i < table->model()->columnCount(); ++i)
            settings->setValue(QString::number(i), table->columnWidth(i));
        settings->endGroup();
    };
    save(m_studyTable, QStringLiteral("mainWindow/studyColumnWidths"));
    save(m_seriesTable, QStringLiteral("mainWindow/seriesColumnWidths"));
    settings->setValue(QLatin1String(kMaximizedKey), bool(windowState() & Qt::WindowMaximized));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        QCoreApplication::quit();
}

void MainWindow::refreshStudyList()
{
    // Reading and preparing 50,000 rows takes a good part of a second: a pool thread does it with
    // a connection of its own, and the rows replace the list in one step when they arrive.
    if (!m_archiveOpened) {
        // Opened at last once another program let go of the file; quietly, as the start said why.
        m_db->setLockWait(250);
        m_archiveOpened = m_db->open(m_databasePath);
        m_db->setLockWait(5000);
    }
    const quint64 generation = ++m_listGeneration;
    if (!m_listLoading)
        m_removedWhileLoading.clear();
    m_listLoading = true;
    QPointer<MainWindow> self(this);
    const QString path = m_databasePath;
    jobs::detach([self, path, generation] {
        QString error;
        auto entries = std::make_shared<std::vector<StudyListEntry>>(StudyListModel::readArchive(path, &error));
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, entries, error] {
                if (self)
                    self->applyStudyList(generation, std::move(*entries), error);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::applyStudyList(quint64 generation, std::vector<StudyListEntry> entries, const QString& error)
{
    if (generation != m_listGeneration)
        return; // a later read is on its way
    m_listLoading = false;
    if (!m_removedWhileLoading.isEmpty()) {
        // Read before their deletion was committed.
        const QSet<QString> gone(m_removedWhileLoading.cbegin(), m_removedWhileLoading.cend());
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&gone](const StudyListEntry& e) { return gone.contains(e.uid); }),
                      entries.end());
        m_removedWhileLoading.clear();
    }
    // Date order after every refresh, whatever the user sorted by: the indicator quietly, as the
    // rows come sorted so.
    {
        const QSignalBlocker quiet(m_studyTable->horizontalHeader());
        m_studyTable->horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    }
    m_studyModel->setEntries(std::move(entries));
    m_appliedFilter.reset(); // new rows: the filter runs over them whatever it was
    applyStudyFilter();
    if (!error.isEmpty() && error != m_listError && m_archiveOpened) {
        // Told once, without a nested event loop; the rows that could be read are shown.
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ошибка базы данных"),
                                    QStringLiteral("Список исследований прочитан не полностью:\n%1").arg(error),
                                    QMessageBox::Ok, this);
        plaintext::makePlain(box);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    m_listError = error;
    if (!error.isEmpty())
        m_statusLabel->setText(error.section(QLatin1Char('\n'), 0, 0));
    emit studyListRefreshed();
    if (m_autoCleanupAfterList) {
        m_autoCleanupAfterList = false;
        startAutoCleanup();
    }
}

void MainWindow::applyStudyFilter()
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
    m_studyModel->setFilter(filter);
    m_appliedFilter = filter;
}

void MainWindow::onStudySelected(int row, int /*column*/)
{
    const QString uid = m_studyModel->uidAt(row);
    if (uid.isEmpty())
        return;
    m_currentStudyUid = uid;
    studytable::fillSeriesTable(m_seriesTable, m_db->seriesForStudy(m_currentStudyUid));
}

void MainWindow::onStudyDoubleClicked(int row, int /*column*/)
{
    const QString uid = m_studyModel->uidAt(row);
    if (!uid.isEmpty())
        openStudyViewer(uid, QString());
}

void MainWindow::onSeriesDoubleClicked(int row, int /*column*/)
{
    const QTableWidgetItem* item = m_seriesTable->item(row, 0);
    if (!item || m_currentStudyUid.isEmpty())
        return;
    openStudyViewer(m_currentStudyUid, item->data(studytable::kUidRole).toString());
}

void MainWindow::openStudyViewer(const QString& studyUid, const QString& seriesUid)
{
    db::SettingsStore::current().setValue(QStringLiteral("startup/lastStudyUid"), studyUid);
    // Files removed by hand leave the record behind: say so instead of opening an empty viewer,
    // and keep the record, which the user may still want to delete or re-import.
    const QStringList paths = m_db->instanceFilePathsForStudy(studyUid);
    bool anyFile = paths.isEmpty();
    for (const QString& p : paths) {
        if (QFileInfo::exists(p)) {
            anyFile = true;
            break;
        }
    }
    if (!anyFile) {
        plaintext::warning(this, QStringLiteral("Ошибка"),
                           QStringLiteral("Файлы исследования не найдены на диске — они удалены или перемещены:\n%1")
                               .arg(QFileInfo(paths.first()).absolutePath()),
                           QMessageBox::Ok);
        return;
    }
    if (QWidget* viewer = (m_windows.viewer ? m_windows.viewer(m_db, studyUid, seriesUid) : nullptr))
        openViewerReplacingPending(viewer);
}

void MainWindow::openViewerReplacingPending(QWidget* viewer)
{
    if (!viewer)
        return;
    QPointer<QWidget> pending = m_pendingViewer;
    m_pendingViewer = nullptr;
    if (!pending) {
        viewer->showMaximized();
        return;
    }
    viewer->setGeometry(pending->geometry());
    if (pending->isMaximized())
        viewer->showMaximized();
    else
        viewer->show();
    pending->close();
}

void MainWindow::bringToFrontAndShowReplacingViewer(QWidget* viewer)
{
    m_pendingViewer = viewer;
    bringToFrontAndShow();
}

void MainWindow::selectStudyRow(const QString& studyUid)
{
    const int r = m_studyModel->rowOf(studyUid);
    if (r < 0)
        return; // filtered out, or not in the list
    m_studyTable->selectRow(r);
    m_studyTable->scrollTo(m_studyModel->index(r, 0), QAbstractItemView::PositionAtCenter);
}
