#pragma once

#include <QString>

namespace pacs {

// One series match of a C-FIND, as the node sent its values.
struct SeriesResult {
    QString seriesInstanceUid;
    QString seriesNumber;
    QString modality;
    QString seriesDescription;
    QString numberOfInstances;
    QString bodyPartExamined;
};

} // namespace pacs
