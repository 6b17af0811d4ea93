#include "viewer/ViewerWindow.h"
#include "widgets/windowsize.h"

#include "db/Database.h"
#include "dicom/PatientName.h"
#include "media/MediaObjectWindow.h"
#include "viewer/AnatomicalMarking.h"
#include "viewer/HangingProtocolApply.h"
#include "viewer/LaunchActions.h"
#include "viewer/PanelGrid.h"
#include "viewer/PanelSync.h"
#include "viewer/SliceAlignActions.h"
#include "viewer/WindowSync.h"
#include "viewer/ReadingActions.h"
#include "viewer/ReadingSession.h"
#include "viewer/SegmentationDisplay.h"
#include "viewer/SegmentationLoad.h"
#include "viewer/StudyComparison.h"
#include "viewer/ViewerLaunchBridge.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewer/ViewerPresetMenu.h"
#include "viewer/SeriesListTexts.h"
#include "viewer/SrDocumentDialog.h"
#include "viewer/ViewerSeriesList.h"
#include "viewer/ViewerToolbar.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementMode.h"
#include "widgets/SeriesListWidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <utility>

ViewerWindow::ViewerWindow(db::Database* database, const QString& studyUid, const QString& seriesUid, QWidget* parent,
                           bool portable)
    : ViewerWindow(database, studyUid, seriesUid, ViewerServices(), parent, portable)
{
}

ViewerWindow::ViewerWindow(db::Database* database, const QString& studyUid, const QString& seriesUid,
                           ViewerServices services, QWidget* parent, bool portable)
    : QMainWindow(parent)
    , portable(portable)
    , functions(std::make_unique<WindowFunctions>())
    , browser(services.browser)
{
    shared.database = database;
    shared.studyUid = studyUid;
    launchBridge = std::make_unique<LaunchBridge>(this);
    // The study's MS-lesion list, hidden until the first line; before the panels and the toolbar,
    // which offer its tool only when it exists.
    MsLesionsTracker* lesions = services.factories.msLesions ? services.factories.msLesions(studyUid, this) : nullptr;
    AnatomicalMarking::Hooks hooks;
    hooks.overview = [this] {
        if (QAction* overview = toolAction(MeasurePan))
            overview->trigger();
    };
    hooks.modeOnAllPanels = [this](int mode) { setMeasurementModeOnAllPanels(mode); };
    marks = new AnatomicalMarking(this, &shared, statusBar(), lesions, std::move(hooks));
    connect(marks, &AnatomicalMarking::slicesMoved, this, &ViewerWindow::updateReferenceLines);
    // Before the panels, which connect to it as they are built; the portable toolbar offers no
    // launched windows.
    // Before the toolbar, whose menu offers its entries; before the launchers take the services.
    if (!portable) {
        // A companion on a further screen is laid out by this window's protocol, not its own.
        ViewerServices companionServices = services;
        companionServices.hangingProtocols.reset();
        hanging = new HangingProtocolApply(this, database, studyUid, services.hangingProtocols,
                                           std::move(services.priorStudies));
        hanging->setCompanionFactory([database, studyUid, companionServices] {
            return new ViewerWindow(database, studyUid, QString(), companionServices);
        });
    }
    if (!portable)
        launchers = new ViewerLaunchers(launchBridge.get(), std::move(services), this);
    // Before the panels, which it follows as they are built. Shared with the study's other
    // windows (a protocol's companion): one reading, one report per save.
    if (!portable && database)
        reading = ReadingSession::acquire(database, studyUid);
    // Before the panels, which draw its layer.
    segmentation = new SegmentationDisplay(this, &shared);
    setAttribute(Qt::WA_DeleteOnClose);
    windowsize::resizeWithinScreen(this, 1400, 900);
    presetMenu = new ViewerPresetMenu(this, [this] { return activePanel(); });
    setupUi();
    toolbarBuilder = new ViewerToolbar(this, launchers, portable);
    toolbarParts = toolbarBuilder->build();
    if (toolbarParts.backToList)
        connect(toolbarParts.backToList, &QAction::triggered, this, [this] {
            if (browser)
                browser->bringToFrontReplacingViewer(this);
        });
    // Entries that open windows, builds, comparison and printing: wired, and enabled when their
    // window can be created.
    if (launchers)
        launchers->wire(toolbarParts.dce, toolbarParts.subtraction);
    if (reading) {
        readingActions = new ReadingActions(this, reading, toolbarParts.bar);
        // A save adds series to the study: the list shows them.
        for (auto signal : {&ReadingSession::saved, &ReadingSession::segmentationSaved})
            connect(reading, signal, this, [this](const QString& error) {
                if (error.isEmpty())
                    series->refreshSeriesList();
            });
        // Rejected images are hidden as soon as their notes are read, and shown again on request.
        connect(reading, &ReadingSession::keyImagesChanged, this, [this] {
            applyKeyImageFilter();
            refilterPanels();
        });
        connect(readingActions->keyImagesOnlyAction(), &QAction::toggled, this, [this] {
            applyKeyImageFilter();
            const QString uid = shared.seriesUidOf(shared.activeIndex);
            if (!uid.isEmpty())
                loadSeriesByUid(uid);
        });
        connect(readingActions->showRejectedAction(), &QAction::toggled, this, [this] {
            applyKeyImageFilter();
            refilterPanels();
        });
        connect(series, &ViewerSeriesList::refreshed, this, &ViewerWindow::applyKeyImageFilter);
        reading->start();
    }
    readStudyHeader();
    series->rebuildGroupedSeriesList();
    startOpening(seriesUid);
}

