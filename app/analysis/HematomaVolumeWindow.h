#pragma once
// Intracranial hematoma volume on one CT series: rough outlines, blood found inside them by a
// density range, the volume by planimetry with ABC/2 beside it.

#include "analysis/HematomaVolume.h"
#include "db/InstanceRow.h"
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

namespace analysiswindows {
class ReportTableModel;
}

class HematomaVolumeWindow : public QMainWindow {
    Q_OBJECT
public:
    using SliceBlood = analysis::SliceBlood;

    HematomaVolumeWindow(const QList<db::InstanceRow>& rows, int sliceIndex, const QString& title, QWidget* parent,
                         double windowCenter, double windowWidth);

    ImageViewportWidget* viewport() const { return viewport_; }
    QLabel* reportLabel() const { return reportLabel_; }
    // The per-slice rows of the shown report.
    analysiswindows::ReportTableModel* reportRows() const { return reportRows_; }
    QDialog* reportDialog() const { return reportDialog_; }
    QLabel* sliceLine() const { return sliceLine_; }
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

    QList<db::InstanceRow> series_;
    QString title_;
    double windowCenter_ = 0.0;
    double windowWidth_ = 0.0;
    ImageViewportWidget* viewport_ = nullptr;
    QComboBox* methodBox_ = nullptr;
    LenientDoubleSpinBox* lowerBox_ = nullptr;
    LenientDoubleSpinBox* upperBox_ = nullptr;
    QCheckBox* fillBox_ = nullptr;
    QPushButton* markingButton_ = nullptr;
    QPushButton* computeButton_ = nullptr;
    QLabel* sliceLine_ = nullptr;
    QDialog* reportDialog_ = nullptr;
    QLabel* reportLabel_ = nullptr;
    analysiswindows::ReportTableModel* reportRows_ = nullptr;
    double lastSignature_ = -1.0;
    QTimer* poll_ = nullptr;
    // The shown slice's values, kept while the slice stays: outlines move far more often.
    render::RawPixelSampler shownSampler_;
    int shownSamplerSlice_ = -1;
    QPointer<QFutureWatcherBase> pass_;
    double passLower_ = 0.0;
    double passUpper_ = 0.0;
};
