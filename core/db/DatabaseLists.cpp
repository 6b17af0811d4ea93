// The archive's study, series and instance lists as the browser and the viewers read them.
#include "db/Database.h"
#include "db/FailureText.h"
#include "db/StudyColumns.h"
#include "dicom/ObjectKind.h"

#include <QHash>
#include <QSet>

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace db {

// whereAndOrder is appended to the shared column list, so it must be fixed SQL text with its
// values left to the parameters. error may be null and is written only on failure; on success it
// keeps what it held before, and an empty list alone does not tell the two apart.
QList<StudyRow> Database::queryStudies(const QString& whereAndOrder, const QString& pid,
                                       const QString& exclude, QString* error) const
{
    QList<StudyRow> rows;
    QSqlQuery q(database);
    // Read once, front to back: a scrollable result keeps a second copy of every row (50,000 of
    // them on a large archive).
    q.setForwardOnly(true);
    if (!q.prepare(QLatin1String(kStudyColumns) + whereAndOrder)) {
        if (error)
            *error = failureText(q.lastError());
        return rows;
    }
    // Both parameters are bound on the strength of :pid alone, so a fragment has to use :pid and
    // :exclude together or neither.
    if (whereAndOrder.contains(QLatin1String(":pid"))) {
        q.bindValue(QStringLiteral(":pid"), pid);
        q.bindValue(QStringLiteral(":exclude"), exclude);
    }
    if (!q.exec()) {
        if (error)
            *error = failureText(q.lastError());
        return rows;
    }
    return readStudies(q, error);
}

// Returns at most parts - 1 dates in strictly ascending order. Each can serve as the end of one
// studiesBetween range and the start of the next. Fewer come back when many studies share a date,
// and none when parts is below 2, no study is dated or the count fails.
QStringList Database::studyDateBounds(int parts) const
{
    // Dates at even steps along the date index: OFFSET walks index entries only.
    QStringList bounds;
    QSqlQuery q(database);
    q.setForwardOnly(true);
    if (parts < 2 || !q.exec(QStringLiteral("SELECT COUNT(*) FROM studies WHERE study_date IS NOT NULL;")) || !q.next())
        return bounds;
    const qint64 dated = q.value(0).toLongLong();
    q.finish();
    if (!q.prepare(QStringLiteral("SELECT study_date FROM studies WHERE study_date IS NOT NULL "
                                  "ORDER BY study_date LIMIT 1 OFFSET :k;")))
        return bounds;
    for (int i = 1; i < parts; ++i) {
        // With 1000 dated studies and 4 parts the offsets are 250, 500 and 750. Multiplying before
        // dividing keeps the steps even for small counts: 3 studies in 4 parts give 0, 1 and 2,
        // where dividing first would give 0 each time. As i stays below parts, the offset stays
        // below the count.
        q.bindValue(QStringLiteral(":k"), dated * i / parts);
        if (!q.exec() || !q.next())
            break;
        const QString date = q.value(0).toString();
        // Resets the statement so that the next step can bind a new offset and run it again. The
        // check below also drops a date equal to the last bound, which would make an empty range.
        q.finish();
        // An empty date cannot be a bound (empty stands for "no bound"): it stays in the first part.
        if (!date.isEmpty() && (bounds.isEmpty() || date > bounds.last()))
            bounds << date;
    }
    return bounds;
}

// The range includes from and excludes to, and an empty string leaves that side open. Studies with
// a NULL date come only with an open start, and an empty date sorts before any real bound, so both
// land in the first range. Ranges laid end to end, such as "" to A, A to B and B to "", therefore
// hold each study once.
QList<StudyRow> Database::studiesBetween(const QString& from, const QString& to, QString* error) const
{
    QString where;
    if (from.isEmpty() && to.isEmpty())
        where = QString();
    else if (from.isEmpty())
        where = QStringLiteral("WHERE (st.study_date IS NULL OR st.study_date < :to) ");
    else if (to.isEmpty())
        where = QStringLiteral("WHERE st.study_date >= :from ");
    else
        where = QStringLiteral("WHERE st.study_date >= :from AND st.study_date < :to ");
    QSqlQuery q(database);
    q.setForwardOnly(true);
    if (!q.prepare(QLatin1String(kStudyColumns) + where
                   + QStringLiteral("ORDER BY st.study_date ASC, st.study_time ASC;"))) {
        if (error)
            *error = failureText(q.lastError());
        return {};
    }
    // Each value is bound under the same condition that put its placeholder into the text above;
    // the two have to change together.
    if (!from.isEmpty())
        q.bindValue(QStringLiteral(":from"), from);
    if (!to.isEmpty())
        q.bindValue(QStringLiteral(":to"), to);
    if (!q.exec()) {
        if (error)
            *error = failureText(q.lastError());
        return {};
    }
    return readStudies(q, error);
}

// Expects a statement that has been executed but not yet advanced, and that selects kStudyColumns.
// Columns are read by position, so a column inserted there shifts every index after it, for all
// the queries that end here, findStudies included.
QList<StudyRow> Database::readStudies(QSqlQuery& q, QString* error) const
{
    QList<StudyRow> rows;
    while (q.next()) {
        StudyRow r;
        r.studyInstanceUid = q.value(0).toString();
        // The row holds the result of displayedPatientId and not the raw column, whereas
        // studiesForPatient compares its argument with the raw column.
        r.patientId = displayedPatientId(q.value(1).toString());
        r.patientName = q.value(2).toString();
        r.birthDate = q.value(3).toString();
        r.sex = q.value(4).toString();
        r.weightKg = q.value(5).toDouble();
        r.studyDate = q.value(6).toString();
        r.studyTime = q.value(7).toString();
        r.studyDescription = q.value(8).toString();
        r.accessionNumber = q.value(9).toString();
        r.seriesCount = q.value(10).toInt();
        r.instanceCount = q.value(11).toInt();
        r.isProtected = q.value(12).toInt() != 0;
        r.modalities = q.value(13).toString();
        r.studyId = q.value(14).toString();
        rows.append(std::move(r));
    }
    // A damaged page ends the walk early: the rows before it are kept, and the caller learns why
    // the list is short.
    if (error && q.lastError().isValid())
        *error = failureText(q.lastError());
    return rows;
}

// Drops the reason for a failure: an empty or short list from here looks like a small archive.
// Callers that must know use the overload with error.
QList<StudyRow> Database::allStudies() const
{
    return allStudies(nullptr);
}

QList<StudyRow> Database::allStudies(QString* error) const
{
    return queryStudies(QStringLiteral("ORDER BY st.study_date ASC, st.study_time ASC;"), {}, {}, error);
}

// total, if given, receives the number of studies in the whole archive, not on the page: with 120
// studies, offset 100 and limit 50 return 20 rows and a total of 120. It is zeroed first, so a
// failed count leaves 0, and the page is then not read at all.
QList<StudyRow> Database::studiesPage(int offset, int limit, int* total, QString* error) const
{
    if (total) {
        *total = 0;
        QSqlQuery count(database);
        if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM studies")) || !count.next()) {
            if (error)
                *error = failureText(count.lastError());
            return {};
        }
        *total = count.value(0).toInt();
    }
    QSqlQuery q(database);
    q.setForwardOnly(true);
    // OFFSET skips rows on the date index before their counts are computed.
    if (!q.prepare(QLatin1String(kStudyColumns)
                   + QStringLiteral("ORDER BY st.study_date ASC, st.study_time ASC LIMIT :limit OFFSET :offset;"))) {
        if (error)
            *error = failureText(q.lastError());
        return {};
    }
    // SQLite takes a negative LIMIT as no limit, so without the clamp a limit of -1 would load the
    // whole archive; now it gives an empty page.
    q.bindValue(QStringLiteral(":limit"), qMax(0, limit));
    q.bindValue(QStringLiteral(":offset"), qMax(0, offset));
    if (!q.exec()) {
        if (error)
            *error = failureText(q.lastError());
        return {};
    }
    return readStudies(q, error);
}

