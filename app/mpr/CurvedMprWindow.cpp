/*
 * Runs the curved reformat window: three linked curve editors, the straightened picture and, for
 * vessel analysis, a cross-section panel. An edit in one editor is copied to the other two and
 * reaches rebuild, which numbers the request and starts a coarse draft and a full render in the
 * background. Each kind has at most one job running and remembers that another is wanted. Finished
 * jobs return to the GUI thread as a Shown, where request numbers decide whether it still counts.
 * Window/level changes skip the renderer and only remap the stored grid of values to grey.
 */
#include "mpr/CurvedMprWindow.h"
#include "widgets/windowsize.h"

#include "mpr/CrossSectionPanel.h"
#include "mpr/CurvedMprControls.h"
#include "mpr/CurveEditorWidget.h"
#include "mpr/MprPlanePicture.h"
#include "mpr/MprViewportWidget.h"
#include "services/jobs.h"
#include "services/wlhotkeys.h"

#include <QAction>
#include <QEvent>
#include <QFutureWatcher>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

double fullStep(const render::FusionVolume& volume)
{
    return curvedmprdisplay::fullStepMm(volume);
}

// True when the curve is to run down the picture. Choices 1 and 2 are fixed; any other value asks
// the renderer to judge from the points, so editing the curve can turn the picture.
bool verticalFor(const CurvedMprWindow::Params& p, const QList<std::array<double, 3>>& points)
{
    return p.orientationChoice == 1   ? false
           : p.orientationChoice == 2 ? true
                                      : analysis::CurvedMprRenderer::recommendVerticalOrientation(points);
}

// The renderer samples nothing (zeros) beyond the grid, so a curve leaving the series is refused here.
bool insideSeries(const render::FusionVolume& volume, const QList<std::array<double, 3>>& points)
{
    const auto& g = volume.geometry;
    for (const auto& p : points) {
        double x, y, z;
        if (!g.physicalToVoxel(p[0], p[1], p[2], x, y, z))
            return false;
        // Voxel indices refer to voxel centres, so the grid reaches half a voxel beyond the first
        // and last: a width of 512 accepts x from -0.5 to 511.5. Writing the test as a negated
        // conjunction also rejects NaN, for which each comparison is false.
        if (!(x >= -0.5 && y >= -0.5 && z >= -0.5 && x <= g.width - 0.5 && y <= g.height - 0.5 && z <= g.depth - 0.5))
            return false;
    }
    return true;
}

QString baseTitle(CurvedMprWindow::PresentationMode mode)
{
    if (mode == CurvedMprWindow::VesselAnalysis)
        return QStringLiteral("Сосудистый анализ (тестовая версия)");
    if (mode == CurvedMprWindow::Panoramic)
        return QStringLiteral("Ортопантомограмма (панорамная реконструкция) — не заменяет диагностический ОПТГ");
    return QStringLiteral("Криволинейный MPR (тестовая версия)");
}

} // namespace

