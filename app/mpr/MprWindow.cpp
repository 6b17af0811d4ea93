#include "mpr/MprWindow.h"
#include "widgets/windowsize.h"

#include "mpr/MprPaneLayout.h"
#include "mpr/MprPlaneCuts.h"
#include "mpr/MprPlanePicture.h"
#include "mpr/MprRoiStatistics.h"
#include "mpr/MprSegmentationOverlay.h"
#include "mpr/MprVolumeBuildWorker.h"
#include "render/MprVolumeBuilder.h"
#include "render/VolumeCache.h"
#include "render/render.h"
#include "services/jobs.h"
#include "services/wlhotkeys.h"

#include <QLabel>
#include <QMessageBox>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

void mprInitialWindow(const render::MprVolume& volume, double askedCenter, double askedWidth, double* center,
                      double* width)
{
    if (askedWidth > 0) {
        *center = askedCenter;
        *width = askedWidth;
    } else {
        *center = (volume.minValue + volume.maxValue) / 2.0;
        *width = std::max(volume.maxValue - volume.minValue, 1.0);
    }
}

void MprVolumeBuildWorker::run()
{
    QString error;
    std::shared_ptr<const render::MprVolume> volume =
        render::VolumeCache::getOrBuildSharedMprVolume(m_inputs, &error, m_orientation);
    if (volume && volume->isValid()) {
        const render::MprVolume& v = *volume;
        MprFirstPlanes first;
        mprInitialWindow(v, m_center, m_width, &first.center, &first.width);
        render::parallelRows(3, [&](int begin, int end) {
            for (int p = begin; p < end; ++p) {
                const QImage picture = p == Axial ? v.axialSlice(v.depth / 2, first.center, first.width)
                    : p == Coronal               ? v.coronalSlice(v.height / 2, first.center, first.width)
                                                 : v.sagittalSlice(v.width / 2, first.center, first.width);
                first.pictures[size_t(p)] = mprDisplayPicture(picture);
            }
        });
        emit firstPlanesCut(first);
    }
    emit finished(std::move(volume), error);
}

MprWindow::MprWindow(const QList<db::InstanceRow>& rows, const QString& title, QWidget* parent, double windowCenter,
                     double windowWidth, const launch::Factories& factories)
    : QMainWindow(parent)
    , m_initialCenter(windowCenter)
    , m_initialWidth(windowWidth)
    , m_volumeHooks(factories.volumeView)
    , m_planningFactory(factories.planning)
{
    qRegisterMetaType<std::shared_ptr<const render::MprVolume>>("std::shared_ptr<const render::MprVolume>");
    qRegisterMetaType<MprFirstPlanes>("MprFirstPlanes");
    setWindowFlags(windowFlags() | Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("MPR — %1").arg(title));
    windowsize::resizeWithinScreen(this, 1300, 900);
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(150);
    connect(m_settle, &QTimer::timeout, this, [this] {
        for (MprViewportWidget* view : m_views)
            view->picture().setFastPaint(false);
    });
    // Zoom and resize settle before turned planes are cut again at the new resolution.
    m_recut = new QTimer(this);
    m_recut->setSingleShot(true);
    m_recut->setInterval(60);
    connect(m_recut, &QTimer::timeout, this, [this] {
        if (zoomWantsRecut())
            refreshAll();
    });
    m_cuts = new MprPlaneCuts(this);
    setupUi();
    setupToolbar();
    m_segmentation = new MprSegmentationOverlay({m_views[Axial], m_views[Coronal], m_views[Sagittal]},
                                                rows.isEmpty() ? QString() : rows.first().frameOfReferenceUid, this);
    setSegmentationLayer(factories.segmentation);
    setupStudySaving(rows);

    wlhotkeys::registerWindow(this, wlhotkeys::Target{
        [this](double& c, double& w) {
            if (!valid())
                return false;
            c = m_center;
            w = m_width;
            return true;
        },
        [this](double c, double w) {
            if (!valid())
                return;
            m_center = c;
            m_width = std::max(w, 1.0);
            refreshAll();
        },
        [this] {
            if (!valid())
                return;
            applyInitialWindow();
            refreshAll();
        }});

    setEnabled(false);
    statusBar()->showMessage(QStringLiteral("Строится объём для реконструкции… (%1 срез.)").arg(rows.size()));

    // Image position goes with the orientation: without it the builder cannot order the slices
    // along the patient axis nor leave a localiser out.
    QList<render::MprSliceInput> inputs;
    inputs.reserve(rows.size());
    for (const db::InstanceRow& row : rows)
        inputs << render::sliceInputFromRow(row, true);

    // The worker's thread belongs to no window: one closed during the build leaves the thread
    // to end by itself, and the result then reaches nobody. The program's end waits for it.
    auto* worker = new MprVolumeBuildWorker(std::move(inputs), render::MprVolumeBuilder::detectSourceOrientation(title));
    worker->setOpeningWindow(windowCenter, windowWidth);
    connect(worker, &MprVolumeBuildWorker::firstPlanesCut, this,
            [this](const MprFirstPlanes& planes) { m_firstPlanes = std::make_unique<MprFirstPlanes>(planes); });
    connect(worker, &MprVolumeBuildWorker::finished, this,
            [this](std::shared_ptr<const render::MprVolume> volume, const QString& error) {
                onVolumeBuilt(std::move(volume), error);
            });
    jobs::startWorker(worker, &MprVolumeBuildWorker::run, &MprVolumeBuildWorker::finished,
                      QStringLiteral("MPR volume"));
}

