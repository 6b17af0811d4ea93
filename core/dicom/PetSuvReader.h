#pragma once
// What a PET series' files say for its standardised uptake values, read into the record the
// SUV calculation takes. Series-wide values come from the first file, acquisition times from each.

#include "calc/PetSuv.h"

#include <QString>
#include <QStringList>

namespace dicom {

// False (with *error) only when the first file cannot be read; absent values stay empty in
// *inputs, for the calculation to name.
bool readPetSuvInputs(const QStringList& filesInSeriesOrder, radiocalc::PetSuvInputs* inputs, QString* error = nullptr);

// SUVbw per value of a PET series (value after the rescale × factor = SUVbw) from its first file,
// the way the panel's corner works it out (decay to the series' time); 0 with the reason (Russian,
// «SUV недоступно: …») in *reason when there is none. One file header is read.
double suvBodyWeightFactor(const QString& firstFile, QString* reason = nullptr);

// "20260302103000.000000+0100" → 2026-03-02 10:30:00 (the offset dropped: every time of the
// series is in the same local clock); invalid when the date or the time does not parse.
QDateTime parseDateTimeValue(const QString& value);

} // namespace dicom
