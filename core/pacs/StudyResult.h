#pragma once

#include <QString>

namespace pacs {

// One study match of a C-FIND, as the node sent its values.
struct StudyResult {
    QString patientName;
    QString patientId;
    QString studyDate;
    QString studyTime;
    QString studyDescription;
    QString modalitiesInStudy;
    QString studyInstanceUid;
    QString accessionNumber;
    QString numberOfSeries;
    QString numberOfInstances;
    QString patientBirthDate;
};

} // namespace pacs
