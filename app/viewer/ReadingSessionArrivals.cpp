// The reader's session: reading objects that come after the open (a retrieve still running, a
// colleague's objects fetched later) and those of the priors shown beside the study.
#include "viewer/ReadingSession.h"
#include "viewer/ReadingSessionUnique.h"

#include "db/Database.h"
#include "dicom/ReadingObjectFiles.h"
#include "services/jobs.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementExchange.h"

#include <QPointF>

#include <algorithm>
#include <cmath>

namespace reading = dicom::reading;

namespace {

bool samePoints(const QList<QPointF>& a, const QList<QPointF>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (std::abs(a[i].x() - b[i].x()) > 1e-3 || std::abs(a[i].y() - b[i].y()) > 1e-3)
            return false;
    return true;
}

} // namespace

void ReadingSession::filesArrived(const QString& seriesUid)
{
    if (!db || seriesUid.isEmpty())
        return;
    refreshPending = true;
    if (loadDone && !refreshRunning)
        refreshObjects();
}

void ReadingSession::archiveMayHaveGrown()
{
    if (!db || !started)
        return;
    refreshPending = true;
    if (loadDone && !refreshRunning)
        refreshObjects();
}

void ReadingSession::refreshObjects()
{
    // One look at the archive in flight, one more asked for while it runs: a retrieve's bursts of
    // files cost one read each, not one per burst.
    if (refreshRunning || !db)
        return;
    refreshPending = false;
    refreshRunning = true;
    const QString archivePath = db->filePath();
    const QSet<QString> seen = seenObjects;
    const QString study = studyUid;
    if (archivePath.isEmpty()) {
        // An archive in memory has no file another connection could open: its rows are read here.
        readingarchive::Arrived arrived;
        arrived.rows = db->sopInstancesForStudy(study);
        QList<db::SopInstanceRow> fresh;
        for (const db::SopInstanceRow& row : std::as_const(arrived.rows))
            if (reading::kindOfClass(row.sopClassUid) != reading::ObjectKind::None && !seen.contains(row.sopInstanceUid)) {
                fresh.append(row);
                arrived.objectUids.append(row.sopInstanceUid);
            }
        jobs::run(
            this,
            [arrived, fresh]() mutable {
                if (!fresh.isEmpty())
                    arrived.loaded = readingarchive::load(fresh);
                return arrived;
            },
            [this](const readingarchive::Arrived& result) { onArrived(result); });
        return;
    }
    jobs::run(
        this, [archivePath, study, seen] { return readingarchive::loadArrived(archivePath, study, seen); },
        [this](const readingarchive::Arrived& result) { onArrived(result); });
}

void ReadingSession::onArrived(const readingarchive::Arrived& arrived)
{
    refreshRunning = false;
    // A look that began before a save of ours may have found its objects: read again with what
    // is known now rather than take our own objects for another reader's.
    const bool stale = std::any_of(arrived.objectUids.cbegin(), arrived.objectUids.cend(),
                                   [this](const QString& uid) { return seenObjects.contains(uid); });
    if (stale) {
        refreshObjects();
        return;
    }
    if (arrived.error.isEmpty()) {
        indexRows(arrived.rows);
        for (const QString& uid : arrived.objectUids)
            seenObjects.insert(uid);
        if (!arrived.objectUids.isEmpty()) {
            for (const reading::MeasurementReport& report : arrived.loaded.reports)
                for (const reading::Measurement& m : report.measurements)
                    asReadByUid.insert(m.trackingUid, m);
            readingarchive::merge(&loadedObjects, arrived.loaded);
            for (const reading::ImageRef& r : arrived.loaded.replaced)
                if (!replaced.contains(r))
                    replaced.append(r);
        }
        reconsiderKept();
        if (!arrived.objectUids.isEmpty()) {
            takeArrived(arrived.loaded, true);
            emit objectsArrived(int(arrived.objectUids.size()));
        }
    }
    if (refreshPending)
        refreshObjects();
}

