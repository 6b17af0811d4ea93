#pragma once
// The bronchopulmonary segments scheme of the classification dialog: our own drawing.

#include <QPixmap>

namespace calculators {

// ":/calc_diagrams/bronchopulmonary_segments.jpg" when the program carries such a resource,
// otherwise our scheme (1520 × 746, Russian labels) painted on first use and kept in the pixmap
// cache. GUI thread only.
QPixmap segmentsPicture();

// The painted scheme itself.
QPixmap paintSegmentsScheme();

} // namespace calculators
