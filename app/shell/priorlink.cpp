#include "priorlink.h"

#include "pacs/PriorFinder.h"
#include "pacs/pacs.h"

#include <QMainWindow>
#include <QStatusBar>
#include <QWidget>

namespace priorlink {

namespace {

constexpr int kMessageMs = 10000;

void showStatus(QWidget* viewer, const QString& text, int ms)
{
    // A viewer without a status line (a stand-in) just does not show it.
    if (auto* window = qobject_cast<QMainWindow*>(viewer))
        window->statusBar()->showMessage(text.section(QLatin1Char('\n'), 0, 0), ms);
}

} // namespace

pacs::PriorFinder* attach(QWidget* viewer, db::Database* archive, const QString& studyUid, PriorReady onReady)
{
    if (!viewer || !archive || studyUid.isEmpty())
        return nullptr;
    auto* finder = new pacs::PriorFinder(archive, pacs::loadConfig(), viewer);
    QObject::connect(finder, &pacs::PriorFinder::status, viewer,
                     [viewer](const QString& text) { showStatus(viewer, text, 0); });
    QObject::connect(finder, &pacs::PriorFinder::notFound, viewer, [viewer](const QString& message) {
        showStatus(viewer, message, kMessageMs);
        if (auto* window = qobject_cast<QMainWindow*>(viewer))
            window->statusBar()->setToolTip(message); // the whole text, nodes and reasons
    });
    QObject::connect(finder, &pacs::PriorFinder::priorReady, viewer,
                     [viewer, onReady](const QString& prior, bool fetched, const QString& grounds) {
                         // Which study and by which rule, so that a reader can tell a wrong one.
                         showStatus(viewer, grounds, kMessageMs);
                         if (onReady)
                             onReady(viewer, prior, fetched);
                     });
    finder->start(studyUid);
    return finder;
}

void seriesArrived(QWidget* viewer)
{
    if (!viewer)
        return;
    if (auto* finder = viewer->findChild<pacs::PriorFinder*>(QString(), Qt::FindDirectChildrenOnly))
        finder->seriesArrived();
}

} // namespace priorlink
