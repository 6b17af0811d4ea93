#pragma once
// Left- and right-ventricular function on one short-axis cine stack: play the cine of a slice,
// mark end-diastole and end-systole, contour the ventricles on the ED and ES images of every
// slice, optionally type echo-style measures, and get volumes, mass, EF and a conclusion in a
// report dialog that also feeds the report draft and exports as PNG; «Сохранить в исследование»
// puts the ventricles' volumes, ejection fractions and mass into the study's measurement report.

#include "analysis/CardiacSaxGrouper.h"
#include "calc/CardiacReport.h"
#include "db/Database.h"
#include "viewport/MeasurementMode.h"

#include <QList>
#include <QMainWindow>
#include <QPointF>
#include <QString>

#include <array>

class ImageViewportWidget;
class LenientDoubleSpinBox;
class QButtonGroup;
class QCloseEvent;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class SegmentationSaver;
class StudyResultsSaver;

class CardiacMriWindow : public QMainWindow {
    Q_OBJECT

public:
    struct TaggedContour {
        bool found = false;
        QList<QPointF> points;
        MeasurementMode mode = MeasureSmoothContour;
    };

    CardiacMriWindow(const analysis::CardiacSaxStack& stack, const QString& title,
                     const db::Database::PatientAnthropometry& anthropometry, QWidget* parent = nullptr);

    static double contourAreaPixels(const QList<QPointF>& points, MeasurementMode mode);
    static double measurementAreaCm2(const QList<QPointF>& points, MeasurementMode mode, double spacing1,
                                     double spacing2);

    // For tests and benchmarks: what the user sees and drives.
    ImageViewportWidget* referencePanel() const { return referenceView; }
    ImageViewportWidget* edPanel() const { return edView; }
    ImageViewportWidget* esPanel() const { return esView; }
    QLabel* reportLabel() const { return reportText; }
    QDialog* reportWindow() const { return reportDialog; }
    QTimer* cineTimer() const { return cine; }
    int edPhaseIndex() const { return edPhase; }
    int esPhaseIndex() const { return esPhase; }
    int referenceSliceIndex() const { return referenceSlice; }
    double thicknessMm() const { return sliceThicknessMm; }
    double gapPercentValue() const { return gapPercent; }
    double patientHeightCm() const { return heightCm; }
    double patientWeightKg() const { return weightKg; }
    bool patientFemale() const { return isFemale; }
    // The panel image of each stack slice (-1 for a slice without phases).
    QList<int> sliceImages() const { return sliceToImage; }
    SegmentationSaver* segmentationSaver() const { return segmentation; }
    StudyResultsSaver* resultsSaver() const { return results; }
    // The default export file name for the present moment.
    QString defaultExportName() const;
    // Writes the report picture; false when there is no report or the file cannot be written.
    bool exportReportTo(const QString& path) const;

protected:
    void showEvent(QShowEvent* event) override;
    // The ED and ES contours go with the window: the user is asked first.
    void closeEvent(QCloseEvent* event) override;

private:
    void computeThicknessAndGapFromDicom();
    void setupUi();
    void loadReferenceSlice();
    void stepReferenceSlice(int step);
    void markCurrentPhaseAs(bool ed);
    void buildEdEsViewports();
    void buildPanel(bool ed);
    void onContourRoleToggled();
    void onContourMethodChanged();
    void promptPatientParams();
    void promptAdditionalMeasurements();

    void recomputeReport();
    void showReportDialog(const QString& html);
    void exportReport();
    TaggedContour findTaggedContour(ImageViewportWidget* panel, int imageIndex, const QString& tag) const;
    double findTaggedContourAreaCm2(ImageViewportWidget* panel, int imageIndex, const QString& tag, double spacing1,
                                    double spacing2) const;
    radiocalc::CardiacExtraMeasures readExtraMeasures() const;
    db::InstanceRow phaseRow(int slice, int phase) const;
    // The ED and ES contours as the segmentation «Сохранить сегментацию» writes.
    void offerSegmentation();

    analysis::CardiacSaxStack stack;
    QString title;
    int edPhase = -1;
    int esPhase = -1;
    // The phases the ED and ES panels were built for (-1: not built).
    int edPanelPhase = -1;
    int esPanelPhase = -1;
    int referenceSlice = 0;
    QList<int> sliceToImage;

    ImageViewportWidget* referenceView = nullptr;
    QLabel* stepHint = nullptr;
    QLabel* edEsStatus = nullptr;
    QPushButton* markEd = nullptr;
    QPushButton* markEs = nullptr;
    QPushButton* play = nullptr;
    QSpinBox* frameRate = nullptr;
    QTimer* cine = nullptr;
    QPushButton* previousSlice = nullptr;
    QPushButton* nextSlice = nullptr;
    QLabel* sliceLabel = nullptr;
    ImageViewportWidget* edView = nullptr;
    ImageViewportWidget* esView = nullptr;
    std::array<QPushButton*, 3> roleButtons{};
    QButtonGroup* roleGroup = nullptr;
    QComboBox* method = nullptr;
    QPushButton* recalculate = nullptr;
    SegmentationSaver* segmentation = nullptr;
    StudyResultsSaver* results = nullptr;

    double heightCm = 170.0;
    double weightKg = 70.0;
    bool isFemale = false;
    bool heightFromDicom = false;
    bool weightFromDicom = false;
    bool sexFromDicom = false;
    double sliceThicknessMm = 8.0;
    double gapPercent = 25.0;

    QDialog* reportDialog = nullptr;
    QLabel* reportText = nullptr;

    // The dialog of additional measurements, built on first use.
    QDialog* extraDialog = nullptr;
    // EDD, ESD, IVSd, IVSs, LVPWd, LVPWs
    std::array<LenientDoubleSpinBox*, 6> linearInputs{};
    // LAV, RAV
    std::array<LenientDoubleSpinBox*, 2> atrialInputs{};
    // RVD1, RVD2, RVOT proximal, RVOT distal, RVWT
    std::array<LenientDoubleSpinBox*, 5> rvInputs{};
    QCheckBox* effusion = nullptr;
    QComboBox* effusionLocation = nullptr;
    LenientDoubleSpinBox* effusionSeparation = nullptr;
    QCheckBox* tamponade = nullptr;
    std::array<QCheckBox*, 4> thrombus{};

    bool firstShowDone = false;
};
