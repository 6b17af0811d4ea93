#include "viewer/ViewerWindow.h"

#include "dicom/PatientName.h"
#include "db/Database.h"
#include "services/wlhotkeys.h"
#include "viewer/LaunchActions.h"
#include "viewer/PanelGrid.h"
#include "widgets/SeriesListWidget.h"
#include "viewer/SeriesThumbnailLoader.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewer/ViewerToolbar.h"
#include "viewport/ImageViewportWidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QSplitter>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

ViewerWindow::ViewerWindow(db::Database* database, const QString& studyUid, const QString& seriesUid, QWidget* parent,
                           bool portable)
    : QMainWindow(parent)
    , database(database)
    , studyUid(studyUid)
    , portable(portable)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The preferred size, but never larger than the screen (a 1280 px laptop shows it whole).
    QSize size(1400, 900);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
    thumbnails = new SeriesThumbnailLoader(this);
    connect(thumbnails, &SeriesThumbnailLoader::thumbnailReady, this, &ViewerWindow::applyThumbnail);
    thumbnails->setFileLookup([this](const QString& uid) {
        QList<db::InstanceRow> rows = rowsInMemory(uid);
        if (rows.isEmpty() && this->database)
            rows = this->database->instancesForSeries(uid);
        return rows.isEmpty() ? QString() : rows.at(rows.size() / 2).filePath;
    });
    setupUi();
    toolbarBuilder = new ViewerToolbar(this);
    toolbarBuilder->setupToolbar();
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
    const QString seriesUid = openSeriesUid;
    QListWidgetItem* chosen = nullptr;
    if (!seriesUid.isEmpty()) {
        for (int i = 0; i < seriesList->count() && !chosen; ++i)
            if (seriesList->item(i)->data(Qt::UserRole).toString() == seriesUid)
                chosen = seriesList->item(i);
    }
    for (int i = 0; i < seriesList->count() && !chosen; ++i)
        if (!seriesList->item(i)->data(Qt::UserRole).toString().isEmpty())
            chosen = seriesList->item(i);
    if (chosen) {
        seriesList->setCurrentItem(chosen);
        loadSeriesByUid(chosen->data(Qt::UserRole).toString());
    }
    // Later rows reach the panels through appends; kept lists would only go stale.
    handedRows.clear();
}

QList<db::InstanceRow> ViewerWindow::rowsInMemory(const QString& seriesUid) const
{
    for (size_t i = 0; i < panelSeriesUids.size(); ++i)
        if (panelSeriesUids[i] == seriesUid && !panelInstances[i].isEmpty())
            return panelInstances[i];
    return handedRows.value(seriesUid);
}

ViewerWindow::~ViewerWindow()
{
    // The panels die after this object's members: nothing they say on the way may reach here.
    for (int i = 0; i < panels.size(); ++i)
        if (ImageViewportWidget* p = panels.built(i))
            p->disconnect(this);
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
        if (QAction* action = toolActions.value(mode))
            action->trigger();
        else
            setMeasurementModeOnAllPanels(mode);
    };
    panelcalls::connectPanelSignals(p, this, handlers);

    // Anatomical marking: clicks of the marking tools, with the panel they came from.
    connect(p, &ImageViewportWidget::vertebraLabelClicked, this,
            [this, i](const QPointF& pos) { onVertebraLabelClicked(i, pos); });
    connect(p, &ImageViewportWidget::schemePointClicked, this,
            [this, i](const QPointF& pos) { onSchemePointClicked(i, pos); });
    connect(p, &ImageViewportWidget::msLesionDrawn, this,
            [this, i](const QPointF& a, const QPointF& b) { onMsLesionDrawn(i, a, b); });
    // Windows the panel's paths and seeds lead to (the launchers exist once the toolbar does).
    if (launchers)
        launchers->connectPanel(p);
}

