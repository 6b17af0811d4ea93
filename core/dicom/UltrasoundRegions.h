#pragma once
// Calibrated regions of an ultrasound image (Sequence of Ultrasound Regions): each rectangle of
// the picture carries its own physical size per pixel along x and y and their units (a B-mode
// sector in cm, a spectral Doppler strip in seconds across and cm/s up). A distance is measured
// in the region holding both its ends, in that region's units; outside a calibrated region it
// has none.

#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

namespace dicom::ultrasound {

// Physical Units X/Y Direction, as the file codes them.
enum class Units { None = 0, Percent = 1, Decibel = 2, Centimetre = 3, Second = 4, Hertz = 5, DecibelPerSecond = 6,
                   CentimetrePerSecond = 7, SquareCentimetre = 8, SquareCentimetrePerSecond = 9, CubicCentimetre = 10,
                   CubicCentimetrePerSecond = 11, Degree = 12 };

struct Region {
    int spatialFormat = 0; // 1: 2D, 2: M-mode, 3: spectral, 4: waveform, 5: graphics
    int dataType = 0;
    // Pixel rectangle, both corners inside it.
    int minX = 0, minY = 0, maxX = -1, maxY = -1;
    Units unitsX = Units::None;
    Units unitsY = Units::None;
    double deltaX = 0.0; // physical size of one pixel along x, in unitsX
    double deltaY = 0.0;
};

// The regions of the file's first frame ( none for a file without them); false with *error when
// the file cannot be read.
bool readRegions(const QString& path, QList<Region>* regions, QString* error = nullptr);

// A line between two image points (pixel centres at +0.5) measured in the calibrated region that
// holds both ends.
struct LineMeasure {
    bool calibrated = false;
    // Millimetres where both axes are in cm, else the extent along each axis in its own units.
    std::optional<double> lengthMm;
    // With lengthMm, the region's millimetres per pixel along x and y (for a saved length).
    double mmPerPixelX = 0.0, mmPerPixelY = 0.0;
    double alongX = 0.0, alongY = 0.0;
    Units unitsX = Units::None, unitsY = Units::None;
    // What the label says: «12.3 мм», «Δt 0.250 с · Δv 35.2 см/с», or why there is no calibration.
    QString text;
};
LineMeasure measureLine(const QList<Region>& regions, const QPointF& a, const QPointF& b);

// The unit's short Russian name («см/с»); empty for none.
QString unitName(Units units);

} // namespace dicom::ultrasound
