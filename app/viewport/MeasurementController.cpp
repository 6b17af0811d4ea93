// The records of the measurement engine: what other windows read, selection and removal.
#include "viewport/MeasurementController.h"

#include "viewport/MeasurementItems.h"
#include "viewport/MeasurementView.h"

#include <QGraphicsSimpleTextItem>

MeasurementController::MeasurementController(QGraphicsScene* scene, MeasurementView* view, QObject* parent)
    : QObject(parent)
    , scene(scene)
    , host(view)
    , ruler(new RulerCalibration(view, this))
{
    connect(ruler, &RulerCalibration::changed, this, [this] {
        relayoutAll();
        emit calibrationChanged();
    });
}

MeasurementController::~MeasurementController() = default;

namespace {

PanelExportableMeasurement flatten(const PanelMeasurement& m)
{
    return PanelExportableMeasurement{m.mode, m.points, m.label ? m.label->text() : QString(), m.color, m.tag};
}

} // namespace

std::optional<PanelExportableMeasurement> MeasurementController::exportable(int index, int* sliceIndex) const
{
    if (index < 0 || index >= measurements.size() || index == active)
        return std::nullopt;
    const PanelMeasurement& m = measurements.at(index);
    if (sliceIndex)
        *sliceIndex = m.sliceIndex;
    return flatten(m);
}

QList<PanelExportableMeasurement> MeasurementController::forSlice(int sliceIndex) const
{
    QList<PanelExportableMeasurement> out;
    for (const PanelMeasurement& m : measurements) {
        if (m.sliceIndex == sliceIndex)
            out << flatten(m);
    }
    return out;
}

bool MeasurementController::retag(int index, const QString& tag, const QColor& colour)
{
    if (index < 0 || index >= measurements.size() || index == active)
        return false;
    measurements[index].tag = tag;
    measurements[index].color = colour;
    measureitems::setSelected(measurements[index], index == selected);
    emit recordsChanged();
    return true;
}

void MeasurementController::setPendingContourTag(const QString& tag, const QColor& colour, bool sticky)
{
    pendingContourTag = tag;
    pendingContourColor = colour;
    pendingContourTagSticky = sticky && !tag.isEmpty();
}

void MeasurementController::setActive(int index)
{
    active = index;
    // A record that is no longer drawn takes its drawing state with it, so a later press can
    // never extend or write into a record that is gone.
    if (active < 0) {
        polygonOpen = false;
        secondLineWaiting = false;
    }
}

void MeasurementController::setTrackingUid(int index, const QString& uid)
{
    if (index >= 0 && index < measurements.size())
        measurements[index].trackingUid = uid;
}

void MeasurementController::remove(int index)
{
    if (index < 0 || index >= measurements.size())
        return;
    removeQuietly(index);
    emit recordsChanged();
}

void MeasurementController::removeQuietly(int index)
{
    if (index < 0 || index >= measurements.size())
        return;
    measureitems::destroyItems(measurements[index]);
    measurements.removeAt(index);
    if (selected == index)
        selected = -1;
    else if (selected > index)
        --selected;
    if (active == index)
        setActive(-1);
    else if (active > index)
        --active;
    for (const auto& tool : tools)
        tool->recordRemoved(index);
}

void MeasurementController::clear(bool onlyCurrentSlice)
{
    const int slice = host->currentSlice();
    for (int i = int(measurements.size()) - 1; i >= 0; --i) {
        if (!onlyCurrentSlice || measurements.at(i).sliceIndex == slice)
            remove(i);
    }
}

void MeasurementController::dropAll()
{
    for (int i = int(measurements.size()) - 1; i >= 0; --i)
        removeQuietly(i);
    setActive(-1);
    selected = -1;
    resetGestures();
    calibrationPending = false;
    regionStats.forget();
    ++recordsGeneration;
}

void MeasurementController::select(int index)
{
    if (index == selected)
        return;
    if (selected >= 0)
        setSelected(selected, false);
    selected = (index >= 0 && index < measurements.size()) ? index : -1;
    if (selected >= 0)
        setSelected(selected, true);
}

void MeasurementController::setSelected(int index, bool on)
{
    if (index < 0 || index >= measurements.size())
        return;
    measureitems::setSelected(measurements[index], on);
}

bool MeasurementController::removeSelected()
{
    if (selected < 0)
        return false;
    const int removed = selected;
    remove(removed);
    // The neighbour takes the selection only when the user can see it: a selection on another
    // slice would let the next Delete remove a measurement out of sight.
    const int below = removed - 1;
    if (below >= 0 && below < measurements.size() && measurements.at(below).sliceIndex == host->currentSlice())
        select(below);
    return true;
}

void MeasurementController::remapSlices(const std::function<int(int)>& newIndex)
{
    for (PanelMeasurement& m : measurements)
        m.sliceIndex = newIndex(m.sliceIndex);
}

void MeasurementController::followSlice(int sliceIndex)
{
    regionStats.forget();
    for (PanelMeasurement& m : measurements) {
        const bool here = m.sliceIndex == sliceIndex;
        for (QGraphicsItem* item : std::as_const(m.items))
            item->setVisible(here);
        if (m.label)
            m.label->setVisible(here && !m.hideLabel);
    }
    // Restored regions of this slice get their statistics now that its pixels can be read.
    for (PanelMeasurement& m : measurements) {
        if (m.sliceIndex != sliceIndex || !m.statsPending)
            continue;
        m.statsPending = false;
        if (m.mode == MeasureRoiEllipse)
            finalizeRoiStats(m);
        else if (m.mode == MeasureFreehandRoi)
            finalizeContourStats(m);
    }
    if (selected >= 0) {
        if (measurements.at(selected).sliceIndex == sliceIndex) {
            setSelected(selected, true);
        } else {
            setSelected(selected, false);
            selected = -1;
        }
    }
}

int MeasurementController::append(const PanelMeasurement& m)
{
    measurements.append(m);
    setActive(int(measurements.size()) - 1);
    return active;
}

void MeasurementController::completeStenosis(PanelMeasurement& m)
{
    stenosisPair.compare(m);
    layout(m);
    stenosisPair.complete(m);
    emit stenosisWholeVesselChanged();
}

void MeasurementController::finishAndSelect(int index)
{
    setActive(-1);
    select(index);
}
