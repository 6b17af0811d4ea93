#pragma once
// Two coronary calcium plaques 2.5 mm apart on one slice of an anisotropic CT (0.6 mm between
// rows, 0.8 mm between columns, 3 mm slices): what an outline window meets when the outline of
// one lies close enough to the other for its label or interior to cover it.

#include "DicomFixtures.h"

#include <QRect>
#include <QString>

namespace fixtures {

struct AdjacentPlaques {
    WrittenSeries series;
    int slice = 1; // the slice holding both plaques
    // Each plaque's pixels (columns x, rows y), its density and its Agatston score on its own.
    QRect first;
    QRect second;
    double firstHu = 0.0;
    double secondHu = 0.0;
    double firstScore = 0.0;
    double secondScore = 0.0;
};

// Writes the series into dir: the first plaque (2 × 3 pixels, 2.88 mm², 450 HU: weight 4) and,
// above and to its right, the second (2 × 2 pixels, 1.92 mm², 250 HU: weight 2) on slice 1 of
// three, in 40 HU tissue.
AdjacentPlaques writeAdjacentPlaques(const QString& dir);

} // namespace fixtures
