#pragma once
// HU statistics of the ellipse inscribed in a rectangle of an orthogonal plane image, read from
// the volume's voxels through the picture's aspect stretch.

#include <QPair>
#include <QRectF>
#include <QString>

namespace render {
struct MprVolume;
}

namespace mprstats {

QString roiStatisticsText(const render::MprVolume& volume, int plane, int slice, const QRectF& rect);

// Millimetres per pixel of an orthogonal plane's picture (0 axial, 1 coronal, 2 sagittal).
double planePixelSpacing(const render::MprVolume& volume, int plane);
// The same per axis: millimetres between the picture's columns and between its rows. A stretched
// picture is square only up to the rounding of its size, an unstretched one keeps both spacings.
QPair<double, double> planePixelScale(const render::MprVolume& volume, int plane);

} // namespace mprstats