void ReadingSession::followStudyOfSeries(const QString& seriesUid)
{
    if (!db || seriesUid.isEmpty() || studySeries.contains(seriesUid) || followedSeries.contains(seriesUid))
        return;
    const QList<db::SopInstanceRow> rows = db->sopInstancesForSeries(seriesUid);
    if (rows.isEmpty())
        return;
    const QString other = rows.first().studyInstanceUid;
    if (other == studyUid) {
        indexRows(rows); // arrived since the study was indexed
        return;
    }
    followedSeries.insert(seriesUid);
    if (other.isEmpty() || others.contains(other))
        return;
    // The prior's images now, so that work on its panels is kept from the first stroke; its own
    // objects in the background, drawn when read.
    others.insert(other, OtherStudy());
    const QList<db::SopInstanceRow> studyRows = db->sopInstancesForStudy(other);
    indexRows(studyRows);
    QList<db::SopInstanceRow> objects;
    for (const db::SopInstanceRow& row : studyRows)
        if (reading::kindOfClass(row.sopClassUid) != reading::ObjectKind::None) {
            objects.append(row);
            seenObjects.insert(row.sopInstanceUid);
        }
    reconsiderKept();
    jobs::run(
        this, [objects] { return readingarchive::load(objects); },
        [this, other](const readingarchive::Loaded& result) { onOtherLoaded(other, result); });
}

void ReadingSession::onOtherLoaded(const QString& otherStudy, const readingarchive::Loaded& result)
{
    OtherStudy& other = others[otherStudy];
    other.loaded = result;
    other.loadDone = true;
    // Tracking UIDs tell the prior's own measurements from the reader's: one without gets one.
    for (reading::MeasurementReport& report : other.loaded.reports)
        for (reading::Measurement& m : report.measurements) {
            if (m.trackingUid.isEmpty())
                m.trackingUid = reading::newObjectUid();
            foreignByUid.insert(m.trackingUid, m);
        }
    for (const reading::ImageRef& image : other.loaded.keyImages)
        otherKeys.insert(keyOf(image));
    if (takeRejected(other.loaded.rejected))
        emit keyImagesChanged();
    takeArrived(other.loaded, false);
}

bool ReadingSession::foreignUnchanged(const reading::Measurement& m) const
{
    const auto found = foreignByUid.constFind(m.trackingUid);
    if (m.trackingUid.isEmpty() || found == foreignByUid.constEnd())
        return false;
    return found->image == m.image && found->shape == m.shape && samePoints(found->points, m.points)
           && found->values.size() == m.values.size();
}

QList<readingarchive::LoadedState> ReadingSession::statesOf(const QString& seriesUid) const
{
    QList<readingarchive::LoadedState> states = loadedObjects.statesBySeries.value(seriesUid);
    for (auto it = others.constBegin(); it != others.constEnd(); ++it)
        states += it->loaded.statesBySeries.value(seriesUid);
    return states;
}

void ReadingSession::reconsiderKept()
{
    // A measurement kept because its image was not here yet is drawn like any other now.
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [this](const reading::Measurement& m) {
                                  return !seriesOfImage(m.image.sopInstanceUid).isEmpty() && m.points3d.isEmpty()
                                         && measurementexchange::fromReport(m);
                              }),
               kept.end());
}

