#pragma once

#include "db/InstanceRow.h"

#include <QList>

namespace render {

// Two series share their acquisition grid: same frame of reference (or one unknown), pixel
// spacings within 0.01 mm and slice thicknesses within 0.15 mm (limits included).
bool seriesGeometryMatches(const db::InstanceRow& a, const db::InstanceRow& b);

// A Series Number text as an integer; 0 when it is not a number.
int seriesNumberValue(const QString& text);

// The earliest non-negative acquisition time of a series, -1 when none has one.
double earliestAcquisitionTime(const QList<db::InstanceRow>& rows);

} // namespace render
