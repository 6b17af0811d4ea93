#pragma once

#include <QString>

namespace db {

// One study of the archive's study list.
struct StudyRow {
    QString studyInstanceUid;
    QString patientId; // empty for patients stored without a Patient ID
    QString patientName;
    QString birthDate;
    QString sex;
    double weightKg = 0.0;
    QString studyDate;
    QString studyTime;
    QString studyDescription;
    QString accessionNumber;
    int seriesCount = 0;
    int instanceCount = 0;
    bool isProtected = false;
    QString modalities;
    QString studyId; // the DICOM Study ID
};

} // namespace db
