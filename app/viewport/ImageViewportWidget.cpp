#include "viewport/ImageViewportWidget.h"

#include "render/MprVolume.h"
#include "viewport/ImageViewportToolSeam.h"
#include "viewport/MeasurementController.h"
#include "viewport/CornerTexts.h"
#include "viewport/QuickTools.h"
#include "viewport/CurtainOverlay.h"
#include "viewport/FusionOverlay.h"
#include "viewport/Magnifier.h"
#include "viewport/ReconstructionControls.h"
#include "viewport/ReconstructionController.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QStackedLayout>

#include <algorithm>
#include <cmath>

namespace {

const char* const kCornerStyle = "color: #ffd633; font-size: 13px; background: transparent;";
const char* const kFrameIdle = "background: transparent; border: 3px solid transparent;";

} // namespace

// The engine goes before its seam: the tools it owns hold references to the seam.
ImageViewportWidget::~ImageViewportWidget()
{
    measure.reset();
}

ImageViewportWidget::ImageViewportWidget(QWidget* parent)
    : QWidget(parent)
{
    buildWidgets();
    buildMeasurementEngine();
    rebuildQuickToolButtons();
    connect(quicktools::Notifier::instance(), &quicktools::Notifier::changed, this, &ImageViewportWidget::rebuildQuickToolButtons);
    buildOverlayParts();
    clear();
    view->installEventFilter(this);
}

void ImageViewportWidget::buildWidgets()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* container = new QWidget(this);
    auto* stack = new QStackedLayout(container);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(0, 0, 0, 0);

    scene = new QGraphicsScene(this);
    imageItem = new QGraphicsPixmapItem;
    imageItem->setTransformationMode(Qt::SmoothTransformation);
    scene->addItem(imageItem);

    view = new QGraphicsView(scene, container);
    view->setDragMode(QGraphicsView::NoDrag);
    view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setBackgroundBrush(QColor(20, 20, 20));
    view->setFrameShape(QFrame::NoFrame);
    view->setFocusPolicy(Qt::NoFocus);
    view->setAcceptDrops(true);
    view->viewport()->setMouseTracking(true);
    view->viewport()->setAcceptDrops(true);
    view->viewport()->installEventFilter(this);
    stack->addWidget(view);

    placeholderLabel = new QLabel(QStringLiteral("Выберите серию слева, чтобы открыть срезы"), container);
    placeholderLabel->setAlignment(Qt::AlignCenter);
    placeholderLabel->setStyleSheet(QStringLiteral("color: #888; font-size: 14px;"));
    placeholderLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholderLabel->setAcceptDrops(true);
    placeholderLabel->installEventFilter(this);
    stack->addWidget(placeholderLabel);

    frameOverlay = new QWidget(container);
    frameOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    frameOverlay->setAttribute(Qt::WA_StyledBackground);
    frameOverlay->setStyleSheet(QString::fromLatin1(kFrameIdle));
    stack->addWidget(frameOverlay);
    frameOverlay->show();
    frameOverlay->raise();

    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(view);
        label->setTextFormat(Qt::PlainText); // patient names and descriptions come from the files
        label->setStyleSheet(QString::fromLatin1(kCornerStyle));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (i == 1 || i == 3)
            label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        label->hide();
        corners << label;
    }

    selectCheckBox = new QCheckBox(QStringLiteral("Выбрать"), view);
    selectCheckBox->setStyleSheet(QStringLiteral(
        "QCheckBox { color: #7fd8ff; font-size: 12px; background: transparent; }"
        "QCheckBox::indicator { width: 15px; height: 15px; }"
        "QCheckBox::indicator:unchecked { border: 2px solid #7fd8ff; background: transparent; border-radius: 2px; }"
        "QCheckBox::indicator:checked { border: 2px solid #7fd8ff; background: #33aaff; border-radius: 2px; }"));
    selectCheckBox->hide();
    connect(selectCheckBox, &QCheckBox::toggled, this, &ImageViewportWidget::setCurrentSliceSelected);

    sliceScrollBar = new QScrollBar(Qt::Vertical, this);
    sliceScrollBar->setFixedWidth(14);
    sliceScrollBar->setRange(0, 0);
    connect(sliceScrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!sliceScrollGuard)
            showSlice(value);
    });

    layout->addWidget(container, 1);
    layout->addWidget(sliceScrollBar, 0);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
}