void ViewerWindow::startOpening(const QString& seriesUid)
{
    // Reading the series and drawing its first slice come after the window's first paint, or a
    // turn later when it is not shown, so that opening a window never holds the GUI thread for the
    // whole set-up at once. A window shown but never painted (minimised) opens soon anyway. The
    // check waits two turns: a caller that shows the window on the next turn, to keep building it
    // and painting it apart, still gets the paint first.
    openSeriesUid = seriesUid;
    openPending = true;
    panelContainer->installEventFilter(this);
    openTimer = new QTimer(this);
    openTimer->setSingleShot(true);
    connect(openTimer, &QTimer::timeout, this, [this] {
        if (isVisible() && !openAfterPaint) {
            openAfterPaint = true;
            openTimer->start(200);
            return;
        }
        completePendingOpen();
    });
    QTimer::singleShot(0, openTimer, [this] {
        if (openPending && !openTimer->isActive())
            openTimer->start(0);
    });
    // The panels the grid hides are built after that (see completePendingOpen), one at a time
    // with the thread free in between for whatever else the window has to do.
    panelBuilder = new QTimer(this);
    panelBuilder->setInterval(10);
    connect(panelBuilder, &QTimer::timeout, this, [this] {
        if (!shared.panels.buildNext())
            panelBuilder->stop();
    });
}

