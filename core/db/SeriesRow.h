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
    // Empty for a series of images; else the kind of object it holds ("SR", "KOS", "PR", "SEG",
    // "RTSTRUCT", "PDF" …), which lists show and which no slice view opens.
    QString objectKind;
};

} // namespace db
