#include "viewport/ReconstructionController.h"

#include "render/MprVolumeBuilder.h"
#include "render/VolumeCache.h"
#include "services/jobs.h"

#include <algorithm>
#include <cmath>

namespace reconstruction {

QList<render::MprSliceInput> sliceInputs(const QList<db::InstanceRow>& rows)
{
    QList<render::MprSliceInput> out;
    out.reserve(rows.size());
    for (const db::InstanceRow& row : rows)
        out << render::sliceInputFromRow(row, true);
    return out;
}

int axisSize(const render::MprVolume* volume, int plane)
{
    if (!volume)
        return 0;
    switch (plane) {
    case Sagittal: return volume->width;
    case Coronal: return volume->height;
    case Axial: return volume->depth;
    default: return 0;
    }
}

int middleSlice(const render::MprVolume& volume, int plane)
{
    return axisSize(&volume, plane) / 2;
}

int halfThickness(const render::MprVolume& volume, int plane, double thicknessMm)
{
    if (!(thicknessMm / 2 > 0))
        return 0;
    const double spacing = plane == Sagittal ? volume.spacingX
        : plane == Coronal                   ? volume.spacingY
        : plane == Axial                     ? volume.spacingZ
                                             : 1.0;
    if (!(spacing > 0))
        return 0;
    const double half = std::lround(thicknessMm / 2 / spacing);
    // A slab wider than the volume only repeats the clipping; the bound keeps the int sane.
    return half >= 1 ? int(std::min(half, 1e6)) : 0;
}

QImage renderSlice(const render::MprVolume& volume, int plane, int slice, double centre, double width, int half,
                   int slabMode)
{
    const auto mode = render::SlabMode(std::clamp(slabMode, 0, 3));
    switch (plane) {
    case Axial: return volume.axialSlice(slice, centre, width, half, mode);
    case Coronal: return volume.coronalSlice(slice, centre, width, half, mode);
    case Sagittal: return volume.sagittalSlice(slice, centre, width, half, mode);
    default: return QImage();
    }
}

QString planeName(int plane)
{
    switch (plane) {
    case Axial: return QStringLiteral("Axial");
    case Coronal: return QStringLiteral("Coronal");
    case Sagittal: return QStringLiteral("Sagittal");
    default: return QString();
    }
}

QString caption(int plane, int slabMode, double thicknessMm, int slice, int count)
{
    QString slab;
    if (thicknessMm > 0 && slabMode >= 1 && slabMode <= 3) {
        const QString mode = slabMode == 1 ? QStringLiteral("MIP")
            : slabMode == 2                ? QStringLiteral("MinIP")
                                           : QStringLiteral("Среднее");
        slab = QStringLiteral(" (%1, %2 мм)").arg(mode, QString::number(thicknessMm, 'f', 0));
    }
    return QStringLiteral("Реконструкция: %1%2\nСрез %3 / %4")
        .arg(planeName(plane), slab)
        .arg(slice + 1)
        .arg(count);
}

QString failureText(const QString& error)
{
    return QStringLiteral("Реконструкция недоступна:\n%1")
        .arg(error.isEmpty() ? QStringLiteral("неизвестная ошибка") : error);
}

QString unusableReason(const render::MprVolume& volume, const QString& builderMessage)
{
    if (!volume.isValid())
        return builderMessage.isEmpty() ? QStringLiteral("неизвестная ошибка") : builderMessage;
    if (volume.depth < 2)
        return QStringLiteral("в серии один срез — объём из него не построить");
    // The builder keeps going past slices it could not stack and says so in its message; planes
    // with such holes would show made-up bands across the patient.
    if (builderMessage.contains(QStringLiteral("Пропущено срезов")))
        return builderMessage;
    if (!volume.hasPatientGeometry)
        return QStringLiteral("у срезов нет положения и ориентации в пространстве пациента");
    return QString();
}

std::optional<int> sliceThrough(const render::MprVolume& volume, int plane, const QVector3D& point)
{
    const auto voxel = volume.patientToVoxel(point);
    const int n = axisSize(&volume, plane);
    if (!voxel || n <= 0)
        return std::nullopt;
    const double along = plane == Sagittal ? voxel->x() : plane == Coronal ? voxel->y() : voxel->z();
    const long k = std::lround(along);
    if (k < 0 || k >= n)
        return std::nullopt;
    return int(k);
}

} // namespace reconstruction

ReconstructionBuilder::ReconstructionBuilder(QObject* parent)
    : QObject(parent)
    , watcher(new QFutureWatcher<Result>(this))
{
    connect(watcher, &QFutureWatcher<Result>::finished, this, &ReconstructionBuilder::collect);
}

ReconstructionBuilder::~ReconstructionBuilder()
{
    // The cache cannot be interrupted; a build still running finishes in the pool and is dropped.
    watcher->disconnect(this);
}

void ReconstructionBuilder::start(const QList<db::InstanceRow>& rows, const QString& seriesDescription)
{
    const QList<render::MprSliceInput> inputs = reconstruction::sliceInputs(rows);
    const auto orientation = render::MprVolumeBuilder::detectSourceOrientation(seriesDescription);
    ++ticket;
    busy = true;
    if (watcher->isRunning()) {
        queuedInputs = inputs;
        queuedOrientation = orientation;
        queued = true;
        return;
    }
    launch(inputs, orientation);
}

void ReconstructionBuilder::cancel()
{
    ++ticket;
    queued = false;
    queuedInputs.clear();
    busy = false;
}

void ReconstructionBuilder::launch(const QList<render::MprSliceInput>& inputs, render::SourceOrientation orientation)
{
    runningTicket = ticket;
    const quint64 mine = ticket;
    watcher->setFuture(jobs::future([inputs, orientation, mine]() {
        Result result;
        result.ticket = mine;
        QString error;
        // The cache's own volume, shared: half a gigabyte is neither copied nor moved.
        std::shared_ptr<const render::MprVolume> volume =
            render::VolumeCache::getOrBuildSharedMprVolume(inputs, &error, orientation);
        result.error = reconstruction::unusableReason(*volume, error);
        if (result.error.isEmpty())
            result.volume = std::move(volume);
        return result;
    }));
}

void ReconstructionBuilder::collect()
{
    const Result result = watcher->result();
    if (queued) {
        queued = false;
        const QList<render::MprSliceInput> inputs = std::move(queuedInputs);
        queuedInputs.clear();
        launch(inputs, queuedOrientation);
        return;
    }
    if (result.ticket != ticket)
        return; // cancelled: another series is in the panel now
    busy = false;
    emit finished(result.volume, result.error);
}
