#pragma once
// The panel's answers to its measurement engine and view drags: mapping, slice, measured row,
// dialogs, window, zoom, pan, slice steps and the magnifier. Private to the panel's sources.

#include "viewport/Calibration.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementView.h"
#include "viewport/OverlayStack.h"
#include "viewport/PanelViewTransform.h"
#include "viewport/ReconstructionPresenter.h"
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
    QPointF imageToView(const QPointF& imagePos) const override { return w.parts.view->viewportTransform().map(imagePos); }
    double viewScale() const override { return w.parts.view->transform().m11(); }
    int currentSlice() const override { return w.parts.shown.sliceIndex; }
    bool hasImages() const override { return !w.parts.instances.isEmpty(); }
    // The row whose pixels and spacing the tools measure on: source slices only for now (null on a
    // plane); a reconstruction plane would answer through the same question.
    const db::InstanceRow* measuringRow() const override { return w.parts.shownRow(); }
    bool refuseSourcePixelTool() override { return w.planes->refuseToolOnReconstruction(); }
    // These open without a nested event loop: they come from inside a pointer gesture.
    void askComment(const QString& title, std::function<void(const QString&)> answer) override
    {
        CommentInputDialog::ask(&w, title, QString(), &w, std::move(answer));
    }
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
    QSize viewportSize() const override { return w.parts.view->viewport()->size(); }
    void dragWindow(int dx, int dy) override
    {
        if (w.overlayStack->curtainWindowDrag(dx, dy))
            return;
        // Right widens, down raises the centre; the width never goes below 1.
        w.parts.shown.windowWidth = std::max(w.parts.shown.windowWidth + 2.0 * dx, 1.0);
        w.parts.shown.windowCentre += 2.0 * dy;
        w.parts.shown.manualWindow = true;
        w.redrawCurrent();
        w.userChangedDisplay();
    }
    void zoomBy(double factor) override
    {
        w.transform->zoomBy(factor);
    }
    void panBy(int dx, int dy) override
    {
        w.parts.view->horizontalScrollBar()->setValue(w.parts.view->horizontalScrollBar()->value() - dx);
        w.parts.view->verticalScrollBar()->setValue(w.parts.view->verticalScrollBar()->value() - dy);
        w.userChangedDisplay();
    }
    void stepSlices(int step) override { w.input->stepBy(step); }
    void requestSeriesMenu(const QPoint& viewPos) override { emit w.seriesMenuRequested(w.parts.view->viewport()->mapToGlobal(viewPos)); }
    void fitToView() override
    {
        w.transform->fit();
        w.userChangedDisplay();
    }
    void startMagnifier(const QPoint& viewPos) override { w.overlayStack->showMagnifier(viewPos); }
    void moveMagnifier(const QPoint& viewPos) override { w.overlayStack->showMagnifier(viewPos); }
    void stopMagnifier() override
    {
        if (w.overlayStack)
            w.overlayStack->stopMagnifier();
    }

private:
    ImageViewportWidget& w;
};

