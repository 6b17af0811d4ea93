#include "WorkspaceSwitcher.h"
#include "widgets/windowsize.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>

WorkspaceSwitcher::WorkspaceSwitcher(QMainWindow* browser, db::Database* archive,
                                     const shell::PacsWorkspaceFactory& factory)
    : QObject(browser)
    , m_browser(browser)
    , m_db(archive)
    , m_factory(factory)
{
}

void WorkspaceSwitcher::showPacsWorkspace()
{
    if (m_pacsWorkspace) {
        m_pacsWorkspace->show();
        m_pacsWorkspace->raise();
        m_pacsWorkspace->activateWindow();
        m_browser->hide();
        return;
    }
    QDialog* dialog = m_factory ? m_factory(m_db, m_browser) : nullptr;
    if (!dialog)
        return;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_pacsWorkspace = dialog;
    if (m_browser->isMaximized()) {
        dialog->showMaximized();
    } else {
        dialog->setGeometry(m_browser->geometry());
        dialog->show();
    }
    m_browser->hide();
    connect(dialog, &QDialog::finished, this, [this, dialog] { onPacsWorkspaceFinished(dialog); });
}

void WorkspaceSwitcher::onPacsWorkspaceFinished(QDialog* dialog)
{
    if (dialog == m_pacsWorkspace) {
        m_pacsWorkspace = nullptr;
        bool otherWindow = false;
        const QWidgetList tops = QApplication::topLevelWidgets();
        for (QWidget* w : tops) {
            if (w == m_browser || w == dialog || !w->isVisible() || dialog->isAncestorOf(w))
                continue;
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
        m_browser->showMaximized();
    } else {
        m_browser->setGeometry(dialog->geometry());
        m_browser->show();
    }
}

void WorkspaceSwitcher::switchToArchive()
{
    if (QDialog* dialog = m_pacsWorkspace) {
        m_pacsWorkspace = nullptr;
        dialog->close();
    }
    if (!m_browser->isVisible())
        m_browser->show();
    m_browser->raise();
    m_browser->activateWindow();
}

void WorkspaceSwitcher::bringToFrontAndShow()
{
    if (QDialog* dialog = m_pacsWorkspace) {
        if (dialog->isMinimized())
            dialog->showNormal();
        else
            dialog->show();
        dialog->raise();
        dialog->activateWindow();
        m_browser->hide();
        return;
    }
    // Out of the task bar, but a maximised browser stays maximised.
    if (m_browser->isMinimized())
        m_browser->setWindowState(m_browser->windowState() & ~Qt::WindowMinimized);
    m_browser->show();
    m_browser->raise();
    m_browser->activateWindow();
}

void WorkspaceSwitcher::openViewerReplacingPending(QWidget* viewer)
{
    if (!viewer)
        return;
    QPointer<QWidget> pending = m_pendingViewer;
    m_pendingViewer = nullptr;
    if (!pending) {
        // On the browser's screen: the reader opened it there.
        windowsize::showMaximizedOn(viewer, m_browser ? m_browser->screen() : nullptr);
        return;
    }
    viewer->setGeometry(pending->geometry());
    if (pending->isMaximized())
        viewer->showMaximized();
    else
        viewer->show();
    pending->close();
}
