// Reading and writing a study's reading objects.
#include "viewer/ReadingArchive.h"

#include "db/Database.h"
#include "dicom/ReadingObjectFiles.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>

namespace readingarchive {

namespace reading = dicom::reading;

namespace {

// Newest content time first. The instance UID decides between equal times, so two objects of the
// same minute come in the same order on each load; std::sort alone promises nothing about the
// order of equals.
bool newerFirst(const reading::ObjectHeader& a, const reading::ObjectHeader& b)
{
    if (a.contentDateTime != b.contentDateTime)
        return a.contentDateTime > b.contentDateTime;
    return a.sopInstanceUid > b.sopInstanceUid;
}

// Frame 0 stands for the object as a whole, since these references name reports and selections,
// which have no frames.
reading::ImageRef refOf(const reading::ObjectHeader& h)
{
    return reading::ImageRef{h.sopClassUid, h.sopInstanceUid, h.seriesInstanceUid, 0};
}

// The reader sees the bare file name, not its folder: "/data/a.dcm" with the problem "x" becomes
// "a.dcm: x".
QString named(const QString& path, const QString& problem)
{
    return QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), problem);
}

// The first mark an image gets stays. load passes newer notes first, so an image named by two
// notes keeps the newer note's mark; in merge the mark already held wins.
void addRejected(Loaded* out, const QList<reading::ImageRef>& images, const QString& mark)
{
    for (const reading::ImageRef& image : images) {
        const bool listed = std::any_of(out->rejected.cbegin(), out->rejected.cend(),
                                        [&image](const RejectedImage& r) { return r.image == image; });
        if (!listed)
            out->rejected.append(RejectedImage{image, mark});
    }
}

} // namespace

// A measurement without a tracking UID is appended unconditionally, as nothing tells it from
// another one. The list is scanned on each call, so filling a long list this way costs time in the
// square of its length.
void appendUnique(QList<reading::Measurement>& list, const reading::Measurement& m)
{
    if (!m.trackingUid.isEmpty())
        for (const reading::Measurement& other : list)
            if (other.trackingUid == m.trackingUid)
                return;
    list.append(m);
}

// Works in two passes: each file is first read into reports, states or selections, and only then
// is it settled what supersedes what, because the rows come in no promised order. A file that
// cannot be read is left out and the rest still load.
Loaded load(const QList<db::SopInstanceRow>& rows)
{
    Loaded out;
    QList<reading::MeasurementReport> reports;
    QList<reading::KeyObjectSelection> selections;
    for (const db::SopInstanceRow& row : rows) {
        const reading::ObjectKind kind = reading::kindOfClass(row.sopClassUid);
        if (kind == reading::ObjectKind::None)
            continue;
        QString error;
        QStringList problems;
        if (kind == reading::ObjectKind::StructuredReport) {
            reading::MeasurementReport report;
            if (!reading::readMeasurementReport(row.filePath, &report, &problems, &error)) {
                // Dose reports and other documents hold no measurements: nothing to say about them.
                continue;
            }
            // A measurement is followed by its tracking UID (drawn, then taken back unchanged or
            // edited): one its report gives none gets one.
            for (reading::Measurement& m : report.measurements)
                if (m.trackingUid.isEmpty())
                    m.trackingUid = reading::newObjectUid();
            // A report of this program counts even when it is empty: its predecessor UIDs still
            // retire the older reports, so measurements the reader deleted do not come back from
            // them.
            if (!report.measurements.isEmpty() || report.header.ownProgram)
                reports.append(report);
        } else if (kind == reading::ObjectKind::PresentationState) {
            reading::PresentationState state;
            if (!reading::readPresentationState(row.filePath, &state, &problems, &error)) {
                out.problems.append(named(row.filePath, error));
                continue;
            }
            // A state may cover images of several series and is then filed under each of them,
            // once per series however many of its images lie there. Images without a series UID
            // file it nowhere.
            QStringList series;
            for (const reading::ImageRef& image : state.images)
                if (!image.seriesInstanceUid.isEmpty() && !series.contains(image.seriesInstanceUid))
                    series.append(image.seriesInstanceUid);
            for (const QString& uid : series)
                out.statesBySeries[uid].append(LoadedState{row.filePath, state});
        } else {
            reading::KeyObjectSelection selection;
            if (!reading::readKeyObjectSelection(row.filePath, &selection, &problems, &error)) {
                out.problems.append(named(row.filePath, error));
                continue;
            }
            selections.append(selection);
        }
        // These are remarks on an object that was read; the branches for unreadable files have
        // already moved on to the next row.
        for (const QString& p : problems)
            out.problems.append(named(row.filePath, p));
    }

    // A report named as a predecessor by another is replaced by it.
    QSet<QString> replacedUids;
    // Predecessors are gathered from all reports before one is dropped. In a chain where B names A
    // and C names B, the set holds A and B, so C alone stays whatever order the three were read
    // in.
    for (const reading::MeasurementReport& r : reports)
        for (const QString& uid : r.header.predecessorUids)
            replacedUids.insert(uid);
    for (const reading::MeasurementReport& r : reports) {
        if (replacedUids.contains(r.header.sopInstanceUid))
            continue;
        out.reports.append(r);
        out.replaced.append(refOf(r.header));
    }
    std::sort(out.reports.begin(), out.reports.end(),
              [](const reading::MeasurementReport& a, const reading::MeasurementReport& b) {
                  return newerFirst(a.header, b.header);
              });

    // The order matters to the session, which takes index 0 as the state to show when the reader
    // has chosen none.
    for (auto it = out.statesBySeries.begin(); it != out.statesBySeries.end(); ++it)
        std::sort(it->begin(), it->end(),
                  [](const LoadedState& a, const LoadedState& b) { return newerFirst(a.state.header, b.state.header); });

    // A selection this program wrote holds every key image its reader kept, so it replaces the
    // older ones; selections other tools wrote after it add theirs. Only titles meant for reading
    // mark key images; rejection notes mark theirs rejected, whoever wrote them and when.
    std::sort(selections.begin(), selections.end(),
              [](const reading::KeyObjectSelection& a, const reading::KeyObjectSelection& b) {
                  return newerFirst(a.header, b.header);
              });
    // With the selections newest first, say another tool's X, then this program's O, then another
    // tool's F: the images of X and O are joined, O sets the flag, and F is skipped.
    bool keysComplete = false;
    for (const reading::KeyObjectSelection& s : selections) {
        const reading::SelectionPurpose purpose = reading::purposeOf(s.title);
        // Tested before keysComplete, so that a rejection note older than this program's selection
        // still marks its images.
        if (purpose == reading::SelectionPurpose::Rejection) {
            addRejected(&out, s.images, reading::rejectionText(s));
            continue;
        }
        if (purpose != reading::SelectionPurpose::KeyImages || keysComplete)
            continue;
        for (const reading::ImageRef& image : s.images)
            if (!out.keyImages.contains(image))
                out.keyImages.append(image);
        // Only this program's selection is listed as replaced. Those of other tools add their
        // images but stay current objects in their own right.
        if (s.header.ownProgram) {
            out.replaced.append(refOf(s.header));
            keysComplete = true;
        }
    }
    return out;
}

