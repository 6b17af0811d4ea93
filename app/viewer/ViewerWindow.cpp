#include "viewer/ViewerWindow.h"
#include "widgets/windowsize.h"

#include "dicom/PatientName.h"
#include "db/Database.h"
#include "viewer/MsLesionsTracker.h"
#include "services/wlhotkeys.h"
#include "viewer/LaunchActions.h"
#include "viewer/PanelGrid.h"
#include "viewer/ViewerLaunchBridge.h"
#include "widgets/SeriesListWidget.h"
#include "viewer/SeriesThumbnailLoader.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewer/ViewerToolbar.h"
#include "viewport/ImageViewportWidget.h"

#include <numeric>

#include <QScopedValueRollback>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

ViewerWindow::ViewerWindow(db::Database* database, const QString& studyUid, const QString& seriesUid, QWidget* parent,
                           bool portable)
    : ViewerWindow(database, studyUid, seriesUid, ViewerServices(), parent, portable)
{
}

ViewerWindow::ViewerWindow(db::Database* database, const QString& studyUid, const QString& seriesUid,
                           ViewerServices services, QWidget* parent, bool portable)
    : QMainWindow(parent)
    , database(database)
    , studyUid(studyUid)
    , portable(portable)
    , browser(services.browser)
{
    if (browser) {
        // The browser's defaults; the setters still replace them.
        std::weak_ptr<BrowserOperations> weak = browser;
        backToList = [weak](ViewerWindow* w) {
            if (const auto b = weak.lock())
                b->bringToFrontReplacingViewer(w);
        };
        refreshStudyListHandler = [weak] {
            if (const auto b = weak.lock())
                b->refreshStudyList();
        };
    }
    launchBridge = std::make_unique<LaunchBridge>(this);
    // The study's MS-lesion list, hidden until the first line; before the panels and the toolbar,
    // which offer its tool only when it exists.
    if (services.factories.msLesions)
        msLesionsDialog = services.factories.msLesions(studyUid, this);
    if (msLesionsDialog) {
        connect(msLesionsDialog.data(), &MsLesionsTracker::lesionsChanged, this, &ViewerWindow::updateMsLesionMarkers);
        connect(msLesionsDialog.data(), &MsLesionsTracker::showLesionRequested, this, &ViewerWindow::showPatientPoint);
    }
    // Before the panels, which connect to it as they are built; the portable toolbar offers no
    // launched windows.
    if (!portable)
        launchers = new ViewerLaunchers(launchBridge.get(), std::move(services), this);
    setAttribute(Qt::WA_DeleteOnClose);
    windowsize::resizeWithinScreen(this, 1400, 900);
    thumbnails = new SeriesThumbnailLoader(this);
    connect(thumbnails, &SeriesThumbnailLoader::thumbnailReady, this, &ViewerWindow::applyThumbnail);
    thumbnails->setFileLookup([this](const QString& uid) {
        QList<db::InstanceRow> rows = rowsInMemory(uid);
        if (rows.isEmpty() && this->database)
            rows = this->database->instancesForSeries(uid);
        return rows.isEmpty() ? QString() : rows.at(rows.size() / 2).filePath;
    });
    setupUi();
    toolbarBuilder = new ViewerToolbar(this, launchers, portable);
    toolbarParts = toolbarBuilder->build();
    if (toolbarParts.backToList)
        connect(toolbarParts.backToList, &QAction::triggered, this, [this] {
            if (backToList)
                backToList(this);
        });
    // Entries that open windows, builds, comparison and printing: wired, and enabled when their
    // window can be created.
    if (launchers)
        launchers->wire(toolbarParts.dce, toolbarParts.subtraction);
    setupWindowPresetHotkeys();
    loadStudySeries();

    seriesRefreshTimer = new QTimer(this);
    seriesRefreshTimer->setSingleShot(true);
    connect(seriesRefreshTimer, &QTimer::timeout, this, &ViewerWindow::refreshSeriesList);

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
        if (!panels.buildNext())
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
    QListWidgetItem* chosen = seriesList->itemOfSeries(openSeriesUid);
    if (!chosen)
        chosen = seriesList->firstSeriesItem();
    if (chosen) {
        seriesList->setCurrentItem(chosen);
        loadSeriesByUid(SeriesListWidget::seriesUidOf(chosen));
    }
    // Later rows reach the panels through appends; kept lists would only go stale.
    handedRows.clear();
}

