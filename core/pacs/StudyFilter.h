#pragma once

#include <QString>

namespace pacs {

// Matching keys of a study query, passed on as they stand (wildcards "*" and "?" allowed in the
// name; modalities separated by a backslash; dates as YYYYMMDD). Empty means any.
struct StudyFilter {
    QString patientName;
    QString patientId;
    QString modalities;
    QString dateFrom;
    QString dateTo;
    QString patientBirthDate; // YYYYMMDD
};

} // namespace pacs
