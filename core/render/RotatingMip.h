#pragma once
// The rotating maximum intensity projection of a PET: the volume seen from one side after turning
// about the patient's head-foot axis, each picture pixel the highest value along its ray. Worked
// out in patient millimetres, so that voxels of any shape (4 × 4 mm pixels, 3.27 mm slices) keep
// their true size at every angle; and the way back from a pixel to the voxel that made it, for a
// click that sends the other panels there.
//
// The frame of an angle θ (degrees), in patient coordinates (LPS: x to the patient's left, y to the
// back, z to the head): at 0 the volume is seen from the front (forward +y, the picture's right the
// patient's left, as an anterior projection is read); turning by θ gives
//   right = (cos θ, sin θ, 0), forward = (−sin θ, cos θ, 0), up = (0, 0, 1),
// so that at 90° the picture shows the patient's left side. The axis passes through the middle of
// the volume's box; the picture is as wide as the box is across at its widest turn, so that its
// size does not change while it turns, and row 0 is the head end.

#include "render/MprVolume.h"

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <optional>
#include <vector>

namespace render {

struct RotatingMipOptions {
    double pixelMm = 0.0; // width of a picture column; 0: the volume's finest spacing
    double rowMm = 0.0;   // height of a picture row; 0: the extent along the axis of the voxel step
                          // that runs most along it (the slice spacing of an axial stack)
    double stepMm = 0.0;  // between samples along a ray; 0: the volume's finest spacing
};

// Where the pixels of one angle's picture lie and how their rays run. Pixel (c, r) is the ray
//   p(t) = centre + (c − (width − 1) / 2) · pixelMm · right + ((height − 1) / 2 − r) · rowMm · up
//          + t · forward,  t = −halfDepthMm + k · stepMm,  k = 0 … samples − 1,
// each sample taking the voxel nearest to it (index ⌊v + ½⌋ in every axis), samples outside the
// volume taking nothing.
struct RotatingMipFrame {
    int width = 0;
    int height = 0;
    double pixelMm = 1.0;
    double rowMm = 1.0;
    double angleDegrees = 0.0;
    std::array<double, 3> centre{};
    std::array<double, 3> right{1.0, 0.0, 0.0};
    std::array<double, 3> up{0.0, 0.0, 1.0};
    std::array<double, 3> forward{0.0, 1.0, 0.0};
    double halfDepthMm = 0.0;
    double stepMm = 1.0;
    int samples = 0;

    bool isValid() const { return width > 0 && height > 0 && samples > 0; }
    // The patient point where the ray of pixel (column, row) crosses the plane through the axis.
    std::array<double, 3> pixelPoint(double column, double row) const;
};

// The frame of one angle; invalid for an unusable volume (no voxels, a spacing or geometry that
// cannot be inverted).
RotatingMipFrame rotatingMipFrame(const MprVolume& volume, double angleDegrees, const RotatingMipOptions& options = {});

struct RotatingMipImage {
    RotatingMipFrame frame;
    // width × height values, row by row from the head end; a ray that misses the volume gets the
    // volume's lowest value.
    std::vector<float> values;

    float at(int column, int row) const { return values[size_t(row) * size_t(frame.width) + size_t(column)]; }
};

// The projection at one angle, its rows shared among the core's threads.
RotatingMipImage rotatingMip(const MprVolume& volume, double angleDegrees, const RotatingMipOptions& options = {});

// The voxel that gave pixel (column, row) its value: the hottest sample of its ray, the one nearest
// the viewer when several are equal.
struct HottestVoxel {
    std::array<int, 3> voxel{};     // indices into the volume
    std::array<double, 3> patient{}; // the voxel's centre, patient mm
    float value = 0.0f;
    double depthMm = 0.0; // t of the sample along the ray
};
// Nothing when the pixel lies outside the picture or its ray misses the volume.
std::optional<HottestVoxel> hottestAlongRay(const MprVolume& volume, const RotatingMipFrame& frame, int column, int row);

// Inverted grey, as a MIP of a PET is read: at or below low white, at or above high black.
QImage rotatingMipPicture(const RotatingMipImage& mip, double low, double high);

// The picture drawn as large as fits in an area of the given size, centred, each pixel pixelMm
// wide and rowMm high (so that millimetres are the same both ways); and the picture pixel under a
// point of that area, nothing outside the picture.
QRectF rotatingMipDrawRect(const RotatingMipFrame& frame, const QSizeF& area);
std::optional<QPoint> rotatingMipPixelAt(const RotatingMipFrame& frame, const QSizeF& area, const QPointF& point);

} // namespace render
