// The panel's reconstruction planes: entering and leaving a plane, rendering and stepping its
// slices, and the one rule that every slice request goes to whatever the panel shows.
#include "viewport/ImageViewportWidget.h"
#include "viewport/CornerTexts.h"

#include "viewport/MeasurementController.h"

#include "render/MprVolume.h"
#include "render/ImageSlicePlane.h"
#include "viewport/CurtainOverlay.h"
#include "viewport/FusionOverlay.h"
#include "viewport/LenientDoubleSpinBox.h"
#include "viewport/Magnifier.h"
#include "viewport/ReconstructionControls.h"
#include "viewport/ReconstructionController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

void ImageViewportWidget::buildOverlayParts()
{
    volumeBuilder = new ReconstructionBuilder(this);
    connect(volumeBuilder, &ReconstructionBuilder::finished, this, &ImageViewportWidget::onVolumeBuilt);

    reconControls = new ReconstructionControls(view);
    connect(reconControls, &ReconstructionControls::planeChosen, this, [this](int plane) {
        const int current = isReconstructionBusy() ? pendingPlane : reconstructionPlane;
        if (plane == current)
            return;
        if (plane == 0) {
            showOriginalSeries();
        } else if (!instances.isEmpty()) {
            showReconstruction(plane);
        } else {
            syncReconstructionControls();
        }
    });
    connect(reconControls, &ReconstructionControls::slabModeChosen, this, &ImageViewportWidget::onSlabModeChanged);
    connect(reconControls, &ReconstructionControls::thicknessChosen, this,
            &ImageViewportWidget::onSlabThicknessChanged);

    notice = new QLabel(view);
    notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral(
        "color: #ffd633; font-size: 12px; background: rgba(0,0,0,170); border: 1px solid #555; padding: 4px 8px;"));
    notice->hide();
    noticeTimer = new QTimer(this);
    noticeTimer->setSingleShot(true);
    noticeTimer->setInterval(4000);
    connect(noticeTimer, &QTimer::timeout, notice, &QWidget::hide);

    fusion = std::make_unique<FusionOverlay>();
    // The fused slice is built off the GUI thread; the panel draws again once it is ready.
    fusion->setLayerReadyHandler([this] { redrawCurrent(); });
    curtain = std::make_unique<CurtainOverlay>(scene);
    lens = std::make_unique<Magnifier>(view);
    markers = std::make_unique<ViewerMarkers>(scene);
}

void ImageViewportWidget::resetReconstruction()
{
    // A build for the previous series may still run: its volume is not this series'.
    volumeBuilder->cancel();
    pendingPlane = 0;
    reconstructionPlane = 0;
    reconstructionSlice = 0;
    reconstructionVolume.reset();
    slabMode = 0;
    slabThicknessMm = 0.0;
    sourceViewBeforePlane.reset();
    notice->hide();
    syncReconstructionControls();
}

void ImageViewportWidget::restoreSourceViewFields()
{
    if (reconstructionPlane == 0 || !sourceViewBeforePlane)
        return;
    const ViewState& saved = *sourceViewBeforePlane;
    shown.manualWindow = saved.manualWindow;
    shown.windowCentre = saved.windowCentre;
    shown.windowWidth = saved.windowWidth;
    shown.userViewChanged = saved.userViewChanged;
    view->setTransform(saved.transform);
    view->horizontalScrollBar()->setValue(saved.horizontalScroll);
    view->verticalScrollBar()->setValue(saved.verticalScroll);
}

bool ImageViewportWidget::isReconstructionBusy() const
{
    return volumeBuilder->isBusy();
}

void ImageViewportWidget::showReconstruction(int plane)
{
    if (instances.isEmpty() || plane < 1 || plane > 3)
        return;
    if (reconstructionVolume) {
        enterPlane(plane);
        return;
    }
    // The volume is built in the pool; the panel keeps showing the source meanwhile and says so.
    const bool running = isReconstructionBusy();
    pendingPlane = plane;
    if (!running)
        volumeBuilder->start(instances, overlayInfo.seriesDescription);
    corners[0]->setText(QStringLiteral("Реконструкция: построение объёма…"));
    corners[0]->adjustSize();
    corners[0]->show();
    syncReconstructionControls();
    repositionOverlay();
}

void ImageViewportWidget::onVolumeBuilt(std::shared_ptr<const render::MprVolume> volume, const QString& error)
{
    const int plane = pendingPlane;
    pendingPlane = 0;
    if (!volume || !volume->isValid()) {
        corners[0]->setText(reconstruction::failureText(error));
        corners[0]->adjustSize();
        corners[0]->show();
        syncReconstructionControls();
        repositionOverlay();
        return;
    }
    reconstructionVolume = std::move(volume);
    if (plane == 0) {
        // The user went back to the source slices while the volume was being built.
        updateOverlay();
        return;
    }
    enterPlane(plane);
}

void ImageViewportWidget::enterPlane(int plane)
{
    if (reconstructionPlane == 0)
        sourceViewBeforePlane = currentViewState();
    reconstructionPlane = plane;
    reconstructionSlice = reconstruction::middleSlice(*reconstructionVolume, plane);
    // The plane starts with the window the source slice showed.
    shown.manualWindow = true;
    shown.userViewChanged = false;
    syncReconstructionControls();
    updateReconstructionSlice();
}

