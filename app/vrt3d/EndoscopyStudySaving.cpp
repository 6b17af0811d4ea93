// The endoscopy window's distances kept in the study: each length between two wall points goes
// to the viewer's reader session through «Сохранить в исследование» as a line in patient space,
// and saved lines of the series' frame of reference (the MPR window's too) are drawn again.
#include "vrt3d/EndoscopyWindow.h"

#include "dicom/ReadingObjectFiles.h"
#include "mpr/MprStudyResults.h"
#include "render/ImageSlicePlane.h"
#include "viewer/ReadingSession.h"
#include "viewer/StudyResultsSaver.h"
#include "viewport/MeasurementExchange.h"
#include "viewport/Measurement.h"
#include "viewport/MeasurementGeometry.h"
#include "vrt3d/GlVolumeMeasurements.h"
#include "vrt3d/GlVolumeRenderWidget.h"

#include <QHash>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>

#include <cmath>

namespace reading = dicom::reading;

namespace {

QVector3D toVector(const EndoscopyScene::Point& p)
{
    return QVector3D(float(p[0]), float(p[1]), float(p[2]));
}

// A length between two points in patient mm, written as the report writes a ruler's: laid on a
// plane through the line, one millimetre to the pixel.
std::optional<reading::Measurement> lengthInSpace(const QVector3D& a, const QVector3D& b, const QString& frameUid,
                                                  const QString& trackingUid)
{
    const QVector3D d = b - a;
    const float length = d.length();
    if (!(length > 1e-4f))
        return std::nullopt;
    ImageSlicePlane plane;
    plane.origin = a;
    plane.rowDirection = d / length;
    const QVector3D other = std::abs(plane.rowDirection.x()) < 0.9f ? QVector3D(1, 0, 0) : QVector3D(0, 1, 0);
    plane.normal = QVector3D::crossProduct(plane.rowDirection, other).normalized();
    plane.columnDirection = QVector3D::crossProduct(plane.normal, plane.rowDirection).normalized();
    plane.width = int(std::ceil(length)) + 1;
    plane.height = 1;
    plane.valid = true;
    PanelMeasurement record;
    record.mode = MeasureDistance;
    record.points = {QPointF(0.5, 0.5), QPointF(0.5 + double(length), 0.5)};
    record.trackingUid = trackingUid;
    std::optional<reading::Measurement> m =
        measurementexchange::toReport3d(record, plane, frameUid, measuregeom::PixelScale{1.0, 1.0, true, false});
    if (m) {
        // The plane's own rounding aside, the ends are the picked points.
        m->points3d = {a, b};
        m->trackingUid = trackingUid;
    }
    return m;
}

} // namespace

void EndoscopyWindow::setupStudySaving()
{
    m_saver = new StudyResultsSaver(this, QStringLiteral("3D"));
    m_saver->button()->setToolTip(QStringLiteral("Записать измерения эндоскопии в исследование как отчёт об "
                                                 "измерениях (DICOM SR) вместе с измерениями и отметками врача"));
    statusBar()->addPermanentWidget(m_saver->button());
    // The lengths are the study's, drawn by the MPR window and on the viewer's slices as well.
    m_saver->shareWithStudy([this] { restoreStudyResults(); }, [this] { followStudyMeasurements(); });
    connect(&m_view->perspective().measurementList(), &GlVolumeMeasurements::measurementsChanged, this,
            &EndoscopyWindow::updateStudyResults);
}

void EndoscopyWindow::updateStudyResults()
{
    const QString frameUid = m_rows.value(0).frameOfReferenceUid;
    GlVolumeMeasurements& list = m_view->perspective().measurementList();
    QList<reading::Measurement> results;
    for (int i = 0; i < list.list().size(); ++i) {
        if (list.list()[i].trackingUid.isEmpty())
            list.setTrackingUid(i, reading::newObjectUid());
        const GlVolumeMeasurement& m = list.list()[i];
        if (const std::optional<reading::Measurement> r =
                lengthInSpace(toVector(modelToPatient(m.a)), toVector(modelToPatient(m.b)), frameUid, m.trackingUid))
            results << *r;
    }
    m_saver->setResults(m_rows.value(0), results);
}

