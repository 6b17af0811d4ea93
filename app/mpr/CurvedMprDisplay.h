#pragma once
// The straightened picture on square pixels. The reformat's rows lie widthMm / (rows - 1) apart,
// more than its step along the curve, and a draft is coarser in both directions; the viewport
// measures with one pixel size, so the window shows every result on a grid of the full step in
// both directions, drafts at the full result's size, so lengths and measurements keep their place.

#include "analysis/CurvedMprRenderer.h"

#include <QList>
#include <QString>

#include <array>

namespace render {
struct FusionVolume;
}

namespace curvedmprdisplay {

struct Grid {
    QList<float> values; // row-major, width per row
    int width = 0;
    int height = 0;
    double spacingMm = 1.0; // both directions
    int alongCount = 0;     // samples along the curve (columns, or rows when vertical)
    int lateralCount = 0;   // samples across it, centred on the centreline
    bool vertical = false;  // the curve runs down the picture
};

// The result resampled (linearly) onto the grid of fullStepMm: along the curve sample i lies at
// i * fullStepMm, across it sample j at (j - (lateralCount - 1) / 2) * fullStepMm from the
// centreline. A grid that would have more than maxPixels samples takes the smallest coarser
// step that fits, as the renderer refuses more: a draft of a very long curve is drawn at the
// full result's size, four times its own. An empty grid for an empty result or a step that is
// not positive.
Grid squarePixels(const analysis::CurvedMprResult& result, double fullStepMm,
                  double maxPixels = analysis::kCurvedMprMaxPixels);

// Lateral offset (mm) of a normalised position across a grid of lateralCount samples.
double lateralOffsetMm(const Grid& grid, double normalised);

// The step of the full picture and of its grid: the volume's finest in-plane spacing, at least 0.1 mm.
double fullStepMm(const render::FusionVolume& volume);

// Whether the full picture of the curve keeps to the renderer's pixel cap, worked out before
// anything is built; the warning to show when it does not. *size gets what was worked out.
bool fitsTheCap(const render::FusionVolume& volume, const QList<std::array<double, 3>>& points, double widthMm,
                double smoothing, QString* warning, analysis::CurvedMprSize* size = nullptr);

} // namespace curvedmprdisplay
