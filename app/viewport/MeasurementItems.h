#pragma once
// The look of measurement items: pens, labels with their shadow, grips, selection colouring and
// the placement of shapes, grips and label for a record's points. The MPR workspace shares the
// label shadow and the grip.

#include "viewport/Measurement.h"
#include "viewport/MeasurementGeometry.h"

#include <QFont>
#include <QPen>

class QGraphicsScene;
class QGraphicsItem;

QGraphicsItem* createHandleItem(QGraphicsScene* scene, const QPointF& point);

namespace measureitems {

QFont measurementLabelFont();
QColor modeColour(MeasurementMode mode);
QColor roiFill();
// Whole vessel (stage 1) red, lumen (stage 2) orange.
QColor stenosisColour(int stage);
bool isStenosis(MeasurementMode mode);
// The record pen of a mode: narrowing outlines are 3.5 pixels wide.
QPen pathPen(MeasurementMode mode, const QColor& colour);
QPen recordPen(const QColor& colour);

// A label in the measurement look, added to the scene at pos.
// A scene property set by the curtain: a label whose left edge lies at or right of this scene x
// belongs to a record the curtain covers and is neither drawn nor picked, so no label is ever
// cut at the divider. Unset: every label shows.
inline constexpr char kLabelsHiddenFromX[] = "measurementLabelsHiddenFromX";
bool labelHidden(const QGraphicsItem* label);
// Sets (or, with a NaN, clears) that x and redraws the labels.
void hideLabelsFromX(QGraphicsScene* scene, double x);

QGraphicsSimpleTextItem* addLabel(QGraphicsScene* scene, const QString& text, const QColor& colour, const QPointF& pos);

// White when selected, else the record colour; grips shown only while selected.
void setSelected(PanelMeasurement& m, bool selected);

// Shapes, grips and label position for the record's points; the label text by mode, measured
// with the pixel scale f (each axis its own spacing). Touches only what the record holds. Returns the result
// line of a narrowing record (empty for every other record); a whole-vessel record stores its
// value as its reference.
QString layout(PanelMeasurement& m, const measuregeom::PixelScale& f);

// Removes the record's items from their scene and deletes them.
void destroyItems(PanelMeasurement& m);

} // namespace measureitems
