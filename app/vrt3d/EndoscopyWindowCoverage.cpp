// Wall coverage (which wall the flights have shown) and electronic cleansing of tagged fluid.
#include "vrt3d/EndoscopyWindow.h"

#include "analysis/AirwayLumenGraph.h"

#include "analysis/EndoscopyPath.h"
#include "render/SystemMemory.h"
#include "render/TransferFunctionPreset.h"
#include "render/render.h"
#include "vrt3d/D3DVolumeRenderWidget.h"

#include <QFutureWatcher>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <tuple>

using namespace render;

namespace {

// Voxel arrays are split in this many pieces for the threads that copy and compare them.
constexpr int kPieces = 64;

size_t pieceBegin(size_t n, int piece) { return n / kPieces * size_t(piece); }
size_t pieceEnd(size_t n, int piece) { return piece + 1 == kPieces ? n : n / kPieces * size_t(piece + 1); }

// Whether the path volume holds exactly the render volume's voxels on the same grid.
bool sameVoxels(const FusionVolume& fusion, const MprVolume& volume)
{
    const FusionVolumeGeometry& g = fusion.geometry;
    if (!(g.width == volume.width && g.height == volume.height && g.depth == volume.depth
          && g.spacing[0] == volume.spacingX && g.spacing[1] == volume.spacingY && g.spacing[2] == volume.spacingZ
          && fusion.voxels.size() == volume.voxels.size()))
        return false;
    const size_t n = volume.voxels.size();
    std::atomic<bool> differs{false};
    parallelRows(kPieces, [&](int first, int last) {
        for (int p = first; p < last && !differs.load(std::memory_order_relaxed); ++p) {
            const size_t b = pieceBegin(n, p), e = pieceEnd(n, p);
            if (std::memcmp(fusion.voxels.data() + b, volume.voxels.data() + b, (e - b) * sizeof(float)) != 0)
                differs = true;
        }
    });
    return !differs;
}

// A copy of a voxel array made by all cores: fresh pages are slow to come by on one core (the
// kernel clears each), and a volume is half a gigabyte. Empty when memory is short.
std::vector<float> copyVoxels(const std::vector<float>& source)
{
    std::vector<float> out;
    if (!SystemMemory::allocateZeroedFloats(out, qint64(source.size())))
        return out;
    const size_t n = source.size();
    parallelRows(kPieces, [&](int first, int last) {
        for (int p = first; p < last; ++p)
            std::memcpy(out.data() + pieceBegin(n, p), source.data() + pieceBegin(n, p),
                        (pieceEnd(n, p) - pieceBegin(n, p)) * sizeof(float));
    });
    return out;
}

// Copies of the two volumes, every field but the voxels copied as is; null when memory is short.
std::shared_ptr<MprVolume> copyOf(const MprVolume& source)
{
    std::vector<float> voxels = copyVoxels(source.voxels);
    if (voxels.size() != source.voxels.size())
        return nullptr;
    auto out = std::make_shared<MprVolume>();
    out->width = source.width;
    out->height = source.height;
    out->depth = source.depth;
    out->spacingX = source.spacingX;
    out->spacingY = source.spacingY;
    out->spacingZ = source.spacingZ;
    out->minValue = source.minValue;
    out->maxValue = source.maxValue;
    out->hasPatientGeometry = source.hasPatientGeometry;
    out->origin = source.origin;
    out->rowStep = source.rowStep;
    out->colStep = source.colStep;
    out->sliceStep = source.sliceStep;
    out->generation = source.generation;
    out->voxels = std::move(voxels);
    return out;
}

std::shared_ptr<FusionVolume> copyOf(const FusionVolume& source)
{
    std::vector<float> voxels = copyVoxels(source.voxels);
    if (voxels.size() != source.voxels.size())
        return nullptr;
    auto out = std::make_shared<FusionVolume>();
    out->geometry = source.geometry;
    out->minValue = source.minValue;
    out->maxValue = source.maxValue;
    out->generation = source.generation;
    out->voxels = std::move(voxels);
    return out;
}

} // namespace

