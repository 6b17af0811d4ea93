#pragma once
// Time-intensity curves of a DCE series: one slice of one phase on screen, elliptic ROIs drawn on
// it, each ROI's mean over all phases plotted with its enhancement type. The shown slice's frames
// of every phase are decoded ahead on the pass pool, and pictures are drawn there too: the GUI
// thread only sums ROIs over frames already in memory.

#include "analysis/DceCurveCalculator.h"

#include "render/SliceRenderer.h"

#include <QColor>
#include <QFutureWatcher>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>

#include <atomic>
#include <memory>

class MprViewportWidget;
class QLabel;
class QSlider;
class TimeIntensityCurveWidget;

class DceAnalysisWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Roi {
        QColor color;
        analysis::DceRoiEllipse ellipse;
        analysis::DceCurve curve;
        int sliceIndex = 0;
        // Waiting for its slice's frames: no curve yet, none shown.
        bool pending = false;
        // The number its image label carries.
        int labelNumber = 0;
    };

    // The colours of successive ROIs, in order.
    static const QList<QColor> roiPalette;

    // `shown` is the image the viewer shows: the window opens on its phase and slice (an empty
    // row, or one not in the series, opens on its nearest slice of the first phase).
    DceAnalysisWindow(const analysis::DceSeries& series, const QString& title, QWidget* parent, double windowCenter,
                      double windowWidth, const db::InstanceRow& shown = db::InstanceRow());

    QString onRoiDrawn(int sliceIndex, const QRectF& rect, int measurementIndex);
    void clearAllRois();
    void exportSnapshot();

    // Read-outs for tests.
    MprViewportWidget* viewport() const { return m_viewport; }
    TimeIntensityCurveWidget* curveWidget() const { return m_curveWidget; }
    QLabel* phaseLabel() const { return m_phaseLabel; }
    QSlider* phaseSlider() const { return m_phaseSlider; }
    QLabel* sliceLabel() const { return m_sliceLabel; }
    const QList<Roi>& rois() const { return m_rois; }
    int currentSlice() const { return m_sliceIndex; }
    // True while frames are read ahead, a picture is drawn or an ROI waits for its curve.
    bool isReading() const;

public slots:
    void onMeasurementRemoved(int measurementIndex);

protected:
    void showEvent(QShowEvent* event) override;
    // The ROIs and their curves go with the window: the user is asked first.
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    void armNextRoiColor();
    void refreshImage();
    void updatePhaseLabel();
    void showSlice(int slice);
    void refreshCurveWidget();
    // Reads the slice's frame of every phase on the pool, unless they are read or being read.
    void prefetchSlice(int slice);
    void prefetchFinished(int slice);
    // Draws the shown phase and slice on the pool; one picture at a time, the newest next.
    void requestPicture();
    void pictureFinished();
    QString roiLabel(int roi) const;

    analysis::DceSeries m_series;
    QString m_title;
    int m_phaseIndex = 0;
    int m_sliceIndex = 0;
    double m_windowCenter = 0.0;
    double m_windowWidth = 0.0;
    QMap<int, int> m_measurementToRoi;
    QList<Roi> m_rois;
    MprViewportWidget* m_viewport = nullptr;
    TimeIntensityCurveWidget* m_curveWidget = nullptr;
    QLabel* m_phaseLabel = nullptr;
    QSlider* m_phaseSlider = nullptr;
    QLabel* m_sliceLabel = nullptr;
    bool m_shownOnce = false;
    bool m_fitted = false;
    int m_readySlice = -1;
    int m_prefetchingSlice = -1;
    QPointer<QFutureWatcher<void>> m_prefetch;
    std::shared_ptr<std::atomic_bool> m_prefetchStop;
    QFutureWatcher<render::RenderedSlice>* m_picture = nullptr;
    bool m_pictureInFlight = false;
    bool m_pictureAgain = false;
};