void ImageViewportWidget::showOriginalSeries()
{
    if (isReconstructionBusy() && pendingPlane != 0) {
        pendingPlane = 0;
        syncReconstructionControls();
        updateOverlay();
        return;
    }
    if (reconstructionPlane == 0)
        return;
    reconstructionPlane = 0;
    const std::optional<ViewState> saved = sourceViewBeforePlane;
    sourceViewBeforePlane.reset();
    shown.manualWindow = saved ? saved->manualWindow : false;
    if (saved) {
        shown.windowCentre = saved->windowCentre;
        shown.windowWidth = saved->windowWidth;
    }
    shown.userViewChanged = false;
    syncReconstructionControls();
    // The picture changes size: the next fit must see the source slice, not the plane's.
    imageItem->setPixmap(QPixmap());
    showSlice(shown.sliceIndex);
    fitToView();
    if (saved && saved->userViewChanged) {
        view->setTransform(saved->transform);
        view->horizontalScrollBar()->setValue(saved->horizontalScroll);
        view->verticalScrollBar()->setValue(saved->verticalScroll);
        shown.userViewChanged = true;
    }
}

void ImageViewportWidget::updateReconstructionSlice()
{
    if (!reconstructionVolume || reconstructionPlane == 0)
        return;
    const render::MprVolume& volume = *reconstructionVolume;
    // Records and path points belong to source slices; none of them lies on a plane.
    measure->followSlice(-1);
    pathMarkersFollowSlice(-1);
    if (!shown.manualWindow) {
        shown.windowCentre = (volume.minValue + volume.maxValue) / 2;
        shown.windowWidth = std::max(volume.maxValue - volume.minValue, 1.0);
    }
    const int n = reconstruction::axisSize(&volume, reconstructionPlane);
    reconstructionSlice = std::clamp(reconstructionSlice, 0, std::max(n - 1, 0));
    const int half = reconstruction::halfThickness(volume, reconstructionPlane, slabThicknessMm);
    const QImage picture = reconstruction::renderSlice(volume, reconstructionPlane, reconstructionSlice, shown.windowCentre,
                                                       std::max(shown.windowWidth, 1.0), half, slabMode);
    if (picture.isNull())
        return;
    const bool sizeChanged = imageItem->pixmap().size() != picture.size();
    imageItem->setPixmap(QPixmap::fromImage(applyInvertIfNeeded(picture)));
    rebuildCurtainImage();
    updateCurtainOverlay();
    const QRectF r = imageItem->boundingRect();
    scene->setSceneRect(r.adjusted(-r.width(), -r.height(), r.width(), r.height()));
    sliceScrollGuard = true;
    sliceScrollBar->setRange(0, std::max(n - 1, 0));
    sliceScrollBar->setValue(reconstructionSlice);
    sliceScrollGuard = false;
    if (!shown.userViewChanged || sizeChanged)
        fitToView();
    showPlaneCaption();
    emit reconstructionSliceChanged();
}

void ImageViewportWidget::showPlaneCaption()
{
    selectCheckBox->hide();
    // Side letters belong to the source slice's orientation.
    if (leftSideMarker)
        leftSideMarker->hide();
    if (rightSideMarker)
        rightSideMarker->hide();
    const int n = reconstruction::axisSize(reconstructionVolume.get(), reconstructionPlane);
    const QString caption = reconstruction::caption(reconstructionPlane, slabMode, slabThicknessMm, reconstructionSlice, n);
    const qsizetype lineBreak = caption.indexOf(QLatin1Char('\n'));
    const QString planeLine = lineBreak < 0 ? caption : caption.left(lineBreak);
    const QString sliceLine = lineBreak < 0 ? QString() : caption.mid(lineBreak + 1);
    QString values[4] = {caption, QString(), QString(), QString()};
    if (tagsDisplayMode != TagsHidden && !instances.isEmpty()) {
        // Every corner keeps its own text as on a source slice: the plane under the patient, the
        // plane's slice bottom left, the window bottom right. The source slice's thickness and
        // position do not describe the plane and are left out.
        cornertexts::SliceFacts facts;
        facts.index = reconstructionSlice;
        facts.count = n;
        facts.windowCentre = shown.windowCentre;
        facts.windowWidth = shown.windowWidth;
        const cornertexts::Texts texts = cornertexts::compose(overlayInfo, instances.at(shown.sliceIndex), facts);
        values[0] = texts.topLeft + QLatin1Char('\n') + planeLine;
        values[1] = texts.topRight;
        values[2] = sliceLine;
        values[3] = texts.bottomRight.section(QLatin1Char('\n'), 0, 0);
    }
    for (int i = 0; i < 4; ++i) {
        corners[i]->setProperty(cornertexts::kWholeTextProperty, values[i]);
        corners[i]->setText(values[i]);
        corners[i]->adjustSize();
        corners[i]->setVisible(!values[i].isEmpty());
    }
    repositionOverlay();
}

