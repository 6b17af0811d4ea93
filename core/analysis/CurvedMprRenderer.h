#pragma once

#include <QImage>
#include <QList>

#include <array>

namespace render {
struct FusionVolume;
}

namespace analysis {

// How the samples across a slab are combined; any other non-zero value means maximum.
enum class CurvedMprSlabMode : int { None = 0, Maximum = 1, Minimum = 2, Mean = 3 };

// Most pixels a curved reformat, or any picture made of one, may have. Real views are far below
// it (300 mm wide at 0.3 mm along two metres of curve: 6.7 million); at the cap a rebuild and its
// display grid hold a few hundred megabytes, so a curve file of a thousand points zig-zagging
// through a finely sampled series cannot ask for gigabytes.
constexpr double kCurvedMprMaxPixels = 16.0 * 1024.0 * 1024.0;

// The picture a curve would give, worked out from the control points alone (nothing allocated).
struct CurvedMprSize {
    int rows = 0;          // lateral offsets
    double columns = 0.0;  // samples along the curve; 0 when the curve is shorter than the step
    double lengthMm = 0.0; // of the smoothed curve
    double pixels() const { return double(rows) * columns; }
    // Past the cap, or not finite: render refuses it before allocating anything.
    bool overCap() const { return !(pixels() <= kCurvedMprMaxPixels); }
};

// A volume unrolled along a centreline: the windowed picture, the value behind every pixel and
// the resampled centreline with one lateral (normal) and one depth (binormal) unit vector per sample.
struct CurvedMprResult {
    QImage image; // Grayscale8
    QList<float> values; // row-major, imageWidth per row; 0 where nothing valid was sampled
    int imageWidth = 0;
    int imageHeight = 0;
    double curveLengthMm = 0.0;
    double stepMm = 1.0;
    QList<std::array<double, 3>> centerline; // sample i at arc length i * stepMm
    QList<std::array<double, 3>> normals;
    QList<std::array<double, 3>> binormals;
    double widthMm = 0.0;
    bool vertical = false;
};

// A square windowed image of a plane through a point, with the raw values.
struct CrossSectionResult {
    QImage image; // Grayscale8, square
    QList<float> values; // row-major, 0 where nothing valid was sampled
    int imageWidth = 0;
    int imageHeight = 0;
    double pixelSpacingMm = 1.0;
};

// Stateless: curved reformations and perpendicular cross-sections of a volume.
class CurvedMprRenderer {
public:
    // Rows (lateral offsets) run in parallel on the global thread pool; blocks until done.
    // The default result (null image) for an empty volume, fewer than 2 points, step or width
    // not positive, or a smoothed curve shorter than the step.
    static CurvedMprResult render(const render::FusionVolume& volume,
                                  const QList<std::array<double, 3>>& controlPoints, double widthMm,
                                  double stepMm, double windowCenter, double windowWidth,
                                  double rotationDeg, double offsetMm, double thicknessMm,
                                  CurvedMprSlabMode slabMode, double tension, bool vertical);

    // What render would make of these arguments; it refuses whatever is overCap() at once.
    static CurvedMprSize plannedSize(const render::FusionVolume& volume,
                                     const QList<std::array<double, 3>>& controlPoints, double widthMm,
                                     double stepMm, double tension);

    // Point and unit lateral/depth directions at an arc length; false (outputs untouched) when the
    // result is empty or the length lies outside the curve.
    static bool interpolateFrameAtLength(const CurvedMprResult& result, double arcLengthMm,
                                         std::array<double, 3>& point, std::array<double, 3>& normal,
                                         std::array<double, 3>& binormal);

    // Square image of side sizeMm centred on center, columns along uAxis, rows along vAxis.
    static CrossSectionResult renderCrossSection(const render::FusionVolume& volume,
                                                 const std::array<double, 3>& center,
                                                 const std::array<double, 3>& uAxis,
                                                 const std::array<double, 3>& vAxis, double sizeMm,
                                                 double windowCenter, double windowWidth);

    // The control points moved by the axis offset along patient y; the rotation does not matter.
    static QList<std::array<double, 3>> computeOffsetControlPoints(
        const QList<std::array<double, 3>>& controlPoints, double rotationDeg, double offsetMm);

    // True when most points lie more than 1 mm in z away from the first one.
    static bool recommendVerticalOrientation(const QList<std::array<double, 3>>& controlPoints);
};

} // namespace analysis
