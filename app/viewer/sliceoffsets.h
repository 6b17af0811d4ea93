#pragma once
// The user's offsets between a study and its prior for scrolling them together: lined up once by
// hand, the same two studies open lined up next time. Kept in the settings, newest first and
// bounded, so that years of readings do not grow the file without end.

#include <QString>

namespace sliceoffsets {

inline constexpr int kMaxPairs = 200;

// Millimetres along the prior's slice normal that the current study's slices are shifted by to
// meet the prior's; 0 for a pair never lined up.
double offset(const QString& currentStudyUid, const QString& priorStudyUid);
// Stores the pair's offset as the newest; the oldest pair beyond kMaxPairs is dropped.
void store(const QString& currentStudyUid, const QString& priorStudyUid, double offsetMm);
void forget(const QString& currentStudyUid, const QString& priorStudyUid);

// «Смещение: +12,5 мм».
QString text(double offsetMm);

} // namespace sliceoffsets
