#pragma once
// Where a patient point falls on one orthogonal reformat of a volume that the curve editor
// shows: the axial slice as stored, or the front and side cuts drawn head up. Scene x/y are
// voxel columns of the picture; the depth is the voxel position along the view's normal.

#include "render/FusionVolume.h"

#include <QList>
#include <QPointF>

#include <array>

class QPainterPath;

class CurveSliceGeometry {
public:
    enum ViewMode { Axial = 0, Front = 1, Side = 2 };
    using Point = std::array<double, 3>;
    using Points = QList<Point>;

    CurveSliceGeometry(const render::FusionVolume* volume, ViewMode mode) : m_volume(volume), m_mode(mode) {}

    bool valid() const { return m_volume && m_volume->isValid(); }
    // Slices along the view's normal (0 without a volume).
    int sliceCount() const;
    // Millimetres between those slices.
    double slabSpacing() const;
    // The shown number counts from the top of the patient (the slider runs the other way).
    bool countsFromTheTop() const;

    // Scene position and depth of a patient point; false outside the volume's frame.
    bool physicalToScene(const Point& p, QPointF& scene, double& depth) const;
    Point sceneToPhysical(const QPointF& scene, double depth) const;
    // Millimetres per scene unit down over those across, so the picture is shown to scale.
    double computePhysicalAspectScaleY() const;
    // The stretch of the polyline within ±3 mm of `slice`; `markCrossings` rings where it
    // passes through the slice itself.
    QPainterPath slabClippedPath(const Points& points, int slice, bool markCrossings) const;
    // The window that shows the whole value range.
    void fullWindow(double& centre, double& width) const;

    static constexpr double kSlabHalfMm = 3.0;

private:
    const render::FusionVolume* m_volume;
    ViewMode m_mode;
};