void ReadingSession::takeArrived(const readingarchive::Loaded& more, bool ownStudy)
{
    if (!loadDone)
        return; // the first load's restore draws everything
    QHash<QString, QList<reading::Measurement>> bySeries;
    for (const reading::MeasurementReport& report : more.reports)
        for (reading::Measurement m : report.measurements) {
            // The merged list may have dropped a report a later one replaced.
            const QString series = seriesOfImage(m.image.sopInstanceUid);
            if (series.isEmpty() || !m.points3d.isEmpty() || !measurementexchange::fromReport(m)) {
                if (ownStudy)
                    readingarchive::appendUnique(kept, m);
                continue;
            }
            bySeries[series].append(m);
        }
    for (auto it = bySeries.constBegin(); it != bySeries.constEnd(); ++it) {
        bool onPanel = false;
        for (ImageViewportWidget* panel : livePanels())
            if (panel->seriesOverlayInfo().seriesInstanceUid == it.key() && !pendingRestore.contains(panel)) {
                onPanel = true;
                drawOn(panel, it.value());
            }
        // Work taken from a panel earlier gains the colleague's measurements too.
        auto found = work.find(it.key());
        if (!onPanel && ownStudy && found != work.end() && found->captured)
            for (const reading::Measurement& m : it.value()) {
                bool known = false;
                for (const reading::Measurement& other : std::as_const(found->measurements))
                    known = known || (!m.trackingUid.isEmpty() && other.trackingUid == m.trackingUid);
                if (!known)
                    found->measurements.append(m);
            }
    }
    // A state of a series whose display the reader has not set goes on its panels.
    for (auto it = more.statesBySeries.constBegin(); it != more.statesBySeries.constEnd(); ++it) {
        const QString series = it.key();
        if (it->isEmpty() || stateShown.contains(series) || chosenState.contains(series)
            || work.value(series).displayTouched)
            continue;
        const QList<readingarchive::LoadedState> states = statesOf(series);
        if (states.isEmpty())
            continue;
        for (ImageViewportWidget* panel : livePanels())
            if (panel->seriesOverlayInfo().seriesInstanceUid == series && !pendingRestore.contains(panel)) {
                panel->applyDisplayState(states.first().state);
                restoreAnnotations(panel, states.first().state);
                stateShown.insert(series);
            }
    }
    bool newKeys = false;
    if (ownStudy)
        for (const reading::ImageRef& image : more.keyImages)
            if (!keys.contains(keyOf(image))) {
                keys.insert(keyOf(image));
                keyList.append(image);
                newKeys = true;
            }
    const bool newRejected = takeRejected(more.rejected);
    if (newKeys || !more.keyImages.isEmpty() || newRejected)
        emit keyImagesChanged();
}

QList<reading::Measurement> ReadingSession::drawOn(ImageViewportWidget* panel,
                                                  const QList<reading::Measurement>& measurements)
{
    const QList<db::InstanceRow>& rows = panel->loadedInstances();
    QHash<QString, int> sliceOf;
    for (int i = 0; i < rows.size(); ++i)
        if (const std::optional<reading::ImageRef> image = imageOfFile(rows[i].filePath, rows[i].frameIndex))
            sliceOf.insert(keyOf(*image), i);
    MeasurementController* engine = panel->measurementController();
    QSet<QString> shown;
    for (const PanelMeasurement& record : engine->records())
        if (!record.trackingUid.isEmpty())
            shown.insert(record.trackingUid);
    QList<reading::Measurement> unplaced;
    // Measurements in patient coordinates join while the series' work is still the reports'.
    QList<reading::Measurement> all = measurements;
    if (!work.value(panel->seriesOverlayInfo().seriesInstanceUid).captured) {
        readingsession::UniqueMeasurements once(&all);
        for (const reading::Measurement& m : spatialMeasurements())
            once.add(m);
    }
    for (const reading::Measurement& m : std::as_const(all)) {
        if (!m.trackingUid.isEmpty() && shown.contains(m.trackingUid))
            continue;
        if (!m.points3d.isEmpty() && m.points.isEmpty()) {
            if (drawSpatial(panel, m))
                shown.insert(m.trackingUid);
            else
                unplaced.append(m);
            continue;
        }
        int slice = sliceOf.value(keyOf(m.image), -1);
        if (slice < 0) {
            reading::ImageRef other = m.image;
            other.frame = m.image.frame > 0 ? 0 : 1;
            slice = sliceOf.value(keyOf(other), -1);
        }
        std::optional<measurementexchange::RestoredRecord> record = measurementexchange::fromReport(m);
        if (slice < 0 || !record) {
            unplaced.append(m);
            continue;
        }
        record->trackingUid = m.trackingUid;
        const int index = engine->restoreRecord(slice, *record);
        if (index >= 0 && (foreignByUid.contains(m.trackingUid) || asReadByUid.contains(m.trackingUid)))
            foreignDrawn.insert(m.trackingUid, engine->records()[index].points);
        shown.insert(m.trackingUid);
    }
    return unplaced;
}
