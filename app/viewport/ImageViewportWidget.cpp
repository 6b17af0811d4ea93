#include "viewport/ImageViewportWidget.h"

#include "viewport/CornerTexts.h"
#include "viewport/CurtainOverlay.h"
#include "viewport/ImageViewportToolSeam.h"
#include "viewport/LabelClearance.h"
#include "viewport/Magnifier.h"
#include "viewport/MeasurementTools.h"
#include "viewport/PanelCaptions.h"
#include "viewport/PetSuvReadout.h"
#include "viewport/PickTool.h"
#include "viewport/QuickToolButtons.h"
#include "viewport/QuickTools.h"
#include "viewport/ReconstructionControls.h"
#include "viewport/ReconstructionPresenter.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSettings>
#include <QStackedLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

const char* const kCornerStyle = "color: #ffd633; font-size: 13px; background: transparent;";
const char* const kFrameIdle = "background: transparent; border: 3px solid transparent;";

// The source view as it stands (slice, zoom and pan, window, rotation and flips).
PanelViewState sourceViewOf(const PanelParts& parts)
{
    PanelViewState state = parts.shown;
    state.transform = parts.view->transform();
    state.horizontalScroll = parts.view->horizontalScrollBar()->value();
    state.verticalScroll = parts.view->verticalScrollBar()->value();
    return state;
}

// Every index into the series follows its image (file and frame) through the sort.
// Returns the index each index before the sort has now.
std::function<int(int)> remapAfterSort(PanelParts& parts, const QList<QPair<QString, int>>& keysBefore, bool planeShown,
                                       QHash<QString, PanelViewState>& viewStates)
{
    QHash<QPair<QString, int>, int> newIndex;
    newIndex.reserve(parts.instances.size());
    for (int i = 0; i < parts.instances.size(); ++i)
        newIndex.insert({parts.instances.at(i).filePath, parts.instances.at(i).frameIndex}, i);
    const auto remap = [keysBefore, newIndex](int oldIndex) {
        if (oldIndex < 0 || oldIndex >= keysBefore.size())
            return oldIndex;
        return newIndex.value(keysBefore.at(oldIndex), oldIndex);
    };
    parts.shown.sliceIndex = remap(parts.shown.sliceIndex);
    // While a plane is shown the bar follows the plane's slice, not a source index.
    if (!planeShown)
        parts.setSliceBarValue(parts.shown.sliceIndex);
    const auto saved = viewStates.find(parts.overlayInfo.seriesInstanceUid);
    if (saved != viewStates.end())
        saved->sliceIndex = remap(saved->sliceIndex);
    return remap;
}

} // namespace

// The engine goes before its seam: the tools it owns hold references to the seam.
ImageViewportWidget::~ImageViewportWidget()
{
    // Its filter reads the panel's parts, which go before the child widgets it watches.
    delete petSuv;
    petSuv = nullptr;
    measure.reset();
}

ImageViewportWidget::ImageViewportWidget(QWidget* parent)
    : QWidget(parent)
{
    buildWidgets();
    buildCollaborators();
    clear();
    parts.view->installEventFilter(this);
}

