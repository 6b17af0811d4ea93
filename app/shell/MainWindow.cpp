#include "MainWindow.h"

#include "DiscExport.h"
#include "ImportActions.h"
#include "ImportController.h"
#include "MailExport.h"
#include "ManagedStorage.h"
#include "PortableExports.h"
#include "StartupCleanup.h"
#include "StudyActions.h"
#include "WorkspaceSwitcher.h"
#include "settingsmenu.h"

#include "db/Database.h"
#include "dicom/privatefiles.h"
#include "pacs/MiniPacsService.h"
#include "remote/RemoteAccessServer.h"
#include "remote/remotesettings.h"
#include "pacs/PacsDownloadDialog.h"
#include "pacs/PacsStudySender.h"
#include "remote/RemoteBrowserDialog.h"
#include "services/icons.h"
#include "services/jobs.h"
#include "services/theme.h"
#include "widgets/plaintext.h"
#include "widgets/toolbaroverflow.h"
#include "widgets/windowsize.h"

#include "db/SettingsStore.h"

#include <QSettings>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {
const char* const kMaximizedKey = "mainWindow/maximized";
const char* const kGeometryKey = "mainWindow/geometry";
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
    // Shown as the user left it, on the screen where it was: a maximised browser comes back
    // maximised there; a screen no longer attached gives its place to one that is.
    const QRect saved = db::SettingsStore::current().value(QLatin1String(kGeometryKey)).toRect();
    if (saved.isValid())
        windowsize::restoreFrame(this, saved);
    if (db::SettingsStore::current().value(QLatin1String(kMaximizedKey), false).toBool())
        setWindowState(Qt::WindowMaximized);
    setAcceptDrops(true);

    m_db = new db::Database(this);
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    dicom::privatefiles::makePrivateFolder(dataFolder); // a failure shows as the archive's own open error below
    m_databasePath = QDir(dataFolder).filePath(QStringLiteral("index.sqlite3"));
    // At start no other connection of ours exists: a lock is another program's, and the window
    // says so at once rather than after the usual wait for our own writers.
    m_db->setLockWait(250);
    const bool archiveOpened = m_db->open(m_databasePath);
    m_db->setLockWait(5000);
    // Stored studies and caches an older version left readable by others become private, once: from
    // then on the umask and the writers keep them so. A large archive takes a while, so on a pool
    // thread (the program's end waits for the pool).
    if (!db::SettingsStore::current().value(QStringLiteral("privateFilesTightened")).toBool()) {
        const QString cacheFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        jobs::detach([dataFolder, cacheFolder] {
            dicom::privatefiles::tightenTree(dataFolder);
            dicom::privatefiles::tightenTree(cacheFolder);
            db::SettingsStore::current().setValue(QStringLiteral("privateFilesTightened"), true);
        });
    }
    if (!archiveOpened) {
        plaintext::critical(this, QStringLiteral("Ошибка базы данных"),
                            QStringLiteral("Не удалось открыть локальную базу исследований:\n%1").arg(m_db->lastError()),
                            QMessageBox::Ok);
    }

    m_list = new StudyListPresenter(m_db, m_databasePath, archiveOpened, this);
    m_imports = new ImportActions(m_db, QDir(dataFolder).filePath(QStringLiteral("imported_from_zip")), this);
    m_workspaces = new WorkspaceSwitcher(this, m_db, m_windows.pacsWorkspace);
    m_portable = new PortableExports(m_db, this);
    m_disc = new DiscExport(m_portable, this);
    m_mail = new MailExport(m_portable, this);
    m_actions = new StudyActions(m_db, m_databasePath, m_list, this);
    m_cleanup = new StartupCleanup(m_databasePath, m_list, this);
    setupUi();
    wireCollaborators();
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
    m_cleanup->stop();
    saveColumnWidths();
    // Workers are asked to stop rather than left to finish a walk of thousands of files; what they
    // found is still written before the archive closes.
    m_imports->controller()->disconnect(m_imports);
    m_imports->controller()->stopAll();
    // Everything that holds the archive goes before it: the mini PACS stops its thread, and the
    // objects others parented to this window (the PACS open coordinator, the remote-access host)
    // and the collaborators are deleted while the archive still exists.
    delete m_miniPacs;
    m_miniPacs = nullptr;
    const QObjectList kids = children();
    for (QObject* child : kids) {
        // Qt's own helpers (layouts, actions, timers of the window) stay with the base class.
        if (child != m_db && !child->isWidgetType() && !QByteArray(child->metaObject()->className()).startsWith('Q'))
            delete child;
    }
    delete m_db;
    m_db = nullptr;
}

