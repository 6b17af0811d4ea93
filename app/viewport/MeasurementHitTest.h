#pragma once
// Which record, grip or label of a measurement engine lies under a press. Positions are in
// image pixels; the grab areas are in screen pixels, so they keep their size at every zoom.

#include <QPointF>

class MeasurementController;

namespace measurehit {

// The record whose outline (or ellipse interior, unless interiors is false) lies within 6
// screen pixels, or -1.
int recordAt(const MeasurementController& records, const QPointF& p, bool interiors = true);
// A grip of the selected record within 10 screen pixels (Manhattan), or -1.
int handleAt(const MeasurementController& records, const QPointF& p);
// A record on the shown slice whose visible label covers p, or -1.
int labelAt(const MeasurementController& records, const QPointF& p);

} // namespace measurehit
