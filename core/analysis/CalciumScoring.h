#pragma once
// Coronary calcium by the Agatston method over the outlines of a series: lesions are the
// 4-connected groups of qualifying pixels in the union of a slice's outlines, each counted once
// for the first outline (in drawing order) that holds part of it, and every slice is weighted by
// its step over the 3 mm slices the score and its classes were defined on.

#include "analysis/LesionRegions.h"

#include <QMap>

#include <vector>

namespace analysis {

constexpr double kCalciumThresholdHu = 130.0;
constexpr double kCalciumMinAreaMm2 = 1.0;
constexpr double kAgatstonSliceMm = 3.0;

// One row run [x0, x1] of a lesion's pixels.
struct LesionRun {
    int y = 0;
    int x0 = 0;
    int x1 = 0;
};

struct CoronaryLesion {
    double areaMm2 = 0.0;
    double maxHu = 0.0;
    QList<QPoint> pixels;
    QString tag; // the artery of the first outline holding it
    std::vector<LesionRun> runs; // where a pass found it, row by row: joins it to its neighbours
};

// Lesions of one loaded slice inside the union of regions; groups under the minimum area dropped.
QList<CoronaryLesion> coronaryLesionsOnSlice(const render::RawPixelSampler& sampler, const SliceRegions& regions,
                                             double pixelArea, double lowerHu = kCalciumThresholdHu);

// The same lesions without their pixels, counted in place (what a pass over the series needs).
QList<CoronaryLesion> coronaryLesionScoresOnSlice(const render::RawPixelSampler& sampler, const SliceRegions& regions,
                                                  double pixelArea, double lowerHu = kCalciumThresholdHu);

// One slice of a pass: read from its file; its lesions carry their runs but no pixel list.
struct CalciumSlice {
    int regionCount = 0;
    bool readable = true;
    QList<CoronaryLesion> lesions;
    int sliceIndex = -1; // in the series; -1 joins nothing
};
CalciumSlice calciumOnSlice(const db::InstanceRow& row, const SliceRegions& regions, int sliceIndex = -1);

// The factor of each slice's lesions: step / 3 mm (1 when the step is not above 0).
double agatstonSliceWeight(double stepMm);

// The score sums every slice's pieces; the counts count lesions: pieces of one artery on
// neighbouring slices (series indices one apart) that share a pixel are one lesion, so that a
// plaque seen on four 1.5 mm slices counts once, as it does on two 3 mm slices.
struct CalciumScore {
    int lesionCount = 0;
    int regionCount = 0;
    double total = 0.0;
    QMap<QString, double> score; // by artery key
    QMap<QString, int> count;
    double stepMm = 0.0;
    double weight = 1.0;
    // False when the series gives no pixel spacing or no step in mm (analysis::seriesInMm): areas
    // in mm², hence the score, are then unknown.
    bool inMm = true;
};
CalciumScore sumCalcium(const QList<CalciumSlice>& slices, double stepMm);

} // namespace analysis
