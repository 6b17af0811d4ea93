#pragma once
// The bronchopulmonary segments scheme of the classification dialog: our own drawing.

#include <QImage>
#include <QPixmap>

#include <functional>

class QObject;

namespace calculators {

// The size of our scheme.
constexpr int segmentsSchemeWidth = 1520;
constexpr int segmentsSchemeHeight = 746;

// ":/calc_diagrams/bronchopulmonary_segments.jpg" when the program carries such a resource (null
// when that file is unreadable), otherwise our scheme, painted now unless painted before. GUI
// thread only.
QPixmap segmentsPicture();

// What can be had without painting: the resource (null when unreadable) or the scheme painted
// before. `pending` tells whether the scheme still has to be painted.
QPixmap segmentsPictureAtHand(bool* pending);

// Paints the scheme in the thread pool; `ready` runs on the GUI thread while `context` lives.
void paintSegmentsInPool(QObject* context, std::function<void(const QPixmap&)> ready);

// The painted scheme itself; safe in any thread.
QImage paintSegmentsScheme();

} // namespace calculators