// The order matters: m_params is complete before buildToolBars hands it to the controls, m_result
// exists before buildLayout places and connects it, and the curve's direction is settled before
// the first rebuild and before an editor receives the points. With a missing or invalid volume the
// window stays empty but its widgets all exist.
CurvedMprWindow::CurvedMprWindow(std::shared_ptr<render::FusionVolume> volume,
                                 const QList<std::array<double, 3>>& points, double windowCenter, double windowWidth,
                                 QWidget* parent, PresentationMode mode,
                                 std::optional<std::pair<double, double>> tracedWindow,
                                 const launch::Factories& factories)
    : QMainWindow(parent)
    , m_volume(std::move(volume))
    , m_points(points)
    , m_mode(mode)
    , m_initialCenter(windowCenter)
    , m_initialWidth(std::max(windowWidth, 1.0))
    , m_aortaFactory(factories.aortaMap)
{
    m_params.windowCenter = windowCenter;
    m_params.windowWidth = m_initialWidth;
    // Panoramic mode opens with the horizontal layout, slab mode 1 and a 25 mm slab; set here,
    // before the controls are built from m_params.
    if (mode == Panoramic) {
        m_params.orientationChoice = 1;
        m_params.slabMode = 1;
        m_params.thicknessMm = 25.0;
    }
    setWindowFlags(windowFlags() | Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(baseTitle(mode));
    windowsize::resizeWithinScreen(this, 1400, 800);
    // Three callbacks: read the current window, set a new one, and restore the opening one. The
    // setter keeps the width at 1 or more.
    wlhotkeys::registerWindow(this, {[this](double& c, double& w) {
                                         c = m_params.windowCenter;
                                         w = m_params.windowWidth;
                                         return true;
                                     },
                                     [this](double c, double w) { applyWindowPreset(c, std::max(w, 1.0)); },
                                     [this] { applyWindowPreset(m_initialCenter, m_initialWidth); }});

    m_result = new MprViewportWidget(Axial, QStringLiteral("Развёрнутое изображение"), this);
    m_result->sliceBar()->hide(); // one straightened picture: nothing to page through
    buildToolBars(tracedWindow);
    buildLayout();

    if (!m_volume || !m_volume->isValid())
        return;
    // The curve starts at its end with the higher slice index.
    if (m_points.size() >= 2) {
        // Compares slice indices, not millimetres, so the result does not depend on the direction
        // of the series' axes. A curve from slice 20 to slice 180 is reversed; one with both ends
        // on the same slice, or an end that cannot be converted, keeps its order.
        double fx, fy, fz, lx, ly, lz;
        const auto& g = m_volume->geometry;
        const auto& a = m_points.first();
        const auto& b = m_points.last();
        if (g.physicalToVoxel(a[0], a[1], a[2], fx, fy, fz) && g.physicalToVoxel(b[0], b[1], b[2], lx, ly, lz)
            && lz > fz)
            std::reverse(m_points.begin(), m_points.end());
    }
    // The picture comes from the background at once; the editors render their slices one per turn
    // of the event loop, so opening never holds the GUI thread for long.
    m_editorsPending = 3;
    for (CurveEditorWidget* e : m_editors)
        e->setWindow(m_params.windowCenter, m_params.windowWidth);
    rebuild(false);
    loadNextEditor();
}

// Loads one editor and schedules the next. m_editorsPending counts down from 3, so the index 3 -
// m_editorsPending goes 0, 1, 2. Until it reaches 0, rebuild works from m_points, since the
// editors do not all hold the curve yet.
void CurvedMprWindow::loadNextEditor()
{
    // A timer rather than a posted call: the loop's timers and input get their turn between editors.
    QTimer::singleShot(1, this, [this] {
        CurveEditorWidget* e = m_editors[3 - m_editorsPending];
        e->setVolumeAndPoints(std::shared_ptr<const render::FusionVolume>(m_volume), m_points);
        // The first full picture may be finished before this editor is loaded; the centreline it
        // brought is then handed over here.
        if (!m_last.centerline.isEmpty())
            e->setDisplayCurve(m_last.centerline);
        if (--m_editorsPending > 0)
            loadNextEditor();
    });
}

CurvedMprWindow::~CurvedMprWindow() = default;

// Creates the editors and splitters and connects their signals. An editor's index in m_editors is
// also its view mode, and editor 0 is the one that undo, redo and rebuild refer to.
void CurvedMprWindow::buildLayout()
{
    for (int m = 0; m < 3; ++m) {
        m_editors[m] = new CurveEditorWidget(this);
        m_editors[m]->setViewMode(CurveEditorWidget::ViewMode(m));
        m_editors[m]->setModeSwitchVisible(false);
    }
    m_top = new QSplitter(Qt::Horizontal);
    m_top->addWidget(m_editors[0]);
    m_top->addWidget(m_editors[1]);
    m_top->setSizes({700, 700});
    m_bottom = new QSplitter(Qt::Horizontal);
    m_bottom->addWidget(m_editors[2]);
    m_bottom->addWidget(m_result);
    m_bottom->setSizes({700, 700});
    m_vertical = new QSplitter(Qt::Vertical);
    m_vertical->addWidget(m_top);
    m_vertical->addWidget(m_bottom);
    m_vertical->setSizes({400, 400});

    auto* central = new QWidget(this);
    auto* box = new QVBoxLayout(central);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* banner = new QLabel(central);
    banner->setAlignment(Qt::AlignCenter);
    banner->setStyleSheet(QStringLiteral("background-color: #5a4a00; color: #ffd966; padding: 6px; font-weight: bold;"));
    banner->setText(m_mode == VesselAnalysis ? QStringLiteral("⚠ Сосудистый анализ — тестовая (beta) функция. Возможны неточности в геометрии и построении реконструкции.")
                    : m_mode == Panoramic
                        ? QStringLiteral("⚠ Панорамная реконструкция — приближение через криволинейный MPR (MIP-свёртка по толщине), НЕ настоящая коническая геометрия ортопантомографа. Ориентировочно, не заменяет диагностический ОПТГ.")
                        : QStringLiteral("⚠ Криволинейный MPR — тестовая (beta) функция. Возможны неточности в геометрии и построении реконструкции."));
    banner->setWordWrap(true);
    box->addWidget(banner, 0);
    if (m_mode == VesselAnalysis) {
        auto* outer = new QSplitter(Qt::Horizontal, central);
        outer->addWidget(m_vertical);
        m_panel = new CrossSectionPanel(outer);
        m_panel->setMinimumWidth(210);
        outer->addWidget(m_panel);
        outer->setSizes({1400, 220});
        box->addWidget(outer, 1);
        connect(m_panel, &CrossSectionPanel::sliceActivated, this, [this](double d) {
            if (!m_volume || !m_volume->isValid() || m_last.image.isNull())
                return;
            // `d` is a step relative to the present position. At 118 mm on a 120 mm curve, a step
            // of 5 stops at 120, so the frame lookup stays on the curve.
            m_referenceMm = std::clamp(m_referenceMm + d, 0.0, m_last.curveLengthMm);
            std::array<double, 3> p, n, b;
            if (analysis::CurvedMprRenderer::interpolateFrameAtLength(m_last, m_referenceMm, p, n, b))
                for (CurveEditorWidget* e : m_editors)
                    e->navigateToPhysicalPoint(p);
            rebuildCrossSectionPanelAtLastPosition();
            updateCrossSectionReferenceLine(m_referenceMm);
        });
    } else {
        box->addWidget(m_vertical, 1);
    }
    setCentralWidget(central);

    // Each editor is the source once, with the other two as its followers.
    connectEditorSignals(m_editors[0], m_editors[1], m_editors[2]);
    connectEditorSignals(m_editors[1], m_editors[0], m_editors[2]);
    connectEditorSignals(m_editors[2], m_editors[0], m_editors[1]);
    connect(m_editors[0], &CurveEditorWidget::undoRedoAvailabilityChanged, this, [this](bool u, bool r) {
        m_undoAction->setEnabled(u);
        m_redoAction->setEnabled(r);
    });
    for (CurveEditorWidget* e : m_editors)
        connect(e, &CurveEditorWidget::doubleClicked, this, [this, e] { toggleMaximizedPane(e); });
    m_result->installEventFilter(this);
    connect(m_result, &MprViewportWidget::doubleClicked, this, [this] { toggleMaximizedPane(m_result); });
    connect(m_result, &MprViewportWidget::positionClicked, this, &CurvedMprWindow::onResultPositionClicked);
    connect(m_result, &MprViewportWidget::crosshairDragFinished, this,
            &CurvedMprWindow::rebuildCrossSectionPanelAtLastPosition);
    // The drag delivers changes, not absolute values, so they are added up in m_params. The width
    // stops at 1: from 20, a change of -50 gives 1, not -30.
    connect(m_result, &MprViewportWidget::windowLevelDragged, this, [this](double dc, double dw) {
        m_params.windowCenter += dc;
        m_params.windowWidth = std::max(m_params.windowWidth + dw, 1.0);
        applyWindowOnly();
    });
}

void CurvedMprWindow::connectEditorSignals(CurveEditorWidget* source, CurveEditorWidget* a, CurveEditorWidget* b)
{
    // The other editors are synchronised before rebuild because rebuild reads the curve from
    // editor 0, whichever editor was dragged. The other way round, a drag in editor 1 or 2 would
    // render the previous curve.
    auto follow = [this, source, a, b](bool draft) {
        a->syncPointPositions(source->points());
        b->syncPointPositions(source->points());
        rebuild(draft);
    };
    connect(source, &CurveEditorWidget::pointsChangedDraft, this, [follow] { follow(true); });
    connect(source, &CurveEditorWidget::pointsChangedFinal, this, [follow] { follow(false); });
}

void CurvedMprWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first showing fits the views, so hiding and showing the window again keeps the
    // user's zoom.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // The panes have their sizes only now.
    QTimer::singleShot(0, this, [this] {
        m_result->resetZoomToFit();
        for (CurveEditorWidget* e : m_editors)
            e->resetZoomToFit();
    });
}

void CurvedMprWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_controls)
        m_controls->placeRows(this);
}

// Busy also while editors are still waiting for their volume or the cross-section panel is
// filling, not just while a render job runs.
bool CurvedMprWindow::isRebuilding() const
{
    return m_running || m_draftRunning || m_editorsPending > 0 || (m_panel && m_panel->isFilling());
}

bool CurvedMprWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The picture keeps filling its pane as splitters and the window resize, unless zoomed by hand;
    // queued, so the viewport has taken its new size first.
    if (watched == m_result && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_result->picture().isManuallyZoomed())
                    m_result->resetZoomToFit();
            },
            Qt::QueuedConnection);
    return QMainWindow::eventFilter(watched, event);
}

// Entry point for each change of curve or parameters. A draft request gives only the quick
// picture; a final one gives both. Refused requests return before m_request is raised, so work
// already running stays valid.
void CurvedMprWindow::rebuild(bool draft)
{
    if (!m_volume || !m_volume->isValid())
        return;
    if (m_editorsPending == 0)
        m_points = m_editors[0]->points();
    if (m_points.size() < 2)
        return;
    // A picture past the renderer's cap is refused here, before any job allocates for it; the last
    // picture stays. Drafts while dragging stay silent, the full rebuild says why.
    QString tooLarge;
    if (!curvedmprdisplay::fitsTheCap(*m_volume, m_points, m_params.widthMm, m_params.smoothing, &tooLarge)) {
        if (!draft) {
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Криволинейный MPR"), tooLarge,
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
        return;
    }
    // Raised for drafts and full rebuilds alike: a result carrying a lower number belongs to an
    // earlier curve or parameter set.
    ++m_request;
    const bool vertical = verticalFor(m_params, m_points);
    // The diameter line has to cross the vessel, so it stands upright when the curve runs
    // horizontally and lies flat when it runs down the picture.
    m_result->vesselDiameterVertical = !vertical;
    // An offset under 0.05 mm counts as none: 0.04 passes the editors an empty list, 0.1 a
    // computed line.
    const auto offsetLine = std::abs(m_params.offsetMm) < 0.05
        ? QList<std::array<double, 3>>()
        : analysis::CurvedMprRenderer::computeOffsetControlPoints(m_points, m_params.rotationDeg, m_params.offsetMm);
    for (CurveEditorWidget* e : m_editors)
        e->setOffsetIndicator(offsetLine);
    if (!insideSeries(*m_volume, m_points) || m_last.image.isNull()) {
        // No draft of a curve off the series (the full path says why), nor before the first picture.
        startFullRebuild();
        return;
    }
    // A quick draft (a quarter of the resolution, no slab) and the full picture, both from the background.
    startDraft();
    if (!draft)
        startFullRebuild();
}

// Starts a draft, or notes that one is wanted if one is running. Ten changes during one draft
// therefore cost one further draft, made from the newest points, not ten.
void CurvedMprWindow::startDraft()
{
    if (m_draftRunning) {
        m_draftPending = true; // the newest points are read when the running one ends
        return;
    }
    // Checked again because the restart from the finished handler does not pass through rebuild's
    // own check.
    if (!insideSeries(*m_volume, m_points))
        return;
    m_draftRunning = true;
    m_draftPending = false;
    const Params p = m_params;
    // The job works on copies and a shared pointer and never on the window. If the window closes
    // first, the volume lives until the job ends, and the watcher, a child of the window, is gone
    // and calls nothing.
    const auto volume = m_volume;
    const auto points = m_points;
    const quint64 request = m_request;
    const bool vertical = verticalFor(p, points);
    const double step = fullStep(*volume);
    auto* watcher = new QFutureWatcher<Shown>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const Shown shown = watcher->result();
        watcher->deleteLater();
        // Cleared before the restart below; otherwise startDraft would see a running draft and
        // only set the pending flag again.
        m_draftRunning = false;
        // A draft older than the picture on screen is dropped; a failed one is silent (the full rebuild reports).
        if (shown.request > m_shownRequest && !shown.grid.values.isEmpty())
            showPrepared(shown);
        if (m_draftPending)
            startDraft();
    });
    watcher->setFuture(jobs::future([volume, points, p, step, vertical, request] {
        // Four times the full step and a slab of 0 mm keep the draft quick: with a full step of
        // 0.5 mm it samples every 2 mm. prepareShown still receives the full step, the same as for
        // the final picture.
        Shown shown = prepareShown(analysis::CurvedMprRenderer::render(*volume, points, p.widthMm, step * 4.0,
                                                                     p.windowCenter, p.windowWidth, p.rotationDeg,
                                                                     p.offsetMm, 0.0,
                                                                     analysis::CurvedMprSlabMode(p.slabMode),
                                                                     p.smoothing, vertical),
                                   step, p.windowCenter, p.windowWidth);
        shown.request = request;
        return shown;
    }, jobs::Lane::Draft));
}

