// The viewer's study header: the patient and study its title and panels' corners name.
#include "viewer/ViewerWindow.h"

#include "db/Database.h"
#include "dicom/PatientName.h"

#include <QApplication>

void ViewerWindow::readStudyHeader()
{
    db::SeriesOverlayInfo& header = shared.studyHeader;
    header = db::SeriesOverlayInfo();
    bool found = false;
    if (shared.database && !shared.studyUid.isEmpty()) {
        // The one study by its UID, not the whole archive: this runs while the window opens.
        db::StudyQuery query;
        query.studyInstanceUids = {shared.studyUid};
        const QList<db::StudyRow> studies = shared.database->findStudies(query);
        for (const db::StudyRow& s : studies) {
            if (s.studyInstanceUid != shared.studyUid)
                continue;
            // A study without a description is named by its patient alone, not with an empty part.
            const QString patient = dicom::formatPatientName(s.patientName);
            setWindowTitle(s.studyDescription.trimmed().isEmpty()
                               ? patient
                               : QStringLiteral("%1 — %2").arg(patient, s.studyDescription));
            header.patientName = s.patientName;
            header.patientId = s.patientId;
            header.birthDate = s.birthDate;
            header.sex = s.sex;
            header.studyDescription = s.studyDescription;
            header.studyDate = s.studyDate;
            header.studyTime = s.studyTime;
            found = true;
            break;
        }
    }
    if (!found)
        setWindowTitle(QApplication::applicationDisplayName());
    shared.studyHeaders.insert(shared.studyUid, header);
}
