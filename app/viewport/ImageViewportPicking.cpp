// Curved-path, vessel-seed and airway-seed picking: clicks become patient points for builds the
// viewer starts.
#include "viewport/ImageViewportWidget.h"

#include "viewport/MeasurementItems.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QLabel>

namespace {

// Turns clicks into patient points through scenePosToPhysical and passes them on by signal. A
// curved path gathers points over several clicks until it is finished, a vessel seed is stored
// only around its signal, and an airway seed is not stored at all. Each pick needs a row with
// spatial information; otherwise the corner label shows this text after the tool's own message.
const QString kNoGeometry = QStringLiteral(": у этой серии нет пространственной\nинформации (ImagePositionPatient/ImageOrientationPatient).");

void dropMarkers(QList<QGraphicsItem*>& markers)
{
    for (QGraphicsItem* marker : std::as_const(markers)) {
        // Removing an item from its scene gives ownership back to the caller, so the delete below
        // is the only one.
        if (marker->scene())
            marker->scene()->removeItem(marker);
        delete marker;
    }
    markers.clear();
}

QGraphicsItem* shownMarker(QGraphicsScene* scene, const QPointF& p, const QColor& fill)
{
    // The cast is unchecked: createHandleItem must return an ellipse item.
    auto* marker = static_cast<QGraphicsEllipseItem*>(createHandleItem(scene, p));
    marker->setBrush(fill);
    marker->show();
    return marker;
}

} // namespace

void ImageViewportWidget::addCurvedMprPoint(const QPointF& p)
{
    if (instances.isEmpty())
        return;
    const db::InstanceRow* row = measuringRow();
    if (!row || !row->hasSpatialInfo) {
        corners[0]->setText(QStringLiteral("Криволинейный MPR недоступен") + kNoGeometry);
        corners[0]->adjustSize();
        return;
    }
    curvedMprPathPoints << scenePosToPhysical(p);
    // Points, slices and markers grow together, so one index means the same click in all three.
    curvedMprPathSlices << shown.sliceIndex;
    curvedMprPathMarkers << shownMarker(scene, p, QColor(255, 200, 0));
    curvedMprPathActive = true;
    corners[0]->setText(QStringLiteral("Криволинейный MPR: точек — %1 (двойной клик — построить)").arg(curvedMprPathPoints.size()));
    corners[0]->adjustSize();
}

void ImageViewportWidget::finishCurvedMprPath()
{
    // A path of one point is dropped without a word.
    if (curvedMprPathPoints.size() >= 2) {
        // The signal carries a copy, so a slot that changes the member list cannot alter the path
        // being delivered.
        const QList<std::array<double, 3>> path = curvedMprPathPoints;
        emit curvedMprPathFinished(path);
    }
    // Runs for short paths too, so the next path starts empty.
    dropMarkers(curvedMprPathMarkers);
    curvedMprPathPoints.clear();
    curvedMprPathSlices.clear();
    curvedMprPathActive = false;
    updateOverlay();
}

void ImageViewportWidget::addVesselAutoTrackSeedPoint(const QPointF& p)
{
    if (instances.isEmpty())
        return;
    const db::InstanceRow* row = measuringRow();
    if (!row || !row->hasSpatialInfo) {
        corners[0]->setText(QStringLiteral("Автотрассировка сосуда недоступна") + kNoGeometry);
        corners[0]->adjustSize();
        return;
    }
    vesselSeedPoints << scenePosToPhysical(p);
    vesselSeedMarkers << shownMarker(scene, p, QColor(255, 120, 255));
    const QList<std::array<double, 3>> seeds = vesselSeedPoints;
    emit vesselAutoTrackSeedPicked(seeds);
    // The marker goes once emit returns, so each click starts a new seed list.
    dropMarkers(vesselSeedMarkers);
    vesselSeedPoints.clear();
    updateOverlay();
}

void ImageViewportWidget::pickAirwaySeed(const QPointF& p)
{
    const db::InstanceRow* row = measuringRow();
    if (row && row->hasSpatialInfo) {
        emit airwayAutoTraceSeedClicked(scenePosToPhysical(p));
        return;
    }
    corners[0]->setText(QStringLiteral("Автотрассировка просвета недоступна") + kNoGeometry);
    corners[0]->adjustSize();
}

void ImageViewportWidget::pathMarkersFollowSlice(int index)
{
    // With slices 4, 4, 7 and index 7, only the third marker shows. A marker without a recorded
    // slice is hidden.
    for (int i = 0; i < curvedMprPathMarkers.size(); ++i)
        curvedMprPathMarkers.at(i)->setVisible(i < curvedMprPathSlices.size() && curvedMprPathSlices.at(i) == index);
}
