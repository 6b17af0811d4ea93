/*
 * Gathers dose data for one study in two steps: collect turns archive rows into a plain
 * StudyInput, then readFiles opens the files it names. The second step takes nothing but that
 * input, so it needs no database. A total DLP found in an SR file ends the reading; without one,
 * the CT series are read for CTDIvol.
 */
#include "calculators/DoseStudySearch.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <algorithm>
#include <cmath>

namespace dosesearch {

StudyInput collect(const db::Database& database, const QString& studyUid)
{
    StudyInput input;
    for (const db::StudyRow& study : database.allStudies()) {
        if (study.studyInstanceUid == studyUid) {
            input.studyDescription = study.studyDescription;
            break;
        }
    }
    for (const db::SeriesRow& series : database.seriesForStudy(studyUid)) {
        if (series.modality == QLatin1String("SR")) {
            QStringList files;
            for (const db::InstanceRow& row : database.instancesForSeries(series.seriesInstanceUid))
                files << row.filePath;
            // Added even when the series has no files, so that readFiles still counts the series.
            input.srSeriesFiles << files;
        } else if (series.modality == QLatin1String("CT")) {
            const QList<db::InstanceRow> rows = database.instancesForSeries(series.seriesInstanceUid);
            CtSeries ct;
            ct.description = series.seriesDescription;
            ct.label = series.seriesDescription.isEmpty() ? QStringLiteral("Серия %1").arg(series.seriesNumber)
                                                          : series.seriesDescription;
            ct.bodyPart = series.bodyPartExamined;
            ct.rowCount = int(rows.size());
            if (!rows.isEmpty()) {
                ct.firstFile = rows.first().filePath;
                double lowest = rows.first().sliceLocation, highest = lowest;
                for (const db::InstanceRow& row : rows) {
                    lowest = std::min(lowest, row.sliceLocation);
                    highest = std::max(highest, row.sliceLocation);
                }
                // Slice positions span one thickness less than the scanned range, so one is added;
                // dividing by 10 turns mm into cm. Positions from -100 to 200 with 5 mm slices
                // give (300 + 5) / 10 = 30.5.
                ct.scanLengthCm = (std::fabs(highest - lowest) + rows.first().sliceThickness) / 10.0;
            }
            input.ctSeries << ct;
        }
    }
    return input;
}

FileReads readFiles(const StudyInput& input)
{
    FileReads reads;
    for (const QStringList& files : input.srSeriesFiles) {
        ++reads.srSeries;
        for (const QString& file : files) {
            // Despite its name the call yields the DLP value itself, or empty, which moves the
            // search to the next file.
            reads.totalDlp = dicom::DicomFile::isDoseReport(file);
            if (reads.totalDlp) {
                if (!input.ctSeries.isEmpty() && !input.ctSeries.first().firstFile.isEmpty())
                    reads.firstCtProtocol = dicom::DicomFile::readProtocolName(input.ctSeries.first().firstFile);
                return reads;
            }
            ++reads.srFilesChecked;
        }
    }
    for (const CtSeries& series : input.ctSeries) {
        CtReads ct;
        // Two rows or more also guarantee that firstFile was set from a row.
        if (series.rowCount >= 2) {
            ct.ctdiVol = dicom::DicomFile::readCtdiVol(series.firstFile);
            if (ct.ctdiVol) {
                ct.protocol = dicom::DicomFile::readProtocolName(series.firstFile);
                ct.headPhantom = dicom::DicomFile::readCtdiPhantomType(series.firstFile);
            }
        }
        // Appended even when nothing was read, so that entry i here always belongs to ctSeries
        // entry i.
        reads.ct << ct;
    }
    return reads;
}

} // namespace dosesearch