// Lists the patient's other studies, newest first, while the archive lists run oldest first. An
// empty ID returns nothing, so studies stored with a blank ID are not presented as one person's.
QList<StudyRow> Database::studiesForPatient(const QString& patientId, const QString& excludeStudyUid) const
{
    if (patientId.isEmpty())
        return {};
    return queryStudies(QStringLiteral("WHERE st.patient_id = :pid AND st.study_instance_uid != :exclude "
                                       "ORDER BY st.study_date DESC, st.study_time DESC;"),
                        patientId, excludeStudyUid);
}

// instanceCount counts every instance row, frames included: a file stored as 30 frame rows adds 30
// here but 1 in sopInstanceCountsForSeries. The cast sorts series numbers as integers, so 10
// follows 9, which text order would reverse; text that does not start with a number counts as 0.
QList<SeriesRow> Database::seriesForStudy(const QString& studyUid) const
{
    QList<SeriesRow> rows;
    QSqlQuery q(database);
    q.prepare(QStringLiteral(
        "SELECT se.series_instance_uid, se.study_instance_uid, se.modality, se.series_description, "
        "se.series_number, (SELECT COUNT(*) FROM instances i WHERE i.series_instance_uid = se.series_instance_uid), "
        "se.body_part_examined, se.laterality FROM series se WHERE se.study_instance_uid = :uid "
        "ORDER BY CAST(se.series_number AS INTEGER);"));
    q.bindValue(QStringLiteral(":uid"), studyUid);
    if (!q.exec())
        return rows;
    while (q.next()) {
        SeriesRow r;
        r.seriesInstanceUid = q.value(0).toString();
        r.studyInstanceUid = q.value(1).toString();
        r.modality = q.value(2).toString();
        r.seriesDescription = q.value(3).toString();
        r.seriesNumber = q.value(4).toString();
        r.instanceCount = q.value(5).toInt();
        r.bodyPartExamined = q.value(6).toString();
        r.laterality = q.value(7).toString();
        rows.append(r);
    }
    // Runs once the list is complete, because it finds the rows again by their position in it.
    markNonImageSeries(studyUid, rows);
    return rows;
}