void ImageViewportWidget::setScrollRange()
{
    sliceScrollGuard = true;
    sliceScrollBar->setRange(0, std::max(0, shownSliceCount() - 1));
    sliceScrollGuard = false;
}

void ImageViewportWidget::setScrollValue(int value)
{
    // While a plane is shown the bar follows the plane's slice, not a source index.
    if (reconstructionPlane != 0)
        return;
    sliceScrollGuard = true;
    sliceScrollBar->setValue(value);
    sliceScrollGuard = false;
}

void ImageViewportWidget::showLoadedWidgets()
{
    placeholderLabel->hide();
    view->show();
    frameOverlay->raise();
    for (QLabel* label : corners)
        label->show();
    showQuickToolButtons(true);
}

ImageViewportWidget::ViewState ImageViewportWidget::currentViewState() const
{
    ViewState state = shown;
    state.transform = view->transform();
    state.horizontalScroll = view->horizontalScrollBar()->value();
    state.verticalScroll = view->verticalScrollBar()->value();
    return state;
}

void ImageViewportWidget::loadSeries(const QList<db::InstanceRow>& rows, const db::SeriesOverlayInfo& info)
{
    // What is remembered of the series is its source view, not a plane's.
    restoreSourceViewFields();
    if (!overlayInfo.seriesInstanceUid.isEmpty() && !instances.isEmpty()) {
        viewStates.insert(overlayInfo.seriesInstanceUid, currentViewState());
    }
    instances = rows;
    overlayInfo = info;
    shown.sliceIndex = 0;
    measure->setSeries(info.seriesInstanceUid);
    dropAllMeasurements();
    shown.manualWindow = false;
    resetReconstruction();
    clearCurtainOverlay();
    markers->setVertebraLabels({});
    markers->setMsLesionMarkers({});
    markers->setSchemeOverlay({}, {}, {});
    shown.rotationDegrees = 0;
    shown.flipHorizontal = false;
    shown.flipVertical = false;
    if (rows.isEmpty()) {
        clear();
        return;
    }
    showLoadedWidgets();
    setScrollRange();

    const auto saved = info.seriesInstanceUid.isEmpty() ? viewStates.cend() : viewStates.constFind(info.seriesInstanceUid);
    if (saved == viewStates.cend()) {
        showSlice(0);
        if (!imageItem->pixmap().isNull())
            fitImageOnly();
        return;
    }
    const ViewState& state = *saved;
    shown.manualWindow = state.manualWindow;
    shown.windowCentre = state.windowCentre;
    shown.windowWidth = state.windowWidth;
    shown.rotationDegrees = state.rotationDegrees;
    shown.flipHorizontal = state.flipHorizontal;
    shown.flipVertical = state.flipVertical;
    showSlice(std::clamp(state.sliceIndex, 0, int(instances.size()) - 1));
    view->setTransform(state.transform);
    view->horizontalScrollBar()->setValue(state.horizontalScroll);
    view->verticalScrollBar()->setValue(state.verticalScroll);
    shown.userViewChanged = state.userViewChanged;
}