void MainWindow::setupUi()
{
    QToolBar* bar = addToolBar(QStringLiteral("Основное"));
    toolbaroverflow::showArrow(bar);
    populateTopToolbar(bar, false);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    QWidget* studyPane = m_list->buildStudyPane(splitter);
    QTableWidget* seriesTable = m_list->buildSeriesTable(splitter);
    splitter->addWidget(studyPane);
    splitter->addWidget(seriesTable);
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

void MainWindow::wireCollaborators()
{
    connect(m_list, &StudyListPresenter::statusMessage, m_statusLabel, &QLabel::setText);
    connect(m_list, &StudyListPresenter::openRequested, this, &MainWindow::openStudyViewer);
    connect(m_list, &StudyListPresenter::contextMenuRequested, m_actions, &StudyActions::showContextMenu);
    connect(m_imports, &ImportActions::statusMessage, m_statusLabel, &QLabel::setText);
    connect(m_imports, &ImportActions::busyChanged, m_busy, &QWidget::setVisible);
    connect(m_imports, &ImportActions::archiveChanged, this, &MainWindow::refreshStudyList);
    connect(m_cleanup, &StartupCleanup::statusMessage, m_statusLabel, &QLabel::setText);
    connect(m_actions, &StudyActions::exportToExternalArchiveRequested, m_portable,
            &PortableExports::exportStudiesToExternalArchive);
    connect(m_actions, &StudyActions::exportPortableRequested, m_portable, &PortableExports::exportPortableViewer);
    connect(m_actions, &StudyActions::burnToDiscRequested, m_disc, &DiscExport::burnStudyToDisc);
    connect(m_actions, &StudyActions::sendByEmailRequested, m_mail, &MailExport::sendStudyByEmail);
}

ImportController* MainWindow::importController() const
{
    return m_imports->controller();
}

void MainWindow::loadColumnWidths()
{
    const auto settings = db::SettingsStore::current().open();
    const auto load = [&settings = *settings](QTableView* table, const QString& group) {
        settings.beginGroup(group);
        for (int i = 0; i < table->model()->columnCount(); ++i) {
            const QString key = QString::number(i);
            if (settings.contains(key))
                table->setColumnWidth(i, settings.value(key).toInt());
        }
        settings.endGroup();
    };
    load(m_list->table(), QStringLiteral("mainWindow/studyColumnWidths"));
    load(m_list->seriesTable(), QStringLiteral("mainWindow/seriesColumnWidths"));
}

void MainWindow::saveColumnWidths()
{
    const auto settings = db::SettingsStore::current().open();
    const auto save = [&settings = *settings](QTableView* table, const QString& group) {
        settings.beginGroup(group);
        for (int i = 0; i < table->model()->columnCount(); ++i)
            settings.setValue(QString::number(i), table->columnWidth(i));
        settings.endGroup();
    };
    save(m_list->table(), QStringLiteral("mainWindow/studyColumnWidths"));
    save(m_list->seriesTable(), QStringLiteral("mainWindow/seriesColumnWidths"));
    settings->setValue(QLatin1String(kMaximizedKey), bool(windowState() & Qt::WindowMaximized));
    settings->setValue(QLatin1String(kGeometryKey), normalGeometry());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        QCoreApplication::quit();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (ImportActions::acceptsDrop(event->mimeData()))
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    m_imports->drop(event->mimeData());
    event->acceptProposedAction();
}

void MainWindow::refreshStudyList()
{
    m_list->refresh();
}

void MainWindow::applyStudyFilter()
{
    m_list->applyFilter();
}

void MainWindow::selectStudyRow(const QString& studyUid)
{
    m_list->selectStudyRow(studyUid);
}

void MainWindow::performAutoCleanup()
{
    m_cleanup->perform();
}

bool MainWindow::isManagedPath(const QString& path)
{
    // Resolved on every test rather than once: a root made after the first test (the first archive
    // import, the first PACS download) must resolve through links like the others.
    return managedstorage::isUnder(
        path, managedstorage::roots(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
}

void MainWindow::onImportFolderClicked()
{
    m_imports->chooseFolder();
}

void MainWindow::onImportZipClicked()
{
    m_imports->chooseArchive();
}

void MainWindow::onImportProgress(int scanned, int found)
{
    m_imports->showProgress(scanned, found);
}

void MainWindow::onImportFinished(int imported, int skipped)
{
    m_imports->finishFolder(imported, skipped);
}

void MainWindow::onStudySelected(int row, int /*column*/)
{
    m_list->showSeriesOfRow(row);
}

void MainWindow::onStudyDoubleClicked(int row, int /*column*/)
{
    m_list->openRow(row);
}

void MainWindow::onSeriesDoubleClicked(int row, int /*column*/)
{
    m_list->openSeriesRow(row);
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
        // Opened, not waited for: a double click leads here.
        plaintext::notify(QMessageBox::Warning, this, QStringLiteral("Ошибка"),
                          QStringLiteral("Файлы исследования не найдены на диске — они удалены или перемещены:\n%1")
                              .arg(QFileInfo(paths.first()).absolutePath()));
        return;
    }
    if (QWidget* viewer = (m_windows.viewer ? m_windows.viewer(m_db, studyUid, seriesUid) : nullptr))
        openViewerReplacingPending(viewer);
}

void MainWindow::openViewerReplacingPending(QWidget* viewer)
{
    m_workspaces->openViewerReplacingPending(viewer);
}

void MainWindow::bringToFrontAndShowReplacingViewer(QWidget* viewer)
{
    m_workspaces->setPendingViewer(viewer);
    bringToFrontAndShow();
}

void MainWindow::showPacsWorkspace()
{
    m_workspaces->showPacsWorkspace();
}

void MainWindow::switchToArchive()
{
    m_workspaces->switchToArchive();
}

void MainWindow::bringToFrontAndShow()
{
    m_workspaces->bringToFrontAndShow();
}

void MainWindow::populateTopToolbar(QToolBar* bar, bool pacsMode)
{
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const int side = theme::toolbarIconSize();
    bar->setIconSize(QSize(side, side));

    std::function<void()> before;
    if (pacsMode)
        before = [this] { switchToArchive(); };

    auto* open = new QToolButton(bar);
    open->setIcon(icons::importFolder());
    open->setText(QStringLiteral("Открыть"));
    open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    open->setPopupMode(QToolButton::MenuButtonPopup);
    QMenu* openMenu = m_imports->buildOpenMenu(open, before);
    open->setMenu(openMenu);
    connect(open, &QToolButton::clicked, openMenu, [openMenu] {
        if (!openMenu->actions().isEmpty())
            openMenu->actions().first()->trigger();
    });
    bar->addWidget(open);
    bar->addSeparator();

    if (pacsMode) {
        QAction* back = bar->addAction(icons::studyList(), QStringLiteral("К локальному архиву"));
        connect(back, &QAction::triggered, this, &MainWindow::switchToArchive);
    } else {
        QAction* pacs = bar->addAction(icons::pacsServer(), QStringLiteral("Загрузить с PACS…"));
        pacs->setEnabled(m_workspaces->hasPacsWorkspace()); // main hands in the workspace; tests may leave it out
        connect(pacs, &QAction::triggered, this, &MainWindow::showPacsWorkspace);
    }
    bar->addSeparator();

    QAction* remote = bar->addAction(icons::remotePacs(), QStringLiteral("Remote PACS"));
    remote->setToolTip(QStringLiteral("Подключиться к удалённому компьютеру…"));
    connect(remote, &QAction::triggered, this, [this, bar] {
        auto* dialog = new RemoteBrowserDialog(m_db, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setOpenStudy([this](const QString& studyUid) {
            refreshStudyList();
            if (QWidget* viewer = (m_windows.viewer ? m_windows.viewer(m_db, studyUid, QString()) : nullptr))
                openViewerReplacingPending(viewer);
        });
        QWidget* holder = bar->window();
        if (holder->isMaximized()) {
            dialog->showMaximized();
        } else {
            dialog->setGeometry(holder->geometry());
            dialog->show();
        }
    });
    bar->addSeparator();

    auto* settings = new QToolButton(bar);
    settings->setIcon(icons::settings());
    settings->setText(QStringLiteral("Настройки"));
    settings->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    settings->setPopupMode(QToolButton::InstantPopup);
    settings->setMenu(settingsmenu::build(this, settings));
    bar->addWidget(settings);
}

void MainWindow::connectPacsWorkspace(PacsDownloadDialog* workspace)
{
    connect(workspace, &PacsDownloadDialog::studiesImported, this, &MainWindow::refreshStudyList);
    connect(this, &MainWindow::pacsNodesChanged, workspace, &PacsDownloadDialog::reloadServers);
    QPointer<MainWindow> self(this);
    PacsDownloadDialog::BrowserHooks hooks;
    hooks.populateTopToolbar = [self](QToolBar* bar) {
        if (self)
            self->populateTopToolbar(bar, true);
    };
    hooks.sendStudyToPacs = [self](const QString& studyUid) {
        if (self)
            PacsStudySender::sendStudyToPacs(self, self->archive(), studyUid, QCursor::pos());
    };
    hooks.exportStudiesToExternalArchive = [self](const QStringList& studyUids) {
        if (self)
            self->portableExports()->exportStudiesToExternalArchive(studyUids);
    };
    hooks.exportPortableViewer = [self](const QString& studyUid) {
        if (self)
            self->portableExports()->exportPortableViewer(studyUid);
    };
    hooks.burnStudyToDisc = [self](const QString& studyUid) {
        if (self)
            self->discExport()->burnStudyToDisc(studyUid);
    };
    hooks.sendStudyByEmail = [self](const QString& studyUid) {
        if (self)
            self->mailExport()->sendStudyByEmail(studyUid);
    };
    hooks.switchToArchiveAndSelect = [self](const QString& studyUid) {
        if (!self)
            return;
        self->switchToArchive();
        self->selectStudyRow(studyUid);
    };
    workspace->setBrowserHooks(hooks);
}

void MainWindow::applyStartupAction()
{
    const auto settings = db::SettingsStore::current().open();
    const QString action = settings->value(QStringLiteral("startup/action"), QStringLiteral("archive")).toString();
    if (action == QLatin1String("pacs")) {
        showPacsWorkspace();
    } else if (action == QLatin1String("lastViewer")) {
        const QString uid = settings->value(QStringLiteral("startup/lastStudyUid")).toString();
        if (!uid.isEmpty() && m_db->studyExists(uid)) {
            if (QWidget* viewer = (m_windows.viewer ? m_windows.viewer(m_db, uid, QString()) : nullptr))
                viewer->showMaximized();
        }
    }
}
