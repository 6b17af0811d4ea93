#pragma once
// Coronary calcium by the Agatston method on one CT series: the user draws wide regions per
// artery, the window finds the lesions inside them and sums the score.

#include "analysis/CalciumScoring.h"
#include "db/InstanceRow.h"
#include "dicom/ReadingObjects.h"
#include "viewport/ImageViewportWidget.h"

#include <QColor>
#include <QFutureWatcher>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

class QCloseEvent;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class SegmentationSaver;
class StudyResultsSaver;

struct CoronaryArtery {
    QString key;
    QString label;
    QColor color;
};
const QList<CoronaryArtery>& coronaryArteries();

using CoronaryLesion = analysis::CoronaryLesion;

// The lesions of one region alone (groups at or above lowerLimit, under 1 mm² dropped).
QList<CoronaryLesion> findLesionsInRegion(const render::RawPixelSampler& sampler,
                                          const ImageViewportWidget::ExportableMeasurement& region, double pixelArea,
                                          double lowerLimit);

// The report of a score; empty when it holds no lesion.
QString coronaryCalciumReportHtml(const analysis::CalciumScore& score);
// The score as results of a measurement report: one per artery with lesions and the total, each
// a calcium score by the Agatston method with the artery as its finding site.
QList<dicom::reading::Measurement> coronaryCalciumResults(const analysis::CalciumScore& score);

class CoronaryCalciumWindow : public QMainWindow {
    Q_OBJECT
public:
    CoronaryCalciumWindow(const QList<db::InstanceRow>& series, int sliceIndex, const QString& title,
                          QWidget* parent, double windowCenter, double windowWidth);

    ImageViewportWidget* viewport() const { return m_viewport; }
    StudyResultsSaver* resultsSaver() const { return m_saver; }
    SegmentationSaver* segmentationSaver() const { return m_segmentation; }
    QLabel* reportLabel() const { return m_reportLabel; }
    QDialog* reportDialog() const { return m_reportDialog; }
    // True while a pass over the series runs.
    bool isComputing() const;

public slots:
    void onMarkingToggled(bool on);
    void applyPendingMarkingState();
    void refreshAutoContoursForCurrentSlice();
    void recomputeScore();
    void showReportDialog(const QString& html);
    void exportReport();

protected:
    // The outlines go with the window: the user is asked first.
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    void finishRecompute(const QList<analysis::CalciumSlice>& slices);
    QDialog* ensureReportDialog();

    QList<db::InstanceRow> m_series;
    QString m_title;
    double m_windowCenter = 0.0;
    double m_windowWidth = 0.0;
    ImageViewportWidget* m_viewport = nullptr;
    QComboBox* m_arteryBox = nullptr;
    QComboBox* m_methodBox = nullptr;
    QPushButton* m_markingButton = nullptr;
    QPushButton* m_recomputeButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QDialog* m_reportDialog = nullptr;
    QLabel* m_reportLabel = nullptr;
    QPointer<QFutureWatcherBase> m_pass;
    StudyResultsSaver* m_saver = nullptr;
    SegmentationSaver* m_segmentation = nullptr;
};
