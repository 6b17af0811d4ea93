#include "viewer/ViewerProtocolDraft.h"

#include "output/OutputPanelCalls.h"
#include "output/protocoldraft.h"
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

} // namespace

void showProtocolDraft(QWidget* window, const ViewerState& state, const SeriesListWidget* list)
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
        measured << panel;
    }
    protocoldraft::openDraftForViewer(window, state.studyUid, fields, measured);
}

} // namespace viewerprotocol
