#pragma once
// A stone measured at its own edges once its peak is known: a slice blurs a stone's edge into the
// tissue round it, so a fixed threshold takes in pixels the stone only partly fills and overstates
// it. The edge lies half way between the tissue and the stone's peak; a pixel between the two
// holds that share of stone.

#include "analysis/StoneMeasures.h"

#include <cmath>

namespace analysis {

struct StoneHalfMaximum {
    bool measured = false; // a background below the peak was known
    double peakHu = std::nan("");
    double backgroundHu = std::nan("");
    double edgeHu = std::nan(""); // half way from the background to the peak
    // Largest Feret diameter over the slices of the stone's outline at the edge level (found
    // between pixels), the extent across it, and the slice it lies on (-1: none).
    double feretMm = 0.0;
    double widthMm = 0.0;
    int feretSlice = -1;
    // Sum over the stone's pixels of the share of stone each holds, times the voxel: pixels the
    // stone fills count whole, those it partly fills by their share.
    double volumeMm3 = 0.0;
    double voxels = 0.0; // the same sum of shares, in voxels
    // The stone's inner core: its pixels three quarters of the way or more from the background to
    // the peak, where partial volume hardly lowers a value. Its mean gives the composition.
    double coreHu = std::nan("");
    int corePixels = 0;
};

// From the stone's slices (with pixels and values), the tissue's value round it and the step
// between slices; the spacing of each slice from its row (a spacing not above 0 counts as 1).
// Without a background below the peak nothing is measured.
StoneHalfMaximum stoneHalfMaximum(const QList<StoneSlice>& slices, const QList<db::InstanceRow>& rows,
                                  double backgroundHu, double stepMm);

} // namespace analysis
