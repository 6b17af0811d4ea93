#pragma once
// Urinary stones inside rough outlines: pixels at or above a threshold per slice, Feret
// diameters, skin-to-stone distance along three rays, and the number a new outline takes.

#include "analysis/LesionRegions.h"

#include <QStringList>

namespace analysis {

constexpr double kStoneMinGroupMm2 = 1.0;

struct StoneSlice {
    int sliceIndex = 0;
    QList<QPoint> pixels;
    double areaMm2 = 0.0;
    double sumHu = 0.0;
    double maxHu = -1e9;

    // Largest caliper extent over 90 directions (2° apart, first wins a tie), one pixel's
    // footprint included, and the extent across it; both 0 without pixels.
    void feretDiameters(double sx, double sy, double* maxFeret, double* width) const;
};

// Groups at or above threshold per region (under 1 mm² dropped), each pixel taken once.
StoneSlice stoneOnSlice(const render::RawPixelSampler& sampler, int sliceIndex, const SliceRegions& regions,
                        double threshold, double sx, double sy);

// What a pass over a series keeps of one stone on one slice, measured where it was found: the
// slice's sums without its pixel list, the pixel count, the Feret diameters and the
// skin-to-stone distance from the centre of the pixels (−1 when not determined). The same
// figures as stoneOnSlice, feretDiameters and skinToStoneDistance give, counted run by run.
struct StoneSliceSummary {
    StoneSlice slice; // pixels left empty
    int pixelCount = 0;
    double feretMm = 0.0;
    double widthMm = 0.0;
    double skinMm = -1.0;
};
StoneSliceSummary stoneSummaryOnSlice(const render::RawPixelSampler& sampler, const db::InstanceRow& row,
                                      int sliceIndex, const SliceRegions& regions, double threshold);

// Distance in mm from (cx, cy) (image pixels, a pixel's centre at column + 0.5) along the unit direction (dx, dy) (mm, image axes)
// to the last tissue sample (> −300) before the first 3 mm of air; −1 when the ray leaves the
// image or runs past 600 mm.
double rayToSkinMm(const render::RawPixelSampler& sampler, double cx, double cy, double dx, double dy, double sx,
                   double sy);
// The mean of the posterior, the nearer lateral and the 45° rays; −1 when the slice is not axial
// enough, has no orientation, or a ray fails.
double skinToStoneDistance(const render::RawPixelSampler& sampler, const db::InstanceRow& row, QPointF centre);

// One outline as numbering sees it.
struct StoneOutline {
    bool region = false; // an ellipse, polygon or smoothed contour
    int slice = 0;
    QString tag;
    QRectF box;
};
// The tag a new automatic outline takes: the tag of the nearest numbered outline (along the
// normal, ≤ 30 mm, first index on a tie) whose box meets its box grown by 30 % on every side,
// else the first catalogue tag not in use; empty when all are in use.
QString stoneTagFor(int outline, const QList<StoneOutline>& outlines, const QVector<double>& positionsMm,
                    const QStringList& catalogueTags);

} // namespace analysis