bool ViewerWindow::knowsSeries(const QString& uid) const
{
    for (int i = 0; i < seriesList->count(); ++i)
        if (seriesList->item(i)->data(Qt::UserRole).toString() == uid)
            return true;
    return false;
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

QString ViewerWindow::panelSeriesUid(int index) const
{
    return index >= 0 && index < 9 ? panelSeriesUids[size_t(index)] : QString();
}

QString ViewerWindow::panelTitle(int index) const
{
    return index >= 0 && index < 9 ? panelTitles[size_t(index)] : QString();
}

QList<db::InstanceRow> ViewerWindow::panelRows(int index) const
{
    return index >= 0 && index < 9 ? panelInstances[size_t(index)] : QList<db::InstanceRow>();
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
    QListWidgetItem* item = nullptr;
    for (int i = 0; i < seriesList->count() && !item; ++i)
        if (seriesList->item(i)->data(Qt::UserRole).toString() == uid)
            item = seriesList->item(i);
    // A header row (empty UID) is not a series: the active panel keeps what it shows.
    if (!item || uid.isEmpty())
        return;
    db::SeriesOverlayInfo overlay = studyHeaders.value(item->data(Qt::UserRole + 6).toString(), studyHeader);
    overlay.seriesDescription = item->data(Qt::UserRole + 1).toString();
    overlay.seriesNumber = item->data(Qt::UserRole + 2).toString();
    overlay.modality = item->data(Qt::UserRole + 3).toString();
    overlay.laterality = item->data(Qt::UserRole + 4).toString();
    overlay.bodyPartExamined = item->data(Qt::UserRole + 5).toString();
    overlay.seriesInstanceUid = uid;
    QList<db::InstanceRow> rows = handedRows.value(uid);
    if (rows.isEmpty() && database)
        rows = database->instancesForSeries(uid);
    if (ImageViewportWidget* p = activePanel())
        p->loadSeries(rows, overlay);
    if (activeViewportIndex >= 0 && activeViewportIndex < 9) {
        const size_t a = size_t(activeViewportIndex);
        panelInstances[a] = rows;
        panelTitles[a] = overlay.seriesDescription.isEmpty() ? QStringLiteral("Серия") : overlay.seriesDescription;
        panelSeriesUids[a] = uid;
    }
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
    for (int i = 0; i < 9; ++i) {
        if (panelSeriesUids[size_t(i)] != seriesUid)
            continue;
        panels[i]->appendInstances(rows);
        panelInstances[size_t(i)] = rows;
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
    fitLoadedPanelsLater({0, 1, 2, 3, 4, 5, 6, 7, 8});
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
    if (viewportIndex < 0 || viewportIndex > 8)
        return;
    if (grid->isDetached(viewportIndex))
        grid->attach(viewportIndex);
    else
        grid->detach(viewportIndex);
    fitLoadedPanelsLater({viewportIndex});
}

void ViewerWindow::onSeriesMenuRequested(int viewportIndex, const QPoint& globalPos)
{
    if (viewportIndex < 0 || viewportIndex > 8)
        return;
    QMenu menu(this);
    ImageViewportWidget* p = panels[viewportIndex];
    if (!p->loadedInstances().isEmpty() && panelcalls::showsReconstruction(p)) {
        menu.addAction(QStringLiteral("↩ Исходные срезы"), this, [p] { panelcalls::showOriginalSeries(p); });
        menu.addSeparator();
    }
    const QString shown = panelSeriesUids[size_t(viewportIndex)];
    for (int i = 0; i < seriesList->count(); ++i) {
        const QListWidgetItem* item = seriesList->item(i);
        const QString uid = item->data(Qt::UserRole).toString();
        if (uid.isEmpty())
            continue;
        const QString text = QStringLiteral("%1№%2 · %3 · %4")
                                 .arg(!shown.isEmpty() && uid == shown ? QStringLiteral("✓ ") : QString(),
                                      item->data(Qt::UserRole + 2).toString(), item->data(Qt::UserRole + 3).toString(),
                                      item->data(Qt::UserRole + 1).toString());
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
