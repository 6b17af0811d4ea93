// The viewer window's side of its launchers: the launch context over the shared state.
#include "viewer/ViewerLaunchBridge.h"

#include "viewer/PanelSync.h"
#include "viewer/SegmentationDisplay.h"

LaunchContext::ActivePanel ViewerWindow::LaunchBridge::activePanel() const
{
    ActivePanel a;
    if (const PanelSlot* slot = w->shared.activeSlot()) {
        a.index = w->shared.activeIndex;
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
    for (const PanelSlot& slot : w->shared.panelSlots)
        lists << slot.instances;
    return lists;
}

SegmentationLayer* ViewerWindow::LaunchBridge::segmentationLayer() const
{
    return w->segmentation ? w->segmentation->layer() : nullptr;
}

void ViewerWindow::LaunchBridge::showPatientPoint(const std::array<double, 3>& point)
{
    w->sync->showPatientPoint(QVector3D(float(point[0]), float(point[1]), float(point[2])));
    w->updateReferenceLines();
}
