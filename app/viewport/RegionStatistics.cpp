#include "viewport/RegionStatistics.h"

#include "db/InstanceRow.h"
#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementView.h"

QString RegionStatistics::text(const MeasurementView& view,
                               const std::function<render::RoiStats(const render::RawPixelSampler&)>& stats,
                               std::optional<render::RoiStats>* values,
                               const std::function<void(render::PixelMask&)>& region)
{
    if (values)
        values->reset();
    if (!loaded && view.hasImages()) {
        loaded = true;
        const db::InstanceRow* row = view.measuringRow();
        sampler = render::RawPixelSampler();
        if (row)
            sampler.load(row->filePath, row->frameIndex); // a failure text stays in the sampler
        else
            sampler.lastError = QStringLiteral("на этом изображении нет исходных пикселей");
    }
    if (sampler.values.empty())
        return measuregeom::samplerFailureText(sampler.lastError);
    const render::RoiStats result = stats(sampler);
    if (values)
        *values = result;
    QString text = measuregeom::statsText(result);
    if (suvText && region && result.count > 0) {
        render::PixelMask mask(sampler.width, sampler.height);
        region(mask);
        if (const QString suv = suvText(mask); !suv.isEmpty())
            text += QLatin1Char('\n') + suv;
    }
    return text;
}
