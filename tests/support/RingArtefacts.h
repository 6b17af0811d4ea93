#pragma once
// A phantom and a measure for the rings that fixed-step ray marching draws through a thin band of
// a transfer function: an air sphere and an oblique air tube in soft tissue, their walls blurred
// over about a voxel as a scanner blurs them, and the fine ripple of a picture over the sphere.

#include "render/MprVolume.h"

#include <QImage>
#include <QPointF>

namespace testsupport {

// 80 x 80 x 56 voxels of 0.7 x 0.7 x 1 mm, soft tissue (40 HU); an air sphere of
// kRingSphereRadiusMm at the volume's centre, a short air tube (radius 2.5 mm) running
// obliquely in a corner, clear of the sphere in the picture.
constexpr double kRingSphereRadiusMm = 14.0;
render::MprVolume airCavityPhantom();

// The phantom's centre in mm (patient coordinates: index times spacing).
QVector3D airCavityCentreMm(const render::MprVolume& v);

// Root mean square, in grey levels, of the picture minus its 7 x 7 pixel box average, over the
// pixels within `radius` of `centre`. Rings and noise both count; smooth shading does not. With a
// reference (the same view sampled far more finely) the difference from it is measured instead:
// what the voxel grid itself draws on so sharp a wall is in both and drops out.
double fineRipple(const QImage& image, QPointF centre, double radius, const QImage* reference = nullptr);

} // namespace testsupport
