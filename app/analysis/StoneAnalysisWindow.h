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

class StoneAnalysisWindow : public QMainWindow {
    Q_OBJECT
public:
    using StoneDef = analysiswindows::StoneDef;
    using StoneSlice = analysis::StoneSlice;

    StoneAnalysisWindow(const QList<db::InstanceRow>& rows, int sliceIndex, const QString& title, QWidget* parent,
                        double windowCenter, double windowWidth);

    ImageViewportWidget* viewport() const { return viewport_; }
    QLabel* reportLabel() const { return reportLabel_; }
    QDialog* reportDialog() const { return reportDialog_; }
    QLabel* sliceLine() const { return sliceLine_; }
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

    QList<db::InstanceRow> series_;
    QString title_;
    double windowCenter_ = 0.0;
    double windowWidth_ = 0.0;
    ImageViewportWidget* viewport_ = nullptr;
    QComboBox* stoneBox_ = nullptr;
    QComboBox* methodBox_ = nullptr;
    LenientDoubleSpinBox* thresholdBox_ = nullptr;
    QPushButton* markingButton_ = nullptr;
    QPushButton* computeButton_ = nullptr;
    QLabel* sliceLine_ = nullptr;
    QDialog* reportDialog_ = nullptr;
    QLabel* reportLabel_ = nullptr;
    double lastSignature_ = -1.0;
    int numberingCursor_ = 0;
    QTimer* poll_ = nullptr;
    QVector<double> positions_;
    render::RawPixelSampler shownSampler_;
    int shownSamplerSlice_ = -1;
    QPointer<QFutureWatcherBase> pass_;
    QStringList passTags_;
    double passThreshold_ = 0.0;
};