void ImageViewportWidget::buildCollaborators()
{
    selection = std::make_unique<PrintSelection>(parts);
    connect(parts.selectCheckBox, &QCheckBox::toggled, this,
            [this](bool on) { selection->setCurrentSliceSelected(on); });

    seam = std::make_unique<ToolSeam>(*this);
    measure = std::make_unique<MeasurementController>(parts.scene, seam.get());
    stateLayer = std::make_unique<StateGraphicsLayer>(parts.scene);
    picks = new PickingController(parts, this);
    connect(picks, &PickingController::cornerTextsStale, this, [this] { captions->update(); });

    transform = std::make_unique<PanelViewTransform>(parts, [this] { return planes->plane() != 0; });
    transform->setUserChangeHook([this] { userChangedDisplay(); });
    transform->setTurnHook([this] { captions->updateSideLetters(font()); });
    // The view's own hand drag pans through the scroll bars.
    for (QScrollBar* bar : {parts.view->horizontalScrollBar(), parts.view->verticalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (measure->mode() == MeasurePan && QGuiApplication::mouseButtons() != Qt::NoButton)
                userChangedDisplay();
        });
    }
    PanelCaptions::Hooks captionHooks;
    captionHooks.planeShown = [this] { return planes->plane() != 0; };
    captionHooks.showPlaneCaption = [this] { planes->showCaption(); };
    captionHooks.placeControls = [this] {
        planes->placeControls();
        return QPoint(planes->controls()->right(), planes->controls()->bottom());
    };
    captionHooks.selected = [this](const QString& path) { return selection->contains(path); };
    captionHooks.calibrationFactor = [this] { return measure->calibration().factor(); };
    captionHooks.quickToolsArea = [this] { return quickTools ? quickTools->area() : QRect(); };
    captionHooks.suvText = [this] { return petSuv ? petSuv->cornerText() : QString(); };
    captions = std::make_unique<PanelCaptions>(parts, std::move(captionHooks));
    petSuv = new PetSuvReadout(parts, [this] { captions->update(); }, this);
    measure->regionStatistics().suvText = [this](const render::PixelMask& mask) { return petSuv->regionText(mask); };

    quickTools = new QuickToolButtons(parts.view, [this] { return measure->mode(); }, this);
    connect(quickTools, &QuickToolButtons::chosen, this, [this](MeasurementMode mode) {
        emit activated();
        emit quickToolRequested(mode);
    });
    quickTools->rebuild(!parts.instances.isEmpty());
    connect(quicktools::Notifier::instance(), &quicktools::Notifier::changed, this,
            [this] { quickTools->rebuild(!parts.instances.isEmpty()); });

    ReconstructionPresenter::Hooks planeHooks;
    planeHooks.showSourceSlice = [this](int index) { showSlice(index); };
    planeHooks.fitToView = [this] { transform->fit(); };
    planeHooks.updateOverlay = [this] { captions->update(); };
    planeHooks.repositionOverlay = [this] { captions->reposition(); };
    planeHooks.sourceView = [this] { return sourceViewOf(parts); };
    planeHooks.leavingSourceSlices = [this] {
        // Records and path points belong to source slices; none of them lies on a plane.
        measure->followSlice(-1);
        picks->followSlice(-1);
    };
    planeHooks.pictureChanged = [this] {
        overlayStack->refreshCurtain();
        segmentationPart->refresh();
    };
    planes = new ReconstructionPresenter(parts, std::move(planeHooks), this);
    connect(planes, &ReconstructionPresenter::sliceShown, this, &ImageViewportWidget::reconstructionSliceChanged);

    OverlayStack::Hooks overlayHooks;
    overlayHooks.redraw = [this] { redrawCurrent(); };
    overlayHooks.planeShown = [this] { return planes->plane() != 0; };
    overlayHooks.controlsBottom = [this] { return planes->controls()->bottom(); };
    overlayStack = std::make_unique<OverlayStack>(parts, std::move(overlayHooks));

    // On equal distance the earlier tool wins: view drags and picks that own the press in their
    // mode, then an open polygon, then grips, labels and outlines, then the mode's drawing.
    PickActions pickActions =
        picks->actions(*measure, *seam, [this](const QPointF& p) { return overlayStack->lesionMarkerAt(p); });
    measure->addTool(std::make_unique<ViewDragTool>(*seam));
    measure->addTool(std::make_unique<PickTool>(std::move(pickActions)));
    measure->addTool(std::make_unique<PolygonTool>(*measure));
    editing = static_cast<EditTool*>(measure->addTool(std::make_unique<EditTool>(*measure)));
    measure->addTool(std::make_unique<DragDrawTool>(*measure));
    connect(measure.get(), &MeasurementController::lesionLineDrawn, this, &ImageViewportWidget::msLesionDrawn);
    connect(measure.get(), &MeasurementController::calibrationChanged, this, [this] { captions->update(); });

    PanelPointerInput::Hooks inputHooks;
    inputHooks.pressed = [this] {
        emit activated();
        setFocus(Qt::MouseFocusReason);
    };
    inputHooks.stepSeries = [this](int step) { emit seriesStepRequested(step); };
    inputHooks.stepShown = [this](int step) { stepShownSlice(step); };
    input = std::make_unique<PanelPointerInput>(parts, *measure, *overlayStack, *transform, std::move(inputHooks));
    segmentationPart = std::make_unique<SegmentationOverlayItem>(parts.imageItem, [this] { return segmentationShown(); });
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

    parts.scene = new QGraphicsScene(this);
    parts.imageItem = new QGraphicsPixmapItem;
    parts.imageItem->setTransformationMode(Qt::SmoothTransformation);
    parts.scene->addItem(parts.imageItem);

    parts.view = new QGraphicsView(parts.scene, container);
    parts.view->setDragMode(QGraphicsView::NoDrag);
    parts.view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    parts.view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    parts.view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    parts.view->setBackgroundBrush(QColor(20, 20, 20));
    parts.view->setFrameShape(QFrame::NoFrame);
    parts.view->setFocusPolicy(Qt::NoFocus);
    parts.view->setAcceptDrops(true);
    parts.view->viewport()->setMouseTracking(true);
    parts.view->viewport()->setAcceptDrops(true);
    parts.view->viewport()->installEventFilter(this);
    stack->addWidget(parts.view);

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
        auto* label = new QLabel(parts.view);
        label->setTextFormat(Qt::PlainText); // patient names and descriptions come from the files
        label->setStyleSheet(QString::fromLatin1(kCornerStyle));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (i == 1 || i == 3)
            label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        label->hide();
        parts.corners << label;
    }

    parts.selectCheckBox = new QCheckBox(QStringLiteral("Выбрать"), parts.view);
    parts.selectCheckBox->setStyleSheet(QStringLiteral(
        "QCheckBox { color: #7fd8ff; font-size: 12px; background: transparent; }"
        "QCheckBox::indicator { width: 15px; height: 15px; }"
        "QCheckBox::indicator:unchecked { border: 2px solid #7fd8ff; background: transparent; border-radius: 2px; }"
        "QCheckBox::indicator:checked { border: 2px solid #7fd8ff; background: #33aaff; border-radius: 2px; }"));
    parts.selectCheckBox->hide();

    parts.sliceScrollBar = new QScrollBar(Qt::Vertical, this);
    parts.sliceScrollBar->setFixedWidth(14);
    parts.sliceScrollBar->setRange(0, 0);
    connect(parts.sliceScrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!parts.sliceBarQuiet())
            showSlice(value);
    });

    layout->addWidget(container, 1);
    layout->addWidget(parts.sliceScrollBar, 0);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
}

