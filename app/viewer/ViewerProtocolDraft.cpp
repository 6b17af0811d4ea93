// The viewer's "Черновик протокола…": the study's header fields and every panel's labelled
// measurements, handed to the report-draft builder, which adds the sections of open analysis
// windows of the study and shows the editable draft.
#include "viewer/ViewerWindow.h"

#include "output/OutputPanelCalls.h"
#include "output/protocoldraft.h"
#include "widgets/SeriesListWidget.h"
#include "viewport/ImageViewportWidget.h"

QString ViewerWindow::panelStudyUid(int index) const
{
    const QString study =
        SeriesListWidget::textOf(seriesList->itemOfSeries(panelSeriesUid(index)), SeriesListWidget::StudyUidRole);
    return study.isEmpty() ? studyUid : study;
}

void ViewerWindow::showProtocolDraft()
{
    protocoldraft::PatientFields fields;
    fields.patientName = studyHeader.patientName;
    fields.patientId = studyHeader.patientId;
    fields.birthDate = studyHeader.birthDate;
    fields.sex = studyHeader.sex;
    fields.studyDescription = studyHeader.studyDescription;
    fields.studyDate = studyHeader.studyDate;
    // The study's modalities as its series list shows them, each once.
    QStringList modalities;
    for (int i = 0; i < seriesList->count(); ++i) {
        const QListWidgetItem* item = seriesList->item(i);
        const QString modality = SeriesListWidget::textOf(item, SeriesListWidget::ModalityRole).trimmed();
        if (SeriesListWidget::textOf(item, SeriesListWidget::StudyUidRole) == studyUid && !modality.isEmpty()
            && !modalities.contains(modality))
            modalities << modality;
    }
    fields.modality = modalities.join(QStringLiteral(", "));

    QList<protocoldraft::PanelMeasurements> measured;
    for (int i = 0; i < panels.size(); ++i) {
        const ImageViewportWidget* p = panels[i];
        if (p->loadedInstances().isEmpty())
            continue;
        protocoldraft::PanelMeasurements panel;
        panel.seriesDescription = panelTitle(i);
        panel.measurements = outputpanel::finishedMeasurements(p);
        panel.studyInstanceUid = panelStudyUid(i);
        const db::SeriesOverlayInfo study = studyHeaders.value(panel.studyInstanceUid, studyHeader);
        panel.studyDate = study.studyDate;
        panel.studyDescription = study.studyDescription;
        measured << panel;
    }
    protocoldraft::openDraftForViewer(this, studyUid, fields, measured);
}