void ViewerWindow::completePendingOpen()
{
    if (!openPending)
        return;
    openPending = false;
    // Not in the same turn as the first series: the hidden panels wait until it is shown.
    panelBuilder->start();
    SeriesListWidget* list = series->widget();
    QListWidgetItem* chosen = list->itemOfSeries(openSeriesUid);
    // Asked to open a report or a note: the window opens on the study's images, and says why.
    QString notShown;
    if (const QString kind = SeriesListWidget::textOf(chosen, SeriesListWidget::ObjectKindRole); !kind.isEmpty()) {
        // A segmentation goes over the images the window opens on.
        if (segload::isSegmentationKind(kind))
            openSegmentationUid = openSeriesUid;
        else
            notShown = serieslist::noImagesText(SeriesListWidget::textOf(chosen, SeriesListWidget::DescriptionRole), kind);
        chosen = nullptr;
    }
    // The study's protocol lays out the panels, unless the window was asked for a report, a note or
    // a segmentation, which goes on as before.
    const bool laidOut = notShown.isEmpty() && openSegmentationUid.isEmpty() && hanging && hanging->applyOnOpen(openSeriesUid);
    if (!chosen && !laidOut)
        chosen = list->firstSeriesItem();
    // Asked for an object, or while the study is still arriving (a retrieve whose first files were
    // key objects or reports), the window opens on images only and waits for them. A study of
    // documents alone opens its first one.
    if (chosen && (!notShown.isEmpty() || !handedRows.isEmpty())
        && !SeriesListWidget::textOf(chosen, SeriesListWidget::ObjectKindRole).isEmpty())
        chosen = nullptr;
    if (laidOut)
        chosen = nullptr;
    if (chosen) {
        list->setCurrentItem(chosen);
        loadSeriesByUid(SeriesListWidget::seriesUidOf(chosen));
    }
    if (!notShown.isEmpty())
        statusBar()->showMessage(notShown, 8000);
    else if (hanging && !laidOut && !hanging->openProblem().isEmpty())
        statusBar()->showMessage(hanging->openProblem(), 15000);
    if (!openSegmentationUid.isEmpty())
        loadSeriesByUid(std::exchange(openSegmentationUid, QString()));
    // A protocol's panels fill over the next turns: nothing to wait for here.
    awaitingImages = !laidOut
                     && (!viewerpanels::validIndex(shared.activeIndex)
                         || shared.panelSlots[size_t(shared.activeIndex)].seriesUid.isEmpty());
    // Series that came while the window was opening may fit a protocol the open could not choose.
    if (hanging && !laidOut && notShown.isEmpty() && !handedRows.isEmpty())
        hanging->studyGrew();
    // Later rows reach the panels through appends; kept lists would only go stale.
    handedRows.clear();
}

QList<ImageViewportWidget*> ViewerWindow::builtPanels() const
{
    QList<ImageViewportWidget*> out;
    for (int i = 0; i < shared.panels.size(); ++i)
        if (ImageViewportWidget* p = shared.panels.built(i))
            out.append(p);
    return out;
}

QList<db::InstanceRow> ViewerWindow::rowsInMemory(const QString& seriesUid) const
{
    for (const PanelSlot& slot : shared.panelSlots)
        if (slot.seriesUid == seriesUid && !slot.instances.isEmpty())
            return slot.instances;
    return handedRows.value(seriesUid);
}

ViewerWindow::~ViewerWindow()
{
    if (reading)
        reading->release(builtPanels());
    // The panels die after this object's members: nothing they say on the way may reach here, nor
    // the launchers or the marks, whose state goes with the members.
    for (int i = 0; i < shared.panels.size(); ++i) {
        if (ImageViewportWidget* p = shared.panels.built(i)) {
            p->disconnect(this);
            p->disconnect(marks);
            if (launchers)
                p->disconnect(launchers);
        }
    }
}

void ViewerWindow::setupUi()
{
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    series = new ViewerSeriesList(&shared, splitter, [this](const QString& uid) {
        QList<db::InstanceRow> rows = rowsInMemory(uid);
        if (rows.isEmpty() && shared.database)
            rows = shared.database->instancesForSeries(uid);
        return rows.isEmpty() ? QString() : rows.at(rows.size() / 2).filePath;
    });
    connect(series->widget(), &QListWidget::itemClicked, this, &ViewerWindow::onSeriesThumbnailActivated);
    connect(series, &ViewerSeriesList::refreshed, this, [this] {
        if (!awaitingImages || openPending)
            return;
        for (const PanelSlot& slot : shared.panelSlots)
            if (!slot.seriesUid.isEmpty()) {
                awaitingImages = false; // the user chose something meanwhile
                return;
            }
        QListWidgetItem* first = series->widget()->firstSeriesItem();
        if (!first || !SeriesListWidget::textOf(first, SeriesListWidget::ObjectKindRole).isEmpty())
            return;
        awaitingImages = false;
        statusBar()->clearMessage(); // what it said of the objects no longer applies
        if (hanging && hanging->layOutArrivedImages())
            return; // the study's protocol lays the images out
        series->widget()->setCurrentItem(first);
        loadSeriesByUid(SeriesListWidget::seriesUidOf(first));
    });

    panelContainer = new QWidget(splitter);
    auto* layout = new QVBoxLayout(panelContainer);
    layout->setContentsMargins(0, 0, 0, 0);
    windows = new WindowSync(&shared, this); // before the panels, which it follows as they are built
    shared.panels.setFactory([this](int i) { return buildPanel(i); });
    grid = new PanelGrid(panelContainer, &shared.panels, this);
    connect(grid, &PanelGrid::attachRequested, this, &ViewerWindow::toggleDetachViewport);
    sync = std::make_unique<PanelSync>(&shared, grid, statusBar());
    alignActions = new SliceAlignActions(this, sync.get());
    setGridLayout(1, 1);
    setActiveViewport(0);

    splitter->addWidget(series->widget());
    splitter->addWidget(panelContainer);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({160, 2000});
    setCentralWidget(splitter);
}

