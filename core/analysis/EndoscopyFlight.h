#pragma once
// The geometry of a virtual-endoscopy flight, free of widgets: camera frames along a resampled
// centre line, the pixel rules of the reference slices, flight speed and steps, and the frame
// plan of a fly-through video.
//
// "Volume space" is millimetres along the render volume's voxel axes with the origin at the
// volume's centre: x = (voxel x - width / 2) * spacing x, likewise y and z.

#include <QList>
#include <QPointF>
#include <QVector3D>
#include <QtGlobal>

#include <array>

namespace render {
struct MprVolume;
struct FusionVolumeGeometry;
}

namespace analysis {

// One camera frame of the path: position (volume space), unit forward, unit up perpendicular to it.
struct EndoscopyPathSample {
    QVector3D position;
    QVector3D forward;
    QVector3D up;
};

QVector3D modelToVoxel(const render::MprVolume& volume, const QVector3D& modelPoint);
QVector3D voxelToModel(const render::MprVolume& volume, const QVector3D& voxel);

// Patient millimetres to volume space and back, through the render volume's patient geometry
// when it has one, else through the fusion grid applied to the render volume's voxels (exact only
// when both grids coincide). patientToModel fails when neither conversion is possible.
bool patientToModel(const render::MprVolume& volume, const render::FusionVolumeGeometry* fusion, const std::array<double, 3>& patient,
                    QVector3D* model);
std::array<double, 3> modelToPatient(const render::MprVolume& volume, const render::FusionVolumeGeometry* fusion,
                                     const QVector3D& model);
std::array<double, 3> voxelToPatient(const render::MprVolume& volume, const render::FusionVolumeGeometry* fusion,
                                     const QVector3D& voxel);

// Frames for positions about 1 mm apart: forward looks about 12 mm ahead from two samples back
// and is smoothed over nine samples; up starts at initialUp (or +y when that is degenerate) and
// is carried along without twisting. Empty for fewer than one position.
QList<EndoscopyPathSample> buildFlightSamples(const QList<QVector3D>& positions, const QVector3D& initialUp);

// Length of the polyline from its first point to point `index` (0 outside 1 .. size - 1).
double polylineLengthTo(const QList<std::array<double, 3>>& points, int index);

// Reference slice planes; the numbers are the reference panel's.
enum ReferencePlane : int { PlaneAxial = 0, PlaneCoronal = 1, PlaneSagittal = 2, PlanePerpendicular = 3 };

// The pixel of a volume-space point in the picture of an axial, coronal or sagittal slice as the
// volume draws it: stretched to the physical aspect of its two in-plane spacings, coronal and
// sagittal pictures with the highest z on the top row.
QPointF slicePixel(const render::MprVolume& volume, int plane, const QVector3D& modelPoint);
// The voxel (fractional) under a picture pixel of slice `index` of that plane; the exact inverse.
QVector3D sliceVoxel(const render::MprVolume& volume, int plane, int index, const QPointF& pixel);

// Flight speed in mm/s of a speed index, clamped to 1 .. 10.
double flightSpeedMmPerSecond(int speedIndex);
// Slider units of one step of about 5 mm, at least 1.
int stepSliderUnits(double stepLengthMm);
// The flight position after a timer tick of dtMs (at most 0.1 s of travel counts).
double advanceFlight(double position, int direction, int speedIndex, qint64 dtMs, double stepLengthMm);

// What a fly-through video records: the camera at slider value lround(min(f * step + start,
// samples - 1) / perUnit) for frames f = 0 .. frames - 1.
struct FlythroughPlan {
    double perUnit = 1.0; // samples per slider unit
    double start = 0.0;   // first sample
    double step = 1.0;    // samples per frame
    int frames = 1;
    int sliderValueOf(int frame, int samples) const;
};
FlythroughPlan planFlythrough(int samples, int sliderMaximum, int sliderValue, bool fromCurrent,
                              double speedMmPerSecond, double stepLengthMm, int framesPerSecond = 25);
// Side of the square endoscopic picture in the video: at most 720, even.
int flythroughSide(int frameWidth);

} // namespace analysis
