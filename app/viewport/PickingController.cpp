#include "viewport/PickingController.h"

#include "viewport/MeasurementController.h"
#include "viewport/MeasurementItems.h"
#include "viewport/MeasurementView.h"
#include "viewport/PanelGeometry.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsScene>

namespace {

const QString kNoGeometry = QStringLiteral(": у этой серии нет пространственной\nинформации (ImagePositionPatient/ImageOrientationPatient).");

void dropMarkers(QList<QGraphicsItem*>& markers)
{
    for (QGraphicsItem* marker : std::as_const(markers)) {
        if (marker->scene())
            marker->scene()->removeItem(marker);
        delete marker;
    }
    markers.clear();
}

QGraphicsItem* shownMarker(QGraphicsScene* scene, const QPointF& p, const QColor& fill)
{
    auto* marker = static_cast<QGraphicsEllipseItem*>(createHandleItem(scene, p));
    marker->setBrush(fill);
    marker->show();
    return marker;
}

} // namespace

PickingController::PickingController(PanelParts& panelParts, QObject* parent) : QObject(parent), parts(panelParts) {}

PickingController::~PickingController() = default;

PickActions PickingController::actions(MeasurementController& measure, MeasurementView& view,
                                       std::function<std::optional<int>(const QPointF&)> lesionAt)
{
    PickActions picks;
    picks.cursor3D = [this](const QPointF& p) { emit cursor3DClicked(p); };
    picks.cursor3DReleased = [this] { emit cursor3DReleased(); };
    picks.vertebraLabel = [this](const QPointF& p) { emit vertebraLabelClicked(p); };
    picks.schemePoint = [this](const QPointF& p) { emit schemePointClicked(p); };
    picks.lesionAt = std::move(lesionAt);
    picks.lesionClicked = [this](int id) { emit msLesionMarkerClicked(id); };
    MeasurementController* engine = &measure;
    MeasurementView* host = &view;
    picks.lesionLineStart = [engine, host](const QPointF& from, const QPointF& to) {
        if (host->refuseSourcePixelTool())
            return false;
        engine->begin(from);
        engine->update(to);
        return true;
    };
    picks.lesionLineMove = [engine](const QPointF& p) { engine->update(p); };
    picks.lesionLineFinish = [engine](const QPointF& p) { engine->finish(p); };
    picks.curvedPathPoint = [this](const QPointF& p) { addCurvedMprPoint(p); };
    picks.curvedPathActive = [this] { return curvedPathActive; };
    picks.finishCurvedPath = [this] { finishCurvedMprPath(); };
    picks.vesselSeed = [this](const QPointF& p) { addVesselSeed(p); };
    picks.airwaySeed = [this](const QPointF& p) { pickAirwaySeed(p); };
    return picks;
}

const db::InstanceRow* PickingController::spatialRow(const QString& what) const
{
    const db::InstanceRow* row = parts.shownRow();
    if (row && row->hasSpatialInfo)
        return row;
    parts.cornerMessage(what + kNoGeometry);
    return nullptr;
}

void PickingController::addCurvedMprPoint(const QPointF& p)
{
    if (parts.instances.isEmpty())
        return;
    const db::InstanceRow* row = spatialRow(QStringLiteral("Криволинейный MPR недоступен"));
    if (!row)
        return;
    curvedPathPoints << panelgeometry::rowPixelToPatient(*row, p);
    curvedPathSlices << parts.shown.sliceIndex;
    curvedPathMarkers << shownMarker(parts.scene, p, QColor(255, 200, 0));
    curvedPathActive = true;
    parts.cornerMessage(
        QStringLiteral("Криволинейный MPR: точек — %1 (двойной клик — построить)").arg(curvedPathPoints.size()));
}

void PickingController::finishCurvedMprPath()
{
    // A path of one point is dropped without a word.
    if (curvedPathPoints.size() >= 2) {
        const QList<std::array<double, 3>> path = curvedPathPoints;
        emit curvedMprPathFinished(path);
    }
    dropMarkers(curvedPathMarkers);
    curvedPathPoints.clear();
    curvedPathSlices.clear();
    curvedPathActive = false;
    emit cornerTextsStale();
}

void PickingController::addVesselSeed(const QPointF& p)
{
    if (parts.instances.isEmpty())
        return;
    const db::InstanceRow* row = spatialRow(QStringLiteral("Автотрассировка сосуда недоступна"));
    if (!row)
        return;
    // One seed starts the trace: its marker shows only until the viewer has taken it.
    QList<QGraphicsItem*> marker{shownMarker(parts.scene, p, QColor(255, 120, 255))};
    const QList<std::array<double, 3>> seeds{panelgeometry::rowPixelToPatient(*row, p)};
    emit vesselAutoTrackSeedPicked(seeds);
    dropMarkers(marker);
    emit cornerTextsStale();
}

void PickingController::pickAirwaySeed(const QPointF& p)
{
    if (const db::InstanceRow* row = spatialRow(QStringLiteral("Автотрассировка просвета недоступна")))
        emit airwayAutoTraceSeedClicked(panelgeometry::rowPixelToPatient(*row, p));
}

void PickingController::followSlice(int index)
{
    for (int i = 0; i < curvedPathMarkers.size(); ++i)
        curvedPathMarkers.at(i)->setVisible(i < curvedPathSlices.size() && curvedPathSlices.at(i) == index);
}
