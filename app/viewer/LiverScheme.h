#pragma once
// The schematic Couinaud liver-segment scheme: the prompts of its five reference clicks, the
// placement that takes them, and the drawing built from the reference points as a panel sees them
// (pure geometry in image pixels). The panels come in as plain functions, so all of it runs
// without a window.

#include "viewport/ViewerMarkers.h"

#include <QLineF>
#include <QList>
#include <QPointF>
#include <QString>
#include <QVector3D>

#include <functional>
#include <optional>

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

// What the scheme needs of one panel.
struct PanelView {
    bool loaded = false;
    double width = 0.0;
    double height = 0.0;
    std::function<std::optional<QVector3D>(const QPointF& pixel)> toPatient;
    std::function<std::optional<QPointF>(const QVector3D& point, double toleranceMm)> toPixel;
};

struct ClickOutcome {
    enum Kind {
        Ignored,  // not placing
        Refused,  // no geometry, or the first click off an axial slice: message shown, step kept
        Taken,    // the next step's prompt is due
        Finished, // the fifth click: message shown, the pan tool comes back
    };
    Kind kind = Ignored;
    QString message;
    int timeoutMs = 0;
};

// The five clicks' state: idle (step -1, no points), placing (steps 0 to 4; the fifth, the portal
// bifurcation, may be skipped), complete (step -1, four points), removed by toggling again.
class Placement {
public:
    bool active() const { return !points.isEmpty() || nextStep >= 0; }
    int step() const { return nextStep; }
    // Idle: starts placing at step 0 and returns true. Active: removes everything, returns false.
    bool toggle();
    // A click whose pixel and its right and lower neighbours are these patient points (none when
    // the series has no geometry).
    ClickOutcome click(const std::optional<QVector3D>& at, const std::optional<QVector3D>& right,
                       const std::optional<QVector3D>& below);
    // The prompt of the step in progress; empty when not placing.
    QString prompt() const;
    // The drawing on one panel: empty unless the panel holds a series whose plane lies within about
    // 32 degrees of the first click's slice.
    Overlay overlayFor(const PanelView& panel) const;

private:
    QList<QVector3D> points; // vena cava, right, middle and left hepatic vein
    QVector3D portal;
    bool hasPortal = false;
    QVector3D normal;        // of the first click's slice
    int nextStep = -1;
};

} // namespace liverscheme