QList<db::InstanceRow> ViewerWindow::rowsInMemory(const QString& seriesUid) const
{
    for (const PanelSlot& slot : panelSlots)
        if (slot.seriesUid == seriesUid && !slot.instances.isEmpty())
            return slot.instances;
    return handedRows.value(seriesUid);
}

ViewerWindow::~ViewerWindow()
{
    // The panels die after this object's members: nothing they say on the way may reach here, nor
    // the launchers, whose context goes with the members.
    for (int i = 0; i < panels.size(); ++i) {
        if (ImageViewportWidget* p = panels.built(i)) {
            p->disconnect(this);
            if (launchers)
                p->disconnect(launchers);
        }
    }
}

void ViewerWindow::setupUi()
{
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    seriesList = new SeriesListWidget(splitter);
    seriesList->setViewMode(QListView::IconMode);
    seriesList->setFlow(QListView::TopToBottom);
    seriesList->setWrapping(false);
    seriesList->setResizeMode(QListView::Adjust);
    seriesList->setMovement(QListView::Static);
    seriesList->setIconSize(QSize(SeriesThumbnailLoader::kSize, SeriesThumbnailLoader::kSize));
    seriesList->setSpacing(6);
    seriesList->setMinimumWidth(80);
    seriesList->setWordWrap(true);
    connect(seriesList, &QListWidget::itemClicked, this, &ViewerWindow::onSeriesThumbnailActivated);

    panelContainer = new QWidget(splitter);
    auto* layout = new QVBoxLayout(panelContainer);
    layout->setContentsMargins(0, 0, 0, 0);
    panels.setFactory([this](int i) { return buildPanel(i); });
    grid = new PanelGrid(panelContainer, &panels, this);
    connect(grid, &PanelGrid::attachRequested, this, &ViewerWindow::toggleDetachViewport);
    setGridLayout(1, 1);
    setActiveViewport(0);

    splitter->addWidget(seriesList);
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
    p->setActive(i == activeViewportIndex);
    connectPanel(i, p);
    return p;
}

void ViewerWindow::connectPanel(int i, ImageViewportWidget* p)
{
    // Drops from other programs, or of series that are not in this window's list, are refused
    // before the panel reacts at all.
    p->setSeriesDropFilter([this](const QString& uid) { return knowsSeries(uid); });
    connect(p, &ImageViewportWidget::activated, this, [this, i] { setActiveViewport(i); });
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
    handlers.cursor3DClicked = [this, i](QPointF pos) { onCursor3DClicked(i, pos); };
    handlers.cursor3DReleased = [this] { onCursor3DReleased(); };
    // A reconstruction plane that moves changes where it cuts the other panels.
    handlers.reconstructionSliceChanged = [this] { updateReferenceLines(); };
    handlers.quickToolRequested = [this](int mode) {
        if (QAction* action = toolAction(mode))
            action->trigger();
        else
            setMeasurementModeOnAllPanels(mode);
    };
    handlers.msLesionMarkerClicked = [this](int id) {
        if (!msLesionsDialog)
            return;
        msLesionsDialog->selectLesion(id);
        msLesionsDialog->show();
        msLesionsDialog->raise();
    };
    panelcalls::connectPanelSignals(p, this, handlers);

    // Anatomical marking: clicks of the marking tools, with the panel they came from.
    connect(p, &ImageViewportWidget::vertebraLabelClicked, this,
            [this, i](const QPointF& pos) { onVertebraLabelClicked(i, pos); });
    connect(p, &ImageViewportWidget::schemePointClicked, this,
            [this, i](const QPointF& pos) { onSchemePointClicked(i, pos); });
    connect(p, &ImageViewportWidget::msLesionDrawn, this,
            [this, i](const QPointF& a, const QPointF& b) { onMsLesionDrawn(i, a, b); });
    // Windows the panel's paths and seeds lead to.
    if (launchers)
        launchers->connectPanel(p);
}