void EndoscopyWindow::resetWallCoverage()
{
    ++m_coverageGeneration;
    if (!m_render || !m_render->isValid())
        return;
    m_grid.reset(*m_render);
    updateWallCoverageLabel();
}

void EndoscopyWindow::startWallCoverageJob()
{
    if (m_samples.size() < 2 || !m_render || !m_render->isValid() || m_grid.isEmpty())
        return;
    // The job reads its own reference to the volume, so a previous job need not be waited for:
    // its result carries an old generation and is dropped.
    const int generation = ++m_coverageGeneration;
    QList<QVector3D> origins;
    for (int i = 0; i < m_samples.size(); i += 5)
        origins.append(m_samples[i].position);
    std::shared_ptr<const MprVolume> volume = m_render;
    const QList<QVector3D> directions = m_probeDirections;
    const WallCoverageGrid grid = [this] {
        WallCoverageGrid g; // geometry only: the job does not need the flags
        g.width = m_grid.width;
        g.height = m_grid.height;
        g.depth = m_grid.depth;
        g.halfExtent = m_grid.halfExtent;
        g.flags.assign(1, 0);
        return g;
    }();
    auto* watcher = new QFutureWatcher<std::vector<int>>(this);
    connect(watcher, &QFutureWatcher<std::vector<int>>::finished, this, [this, watcher, generation] {
        onWallCoverageReady(generation, watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run([volume, origins, directions, grid] {
        return computeVisibleWallCells(*volume, origins, directions, grid);
    }));
}

void EndoscopyWindow::onWallCoverageReady(int generation, const std::vector<int>& cells)
{
    if (generation != m_coverageGeneration)
        return;
    m_grid.addVisible(cells);
    markViewedWall();
    emit coverageApplied();
}

void EndoscopyWindow::markViewedWall()
{
    if (m_grid.isEmpty() || m_samples.size() < 2)
        return;
    m_grid.markSeen(m_view->sampleVisibleSurface(48, 70.0f));
    updateWallCoverageLabel();
}

void EndoscopyWindow::updateWallCoverageLabel()
{
    const double p = m_grid.seenPercent();
    if (p < 0) {
        m_coverageLabel->setText(QStringLiteral("Осмотр стенки: —"));
        m_panel->setOverviewCaption(QString());
        m_panel->setUnseenMarkers({});
        return;
    }
    m_coverageLabel->setText(QStringLiteral("Осмотр стенки: %1%").arg(p, 0, 'f', 0));
    m_panel->setOverviewCaption(QStringLiteral("осмотрено %1%").arg(p, 0, 'f', 0));
    QList<QPointF> dots;
    if (m_showUnseen->isChecked() && m_render) {
        const std::vector<int> unseen = m_grid.unseenCells();
        const size_t k = std::max<size_t>(unseen.size() / 6000, 1);
        for (size_t i = 0; i < unseen.size(); i += k)
            dots.append(slicePixel(*m_render, PlaneCoronal, m_grid.cellCentre(unseen[i])));
    }
    m_panel->setUnseenMarkers(dots);
}

void EndoscopyWindow::goToNearestUnseen()
{
    const int n = int(m_samples.size());
    if (n < 2 || !m_render)
        return;
    const std::vector<int> unseen = m_grid.unseenCells();
    if (unseen.empty()) {
        statusBar()->showMessage(m_grid.visibleCount > 0
                                     ? QStringLiteral("Непросмотренных участков вдоль маршрута не осталось")
                                     : QStringLiteral("Учёт стенки ещё считается — повторите через секунду"),
                                 6000);
        return;
    }
    const QVector3D camera = m_view->cameraPosMm();
    QVector3D target = m_grid.cellCentre(unseen.front());
    float bestCell = 1e30f;
    for (int c : unseen) {
        const float d = (m_grid.cellCentre(c) - camera).length();
        if (d < bestCell) {
            bestCell = d;
            target = m_grid.cellCentre(c);
        }
    }
    int best = -1, fallback = 0;
    float bestU = 1e30f, fallbackU = 1e30f;
    for (int i = 0; i < n; i += 2) {
        const QVector3D d = target - m_samples[i].position;
        const float u = d.length();
        if (u < fallbackU) {
            fallbackU = u;
            fallback = i;
        }
        if (u > 70.0f || u < 0.001f || u >= bestU)
            continue;
        QVector3D hit;
        if (marchToWall(*m_render, m_samples[i].position, d / u, u + 4.0f, &hit) && (hit - target).length() <= 3.75f) {
            bestU = u;
            best = i;
        }
    }
    releaseFlightButtons();
    const int index = best >= 0 ? best : fallback;
    m_positionSlider->setValue(int(std::lround(double(index) / (n - 1) * m_positionSlider->maximum())));
    m_view->lookAt(target);
}

void EndoscopyWindow::setCleansingEnabled(bool on)
{
    m_cleansingWanted = on;
    if (!m_fusion || !m_render || !m_fusion->isValid() || !m_render->isValid() || on == cleansingActive()
        || m_cleansingRunning)
        return;
    ++m_coverageGeneration; // a running coverage result is dropped
    // The flight stops and nothing starts until the new volumes are in: the window is disabled.
    releaseFlightButtons();
    m_flightTimer->stop();
    m_cleansingRunning = true;
    setEnabled(false);
    statusBar()->showMessage(on ? QStringLiteral("Электронная очистка…") : QStringLiteral("Отмена очистки…"));
    // The job works on copies; the shared volumes that the view, the slices, the coverage job and
    // the path builds read stay untouched until the copies are swapped in on this thread. Undoing
    // swaps the untouched originals back, which is exact by construction.
    struct Result {
        std::shared_ptr<const FusionVolume> fusion;
        std::shared_ptr<const MprVolume> render;
        CleansingRecord fusionRecord;
        CleansingRecord renderRecord;
        bool outOfMemory = false;
    };
    if (!on) {
        QTimer::singleShot(0, this, [this] {
            onCleansingFinished(false, m_originalFusion, m_originalRender, {}, {});
        });
        return;
    }
    m_originalFusion = m_fusion;
    m_originalRender = m_render;
    std::shared_ptr<const FusionVolume> fusion = m_fusion;
    std::shared_ptr<const MprVolume> renderVolume = m_render;
    auto* watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcher<Result>::finished, this, [this, watcher] {
        Result r = watcher->future().takeResult(); // moved out: the records can be large
        watcher->deleteLater();
        if (r.renderRecord.indices.empty()) { // nothing replaced: keep the shared originals
            onCleansingFinished(true, m_originalFusion, m_originalRender, {}, {});
            if (r.outOfMemory)
                statusBar()->showMessage(
                    QStringLiteral("Недостаточно памяти для копии объёма: очистка не выполнена"), 6000);
        } else
            onCleansingFinished(true, std::move(r.fusion), std::move(r.render), std::move(r.fusionRecord),
                                std::move(r.renderRecord));
    });
    watcher->setFuture(QtConcurrent::run([fusion, renderVolume]() -> Result {
        Result r;
        // Each step uses every core, one after the other.
        const std::shared_ptr<MprVolume> v = copyOf(*renderVolume);
        const std::shared_ptr<FusionVolume> f = v ? copyOf(*fusion) : nullptr;
        if (!v || !f) {
            r.outOfMemory = true; // nothing replaced, the originals stay
            return r;
        }
        const bool same = sameVoxels(*fusion, *renderVolume);
        r.renderRecord = cleanseTaggedFluid(*v);
        const FusionVolumeGeometry& g = f->geometry;
        if (same) {
            // The same grid and values give the same result: written, not computed again.
            for (uint64_t i : r.renderRecord.indices)
                f->voxels[size_t(i)] = -1000.0f;
            r.fusionRecord = r.renderRecord;
        } else {
            r.fusionRecord = cleanseTaggedFluid(f->voxels.data(), g.width, g.height, g.depth, g.spacing[0],
                                                g.spacing[1], g.spacing[2]);
        }
        if (!r.fusionRecord.indices.empty())
            f->generation = MprVolume::nextGeneration();
        if (r.renderRecord.indices.empty())
            return r; // the untouched copies are freed here, not on the GUI thread
        r.fusion = f;
        r.render = v;
        return r;
    }));
}

void EndoscopyWindow::onCleansingFinished(bool on, std::shared_ptr<const FusionVolume> fusion,
                                          std::shared_ptr<const MprVolume> renderVolume, CleansingRecord fusionRecord,
                                          CleansingRecord renderRecord)
{
    // The swap is spread over a few event-loop turns (volumes, then the view's texture, then the
    // preset, then the new path) so that frames and input get a turn in between: timers, since
    // posted calls posted from posted calls run in one pass with no timer between them. The window stays
    // disabled and m_cleansingRunning set until the last step: nothing else starts meanwhile.
    clearAirwayGraphCache();
    // What is swapped out may be the last reference to two volumes and their records: they are
    // let go on the pool, since freeing a gigabyte takes the GUI thread too long.
    auto dropped = std::make_shared<std::tuple<std::shared_ptr<const FusionVolume>, std::shared_ptr<const MprVolume>,
                                               CleansingRecord, CleansingRecord>>(
        std::move(m_fusion), std::move(m_render), std::move(m_fusionRecord), std::move(m_renderRecord));
    m_fusion = std::move(fusion);
    m_render = std::move(renderVolume);

    m_fusionRecord = std::move(fusionRecord);
    m_renderRecord = std::move(renderRecord);
    if (m_renderRecord.indices.empty()) { // off, or nothing replaced: the originals are in place
        m_originalFusion.reset();
        m_originalRender.reset();
    }
    m_axialIndex = m_sideIndex = m_overviewIndex = -1;
    resetWallCoverage();
    QTimer::singleShot(1, Qt::PreciseTimer, this, [this, on, dropped]() mutable {
        m_view->setVolume(m_render, m_windowCenter, m_windowWidth); // the view lets go of its old one here
        QThreadPool::globalInstance()->start([last = std::move(dropped)]() mutable { last.reset(); });
        QTimer::singleShot(1, Qt::PreciseTimer, this, [this, on] {
            for (const TransferFunctionPreset& p : vrtPresets())
                if (p.name.startsWith(QStringLiteral("Эндоскопия"))) {
                    m_view->setVrtPreset(p);
                    break;
                }
            QTimer::singleShot(1, Qt::PreciseTimer, this, [this, on] { finishCleansingSwap(on); });
        });
    });
}

void EndoscopyWindow::finishCleansingSwap(bool on)
{
    m_cleansingRunning = false;
    // The new path is traced on its own thread while the view takes the new volume; the window
    // stays disabled until it is in.
    if (m_samples.size() >= 2 && m_fusion) {
        const PathSample& s = m_samples[sampleIndexForSlider(m_positionSlider->value())];
        const Point start = modelToPatient(s.position);
        const Point ahead = modelToPatient(s.position + 10.0f * s.forward);
        rebuildPathFromSeed(start, Point{ahead[0] - start[0], ahead[1] - start[1], ahead[2] - start[2]});
    } else {
        setEnabled(true);
    }
    if (on && m_renderRecord.indices.empty())
        statusBar()->showMessage(QStringLiteral("Помеченного содержимого у воздуха просвета не найдено"), 6000);
    else if (on)
        statusBar()->showMessage(
            QStringLiteral("Очистка выполнена: %1 вокселей заменено воздухом").arg(m_renderRecord.indices.size()), 6000);
    else
        statusBar()->showMessage(QStringLiteral("Очистка отменена"), 6000);
    emit cleansingFinished(on);
    // A toggle asked for while the swap ran was held back; it is carried out now.
    if (m_cleansingWanted != on)
        QTimer::singleShot(0, this, [this] { setCleansingEnabled(m_cleansingWanted); });
}
