#pragma once
// Blood inside rough outlines by a density range, per slice, and the hematoma volume by
// planimetry with the ABC/2 estimate beside it.

#include "analysis/LesionRegions.h"

namespace analysis {

constexpr double kBloodMinGroupMm2 = 4.0;

struct SliceBlood {
    int sliceIndex = 0;
    int pixelCount = 0;
    double areaMm2 = 0.0;
    double meanHu = 0.0;
    QList<QPoint> pixels;
};

// Groups in [min(a, b), max(a, b)] are found per region and judged one by one (under 4 mm²
// dropped), then merged with each pixel taken once.
SliceBlood bloodOnSlice(const render::RawPixelSampler& sampler, int sliceIndex, const SliceRegions& regions,
                        double boundA, double boundB, double pixelArea);
// The same, read from the row's file; an unreadable slice has no blood.
SliceBlood bloodOnSlice(const db::InstanceRow& row, int sliceIndex, const SliceRegions& regions, double boundA,
                        double boundB);

// A and B of ABC/2 for one slice's blood: the extents along its principal axes plus one pixel.
void bloodExtents(const QList<QPoint>& pixels, double sx, double sy, double* aMm, double* bMm);

// What a pass keeps of a slice: its blood without the pixel list, and the slice's own extents.
struct SliceBloodSummary {
    SliceBlood blood; // pixels left empty
    double aMm = 0.0;
    double bMm = 0.0;
};
SliceBloodSummary summariseBlood(SliceBlood blood, double sx, double sy);
// The same summary as summariseBlood(bloodOnSlice(…)), counted in place: the pass over a series
// makes no pixel lists.
SliceBloodSummary bloodSummaryOnSlice(const render::RawPixelSampler& sampler, int sliceIndex,
                                      const SliceRegions& regions, double boundA, double boundB, double sx,
                                      double sy);
SliceBloodSummary bloodSummaryOnSlice(const db::InstanceRow& row, int sliceIndex, const SliceRegions& regions,
                                      double boundA, double boundB);

struct Abc2 {
    double aMm = 0.0;
    double bMm = 0.0;
    double cMm = 0.0;
    double volumeMl = 0.0;
};
// Principal axes of the largest slice's blood plus one pixel, and C = slices with blood × step.
Abc2 abcOverTwo(const SliceBlood& largest, double sx, double sy, int bloodSlices, double stepMm);

struct HematomaVolume {
    QList<SliceBlood> slices; // those with blood, in slice order
    // False when the series gives no pixel spacing or no step in mm (analysis::seriesInMm): the
    // areas and volume are then counts of pixels and voxels, and no verdict is drawn from them.
    bool inMm = true;
    int voxels = 0; // pixels with blood over all slices
    double stepMm = 0.0;
    double volumeMl = 0.0;
    double meanHu = 0.0;
    int largest = -1; // index into slices
    Abc2 abc;
};
// From the results of every slice (any order; those without blood are skipped). The kept slices
// carry no pixel lists.
HematomaVolume hematomaVolume(const QList<SliceBloodSummary>& perSlice, double stepMm);
// The same with the series' own step, and inMm from its geometry.
HematomaVolume hematomaVolume(const QList<SliceBloodSummary>& perSlice, const QList<db::InstanceRow>& rows);
HematomaVolume hematomaVolume(const QList<SliceBlood>& perSlice, const QList<db::InstanceRow>& rows, double stepMm);

} // namespace analysis
