// The reader's session: the analysis windows' segmentations, each saved as a new series of the
// study.
#include "viewer/ReadingSession.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "dicom/ReadingObjectFiles.h"
#include "dicom/SegmentationFiles.h"
#include "services/jobs.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <algorithm>

namespace reading = dicom::reading;

int ReadingSession::largestSeriesNumber() const
{
    int largest = segmentationNumber;
    if (!reportSeries.isEmpty())
        largest = std::max(largest, nextSeriesNumber + 2);
    if (db)
        for (const db::SeriesRow& s : db->seriesForStudy(studyUid))
            largest = std::max(largest, s.seriesNumber.toInt());
    return largest;
}

namespace {

struct WrittenSegmentation {
    std::optional<dicom::DicomFileSummary> summary;
    QString error;
};

} // namespace

bool ReadingSession::saveSegmentation(const db::InstanceRow& source, SegmentationBuild build,
                                      const QString& seriesDescription, std::function<void(const QString&)> done)
{
    if (segmentationRunning || !db || !build)
        return false;
    if (!byPath.contains(source.filePath))
        indexStudy();
    if (!ownImageOfFile(source.filePath, source.frameIndex))
        return false; // another study's series

    reading::NewObject object;
    object.studySourcePath = source.filePath;
    object.seriesInstanceUid = reading::newObjectUid();
    object.seriesNumber = largestSeriesNumber() + 1;
    object.seriesDescription = seriesDescription;
    object.sopInstanceUid = reading::newObjectUid();
    object.instanceNumber = 1;
    object.contentDateTime = QDateTime::currentDateTime();
    object.author = authorPersonName();
    segmentationNumber = object.seriesNumber;
    const QString folder = reading::savedObjectsFolder(studyUid);
    const QString study = studyUid;

    segmentationRunning = true;
    jobs::run(
        this,
        [build, object, folder, study] {
            WrittenSegmentation out;
            dicom::seg::Segmentation seg;
            if (!build(&seg, &out.error)) {
                if (out.error.isEmpty())
                    out.error = QStringLiteral("нет областей");
                return out;
            }
            seg.sopInstanceUid = object.sopInstanceUid;
            seg.seriesInstanceUid = object.seriesInstanceUid;
            seg.studyInstanceUid = study;
            seg.seriesDescription = object.seriesDescription;
            if (seg.contentLabel.isEmpty())
                seg.contentLabel = QStringLiteral("SEGMENTATION");
            if (!QDir().mkpath(folder)) {
                out.error = QStringLiteral("не удалось создать папку %1").arg(folder);
                return out;
            }
            const QString path = QDir(folder).filePath(object.sopInstanceUid + QStringLiteral(".dcm"));
            if (!dicom::seg::writeSegmentation(seg, object, path, &out.error)) {
                QFile::remove(path);
                return out;
            }
            out.summary = dicom::DicomFile::readSummary(path);
            if (!out.summary) {
                QFile::remove(path);
                out.error = QStringLiteral("записанный файл не читается: %1").arg(path);
            }
            return out;
        },
        [this, done](const WrittenSegmentation& result) {
            segmentationRunning = false;
            QString error = result.error;
            if (error.isEmpty() && !db->importFile(*result.summary))
                error = QStringLiteral("файл записан, но не добавлен в базу: %1").arg(result.summary->filePath);
            if (error.isEmpty())
                indexStudy();
            emit segmentationSaved(error);
            if (done)
                done(error);
        });
    return true;
}
