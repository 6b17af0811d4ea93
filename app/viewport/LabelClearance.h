#pragma once
// Labels laid beside their outline where they cover no other outline, no other label and nothing
// else the caller marks as taken. Labels keep their screen size whatever the zoom, so the places
// are worked out in viewport pixels and handed back to the engine as label offsets.

#include "viewport/MeasurementMode.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <functional>

class MeasurementController;
class QGraphicsItem;
class QGraphicsView;

namespace labelclearance {

// Moves the label of each record of `slice` that `placed` accepts to the first place beside its
// outline (above, below, right, left, then right-aligned above and below) that covers least of
// the slice's other records, the labels laid so far, `taken` (viewport pixels) and the area off
// the view; the record's own corner is the last resort. Only labels that move are touched.
void keepClear(MeasurementController& engine, const QGraphicsView& view, int slice,
               const std::function<bool(MeasurementMode)>& placed, const QList<QRectF>& taken = {});

// Where the engine laid the label: its position before keepInside moved it (the position itself
// when it was not moved, or laid out anew since).
QPointF laidPosition(const QGraphicsItem& label);
// Moves the label by as little as needs be for the whole of it to be on the view (a length
// measured near the panel's edge keeps its text readable); a label already inside goes back to
// where the engine laid it.
void keepInside(QGraphicsItem& label, const QGraphicsView& view);

} // namespace labelclearance
