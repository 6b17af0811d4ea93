#include "vrt3d/EndoscopyCleansing.h"

#include "analysis/AirwayLumenGraph.h"
#include "render/SystemMemory.h"
#include "render/TransferFunctionPreset.h"
#include "render/render.h"
#include "services/jobs.h"
#include "vrt3d/GlVolumeRenderWidget.h"

#include <QFutureWatcher>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <tuple>
#include <type_traits>

using namespace render;
using namespace analysis;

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
          && fusion.voxels.size() == volume.voxelCount() && volume.voxelBytes() > 0))
        return false;
    const size_t n = fusion.voxels.size();
    std::atomic<bool> differs{false};
    parallelRows(kPieces, [&](int first, int last) {
        for (int p = first; p < last && !differs.load(std::memory_order_relaxed); ++p) {
            const size_t b = pieceBegin(n, p), e = pieceEnd(n, p);
            const bool same = volume.withStorage([&](const auto* data, int offset) {
                if constexpr (std::is_same_v<std::decay_t<decltype(*data)>, float>) {
                    return std::memcmp(fusion.voxels.data() + b, data + b, (e - b) * sizeof(float)) == 0;
                } else {
                    for (size_t i = b; i < e; ++i)
                        if (fusion.voxels[i] != voxelValue(data[i], offset))
                            return false;
                    return true;
                }
            });
            if (!same)
                differs = true;
        }
    });
    return !differs;
}

// A copy of a voxel array made by all cores: fresh pages are slow to come by on one core (the
// kernel clears each), and a volume is half a gigabyte. Empty when memory is short.
bool allocateZeroed(std::vector<float>& values, qint64 count) { return SystemMemory::allocateZeroedFloats(values, count); }
bool allocateZeroed(render::VoxelCodes& values, qint64 count) { return SystemMemory::allocateZeroedCodes(values, count); }

template <typename Voxels>
Voxels copyVoxels(const Voxels& source)
{
    Voxels out;
    if (!allocateZeroed(out, qint64(source.size())))
        return out;
    const size_t n = source.size();
    parallelRows(kPieces, [&](int first, int last) {
        for (int p = first; p < last; ++p)
            std::memcpy(out.data() + pieceBegin(n, p), source.data() + pieceBegin(n, p),
                        (pieceEnd(n, p) - pieceBegin(n, p)) * sizeof(typename Voxels::value_type));
    });
    return out;
}

// Copies of the two volumes, every field but the voxels copied as is; null when memory is short.
std::shared_ptr<MprVolume> copyOf(const MprVolume& source)
{
    std::vector<float> voxels = copyVoxels(source.voxels);
    render::VoxelCodes codes = copyVoxels(source.codes);
    if (voxels.size() != source.voxels.size() || codes.size() != source.codes.size())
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
    out->codes = std::move(codes);
    out->codeOffset = source.codeOffset;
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

struct EndoscopyCleansing::Result {
    std::shared_ptr<const FusionVolume> fusion;
    std::shared_ptr<const MprVolume> render;
    CleansingRecord fusionRecord;
    CleansingRecord renderRecord;
    bool outOfMemory = false;
};

EndoscopyCleansing::EndoscopyCleansing(EndoscopyScene& scene, GlVolumeRenderWidget* view)
    : m_scene(scene), m_view(view)
{
}

void EndoscopyCleansing::setCleansingEnabled(bool on)
{
    m_wanted = on;
    if (!m_scene.ready() || on == active() || m_running)
        return;
    m_running = true;
    emit started(on);
    // The job works on copies; the shared volumes that the view, the slices, the coverage job and
    // the path builds read stay untouched until the copies are swapped in on this thread. Undoing
    // swaps the untouched originals back, which is exact by construction.
    if (!on) {
        QTimer::singleShot(0, this, [this] { swapIn(false, m_originalFusion, m_originalRender, {}, {}); });
        return;
    }
    m_originalFusion = m_scene.fusion;
    m_originalRender = m_scene.renderVolume;
    std::shared_ptr<const FusionVolume> fusion = m_scene.fusion;
    std::shared_ptr<const MprVolume> renderVolume = m_scene.renderVolume;
    auto* watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcher<Result>::finished, this, [this, watcher] {
        Result r = watcher->future().takeResult(); // moved out: the records can be large
        watcher->deleteLater();
        if (r.renderRecord.indices.empty()) { // nothing replaced: keep the shared originals
            swapIn(true, m_originalFusion, m_originalRender, {}, {});
            if (r.outOfMemory)
                emit statusMessage(QStringLiteral("Недостаточно памяти для копии объёма: очистка не выполнена"), 6000);
        } else
            swapIn(true, std::move(r.fusion), std::move(r.render), std::move(r.fusionRecord),
                   std::move(r.renderRecord));
    });
    watcher->setFuture(jobs::future([fusion, renderVolume]() -> Result {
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

void EndoscopyCleansing::swapIn(bool on, std::shared_ptr<const FusionVolume> fusion,
                                std::shared_ptr<const MprVolume> renderVolume, CleansingRecord fusionRecord,
                                CleansingRecord renderRecord)
{
    // The swap is spread over a few event-loop turns (volumes, then the view's texture, then the
    // preset, then the new path) so that frames and input get a turn in between: timers, since
    // calls posted from posted calls run in one pass with no timer between them. The window stays
    // disabled and the swap counts as running until the last step: nothing else starts meanwhile.
    clearAirwayGraphCache();
    // What is swapped out may be the last reference to two volumes and their records: they are
    // let go on the pool, since freeing a gigabyte takes the GUI thread too long.
    auto dropped = std::make_shared<std::tuple<std::shared_ptr<const FusionVolume>, std::shared_ptr<const MprVolume>,
                                               CleansingRecord, CleansingRecord>>(
        std::move(m_scene.fusion), std::move(m_scene.renderVolume), std::move(m_fusionRecord),
        std::move(m_renderRecord));
    m_scene.fusion = std::move(fusion);
    m_scene.renderVolume = std::move(renderVolume);
    m_fusionRecord = std::move(fusionRecord);
    m_renderRecord = std::move(renderRecord);
    if (m_renderRecord.indices.empty()) { // off, or nothing replaced: the originals are in place
        m_originalFusion.reset();
        m_originalRender.reset();
    }
    emit volumesSwapped();
    QTimer::singleShot(1, Qt::PreciseTimer, this, [this, on, dropped]() mutable {
        m_view->setVolume(m_scene.renderVolume, m_scene.windowCenter, m_scene.windowWidth); // lets go of its old one
        jobs::detach([last = std::move(dropped)]() mutable { last.reset(); });
        QTimer::singleShot(1, Qt::PreciseTimer, this, [this, on] {
            for (const TransferFunctionPreset& p : vrtPresets())
                if (p.name.startsWith(QStringLiteral("Эндоскопия"))) {
                    m_view->setVrtPreset(p);
                    break;
                }
            QTimer::singleShot(1, Qt::PreciseTimer, this, [this, on] { finishSwap(on); });
        });
    });
}

void EndoscopyCleansing::finishSwap(bool on)
{
    m_running = false;
    emit finished(on);
    // A toggle asked for while the swap ran was held back; it is carried out now.
    if (m_wanted != on)
        QTimer::singleShot(0, this, [this] { setCleansingEnabled(m_wanted); });
}
