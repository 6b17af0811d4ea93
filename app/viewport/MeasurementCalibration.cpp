// Millimetres per pixel of the measured row, the ruler calibration of the series and the pixel
// statistics of regions.
#include "viewport/MeasurementController.h"

#include "db/InstanceRow.h"
#include "viewport/Calibration.h"
#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementItems.h"
#include "viewport/MeasurementView.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsSimpleTextItem>
#include <QLineF>
#include <QPointer>

#include <cmath>

void MeasurementController::setSeries(const QString& uid)
{
    seriesUid = uid;
    calibrationMmPerPixel = calibration::storedFactor(uid);
}

measuregeom::PixelScale MeasurementController::pixelScale() const
{
    if (const std::optional<measuregeom::PixelScale> own = host->planePixelScale())
        return *own;
    const db::InstanceRow* row = host->measuringRow();
    return row ? measuregeom::pixelScale(*row, calibrationMmPerPixel) : measuregeom::PixelScale();
}

void MeasurementController::layout(PanelMeasurement& m)
{
    const QString result = measureitems::layout(m, pixelScale());
    if (!result.isEmpty())
        emit stenosisResultChanged(result);
}

void MeasurementController::relayoutAll()
{
    for (PanelMeasurement& m : measurements)
        layout(m);
}

void MeasurementController::calibrateFromLine(const QPointF& a, const QPointF& b)
{
    if (!host->hasImages())
        return;
    const double lengthPixels = QLineF(a, b).length();
    if (!std::isfinite(lengthPixels) || lengthPixels < calibration::kMinLinePixels) {
        host->warnCalibrationLineTooShort();
        return;
    }
    // The question stays open while the panel goes on: its answer may find another series, or
    // none, and the engine itself gone.
    const QPointer<MeasurementController> self(this);
    host->askCalibrationSize(calibration::lastSizeMm(), [self, series = seriesUid, a, b](double sizeMm) {
        if (self)
            self->applyCalibration(series, a, b, sizeMm);
    });
}

void MeasurementController::applyCalibration(const QString& series, const QPointF& a, const QPointF& b, double sizeMm)
{
    // The dialog's range already refuses 0, negatives and text; the check keeps a factor that
    // could print NaN out of the labels whatever the dialog lets through.
    if (!std::isfinite(sizeMm) || sizeMm <= 0.0 || !host->hasImages() || series != seriesUid)
        return;
    calibration::storeLastSizeMm(sizeMm);
    // The factor is millimetres per column spacing: the line is taken in column widths, its
    // vertical part stretched by the pixel's own height over width.
    const db::InstanceRow* row = host->measuringRow();
    const double aspect = row ? measuregeom::pixelAspect(*row) : 1.0;
    calibrationMmPerPixel = sizeMm / std::hypot(b.x() - a.x(), (b.y() - a.y()) * aspect);
    // A series UID that is not a DICOM UID keys nothing: the factor lasts for this session only.
    calibration::storeFactor(seriesUid, calibrationMmPerPixel);
    relayoutAll();
    emit calibrationChanged();
}

void MeasurementController::clearCalibration()
{
    calibrationMmPerPixel = 0.0;
    calibration::removeFactor(seriesUid);
    relayoutAll();
    emit calibrationChanged();
}

QString MeasurementController::regionStatsText(const std::function<render::RoiStats(const render::RawPixelSampler&)>& stats)
{
    if (!rawSamplerLoaded && host->hasImages()) {
        rawSamplerLoaded = true;
        const db::InstanceRow* row = host->measuringRow();
        rawSampler = render::RawPixelSampler();
        if (row)
            rawSampler.load(row->filePath, row->frameIndex); // a failure text stays in the sampler
        else
            rawSampler.lastError = QStringLiteral("на этом изображении нет исходных пикселей");
    }
    if (rawSampler.values.empty())
        return measuregeom::samplerFailureText(rawSampler.lastError);
    return measuregeom::statsText(stats(rawSampler));
}

void MeasurementController::finalizeRoiStats(PanelMeasurement& m)
{
    if (m.items.isEmpty() || m.points.size() < 2)
        return;
    auto* ellipse = qgraphicsitem_cast<QGraphicsEllipseItem*>(m.items.at(0));
    const QRectF r = ellipse ? ellipse->rect() : QRectF(m.points[0], m.points[1]).normalized();
    int index = 0;
    while (index < measurements.size() && &measurements.at(index) != &m)
        ++index;
    if (const std::optional<QString> own = host->planeRegionText(r, index)) {
        if (m.label) {
            m.label->setText(*own);
            m.label->setPos(r.topLeft() + m.labelOffset);
        }
        return;
    }
    const QString text = regionStatsText([&r](const render::RawPixelSampler& s) {
        return s.ellipseStats(r.center().x(), r.center().y(), r.width() / 2.0, r.height() / 2.0);
    });
    if (m.label) {
        m.label->setText(text);
        m.label->setPos(r.topLeft() + m.labelOffset);
    }
}
