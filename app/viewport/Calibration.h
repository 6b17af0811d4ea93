#pragma once
// The stored ruler calibration of a series and the last size entered, read and written through
// the application's settings store with every value checked on the way in and out.

#include <QString>

namespace calibration {

// A DICOM UID: digits and dots, 1 to 64 characters. Only such a UID keys a stored calibration,
// so that a crafted series UID cannot reach other settings keys.
bool isDicomUid(const QString& uid);

// "viewer/calibration/" + uid, or empty when uid is not a DICOM UID.
QString settingsKey(const QString& seriesUid);

// The stored millimetres per pixel of the series; 0 when none, or when the stored value is not a
// finite positive number.
double storedFactor(const QString& seriesUid);
// False (and nothing written) when the UID cannot key a setting or the factor is not usable.
bool storeFactor(const QString& seriesUid, double mmPerPixel);
void removeFactor(const QString& seriesUid);

// The size last entered in the dialog, 25 mm at first, always inside the dialog's range.
double lastSizeMm();
void storeLastSizeMm(double size);

constexpr double kMinSizeMm = 0.1;
constexpr double kMaxSizeMm = 2000.0;
constexpr double kMinLinePixels = 3.0;

} // namespace calibration
