#pragma once

#include <QString>

namespace db {

// One series of a study.
struct SeriesRow {
    QString seriesInstanceUid;
    QString studyInstanceUid;
    QString modality;
    QString seriesDescription;
    QString seriesNumber;
    int instanceCount = 0;
    QString bodyPartExamined;
    QString laterality;
};

} // namespace db