void ImageViewportWidget::appendInstances(const QList<db::InstanceRow>& rows)
{
    QSet<QString> present;
    present.reserve(instances.size());
    for (const db::InstanceRow& r : std::as_const(instances))
        present.insert(r.filePath);
    // Every index into the series is remembered by its image (file and frame), so that the sort
    // below cannot make it point at another image.
    QList<QPair<QString, int>> keysBefore;
    keysBefore.reserve(instances.size());
    for (const db::InstanceRow& r : std::as_const(instances))
        keysBefore.append({r.filePath, r.frameIndex});
    const int countBefore = int(instances.size());
    // A row of a file the archive no longer names, whose image comes again from another file, is
    // the archive's replaced copy: the new row takes its place rather than showing the slice twice.
    QSet<QString> offered;
    offered.reserve(rows.size());
    for (const db::InstanceRow& r : rows)
        offered.insert(r.filePath);
    QHash<qint64, int> staleAt;
    for (int i = 0; i < countBefore; ++i) {
        if (!offered.contains(instances.at(i).filePath))
            staleAt.insert(instances.at(i).instanceNumber, i);
    }
    bool shownReplaced = false;
    bool replaced = false;
    for (const db::InstanceRow& r : rows) {
        if (present.contains(r.filePath))
            continue;
        const auto stale = staleAt.find(r.instanceNumber);
        if (stale != staleAt.end()) {
            instances[*stale] = r;
            shownReplaced = shownReplaced || *stale == shown.sliceIndex;
            replaced = true;
            staleAt.erase(stale);
            continue;
        }
        instances.append(r);
    }
    if (instances.size() == countBefore) {
        if (shownReplaced)
            showSlice(shown.sliceIndex);
        else if (replaced)
            updateOverlay();
        return;
    }
    std::stable_sort(instances.begin(), instances.end(), [](const db::InstanceRow& a, const db::InstanceRow& b) {
        return a.instanceNumber < b.instanceNumber;
    });
    setScrollRange();
    remapAfterSort(keysBefore);
    if (imageItem->pixmap().isNull()) {
        // Nothing on screen yet (an empty panel, or a slice that failed to decode): draw now,
        // the failed slice again rather than hiding its message under the patient's name.
        showLoadedWidgets();
        showSlice(countBefore == 0 ? 0 : shown.sliceIndex);
        fitToView();
        return;
    }
    updateOverlay();
}

void ImageViewportWidget::remapAfterSort(const QList<QPair<QString, int>>& keysBefore)
{
    QHash<QPair<QString, int>, int> newIndex;
    newIndex.reserve(instances.size());
    for (int i = 0; i < instances.size(); ++i)
        newIndex.insert({instances.at(i).filePath, instances.at(i).frameIndex}, i);
    const auto remap = [&](int oldIndex) {
        if (oldIndex < 0 || oldIndex >= keysBefore.size())
            return oldIndex;
        return newIndex.value(keysBefore.at(oldIndex), oldIndex);
    };
    shown.sliceIndex = remap(shown.sliceIndex);
    setScrollValue(shown.sliceIndex);
    const auto saved = viewStates.find(overlayInfo.seriesInstanceUid);
    if (saved != viewStates.end())
        saved->sliceIndex = remap(saved->sliceIndex);
}

void ImageViewportWidget::clear()
{
    instances.clear();
    shown.sliceIndex = 0;
    shown.manualWindow = false;
    imageItem->setPixmap(QPixmap());
    for (QLabel* label : corners)
        label->hide();
    if (leftSideMarker)
        leftSideMarker->hide();
    if (rightSideMarker)
        rightSideMarker->hide();
    selectCheckBox->hide();
    showQuickToolButtons(false);
    dropAllMeasurements();
    placeholderLabel->show();
    view->hide();
    resetReconstruction();
    clearCurtainOverlay();
    markers->setReferenceLines({});
    lens->hide();
    sliceScrollGuard = true;
    sliceScrollBar->setRange(0, 0);
    sliceScrollGuard = false;
}

std::optional<db::InstanceRow> ImageViewportWidget::currentInstance() const
{
    if (shown.sliceIndex < 0 || shown.sliceIndex >= instances.size())
        return std::nullopt;
    return instances.at(shown.sliceIndex);
}

