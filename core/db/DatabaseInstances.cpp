// SOP instances of the archive: one per file, however many frame rows the file has. DICOM peers
// query, count and retrieve these, never frames.
#include "db/Database.h"

#include <QSqlQuery>
#include <QVariant>

namespace db {

namespace {

// Bound parameters per statement, well below SQLite's limit.
constexpr int kUidsPerStatement = 500;

// The text ends in "AND ", so a condition must follow it directly. Keeping only frame_index 0
// gives one row per file, and the inner join leaves out instances whose series row is missing.
// querySopInstances reads the columns by position, so a change to their order has to be made in
// both places.
const char kSopInstanceColumns[] =
    "SELECT i.sop_instance_uid, i.sop_class_uid, i.series_instance_uid, se.study_instance_uid, i.instance_number, "
    "i.number_of_frames, i.rows, i.columns, i.file_path FROM instances i "
    "JOIN series se ON se.series_instance_uid = i.series_instance_uid WHERE i.frame_index = 0 AND ";

} // namespace

// where is pasted into the SQL as it stands, so it must be a fixed fragment that names its one
// parameter :v; anything from outside goes through value, which is bound. A failed statement gives
// an empty list, the same as no match.
QList<SopInstanceRow> Database::querySopInstances(const QString& where, const QString& value) const
{
    QList<SopInstanceRow> rows;
    QSqlQuery q(database);
    q.setForwardOnly(true);
    if (!q.prepare(QLatin1String(kSopInstanceColumns) + where + QStringLiteral(" ORDER BY i.instance_number ASC;")))
        return rows;
    q.bindValue(QStringLiteral(":v"), value);
    if (!q.exec())
        return rows;
    while (q.next()) {
        SopInstanceRow r;
        r.sopInstanceUid = q.value(0).toString();
        r.sopClassUid = q.value(1).toString();
        r.seriesInstanceUid = q.value(2).toString();
        r.studyInstanceUid = q.value(3).toString();
        // The stored number is scaled by the stride; integer division gives back the unscaled one
        // and drops any remainder below the stride.
        r.instanceNumber = q.value(4).toLongLong() / kInstanceNumberStride;
        // NULL or 0 in the column reads as 0 and is raised to 1, so a row never reports a file
        // without frames.
        r.numberOfFrames = qMax(1, q.value(5).toInt());
        r.rows = q.value(6).toInt();
        r.columns = q.value(7).toInt();
        r.filePath = q.value(8).toString();
        rows.append(r);
    }
    return rows;
}

QList<SopInstanceRow> Database::sopInstancesForSeries(const QString& seriesUid) const
{
    return querySopInstances(QStringLiteral("i.series_instance_uid = :v"), seriesUid);
}

QList<SopInstanceRow> Database::sopInstancesForStudy(const QString& studyUid) const
{
    return querySopInstances(QStringLiteral("se.study_instance_uid = :v"), studyUid);
}

// If several rows share the UID, the one with the lowest instance number is returned. nullopt
// stands for a failed query as well as for an unknown UID.
std::optional<SopInstanceRow> Database::sopInstance(const QString& sopInstanceUid) const
{
    const QList<SopInstanceRow> rows = querySopInstances(QStringLiteral("i.sop_instance_uid = :v"), sopInstanceUid);
    if (rows.isEmpty())
        return std::nullopt;
    return rows.constFirst();
}

// Studies without a matching instance get no entry rather than a 0. The UIDs go out in chunks:
// 1200 of them make statements of 500, 500 and 200. If one fails, the counts of the earlier chunks
// are still returned. A UID repeated across chunks overwrites its entry with a fresh count and is
// not added up twice.
QHash<QString, int> Database::sopInstanceCountsForStudies(const QStringList& studyUids) const
{
    QHash<QString, int> counts;
    for (qsizetype from = 0; from < studyUids.size(); from += kUidsPerStatement) {
        const QStringList chunk = studyUids.mid(from, kUidsPerStatement);
        QStringList names;
        for (int i = 0; i < chunk.size(); ++i)
            names << QStringLiteral(":u%1").arg(i);
        QSqlQuery q(database);
        q.setForwardOnly(true);
        // Only the placeholder names (":u0,:u1,...") are put into the text; the UIDs are bound
        // below. The statement is prepared anew for each chunk because the last one may hold fewer
        // names.
        if (!q.prepare(QStringLiteral("SELECT se.study_instance_uid, COUNT(*) FROM instances i JOIN series se ON "
                                      "se.series_instance_uid = i.series_instance_uid WHERE i.frame_index = 0 AND "
                                      "se.study_instance_uid IN (%1) GROUP BY se.study_instance_uid;")
                           .arg(names.join(QLatin1Char(',')))))
            return counts;
        for (int i = 0; i < chunk.size(); ++i)
            q.bindValue(names[i], chunk[i]);
        if (!q.exec())
            return counts;
        while (q.next())
            counts.insert(q.value(0).toString(), q.value(1).toInt());
    }
    return counts;
}

// Counts files, not frames, as the study version does. A series with no frame 0 row is absent from
// the result.
QHash<QString, int> Database::sopInstanceCountsForSeries(const QString& studyUid) const
{
    QHash<QString, int> counts;
    QSqlQuery q(database);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT i.series_instance_uid, COUNT(*) FROM instances i JOIN series se ON "
                             "se.series_instance_uid = i.series_instance_uid WHERE i.frame_index = 0 AND "
                             "se.study_instance_uid = :v GROUP BY i.series_instance_uid;"));
    q.bindValue(QStringLiteral(":v"), studyUid);
    if (!q.exec())
        return counts;
    while (q.next())
        counts.insert(q.value(0).toString(), q.value(1).toInt());
    return counts;
}

QList<MammoImageRow> Database::mammoImagesForSeries(const QString& seriesUid) const
{
    QList<MammoImageRow> rows;
    QSqlQuery q(database);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT sop_instance_uid, sop_class_uid, file_path, instance_number, mammo_view, "
                             "image_laterality, patient_orientation FROM instances WHERE series_instance_uid = :uid "
                             "AND frame_index = 0 ORDER BY instance_number ASC;"));
    q.bindValue(QStringLiteral(":uid"), seriesUid);
    if (!q.exec())
        return rows;
    while (q.next()) {
        MammoImageRow r;
        r.sopInstanceUid = q.value(0).toString();
        r.sopClassUid = q.value(1).toString();
        r.filePath = q.value(2).toString();
        // This is the stored number, still scaled by the stride, unlike the one querySopInstances
        // returns; the two must not be compared directly.
        r.instanceNumber = q.value(3).toLongLong();
        // NULL and an empty string both end up as an empty view, so known keeps them apart: it is
        // false only where the column is NULL.
        r.known = !q.value(4).isNull();
        r.view = q.value(4).toString();
        r.laterality = q.value(5).toString();
        r.patientOrientation = q.value(6).toString();
        rows.append(r);
    }
    return rows;
}

} // namespace db