void ImageViewportWidget::showLoadedWidgets()
{
    placeholderLabel->hide();
    parts.view->show();
    frameOverlay->raise();
    for (QLabel* label : parts.corners)
        label->show();
    quickTools->setVisible(true);
    captions->reposition(); // the right corners keep clear of the buttons
}

void ImageViewportWidget::loadSeries(const QList<db::InstanceRow>& rows, const db::SeriesOverlayInfo& info)
{
    emit seriesAboutToChange(parts.instances.isEmpty() ? QString() : parts.overlayInfo.seriesInstanceUid);
    clearShutter();
    {
        const QScopedValueRollback<bool> quiet(quietDisplay, true);
        loadRows(rows, info);
    }
    if (!parts.instances.isEmpty())
        emit seriesLoaded(parts.overlayInfo.seriesInstanceUid);
}

void ImageViewportWidget::loadRows(const QList<db::InstanceRow>& rows, const db::SeriesOverlayInfo& info)
{
    // What is remembered of the series is its source view, not a plane's.
    planes->restoreSourceViewFields();
    if (!parts.overlayInfo.seriesInstanceUid.isEmpty() && !parts.instances.isEmpty()) {
        viewStates.insert(parts.overlayInfo.seriesInstanceUid, sourceViewOf(parts));
    }
    parts.instances = rows;
    parts.overlayInfo = info;
    parts.shown.sliceIndex = 0;
    measure->calibration().setSeries(info.seriesInstanceUid);
    measure->dropAll();
    parts.shown.manualWindow = false;
    planes->reset();
    overlayStack->clearCurtain();
    ViewerMarkers* marks = overlayStack->markers();
    marks->setVertebraLabels({});
    marks->setMsLesionMarkers({});
    marks->setSchemeOverlay({}, {}, {});
    parts.shown.rotationDegrees = 0;
    parts.shown.flipHorizontal = false;
    if (rows.isEmpty()) {
        clear();
        return;
    }
    showLoadedWidgets();
    parts.setSliceBarRange(std::max(0, shownSliceCount() - 1));

    const auto saved = info.seriesInstanceUid.isEmpty() ? viewStates.cend() : viewStates.constFind(info.seriesInstanceUid);
    if (saved == viewStates.cend()) {
        showSlice(0);
        if (!parts.imageItem->pixmap().isNull())
            transform->fitImageOnly();
        return;
    }
    const ViewState& state = *saved;
    parts.shown.manualWindow = state.manualWindow;
    parts.shown.windowCentre = state.windowCentre;
    parts.shown.windowWidth = state.windowWidth;
    parts.shown.rotationDegrees = state.rotationDegrees;
    parts.shown.flipHorizontal = state.flipHorizontal;
    showSlice(std::clamp(state.sliceIndex, 0, int(parts.instances.size()) - 1));
    parts.view->setTransform(state.transform);
    parts.view->horizontalScrollBar()->setValue(state.horizontalScroll);
    parts.view->verticalScrollBar()->setValue(state.verticalScroll);
    parts.shown.userViewChanged = state.userViewChanged;
}

