#pragma once

#include <QString>

namespace dicom {

// A Person Name value as stored ("IVANOV^IVAN^^^", "Yamada^Tarou=山田^太郎=やまだ^たろう") in the
// form people read: the components of its first non-empty group (alphabetic, else ideographic,
// else phonetic), each trimmed, empty ones dropped, joined by one space; several values joined
// by ", ". whenEmpty (the caller's placeholder) when nothing is left.
QString formatPatientName(const QString& stored, const QString& whenEmpty = QString());

} // namespace dicom
