#include "viewport/RulerCalibration.h"

#include "db/InstanceRow.h"
#include "viewport/Calibration.h"
#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementView.h"

#include <QLineF>
#include <QPointer>

#include <cmath>

RulerCalibration::RulerCalibration(MeasurementView* view, QObject* parent)
    : QObject(parent)
    , host(view)
{
}

void RulerCalibration::setSeries(const QString& uid)
{
    seriesUid = uid;
    mmPerPixel = calibration::storedFactor(uid);
}

void RulerCalibration::fromLine(const QPointF& a, const QPointF& b)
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
    const QPointer<RulerCalibration> self(this);
    host->askCalibrationSize(calibration::lastSizeMm(), [self, series = seriesUid, a, b](double sizeMm) {
        if (self)
            self->apply(series, a, b, sizeMm);
    });
}

void RulerCalibration::apply(const QString& series, const QPointF& a, const QPointF& b, double sizeMm)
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
    mmPerPixel = sizeMm / std::hypot(b.x() - a.x(), (b.y() - a.y()) * aspect);
    // A series UID that is not a DICOM UID keys nothing: the factor lasts for this session only.
    calibration::storeFactor(seriesUid, mmPerPixel);
    emit changed();
}

void RulerCalibration::clear()
{
    mmPerPixel = 0.0;
    calibration::removeFactor(seriesUid);
    emit changed();
}
