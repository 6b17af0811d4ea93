#pragma once
// The UIDs this program makes (objects, series, tracking identifiers): all under one root.

#include <QString>

namespace dicom {

// A new UID: "2.25." and the decimal value of a random (version 4) UUID, the root any program may
// use without registering one of its own (PS3.5 B.2).
QString newUid();

} // namespace dicom
