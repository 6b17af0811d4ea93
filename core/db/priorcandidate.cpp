#include "db/priorcandidate.h"

#include "db/Database.h"
#include "db/SeriesRow.h"
#include "dicom/HangingProtocol.h"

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
    const QList<SeriesRow> series = archive.seriesForStudy(row.studyInstanceUid);
    if (series.isEmpty()) {
        static const QRegularExpression separators(QStringLiteral("[\\\\,/ ]+"));
        for (const QString& m : row.modalities.split(separators, Qt::SkipEmptyParts))
            if (!c.modalities.contains(m.trimmed(), Qt::CaseInsensitive))
                c.modalities << m.trimmed().toUpper();
    }
    for (const SeriesRow& s : series) {
        // What the study shows comes from its image series alone; its other objects only tell
        // that it holds them (a colleague's key-object note that came first is no CT of its own).
        const QString modality = s.modality.trimmed().toUpper();
        if (!s.objectKind.isEmpty()) {
            if (!modality.isEmpty() && !dicom::hanging::isImageModality(modality) && !c.modalities.contains(modality))
                c.modalities << modality;
            continue;
        }
        if (!modality.isEmpty() && !c.modalities.contains(modality))
            c.modalities << modality;
        if (c.bodyPart.isEmpty())
            c.bodyPart = s.bodyPartExamined.trimmed();
        if (!s.seriesDescription.trimmed().isEmpty())
            c.seriesDescriptions << s.seriesDescription.trimmed();
    }
    return c;
}

} // namespace db
