// The reader's session: measurements in patient coordinates put on the slice they lie in, those
// the MPR window hands over, and the list of measurements no panel can draw, so that none is
// dropped without a word.
#include "viewer/ReadingSession.h"
#include "viewer/ReadingSessionUnique.h"
#include "viewer/ViewerPanelCalls.h"

#include "dicom/ReadingObjectFiles.h"
#include "render/ImageSlicePlane.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementExchange.h"

#include <QScopedValueRollback>
#include <QVector3D>

#include <algorithm>
#include <cmath>
#include <limits>

namespace reading = dicom::reading;

namespace {

// Without a neighbour to measure the slice step by, a point this far from a plane still lies in it.
constexpr double kLoneSliceTolerance = 0.5; // mm

QList<QVector3D> allPoints3d(const reading::Measurement& m)
{
    QList<QVector3D> out = m.points3d;
    for (const reading::Region& region : m.moreRegions)
        out += region.points3d;
    return out;
}

// Half the distance to the nearest neighbouring slice along the plane's normal.
double halfStep(const QList<ImageSlicePlane>& planes, int i)
{
    double step = std::numeric_limits<double>::infinity();
    for (int j : {i - 1, i + 1}) {
        if (j < 0 || j >= planes.size() || !planes[j].valid)
            continue;
        const double d = std::abs(QVector3D::dotProduct(planes[j].origin - planes[i].origin, planes[i].normal));
        if (d > 1e-4)
            step = std::min(step, d);
    }
    return std::isfinite(step) ? step / 2.0 : kLoneSliceTolerance;
}

} // namespace

QList<reading::Measurement> ReadingSession::spatialMeasurements() const
{
    QList<reading::Measurement> out;
    readingsession::UniqueMeasurements once(&out);
    for (const reading::MeasurementReport& report : loadedObjects.reports)
        for (const reading::Measurement& read : report.measurements)
            if (const std::optional<reading::Measurement> m = currentOf(read);
                m && !m->points3d.isEmpty() && m->points.isEmpty())
                once.add(*m);
    return out;
}

std::optional<reading::Measurement> ReadingSession::currentOf(const reading::Measurement& m) const
{
    if (m.trackingUid.isEmpty())
        return m;
    if (withdrawnUids.contains(m.trackingUid))
        return std::nullopt;
    const auto found = revised.constFind(m.trackingUid);
    return found == revised.constEnd() ? m : *found;
}

void ReadingSession::removeFromPanels(const QSet<QString>& uids)
{
    const QScopedValueRollback<bool> quiet(mirroring, true);
    for (ImageViewportWidget* panel : livePanels()) {
        finishRestore(panel);
        MeasurementController* engine = panel->measurementController();
        for (int i = engine->count() - 1; i >= 0; --i)
            if (!engine->records()[i].trackingUid.isEmpty() && uids.contains(engine->records()[i].trackingUid))
                engine->remove(i);
    }
}

bool ReadingSession::putMeasurements(const db::InstanceRow& source, const QList<reading::Measurement>& changed,
                                     const QStringList& withdrawn, std::function<void(const QString&)> done)
{
    if (saveRunning || !loadDone || !db || (changed.isEmpty() && withdrawn.isEmpty()))
        return false;
    const std::optional<reading::ImageRef> image = ownImageOfSource(source);
    if (!image)
        return false; // another study's series
    // The panels' work is taken first: what they hold of these measurements is replaced below.
    captureAll();
    QSet<QString> touched;
    QHash<QString, reading::Measurement> handed;
    for (reading::Measurement m : changed) {
        if (m.image.sopInstanceUid.isEmpty())
            m.image = *image;
        if (m.trackingUid.isEmpty())
            m.trackingUid = reading::newObjectUid();
        touched.insert(m.trackingUid);
        handed.insert(m.trackingUid, m);
        revised.insert(m.trackingUid, m);
        withdrawnUids.remove(m.trackingUid);
        // Drawn again below, it counts as unchanged until the reader edits it on a panel.
        asReadByUid.insert(m.trackingUid, m);
        foreignDrawn.remove(m.trackingUid);
    }
    for (const QString& uid : withdrawn) {
        if (uid.isEmpty() || handed.contains(uid))
            continue;
        touched.insert(uid);
        withdrawnUids.insert(uid);
        revised.remove(uid);
        foreignDrawn.remove(uid);
    }
    const auto isTouched = [&](const reading::Measurement& m) {
        return !m.trackingUid.isEmpty() && touched.contains(m.trackingUid);
    };
    // A series' work that no panel shows holds the new version in place of the old.
    for (auto it = work.begin(); it != work.end(); ++it) {
        QList<reading::Measurement>& list = it->measurements;
        for (int i = list.size() - 1; i >= 0; --i) {
            if (!isTouched(list[i]))
                continue;
            if (handed.contains(list[i].trackingUid))
                list[i] = handed.value(list[i].trackingUid);
            else
                list.removeAt(i);
        }
    }
    kept.erase(std::remove_if(kept.begin(), kept.end(), isTouched), kept.end());
    for (AnalysisResults& r : analysisResults)
        r.results.erase(std::remove_if(r.results.begin(), r.results.end(), isTouched), r.results.end());
    removeFromPanels(touched);
    {
        const QScopedValueRollback<bool> quiet(mirroring, true);
        for (const reading::Measurement& m : std::as_const(handed)) {
            bool drawn = false;
            for (ImageViewportWidget* panel : livePanels())
                if (!panelcalls::showsReconstruction(panel) && settled.contains(panel))
                    drawn = drawSpatial(panel, m) || drawn;
            // Lying in no slice shown, it is saved as handed and listed among those not drawn.
            if (!drawn)
                readingarchive::appendUnique(kept, m);
        }
    }
    setDirty(true);
    emit panelMeasurementsChanged();
    return save(std::move(done));
}