void EndoscopyWindow::restoreStudyResults()
{
    ReadingSession* session = m_saver ? m_saver->session() : nullptr;
    if (!session || !session->loaded() || !m_scene.renderVolume)
        return;
    const QString frameUid = m_rows.value(0).frameOfReferenceUid;
    GlVolumeMeasurements& list = m_view->perspective().measurementList();
    QSet<QString> shown;
    for (const GlVolumeMeasurement& m : list.list())
        shown.insert(m.trackingUid);
    QSet<QString> drawn;
    for (const ReadingSession::ListedMeasurement& listed : session->allMeasurements()) {
        const reading::Measurement& m = listed.measurement;
        if (m.shape != reading::Shape::Line || m.points3d.size() != 2 || !m.points.isEmpty()
            || m.trackingUid.isEmpty() || shown.contains(m.trackingUid)
            || (!m.frameOfReferenceUid.isEmpty() && !frameUid.isEmpty() && m.frameOfReferenceUid != frameUid))
            continue;
        QVector3D a, b;
        if (!patientToModel({m.points3d[0].x(), m.points3d[0].y(), m.points3d[0].z()}, &a)
            || !patientToModel({m.points3d[1].x(), m.points3d[1].y(), m.points3d[1].z()}, &b))
            continue; // outside the volume
        list.add(a, b, m.trackingUid);
        drawn.insert(m.trackingUid);
    }
    if (drawn.isEmpty())
        return;
    m_view->perspective().measurementsReplaced();
    updateStudyResults();
    // What was drawn from the study is the study's as it stands, not a change of this window.
    QList<reading::Measurement> given;
    for (const reading::Measurement& m : m_saver->results())
        if (drawn.contains(m.trackingUid))
            given << m;
    m_saver->takeFollowed({}, given);
}

void EndoscopyWindow::followStudyMeasurements()
{
    ReadingSession* session = m_saver->session();
    if (!session || !m_scene.renderVolume)
        return;
    const QString frameUid = m_rows.value(0).frameOfReferenceUid;
    QHash<QString, ImageSlicePlane> planes;
    const render::MprVolume& volume = *m_scene.renderVolume;
    for (const db::InstanceRow& row : std::as_const(m_rows))
        if (const std::optional<reading::ImageRef> image = session->imageOfFile(row.filePath, row.frameIndex))
            planes.insert(image->sopInstanceUid, slicePlaneFromInstance(row, volume.width, volume.height));
    const auto planeOf = [&](const QString& sop) { return planes.value(sop); };
    const StudyResultsSaver::Followed followed = m_saver->followStudy(
        [&](const reading::Measurement& m) -> std::optional<reading::Measurement> {
            std::optional<reading::Measurement> inSpace = mprstudy::inSpace(m, planeOf, frameUid);
            if (!inSpace || inSpace->shape != reading::Shape::Line || inSpace->points3d.size() != 2)
                return std::nullopt;
            return inSpace;
        });
    if (followed.stale.isEmpty())
        return;
    GlVolumeMeasurements& list = m_view->perspective().measurementList();
    list.removeTracked(followed.stale);
    QSet<QString> drawnAgain;
    for (const reading::Measurement& m : followed.fresh) {
        QVector3D a, b;
        if (patientToModel({m.points3d[0].x(), m.points3d[0].y(), m.points3d[0].z()}, &a)
            && patientToModel({m.points3d[1].x(), m.points3d[1].y(), m.points3d[1].z()}, &b)) {
            list.add(a, b, m.trackingUid);
            drawnAgain.insert(m.trackingUid);
        }
    }
    m_view->perspective().measurementsReplaced();
    updateStudyResults();
    QList<reading::Measurement> redrawn;
    for (const reading::Measurement& m : m_saver->results())
        if (drawnAgain.contains(m.trackingUid))
            redrawn << m;
    m_saver->takeFollowed(followed.stale, redrawn);
}
