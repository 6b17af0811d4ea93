// The reader's session across panels and windows: one session per study for all its windows, and
// one series shown in two panels drawn alike in both as the reader works.
#include "viewer/ReadingSession.h"

#include "dicom/ReadingObjectFiles.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementExchange.h"

#include <QScopedValueRollback>

namespace reading = dicom::reading;

namespace {

QList<QPointer<ReadingSession>>& sessions()
{
    static QList<QPointer<ReadingSession>> all;
    return all;
}

} // namespace

ReadingSession* ReadingSession::acquire(db::Database* database, const QString& studyUid)
{
    for (const QPointer<ReadingSession>& s : sessions())
        if (s && s->holderCount > 0 && s->db == database && s->studyUid == studyUid) {
            ++s->holderCount;
            return s.data();
        }
    auto* session = new ReadingSession(database, studyUid);
    session->holderCount = 1;
    sessions().removeAll(nullptr);
    sessions().append(session);
    return session;
}

void ReadingSession::release(const QList<ImageViewportWidget*>& windowPanels)
{
    for (ImageViewportWidget* panel : windowPanels) {
        if (!panel)
            continue;
        capture(panel, panel->seriesOverlayInfo().seriesInstanceUid);
        pendingRestore.remove(panel);
        settled.remove(panel);
        panels.removeAll(panel);
        panel->disconnect(this);
        panel->measurementController()->disconnect(this);
    }
    if (--holderCount > 0)
        return;
    sessions().removeAll(this);
    delete this;
}

ImageViewportWidget* ReadingSession::settledSibling(ImageViewportWidget* panel, const QString& seriesUid) const
{
    for (auto it = settled.constBegin(); it != settled.constEnd(); ++it) {
        ImageViewportWidget* other = it.key();
        if (other == panel || it.value() != seriesUid || pendingRestore.contains(other)
            || panelcalls::showsReconstruction(other))
            continue;
        for (const QPointer<ImageViewportWidget>& p : panels)
            if (p == other && other->seriesOverlayInfo().seriesInstanceUid == seriesUid)
                return other;
    }
    return nullptr;
}

void ReadingSession::mirror(ImageViewportWidget* from)
{
    // A reconstruction plane's records lie on its own planes, not on the series' slices.
    if (mirroring || !loadDone || !settled.contains(from) || panelcalls::showsReconstruction(from))
        return;
    const QString uid = settled.value(from);
    if (from->seriesOverlayInfo().seriesInstanceUid != uid)
        return;
    for (const QPointer<ImageViewportWidget>& p : std::as_const(panels))
        if (p && p != from && settled.value(p.data()) == uid && !pendingRestore.contains(p.data())
            && p->seriesOverlayInfo().seriesInstanceUid == uid && !panelcalls::showsReconstruction(p.data()))
            copyRecords(from, p.data());
}

void ReadingSession::copyRecords(ImageViewportWidget* from, ImageViewportWidget* to)
{
    // The records are matched by tracking UID: a record the source lacks (deleted there) or draws
    // otherwise (moved, retyped) is replaced, one it has that the target lacks is added.
    const QScopedValueRollback<bool> quiet(mirroring, true);
    MeasurementController* source = from->measurementController();
    MeasurementController* target = to->measurementController();
    const QList<db::InstanceRow>& fromRows = from->loadedInstances();
    const QList<db::InstanceRow>& toRows = to->loadedInstances();
    QHash<QString, int> targetSlice;
    for (int i = 0; i < toRows.size(); ++i)
        if (const std::optional<reading::ImageRef> image = imageOfFile(toRows[i].filePath, toRows[i].frameIndex))
            targetSlice.insert(keyOf(*image), i);
    auto sliceInTarget = [&](int sourceSlice) {
        if (sourceSlice < 0 || sourceSlice >= fromRows.size())
            return -1;
        const db::InstanceRow& row = fromRows[sourceSlice];
        const std::optional<reading::ImageRef> image = imageOfFile(row.filePath, row.frameIndex);
        return image ? targetSlice.value(keyOf(*image), -1) : -1;
    };
    QHash<QString, int> wanted; // tracking UID -> record of the source
    for (int i = 0; i < source->count(); ++i) {
        if (source->records()[i].trackingUid.isEmpty())
            source->setTrackingUid(i, reading::newObjectUid());
        wanted.insert(source->records()[i].trackingUid, i);
    }
    QSet<QString> present;
    for (int j = target->count() - 1; j >= 0; --j) {
        const PanelMeasurement& t = target->records()[j];
        const int i = wanted.value(t.trackingUid, -1);
        const bool same = i >= 0 && !t.trackingUid.isEmpty() && source->records()[i].mode == t.mode
                          && source->records()[i].points == t.points && source->records()[i].text == t.text
                          && sliceInTarget(source->records()[i].sliceIndex) == t.sliceIndex;
        if (same)
            present.insert(t.trackingUid);
        else
            target->remove(j);
    }
    for (int i = 0; i < source->count(); ++i) {
        const PanelMeasurement& s = source->records()[i];
        if (present.contains(s.trackingUid))
            continue;
        const int slice = sliceInTarget(s.sliceIndex);
        if (slice < 0)
            continue;
        measurementexchange::RestoredRecord record;
        record.mode = s.mode;
        record.points = s.points;
        record.text = s.text;
        record.trackingUid = s.trackingUid;
        record.value = s.storedValue;
        target->restoreRecord(slice, record);
    }
}
