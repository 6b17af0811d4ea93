#pragma once
// The study's reading objects on disk, away from the GUI thread: reading every measurement
// report, presentation state and key object selection of a study (whoever wrote them) into what
// the viewer shows, and writing a reader's save as new objects of the study.

#include "db/SopInstanceRow.h"
#include "dicom/DicomFileSummary.h"
#include "dicom/ReadingObjects.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace readingarchive {

struct LoadedState {
    QString path;
    dicom::reading::PresentationState state;
};

// An image a rejection note names, and the mark it carries («Отклонено: …»).
struct RejectedImage {
    dicom::reading::ImageRef image;
    QString mark;
};

// What a study's objects say, superseded objects left out.
struct Loaded {
    // Measurement reports no other report replaces.
    QList<dicom::reading::MeasurementReport> reports;
    // Every presentation state of each image series, newest first.
    QHash<QString, QList<LoadedState>> statesBySeries;
    // The key images of the current selections titled for reading.
    QList<dicom::reading::ImageRef> keyImages;
    // The images of rejection notes (quality, patient safety, worklist, retention), newest note's
    // mark first.
    QList<RejectedImage> rejected;
    // What a new save replaces: the reports and this program's selections above.
    QList<dicom::reading::ImageRef> replaced;
    QStringList problems;
};

// Appends m unless a measurement of the same tracking UID is listed.
void appendUnique(QList<dicom::reading::Measurement>& list, const dicom::reading::Measurement& m);

// rows: the study's instances (any class); only reading objects are opened.
Loaded load(const QList<db::SopInstanceRow>& rows);
// Objects read later (arrived after the first load) joined to what was read before: a report
// either names as its predecessor goes, states stay newest first, key images join.
void merge(Loaded* into, const Loaded& more);

// Reading objects of a study not read before, found in the archive file by a connection of the
// pool thread's own (the archive's instances of the study come with them).
struct Arrived {
    QList<db::SopInstanceRow> rows;
    Loaded loaded;
    QStringList objectUids;
    QString error;
};
Arrived loadArrived(const QString& archivePath, const QString& studyUid, const QSet<QString>& seenObjects);

// One reader's save: up to one report, one state per image series and one selection, each a new
// instance of the session's own series.
struct SavePlan {
    QString folder;
    // The archive file the written objects are added to, on the saving thread in one
    // transaction; empty: the caller adds them.
    QString archivePath;
    std::optional<dicom::reading::MeasurementReport> report;
    dicom::reading::NewObject reportObject;
    QList<dicom::reading::PresentationState> states;
    QList<dicom::reading::NewObject> stateObjects;
    std::optional<dicom::reading::KeyObjectSelection> keys;
    dicom::reading::NewObject keysObject;
};

struct Saved {
    QList<dicom::DicomFileSummary> summaries;
    bool archived = false; // the summaries are in the archive already
    QString error; // empty on success; files written before a failure are removed
};

Saved save(const SavePlan& plan);

} // namespace readingarchive
