#pragma once
// Plain geometry of the vessel tools drawn on an image: a diameter line held on one image axis
// and the narrowing of a lumen against its whole vessel.

#include <QPointF>

namespace radiocalc::vesselmeasure {

// p moved onto the image axis through anchor: the same x as anchor when vertical, else the
// same y.
QPointF axisLocked(const QPointF& anchor, const QPointF& p, bool vertical);

// (1 - lumen / vessel) x 100 clamped to 0..100; 0 when the vessel value is not above 1e-9 or
// either value is not a number, so a missing reference never reads as a narrowing.
double stenosisPercent(double vessel, double lumen);

} // namespace radiocalc::vesselmeasure