// The predecessors of both sides are joined first, because a late report may replace an early one
// and the other way round. Reports are not compared by their own UID, so more must not repeat
// objects that into already holds; loadArrived sees to that through seenObjects.
void merge(Loaded* into, const Loaded& more)
{
    // These are pointers to the live lists, so into->reports may be assigned only after both
    // passes over them are done.
    const QList<const QList<reading::MeasurementReport>*> both{&into->reports, &more.reports};
    QSet<QString> replacedUids;
    for (const QList<reading::MeasurementReport>* list : both)
        for (const reading::MeasurementReport& r : *list)
            for (const QString& uid : r.header.predecessorUids)
                replacedUids.insert(uid);
    QList<reading::MeasurementReport> reports;
    for (const QList<reading::MeasurementReport>* list : both)
        for (const reading::MeasurementReport& r : *list)
            if (!replacedUids.contains(r.header.sopInstanceUid))
                reports.append(r);
    std::sort(reports.begin(), reports.end(),
              [](const reading::MeasurementReport& a, const reading::MeasurementReport& b) {
                  return newerFirst(a.header, b.header);
              });
    into->reports = reports;
    // A series new to into gets an empty list from operator[], to which its states are then added.
    // Sorting again keeps the newest state at index 0.
    for (auto it = more.statesBySeries.constBegin(); it != more.statesBySeries.constEnd(); ++it) {
        QList<LoadedState>& states = into->statesBySeries[it.key()];
        states += it.value();
        std::sort(states.begin(), states.end(),
                  [](const LoadedState& a, const LoadedState& b) { return newerFirst(a.state.header, b.state.header); });
    }
    for (const reading::ImageRef& image : more.keyImages)
        if (!into->keyImages.contains(image))
            into->keyImages.append(image);
    // Passed one at a time because each image brings its own mark, while addRejected gives one
    // mark to a whole list.
    for (const RejectedImage& r : more.rejected)
        addRejected(into, {r.image}, r.mark);
    for (const reading::ImageRef& r : more.replaced)
        if (!into->replaced.contains(r))
            into->replaced.append(r);
    // A report dropped above leaves this list too; otherwise it would go on naming an object that
    // its successor has already replaced.
    into->replaced.erase(std::remove_if(into->replaced.begin(), into->replaced.end(),
                                        [&](const reading::ImageRef& r) { return replacedUids.contains(r.sopInstanceUid); }),
                         into->replaced.end());
    into->problems += more.problems;
}

