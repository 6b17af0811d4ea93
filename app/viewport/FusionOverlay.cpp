#include "viewport/FusionOverlay.h"

#include "services/jobs.h"

#include <QFutureWatcher>

#include <algorithm>

FusionOverlay::FusionOverlay() = default;

// A build not yet begun is dropped; one running finishes in the pool and its result goes unheard.
FusionOverlay::~FusionOverlay()
{
    if (watcher)
        watcher->future().cancel();
}

bool FusionOverlay::Inputs::operator==(const Inputs& other) const
{
    return volume == other.volume && centre == other.centre && width == other.width && opacity == other.opacity
        && map == other.map
        && std::equal(std::begin(geometry), std::end(geometry), std::begin(other.geometry));
}

void FusionOverlay::set(std::shared_ptr<render::FusionVolume> v, double c, double w, const QString& text)
{
    volume = std::move(v);
    centre = c;
    width = w;
    captionText = text;
    dropBuilds();
}

void FusionOverlay::clear()
{
    volume.reset();
    captionText.clear();
    dropBuilds();
}

void FusionOverlay::setOpacity(double value)
{
    opacityValue = std::clamp(value, 0.0, 1.0);
}

void FusionOverlay::setColormap(render::FusionColormap value)
{
    map = value;
}

FusionOverlay::Display FusionOverlay::defaultDisplay(const QString& modality, const render::FusionVolume& volume,
                                                     double unitsPerSuv)
{
    Display d;
    const bool pet = modality.compare(QLatin1String("PT"), Qt::CaseInsensitive) == 0;
    if (pet && unitsPerSuv > 0.0) {
        const double top = kPetWindowTopSuv * unitsPerSuv;
        d.centre = top / 2.0;
        d.width = top;
        d.colormap = render::FusionColormap::HotIron;
        return d;
    }
    d.centre = (volume.minValue + volume.maxValue) / 2.0;
    d.width = std::max(volume.maxValue - volume.minValue, 1.0);
    // A PET without its SUV still opens in its own ramp, over its whole range.
    if (pet)
        d.colormap = render::FusionColormap::HotIron;
    return d;
}

void FusionOverlay::setLayerReadyHandler(std::function<void()> handler)
{
    layerReady = std::move(handler);
}

void FusionOverlay::dropBuilds()
{
    // A build not yet begun is not begun at all; one running finishes in the pool, unheard.
    if (watcher)
        watcher->future().cancel();
    watcher.reset();
    inFlight.reset();
    ready.reset();
}

FusionOverlay::Inputs FusionOverlay::inputsFor(const db::InstanceRow& row) const
{
    Inputs in;
    in.volume = volume.get();
    in.centre = centre;
    in.width = width;
    in.opacity = opacityValue;
    in.map = map;
    const double g[11] = {row.imagePositionX,   row.imagePositionY,   row.imagePositionZ,
                          row.orientationRowX,  row.orientationRowY,  row.orientationRowZ,
                          row.orientationColX,  row.orientationColY,  row.orientationColZ,
                          row.pixelSpacingX,    row.hasSpatialInfo ? row.pixelSpacingY : -1.0};
    std::copy(std::begin(g), std::end(g), std::begin(in.geometry));
    return in;
}

QImage FusionOverlay::apply(const QImage& base, const db::InstanceRow& row) const
{
    if (!isValid() || base.isNull())
        return base;
    if (!layerReady)
        return render::FusionRenderer::renderFusedSlice(base, row, *volume, centre, width, map, opacityValue);
    const Inputs inputs = inputsFor(row);
    if (ready && ready->inputs == inputs && ready->base == base)
        return ready->fused;
    if (!(inFlight && inFlight->inputs == inputs && inFlight->base == base))
        startBuild(base, row, inputs);
    return base;
}

void FusionOverlay::startBuild(const QImage& base, const db::InstanceRow& row, const Inputs& inputs) const
{
    // A build for another slice is no longer wanted: its watcher goes, its result with it.
    if (watcher)
        watcher->future().cancel();
    inFlight = std::make_unique<Built>(Built{inputs, base, QImage()});
    watcher = std::make_unique<QFutureWatcher<QImage>>();
    QFutureWatcher<QImage>* w = watcher.get();
    QObject::connect(w, &QFutureWatcher<QImage>::finished, w, [this, w] {
        if (watcher.get() != w || w->isCanceled())
            return;
        inFlight->fused = w->result();
        ready = std::move(inFlight);
        // Deleted once this call is over, not inside its own signal.
        watcher.release()->deleteLater();
        if (layerReady)
            layerReady();
    });
    // The task holds its own copies: the volume stays while it runs even if the overlay changes.
    const std::shared_ptr<render::FusionVolume> v = volume;
    const double c = centre, wd = width, o = opacityValue;
    const render::FusionColormap m = map;
    w->setFuture(jobs::future([base, row, v, c, wd, o, m] {
        return render::FusionRenderer::renderFusedSlice(base, row, *v, c, wd, m, o);
    }));
}
