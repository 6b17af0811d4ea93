#include "viewport/ReconstructionPresenter.h"

#include "render/MprVolume.h"
#include "services/jobs.h"
#include "viewport/CornerTexts.h"
#include "viewport/LenientDoubleSpinBox.h"
#include "viewport/PanelGeometry.h"
#include "viewport/ReconstructionControls.h"
#include "viewport/ReconstructionController.h"

#include <QCheckBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

ReconstructionPresenter::ReconstructionPresenter(PanelParts& panelParts, Hooks panelHooks, QObject* parent)
    : QObject(parent), parts(panelParts), hooks(std::move(panelHooks))
{
    volumeBuilder = new ReconstructionBuilder(this);
    planeCuts = std::make_unique<jobs::Latest<QImage>>(this);
    connect(volumeBuilder, &ReconstructionBuilder::finished, this, &ReconstructionPresenter::onVolumeBuilt);

    reconControls = new ReconstructionControls(parts.view);
    connect(reconControls, &ReconstructionControls::planeChosen, this, [this](int plane) {
        const int current = isBusy() ? pendingPlane : shownPlane;
        if (plane == current)
            return;
        if (plane == 0) {
            showOriginalSeries();
        } else if (!parts.instances.isEmpty()) {
            showPlane(plane);
        } else {
            syncControls();
        }
    });
    connect(reconControls, &ReconstructionControls::slabModeChosen, this, &ReconstructionPresenter::setSlabMode);
    connect(reconControls, &ReconstructionControls::thicknessChosen, this, &ReconstructionPresenter::setSlabThickness);

    notice = new QLabel(parts.view);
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
}

ReconstructionPresenter::~ReconstructionPresenter() = default;

void ReconstructionPresenter::reset()
{
    // A build for the previous series may still run: its volume is not this series'.
    volumeBuilder->cancel();
    planeCuts->cancel();
    pendingPlane = 0;
    shownPlane = 0;
    planeSlice = 0;
    builtVolume.reset();
    slab = 0;
    slabThicknessMm = 0.0;
    sourceViewBeforePlane.reset();
    notice->hide();
    syncControls();
}

void ReconstructionPresenter::restoreSourceViewFields()
{
    if (shownPlane == 0 || !sourceViewBeforePlane)
        return;
    const PanelViewState& saved = *sourceViewBeforePlane;
    parts.shown.manualWindow = saved.manualWindow;
    parts.shown.windowCentre = saved.windowCentre;
    parts.shown.windowWidth = saved.windowWidth;
    parts.shown.userViewChanged = saved.userViewChanged;
    parts.view->setTransform(saved.transform);
    parts.view->horizontalScrollBar()->setValue(saved.horizontalScroll);
    parts.view->verticalScrollBar()->setValue(saved.verticalScroll);
}

bool ReconstructionPresenter::isBusy() const
{
    return volumeBuilder->isBusy();
}

int ReconstructionPresenter::axisSize() const
{
    return panelgeometry::reconstructionAxisSize(shownPlane, builtVolume.get());
}

void ReconstructionPresenter::showCornerMessage(const QString& text)
{
    parts.cornerMessage(text);
    parts.corners[0]->show();
    syncControls();
    hooks.repositionOverlay();
}

void ReconstructionPresenter::showPlane(int plane)
{
    if (parts.instances.isEmpty() || plane < 1 || plane > 3)
        return;
    if (builtVolume) {
        enterPlane(plane);
        return;
    }
    // The volume is built in the pool; the panel keeps showing the source meanwhile and says so.
    const bool running = isBusy();
    pendingPlane = plane;
    if (!running)
        volumeBuilder->start(parts.instances, parts.overlayInfo.seriesDescription);
    showCornerMessage(QStringLiteral("Реконструкция: построение объёма…"));
}

void ReconstructionPresenter::onVolumeBuilt(std::shared_ptr<const render::MprVolume> volume, const QString& error)
{
    const int plane = pendingPlane;
    pendingPlane = 0;
    if (!volume || !volume->isValid()) {
        showCornerMessage(reconstruction::failureText(error));
        return;
    }
    builtVolume = std::move(volume);
    if (plane == 0) {
        // The user went back to the source slices while the volume was being built.
        hooks.updateOverlay();
        return;
    }
    enterPlane(plane);
}