void Database::markNonImageSeries(const QString& studyUid, QList<SeriesRow>& rows) const
{
    // A series is an image series when any of its classes is one; a series of reports, notes or
    // documents only carries the kind of its first class.
    QSqlQuery q(database);
    q.setForwardOnly(true);
    // Gives one row per series and class. The MAX is 1 as soon as one instance of the group has
    // both dimensions above zero; NULL dimensions are ignored, and a group with nothing else reads
    // as 0 below.
    q.prepare(QStringLiteral(
        "SELECT i.series_instance_uid, COALESCE(i.sop_class_uid, ''), MAX(i.rows > 0 AND i.columns > 0) "
        "FROM instances i JOIN series se ON se.series_instance_uid = i.series_instance_uid "
        "WHERE se.study_instance_uid = :uid GROUP BY i.series_instance_uid, i.sop_class_uid;"));
    q.bindValue(QStringLiteral(":uid"), studyUid);
    if (!q.exec())
        return; // unknown kinds stay images: the viewer then says what it cannot decode
    QHash<QString, int> indexOf;
    for (int i = 0; i < rows.size(); ++i)
        indexOf.insert(rows[i].seriesInstanceUid, i);
    QSet<QString> hasImages;
    while (q.next()) {
        const QString uid = q.value(0).toString();
        const auto it = indexOf.constFind(uid);
        // Once one class has proved to be an image, the other classes of that series are skipped,
        // so they cannot label it again.
        if (it == indexOf.cend() || hasImages.contains(uid))
            continue;
        SeriesRow& row = rows[*it];
        const QString kind = dicom::nonImageKind(q.value(1).toString(), row.modality, q.value(2).toInt() != 0);
        // An empty kind means image. The outcome does not depend on the order of the groups: if a
        // report class comes first, its kind is set and then cleared here by the image class; if
        // the image class comes first, the check above skips the report.
        if (kind.isEmpty()) {
            hasImages.insert(uid);
            row.objectKind.clear();
        } else if (row.objectKind.isEmpty()) {
            row.objectKind = kind;
        }
    }
}