bool ViewerWindow::knowsSeries(const QString& uid) const
{
    return seriesList->itemOfSeries(uid) != nullptr;
}

ImageViewportWidget* ViewerWindow::activePanel() const
{
    return panels.value(activeViewportIndex);
}

void ViewerWindow::setMeasurementModeOnAllPanels(int mode)
{
    for (ImageViewportWidget* p : panels)
        panelcalls::setMeasurementMode(p, mode);
}

const PanelSlot* ViewerWindow::activeSlot() const
{
    return viewerpanels::validIndex(activeViewportIndex) ? &panelSlots[size_t(activeViewportIndex)] : nullptr;
}

QString ViewerWindow::panelSeriesUid(int index) const
{
    return viewerpanels::validIndex(index) ? panelSlots[size_t(index)].seriesUid : QString();
}

QString ViewerWindow::panelTitle(int index) const
{
    return viewerpanels::validIndex(index) ? panelSlots[size_t(index)].title : QString();
}

QList<db::InstanceRow> ViewerWindow::panelRows(int index) const
{
    return viewerpanels::validIndex(index) ? panelSlots[size_t(index)].instances : QList<db::InstanceRow>();
}

void ViewerWindow::setupWindowPresetHotkeys()
{
    wlhotkeys::Target target;
    target.read = [this](double& centre, double& width) {
        ImageViewportWidget* p = activePanel();
        // What the user sees: a shown reconstruction's window when there is one.
        return p && !p->loadedInstances().isEmpty() && p->shownWindow(centre, width);
    };
    target.apply = [this](double centre, double width) {
        ImageViewportWidget* p = activePanel();
        if (p && !p->loadedInstances().isEmpty())
            p->setWindowPreset(render::WindowLevel{centre, width});
    };
    target.reset = [this] {
        ImageViewportWidget* p = activePanel();
        if (p && !p->loadedInstances().isEmpty())
            p->resetWindowToDefault();
    };
    wlhotkeys::registerWindow(this, target);
}

void ViewerWindow::loadStudySeries()
{
    readStudyHeader();
    rebuildGroupedSeriesList();
}

void ViewerWindow::readStudyHeader()
{
    studyHeader = db::SeriesOverlayInfo();
    bool found = false;
    if (database && !studyUid.isEmpty()) {
        // The one study by its UID, not the whole archive: this runs while the window opens.
        db::StudyQuery query;
        query.studyInstanceUids = {studyUid};
        const QList<db::StudyRow> studies = database->findStudies(query);
        for (const db::StudyRow& s : studies) {
            if (s.studyInstanceUid != studyUid)
                continue;
            setWindowTitle(QStringLiteral("%1 — %2").arg(dicom::formatPatientName(s.patientName), s.studyDescription));
            studyHeader.patientName = s.patientName;
            studyHeader.patientId = s.patientId;
            studyHeader.birthDate = s.birthDate;
            studyHeader.sex = s.sex;
            studyHeader.studyDescription = s.studyDescription;
            studyHeader.studyDate = s.studyDate;
            studyHeader.studyTime = s.studyTime;
            found = true;
            break;
        }
    }
    if (!found)
        setWindowTitle(QApplication::applicationDisplayName());
    studyHeaders.insert(studyUid, studyHeader);
}

void ViewerWindow::loadSeriesByUid(const QString& uid)
{
    // The construction's series comes first, as if it had been loaded before this call.
    completePendingOpen();
    // A header row (empty UID) is not a series: the active panel keeps what it shows.
    const QListWidgetItem* item = seriesList->itemOfSeries(uid);
    if (!item)
        return;
    using L = SeriesListWidget;
    db::SeriesOverlayInfo overlay = studyHeaders.value(L::textOf(item, L::StudyUidRole), studyHeader);
    overlay.seriesDescription = L::textOf(item, L::DescriptionRole);
    overlay.seriesNumber = L::textOf(item, L::SeriesNumberRole);
    overlay.modality = L::textOf(item, L::ModalityRole);
    overlay.laterality = L::textOf(item, L::LateralityRole);
    overlay.bodyPartExamined = L::textOf(item, L::BodyPartRole);
    overlay.seriesInstanceUid = uid;
    QList<db::InstanceRow> rows = handedRows.value(uid);
    if (rows.isEmpty() && database)
        rows = database->instancesForSeries(uid);
    if (ImageViewportWidget* p = activePanel()) {
        // A load shows the series' first (or remembered) slice: that is no scroll for the others.
        const QScopedValueRollback<bool> quiet(syncGuard, true);
        p->loadSeries(rows, overlay);
    }
    if (viewerpanels::validIndex(activeViewportIndex))
        panelSlots[size_t(activeViewportIndex)].holdSeries(rows, overlay.seriesDescription, uid);
    updateReferenceLines();
    updateActiveSeriesHighlight();
    updateDceButtonState();
    updateSubtractionButtonState();
}