// The study's rows are returned even when no reading object is new, so the caller also learns of
// images that arrived. If the archive does not open, error is set and the rest stays empty.
Arrived loadArrived(const QString& archivePath, const QString& studyUid, const QSet<QString>& seenObjects)
{
    Arrived out;
    db::Database archive;
    if (!archive.openForReading(archivePath)) {
        out.error = archive.lastError();
        return out;
    }
    out.rows = archive.sopInstancesForStudy(studyUid);
    QList<db::SopInstanceRow> fresh;
    // The UID is noted before the file is read, so an object that turns out unreadable is still
    // among those reported as looked at.
    for (const db::SopInstanceRow& row : std::as_const(out.rows))
        if (reading::kindOfClass(row.sopClassUid) != reading::ObjectKind::None && !seenObjects.contains(row.sopInstanceUid)) {
            fresh.append(row);
            out.objectUids.append(row.sopInstanceUid);
        }
    if (!fresh.isEmpty())
        out.loaded = load(fresh);
    return out;
}

// Files are written first and the archive is touched last. Until the import begins, a failure at
// one step takes back the files of the steps before it, so a half-written save is not left in the
// folder.
Saved save(const SavePlan& plan)
{
    Saved out;
    QStringList written;
    // Removes what this save has written so far and empties the summaries, so that the caller is
    // not handed files that are gone. It returns the result itself, which lets each step end with
    // "return fail(...)".
    auto fail = [&](const QString& error) {
        for (const QString& path : written)
            QFile::remove(path);
        out.summaries.clear();
        out.error = error;
        return out;
    };
    // mkpath also succeeds when the folder exists already, so a second save into it passes.
    if (!QDir().mkpath(plan.folder))
        return fail(QStringLiteral("не удалось создать папку %1").arg(plan.folder));
    // Named by instance UID, files of different objects cannot collide, provided the plan gives
    // each object its own UID.
    auto pathOf = [&](const reading::NewObject& object) {
        return QDir(plan.folder).filePath(object.sopInstanceUid + QStringLiteral(".dcm"));
    };
    // Each writer hands back the archive's summary of what it wrote: the file is not read again
    // (a report of a thousand measurements would be parsed whole for a few header fields).
    auto adopt = [&](const QString& path, const dicom::DicomFileSummary& summary) {
        written.append(path);
        out.summaries.append(summary);
    };
    QString error;
    if (plan.report) {
        const QString path = pathOf(plan.reportObject);
        dicom::DicomFileSummary summary;
        if (!reading::writeMeasurementReport(*plan.report, plan.reportObject, path, &error, &summary))
            return fail(QStringLiteral("отчёт с измерениями не записан: %1").arg(error));
        adopt(path, summary);
    }
    // States and their object identities are paired by index, and the shorter list sets the end:
    // three states with two identities write two files.
    for (int i = 0; i < plan.states.size() && i < plan.stateObjects.size(); ++i) {
        const QString path = pathOf(plan.stateObjects[i]);
        dicom::DicomFileSummary summary;
        if (!reading::writePresentationState(plan.states[i], plan.stateObjects[i], path, &error, &summary))
            return fail(QStringLiteral("состояние отображения не записано: %1").arg(error));
        adopt(path, summary);
    }
    if (plan.keys) {
        const QString path = pathOf(plan.keysObject);
        dicom::DicomFileSummary summary;
        if (!reading::writeKeyObjectSelection(*plan.keys, plan.keysObject, path, &error, &summary))
            return fail(QStringLiteral("ключевые изображения не записаны: %1").arg(error));
        adopt(path, summary);
    }
    // With no archive path the summaries go back with archived still false, which tells the caller
    // to add them.
    if (!plan.archivePath.isEmpty() && !out.summaries.isEmpty()) {
        // One transaction for all of them, off the reader's thread.
        db::Database archive;
        // Nothing has been imported at this point, so the files can still be removed without
        // leaving archive rows that point to them.
        if (!archive.open(plan.archivePath))
            return fail(QStringLiteral("архив не открыт: %1").arg(archive.lastError()));
        QList<int> failed;
        // The indexes in failed refer to out.summaries. The message names the first of them, even
        // when several files were refused.
        archive.importFiles(out.summaries, &failed);
        // The files stay: those that went in are the archive's now, and the others are named.
        if (!failed.isEmpty())
            out.error = QStringLiteral("файл записан, но не добавлен в базу: %1 (%2)")
                            .arg(out.summaries.at(failed.first()).filePath, archive.lastError());
        out.archived = true;
    }
    return out;
}

} // namespace readingarchive
