#pragma once
// The schematic Couinaud liver-segment scheme: the prompts of its five reference clicks and the
// drawing built from the reference points as a panel sees them (pure geometry in image pixels).

#include "viewport/ViewerMarkers.h"

#include <QLineF>
#include <QList>
#include <QPointF>

// Prompt of each scheme step 0…4, UTF-8.
extern const char* const liverSchemePrompts[5];

namespace liverscheme {

struct Overlay {
    QList<QLineF> lines;
    QList<viewermarkers::LabelledPoint> labels;
    QList<QPointF> points;
};

// The ray from `origin` along the unit vector `direction` up to where it first meets the border
// of a width x height image; a direction component under 1e-9 ignores its pair of borders.
QLineF rayToBorder(const QPointF& origin, const QPointF& direction, double width, double height);

// The scheme on one axial panel. `pixels` are the vena cava and the right, middle and left hepatic
// veins projected into the panel; `side` is +1 at or above the portal bifurcation, -1 below it and
// 0 when unknown (both label texts are shown then). Fewer than four points give only the points.
Overlay schemeOverlay(const QList<QPointF>& pixels, double width, double height, double mmPerPixel, int side);

} // namespace liverscheme