ImageViewportWidget* ViewerWindow::buildPanel(int i)
{
    auto* p = new ImageViewportWidget(panelContainer);
    // Out of the grid until the grid takes it.
    p->hide();
    p->setActive(i == shared.activeIndex);
    connectPanel(i, p);
    return p;
}

void ViewerWindow::connectPanel(int i, ImageViewportWidget* p)
{
    if (reading) {
        reading->attachPanel(p);
        // The panels are built before the entries are: the check looks for them when it runs.
        connect(p, &ImageViewportWidget::sliceChanged, this, [this] {
            if (readingActions)
                readingActions->refreshKeyImageCheck();
        });
    }
    // Drops from other programs, or of series that are not in this window's list, are refused
    // before the panel reacts at all.
    p->pointerInput()->setSeriesDropFilter([this](const QString& uid) { return series->knowsSeries(uid); });
    connect(p, &ImageViewportWidget::activated, this, [this, i] { setActiveViewport(i); });
    windows->attach(i, p);
    connect(p, &ImageViewportWidget::sliceChanged, this,
            [this, i](int index, int total) { onViewportSliceChanged(i, index, total); });
    connect(p, &ImageViewportWidget::seriesDropped, this, [this, i](const QString& uid) {
        setActiveViewport(i);
        loadSeriesByUid(uid);
    });
    connect(p, &ImageViewportWidget::seriesMenuRequested, this,
            [this, i](const QPoint& pos) { onSeriesMenuRequested(i, pos); });
    connect(p, &ImageViewportWidget::seriesStepRequested, this,
            [this, i](int direction) { stepToAdjacentSeries(i, direction); });

    panelcalls::PanelHandlers handlers;
    handlers.cursor3DClicked = [this, i](QPointF pos) { sync->onCursor3DClicked(i, pos); };
    handlers.cursor3DReleased = [this] { sync->onCursor3DReleased(); };
    // A reconstruction plane that moves changes where it cuts the other panels.
    handlers.reconstructionSliceChanged = [this] { updateReferenceLines(); };
    handlers.quickToolRequested = [this](int mode) {
        if (QAction* action = toolAction(mode))
            action->trigger();
        else
            setMeasurementModeOnAllPanels(mode);
    };
    handlers.msLesionMarkerClicked = [this](int id) { marks->onMsLesionMarkerClicked(id); };
    panelcalls::connectPanelSignals(p, this, handlers);

    // Anatomical marking: clicks of the marking tools, with the panel they came from.
    connect(p->picking(), &PickingController::vertebraLabelClicked, marks,
            [this, i](const QPointF& pos) { marks->onVertebraLabelClicked(i, pos); });
    connect(p->picking(), &PickingController::schemePointClicked, marks,
            [this, i](const QPointF& pos) { marks->onSchemePointClicked(i, pos); });
    connect(p, &ImageViewportWidget::msLesionDrawn, marks,
            [this, i](const QPointF& a, const QPointF& b) { marks->onMsLesionDrawn(i, a, b); });
    p->segmentationOverlay()->setLayer(segmentation->layer());
    // Windows the panel's paths and seeds lead to.
    if (launchers)
        launchers->connectPanel(p);
}

