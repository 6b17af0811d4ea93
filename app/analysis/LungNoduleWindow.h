#pragma once
// One solid lung nodule measured on the viewer's series: the user scrolls to it and outlines it
// with the ellipse ROI; the window shows its largest and mean diameters, an ellipsoid volume and
// the Lung-RADS category for a baseline or follow-up study.

#include "calc/MeasurementSheets.h"
#include "db/InstanceRow.h"

#include <QList>
#include <QMainWindow>
#include <QRectF>
#include <QString>

class MprViewportWidget;
class QCheckBox;
class QCloseEvent;
class QLabel;

class LungNoduleWindow : public QMainWindow {
    Q_OBJECT
public:
    // Opens in the lung window whatever window the caller hands over.
    LungNoduleWindow(const QList<db::InstanceRow>& rows, int sliceIndex, const QString& title, QWidget* parent,
                     double windowCenter, double windowWidth);

    // The text shown beside the ROI; also refreshes the summary.
    QString onRoiDrawn(const QRectF& roiRectPixels);
    void refreshImage();
    void updateSummary();

    MprViewportWidget* viewport() const { return m_viewport; }
    QLabel* summaryLabel() const { return m_summaryLabel; }
    QCheckBox* followUpBox() const { return m_followUpBox; }
    QLabel* sliceLabel() const { return m_sliceLabel; }
    int currentSlice() const { return m_currentSlice; }
    double windowCenter() const { return m_windowCenter; }
    double windowWidth() const { return m_windowWidth; }
    const radiocalc::sheets::NoduleMeasure& nodule() const { return m_nodule; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The measured nodule goes with the window: the user is asked first.
    void closeEvent(QCloseEvent* event) override;

private:
    void reserveSummaryHeight();
    void setupUi();
    void showSlice(int slice);

    QList<db::InstanceRow> m_rows;
    int m_currentSlice = 0;
    double m_windowCenter = 0.0;
    double m_windowWidth = 0.0;
    QString m_title;
    MprViewportWidget* m_viewport = nullptr;
    QLabel* m_summaryLabel = nullptr;
    QCheckBox* m_followUpBox = nullptr;
    QLabel* m_sliceLabel = nullptr;
    radiocalc::sheets::NoduleMeasure m_nodule;
    bool m_shownOnce = false;
};
