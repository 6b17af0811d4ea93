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

    MprViewportWidget* viewport() const { return viewport_; }
    QLabel* summaryLabel() const { return summaryLabel_; }
    QCheckBox* followUpBox() const { return followUpBox_; }
    QLabel* sliceLabel() const { return sliceLabel_; }
    int currentSlice() const { return currentSlice_; }
    double windowCenter() const { return windowCenter_; }
    double windowWidth() const { return windowWidth_; }
    const sheets::NoduleMeasure& nodule() const { return nodule_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The measured nodule goes with the window: the user is asked first.
    void closeEvent(QCloseEvent* event) override;

private:
    void reserveSummaryHeight();
    void setupUi();
    void showSlice(int slice);

    QList<db::InstanceRow> rows_;
    int currentSlice_ = 0;
    double windowCenter_ = 0.0;
    double windowWidth_ = 0.0;
    QString title_;
    MprViewportWidget* viewport_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    QCheckBox* followUpBox_ = nullptr;
    QLabel* sliceLabel_ = nullptr;
    sheets::NoduleMeasure nodule_;
    bool shownOnce_ = false;
};
