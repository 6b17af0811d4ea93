// The top toolbar shared by the study browser and the PACS workspace, switching between the two,
// bringing the program to the front and the action that runs once after start.
#include "MainWindow.h"

#include "ViewerLauncher.h"

#include "db/Database.h"
#include "pacs/PacsDownloadDialog.h"
#include "remote/RemoteBrowserDialog.h"
#include "pacs/PacsStudySender.h"
#include "services/icons.h"
#include "services/theme.h"

#include "db/SettingsStore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QMenu>
#include <QSettings>
#include <QToolBar>
#include <QToolButton>

// Only two things depend on pacsMode: the step handed to buildOpenMenu and the second button,
// which leads to the other window. The buttons act on this main window even when the bar sits in
// the PACS workspace, which gets it through the hook set in connectPacsWorkspace.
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
    QMenu* openMenu = buildOpenMenu(open, before);
    open->setMenu(openMenu);
    // The arrow part opens the menu, while a click on the button itself runs the menu's first
    // action, so whatever buildOpenMenu puts first is the default. The menu is the connection's
    // context object, so the handler cannot outlive the pointer it captured.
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
        pacs->setEnabled(bool(m_windows.pacsWorkspace)); // main hands in the workspace; tests may leave it out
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
        // The bar's own window is asked, not this one, because in PACS mode the browser is hidden
        // and the dialog should cover the window the user is looking at.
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
    settings->setMenu(buildSettingsMenu(this, settings));
    bar->addWidget(settings);
}

// Keeps at most one workspace: an open one is only raised again, otherwise the factory in
// m_windows builds it. The browser is hidden after the workspace has been shown, and it stays as
// it is when there is no factory or the factory returns null.
void MainWindow::showPacsWorkspace()
{
    if (m_pacsWorkspace) {
        m_pacsWorkspace->show();
        m_pacsWorkspace->raise();
        m_pacsWorkspace->activateWindow();
        hide();
        return;
    }
    QDialog* dialog = m_windows.pacsWorkspace ? m_windows.pacsWorkspace(m_db, this) : nullptr;
    if (!dialog)
        return;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_pacsWorkspace = dialog;
    if (isMaximized()) {
        dialog->showMaximized();
    } else {
        dialog->setGeometry(geometry());
        dialog->show();
    }
    hide();
    connect(dialog, &QDialog::finished, this, [this, dialog] { onPacsWorkspaceFinished(dialog); });
}

// Wires a workspace to this window. The hooks hold a QPointer, not a bare this, so one called
// after the main window is gone does nothing.
void MainWindow::connectPacsWorkspace(PacsDownloadDialog* workspace)
{
    connect(workspace, &PacsDownloadDialog::studiesImported, this, &MainWindow::refreshStudyList);
    QPointer<MainWindow> self(this);
    PacsDownloadDialog::BrowserHooks hooks;
    hooks.populateTopToolbar = [self](QToolBar* bar) {
        if (self)
            self->populateTopToolbar(bar, true);
    };
    hooks.sendStudyToPacs = [self](const QString& studyUid) {
        if (self)
            PacsStudySender::sendStudyToPacs(self, self->m_db, studyUid, QCursor::pos());
    };
    hooks.exportStudiesToExternalArchive = [self](const QStringList& studyUids) {
        if (self)
            self->exportStudiesToExternalArchive(studyUids);
    };
    hooks.exportPortableViewer = [self](const QString& studyUid) {
        if (self)
            self->exportPortableViewer(studyUid);
    };
    hooks.burnStudyToDisc = [self](const QString& studyUid) {
        if (self)
            self->burnStudyToDisc(studyUid);
    };
    hooks.sendStudyByEmail = [self](const QString& studyUid) {
        if (self)
            self->sendStudyByEmail(studyUid);
    };
    // Switching closes the workspace this hook belongs to and shows the browser; the row is
    // selected after that, in a window that is visible.
    hooks.switchToArchiveAndSelect = [self](const QString& studyUid) {
        if (!self)
            return;
        self->switchToArchive();
        self->selectStudyRow(studyUid);
    };
    workspace->setBrowserHooks(hooks);
}

// Tells two closings apart by m_pacsWorkspace. If it still points at the dialog, the workspace was
// closed on its own, and the program quits when no other window is left; if switchToArchive has
// already cleared it, that check is skipped. In the remaining cases the browser takes over the
// workspace's place on screen.
void MainWindow::onPacsWorkspaceFinished(QDialog* dialog)
{
    if (dialog == m_pacsWorkspace) {
        m_pacsWorkspace = nullptr;
        bool otherWindow = false;
        const QWidgetList tops = QApplication::topLevelWidgets();
        for (QWidget* w : tops) {
            if (w == this || w == dialog || !w->isVisible() || dialog->isAncestorOf(w))
                continue;
            // Menus and tooltips are top-level widgets too, but a visible one must not keep the
            // program running.
            const Qt::WindowType type = w->windowType();
            if (type == Qt::Popup || type == Qt::ToolTip)
                continue;
            otherWindow = true;
            break;
        }
        if (!otherWindow) {
            QCoreApplication::quit();
            return;
        }
    }
    if (dialog->isMaximized()) {
        showMaximized();
    } else {
        setGeometry(dialog->geometry());
        show();
    }
}

void MainWindow::switchToArchive()
{
    if (QDialog* dialog = m_pacsWorkspace) {
        // Cleared before close(), which runs onPacsWorkspaceFinished straight away: with the
        // pointer still set, that method would take this for the user leaving and could quit the
        // program.
        m_pacsWorkspace = nullptr;
        dialog->close();
    }
    if (!isVisible())
        show();
    raise();
    activateWindow();
}

void MainWindow::bringToFrontAndShow()
{
    if (QDialog* dialog = m_pacsWorkspace) {
        if (dialog->isMinimized())
            dialog->showNormal();
        else
            dialog->show();
        dialog->raise();
        dialog->activateWindow();
        hide();
        return;
    }
    // Out of the task bar, but a maximised browser stays maximised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// Only two values do anything here; "archive", the default, and any unknown value leave the window
// as it is.
void MainWindow::applyStartupAction()
{
    const auto settings = db::SettingsStore::current().open();
    const QString action = settings->value(QStringLiteral("startup/action"), QStringLiteral("archive")).toString();
    if (action == QLatin1String("pacs")) {
        showPacsWorkspace();
    } else if (action == QLatin1String("lastViewer")) {
        const QString uid = settings->value(QStringLiteral("startup/lastStudyUid")).toString();
        // The stored study may have been deleted since, so the archive is asked before a viewer is
        // built.
        if (!uid.isEmpty() && m_db->studyExists(uid)) {
            if (QWidget* viewer = (m_windows.viewer ? m_windows.viewer(m_db, uid, QString()) : nullptr))
                viewer->showMaximized();
        }
    }
}