ImageViewportWidget* ViewerWindow::activePanel() const
{
    return shared.panels.value(shared.activeIndex);
}

void ViewerWindow::setMeasurementModeOnAllPanels(int mode)
{
    for (ImageViewportWidget* p : shared.panels)
        panelcalls::setMeasurementMode(p, mode);
}

SeriesListWidget* ViewerWindow::seriesListWidget() const
{
    return series->widget();
}

bool ViewerWindow::thumbnailsPending() const
{
    return series->thumbnailsPending();
}

MsLesionsTracker* ViewerWindow::msLesions() const
{
    return marks->msLesions();
}

void ViewerWindow::loadSeriesByUid(const QString& uid)
{
    // The construction's series comes first, as if it had been loaded before this call.
    completePendingOpen();
    // A header row (empty UID) is not a series: the active panel keeps what it shows.
    const QListWidgetItem* item = series->widget()->itemOfSeries(uid);
    if (!item)
        return;
    using L = SeriesListWidget;
    // Reports, notes, presentation states and documents are listed, never drawn as slices.
    if (const QString kind = L::textOf(item, L::ObjectKindRole); !kind.isEmpty()) {
        QList<db::InstanceRow> objects = handedRows.value(uid);
        if (objects.isEmpty() && shared.database)
            objects = shared.database->instancesForSeries(uid);
        // Segmentations are drawn over the panels' images; the panels keep what they show.
        if (segload::isSegmentationKind(kind)) {
            segmentation->open(uid, kind, L::textOf(item, L::DescriptionRole), objects);
            return;
        }
        // Documents and waveforms open in a reader of their own.
        if (MediaObjectWindow::openForSeries(this, objects.isEmpty() ? QString() : objects.first().filePath,
                                             L::textOf(item, L::DescriptionRole)))
            return;
        // Reports and key image notes open as a readable tree in a window of their own.
        if (!SrDocumentDialog::openForSeries(this, kind, objects, L::textOf(item, L::DescriptionRole)))
            statusBar()->showMessage(serieslist::noImagesText(L::textOf(item, L::DescriptionRole), kind), 8000);
        return;
    }
    db::SeriesOverlayInfo overlay = shared.studyHeaders.value(L::textOf(item, L::StudyUidRole), shared.studyHeader);
    overlay.seriesDescription = L::textOf(item, L::DescriptionRole);
    overlay.seriesNumber = L::textOf(item, L::SeriesNumberRole);
    overlay.modality = L::textOf(item, L::ModalityRole);
    overlay.laterality = L::textOf(item, L::LateralityRole);
    overlay.bodyPartExamined = L::textOf(item, L::BodyPartRole);
    overlay.seriesInstanceUid = uid;
    QList<db::InstanceRow> rows = handedRows.value(uid);
    if (rows.isEmpty() && shared.database)
        rows = shared.database->instancesForSeries(uid);
    if (!rows.isEmpty() && MediaObjectWindow::openIfVideo(this, rows.first().filePath, rows.last().filePath,
                                                          overlay.seriesDescription))
        return; // an image class whose pixels are a video stream plays in the player
    if (readingActions)
        rows = reading->shownRows(rows, keyImagesOnly(), readingActions->showRejectedAction()->isChecked());
    if (ImageViewportWidget* p = activePanel()) {
        // A load shows the series' first (or remembered) slice: that is no scroll for the others.
        const QScopedValueRollback<bool> quiet(sync->quietGuard(), true);
        p->loadSeries(rows, overlay);
    }
    if (viewerpanels::validIndex(shared.activeIndex))
        shared.panelSlots[size_t(shared.activeIndex)].holdSeries(rows, overlay.seriesDescription, uid,
                                                                   L::textOf(item, L::StudyUidRole));
    updateReferenceLines();
    activeSeriesChanged();
}