void ImageViewportWidget::syncReconstructionControls()
{
    reconControls->sync(isReconstructionBusy() && pendingPlane != 0 ? pendingPlane : reconstructionPlane, slabMode,
                        slabThicknessMm);
}

void ImageViewportWidget::onSlabModeChanged(int index)
{
    const int mode = index >= 1 && index <= 3 ? index : 0;
    if (mode != slabMode) {
        slabMode = mode;
        if (reconstructionPlane != 0)
            updateReconstructionSlice();
    }
    reconControls->setThicknessEnabled(mode != 0);
    if (mode == 0) {
        if (slabThicknessMm != 0.0) {
            slabThicknessMm = 0.0;
            if (reconstructionPlane != 0)
                updateReconstructionSlice();
        }
        return;
    }
    // Choosing a slab again applies the number the box shows; an empty box starts at 10 mm.
    if (reconControls->thicknessBox()->value() <= 0)
        reconControls->thicknessBox()->setValue(10);
    else
        onSlabThicknessChanged(reconControls->thicknessBox()->value());
}

void ImageViewportWidget::onSlabThicknessChanged(double value)
{
    const double v = std::max(value, 0.0);
    if (v == slabThicknessMm)
        return;
    slabThicknessMm = v;
    if (reconstructionPlane != 0)
        updateReconstructionSlice();
}

int ImageViewportWidget::currentSliceIndex() const
{
    return reconstructionPlane != 0 ? reconstructionSlice : shown.sliceIndex;
}

int ImageViewportWidget::shownSliceCount() const
{
    return reconstructionPlane != 0 ? reconstructionAxisSize() : int(instances.size());
}

void ImageViewportWidget::stepShownSlice(int delta)
{
    if (!instances.isEmpty())
        showSlice(currentSliceIndex() + delta);
}

bool ImageViewportWidget::showSliceThrough(const QVector3D& point)
{
    if (instances.isEmpty())
        return false;
    if (reconstructionPlane != 0) {
        const auto k = reconstructionVolume
            ? reconstruction::sliceThrough(*reconstructionVolume, reconstructionPlane, point)
            : std::nullopt;
        if (!k)
            return false;
        showSlice(*k);
        return true;
    }
    int best = -1;
    double bestDistance = 0.0;
    double tolerance = 0.0;
    for (int i = 0; i < instances.size(); ++i) {
        const db::InstanceRow& row = instances.at(i);
        const ImageSlicePlane plane = slicePlaneFromInstance(row, 1, 1);
        if (!row.hasSpatialInfo || !plane.valid)
            continue;
        const double d = std::abs(double(QVector3D::dotProduct(plane.normal, point - plane.origin)));
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
            tolerance = std::max(row.sliceThickness, 1.0);
        }
    }
    if (best < 0 || bestDistance > tolerance)
        return false;
    showSlice(best);
    return true;
}

std::optional<ImageSlicePlane> ImageViewportWidget::shownSlicePlane() const
{
    const int w = imageWidth();
    const int h = imageHeight();
    if (instances.isEmpty() || w <= 0 || h <= 0)
        return std::nullopt;
    if (reconstructionPlane == 0) {
        const ImageSlicePlane plane = slicePlaneFromInstance(instances.at(shown.sliceIndex), w, h);
        return plane.valid ? std::optional<ImageSlicePlane>(plane) : std::nullopt;
    }
    // A plane's picture is the volume resampled to physical aspect: its axes come from the same
    // mapping the panel uses for every pixel.
    const auto o = imagePixelToPhysical(QPointF(0, 0));
    const auto x = imagePixelToPhysical(QPointF(1, 0));
    const auto y = imagePixelToPhysical(QPointF(0, 1));
    if (!o || !x || !y)
        return std::nullopt;
    ImageSlicePlane plane;
    plane.origin = *o;
    plane.rowDirection = (*x - *o).normalized();
    plane.columnDirection = (*y - *o).normalized();
    plane.normal = QVector3D::crossProduct(plane.rowDirection, plane.columnDirection).normalized();
    plane.spacingX = (*x - *o).length();
    plane.spacingY = (*y - *o).length();
    plane.width = w;
    plane.height = h;
    plane.valid = plane.spacingX > 0 && plane.spacingY > 0 && !plane.normal.isNull();
    return plane.valid ? std::optional<ImageSlicePlane>(plane) : std::nullopt;
}

bool ImageViewportWidget::refuseToolOnReconstruction()
{
    if (reconstructionPlane == 0)
        return false;
    showNotice(QStringLiteral("Измерения и выбор точек выполняются на исходных срезах.\n"
                              "Вернитесь к исходным срезам (2D), чтобы продолжить."));
    return true;
}

void ImageViewportWidget::showNotice(const QString& text)
{
    notice->setText(text);
    notice->setFixedWidth(std::min(360, std::max(120, view->width() - 40)));
    notice->adjustSize();
    notice->move((view->width() - notice->width()) / 2, view->height() - notice->height() - 40);
    notice->show();
    notice->raise();
    noticeTimer->start();
}

void ImageViewportWidget::placeReconstructionControls()
{
    reconControls->place(view->width());
}