void ImageViewportWidget::showSlice(int index)
{
    if (instances.isEmpty())
        return;
    if (reconstructionPlane != 0) {
        // Whoever asks for a slice (scrolling, synchronisation, cine) means the plane's slice.
        reconstructionSlice = std::clamp(index, 0, std::max(reconstructionAxisSize() - 1, 0));
        updateReconstructionSlice();
        return;
    }
    const int n = int(instances.size());
    const int i = std::clamp(index, 0, n - 1);
    shown.sliceIndex = i;
    measure->forgetPixels();
    setScrollValue(i);
    const db::InstanceRow& row = instances.at(i);
    std::optional<render::WindowLevel> window;
    // A stored or preset width of 0 would divide by zero in the renderer: 1 is the narrowest.
    if (shown.manualWindow)
        window = render::WindowLevel{shown.windowCentre, std::max(shown.windowWidth, 1.0)};
    const render::RenderedSlice slice = render::SliceRenderer::render(row.filePath, row.frameIndex, window);
    if (!slice.ok || slice.image.isNull()) {
        corners[0]->setText(cornertexts::decodeFailure(row.filePath));
        corners[0]->adjustSize();
        imageItem->setPixmap(QPixmap());
        repositionOverlay();
        return;
    }
    const bool sizeChanged = imageItem->pixmap().size() != slice.image.size();
    imageItem->setPixmap(QPixmap::fromImage(applyFusion(applyInvertIfNeeded(slice.image))));
    const QRectF r = imageItem->boundingRect();
    scene->setSceneRect(r.adjusted(-r.width(), -r.height(), r.width(), r.height()));
    shown.windowCentre = slice.windowCenter;
    shown.windowWidth = slice.windowWidth;
    updateOverlay();
    updateLateralityMarkers();
    // A series of mixed sizes: a slice of another size is fitted anew unless the user zoomed.
    if (sizeChanged && !shown.userViewChanged)
        fitToView();
    measure->followSlice(i);
    pathMarkersFollowSlice(i);
    if (curtain->isValid()) {
        rebuildCurtainImage();
        updateCurtainOverlay();
    }
    emit sliceChanged(i, n);
}

void ImageViewportWidget::setSliceByFraction(double fraction)
{
    const int n = shownSliceCount();
    if (n == 0)
        return;
    if (n < 2) {
        showSlice(0);
        return;
    }
    showSlice(int(std::lround((n - 1) * fraction)));
}

void ImageViewportWidget::redrawCurrent()
{
    if (reconstructionPlane != 0)
        updateReconstructionSlice();
    else
        showSlice(shown.sliceIndex);
}

void ImageViewportWidget::applyManualWindow()
{
    shown.manualWindow = true;
    redrawCurrent();
}

void ImageViewportWidget::setWindowPreset(const render::WindowLevel& window)
{
    if (instances.isEmpty())
        return;
    if (curtainApplies()) {
        curtain->setWindow(window.center, window.width);
        rebuildCurtainImage();
        updateCurtainOverlay();
        return;
    }
    shown.windowCentre = window.center;
    shown.windowWidth = window.width;
    applyManualWindow();
}

void ImageViewportWidget::resetWindowToDefault()
{
    if (instances.isEmpty())
        return;
    if (curtainApplies()) {
        curtain->setWindow(shown.windowCentre, shown.windowWidth);
        rebuildCurtainImage();
        updateCurtainOverlay();
        return;
    }
    shown.manualWindow = false;
    redrawCurrent();
}

bool ImageViewportWidget::shownWindow(double& centre, double& width) const
{
    if (instances.isEmpty())
        return false;
    centre = shown.windowCentre;
    width = shown.windowWidth;
    return true;
}

void ImageViewportWidget::setInverted(bool on)
{
    inverted = on;
    if (!instances.isEmpty())
        redrawCurrent();
}

QImage ImageViewportWidget::applyInvertIfNeeded(const QImage& image) const
{
    if (!inverted)
        return image;
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    out.invertPixels(QImage::InvertRgb);
    return out;
}