MprWindow::~MprWindow() = default;

void MprWindow::applyInitialWindow()
{
    mprInitialWindow(*m_volume, m_initialCenter, m_initialWidth, &m_center, &m_width);
}

void MprWindow::onVolumeBuilt(std::shared_ptr<const render::MprVolume> volume, const QString& message)
{
    setEnabled(true);
    m_volume = std::move(volume);
    if (!valid()) {
        m_volume.reset();
        statusBar()->showMessage(QStringLiteral("Реконструкция не удалась"));
        emit volumeReady(false);
        const QString why = message.isEmpty() ? QStringLiteral("неизвестная ошибка") : message;
        // Shown without a nested event loop: the window stays responsive behind the box.
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("MPR"),
                                    QStringLiteral("Не удалось построить объём для реконструкции:\n%1").arg(why),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    const render::MprVolume& v = *m_volume;
    if (!message.isEmpty())
        statusBar()->showMessage(message);
    else
        statusBar()->showMessage(QStringLiteral("Объём: %1×%2×%3 вокселей, spacing %4×%5×%6 мм")
                                     .arg(v.width)
                                     .arg(v.height)
                                     .arg(v.depth)
                                     .arg(v.spacingX, 0, 'f', 2)
                                     .arg(v.spacingY, 0, 'f', 2)
                                     .arg(v.spacingZ, 0, 'f', 2));
    m_x = v.width / 2;
    m_y = v.height / 2;
    m_z = v.depth / 2;
    m_mmCursor = QVector3D(float(v.width * v.spacingX / 2), float(v.height * v.spacingY / 2),
                           float(v.depth * v.spacingZ / 2));
    const double extent = std::max({v.width * v.spacingX, v.height * v.spacingY, v.depth * v.spacingZ});
    m_obliqueScale = extent > 0 ? extent / m_obliqueSize : 1.0;
    resetRotationState();
    applyInitialWindow();
    const launch::VolumeViewHooks& hooks = m_volumeHooks;
    if (hooks.setVolume && hooks.create)
        hooks.setVolume(m_volumeView, m_volume, m_center, m_width);
    m_views[Axial]->setSliceRange(v.depth);
    m_views[Coronal]->setSliceRange(v.height);
    m_views[Sagittal]->setSliceRange(v.width);
    for (int p = 0; p < 3; ++p) {
        const QPair<double, double> scale = mprstats::planePixelScale(v, p);
        m_views[p]->setPixelSpacingMm(scale.first, scale.second);
        // The window's own plane answers, whatever number the viewport passes.
        m_views[p]->setRoiStatsProvider([this, p](int slice, QRectF rect, int) {
            if (m_oblique)
                return QStringLiteral("ROI-статистика недоступна при повёрнутых плоскостях");
            return valid() ? mprstats::roiStatisticsText(*m_volume, p, slice, rect) : QStringLiteral("HU недоступно");
        });
    }
    // The planes cut beside the build are shown as they are while nothing they depend on has
    // changed; refreshAll then finds them current and does not cut them again.
    const std::unique_ptr<MprFirstPlanes> first = std::move(m_firstPlanes);
    if (first && first->center == m_center && first->width == m_width && !(m_slabMm > 0)) {
        MprCutRequest shown;
        shown.volume = m_volume;
        shown.indices = {m_z, m_y, m_x};
        shown.center = m_center;
        shown.width = m_width;
        shown.mode = m_slabMode;
        for (int p = 0; p < 3; ++p) {
            if (first->pictures[size_t(p)].isNull())
                continue;
            m_views[p]->setImage(first->pictures[size_t(p)]);
            m_segmentation->pictureShown(p, shown, first->pictures[size_t(p)].size());
            m_cuts->markShown(p, shown);
        }
    }
    refreshAll();
    restoreStudyResults();
    emit volumeReady(true);
}

void MprWindow::setupUi()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    const char* titles[3] = {"Axial", "Coronal", "Sagittal"};
    for (int p = 0; p < 3; ++p) {
        auto* view = new MprViewportWidget(MprPlane(p), QString::fromLatin1(titles[p]), central);
        view->setPlaneSelectorVisible(true);
        m_views[p] = view;
        connect(view, &MprViewportWidget::positionClicked, this, [this, p](double x, double y) { onClicked(p, x, y); });
        connect(view, &MprViewportWidget::doubleClicked, this, [this, view] { m_panes->toggleMaximizedPane(view); });
        connect(view, &MprViewportWidget::wheelStepped, this, [this, p](int d) { onWheel(p, d); });
        connect(view, &MprViewportWidget::windowLevelDragged, this, &MprWindow::onWindowLevelDragged);
        connect(view, &MprViewportWidget::sliceIndexRequested, this, [this, p](int i) { onSliceRequested(p, i); });
        connect(view, &MprViewportWidget::axesRotateDelta, this,
                [this, p](double d) { onAxesRotateDelta(p, m_u[p], m_v[p], d); });
        connect(view, &MprViewportWidget::displayScaleChanged, this, &MprWindow::onDisplayScaleChanged);
        connect(view, &MprViewportWidget::planeSwapRequested, this,
                [this, view](MprPlane target) { m_panes->swapPanes(view, target); });
    }
    const launch::VolumeViewHooks& hooks = m_volumeHooks;
    m_volumeView = hooks.create ? hooks.create(central) : nullptr;
    if (!m_volumeView) {
        auto* placeholder = new QLabel(QStringLiteral("3D"), central);
        placeholder->setAlignment(Qt::AlignCenter);
        placeholder->setStyleSheet(QStringLiteral("background: #141414; color: #777;"));
        m_volumeView = placeholder;
    } else if (m_volumeView->metaObject()->indexOfSignal("doubleClicked()") >= 0) {
        connect(m_volumeView, SIGNAL(doubleClicked()), this, SLOT(onVolumeViewDoubleClicked()));
    }

    m_panes = new MprPaneLayout({m_views[Axial], m_views[Coronal], m_views[Sagittal]}, m_volumeView, central,
                                [this] { fitPlanes(); });
    layout->addLayout(m_panes->stack());
    setCentralWidget(central);
    m_panes->setThreePaneLayout(true);
}

void MprWindow::setSegmentationLayer(SegmentationLayer* layer)
{
    m_segmentation->setLayer(layer);
}

void MprWindow::onVolumeViewDoubleClicked()
{
    m_panes->toggleMaximizedPane(m_volumeView);
}

void MprWindow::fitPlanes()
{
    for (MprViewportWidget* view : m_views)
        view->resetZoomToFit();
}

void MprWindow::onWindowLevelDragged(double deltaCenter, double deltaWidth)
{
    m_center += deltaCenter;
    m_width = std::max(m_width + deltaWidth, 1.0);
    refreshAll();
}

void MprWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    QTimer::singleShot(0, this, [this] { fitPlanes(); });
}