void ImageViewportWidget::appendInstances(const QList<db::InstanceRow>& rows)
{
    QSet<QString> present;
    present.reserve(parts.instances.size());
    for (const db::InstanceRow& r : std::as_const(parts.instances))
        present.insert(r.filePath);
    // Every index into the series is remembered by its image (file and frame), so that the sort
    // below cannot make it point at another image.
    QList<QPair<QString, int>> keysBefore;
    keysBefore.reserve(parts.instances.size());
    for (const db::InstanceRow& r : std::as_const(parts.instances))
        keysBefore.append({r.filePath, r.frameIndex});
    const int countBefore = int(parts.instances.size());
    // A row of a file the archive no longer names, whose image comes again from another file, is
    // the archive's replaced copy: the new row takes its place rather than showing the slice twice.
    QSet<QString> offered;
    offered.reserve(rows.size());
    for (const db::InstanceRow& r : rows)
        offered.insert(r.filePath);
    QHash<qint64, int> staleAt;
    for (int i = 0; i < countBefore; ++i) {
        if (!offered.contains(parts.instances.at(i).filePath))
            staleAt.insert(parts.instances.at(i).instanceNumber, i);
    }
    bool shownReplaced = false;
    bool replaced = false;
    for (const db::InstanceRow& r : rows) {
        if (present.contains(r.filePath))
            continue;
        const auto stale = staleAt.find(r.instanceNumber);
        if (stale != staleAt.end()) {
            parts.instances[*stale] = r;
            shownReplaced = shownReplaced || *stale == parts.shown.sliceIndex;
            replaced = true;
            staleAt.erase(stale);
            continue;
        }
        parts.instances.append(r);
    }
    if (parts.instances.size() == countBefore) {
        if (shownReplaced)
            showSlice(parts.shown.sliceIndex);
        else if (replaced)
            captions->update();
        return;
    }
    std::stable_sort(parts.instances.begin(), parts.instances.end(), [](const db::InstanceRow& a, const db::InstanceRow& b) {
        return a.instanceNumber < b.instanceNumber;
    });
    parts.setSliceBarRange(std::max(0, shownSliceCount() - 1));
    const std::function<int(int)> remap = remapAfterSort(parts, keysBefore, planes->plane() != 0, viewStates);
    // Measurements stay on the images they were drawn on.
    measure->remapSlices(remap);
    if (planes->plane() == 0)
        measure->followSlice(parts.shown.sliceIndex);
    if (parts.imageItem->pixmap().isNull()) {
        // Nothing on screen yet (an empty panel, or a slice that failed to decode): draw now,
        // the failed slice again rather than hiding its message under the patient's name.
        showLoadedWidgets();
        showSlice(countBefore == 0 ? 0 : parts.shown.sliceIndex);
        transform->fit();
        return;
    }
    captions->update();
}

