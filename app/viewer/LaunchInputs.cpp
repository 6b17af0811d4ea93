#include "viewer/LaunchInputs.h"

#include "db/Database.h"
#include "db/SeriesRow.h"

namespace launchinputs {

QList<launch::StitchingInput> stitchingInputs(db::Database* database, const QString& studyUid)
{
    QList<launch::StitchingInput> inputs;
    if (!database)
        return inputs;
    for (const db::SeriesRow& series : database->seriesForStudy(studyUid)) {
        if (!series.objectKind.isEmpty())
            continue; // no pixels to stitch
        const QList<db::InstanceRow> rows = database->instancesForSeries(series.seriesInstanceUid);
        if (rows.isEmpty() || rows.size() > 10)
            continue;
        const QString description = series.seriesDescription.isEmpty()
                                        ? QStringLiteral("серия %1").arg(series.seriesNumber)
                                        : series.seriesDescription;
        for (const db::InstanceRow& row : rows) {
            launch::StitchingInput input;
            input.filePath = row.filePath;
            input.frameIndex = row.frameIndex;
            // The archive keeps Instance Number x stride + frame; the label shows the number the
            // modality wrote.
            input.label = QStringLiteral("%1 %2 — снимок %3")
                              .arg(series.modality, description)
                              .arg(row.instanceNumber / db::kInstanceNumberStride);
            input.pixelSpacingX = row.pixelSpacingX;
            input.pixelSpacingY = row.pixelSpacingY;
            if (!(row.pixelSpacingX > 0.0 && row.pixelSpacingY > 0.0) && row.imagerPixelSpacingX > 0.0
                && row.imagerPixelSpacingY > 0.0) {
                input.pixelSpacingX = row.imagerPixelSpacingX;
                input.pixelSpacingY = row.imagerPixelSpacingY;
                input.detectorSpacing = true;
            }
            inputs << input;
        }
    }
    return inputs;
}

QStringList studyFiles(db::Database* database, const QString& studyUid)
{
    QStringList files;
    if (!database)
        return files;
    for (const db::SeriesRow& series : database->seriesForStudy(studyUid))
        for (const db::InstanceRow& row : database->instancesForSeries(series.seriesInstanceUid))
            files << row.filePath;
    return files;
}

analysis::DceSeries dceSeries(db::Database* database, const QString& studyUid, const QString& seriesUid,
                            const QList<db::InstanceRow>& rows)
{
    analysis::DceSeries series = analysis::DceSeriesGrouper::groupSingleSeries(rows);
    if (series.phases.isEmpty() || !series.errorMessage.isEmpty())
        series = analysis::DceSeriesGrouper::groupSeriesInStudy(database, studyUid, seriesUid);
    return series;
}

bool dceAvailable(db::Database* database, const QString& studyUid, const QString& seriesUid,
                  const QList<db::InstanceRow>& rows)
{
    if (rows.isEmpty())
        return false;
    if (analysis::DceSeriesGrouper::groupSingleSeries(rows).isValid())
        return true;
    if (seriesUid.isEmpty())
        return false;
    return analysis::DceSeriesGrouper::groupSeriesInStudy(database, studyUid, seriesUid).isValid();
}

bool subtractionUsable(const analysis::SubtractionResult& pair)
{
    return pair.error.isEmpty() && !pair.preContrast.isEmpty() && !pair.postContrast.isEmpty();
}

} // namespace launchinputs