// Works like startDraft, with one job at a time and one remembered repeat, but its result becomes
// the new m_last and its failures are reported. A curve outside the series also comes here, so
// that the user gets the message.
void CurvedMprWindow::startFullRebuild()
{
    if (m_running) {
        m_pending = true; // the newest parameters are read when the running one ends
        return;
    }
    m_running = true;
    m_pending = false;
    const bool inside = insideSeries(*m_volume, m_points);
    const Params p = m_params;
    const auto volume = m_volume;
    const auto points = m_points;
    const quint64 request = m_request;
    const bool vertical = verticalFor(p, points);
    const double step = fullStep(*volume);
    auto* watcher = new QFutureWatcher<Shown>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const Shown shown = watcher->result();
        watcher->deleteLater();
        m_running = false;
        // The finished picture is dropped even if it is good, because newer parameters are
        // waiting; startFullRebuild clears m_pending and reads them.
        if (m_pending) {
            startFullRebuild();
            return;
        }
        if (shown.request != m_request)
            return; // a draft of newer points is on screen; its own full rebuild follows
        if (shown.result.image.isNull() || shown.grid.values.isEmpty()) {
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Криволинейный MPR"),
                                        QStringLiteral("Не удалось перестроить — проверьте, что точки не выходят за пределы серии."),
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            // The last good picture stays.
            if (!m_last.image.isNull()) {
                // Brings back the last full picture in place of a draft that may be on screen.
                // This Shown has no image, so showPrepared windows the grid afresh, and
                // m_shownRequest keeps its value because only the maximum is stored.
                Shown last;
                last.grid = m_lastGrid;
                showPrepared(last);
            }
            return;
        }
        // Read before applyPrepared, which fills m_last. Only the first picture puts the
        // cross-section position at the start of the curve; later ones leave it where the user
        // moved it.
        const bool first = m_last.image.isNull();
        applyPrepared(shown, true);
        if (first && m_panel) {
            m_referenceMm = 0.0;
            rebuildCrossSectionPanelAtLastPosition();
            updateCrossSectionReferenceLine(0.0);
        }
    });
    watcher->setFuture(jobs::future([volume, points, p, step, vertical, inside, request] {
        Shown shown;
        // A curve outside the series is not rendered; the empty Shown still carries its request
        // number, and the finished handler turns it into the warning.
        if (inside)
            shown = prepareShown(analysis::CurvedMprRenderer::render(*volume, points, p.widthMm, step, p.windowCenter,
                                                                   p.windowWidth, p.rotationDeg, p.offsetMm,
                                                                   p.thicknessMm, analysis::CurvedMprSlabMode(p.slabMode),
                                                                   p.smoothing, vertical),
                                 step, p.windowCenter, p.windowWidth);
        shown.request = request;
        return shown;
    }, jobs::Lane::Rebuild));
}

