#pragma once

#include <QString>

namespace dicom {

// True when the text is a valid value (any multiplicity, values split at "\") of that text VR,
// by the standard's character and length rules. VRs that are not text are never valid here.
// *error, on failure, says what is wrong in words for the user.
bool isValidTextValue(const QString& vr, const QString& value, QString* error = nullptr);

} // namespace dicom
