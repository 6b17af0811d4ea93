#include "viewer/PanelSync.h"

#include "viewer/PanelGrid.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewport/ImageViewportWidget.h"
#include "viewer/ViewerSync.h"

#include <QStatusBar>

namespace {

// The plane of the picture a panel shows: a reconstruction plane by the panel's own rule, else
// the current slice.
ImageSlicePlane shownPlane(const ImageViewportWidget* panel)
{
    if (const auto plane = panelcalls::reconstructionSlicePlane(panel))
        return *plane;
    const auto row = panel->currentInstance();
    if (!row)
        return {};
    return slicePlaneFromInstance(*row, panel->imageWidth(), panel->imageHeight());
}

} // namespace

PanelSync::PanelSync(ViewerState* state, const PanelGrid* grid, QStatusBar* status)
    : state(state)
    , grid(grid)
    , status(status)
{
}

QList<QLineF> PanelSync::referenceLinesOf(int index) const
{
    const PanelSlot* slot = state->slot(index);
    return slot ? slot->referenceLines : QList<QLineF>();
}

std::optional<QPointF> PanelSync::cursorMarkerOf(int index) const
{
    const PanelSlot* slot = state->slot(index);
    return slot ? slot->cursorMarker : std::nullopt;
}

QString PanelSync::updateReferenceLines()
{
    std::array<QList<QLineF>, viewerpanels::kCount> lines;
    QString status;
    if (linesOn) {
        std::array<viewersync::PanelSnapshot, viewerpanels::kCount> snapshots;
        for (int i = 0; i < viewerpanels::kCount; ++i) {
            // A panel not built yet shows nothing.
            const ImageViewportWidget* p = state->panels.built(i);
            snapshots[size_t(i)].loaded = p && !p->loadedInstances().isEmpty();
            if (snapshots[size_t(i)].loaded && grid && grid->contains(i))
                snapshots[size_t(i)].plane = shownPlane(p);
        }
        const viewersync::ReferenceLines result =
            viewersync::referenceLines(snapshots, grid->rows(), grid->columns(), state->activeIndex);
        lines = result.lines;
        status = result.status;
    }
    for (int i = 0; i < viewerpanels::kCount; ++i) {
        state->panelSlots[size_t(i)].referenceLines = lines[size_t(i)];
        if (ImageViewportWidget* p = state->panels.built(i))
            panelcalls::setReferenceLines(p, lines[size_t(i)]);
    }
    return status;
}

bool PanelSync::onViewportSliceChanged(int sourceViewportIndex, int index, int total)
{
    const ViewerWindowPanels& panels = state->panels;
    ImageViewportWidget* source = viewerpanels::validIndex(sourceViewportIndex) ? panels.built(sourceViewportIndex) : nullptr;
    const auto sourceRow = source ? source->currentInstance() : std::nullopt;
    // A reconstruction's slices are planes of its own volume: scrolling one leads no other panel,
    // and no scroll moves one.
    if (syncOn && !guard && total > 0 && sourceRow && !panelcalls::reconstructionSlicePlane(source)) {
        guard = true;
        const double fraction = viewersync::sliceFraction(index, total);
        for (int i = 0; i < viewerpanels::kCount; ++i) {
            ImageViewportWidget* p = panels.built(i);
            if (i == sourceViewportIndex || !p || p->loadedInstances().isEmpty() || panelcalls::reconstructionSlicePlane(p))
                continue;
            const viewersync::ScrollFollow follow = viewersync::followScroll(*sourceRow, p->loadedInstances());
            if (follow.kind == viewersync::ScrollFollow::ByPosition)
                p->showSlice(follow.index);
            else if (follow.kind == viewersync::ScrollFollow::ByFraction)
                p->setSliceByFraction(fraction);
        }
        guard = false;
    }
    // While the guard is up the panels moved by the sync report here one by one; the source's
    // own call draws the lines once they have all moved.
    return !guard;
}

void PanelSync::onCursor3DClicked(int viewportIndex, const QPointF& imagePixelPos)
{
    if (!viewerpanels::validIndex(viewportIndex))
        return;
    const ViewerWindowPanels& panels = state->panels;
    ImageViewportWidget* source = panels[viewportIndex];
    const auto row = source->currentInstance();
    if (!row || !row->hasSpatialInfo) {
        status->showMessage(viewersync::cursorWithoutGeometryMessage());
        return;
    }
    const ImageSlicePlane sourcePlane = shownPlane(source);
    if (!sourcePlane.valid)
        return;
    const QVector3D p = sourcePlane.origin
        + sourcePlane.rowDirection * float(imagePixelPos.x() * sourcePlane.spacingX)
        + sourcePlane.columnDirection * float(imagePixelPos.y() * sourcePlane.spacingY);
    for (int i = 0; i < viewerpanels::kCount; ++i) {
        std::optional<QPointF> marker;
        if (i == viewportIndex) {
            marker = imagePixelPos;
        } else if (const auto plane = panelcalls::reconstructionSlicePlane(panels[i])) {
            // A reconstruction plane keeps its slice; the point is marked where it projects.
            const QVector3D d = p - plane->origin;
            marker = QPointF(double(QVector3D::dotProduct(plane->rowDirection, d)) / plane->spacingX,
                             double(QVector3D::dotProduct(plane->columnDirection, d)) / plane->spacingY);
        } else if (!panels[i]->loadedInstances().isEmpty()) {
            const QList<db::InstanceRow>& rows = state->panelSlots[size_t(i)].instances;
            const int j = viewersync::nearestSliceAlongNormal(rows, p);
            if (j >= 0) {
                panels[i]->setSliceByFraction(viewersync::sliceFraction(j, int(rows.size())));
                const ImageSlicePlane plane =
                    slicePlaneFromInstance(rows.at(j), panels[i]->imageWidth(), panels[i]->imageHeight());
                if (plane.valid) {
                    const QVector3D d = p - plane.origin;
                    marker = QPointF(double(QVector3D::dotProduct(plane.rowDirection, d)) / plane.spacingX,
                                     double(QVector3D::dotProduct(plane.columnDirection, d)) / plane.spacingY);
                }
            }
        }
        state->panelSlots[size_t(i)].cursorMarker = marker;
        panelcalls::setCursor3DMarker(panels[i], marker);
    }
}

void PanelSync::onCursor3DReleased()
{
    for (int i = 0; i < viewerpanels::kCount; ++i) {
        state->panelSlots[size_t(i)].cursorMarker.reset();
        if (ImageViewportWidget* p = state->panels.built(i))
            panelcalls::setCursor3DMarker(p, std::nullopt);
    }
}