void ViewerWindow::compareWithStudy(const QString& uid)
{
    const studycomparison::ComparedSeries compared = studycomparison::firstSeries(shared.database, uid);
    if (!compared.error.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Сравнение"), compared.error);
        return;
    }
    shared.studyHeaders.insert(uid, compared.header);
    series->rebuildGroupedSeriesList();

    std::array<bool, viewerpanels::kCount> holds{};
    for (int i = 0; i < viewerpanels::kCount; ++i)
        holds[size_t(i)] = !shared.panels[i]->loadedInstances().isEmpty();
    const studycomparison::Placement place = studycomparison::place(grid->rows(), grid->columns(), holds);
    if (place.rows != grid->rows() || place.columns != grid->columns())
        setGridLayout(place.rows, place.columns);

    {
        const QScopedValueRollback<bool> quiet(sync->quietGuard(), true); // a load is no scroll for the others
        shared.panels[place.panel]->loadSeries(compared.rows, compared.overlay);
    }
    shared.panelSlots[size_t(place.panel)].holdSeries(compared.rows, compared.series.seriesDescription,
                                                      compared.series.seriesInstanceUid, uid);
    setActiveViewport(place.panel);
    updateReferenceLines();
    fitLoadedPanelsLater({place.panel});
}

void ViewerWindow::addStudyToList(const QString& studyUid, const db::SeriesOverlayInfo& header)
{
    if (studyUid.isEmpty() || shared.studyHeaders.contains(studyUid))
        return;
    shared.studyHeaders.insert(studyUid, header);
    series->rebuildGroupedSeriesList();
}

void ViewerWindow::clearPanel(int index)
{
    if (!viewerpanels::validIndex(index) || shared.panelSlots[size_t(index)].seriesUid.isEmpty())
        return;
    shared.panels[index]->clear();
    shared.panelSlots[size_t(index)] = PanelSlot();
    updateReferenceLines();
}

void ViewerWindow::appendInstancesIfSeriesVisible(const QString& seriesUid, const QList<db::InstanceRow>& rows)
{
    if (seriesUid.isEmpty())
        return;
    // Reports, states and key objects among the files are drawn as they come.
    if (reading)
        reading->filesArrived(seriesUid);
    if (openPending) {
        // Kept for the open still to come: loading now would put the load in the same turn as the
        // window's construction.
        handedRows.insert(seriesUid, rows);
        series->scheduleRefresh();
        return;
    }
    for (int i = 0; i < viewerpanels::kCount; ++i) {
        PanelSlot& slot = shared.panelSlots[size_t(i)];
        if (slot.seriesUid != seriesUid)
            continue;
        shared.panels[i]->appendInstances(rows);
        slot.instances = rows;
    }
    series->scheduleRefresh();
    // New series may fit the protocol's empty panels, or another protocol altogether.
    if (hanging)
        hanging->studyGrew();
}

void ViewerWindow::fitLoadedPanelsLater(const QList<int>& indexes)
{
    QPointer<ViewerWindow> self(this);
    QTimer::singleShot(0, this, [self, indexes] {
        if (!self)
            return;
        for (int i : indexes) {
            ImageViewportWidget* p = self->shared.panels.built(i);
            if (p && !p->loadedInstances().isEmpty())
                p->viewTransform()->fit();
        }
    });
}

void ViewerWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (firstShowDone)
        return;
    firstShowDone = true;
    QList<int> all(viewerpanels::kCount);
    std::iota(all.begin(), all.end(), 0);
    fitLoadedPanelsLater(all);
}

void ViewerWindow::setGridLayout(int rows, int cols)
{
    const QList<int> cells = grid->setLayout(rows, cols);
    if (!cells.contains(shared.activeIndex))
        setActiveViewport(0);
    updateReferenceLines();
    fitLoadedPanelsLater(cells);
}

void ViewerWindow::onGridLayoutChosen(int rows, int cols)
{
    setGridLayout(rows, cols);
}

