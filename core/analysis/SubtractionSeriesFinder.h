#pragma once

#include "db/InstanceRow.h"

#include <QList>
#include <QString>

namespace db {
class Database;
}

namespace render {

// A native and a contrast CT series of one study on the same grid.
struct SubtractionResult {
    QList<db::InstanceRow> preContrast;
    QList<db::InstanceRow> postContrast;
    QString preLabel;
    QString postLabel;
    bool orderApproximate = false;
    QString error;
};

class SubtractionSeriesFinder {
public:
    SubtractionSeriesFinder() = delete;

    static SubtractionResult findPair(db::Database* database, const QString& studyUid,
                                      const QString& referenceSeriesUid);
};

} // namespace render
