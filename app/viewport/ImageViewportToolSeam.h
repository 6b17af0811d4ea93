#pragma once
// The panel's answers to its measurement engine and view drags: mapping, slice, measured row,
// dialogs, window, zoom, pan, slice steps and the magnifier. Private to the panel's sources.

#include "viewport/Calibration.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementView.h"
#include "viewport/ViewDragTool.h"
#include "widgets/CommentInputDialog.h"

#include <QGraphicsView>
#include <QInputDialog>
#include <QMessageBox>
#include <QScrollBar>

#include <algorithm>

class ImageViewportWidget::ToolSeam : public MeasurementView, public ViewNavigator {
public:
    explicit ToolSeam(ImageViewportWidget& panel) : w(panel) {}

    // MeasurementView
    QPointF imageToView(const QPointF& imagePos) const override { return w.view->viewportTransform().map(imagePos); }
    double viewScale() const override { return w.view->transform().m11(); }
    int currentSlice() const override { return w.shown.sliceIndex; }
    bool hasImages() const override { return !w.instances.isEmpty(); }
    const db::InstanceRow* measuringRow() const override { return w.measuringRow(); }
    bool refuseSourcePixelTool() override { return w.refuseToolOnReconstruction(); }
    std::optional<QString> askComment(const QString& title) override
    {
        return CommentInputDialog::getComment(&w, title, QString());
    }
    // Both open without a nested event loop: they come from inside a pointer gesture.
    void askCalibrationSize(double initialMm, std::function<void(double)> answer) override
    {
        auto* dialog = new QInputDialog(&w);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(QStringLiteral("Калибровка линейки"));
        dialog->setLabelText(
            QStringLiteral("Реальный размер отмеченного объекта, мм\n(например, калибровочный шар 25 мм, монета 10 ₽ — 22 мм):"));
        dialog->setInputMode(QInputDialog::DoubleInput);
        dialog->setDoubleStep(1);
        dialog->setDoubleRange(calibration::kMinSizeMm, calibration::kMaxSizeMm);
        dialog->setDoubleDecimals(2);
        dialog->setDoubleValue(initialMm);
        QObject::connect(dialog, &QInputDialog::doubleValueSelected, dialog, [answer](double size) { answer(size); });
        dialog->open();
    }
    void warnCalibrationLineTooShort() override
    {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Калибровка"),
                                    QStringLiteral("Линия слишком короткая — проведите её от края до края объекта известного размера."),
                                    QMessageBox::Ok, &w);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }

    // ViewNavigator
    QSize viewportSize() const override { return w.view->viewport()->size(); }
    void dragWindow(int dx, int dy) override
    {
        if (w.curtainWindowDrag(dx, dy))
            return;
        // Right widens, down raises the centre; the width never goes below 1.
        w.shown.windowWidth = std::max(w.shown.windowWidth + 2.0 * dx, 1.0);
        w.shown.windowCentre += 2.0 * dy;
        w.applyManualWindow();
    }
    void zoomBy(double factor) override
    {
        w.view->scale(factor, factor);
        w.shown.userViewChanged = true;
        w.updateScrollBarVisibility();
    }
    void panBy(int dx, int dy) override
    {
        w.view->horizontalScrollBar()->setValue(w.view->horizontalScrollBar()->value() - dx);
        w.view->verticalScrollBar()->setValue(w.view->verticalScrollBar()->value() - dy);
    }
    void stepSlices(int step) override { w.stepBy(step); }
    void requestSeriesMenu(const QPoint& viewPos) override { emit w.seriesMenuRequested(w.view->viewport()->mapToGlobal(viewPos)); }
    void fitToView() override { w.fitToView(); }
    void startMagnifier(const QPoint& viewPos) override { w.startMagnifier(viewPos); }
    void moveMagnifier(const QPoint& viewPos) override { w.updateMagnifier(viewPos); }
    void stopMagnifier() override
    {
        if (w.lens)
            w.stopMagnifier();
    }

private:
    ImageViewportWidget& w;
};

