#pragma once

#include "db/InstanceRow.h"

#include <QList>
#include <QString>

namespace db {
class Database;
}

namespace analysis {

// One time phase of a dynamic series.
struct DcePhase {
    double time = 0.0; // seconds after the first phase, or a phase-number difference
    int phaseNumber = 0;
    QList<db::InstanceRow> slices; // spatial order
};

struct DceSeries {
    QList<DcePhase> phases;
    bool timeInPhaseNumbers = false;
    QString errorMessage;

    bool isValid() const { return !phases.isEmpty() && errorMessage.isEmpty(); }
};

// Finds the time phases of a DCE examination, stored either as one series per phase or as one
// series whose instances carry a Temporal Position Index.
class DceSeriesGrouper {
public:
    DceSeriesGrouper() = delete;

    static DceSeries groupSeriesInStudy(db::Database* database, const QString& studyUid,
                                        const QString& referenceSeriesUid);
    static DceSeries groupSingleSeries(const QList<db::InstanceRow>& instances);
    static bool geometryMatches(const db::InstanceRow& a, const db::InstanceRow& b);
    // Along the slice normal where the slices know their positions, else by Slice Location, else
    // as given; slices in another plane go last.
    static void sortSlicesByPosition(QList<db::InstanceRow>& slices);
};

} // namespace analysis
