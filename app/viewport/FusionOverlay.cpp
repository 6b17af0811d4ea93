#include "viewport/FusionOverlay.h"

#include <algorithm>

void FusionOverlay::set(std::shared_ptr<render::FusionVolume> v, double c, double w, const QString& text)
{
    volume = std::move(v);
    centre = c;
    width = w;
    captionText = text;
}

void FusionOverlay::clear()
{
    volume.reset();
    captionText.clear();
}

void FusionOverlay::setOpacity(double value)
{
    opacityValue = std::clamp(value, 0.0, 1.0);
}

QImage FusionOverlay::apply(const QImage& base, const db::InstanceRow& row) const
{
    if (!isValid() || base.isNull())
        return base;
    return render::FusionRenderer::renderFusedSlice(base, row, *volume, centre, width, render::FusionColormap::Hot,
                                                    opacityValue);
}