void ReconstructionPresenter::enterPlane(int plane)
{
    if (shownPlane == 0)
        sourceViewBeforePlane = hooks.sourceView();
    shownPlane = plane;
    planeSlice = reconstruction::middleSlice(*builtVolume, plane);
    // The plane starts with the window the source slice showed.
    parts.shown.manualWindow = true;
    parts.shown.userViewChanged = false;
    syncControls();
    updateSlice();
}

void ReconstructionPresenter::showOriginalSeries()
{
    if (isBusy() && pendingPlane != 0) {
        pendingPlane = 0;
        syncControls();
        hooks.updateOverlay();
        return;
    }
    if (shownPlane == 0)
        return;
    shownPlane = 0;
    planeCuts->cancel();
    const std::optional<PanelViewState> saved = sourceViewBeforePlane;
    sourceViewBeforePlane.reset();
    PanelViewState& shown = parts.shown;
    shown.manualWindow = saved ? saved->manualWindow : false;
    if (saved) {
        shown.windowCentre = saved->windowCentre;
        shown.windowWidth = saved->windowWidth;
    }
    shown.userViewChanged = false;
    syncControls();
    // The picture changes size: the next fit must see the source slice, not the plane's.
    parts.imageItem->setPixmap(QPixmap());
    hooks.showSourceSlice(shown.sliceIndex);
    hooks.fitToView();
    if (saved && saved->userViewChanged) {
        parts.view->setTransform(saved->transform);
        parts.view->horizontalScrollBar()->setValue(saved->horizontalScroll);
        parts.view->verticalScrollBar()->setValue(saved->verticalScroll);
        shown.userViewChanged = true;
    }
}

void ReconstructionPresenter::showSlice(int index)
{
    // Whoever asks for a slice (scrolling, synchronisation, cine) means the plane's slice.
    planeSlice = std::clamp(index, 0, std::max(axisSize() - 1, 0));
    updateSlice();
}

void ReconstructionPresenter::updateSlice()
{
    if (!builtVolume || shownPlane == 0)
        return;
    const render::MprVolume& volume = *builtVolume;
    hooks.leavingSourceSlices();
    PanelViewState& shown = parts.shown;
    if (!shown.manualWindow) {
        shown.windowCentre = (volume.minValue + volume.maxValue) / 2;
        shown.windowWidth = std::max(volume.maxValue - volume.minValue, 1.0);
    }
    const int n = reconstruction::axisSize(&volume, shownPlane);
    planeSlice = std::clamp(planeSlice, 0, std::max(n - 1, 0));
    const int half = reconstruction::halfThickness(volume, shownPlane, slabThicknessMm);
    // The cut runs in a job: a fork-join wait on this thread would hold every window. The job
    // keeps its own share of the volume; only the newest request's picture is put on screen.
    const std::shared_ptr<const render::MprVolume> held = builtVolume;
    const int plane = shownPlane;
    const int slice = planeSlice;
    const double centre = shown.windowCentre;
    const double width = std::max(shown.windowWidth, 1.0);
    const int mode = slab;
    planeCuts->submit(
        [held, plane, slice, centre, width, half, mode] {
            return reconstruction::renderSlice(*held, plane, slice, centre, width, half, mode);
        },
        [this, held](QImage picture) {
            if (held == builtVolume && shownPlane != 0)
                showPicture(picture);
        });
}

void ReconstructionPresenter::showPicture(const QImage& picture)
{
    if (picture.isNull())
        return;
    const int n = reconstruction::axisSize(builtVolume.get(), shownPlane);
    const bool sizeChanged = parts.imageItem->pixmap().size() != picture.size();
    parts.imageItem->setPixmap(QPixmap::fromImage(parts.withInversion(picture)));
    hooks.pictureChanged();
    const QRectF r = parts.imageItem->boundingRect();
    parts.scene->setSceneRect(r.adjusted(-r.width(), -r.height(), r.width(), r.height()));
    parts.setSliceBarRange(std::max(n - 1, 0));
    parts.setSliceBarValue(planeSlice);
    if (!parts.shown.userViewChanged || sizeChanged)
        hooks.fitToView();
    showCaption();
    emit sliceShown();
}

bool ReconstructionPresenter::isCutting() const
{
    return planeCuts->busy();
}

