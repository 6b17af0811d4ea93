#pragma once
// The report draft of a study: a process-wide registry in which windows publish one result
// section each, a map binding the study viewer to its study, and the composition of the draft
// text with its editable window. GUI thread only.

#include "output/OutputPanelCalls.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QWidget;

namespace protocoldraft {

struct Section {
    QString title;
    QString text;
};

void registerSection(QWidget* owner, const QString& studyKey, std::function<Section()> provider);
void registerLabel(QWidget* owner, const QString& title, QLabel* label);
void bindWindowToStudy(QWidget* window, const QString& studyInstanceUid);
QString studyForWidget(QWidget* widget);
QList<Section> collectSections(const QString& studyKey);

// The label's text as plain text: rich text loaded as HTML, at most one empty line in a row.
QString plainLabelText(const QString& text);

QString composeText(const QString& baseText, const QList<Section>& sections);
QString composeText(const QString& baseText, const QList<Section>& sections, const QDateTime& now);

// Shows the draft window (non-modal, deleted when closed) and returns at once.
void showDraftDialog(QWidget* parent, const QString& baseText, const QList<Section>& sections);

// What the viewer puts into a draft.

struct PatientFields {
    QString patientName; // DICOM form, "^" between parts
    QString patientId;
    QString birthDate; // yyyyMMdd, or any text
    QString sex;
    QString studyDescription;
    QString modality;
    QString studyDate;
};

// "ПРОТОКОЛ ИССЛЕДОВАНИЯ (черновик)" and the patient block.
QString baseText(const PatientFields& fields);

QString measurementKindName(int mode);

struct PanelMeasurements {
    QString seriesDescription; // the panel's series; "Серия" stands in when empty
    QList<outputpanel::PlacedMeasurement> measurements;
    // The study of the panel's series; empty means the draft's own study. A compared study's
    // values get their own section, labelled with its date and description.
    QString studyInstanceUid;
    QString studyDate; // yyyyMMdd, or any text
    QString studyDescription;
};

// The "Измерения" section of the panels that hold a series, in panel order; empty text when no
// measurement is listed.
Section measurementSection(const QList<PanelMeasurements>& panels);

// The measurement sections of a draft of study `ownStudyUid`. When every listed measurement
// belongs to that study: the one "Измерения" section (none when nothing is listed). When panels
// of other studies list measurements: one section per study, the draft's own first, each titled
// with the study's date and description, so that a prior study's values never read as current.
QList<Section> measurementSections(const QString& ownStudyUid, const QList<PanelMeasurements>& panels);

// The viewer's whole "Черновик протокола…" command: binds the viewer to its study, gathers the
// measurements, the registered sections of the study and the description placeholder, and shows
// the draft window.
void openDraftForViewer(QWidget* viewer, const QString& studyInstanceUid, const PatientFields& fields,
                        const QList<PanelMeasurements>& panels);

} // namespace protocoldraft