// Called on the background thread, so it takes everything as arguments and touches no member. The
// window used is stored with the image so that showPrepared can tell whether it is still current.
// A null render gives a Shown with an empty grid, which callers treat as failure.
CurvedMprWindow::Shown CurvedMprWindow::prepareShown(const analysis::CurvedMprResult& result, double fullStepMm,
                                                     double windowCenter, double windowWidth)
{
    Shown shown;
    shown.result = result;
    if (result.image.isNull())
        return shown;
    shown.grid = curvedmprdisplay::squarePixels(result, fullStepMm);
    shown.image = windowed(shown.grid, windowCenter, windowWidth);
    shown.windowCenter = windowCenter;
    shown.windowWidth = windowWidth;
    return shown;
}

// Takes over an existing render result on the calling thread, without a job. It gets the current
// request number, so a draft of the same request that arrives later is dropped.
void CurvedMprWindow::applyResult(const analysis::CurvedMprResult& result, bool fitView)
{
    if (result.image.isNull() || !m_volume)
        return;
    Shown shown = prepareShown(result, fullStep(*m_volume), m_params.windowCenter, m_params.windowWidth);
    shown.request = m_request;
    applyPrepared(shown, fitView);
}

// Takes over a full picture: title, m_last, m_lastGrid and the editors' centreline. Drafts go
// straight to showPrepared, so the curve length and frames used for cross-sections keep coming
// from the last full render.
void CurvedMprWindow::applyPrepared(const Shown& shown, bool fitView)
{
    const analysis::CurvedMprResult& result = shown.result;
    if (result.image.isNull())
        return;
    const QString length = QString::number(result.curveLengthMm, 'f', 1);
    setWindowTitle(m_mode == Panoramic ? QStringLiteral("%1 — длина дуги %2 мм").arg(baseTitle(m_mode), length)
                                       : QStringLiteral("%1 — длина кривой %2 мм").arg(baseTitle(m_mode), length));
    m_last = result;
    m_lastGrid = shown.grid;
    showPrepared(shown);
    for (CurveEditorWidget* e : m_editors)
        e->setDisplayCurve(result.centerline);
    if (fitView)
        m_result->resetZoomToFit();
}

