#pragma once
// The remote browser's table rules as pure functions: how a host's date is shown and which rows
// a filter keeps.

#include <QDate>
#include <QPair>
#include <QString>
#include <QStringList>

namespace remotebrowsing {

// "20240131" as "2024-01-31"; any other value as it came.
QString displayDate(const QString& studyDate);

// Bounds of the archive tab's periods (0 any, 1 today, 2 yesterday, 3 last 10 days, 4 last month,
// 5 exact date, 6 range); invalid dates for "any".
QPair<QDate, QDate> periodBounds(int period, const QDate& today, const QDate& first, const QDate& second);

struct Row {
    QString patientName;
    QString patientId;
    QString shownDate; // as displayDate gives it
    QString modalities;
};

bool rowPasses(const Row& row, const QString& text, const QStringList& modalities, const QPair<QDate, QDate>& bounds);

// A study UID from a host that may name a folder: DICOM UID syntax, nothing else.
bool isSafeStudyUid(const QString& uid);

} // namespace remotebrowsing
