#pragma once
// Urinary stones on one CT series: rough numbered outlines, stone pixels found by a density
// threshold, and per stone its sizes, volume, density, extent and skin distance.

#include "analysis/StoneReport.h"
#include "db/InstanceRow.h"
#include "viewport/ImageViewportWidget.h"

#include <QFutureWatcherBase>
#include <QMainWindow>
#include <QPointer>

class LenientDoubleSpinBox;
class QCloseEvent;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QTimer;
class SegmentationSaver;
class StudyResultsSaver;

class StoneAnalysisWindow : public QMainWindow {
    Q_OBJECT
public:
    using StoneDef = analysiswindows::StoneDef;
    using StoneSlice = analysis::StoneSlice;

    StoneAnalysisWindow(const QList<db::InstanceRow>& rows, int sliceIndex, const QString& title, QWidget* parent,
                        double windowCenter, double windowWidth);

    ImageViewportWidget* viewport() const { return m_viewport; }
    QLabel* reportLabel() const { return m_reportLabel; }
    QDialog* reportDialog() const { return m_reportDialog; }
    QLabel* sliceLine() const { return m_sliceLine; }
    SegmentationSaver* segmentationSaver() const { return m_segmentation; }
    StudyResultsSaver* resultsSaver() const { return m_saver; }
    bool isComputing() const;

    static const QList<StoneDef>& stoneCatalogue() { return analysiswindows::stoneCatalogue(); }
    static bool isStoneTag(const QString& tag);
    static QRectF regionBoundingRect(const ImageViewportWidget::ExportableMeasurement& m);

    void applyPendingMarkingState();
    void onMarkingToggled(bool on);
    void pollContourChanges();
    void refreshAutoContoursForCurrentSlice();
    void clearAllRegions();
    void showReportDialog(const QString& html);
    void exportReport();

    QList<ImageViewportWidget::ExportableMeasurement> stoneRegionsOnSlice(int slice, const QString& tag) const;
    QList<ImageViewportWidget::ExportableMeasurement> searchRegionsForSlice(int slice, const QString& tag) const;
    StoneSlice segmentStoneOnSlice(int slice, const StoneDef& stone);
    QStringList usedStoneTags() const;
    void assignAutoStoneNumbers();
    double skinToStoneDistance(int slice, QPointF centre);
    void analyzeStones();

    struct SlicePass {
        QList<analysiswindows::StoneFinding> perStone; // one per used tag, maybe without pixels
    };

protected:
    // The outlines go with the window: the user is asked first.
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    void finishAnalysis(const QList<SlicePass>& perSlice);
    QDialog* ensureReportDialog();
    bool loadShown(int slice);

    QList<db::InstanceRow> m_series;
    QString m_title;
    double m_windowCenter = 0.0;
    double m_windowWidth = 0.0;
    ImageViewportWidget* m_viewport = nullptr;
    QComboBox* m_stoneBox = nullptr;
    QComboBox* m_methodBox = nullptr;
    LenientDoubleSpinBox* m_thresholdBox = nullptr;
    QPushButton* m_markingButton = nullptr;
    QPushButton* m_computeButton = nullptr;
    QLabel* m_sliceLine = nullptr;
    QDialog* m_reportDialog = nullptr;
    QLabel* m_reportLabel = nullptr;
    double m_lastSignature = -1.0;
    int m_numberingCursor = 0;
    QTimer* m_poll = nullptr;
    QVector<double> m_positions;
    render::RawPixelSampler m_shownSampler;
    int m_shownSamplerSlice = -1;
    QPointer<QFutureWatcherBase> m_pass;
    QStringList m_passTags;
    QList<analysis::RegionSnapshot> m_passOutlines;
    SegmentationSaver* m_segmentation = nullptr;
    StudyResultsSaver* m_saver = nullptr;
    double m_passThreshold = 0.0;
};