// Without a frame_index filter this returns one row per stored frame, unlike the queries for SOP
// instances. The 27 values are read by position, so the select list and the indexes below must
// stay in step.
QList<InstanceRow> Database::instancesForSeries(const QString& seriesUid) const
{
    QList<InstanceRow> rows;
    QSqlQuery q(database);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT file_path, instance_number, frame_index, pixel_spacing_x, pixel_spacing_y, slice_thickness, "
        "slice_location, repetition_time, echo_time, image_position_x, image_position_y, image_position_z, "
        "orientation_row_x, orientation_row_y, orientation_row_z, orientation_col_x, orientation_col_y, "
        "orientation_col_z, has_spatial_info, acquisition_time_seconds, temporal_position_index, "
        "frame_of_reference_uid, trigger_time_ms, cardiac_number_of_images, imager_pixel_spacing_x, "
        "imager_pixel_spacing_y, pixel_aspect_ratio "
        "FROM instances WHERE series_instance_uid = :uid ORDER BY instance_number ASC;"));
    q.bindValue(QStringLiteral(":uid"), seriesUid);
    if (!q.exec())
        return rows;
    while (q.next()) {
        InstanceRow r;
        r.filePath = q.value(0).toString();
        // Kept as stored, with the stride still in it; querySopInstances divides it out.
        r.instanceNumber = q.value(1).toLongLong();
        r.frameIndex = q.value(2).toInt();
        r.pixelSpacingX = q.value(3).toDouble();
        r.pixelSpacingY = q.value(4).toDouble();
        r.sliceThickness = q.value(5).toDouble();
        r.sliceLocation = q.value(6).toDouble();
        r.repetitionTime = q.value(7).toDouble();
        r.echoTime = q.value(8).toDouble();
        r.imagePositionX = q.value(9).toDouble();
        r.imagePositionY = q.value(10).toDouble();
        r.imagePositionZ = q.value(11).toDouble();
        r.orientationRowX = q.value(12).toDouble();
        r.orientationRowY = q.value(13).toDouble();
        r.orientationRowZ = q.value(14).toDouble();
        r.orientationColX = q.value(15).toDouble();
        r.orientationColY = q.value(16).toDouble();
        r.orientationColZ = q.value(17).toDouble();
        // A NULL position reads as 0.0, which is also a real coordinate, so the numbers alone
        // cannot show that none was stored; this flag has its own column for that.
        r.hasSpatialInfo = q.value(18).toInt() != 0;
        // NULL would convert to 0, which is a valid time (midnight), so -1 marks a missing value.
        // The trigger time below is treated the same way, while the other numeric columns let NULL
        // become 0.
        r.acquisitionTimeSeconds = q.value(19).isNull() ? -1.0 : q.value(19).toDouble();
        r.temporalPositionIndex = q.value(20).toInt();
        r.frameOfReferenceUid = q.value(21).toString();
        r.triggerTimeMs = q.value(22).isNull() ? -1.0 : q.value(22).toDouble();
        r.cardiacNumberOfImages = q.value(23).toInt();
        r.imagerPixelSpacingX = q.value(24).toDouble();
        r.imagerPixelSpacingY = q.value(25).toDouble();
        r.pixelAspectRatio = q.value(26).toDouble();
        rows.append(r);
    }
    return rows;
}

} // namespace db
