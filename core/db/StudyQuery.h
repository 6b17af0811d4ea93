#pragma once

#include <QString>
#include <QStringList>

namespace db {

// A study search as a DICOM query states it. Every empty field matches anything.
struct StudyQuery {
    // Matched against the whole value ignoring case; "*" stands for any run of characters and "?"
    // for one character. Without either, the value must equal the text (ignoring case).
    QString patientName;
    QString patientId;
    QString accessionNumber;
    QString studyDescription;
    // "YYYYMMDD" for one day, or a range "from-to" where either end may be missing; a study
    // without a date matches only an empty query.
    QString studyDate;
    // Studies whose UID is one of these.
    QStringList studyInstanceUids;
    // Studies with a series of any of these modalities (ignoring case).
    QStringList modalities;
};

} // namespace db
