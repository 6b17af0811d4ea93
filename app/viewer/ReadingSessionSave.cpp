// The reader's session: saving the work as new objects of the study.
#include "viewer/ReadingSession.h"
#include "viewer/ReadingSessionUnique.h"

#include "db/Database.h"
#include "dicom/ReadingObjectFiles.h"
#include "dicom/SegmentationFiles.h"
#include "services/jobs.h"


namespace reading = dicom::reading;
using readingsession::UniqueMeasurements;

namespace {


// An image of the study, not an object made from its images: patient and study are copied from it.
bool isStudyImage(const QString& sopClassUid)
{
    return reading::kindOfClass(sopClassUid) == reading::ObjectKind::None
           && sopClassUid != QLatin1String(dicom::seg::kSegmentationClass)
           && sopClassUid != QLatin1String(dicom::seg::kRtStructureSetClass);
}

} // namespace

bool ReadingSession::save(std::function<void(const QString&)> done)
{
    if (saveRunning || !loadDone || !db)
        return false;
    indexStudy();
    captureAll();

    QString sourcePath;
    for (const db::SopInstanceRow& row : std::as_const(bySop))
        if (sourcePath.isEmpty() && row.studyInstanceUid == studyUid && isStudyImage(row.sopClassUid))
            sourcePath = row.filePath;
    if (sourcePath.isEmpty())
        return false;

    if (reportSeries.isEmpty()) {
        nextSeriesNumber = largestSeriesNumber() + 1;
        reportSeries = reading::newObjectUid();
        stateSeries = reading::newObjectUid();
        keySeries = reading::newObjectUid();
    }
    ++saveCount;
    const QString author = authorPersonName();
    const QDateTime now = QDateTime::currentDateTime();
    auto objectOf = [&](const QString& series, int number, const QString& description, int instance) {
        reading::NewObject o;
        o.studySourcePath = sourcePath;
        o.seriesInstanceUid = series;
        o.seriesNumber = number;
        o.seriesDescription = description;
        o.sopInstanceUid = reading::newObjectUid();
        o.instanceNumber = instance;
        o.contentDateTime = now;
        o.author = author;
        return o;
    };

    readingarchive::SavePlan plan;
    plan.folder = reading::savedObjectsFolder(studyUid);
    plan.archivePath = db->filePath();
    reading::MeasurementReport report;
    UniqueMeasurements reported(&report.measurements);
    for (const AnalysisResults& r : std::as_const(analysisResults))
        for (const reading::Measurement& m : r.results)
            reported.add(m);
    for (auto it = work.constBegin(); it != work.constEnd(); ++it)
        if (it->captured)
            for (const reading::Measurement& m : it->measurements)
                if (!foreignUnchanged(m)) // a prior's own, as its report has it: the prior keeps it
                    reported.add(m);
    QSet<QString> capturedSeries;
    for (auto it = work.constBegin(); it != work.constEnd(); ++it)
        if (it->captured)
            capturedSeries.insert(it.key());
    // What was read stands as another window last handed it, or not at all when withdrawn there.
    for (const reading::MeasurementReport& r : loadedObjects.reports)
        for (const reading::Measurement& read : r.measurements)
            if (const std::optional<reading::Measurement> m = currentOf(read);
                m && !capturedSeries.contains(seriesOfImage(m->image.sopInstanceUid)) && !replacedResult(*m))
                reported.add(*m);
    for (const reading::Measurement& m : kept)
        if (!replacedResult(m))
            reported.add(m);
    // Images of a prior are named under the prior's study; an image a report named without its
    // series and class (one with no evidence list) is named whole, as the archive knows it.
    for (reading::Measurement& m : report.measurements) {
        const auto row = bySop.constFind(m.image.sopInstanceUid);
        if (m.image.sopInstanceUid.isEmpty() || row == bySop.constEnd())
            continue;
        if (m.image.studyInstanceUid.isEmpty() && row->studyInstanceUid != studyUid)
            m.image.studyInstanceUid = row->studyInstanceUid;
        if (m.image.seriesInstanceUid.isEmpty())
            m.image.seriesInstanceUid = row->seriesInstanceUid;
        if (m.image.sopClassUid.isEmpty())
            m.image.sopClassUid = row->sopClassUid;
    }

    QList<reading::ImageRef> replacedReports, replacedKeys;
    for (const reading::ImageRef& r : replaced)
        (reading::kindOfClass(r.sopClassUid) == reading::ObjectKind::KeyObjectSelection ? replacedKeys
                                                                                          : replacedReports)
            .append(r);
    if (!report.measurements.isEmpty() || !replacedReports.isEmpty()) {
        plan.reportObject = objectOf(reportSeries, nextSeriesNumber, QStringLiteral("Измерения"), saveCount);
        plan.reportObject.predecessorStudyUid = studyUid;
        if (!replacedReports.isEmpty()) {
            plan.reportObject.predecessor = replacedReports.first();
            plan.reportObject.morePredecessors = replacedReports.mid(1);
        }
        plan.report = report;
    }
    int stateInstance = saveCount * 1000;
    notSaved.clear();
    for (auto it = work.constBegin(); it != work.constEnd(); ++it) {
        // A state is of this study's images; a prior's display stays the prior's, and the reader
        // hears that its texts and arrows are not kept.
        if (it->display && !studySeries.contains(it.key())
            && (!it->display->graphics.isEmpty() || !it->display->texts.isEmpty()))
            notSaved = QStringLiteral("Надписи и стрелки на снимках предыдущего исследования не сохраняются: "
                                      "сохраняются измерения и ключевые изображения.");
        if (!it->display || !studySeries.contains(it.key()))
            continue;
        const reading::PresentationState& d = *it->display;
        if (!it->displayTouched && d.graphics.isEmpty() && d.texts.isEmpty())
            continue;
        reading::PresentationState state = d;
        state.header.label = QStringLiteral("READING");
        state.header.description = QStringLiteral("Состояние отображения");
        plan.states.append(state);
        plan.stateObjects.append(
            objectOf(stateSeries, nextSeriesNumber + 1, QStringLiteral("Состояние отображения"), ++stateInstance));
    }
    if (!keyList.isEmpty() || !replacedKeys.isEmpty()) {
        reading::KeyObjectSelection selection;
        selection.title = reading::codes::ofInterest();
        selection.images = keyList;
        for (reading::ImageRef& image : selection.images) {
            if (image.seriesInstanceUid.isEmpty())
                image.seriesInstanceUid = seriesOfImage(image.sopInstanceUid);
            const QString study = bySop.value(image.sopInstanceUid).studyInstanceUid;
            if (image.studyInstanceUid.isEmpty() && !study.isEmpty() && study != studyUid)
                image.studyInstanceUid = study;
        }
        plan.keys = selection;
        plan.keysObject = objectOf(keySeries, nextSeriesNumber + 2, QStringLiteral("Ключевые изображения"), saveCount);
    }
    if (!plan.report && plan.states.isEmpty() && !plan.keys) {
        setDirty(false);
        return false;
    }

    saveRunning = true;
    // What this save writes is ours, not an arrival, even when a look at the archive finds it
    // before the save's result is back.
    if (plan.report)
        seenObjects.insert(plan.reportObject.sopInstanceUid);
    for (const reading::NewObject& object : std::as_const(plan.stateObjects))
        seenObjects.insert(object.sopInstanceUid);
    if (plan.keys)
        seenObjects.insert(plan.keysObject.sopInstanceUid);
    jobs::run(
        this, [plan] { return readingarchive::save(plan); },
        [this, plan, done](const readingarchive::Saved& result) {
            saveRunning = false;
            QString error = result.error;
            if (error.isEmpty() && !result.archived) {
                for (const dicom::DicomFileSummary& summary : result.summaries)
                    if (!db->importFile(summary))
                        error = QStringLiteral("файл записан, но не добавлен в базу: %1").arg(summary.filePath);
            }
            if (error.isEmpty()) {
                // The next save replaces what this one wrote.
                replaced.clear();
                if (plan.report)
                    replaced.append(reading::ImageRef{reading::kComprehensive3dSrClass,
                                                      plan.reportObject.sopInstanceUid, reportSeries, 0});
                if (plan.keys)
                    replaced.append(reading::ImageRef{reading::kKeyObjectSelectionClass,
                                                      plan.keysObject.sopInstanceUid, keySeries, 0});
                for (auto it = work.begin(); it != work.end(); ++it)
                    it->displayTouched = false;
                // What this save wrote is not read again as an arrival.
                for (const dicom::DicomFileSummary& summary : result.summaries)
                    seenObjects.insert(summary.sopInstanceUid);
                keysChanged = false;
                indexStudy();
                setDirty(false);
            }
            emit saved(error);
            if (done)
                done(error);
        });
    return true;
}
