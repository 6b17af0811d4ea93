// The viewer window's side of its launchers: the launch context over the panel slots, and the
// window's own launch operations, which hand over to the launchers (absent in portable mode).
#include "viewer/ViewerLaunchBridge.h"

#include "viewer/LaunchActions.h"

LaunchContext::ActivePanel ViewerWindow::LaunchBridge::activePanel() const
{
    ActivePanel a;
    if (const PanelSlot* slot = w->activeSlot()) {
        a.index = w->activeViewportIndex;
        a.panel = w->activePanel();
        a.rows = slot->instances;
        a.title = slot->title;
        a.seriesUid = slot->seriesUid;
    }
    return a;
}

QList<QList<db::InstanceRow>> ViewerWindow::LaunchBridge::allPanelRows() const
{
    QList<QList<db::InstanceRow>> lists;
    for (const PanelSlot& slot : w->panelSlots)
        lists << slot.instances;
    return lists;
}

void ViewerWindow::updateDceButtonState()
{
    if (launchers)
        launchers->updateDceState();
}

void ViewerWindow::updateSubtractionButtonState()
{
    if (launchers)
        launchers->updateSubtractionState();
}

void ViewerWindow::startFusionBuild(const QString& seriesUid, const QString& caption)
{
    if (launchers)
        launchers->startFusionBuild(seriesUid, caption);
}

void ViewerWindow::startCurtainBuild(const QString& seriesUid, const QString& caption)
{
    if (launchers)
        launchers->startCurtainBuild(seriesUid, caption);
}

void ViewerWindow::startCurvedMprBuild(const QList<std::array<double, 3>>& points, int presentation)
{
    if (launchers)
        launchers->startCurvedMprBuild(points, presentation);
}

void ViewerWindow::startVesselAutoTrack(const QList<std::array<double, 3>>& points)
{
    if (launchers)
        launchers->startVesselAutoTrack(points);
}
