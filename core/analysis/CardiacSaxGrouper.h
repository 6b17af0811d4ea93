#pragma once

#include "db/InstanceRow.h"

#include <QList>
#include <QString>

namespace db {
class Database;
}

namespace analysis {

struct CardiacSaxSlice {
    double sliceLocation = 0.0;
    QList<db::InstanceRow> phases; // one per phase, in phase order
};

// A short-axis cine stack: slices by location, phases by trigger time within each slice.
struct CardiacSaxStack {
    QList<CardiacSaxSlice> slices;
    bool phasesByInstanceNumber = false;
    QString errorMessage;
};

struct CardiacSaxStackEntry {
    CardiacSaxStack stack;
    QString label;
};

class CardiacSaxGrouper {
public:
    CardiacSaxGrouper() = delete;

    static QList<CardiacSaxStackEntry> findAllStacks(db::Database* database, const QString& studyUid);
    static CardiacSaxStack groupSingleSeries(const QList<db::InstanceRow>& instances);
    static bool sortPhasesByTrigger(QList<db::InstanceRow>& phases);
    static bool sameSliceLocation(double a, double b);
    static bool geometryMatches(const db::InstanceRow& a, const db::InstanceRow& b);
};

} // namespace analysis
