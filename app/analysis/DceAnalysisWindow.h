#pragma once
// Time-intensity curves of a DCE series: one slice of one phase on screen, elliptic ROIs drawn on
// it, each ROI's mean over all phases plotted with its enhancement type. GUI thread only.

#include "analysis/DceCurveCalculator.h"

#include <QColor>
#include <QList>
#include <QMainWindow>
#include <QMap>

class MprViewportWidget;
class QLabel;
class QSlider;
class TimeIntensityCurveWidget;

class DceAnalysisWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Roi {
        QColor color;
        render::DceRoiEllipse ellipse;
        render::DceCurve curve;
        int sliceIndex = 0;
    };

    // The colours of successive ROIs, in order.
    static const QList<QColor> roiPalette;

    DceAnalysisWindow(const render::DceSeries& series, const QString& title, QWidget* parent, double windowCenter,
                      double windowWidth);

    QString onRoiDrawn(int sliceIndex, const QRectF& rect, int measurementIndex);
    void clearAllRois();
    void exportSnapshot();

    // Read-outs for tests.
    MprViewportWidget* viewport() const { return m_viewport; }
    TimeIntensityCurveWidget* curveWidget() const { return m_curveWidget; }
    QLabel* phaseLabel() const { return m_phaseLabel; }
    QSlider* phaseSlider() const { return m_phaseSlider; }
    const QList<Roi>& rois() const { return m_rois; }
    int currentSlice() const { return m_sliceIndex; }

public slots:
    void onMeasurementRemoved(int measurementIndex);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupUi();
    void armNextRoiColor();
    void refreshImage();
    void updatePhaseLabel();
    void refreshCurveWidget();

    render::DceSeries m_series;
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
    bool m_shownOnce = false;
};