void ViewerWindow::setActiveViewport(int index)
{
    // The construction's series belongs in panel 0, whichever panel becomes active now.
    completePendingOpen();
    shared.activeIndex = index;
    for (int i = 0; i < shared.panels.size(); ++i)
        if (ImageViewportWidget* p = shared.panels.built(i))
            p->setActive(i == index);
    updateReferenceLines();
    activeSeriesChanged();
}

bool ViewerWindow::keyImagesOnly() const
{
    return readingActions && readingActions->keyImagesOnlyAction()->isChecked();
}

void ViewerWindow::applyKeyImageFilter()
{
    if (!readingActions)
        return;
    SeriesListWidget* list = series->widget();
    const bool on = keyImagesOnly();
    const bool rejectedShown = readingActions->showRejectedAction()->isChecked();
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const QString uid = SeriesListWidget::seriesUidOf(item);
        if (!uid.isEmpty())
            item->setHidden((on && !reading->seriesHasKeyImages(uid)) || (!rejectedShown && reading->seriesRejected(uid)));
    }
}

void ViewerWindow::refilterPanels()
{
    if (!readingActions || !reading->anyRejected())
        return;
    const bool rejectedShown = readingActions->showRejectedAction()->isChecked();
    const auto rejected = [this](const db::InstanceRow& row) { return reading->rowRejected(row); };
    for (int i = 0; i < shared.panels.size(); ++i) {
        ImageViewportWidget* p = shared.panels.built(i);
        const QString uid = p ? p->seriesOverlayInfo().seriesInstanceUid : QString();
        const QList<db::InstanceRow> now = p ? p->loadedInstances() : QList<db::InstanceRow>();
        // Only what the rejection filter changes: the key image filter has its own entry.
        if (uid.isEmpty() || (!rejectedShown && std::none_of(now.cbegin(), now.cend(), rejected)))
            continue;
        QList<db::InstanceRow> rows = handedRows.value(uid);
        if (rows.isEmpty() && shared.database)
            rows = shared.database->instancesForSeries(uid);
        rows = reading->shownRows(rows, keyImagesOnly(), rejectedShown);
        const bool same = rows.size() == now.size()
            && std::equal(rows.cbegin(), rows.cend(), now.cbegin(), [](const db::InstanceRow& a, const db::InstanceRow& b) {
                   return a.filePath == b.filePath && a.frameIndex == b.frameIndex;
               });
        if (same)
            continue;
        const db::SeriesOverlayInfo info = p->seriesOverlayInfo();
        p->loadSeries(rows, info);
        PanelSlot& slot = shared.panelSlots[size_t(i)];
        slot.holdSeries(rows, info.seriesDescription, uid, slot.studyUid);
    }
}

void ViewerWindow::activeSeriesChanged()
{
    if (readingActions)
        readingActions->refreshKeyImageCheck();
    series->updateActiveSeriesHighlight();
    if (launchers) {
        launchers->updateDceState();
        launchers->updateSubtractionState();
    }
}

