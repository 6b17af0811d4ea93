#pragma once
// The seam through which the study browser opens windows that live in other folders of the
// program: main sets the factories once, before the browser is built; tests set small stand-ins.

#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace db {
class Database;
}

namespace shell {

// A new, not yet shown, parentless viewer window on a study (and a series when not empty). It
// deletes itself when closed.
using ViewerFactory = std::function<QWidget*(db::Database* archive, const QString& studyUid,
                                             const QString& seriesUid)>;
// A new PACS workspace dialog over the archive, with the study browser as parent.
using PacsWorkspaceFactory = std::function<QDialog*(db::Database* archive, QWidget* browser)>;

void setViewerFactory(ViewerFactory factory);
void setPacsWorkspaceFactory(PacsWorkspaceFactory factory);

// Null when no factory is set (or it gave nothing): the caller then opens nothing.
QWidget* createViewer(db::Database* archive, const QString& studyUid, const QString& seriesUid);
QDialog* createPacsWorkspace(db::Database* archive, QWidget* browser);
bool hasPacsWorkspace();

} // namespace shell
