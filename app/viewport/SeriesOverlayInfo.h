#pragma once

#include <QString>

namespace db {

// The texts a panel prints in its corners for one series; the viewer fills the first seven from
// the study and the rest from the series. seriesInstanceUid is the panel's key of the series.
struct SeriesOverlayInfo {
    QString patientName;
    QString patientId;
    QString birthDate; // yyyyMMdd
    QString sex;
    QString studyDescription;
    QString studyDate; // yyyyMMdd
    QString studyTime; // hhmmss[.ffffff]
    QString seriesDescription;
    QString seriesNumber;
    QString modality;
    QString laterality;
    QString bodyPartExamined;
    QString seriesInstanceUid;
};

} // namespace db