void ReconstructionPresenter::showCaption()
{
    parts.selectCheckBox->hide();
    // Side letters belong to the source slice's orientation.
    if (parts.leftSideMarker)
        parts.leftSideMarker->hide();
    if (parts.rightSideMarker)
        parts.rightSideMarker->hide();
    const int n = reconstruction::axisSize(builtVolume.get(), shownPlane);
    const QString caption = reconstruction::caption(shownPlane, slab, slabThicknessMm, planeSlice, n);
    const qsizetype lineBreak = caption.indexOf(QLatin1Char('\n'));
    const QString planeLine = lineBreak < 0 ? caption : caption.left(lineBreak);
    const QString sliceLine = lineBreak < 0 ? QString() : caption.mid(lineBreak + 1);
    QString values[4] = {caption, QString(), QString(), QString()};
    if (!parts.tagsHidden && !parts.instances.isEmpty()) {
        // Every corner keeps its own text as on a source slice: the plane under the patient, the
        // plane's slice bottom left, the window bottom right. The source slice's thickness and
        // position do not describe the plane and are left out.
        cornertexts::SliceFacts facts;
        facts.index = planeSlice;
        facts.count = n;
        facts.windowCentre = parts.shown.windowCentre;
        facts.windowWidth = parts.shown.windowWidth;
        const cornertexts::Texts texts =
            cornertexts::compose(parts.overlayInfo, parts.instances.at(parts.shown.sliceIndex), facts);
        values[0] = texts.topLeft + QLatin1Char('\n') + planeLine;
        values[1] = texts.topRight;
        values[2] = sliceLine;
        values[3] = texts.bottomRight.section(QLatin1Char('\n'), 0, 0);
    }
    for (int i = 0; i < 4; ++i) {
        QLabel* corner = parts.corners[i];
        corner->setProperty(cornertexts::kWholeTextProperty, values[i]);
        corner->setText(values[i]);
        corner->adjustSize();
        corner->setVisible(!values[i].isEmpty());
    }
    hooks.repositionOverlay();
}

void ReconstructionPresenter::syncControls()
{
    reconControls->sync(isBusy() && pendingPlane != 0 ? pendingPlane : shownPlane, slab, slabThicknessMm);
}

void ReconstructionPresenter::setSlabMode(int index)
{
    const int mode = index >= 1 && index <= 3 ? index : 0;
    if (mode != slab) {
        slab = mode;
        if (shownPlane != 0)
            updateSlice();
    }
    reconControls->setThicknessEnabled(mode != 0);
    if (mode == 0) {
        if (slabThicknessMm != 0.0) {
            slabThicknessMm = 0.0;
            if (shownPlane != 0)
                updateSlice();
        }
        return;
    }
    // Choosing a slab again applies the number the box shows; an empty box starts at 10 mm.
    if (reconControls->thicknessBox()->value() <= 0)
        reconControls->thicknessBox()->setValue(10);
    else
        setSlabThickness(reconControls->thicknessBox()->value());
}

void ReconstructionPresenter::setSlabThickness(double value)
{
    const double v = std::max(value, 0.0);
    if (v == slabThicknessMm)
        return;
    slabThicknessMm = v;
    if (shownPlane != 0)
        updateSlice();
}

std::optional<int> ReconstructionPresenter::sliceThrough(const QVector3D& point) const
{
    return builtVolume ? reconstruction::sliceThrough(*builtVolume, shownPlane, point) : std::nullopt;
}

bool ReconstructionPresenter::refuseToolOnReconstruction()
{
    if (shownPlane == 0)
        return false;
    showNotice(QStringLiteral("Измерения и выбор точек выполняются на исходных срезах.\n"
                              "Вернитесь к исходным срезам (2D), чтобы продолжить."));
    return true;
}

void ReconstructionPresenter::showNotice(const QString& text)
{
    QGraphicsView* view = parts.view;
    notice->setText(text);
    notice->setFixedWidth(std::min(360, std::max(120, view->width() - 40)));
    notice->adjustSize();
    notice->move((view->width() - notice->width()) / 2, view->height() - notice->height() - 40);
    notice->show();
    notice->raise();
    noticeTimer->start();
}

void ReconstructionPresenter::placeControls()
{
    reconControls->place(parts.view->width());
}
