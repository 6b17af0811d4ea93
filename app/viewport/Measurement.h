#pragma once
// One measurement or annotation drawn on a panel, and its flattened form for other windows.
// Points are image pixels (scene coordinates); the items live in the panel's scene.

#include "render/RawPixelSampler.h"
#include "viewport/MeasurementMode.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

class QGraphicsItem;
class QGraphicsSimpleTextItem;

struct PanelMeasurement {
    MeasurementMode mode = MeasureDistance;
    int sliceIndex = 0;
    QList<QPointF> points;
    QList<QGraphicsItem*> items;
    QGraphicsSimpleTextItem* label = nullptr;
    QList<QGraphicsItem*> handles;
    QColor color;
    QString tag;
    QPointF labelOffset;
    // Narrowing records: 1 for the whole vessel, 2 for the lumen, 0 otherwise; the whole-vessel
    // value a lumen is compared with; a label that is never shown.
    int stenosisStage = 0;
    double stenosisReference = 0.0;
    bool hideLabel = false;
    // The report's tracking UID: given by the first save, or kept from the report it came from.
    QString trackingUid;
    // A region's pixel statistics as its label shows them; empty until worked out, and dropped
    // whenever the record's points change.
    std::optional<render::RoiStats> stats;
    // Statistics of a restored region whose slice was not on screen: worked out when it is shown.
    bool statsPending = false;
    // A text label's own text (the label item shows it).
    QString text;
    // The value another tool's report gives, shown as the label while the points are as read:
    // for shapes this program measures otherwise or not at all (a four-point angle, points).
    QString storedValue;
};

struct PanelExportableMeasurement {
    MeasurementMode mode = MeasureDistance;
    QList<QPointF> points;
    QString labelText;
    QColor color;
    QString tag;
};
