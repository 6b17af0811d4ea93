#pragma once
// An ultrasound image written by pydicom (make_ultrasound.py): 160 x 120 pixels, a tissue region
// (rows 0-79, 0.2 mm across and 0.3 mm down) above a spectral Doppler strip (rows 80-119, 10 ms
// across and 2 cm/s up).

#include <QString>

namespace ultrasoundfixture {

// Writes path; returns it, or an empty text with *error set. With frames > 1, a cine loop timed
// by timing: a Frame Time in ms ("40"), or "vector" for 30 and 50 ms between frames in turn.
QString write(const QString& path, QString* error, int frames = 1, const QString& timing = {});

} // namespace ultrasoundfixture
