#include "ViewerLauncher.h"

namespace shell {

namespace {
ViewerFactory& viewerFactory()
{
    static ViewerFactory factory;
    return factory;
}
PacsWorkspaceFactory& pacsFactory()
{
    static PacsWorkspaceFactory factory;
    return factory;
}
} // namespace

void setViewerFactory(ViewerFactory factory)
{
    viewerFactory() = std::move(factory);
}

void setPacsWorkspaceFactory(PacsWorkspaceFactory factory)
{
    pacsFactory() = std::move(factory);
}

QWidget* createViewer(db::Database* archive, const QString& studyUid, const QString& seriesUid)
{
    return viewerFactory() ? viewerFactory()(archive, studyUid, seriesUid) : nullptr;
}

QDialog* createPacsWorkspace(db::Database* archive, QWidget* browser)
{
    return pacsFactory() ? pacsFactory()(archive, browser) : nullptr;
}

bool hasPacsWorkspace()
{
    return bool(pacsFactory());
}

} // namespace shell
