#pragma once
// Clicks on the panel that hand a point to someone else instead of making a record: the curved
// reconstruction path (points collected until a double click), vessel and airway seeds turned
// into patient points, and the 3D cursor, vertebra, scheme and lesion-marker clicks. The viewer
// decides what each leads to; this controller keeps the path's points and their markers.

#include "viewport/PanelParts.h"
#include "viewport/PickTool.h"

#include <QList>
#include <QObject>
#include <QPointF>

#include <array>
#include <functional>
#include <optional>

class QGraphicsItem;
class MeasurementController;
class MeasurementView;

class PickingController : public QObject {
    Q_OBJECT
public:
    PickingController(PanelParts& parts, QObject* parent);
    ~PickingController() override;

    // The actions the pointer's pick tool runs. Lesion lines are drawn by the measurement engine
    // (refused on a plane through the view); lesion markers are found by lesionAt.
    PickActions actions(MeasurementController& measure, MeasurementView& view,
                        std::function<std::optional<int>(const QPointF&)> lesionAt);

    // Path markers show on the source slice they were placed on only (-1: none shows).
    void followSlice(int index);

signals:
    void curvedMprPathFinished(const QList<std::array<double, 3>>& physicalPoints);
    void vesselAutoTrackSeedPicked(const QList<std::array<double, 3>>& physicalPoints);
    void airwayAutoTraceSeedClicked(const std::array<double, 3>& physicalPoint);
    void cursor3DClicked(const QPointF& imagePixelPos);
    void cursor3DReleased();
    void vertebraLabelClicked(const QPointF& imagePixelPos);
    void msLesionMarkerClicked(int id);
    void schemePointClicked(const QPointF& imagePixelPos);
    // The corner texts are to be written again (a pick left its message there).
    void cornerTextsStale();

private:
    void addCurvedMprPoint(const QPointF& p);
    void finishCurvedMprPath();
    void addVesselSeed(const QPointF& p);
    void pickAirwaySeed(const QPointF& p);
    // The source row with patient geometry the point is taken on, or null (the corner says why).
    const db::InstanceRow* spatialRow(const QString& what) const;

    PanelParts& parts;
    bool curvedPathActive = false;
    QList<std::array<double, 3>> curvedPathPoints;
    QList<int> curvedPathSlices;
    QList<QGraphicsItem*> curvedPathMarkers;
};
