// The MPR window's measurements kept in the study: each plane learns where its picture lies in
// patient space, the lengths, angles and areas go to the viewer's reader session through
// «Сохранить в исследование», and those saved before come back on the straight slice they lie in.
#include "mpr/MprWindow.h"

#include "mpr/MprPlaneMeasurements.h"
#include "mpr/MprStudyResults.h"
#include "mpr/MprViewportWidget.h"
#include "render/ImageSlicePlane.h"
#include "viewer/StudyResultsSaver.h"
#include "viewer/ReadingSession.h"
#include "viewport/MeasurementController.h"

#include <QHash>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>

void MprWindow::setupStudySaving(const QList<db::InstanceRow>& rows)
{
    m_source = rows.value(0);
    m_frameUid = m_source.frameOfReferenceUid;
    m_saver = new StudyResultsSaver(this, mprstudy::kind());
    m_saver->button()->setToolTip(QStringLiteral("Записать измерения плоскостей в исследование как отчёт об измерениях "
                                                 "(DICOM SR) вместе с измерениями и отметками врача"));
    statusBar()->addPermanentWidget(m_saver->button());
    m_sourceRows = rows;
    // The planes' measurements are the study's, drawn on the viewer's slices as well.
    m_saver->shareWithStudy([this] { restoreStudyResults(); }, [this] { followStudyMeasurements(); });
    for (MprViewportWidget* view : m_views)
        connect(&view->measurements().engine(), &MeasurementController::recordsChanged, this,
                &MprWindow::updateStudyResults);
}

void MprWindow::followStudyMeasurements()
{
    ReadingSession* session = m_saver->session();
    if (!valid() || !session)
        return;
    // The source slices' planes, by the image each is: the viewer's edits are on them.
    QHash<QString, ImageSlicePlane> planes;
    for (const db::InstanceRow& row : std::as_const(m_sourceRows))
        if (const std::optional<dicom::reading::ImageRef> image = session->imageOfFile(row.filePath, row.frameIndex))
            planes.insert(image->sopInstanceUid, slicePlaneFromInstance(row, m_volume->width, m_volume->height));
    const auto planeOf = [&](const QString& sop) { return planes.value(sop); };
    const StudyResultsSaver::Followed followed = m_saver->followStudy(
        [&](const dicom::reading::Measurement& m) { return mprstudy::inSpace(m, planeOf, m_frameUid); });
    if (followed.stale.isEmpty())
        return;
    const std::array<MprViewportWidget*, 3> views{m_views[Axial], m_views[Coronal], m_views[Sagittal]};
    for (MprViewportWidget* view : views) {
        MeasurementController& engine = view->measurements().engine();
        for (int i = engine.count() - 1; i >= 0; --i)
            if (followed.stale.contains(engine.records().at(i).trackingUid))
                engine.remove(i);
    }
    mprstudy::restore(views, *m_volume, followed.fresh, m_frameUid);
    QSet<QString> drawnAgain;
    for (const dicom::reading::Measurement& m : followed.fresh)
        drawnAgain.insert(m.trackingUid);
    QList<dicom::reading::Measurement> redrawn;
    for (const dicom::reading::Measurement& m : mprstudy::results(views, m_frameUid))
        if (drawnAgain.contains(m.trackingUid))
            redrawn << m;
    m_saver->takeFollowed(followed.stale, redrawn);
    updateStudyResults();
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
    QSet<QString> savedUids;
    for (const ReadingSession::ListedMeasurement& listed : session->allMeasurements()) {
        saved << listed.measurement;
        savedUids.insert(listed.measurement.trackingUid);
    }
    const std::array<MprViewportWidget*, 3> views{m_views[Axial], m_views[Coronal], m_views[Sagittal]};
    if (mprstudy::restore(views, *m_volume, saved, m_frameUid) == 0)
        return;
    // What was drawn from the study is the study's as it stands, not a change of this window.
    QSet<QString> known;
    for (const dicom::reading::Measurement& m : m_saver->given())
        known.insert(m.trackingUid);
    QList<dicom::reading::Measurement> drawn;
    for (const dicom::reading::Measurement& m : mprstudy::results(views, m_frameUid))
        if (savedUids.contains(m.trackingUid) && !known.contains(m.trackingUid))
            drawn << m;
    m_saver->takeFollowed({}, drawn);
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