void ImageViewportWidget::clear()
{
    if (!quietDisplay)
        emit seriesAboutToChange(parts.instances.isEmpty() ? QString() : parts.overlayInfo.seriesInstanceUid);
    clearShutter();
    parts.instances.clear();
    parts.shown.sliceIndex = 0;
    parts.shown.manualWindow = false;
    parts.imageItem->setPixmap(QPixmap());
    segmentationPart->hide();
    for (QLabel* label : parts.corners)
        label->hide();
    if (parts.leftSideMarker)
        parts.leftSideMarker->hide();
    if (parts.rightSideMarker)
        parts.rightSideMarker->hide();
    parts.selectCheckBox->hide();
    quickTools->setVisible(false);
    measure->dropAll();
    placeholderLabel->show();
    parts.view->hide();
    planes->reset();
    overlayStack->clearCurtain();
    overlayStack->markers()->setReferenceLines({});
    overlayStack->stopMagnifier();
    parts.setSliceBarRange(0);
}

std::optional<db::InstanceRow> ImageViewportWidget::currentInstance() const
{
    if (parts.shown.sliceIndex < 0 || parts.shown.sliceIndex >= parts.instances.size())
        return std::nullopt;
    return parts.instances.at(parts.shown.sliceIndex);
}

void ImageViewportWidget::showSlice(int index)
{
    if (parts.instances.isEmpty())
        return;
    if (planes->plane() != 0) {
        stateLayer->followSlice(-1); // the state's annotations are on the series' images only
        planes->showSlice(index);
        return;
    }
    const int n = int(parts.instances.size());
    const int i = std::clamp(index, 0, n - 1);
    parts.shown.sliceIndex = i;
    stateLayer->followSlice(i);
    measure->forgetPixels();
    parts.setSliceBarValue(i);
    const db::InstanceRow& row = parts.instances.at(i);
    std::optional<render::WindowLevel> window;
    // A stored or preset width of 0 would divide by zero in the renderer: 1 is the narrowest.
    if (parts.shown.manualWindow)
        window = render::WindowLevel{parts.shown.windowCentre, std::max(parts.shown.windowWidth, 1.0)};
    const render::RenderedSlice slice = render::SliceRenderer::render(row.filePath, row.frameIndex, window);
    if (!slice.ok || slice.image.isNull()) {
        parts.cornerMessage(cornertexts::decodeFailure(row.filePath, slice.decodeError));
        parts.imageItem->setPixmap(QPixmap());
        segmentationPart->hide();
        captions->reposition();
        return;
    }
    const bool sizeChanged = parts.imageItem->pixmap().size() != slice.image.size();
    parts.imageItem->setPixmap(QPixmap::fromImage(overlayStack->applyFusion(parts.withInversion(slice.image))));
    const QRectF r = parts.imageItem->boundingRect();
    parts.scene->setSceneRect(r.adjusted(-r.width(), -r.height(), r.width(), r.height()));
    segmentationPart->refresh();
    parts.shown.windowCentre = slice.windowCenter;
    parts.shown.windowWidth = slice.windowWidth;
    captions->update();
    captions->updateSideLetters(font());
    // A series of mixed sizes: a slice of another size is fitted anew unless the user zoomed.
    if (sizeChanged && !parts.shown.userViewChanged)
        transform->fit();
    measure->followSlice(i);
    picks->followSlice(i);
    if (overlayStack->curtain()->isValid())
        overlayStack->refreshCurtain();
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
    if (planes->plane() != 0)
        planes->updateSlice();
    else
        showSlice(parts.shown.sliceIndex);
}