void ViewerWindow::updateReferenceLines()
{
    marks->updateAnatomicalMarkers();
    const QString status = sync->updateReferenceLines();
    alignActions->refresh();
    if (marks->liverSchemePromptDue())
        marks->showLiverSchemeHint(); // scrolling to the next reference level keeps the prompt in view
    else if (status.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(status);
}

void ViewerWindow::setReferenceLinesEnabled(bool on)
{
    sync->setReferenceLinesEnabled(on);
    updateReferenceLines();
}

void ViewerWindow::setSyncSlices(bool on)
{
    sync->setSyncSlices(on);
}

void ViewerWindow::setWindowGroups(const QList<QList<int>>& groups)
{
    windows->setGroups(groups);
}

void ViewerWindow::onViewportSliceChanged(int sourceViewportIndex, int index, int total)
{
    // The reader's own scroll (not a panel moved by the sync, nor a load) leads the set's other
    // windows too.
    const bool leads = sync->syncSlices() && !sync->quietGuard();
    if (sync->onViewportSliceChanged(sourceViewportIndex, index, total))
        updateReferenceLines();
    if (leads)
        emit panelScrolled(sourceViewportIndex, index, total);
}

void ViewerWindow::followPanelOfSet(const ImageViewportWidget* source, const QString& sourceStudyUid, int index,
                                    int total)
{
    if (sync->followPanelOfSet(source, sourceStudyUid, index, total))
        updateReferenceLines();
}

void ViewerWindow::onSeriesThumbnailActivated(QListWidgetItem* item)
{
    if (item)
        loadSeriesByUid(SeriesListWidget::seriesUidOf(item));
}

void ViewerWindow::stepToAdjacentSeries(int viewportIndex, int direction)
{
    if (!viewerpanels::validIndex(viewportIndex))
        return;
    const QString target = series->adjacentSeries(shared.seriesUidOf(viewportIndex), direction);
    if (target.isEmpty())
        return;
    setActiveViewport(viewportIndex);
    loadSeriesByUid(target);
}

void ViewerWindow::toggleDetachViewport(int viewportIndex)
{
    if (!viewerpanels::validIndex(viewportIndex))
        return;
    if (grid->isDetached(viewportIndex))
        grid->attach(viewportIndex);
    else
        grid->detach(viewportIndex);
    fitLoadedPanelsLater({viewportIndex});
}

void ViewerWindow::onSeriesMenuRequested(int viewportIndex, const QPoint& globalPos)
{
    if (!viewerpanels::validIndex(viewportIndex))
        return;
    // Opened from the panel's pointer gesture: a popup, not a nested event loop.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    ImageViewportWidget* p = shared.panels[viewportIndex];
    if (!p->loadedInstances().isEmpty() && panelcalls::showsReconstruction(p)) {
        const QPointer<ImageViewportWidget> target(p);
        menu->addAction(QStringLiteral("↩ Исходные срезы"), this, [target] {
            if (target)
                panelcalls::showOriginalSeries(target);
        });
        menu->addSeparator();
    }
    const QString shown = shared.seriesUidOf(viewportIndex);
    using L = SeriesListWidget;
    const SeriesListWidget* list = series->widget();
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        const QString uid = L::seriesUidOf(item);
        if (uid.isEmpty())
            continue;
        const QString text = QStringLiteral("%1№%2 · %3 · %4")
                                 .arg(!shown.isEmpty() && uid == shown ? QStringLiteral("✓ ") : QString(),
                                      L::textOf(item, L::SeriesNumberRole), L::textOf(item, L::ModalityRole),
                                      L::textOf(item, L::DescriptionRole));
        menu->addAction(text, this, [this, viewportIndex, uid] {
            setActiveViewport(viewportIndex);
            loadSeriesByUid(uid);
        });
    }
    menu->addSeparator();
    menu->addAction(grid->isDetached(viewportIndex) ? QStringLiteral("📌 Прикрепить обратно")
                                                    : QStringLiteral("🖥 Отсоединить на отдельный экран"),
                    this, [this, viewportIndex] { toggleDetachViewport(viewportIndex); });
    menu->popup(globalPos);
}

bool ViewerWindow::eventFilter(QObject* object, QEvent* event)
{
    if (object == panelContainer && event->type() == QEvent::Paint && openPending) {
        openAfterPaint = true;
        openTimer->start(0);
    }
    if (event->type() == QEvent::Close) {
        const int index = grid ? grid->detachedIndexOf(object) : -1;
        if (index >= 0) {
            // Closing a detached window by its title bar brings the panel home.
            event->ignore();
            toggleDetachViewport(index);
            return true;
        }
    }
    return QMainWindow::eventFilter(object, event);
}

void ViewerWindow::closeEvent(QCloseEvent* event)
{
    if (readingActions && !readingActions->allowClose(event))
        return;
    grid->closeDetachedWindows();
    QMainWindow::closeEvent(event);
}
