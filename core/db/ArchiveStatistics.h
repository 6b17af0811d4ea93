/*
 * Plain holder for archive totals and label-count lists, filled by Database::statistics:
 * modalities by falling count, months and days in ascending order.
 */
#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace db {

// Counts for the archive statistics window.
struct ArchiveStatistics {
    using LabelCounts = QList<QPair<QString, int>>;
    int patientCount = 0;
    int studyCount = 0;
    int seriesCount = 0;
    int instanceCount = 0;
    LabelCounts studiesByModality;
    LabelCounts instancesByModality;
    LabelCounts studiesByMonth;
    LabelCounts studiesByDay;
};

} // namespace db
