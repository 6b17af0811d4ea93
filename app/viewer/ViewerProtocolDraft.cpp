#include "viewer/ViewerProtocolDraft.h"

#include "output/OutputPanelCalls.h"
#include "output/protocoldraft.h"
#include "viewer/ReadingSession.h"
#include "viewer/ViewerState.h"
#include "viewport/ImageViewportWidget.h"
#include "widgets/SeriesListWidget.h"

namespace viewerprotocol {

namespace {

// The study a panel's series belongs to (the window's own for a series the list cannot place).
QString panelStudyUid(const ViewerState& state, const SeriesListWidget* list, int index)
{
    const QString study =
        SeriesListWidget::textOf(list->itemOfSeries(state.seriesUidOf(index)), SeriesListWidget::StudyUidRole);
    return study.isEmpty() ? state.studyUid : study;
}

// The panel tool a saved measurement is listed as.
int modeOf(dicom::reading::Shape shape)
{
    using S = dicom::reading::Shape;
    switch (shape) {
    case S::Angle: return MeasureAngle;
    case S::Cobb: return MeasureCobb;
    case S::Ellipse:
    case S::Circle: return MeasureRoiEllipse;
    case S::Rectangle:
    case S::Polygon:
    case S::Freehand: return MeasureFreehandRoi;
    default: return MeasureDistance;
    }
}

// "Length 12.3 mm, Mean 40.2 [hnsf'U]" as the report lists it.
QString valuesText(const dicom::reading::Measurement& m)
{
    QStringList parts;
    for (const dicom::reading::NumericValue& v : m.values) {
        QString unit = v.unit.value == QLatin1String("[hnsf'U]") ? QStringLiteral("HU")
                       : v.unit.value == QLatin1String("mm2")    ? QStringLiteral("мм²")
                       : v.unit.value == QLatin1String("mm")     ? QStringLiteral("мм")
                       : v.unit.value == QLatin1String("deg")    ? QStringLiteral("°")
                       : v.unit.value == QLatin1String("cm3")    ? QStringLiteral("мл")
                       : v.unit.value == QLatin1String("1")      ? QString()
                                                                 : v.unit.value;
        parts << QStringLiteral("%1 %2 %3").arg(v.concept.meaning, QString::number(v.value, 'f', 1), unit).trimmed();
    }
    // A result without a region (an analysis window's) says what it is by its identifier.
    if (m.points.isEmpty() && m.points3d.isEmpty() && !m.trackingId.isEmpty())
        return m.trackingId + QStringLiteral(" — ") + parts.join(QStringLiteral(", "));
    return parts.join(QStringLiteral(", "));
}

} // namespace

void showProtocolDraft(QWidget* window, const ViewerState& state, const SeriesListWidget* list,
                       ReadingSession* session)
{
    const db::SeriesOverlayInfo& header = state.studyHeader;
    protocoldraft::PatientFields fields;
    fields.patientName = header.patientName;
    fields.patientId = header.patientId;
    fields.birthDate = header.birthDate;
    fields.sex = header.sex;
    fields.studyDescription = header.studyDescription;
    fields.studyDate = header.studyDate;
    // The study's modalities as its series list shows them, each once.
    QStringList modalities;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        const QString modality = SeriesListWidget::textOf(item, SeriesListWidget::ModalityRole).trimmed();
        if (SeriesListWidget::textOf(item, SeriesListWidget::StudyUidRole) == state.studyUid && !modality.isEmpty()
            && !modalities.contains(modality))
            modalities << modality;
    }
    fields.modality = modalities.join(QStringLiteral(", "));

    QList<protocoldraft::PanelMeasurements> measured;
    // The section of each series, shown or saved.
    QHash<QString, int> sectionOf;
    for (int i = 0; i < state.panels.size(); ++i) {
        const ImageViewportWidget* p = state.panels[i];
        if (p->loadedInstances().isEmpty())
            continue;
        protocoldraft::PanelMeasurements panel;
        panel.seriesDescription = state.titleOf(i);
        panel.measurements = outputpanel::finishedMeasurements(p);
        panel.studyInstanceUid = panelStudyUid(state, list, i);
        const db::SeriesOverlayInfo study = state.studyHeaders.value(panel.studyInstanceUid, header);
        panel.studyDate = study.studyDate;
        panel.studyDescription = study.studyDescription;
        if (!sectionOf.contains(state.seriesUidOf(i)))
            sectionOf.insert(state.seriesUidOf(i), measured.size());
        measured << panel;
    }
    // Saved measurements of the series no panel shows, from the study's measurement reports.
    if (session) {
        QStringList shown;
        for (int i = 0; i < state.panels.size(); ++i)
            shown << state.seriesUidOf(i);
        for (const ReadingSession::ListedMeasurement& listed : session->allMeasurements()) {
            // Panels list what they draw; results without a region no panel draws.
            const bool drawn = !listed.measurement.points.isEmpty() || !listed.measurement.points3d.isEmpty();
            if (listed.seriesUid.isEmpty() || (drawn && shown.contains(listed.seriesUid)))
                continue;
            if (!sectionOf.contains(listed.seriesUid)) {
                protocoldraft::PanelMeasurements section;
                section.seriesDescription = SeriesListWidget::textOf(list->itemOfSeries(listed.seriesUid),
                                                                     SeriesListWidget::DescriptionRole);
                section.studyInstanceUid = state.studyUid;
                section.studyDate = header.studyDate;
                section.studyDescription = header.studyDescription;
                sectionOf.insert(listed.seriesUid, measured.size());
                measured << section;
            }
            outputpanel::PlacedMeasurement placed;
            placed.measurement.mode = MeasurementMode(modeOf(listed.measurement.shape));
            placed.measurement.labelText = valuesText(listed.measurement);
            placed.sliceIndex = drawn ? session->sliceNumberOf(listed.measurement.image) - 1 : -1;
            measured[sectionOf.value(listed.seriesUid)].measurements << placed;
        }
    }
    protocoldraft::openDraftForViewer(window, state.studyUid, fields, measured);
}

} // namespace viewerprotocol