bool ReadingSession::drawSpatial(ImageViewportWidget* panel, const reading::Measurement& m)
{
    const QList<db::InstanceRow>& rows = panel->loadedInstances();
    QList<ImageSlicePlane> planes;
    planes.reserve(rows.size());
    for (const db::InstanceRow& row : rows)
        planes << slicePlaneFromInstance(row, panel->imageWidth(), panel->imageHeight());
    const QList<QVector3D> points = allPoints3d(m);
    // The slice whose plane the points lie in, within half a slice; the nearest of several.
    int best = -1;
    double bestOff = std::numeric_limits<double>::infinity();
    double bestTolerance = 0.0;
    for (int i = 0; i < rows.size(); ++i) {
        if (!planes[i].valid
            || (!m.frameOfReferenceUid.isEmpty() && rows[i].frameOfReferenceUid != m.frameOfReferenceUid))
            continue;
        double off = 0.0;
        for (const QVector3D& p : points)
            off = std::max(off, double(std::abs(QVector3D::dotProduct(p - planes[i].origin, planes[i].normal))));
        const double tolerance = halfStep(planes, i);
        if (off <= tolerance && off < bestOff) {
            best = i;
            bestOff = off;
            bestTolerance = tolerance;
        }
    }
    if (best < 0)
        return false;
    std::optional<measurementexchange::RestoredRecord> record =
        measurementexchange::fromReport3d(m, planes[best], bestTolerance);
    if (!record)
        return false;
    record->trackingUid = m.trackingUid;
    MeasurementController* engine = panel->measurementController();
    const int index = engine->restoreRecord(best, *record);
    if (index < 0)
        return false;
    if (asReadByUid.contains(m.trackingUid) || foreignByUid.contains(m.trackingUid))
        foreignDrawn.insert(m.trackingUid, engine->records()[index].points);
    // Drawn, it is the panel's work now (and no longer one the panels cannot show).
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&](const reading::Measurement& k) {
                                  return !m.trackingUid.isEmpty() && k.trackingUid == m.trackingUid;
                              }),
               kept.end());
    return true;
}

QStringList ReadingSession::notDrawn() const
{
    QSet<QString> shown;
    for (const QPointer<ImageViewportWidget>& p : panels)
        if (p)
            for (const PanelMeasurement& record : p->measurementController()->records())
                if (!record.trackingUid.isEmpty())
                    shown.insert(record.trackingUid);
    QStringList out;
    for (const reading::Measurement& m : kept) {
        if (replacedResult(m) || (!m.trackingUid.isEmpty() && shown.contains(m.trackingUid)))
            continue;
        // A result without a region (a score, a volume) is a value, not a shape to draw.
        if (m.points.isEmpty() && m.points3d.isEmpty())
            continue;
        QString why;
        if (!m.points3d.isEmpty())
            why = QStringLiteral("в пространстве, не в плоскости показанного снимка");
        else if (seriesOfImage(m.image.sopInstanceUid).isEmpty())
            why = QStringLiteral("снимка нет в архиве");
        else
            why = QStringLiteral("фигура не рисуется");
        const QString value = measurementexchange::storedValueText(m, MeasureDistance).replace(QLatin1Char('\n'),
                                                                                             QStringLiteral(", "));
        const QString name = m.trackingId.isEmpty() ? QStringLiteral("Измерение") : QStringLiteral("«%1»").arg(m.trackingId);
        out << (value.isEmpty() ? QStringLiteral("%1 (%2)").arg(name, why)
                                : QStringLiteral("%1: %2 (%3)").arg(name, value, why));
    }
    return out;
}
