#pragma once
// The study browser and the PACS workspace take turns at the same place and size; a viewer that
// sent the user back to the list is replaced, at its place, by the next viewer the browser opens.

#include "shell/ViewerLauncher.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

class QMainWindow;

namespace db {
class Database;
}

class WorkspaceSwitcher : public QObject {
    Q_OBJECT
public:
    // The PACS workspace comes from `factory`, over `archive`, with `browser` as its parent; no
    // factory, no workspace.
    WorkspaceSwitcher(QMainWindow* browser, db::Database* archive, const shell::PacsWorkspaceFactory& factory);

    bool hasPacsWorkspace() const { return bool(m_factory); }
    void showPacsWorkspace();
    void switchToArchive();
    void bringToFrontAndShow();
    // Shows the viewer at the place of the pending one (closing that), else maximised.
    void openViewerReplacingPending(QWidget* viewer);
    void setPendingViewer(QWidget* viewer) { m_pendingViewer = viewer; }

    QWidget* pendingViewer() const { return m_pendingViewer; }
    QDialog* pacsWorkspace() const { return m_pacsWorkspace; }

private:
    void onPacsWorkspaceFinished(QDialog* dialog);

    QMainWindow* m_browser = nullptr;
    db::Database* m_db = nullptr;
    shell::PacsWorkspaceFactory m_factory;
    QPointer<QWidget> m_pendingViewer;
    QPointer<QDialog> m_pacsWorkspace;
};