void ImageViewportWidget::setWindowPreset(const render::WindowLevel& window)
{
    if (parts.instances.isEmpty())
        return;
    if (overlayStack->curtainApplies()) {
        overlayStack->setCurtainWindow(window.center, window.width);
        return;
    }
    parts.shown.windowCentre = window.center;
    parts.shown.windowWidth = window.width;
    parts.shown.manualWindow = true;
    redrawCurrent();
    userChangedDisplay();
}

void ImageViewportWidget::resetWindowToDefault()
{
    if (parts.instances.isEmpty())
        return;
    if (overlayStack->curtainApplies()) {
        overlayStack->setCurtainWindow(parts.shown.windowCentre, parts.shown.windowWidth);
        return;
    }
    parts.shown.manualWindow = false;
    redrawCurrent();
    userChangedDisplay();
}

bool ImageViewportWidget::shownWindow(double& centre, double& width) const
{
    if (parts.instances.isEmpty())
        return false;
    centre = parts.shown.windowCentre;
    width = parts.shown.windowWidth;
    return true;
}

void ImageViewportWidget::setInverted(bool on)
{
    const bool changed = parts.inverted != on;
    parts.inverted = on;
    if (!parts.instances.isEmpty()) {
        redrawCurrent();
        if (changed)
            userChangedDisplay();
    }
}

void ImageViewportWidget::setOutlineDrawingFirst(bool on)
{
    if (outlineDrawingFirst == on)
        return;
    outlineDrawingFirst = on;
    editing->setLabelsGrab(!on);
    editing->setInteriorsGrab(!on);
    if (!on)
        return;
    // Queued: the engine lays a finished record's label out after it says the records changed.
    connect(measure.get(), &MeasurementController::recordsChanged, this, &ImageViewportWidget::keepOutlineLabelsClear,
            Qt::QueuedConnection);
    connect(this, &ImageViewportWidget::sliceChanged, this, &ImageViewportWidget::keepOutlineLabelsClear,
            Qt::QueuedConnection);
    keepOutlineLabelsClear();
}

void ImageViewportWidget::keepOutlineLabelsClear()
{
    if (!outlineDrawingFirst || layingLabels || parts.instances.isEmpty())
        return;
    const QScopedValueRollback<bool> busy(layingLabels, true); // a moved label says the records changed
    QList<QRectF> marked; // regions found inside the outlines
    const QTransform toView = parts.view->viewportTransform();
    for (const QGraphicsItem* item : overlayStack->markers()->contourItems())
        if (item->isVisible())
            marked.append(toView.mapRect(item->sceneBoundingRect()));
    const auto outline = [](MeasurementMode mode) {
        return mode == MeasureEllipseArea || mode == MeasurePolygon || mode == MeasureSmoothContour
               || mode == MeasureRoiEllipse || mode == MeasureFreehandRoi;
    };
    labelclearance::keepClear(*measure, *parts.view, currentSliceIndex(), outline, marked);
}

void ImageViewportWidget::keepLabelsInside()
{
    const int slice = currentSliceIndex();
    for (const PanelMeasurement& m : measure->records())
        if (m.label && m.sliceIndex == slice && m.label->isVisible())
            labelclearance::keepInside(*m.label, *parts.view);
}
