#pragma once
// Intracranial hematoma volume on one CT series: rough outlines, blood found inside them by a
// density range, the volume by planimetry with ABC/2 beside it.

#include "analysis/HematomaVolume.h"
#include "db/InstanceRow.h"
#include "dicom/ReadingObjects.h"
#include "viewport/ImageViewportWidget.h"

#include <QFutureWatcherBase>
#include <QMainWindow>
#include <QPointer>

class LenientDoubleSpinBox;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QTimer;

// The report of a volume; empty without blood. Without the table, the per-slice rows are left to
// hematomaReportRows.
QString hematomaReportHtml(const analysis::HematomaVolume& volume, double lower, double upper,
                           bool withTable = true);
// Slice number, blood area (mm²) and mean density (HU) of each slice with blood, as printed.
QList<QStringList> hematomaReportRows(const analysis::HematomaVolume& volume);
// The volume (planimetry) and mean density as a result of a measurement report.
QList<dicom::reading::Measurement> hematomaResults(const analysis::HematomaVolume& volume);

namespace analysiswindows {
class ReportTableModel;
}
class SegmentationSaver;
class StudyResultsSaver;

class HematomaVolumeWindow : public QMainWindow {
    Q_OBJECT
public:
    using SliceBlood = analysis::SliceBlood;

    HematomaVolumeWindow(const QList<db::InstanceRow>& rows, int sliceIndex, const QString& title, QWidget* parent,
                         double windowCenter, double windowWidth);

    ImageViewportWidget* viewport() const { return m_viewport; }
    StudyResultsSaver* resultsSaver() const { return m_saver; }
    SegmentationSaver* segmentationSaver() const { return m_segmentation; }
    QLabel* reportLabel() const { return m_reportLabel; }
    // The per-slice rows of the shown report.
    analysiswindows::ReportTableModel* reportRows() const { return m_reportRows; }
    QDialog* reportDialog() const { return m_reportDialog; }
    QLabel* sliceLine() const { return m_sliceLine; }
    bool isComputing() const;

    void applyPendingMarkingState();
    void onMarkingToggled(bool on);
    void pollContourChanges();
    void refreshAutoContoursForCurrentSlice();
    void clearAllRegions();
    void showReportDialog(const QString& html);
    void exportReport();

    QList<ImageViewportWidget::ExportableMeasurement> searchRegionsForSlice(int slice) const;
    SliceBlood segmentBloodOnSlice(int slice);
    void computeVolume();

protected:
    // The outlines go with the window: the user is asked first.
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    void finishVolume(const QList<analysis::SliceBloodSummary>& perSlice);
    QDialog* ensureReportDialog();
    double lower() const;
    double upper() const;

    QList<db::InstanceRow> m_series;
    QString m_title;
    double m_windowCenter = 0.0;
    double m_windowWidth = 0.0;
    ImageViewportWidget* m_viewport = nullptr;
    QComboBox* m_methodBox = nullptr;
    LenientDoubleSpinBox* m_lowerBox = nullptr;
    LenientDoubleSpinBox* m_upperBox = nullptr;
    QCheckBox* m_fillBox = nullptr;
    QPushButton* m_markingButton = nullptr;
    QPushButton* m_computeButton = nullptr;
    QLabel* m_sliceLine = nullptr;
    QDialog* m_reportDialog = nullptr;
    QLabel* m_reportLabel = nullptr;
    analysiswindows::ReportTableModel* m_reportRows = nullptr;
    double m_lastSignature = -1.0;
    QTimer* m_poll = nullptr;
    // The shown slice's values, kept while the slice stays: outlines move far more often.
    render::RawPixelSampler m_shownSampler;
    int m_shownSamplerSlice = -1;
    QPointer<QFutureWatcherBase> m_pass;
    double m_passLower = 0.0;
    double m_passUpper = 0.0;
    analysis::RegionSnapshot m_passOutlines;
    bool m_passBorrow = true;
    StudyResultsSaver* m_saver = nullptr;
    SegmentationSaver* m_segmentation = nullptr;
};