void CurvedMprWindow::showPrepared(const Shown& shown)
{
    if (shown.grid.values.isEmpty())
        return;
    m_grid = shown.grid;
    // startDraft requires a strictly higher number, so once the full picture of request 7 is
    // shown, a late draft of request 7 is ignored.
    m_shownRequest = std::max(m_shownRequest, shown.request);
    // The window may have moved while the picture was made.
    if (shown.windowCenter == m_params.windowCenter && shown.windowWidth == m_params.windowWidth
        && !shown.image.isNull())
        m_result->setImage(shown.image);
    else
        applyWindowOnly();
    m_result->setSliceRange(1);
    m_result->setCurrentSliceIndex(0);
    m_result->setPixelSpacingMm(m_grid.spacingMm);
    // The provider keeps its own implicitly shared copy of the values, so it stays valid when
    // m_grid is replaced. It is set anew with each picture, which keeps the statistics matched to
    // the pixels on screen.
    const QList<float> values = m_grid.values;
    const int w = m_grid.width, h = m_grid.height;
    m_result->setRoiStatsProvider([values, w, h](int, QRectF rect, int) { return roiStatisticsText(values, w, h, rect); });
}

// Maps values linearly to 0–255 and clamps outside the window. With centre 40 and width 400, low
// is -160: a value of -160 gives 0, 40 gives 127 (127.5 cut off), and 240 or more gives 255.
QImage CurvedMprWindow::windowed(const curvedmprdisplay::Grid& grid, double windowCenter, double windowWidth)
{
    const int w = grid.width, h = grid.height;
    // The product is formed in qsizetype so that a large grid cannot overflow int; a grid with
    // fewer values than pixels gives a null image instead of reading past its end.
    if (w <= 0 || h <= 0 || grid.values.size() < qsizetype(w) * h)
        return QImage();
    QImage image(w, h, QImage::Format_Grayscale8);
    if (image.isNull())
        return image;
    const double low = windowCenter - windowWidth / 2.0;
    const double width = std::max(windowWidth, 1e-6);
    for (int y = 0; y < h; ++y) {
        uchar* line = image.scanLine(y);
        const float* v = grid.values.constData() + qsizetype(y) * w;
        for (int x = 0; x < w; ++x)
            line[x] = uchar(255.0 * std::clamp((v[x] - low) / width, 0.0, 1.0));
    }
    return image;
}

// Remaps the grid on screen, draft or full, without rendering. Before the first picture the grid
// is empty, the image is null and the viewport is left as it is.
void CurvedMprWindow::applyWindowOnly()
{
    const QImage image = windowed(m_grid, m_params.windowCenter, m_params.windowWidth);
    if (!image.isNull())
        m_result->setImage(image);
}

// Applies one window to the picture, the editors and the cross-section panel. Presets, the custom
// dialog and the hotkeys meet here, and the lower limit of 1 keeps the width positive for all of
// them.
void CurvedMprWindow::applyWindowPreset(double centre, double width)
{
    m_params.windowCenter = centre;
    m_params.windowWidth = std::max(width, 1.0);
    applyWindowOnly();
    for (CurveEditorWidget* e : m_editors)
        e->setWindow(m_params.windowCenter, m_params.windowWidth);
    // The panel exists only in vessel analysis, and its sections need the curve of a finished full
    // render.
    if (m_panel && !m_last.image.isNull())
        rebuildCrossSectionPanelAtLastPosition();
}