void ViewerWindow::appendInstancesIfSeriesVisible(const QString& seriesUid, const QList<db::InstanceRow>& rows)
{
    if (seriesUid.isEmpty())
        return;
    if (openPending) {
        // Kept for the open still to come: loading now would put the load in the same turn as the
        // window's construction.
        handedRows.insert(seriesUid, rows);
        if (!seriesRefreshTimer->isActive())
            seriesRefreshTimer->start(500);
        return;
    }
    for (int i = 0; i < viewerpanels::kCount; ++i) {
        PanelSlot& slot = panelSlots[size_t(i)];
        if (slot.seriesUid != seriesUid)
            continue;
        panels[i]->appendInstances(rows);
        slot.instances = rows;
    }
    if (!seriesRefreshTimer->isActive())
        seriesRefreshTimer->start(500);
}

void ViewerWindow::fitLoadedPanelsLater(const QList<int>& indexes)
{
    QPointer<ViewerWindow> self(this);
    QTimer::singleShot(0, this, [self, indexes] {
        if (!self)
            return;
        for (int i : indexes) {
            ImageViewportWidget* p = self->panels.built(i);
            if (p && !p->loadedInstances().isEmpty())
                p->resetZoomToFit();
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
    gridRows = grid->rows();
    gridColumns = grid->columns();
    if (!cells.contains(activeViewportIndex))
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
    activeViewportIndex = index;
    for (int i = 0; i < panels.size(); ++i)
        if (ImageViewportWidget* p = panels.built(i))
            p->setActive(i == index);
    updateReferenceLines();
    updateActiveSeriesHighlight();
    updateDceButtonState();
    updateSubtractionButtonState();
}

bool ViewerWindow::isPanelDetached(int index) const
{
    return grid->isDetached(index);
}

QMainWindow* ViewerWindow::detachedWindowOf(int index) const
{
    return grid->detachedWindow(index);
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
    QMenu menu(this);
    ImageViewportWidget* p = panels[viewportIndex];
    if (!p->loadedInstances().isEmpty() && panelcalls::showsReconstruction(p)) {
        menu.addAction(QStringLiteral("↩ Исходные срезы"), this, [p] { panelcalls::showOriginalSeries(p); });
        menu.addSeparator();
    }
    const QString shown = panelSlots[size_t(viewportIndex)].seriesUid;
    using L = SeriesListWidget;
    for (int i = 0; i < seriesList->count(); ++i) {
        const QListWidgetItem* item = seriesList->item(i);
        const QString uid = L::seriesUidOf(item);
        if (uid.isEmpty())
            continue;
        const QString text = QStringLiteral("%1№%2 · %3 · %4")
                                 .arg(!shown.isEmpty() && uid == shown ? QStringLiteral("✓ ") : QString(),
                                      L::textOf(item, L::SeriesNumberRole), L::textOf(item, L::ModalityRole),
                                      L::textOf(item, L::DescriptionRole));
        menu.addAction(text, this, [this, viewportIndex, uid] {
            setActiveViewport(viewportIndex);
            loadSeriesByUid(uid);
        });
    }
    menu.addSeparator();
    menu.addAction(grid->isDetached(viewportIndex) ? QStringLiteral("📌 Прикрепить обратно")
                                                   : QStringLiteral("🖥 Отсоединить на отдельный экран"),
                   this, [this, viewportIndex] { toggleDetachViewport(viewportIndex); });
    menu.exec(globalPos);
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
    grid->closeDetachedWindows();
    QMainWindow::closeEvent(event);
}
