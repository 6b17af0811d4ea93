#include "db/priorcandidate.h"

#include "db/Database.h"
#include "db/SeriesRow.h"

#include <QRegularExpression>

namespace db {

dicom::hanging::StudyCandidate priorCandidate(const Database& archive, const StudyRow& row)
{
    dicom::hanging::StudyCandidate c;
    c.studyUid = row.studyInstanceUid;
    c.patientId = row.patientId;
    c.patientName = row.patientName;
    c.birthDate = row.birthDate;
    c.studyDate = row.studyDate;
    c.studyTime = row.studyTime;
    c.description = row.studyDescription;
    static const QRegularExpression separators(QStringLiteral("[\\\\,/ ]+"));
    for (const QString& m : row.modalities.split(separators, Qt::SkipEmptyParts))
        if (!c.modalities.contains(m.trimmed(), Qt::CaseInsensitive))
            c.modalities << m.trimmed().toUpper();
    for (const SeriesRow& s : archive.seriesForStudy(row.studyInstanceUid)) {
        if (!s.objectKind.isEmpty())
            continue;
        if (!s.modality.isEmpty() && !c.modalities.contains(s.modality, Qt::CaseInsensitive))
            c.modalities << s.modality.toUpper();
        if (c.bodyPart.isEmpty())
            c.bodyPart = s.bodyPartExamined.trimmed();
    }
    return c;
}

} // namespace db
