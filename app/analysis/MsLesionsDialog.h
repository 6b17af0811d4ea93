#pragma once
// The study's list of multiple-sclerosis lesions: lines drawn with the panels' MS-lesion tool
// join a lesion or start a new one; the table localises, marks enhancement, shows and deletes;
// the list is kept per study in the settings store and gives the McDonald summary and a
// report-draft section; «Сохранить в исследование» puts each lesion and the total into the study's
// measurement report. One per viewer window, hidden until the first line.

#include "analysis/MsLesions.h"
#include "viewer/MsLesionsTracker.h"

#include "db/InstanceRow.h"

#include <QList>
#include <QString>
#include <QVector3D>

class QLabel;
class ReadingSession;
class SegmentationSaver;
class StudyResultsSaver;
class QTableWidget;

class MsLesionsDialog : public MsLesionsTracker {
    Q_OBJECT

public:
    MsLesionsDialog(const QString& studyUid, QWidget* parent = nullptr);

    // The number of the lesion that now holds the line a-b; *created tells a new lesion apart.
    int addLesionAxis(const QVector3D& a, const QVector3D& b, bool* created = nullptr) override;
    void selectLesion(int id) override;

    const QList<MsLesion>& lesions() const override { return lesionList; }
    int selectedLesionId() const override { return selectedId; }
    QString plainReportText() const;
    QTableWidget* table() const { return lesionTable; }
    QLabel* summaryLabel() const { return summary; }
    SegmentationSaver* segmentationSaver() const { return segmentation; }
    StudyResultsSaver* resultsSaver() const { return results; }

private:
    void refreshTable();
    void fillRow(int row);
    void updateReport();
    void loadLesions();
    void saveLesions();
    QString settingsKey() const;
    static QStringList localisationNames();
    MsLesion* lesionById(int id);
    void deleteSelected();
    void deleteAll();
    void clearAll();
    void onSelectionChanged();
    // The lesions as a segmentation on the series they were measured on (found at the save).
    void offerSegmentation(bool withSeries);
    // The study's image series that have a place in the patient (lesions are measured in it).
    QList<QList<db::InstanceRow>> seriesInSpace(ReadingSession* session) const;
    // Picks the series the lesions were measured on for «Сохранить в исследование»; a refusal
    // when the study has none with a place in the patient.
    QString chooseResultsSeries();

    QString studyUid;
    QList<MsLesion> lesionList;
    int nextId = 1;
    int selectedId = -1;
    bool updating = false;
    QTableWidget* lesionTable = nullptr;
    QLabel* summary = nullptr;
    SegmentationSaver* segmentation = nullptr;
    StudyResultsSaver* results = nullptr;
};
