// The MPR window's measurements kept in the study: each plane learns where its picture lies in
// patient space, the lengths, angles and areas go to the viewer's reader session through
// «Сохранить в исследование», and those saved before come back on the straight slice they lie in.
#include "mpr/MprWindow.h"

#include "mpr/MprPlaneMeasurements.h"
#include "mpr/MprStudyResults.h"
#include "viewer/StudyResultsSaver.h"
#include "viewer/ReadingSession.h"
#include "viewport/MeasurementController.h"

#include <QPushButton>
#include <QStatusBar>

void MprWindow::setupStudySaving(const QList<db::InstanceRow>& rows)
{
    m_source = rows.value(0);
    m_frameUid = m_source.frameOfReferenceUid;
    m_saver = new StudyResultsSaver(this, mprstudy::kind());
    m_saver->button()->setToolTip(QStringLiteral("Записать измерения плоскостей в исследование как отчёт об измерениях "
                                                 "(DICOM SR) вместе с измерениями и отметками врача"));
    statusBar()->addPermanentWidget(m_saver->button());
    for (MprViewportWidget* view : m_views)
        connect(&view->measurements().engine(), &MeasurementController::recordsChanged, this,
                &MprWindow::updateStudyResults);
    if (ReadingSession* session = m_saver->session())
        connect(session, &ReadingSession::loadFinished, this, &MprWindow::restoreStudyResults);
}

void MprWindow::updateStudyResults()
{
    const QList<dicom::reading::Measurement> results =
        mprstudy::results({m_views[Axial], m_views[Coronal], m_views[Sagittal]}, m_frameUid);
    m_saver->setResults(m_source, results);
}

void MprWindow::restoreStudyResults()
{
    ReadingSession* session = m_saver->session();
    if (!valid() || !session || !session->loaded())
        return;
    QList<dicom::reading::Measurement> saved;
    for (const ReadingSession::ListedMeasurement& listed : session->allMeasurements())
        saved << listed.measurement;
    if (mprstudy::restore({m_views[Axial], m_views[Coronal], m_views[Sagittal]}, *m_volume, saved, m_frameUid) > 0)
        updateStudyResults();
}

void MprWindow::notePlaneGeometry()
{
    if (!valid())
        return;
    const int indices[3] = {m_z, m_y, m_x};
    for (int p = 0; p < 3; ++p)
        m_views[p]->measurements().setPlaneGeometry(m_oblique
                                                        ? mprstudy::obliquePlane(*m_volume, obliqueFrame(MprPlane(p)))
                                                        : mprstudy::straightPlane(*m_volume, p, indices[p]));
}
