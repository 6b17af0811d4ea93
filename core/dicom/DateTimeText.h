#pragma once
// Dates and times of DICOM files as people read them. Old ACR-NEMA files write "1997.04.24" and
// "14:30:45" where DICOM writes "19970424" and "143045"; both are read, anything else is shown as
// it stands rather than cut into pieces.

#include <QDate>
#include <QString>
#include <QTime>

namespace dicom {

// A DA value ("19970424", "1997.04.24"); invalid when it is neither.
QDate parseDate(const QString& value);
// A TM value ("143045.123", "1430", "14", "14:30:45", "14:30"); invalid when it is none of these.
QTime parseTime(const QString& value);

// The value in format when it parses, else the value as it stands (trimmed).
QString dateText(const QString& value, const QString& format);
QString timeText(const QString& value, const QString& format);

} // namespace dicom
