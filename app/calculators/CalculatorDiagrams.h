#pragma once
// The calculator pages' schemes are our own drawings, painted once on first use.

#include <QPixmap>
#include <QString>

namespace calculators {

// The picture for a diagram path (":/calc_diagrams/aspects.png", ":/calc_diagrams/carotid_stenosis.png"):
// a resource file of that name when the program has one, otherwise our painted scheme; null for
// an unknown name. GUI thread only.
QPixmap diagramPicture(const QString& path);

} // namespace calculators
